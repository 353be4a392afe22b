// korrun --coverage and --profile on the in-process simulator: a small
// program whose executed lines, branches and calls are known, built by our
// own tool chain, run under korrun; the tracefile checked line by line and
// rendered by genhtml, the profile read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ide/korrun/ci/coverage.h"
#include "ide/korrun/korrun.h"
#include "ide/korrun/sim_port.h"

namespace tarvik {
namespace {

// Line numbers are the fixture's: the loop runs three times, `jr nz` never
// jumps, `never` and `helper` never run, and the run stops at `done`.
const char* const kProgram =
    "; Coverage fixture.\n"                       // 1
    "            vector  0, main\n"               // 2
    "            org     20H\n"                   // 3
    "main:       srp     #0C0H\n"                 // 4
    "            ld      r4, #3\n"                // 5
    "loop:       call    work\n"                  // 6
    "            djnz    r4, loop\n"              // 7
    "            cp      r4, #0\n"                // 8
    "            jr      nz, never\n"             // 9
    "done:       jr      done\n"                  // 10
    "never:      call    helper\n"                // 11
    "            jr      done\n"                  // 12
    "work:       inc     r6\n"                    // 13
    "            ret\n"                           // 14
    "helper:     inc     r7\n"                    // 15
    "            ret\n"                           // 16
    "table:      db      1, 2, 3\n"               // 17: data, no code
    "            end\n";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// tests then see as missing records.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the shell's `command -v` with its output discarded and takes exit status 0 as "found"; the
// genhtml test and the callgrind_annotate check depend on it.
bool haveProgram(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Each test gets its own temporary directory holding the fixture source and what korasm built from
// it, plus fresh out and err streams that run() empties before every korrun call.
class CoverageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without KOR_SOURCE_DIR the sample tree is looked for under the current directory.
    const char* src = std::getenv("KOR_SOURCE_DIR");
    ::setenv("TARVIK_ROOT", (std::string(src ? src : ".") + "/sample").c_str(), 1);
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/korcovXXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    // The temporary stream is flushed and closed at the end of this statement, so the source is
    // complete before korasm reads it.
    std::ofstream(dir + "/cov.src") << kProgram;
    const char* bin = std::getenv("KOR_BIN_DIR");
    ASSERT_TRUE(bin) << "KOR_BIN_DIR is not set";
    // The directory is entered first so the outputs land next to the source; run() relies on them
    // being named cov.hex and cov.lst.
    const std::string cmd = "cd '" + dir + "' && '" + bin + "/korasm' -88 -M -o cov cov.src > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Must come before any RunKorrun so coverage and profile runs can read the simulator's counts.
    UseKorrunSimCounts();
  }
  // Removes every tracefile and profile a test wrote along with the build.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The fixed arguments come first and the test's own options after them. RegisterKorrunSimPort
  // makes "SIM" a fresh in-process simulator for each call.
  int run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--device", "88C9001", dir + "/cov.hex", "--lst", dir + "/cov.lst"};
    args.insert(args.end(), extra.begin(), extra.end());
    out.str("");
    err.str("");
    return RunKorrun(args, out, err, RegisterKorrunSimPort);
  }

  // The tracefile's records of the source whose path ends in `file` (any
  // when empty), by key: "DA:7" -> "3".
  std::map<std::string, std::string> records(const std::string& info, const std::string& file = {}) {
    std::map<std::string, std::string> r;
    std::istringstream in(readFile(info));
    std::string line;
    // With no filter, records count from the first line on. With a filter, nothing counts until an
    // SF line matches.
    bool inFile = file.empty();
    while (std::getline(in, line)) {
      const std::size_t colon = line.find(':');
      // Lines without a colon, such as end_of_record, carry no key and are skipped.
      if (colon == std::string::npos) continue;
      const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
      if (key == "SF" && !file.empty())
        inFile = value.size() >= file.size() && value.compare(value.size() - file.size(), file.size(), file) == 0;
      if (!inFile) continue;
      if (key == "DA" || key == "FN") {
        const std::size_t comma = value.find(',');
        // DA is keyed by line with the count as its value ("DA:7,3" -> "DA:7" = "3"). FN is keyed
        // by name with the line as its value ("FN:13,work" -> "FN:work" = "13").
        r[key + ":" + (key == "DA" ? value.substr(0, comma) : value.substr(comma + 1))] =
            key == "DA" ? value.substr(comma + 1) : value.substr(0, comma);
      } else if (key == "BRDA") {
        // The last comma splits off the taken count, so "7,0,1,1" gives key "BRDA:7,0,1" and value
        // "1"; an unevaluated "-" is kept as text.
        const std::size_t last = value.rfind(',');
        r["BRDA:" + value.substr(0, last)] = value.substr(last + 1);
      } else if (key == "FNDA") {
        const std::size_t comma = value.find(',');
        r["FNDA:" + value.substr(comma + 1)] = value.substr(0, comma);
      } else {
        // SF, LF, LH and the other totals are keyed by themselves, so with several source files
        // and no filter the last file's value wins.
        r[key] = value;
      }
    }
    return r;
  }

  std::string dir;
  std::ostringstream out, err;
};

TEST_F(CoverageTest, TracefileHasTheLinesBranchesAndCallsThatRan) {
  const std::string info = dir + "/cov.info";
  ASSERT_EQ(run({"--to", "done", "--coverage", info}), kKorrunOk) << err.str();
  auto r = records(info);
  // SF holds the canonical absolute path, so the temporary directory's path must resolve exactly.
  EXPECT_EQ(r["SF"], std::filesystem::canonical(dir + "/cov.src").string());
  const std::map<std::string, std::string> want = {
      {"DA:4", "1"},  {"DA:5", "1"},  {"DA:6", "3"},  {"DA:7", "3"},  {"DA:8", "1"},  {"DA:9", "1"},
      {"DA:10", "0"},  // the stop comes before it runs
      {"DA:11", "0"}, {"DA:12", "0"}, {"DA:13", "3"}, {"DA:14", "3"}, {"DA:15", "0"}, {"DA:16", "0"},
      {"BRDA:7,0,0", "2"}, {"BRDA:7,0,1", "1"},  // djnz: back twice, through once
      {"BRDA:9,0,0", "0"}, {"BRDA:9,0,1", "1"},  // jr nz: taken one way only
      {"FN:work", "13"}, {"FNDA:work", "3"},
      {"FN:helper", "15"}, {"FNDA:helper", "0"},  // called by code that never ran
      {"LF", "13"}, {"LH", "8"}, {"BRF", "4"}, {"BRH", "3"}, {"FNF", "2"}, {"FNH", "1"},
  };
  // operator[] yields "" for a missing key, so an absent record fails here with its key printed.
  for (const auto& [key, value] : want) EXPECT_EQ(r[key], value) << key;
  EXPECT_EQ(r.count("DA:17"), 0u) << "a db line is no code";
  EXPECT_EQ(r.count("DA:2"), 0u) << "the vector is no code";
  // "end_of_record\n" is 14 characters; the file must end with exactly that record terminator.
  EXPECT_EQ(readFile(info).substr(readFile(info).size() - 14), "end_of_record\n");
}

// The KOR4 demo: skips counted as branches, the loads a skip chain passes over
// counted as never run.
TEST_F(CoverageTest, Kor4SkipsAndChains) {
  const char* src = std::getenv("KOR_SOURCE_DIR");
  // The demo is copied so that korasm writes its outputs into the temporary directory, not the
  // sample tree.
  std::filesystem::copy(std::string(src ? src : ".") + "/sample/Projects/demo4", dir + "/demo4");
  // KOR_BIN_DIR is used unchecked here because SetUp has already asserted it is set.
  const std::string cmd = "cd '" + dir + "/demo4' && '" + std::getenv("KOR_BIN_DIR") +
                          "/korasm' -57 -M -o demo4 main.src fill.src > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string info = dir + "/demo4.info";
  out.str("");
  err.str("");
  ASSERT_EQ(RunKorrun({"--project", dir + "/demo4/demo4.pjt", dir + "/demo4/demo4.hex", "--to", "done",
                       "--coverage", info},
                      out, err, RegisterKorrunSimPort),
            kKorrunOk)
      << err.str();
  // The records of main.src and fill.src are read separately, so equal line numbers in the two
  // files do not collide.
  auto main = records(info, "/main.src");
  // {"DA:10", ""} asserts that there is no DA record at all for that line, through operator[]'s
  // empty default.
  const std::map<std::string, std::string> wantMain = {
      {"DA:13", "1"}, {"DA:17", "15"}, {"DA:19", "15"},
      {"DA:20", "0"}, {"DA:21", "0"},  // passed over by the chain of loads into A
      {"DA:23", "15"}, {"BRDA:23,0,0", "1"}, {"BRDA:23,0,1", "14"},  // incs PASS wraps once
      {"DA:24", "14"}, {"DA:25", "0"}, {"DA:10", ""},               // vent0 is no code
  };
  for (const auto& [key, value] : wantMain) EXPECT_EQ(main[key], value) << "main.src " << key;
  auto fill = records(info, "/fill.src");
  const std::map<std::string, std::string> wantFill = {
      {"FN:fill", "7"}, {"FNDA:fill", "15"}, {"DA:8", "240"},
      {"BRDA:9,0,0", "15"}, {"BRDA:9,0,1", "225"},  // incs L skips the jump once a call
  };
  for (const auto& [key, value] : wantFill) EXPECT_EQ(fill[key], value) << "fill.src " << key;
}

TEST_F(CoverageTest, RunsAddUpAndAScriptCountsTheSame) {
  const std::string info = dir + "/cov.info";
  // The first run creates the tracefile; later runs to the same path add into it.
  ASSERT_EQ(run({"--to", "done", "--coverage", info}), kKorrunOk) << err.str();
  const std::string first = readFile(info);
  std::ofstream(dir + "/run.krs") << "to done\n";
  ASSERT_EQ(run({"--script", dir + "/run.krs", "--coverage", dir + "/script.info"}), kKorrunOk) << err.str();
  // A script doing only `to done` must write a tracefile byte-identical to the command-line run.
  EXPECT_EQ(readFile(dir + "/script.info"), first);
  // This run adds a second pass onto the first: DA:6 goes 3 -> 6 and BRDA:7,0,0 goes 2 -> 4. The
  // never-taken branch stays 0, and LH stays 8 because the same lines were hit.
  ASSERT_EQ(run({"--script", dir + "/run.krs", "--coverage", info}), kKorrunOk) << err.str();
  auto r = records(info);
  EXPECT_EQ(r["DA:6"], "6");
  EXPECT_EQ(r["BRDA:7,0,0"], "4");
  EXPECT_EQ(r["BRDA:9,0,0"], "0");
  EXPECT_EQ(r["FNDA:work"], "6");
  EXPECT_EQ(r["LH"], "8");
}

// Test cases run as parallel korrun processes add to one tracefile.
TEST_F(CoverageTest, ParallelProcessesAddUp) {
  const std::string info = dir + "/cov.info";
  // Four korrun processes run in the background against the same cov.info, and the shell waits for
  // all of them. The expected counts are 4 × 3 = 12, so no process's additions may be lost.
  std::string cmd = "cd '" + dir + "' && for i in 1 2 3 4; do '" + std::getenv("KOR_BIN_DIR") +
                    "/korrun' --device 88C9001 cov.hex --lst cov.lst --to done --coverage cov.info"
                    " > /dev/null 2>&1 & done; wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = records(info);
  EXPECT_EQ(r["DA:6"], "12");
  EXPECT_EQ(r["FNDA:work"], "12");
}

// A test run adds every case into the one tracefile, in this process and
// from parallel korrun processes alike.
TEST_F(CoverageTest, TestRunsAddEveryCase) {
  // Both cases stop at done after the loop's three passes, where r4 has counted down to 0 and r6
  // has been incremented three times.
  std::ofstream(dir + "/a.krs") << "to done\nexpect r4 == 0\n";
  std::ofstream(dir + "/b.krs") << "to done\nexpect r6 == 3\n";
  // Names the korrun binary for the test runner to start, as used when cases run as separate
  // processes.
  SetKorrunProgram(std::string(std::getenv("KOR_BIN_DIR")) + "/korrun");
  // The same two cases run with one job and with two jobs, each into its own tracefile, and must
  // give the same sums.
  for (const char* jobs : {"1", "2"}) {
    const std::string info = dir + "/test-" + jobs + ".info";
    out.str("");
    err.str("");
    ASSERT_EQ(RunKorrun({"--test", "--device", "88C9001", "--image", dir + "/cov.hex", "--lst", dir + "/cov.lst",
                         "--coverage", info, "--jobs", jobs, dir + "/a.krs", dir + "/b.krs"},
                        out, err, RegisterKorrunSimPort),
              kKorrunOk)
        << jobs << "\n" << out.str() << err.str();
    EXPECT_NE(out.str().find("2 passed, 0 failed\n"), std::string::npos) << out.str();
    auto r = records(info);
    // Two cases × 3 calls = 6. The djnz back-jumps give 2 × 2 = 4.
    EXPECT_EQ(r["DA:6"], "6") << jobs;
    EXPECT_EQ(r["FNDA:work"], "6") << jobs;
    EXPECT_EQ(r["BRDA:7,0,0"], "4") << jobs;
  }
}

TEST_F(CoverageTest, RefusalsLeaveTheTracefileAlone) {
  const std::string info = dir + "/cov.info";
  // The existing file is not in tracefile format. The run must fail before writing, so the file
  // keeps its exact content.
  std::ofstream(info) << "not a tracefile\n";
  EXPECT_EQ(run({"--to", "done", "--coverage", info}), kKorrunFailed);
  EXPECT_NE(err.str().find("is no coverage tracefile to add to"), std::string::npos) << err.str();
  EXPECT_EQ(readFile(info), "not a tracefile\n");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case must fail with its message in err. Coverage and profile are refused on any port but
  // the simulator, and on an empty or missing value.
  const std::vector<Case> cases = {
      {{"--port", "COM1", "--coverage", info}, "--coverage needs the simulated emulator"},
      {{"--port", "USB", "--profile", "-"}, "--profile needs the simulated emulator"},
      {{"--coverage", ""}, "--coverage needs a file"},
      {{"--profile"}, "--profile needs a value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), kKorrunFailed) << c.message;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
  out.str("");
  err.str("");
  // With neither --lst nor --project there is no debug information, and --coverage is refused for
  // that reason.
  EXPECT_EQ(RunKorrun({dir + "/cov.hex", "--to", "0030", "--coverage", info}, out, err, RegisterKorrunSimPort),
            kKorrunFailed);
  EXPECT_NE(err.str().find("needs the debug information"), std::string::npos) << err.str();
}

TEST_F(CoverageTest, GenhtmlRendersTheTracefileWithoutWarnings) {
  if (!haveProgram("genhtml")) GTEST_SKIP() << "genhtml is not installed (Debian package lcov)";
  const std::string info = dir + "/cov.info";
  ASSERT_EQ(run({"--to", "done", "--coverage", info}), kKorrunOk) << err.str();
  const std::string log = dir + "/genhtml.log";
  // The branch and function flags make genhtml render the BRDA and FN records too. Its stdout and
  // stderr go to the log checked below.
  const std::string cmd = "genhtml --branch-coverage --function-coverage -o '" + dir + "/html' '" + info +
                          "' > '" + log + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << readFile(log);
  const std::string text = readFile(log);
  EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
  // 8 of 13 is the LH/LF pair the first test checks.
  EXPECT_NE(text.find("lines......: 61.5% (8 of 13 lines)"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::exists(dir + "/html/index.html"));
}

TEST_F(CoverageTest, ProfileInTheCallgrindFormat) {
  const std::string prof = dir + "/cov.callgrind";
  ASSERT_EQ(run({"--to", "done", "--profile", prof}), kKorrunOk) << err.str();
  const std::string text = readFile(prof);
  // rfind with position 0 is a starts-with test; the header must open the file.
  ASSERT_EQ(text.rfind("# callgrind format\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nevents: Cycles\n"), std::string::npos);
  EXPECT_NE(text.find("\npositions: line\n"), std::string::npos);
  // Self cost lines add up to the totals; the call to work carries its cycles.
  std::istringstream in(text);
  std::string line;
  // In the callgrind format, the cost line right after a calls= line is that call's inclusive
  // cost, not self cost. afterCalls routes exactly one such line into callCost.
  std::uint64_t self = 0, summary = 0, totals = 0, callCost = 0;
  std::set<std::string> functions;
  bool afterCalls = false;
  // A cost line is "<line> <cycles>": two numbers and nothing else.
  auto costOf = [](const std::string& l) -> std::optional<std::uint64_t> {
    std::istringstream words(l);
    std::uint64_t at = 0, cycles = 0;
    std::string rest;
    // "13 14" yields 14. "calls=3 13", "fl=..." and lines with a third word yield nothing.
    if (l.empty() || !std::isdigit(static_cast<unsigned char>(l[0])) || !(words >> at >> cycles) ||
        (words >> rest))
      return std::nullopt;
    return cycles;
  };
  while (std::getline(in, line)) {
    // 9 and 8 are the lengths of "summary: " and "totals: ".
    if (line.rfind("summary: ", 0) == 0) summary = std::stoull(line.substr(9));
    else if (line.rfind("totals: ", 0) == 0) totals = std::stoull(line.substr(8));
    else if (line.rfind("fn=", 0) == 0) functions.insert(line.substr(3));
    else if (line.rfind("calls=", 0) == 0) afterCalls = true;
    else if (const auto c = costOf(line)) {
      if (afterCalls) callCost += *c;
      else self += *c;
      afterCalls = false;
    }
  }
  EXPECT_EQ(functions, (std::set<std::string>{"main", "work"}));
  EXPECT_GT(totals, 0u);
  EXPECT_EQ(summary, totals);
  // Self costs alone must sum to the total, so call costs are not counted twice.
  EXPECT_EQ(self, totals);
  // 3 × 14 = 42, the same figure the text profile's work row must show.
  EXPECT_EQ(callCost, 3u * (4 + 10)) << "three calls of inc r6 (one byte) and ret";
  if (haveProgram("callgrind_annotate")) {
    const std::string cmd = "callgrind_annotate '" + prof + "' > '" + dir + "/annotate.txt' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << readFile(dir + "/annotate.txt");
    EXPECT_NE(readFile(dir + "/annotate.txt").find("cov.src:work"), std::string::npos);
  }

  // "-" sends the text profile to out instead of a file.
  ASSERT_EQ(run({"--to", "done", "--profile", "-"}), kKorrunOk) << err.str();
  EXPECT_NE(out.str().find("profile: " + std::to_string(totals) + " cycles in 2 functions"), std::string::npos)
      << out.str();
  // The row of work: inclusive 42, a share, exclusive 42, 3 calls.
  bool workRow = false;
  std::istringstream rows(out.str());
  for (std::string row; std::getline(rows, row);) {
    std::istringstream w(row);
    std::string incl, share, excl, calls, name, where;
    // The row must split into exactly these six words. The "3  work" search also pins the two
    // spaces between the calls column and the name.
    if (w >> incl >> share >> excl >> calls >> name >> where && incl == "42" && excl == "42" &&
        calls == "3" && name == "work" && where == "(cov.src:13)" && row.find("3  work") != std::string::npos)
      workRow = true;
  }
  EXPECT_TRUE(workRow) << out.str();
}

TEST(CoverageTracefile, ReadsBackWhatItWrites) {
  Coverage c;
  std::string error;
  // One record with every record kind. The "-" branches were never evaluated.
  const std::string text =
      "TN:\nSF:/a.src\nFN:3,f\nFNDA:2,f\nFNF:1\nFNH:1\nBRDA:4,0,0,-\nBRDA:4,0,1,-\nBRF:2\nBRH:0\n"
      "DA:3,2\nDA:4,0\nLF:2\nLH:1\nend_of_record\n";
  ASSERT_TRUE(c.addTracefile(text, &error)) << error;
  // Read into an empty Coverage, the text must come back unchanged.
  EXPECT_EQ(c.tracefile(), text);
  // Adding the same text again doubles hit counts (DA:3 goes 2 -> 4), while "-" plus "-" stays
  // "-".
  ASSERT_TRUE(c.addTracefile(text, &error)) << error;
  EXPECT_NE(c.tracefile().find("DA:3,4\n"), std::string::npos);
  EXPECT_NE(c.tracefile().find("BRDA:4,0,0,-\n"), std::string::npos) << "never run stays never run";
  // Rejected, each into a fresh Coverage: DA before any SF, a line that is no number, BRDA with
  // too few fields, and an unknown key.
  for (const char* bad : {"DA:3,2\n", "SF:/a\nDA:x,1\n", "SF:/a\nBRDA:1,2\n", "SF:/a\nXX:1\n"})
    EXPECT_FALSE(Coverage().addTracefile(bad, &error)) << bad;
}

}  // namespace
}  // namespace tarvik
