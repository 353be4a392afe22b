// Firmware tests with korrun: expectations in scripts, --test runs (in this
// process and as parallel korrun processes) and their JUnit XML, on the demo
// project built by our own tool chain and run on the in-process simulator.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ide/korrun/ci/coverage.h"
#include "ide/korrun/ci/reports.h"
#include "ide/korrun/ci/test_run.h"
#include "ide/korrun/korrun.h"
#include "ide/korrun/sim_port.h"

namespace tarvik {
namespace {

// Reads the whole file in binary mode so the XML checks see its bytes exactly as they were
// written.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps, in their order, the lines that begin with prefix; rfind with position 0 only tries a
// match at the start, so this is a starts-with test, and getline has already dropped each '\n'.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) r.push_back(line);
  return r;
}

// Each test gets a temporary folder of its own holding a fresh copy of the demo project, assembled
// there before the test body runs, and removed afterwards.
class KorrunTestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // With KOR_SOURCE_DIR unset, the sample tree is looked for under the current folder.
    const char* src = std::getenv("KOR_SOURCE_DIR");
    ::setenv("TARVIK_ROOT", (std::string(src ? src : ".") + "/sample").c_str(), 1);
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array; it returns
    // null when no folder could be made.
    char tmpl[] = "/tmp/kortestrunXXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    const char* bin = std::getenv("KOR_BIN_DIR");
    // A fatal assertion here returns from SetUp, and googletest then skips the test body.
    ASSERT_TRUE(bin) << "KOR_BIN_DIR is not set";
    binDir = bin;
    // dir already exists and is empty, so the demo's files land directly in it, next to where the
    // scripts and reports are written.
    std::filesystem::copy(std::string(src ? src : ".") + "/sample/Projects/demo", dir,
                          std::filesystem::copy_options::recursive);
    // Assembles main.src and util.src in the copied folder; the quotes keep paths with spaces
    // whole, and the tool's listing is thrown away.
    const std::string cmd = "cd '" + dir + "' && '" + binDir + "/korasm' -88 -M -o demo main.src util.src > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    pjt = dir + "/demo.pjt";
    UseKorrunSimCounts();
    // The --jobs runs start separate korrun processes, so they need the path of the built korrun.
    SetKorrunProgram(binDir + "/korrun");
  }
  // Removes everything a test wrote, reports and scripts included.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Clears both streams first, so each check sees only this call's output; the status returned is
  // korrun's exit status, with the simulator port registered in process.
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunKorrun(args, out, err, RegisterKorrunSimPort);
  }
  // Writes the script, then runs it against the demo project and image; extra options go after
  // --script.
  int script(const std::string& name, const std::string& text, std::vector<std::string> extra = {}) {
    std::ofstream(dir + "/" + name) << text;
    std::vector<std::string> args = {"--project", pjt, dir + "/demo.hex", "--script", dir + "/" + name};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  void write(const std::string& name, const std::string& text) {
    // Makes the parent folders first, so names such as "cases/a_pass.krs" can be written.
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    std::ofstream(dir + "/" + name) << text;
  }

  // dir is the temporary folder, binDir the built tools, pjt the copied project file.
  std::string dir, binDir, pjt;
  std::ostringstream out, err;
};

// Every kind of expectation, holding and missing: the script goes on after a
// miss, prints one fail line for each, and exits with 3.
TEST_F(KorrunTestRun, ExpectationsOfEveryKind) {
  // One expectation line and what the fail line should report as got.
  struct Case {
    const char* line;
    const char* got;  // empty: the expectation holds
  };
  // Stopped at `loop` (main.src:13, 0024) after main's first loads: R4 is 0,
  // RP0 C0, SP C0; pattern is 0040 and the data byte there is 0.
  const std::vector<Case> cases = {
      {"expect pc == loop", ""},
      {"expect pc == 0x0024", ""},
      {"expect pc != 24H", "0x24"},
      {"expect at == main.src:13", ""},
      {"expect at == MAIN.SRC:13", ""},
      {"expect at != main.src:13", "main.src:13"},
      {"expect at == util.src:7", "main.src:13"},
      {"expect r4 == 0", ""},
      {"expect R4 == 1", "0x00"},
      {"expect RP0 == 0C0H", ""},
      {"expect RP0 & 0x40", ""},
      {"expect RP0 & 0x41", "0xC0"},
      {"expect SP == 0xC0", ""},
      {"expect SP > 0xC0", "0xC0"},
      {"expect SP >= 0xC0", ""},
      {"expect SP < 0xC1", ""},
      {"expect SP <= 0xBF", "0xC0"},
      {"expect PC == 0x24", ""},
      {"expect pattern == 0040", ""},
      {"expect pattern == 0041", "0x40"},
      {"expect [pattern] == 0", ""},
      {"expect [pattern] != 0", "0x00"},
      {"expect [RP0] == 0C0H", ""},
      {"expect [sph] == 0", ""},
      {"expect [SPL] != 0C0H", "0xC0"},
      {"expect mem register_file 0xD6 == 0C0H", ""},
      {"expect mem regfile D9H == 0C0H", ""},
      {"expect mem page0 0x40 == 0", ""},
      {"expect mem data 0xC0 == 0", ""},
      {"expect mem prog 0x24 == 0xF6", ""},
      {"expect mem prog 0x24 == 0xF7", "0xF6"},
      {"expect-message \"Can not find label...\"", "no message"},
  };
  // The script starts by running to loop, so case i stands on script line i + 2.
  std::string text = "to loop\n";
  std::vector<std::string> wanted;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    text += std::string(cases[i].line) + "\n";
    // Tests for the empty C string: a holding expectation adds no fail line.
    if (!*cases[i].got) continue;
    std::string line = cases[i].line;
    std::string expected = line.rfind("expect-message ", 0) == 0 ? "message " + line.substr(15) : line.substr(7);
    wanted.push_back("fail: " + dir + "/e.krs:" + std::to_string(i + 2) + ": expected " + expected + ", got " +
                     cases[i].got);
  }
  // This expectation holds only if the step after all the misses was run, which shows the script
  // went on.
  text += "step\nexpect at == util.src:7\n";
  EXPECT_EQ(script("e.krs", text), kKorrunExpectationFailed) << out.str() << err.str();
  // Comparing whole vectors checks both the number of fail lines and their order.
  EXPECT_EQ(linesWith(out.str(), "fail: "), wanted) << out.str();
  EXPECT_NE(out.str().find("stop: 0033 util.src:7"), std::string::npos) << "the script went on after misses";
  // Misses are reported on out; err must stay empty.
  EXPECT_EQ(err.str(), "");
}

// A failure or a timeout wins over a missed expectation; a message that fails
// a command is expected by an expect-message on the next line; skip-test.
TEST_F(KorrunTestRun, ExitStatusesAndExpectedMessages) {
  // outHas and errHas are substrings; an empty one always matches, since find of an empty string
  // returns 0.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> extra;
    int status;
    std::string outHas, errHas;
  };
  const std::vector<Case> cases = {
      {"all hold", "to loop\nexpect r4 == 0\n", {}, kKorrunOk, "", ""},
      {"a miss, then a failed command", "expect pc == 0\nhalt\n", {}, kKorrunFailed, "fail: ",
       "halt: disabled"},
      {"a miss, then the timeout", "expect pc == 0\nrun\nwait 5000\n", {"--timeout", "1"}, kKorrunTimeout,
       "fail: ", "timeout"},
      {"the failing message expected", "to nolabel\nexpect-message \"Can not find label...\"\nwhere\n", {},
       kKorrunOk, "at: main.src:11", ""},
      {"another message than the one expected", "to nolabel\nexpect-message other\nwhere\n", {},
       kKorrunExpectationFailed, "got \"Can not find label...\"\nat: ", ""},
      {"a failing message not expected ends the script", "to nolabel\nwhere\n", {}, kKorrunFailed, "",
       "1: to: failed"},
      {"skip-test ends the script", "skip-test not on this board\nhalt\n", {}, kKorrunSkipped,
       "skipped: not on this board\n", ""},
      {"a comparison that is none", "expect pc =< 0\n", {}, kKorrunFailed, "", "is not a comparison"},
      {"no such register or symbol", "expect R99 == 0\n", {}, kKorrunFailed, "", "no register named \"R99\""},
      {"a byte at no symbol or register", "expect [RP9] == 0\n", {}, kKorrunFailed, "",
       "no symbol or register named \"RP9\""},
      {"a working register in the register file", "break main.src:14\ngo 3\nexpect r4 == 3\n"
       "expect [R4] == 3\nexpect mem register_file 0xC4 == 3\nexpect mem regfile C4H == 3\n", {}, kKorrunOk, "", ""},
      {"a space that is none", "mem nospace 0\n", {}, kKorrunFailed, "", "or prog, attr, data, regfile or a hex"},
      {"a byte beyond the data memory", "expect [LED_PORT] == 0\n", {}, kKorrunFailed, "",
       "lies outside PAGE0 (0000 to 00BF)"},
      {"at with an order", "expect at < main.src:1\n", {}, kKorrunFailed, "", "at is compared with == or !="},
      {"a value that is none", "expect pc == main.src:3\n", {}, kKorrunFailed, "", "is not a value"},
      {"registers while running", "run\nexpect r4 == 0\n", {}, kKorrunFailed, "", "the target is not halted"},
      {"a symbol while running", "run\nexpect pattern == 40H\nhalt\n", {}, kKorrunOk, "", ""},
      {"mem without its address", "expect mem data == 0\n", {}, kKorrunFailed, "", "usage: expect WHAT OP VALUE"},
  };
  for (const Case& c : cases) {
    // Every case overwrites the same s.krs, so nothing carries over from the case before.
    EXPECT_EQ(script("s.krs", c.text, c.extra), c.status) << c.name << "\n" << out.str() << err.str();
    EXPECT_NE(out.str().find(c.outHas), std::string::npos) << c.name << "\n" << out.str();
    EXPECT_NE(err.str().find(c.errHas), std::string::npos) << c.name << "\n" << err.str();
  }
}

// A folder of cases run in this process and as two korrun processes side by
// side: the same lines, summary, exit status and JUnit XML (times aside).
TEST_F(KorrunTestRun, TestRunsWriteTheSummaryAndJunit) {
  // Five cases in all: a pass, two expectation misses, a skip and a command that fails.
  write("cases/a_pass.krs", "to loop\nexpect at == main.src:13\n");
  write("cases/b_fail.krs", "to loop\nexpect r4 == 1\nexpect pc == 0\n");
  write("cases/c_skip.krs", "skip-test needs the board\n");
  write("cases/d_error.krs", "halt\n");
  // Not a .krs file, so the folder gives only four cases.
  write("cases/notes.txt", "not a case\n");
  // Given as a file, not a folder; it must still pass with markup characters after '#' on its
  // line.
  write("more/e_pass.krs", "step\nexpect pc == 0x22 # <&>\n");
  // Makes runs comparable: "(0.012 s)" becomes "(t)", and every time or timestamp attribute is
  // emptied.
  const auto strip = [](std::string s) {
    s = std::regex_replace(s, std::regex(R"(\(\d+\.\d+ s\))"), "(t)");
    return std::regex_replace(s, std::regex(R"((time|timestamp)="[^"]*")"), "$1=\"\"");
  };
  std::string first;
  // Runs in process first (jobs 1), then with two worker processes, and compares their XML.
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string xml = dir + "/results-" + jobs + ".xml";
    // The whole run fails because b_fail misses and d_error ends in error.
    EXPECT_EQ(run({"--test", "--project", pjt, "--junit", xml, "--jobs", jobs, dir + "/cases",
                   dir + "/more/e_pass.krs"}),
              kKorrunFailed)
        << out.str() << err.str();
    const std::string o = out.str();
    const auto caseLines = linesWith(o, "case: ");
    // Stops the test before indexing case lines that are not there.
    ASSERT_EQ(caseLines.size(), 5u) << o;
    // The cases are reported in path order within the folder, and the file given after it comes
    // last.
    EXPECT_EQ(strip(caseLines[0]), "case: " + dir + "/cases/a_pass.krs: passed (t)");
    EXPECT_EQ(strip(caseLines[1]), "case: " + dir + "/cases/b_fail.krs: failed (t)");
    EXPECT_EQ(strip(caseLines[2]), "case: " + dir + "/cases/c_skip.krs: skipped: needs the board (t)");
    EXPECT_EQ(strip(caseLines[3]), "case: " + dir + "/cases/d_error.krs: error: " + dir +
                                       "/cases/d_error.krs:1: halt: disabled while the target is halted (t)");
    EXPECT_EQ(strip(caseLines[4]), "case: " + dir + "/more/e_pass.krs: passed (t)");
    // Fail lines are indented under their case line.
    EXPECT_NE(o.find("  fail: " + dir + "/cases/b_fail.krs:2: expected r4 == 1, got 0x00\n"), std::string::npos) << o;
    // The summary counts the error with the failures (2 failed), while the XML below keeps
    // failures=1 and errors=1 apart.
    EXPECT_NE(o.find("\n2 passed, 2 failed, 1 skipped\n"), std::string::npos) << o;

    const std::string x = readFile(xml);
    EXPECT_NE(x.find(R"(<testsuite name="demo" tests="5" failures="1" errors="1" skipped="1")"), std::string::npos) << x;
    EXPECT_NE(x.find(R"(<testcase classname="demo" name="b_fail" file=")" + dir + R"(/cases/b_fail.krs")"),
              std::string::npos) << x;
    EXPECT_NE(x.find(R"(<failure type="expectation" message="fail: )" + dir +
                     R"(/cases/b_fail.krs:3: expected pc == 0, got 0x24">)"),
              std::string::npos) << x;
    EXPECT_NE(x.find(R"(<error type="session" message=")"), std::string::npos) << x;
    EXPECT_NE(x.find(R"(<skipped message="needs the board"/>)"), std::string::npos) << x;
    // Output of a passed case is kept in system-out; the first step stops at 0020.
    EXPECT_NE(x.find("<system-out>stop: 0020"), std::string::npos) << "the passed case's output";
    // A rough well-formedness check for when no XML parser is at hand: every '<' needs a '>'.
    EXPECT_EQ(std::count(x.begin(), x.end(), '<') - std::count(x.begin(), x.end(), '>'), 0);
    // Read back by an XML parser where one is at hand.
    if (std::system("command -v python3 > /dev/null 2>&1") == 0) {
      // The root is testsuites, holding one testsuite; the script checks the case order, both
      // failures, the error and the skip message.
      write("check.py",
            "import sys, xml.etree.ElementTree as E\n"
            "s = E.parse(sys.argv[1]).getroot().find('testsuite')\n"
            "cases = {c.get('name'): c for c in s.iter('testcase')}\n"
            "assert list(cases) == ['a_pass', 'b_fail', 'c_skip', 'd_error', 'e_pass'], list(cases)\n"
            "assert len(cases['b_fail'].findall('failure')) == 2\n"
            "assert cases['d_error'].find('error') is not None\n"
            "assert cases['c_skip'].find('skipped').get('message') == 'needs the board'\n");
      EXPECT_EQ(std::system(("python3 '" + dir + "/check.py' '" + xml + "'").c_str()), 0) << x;
    }
    // The jobs 1 XML is kept, and the jobs 2 XML must match it once times are stripped.
    if (first.empty()) first = strip(x);
    else EXPECT_EQ(strip(x), first) << "the same results in processes of their own";
  }
}

// Cases that go back in time: --history-mb reaches every case, in korrun and
// in its workers alike; without it a case's back fails as an error.
TEST_F(KorrunTestRun, CasesGoBackWithTheHistory) {
  // Stops twice at main.src:14, so r5 is 02H, then goes back to where it was 01H and one line back
  // to main.src:13.
  write("past/back.krs", "break main.src:14\ngo 2\nexpect r5 == 02H\nrun-back\nexpect r5 == 01H\n"
                         "back-line\nexpect at == main.src:13\n");
  // Asks where LED_PORT was last written, which needs the recorded history.
  write("past/last.krs", "break main.src:14\ngo\nstep\nlast-write LED_PORT\nexpect at == main.src:14\n");
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    EXPECT_EQ(run({"--test", "--project", pjt, "--history-mb", "16", "--jobs", jobs, dir + "/past"}), kKorrunOk)
        << out.str() << err.str();
    EXPECT_NE(out.str().find("\n2 passed, 0 failed\n"), std::string::npos) << out.str();
  }
  // Without --history-mb each case's run-back fails, in the workers too, and the run fails.
  EXPECT_EQ(run({"--test", "--project", pjt, "--jobs", "2", dir + "/past"}), kKorrunFailed) << out.str();
  // The worker's error message must reach this process's output.
  EXPECT_NE(out.str().find("run-back: needs the simulated emulator with its history on"), std::string::npos)
      << out.str();
}

// The demo's own tests, as the README runs them.
TEST_F(KorrunTestRun, TheDemoTestsPass) {
  // The tests folder came with the copied demo project; it holds two passing cases.
  EXPECT_EQ(run({"--project", pjt, "--test", dir + "/tests"}), kKorrunOk) << out.str() << err.str();
  EXPECT_NE(out.str().find("\n2 passed, 0 failed\n"), std::string::npos) << out.str();
}

TEST_F(KorrunTestRun, RefusedTestRuns) {
  // A folder with no .krs script in it.
  write("empty/readme.txt", "no scripts here\n");
  write("ok.krs", "where\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--test", "--project", pjt}, "--test needs scripts or folders"},
      {{"--test", "--project", pjt, dir + "/empty"}, "no *.krs scripts in"},
      {{"--test", "--project", pjt, dir + "/missing.krs"}, "no script or folder"},
      {{"--test", dir + "/ok.krs"}, "--test needs the image"},
      {{"--test", "--project", pjt, "--image", dir + "/none.hex", dir + "/ok.krs"}, "no image"},
      {{"--test", "--project", pjt, "--profile", "-", dir + "/ok.krs"},
       "--profile measures one session: give it with --script, --to or --steps, not --test"},
      {{"--test", "--project", pjt, "--script", dir + "/ok.krs", dir + "/ok.krs"}, "give it without --script"},
      {{"--test", "--project", pjt, "--port", "COM1", "--jobs", "2", dir + "/ok.krs"}, "--jobs runs cases in parallel"},
      {{"--project", pjt, "--junit", dir + "/r.xml", dir + "/demo.hex"}, "--junit and --jobs go with --test"},
      {{"--test", "--project", pjt, "--jobs", "0", dir + "/ok.krs"}, "--jobs needs a number"},
  };
  for (const Case& c : cases) {
    // Every refusal fails the run and names its reason on err.
    EXPECT_EQ(run(c.args), kKorrunFailed) << c.message;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << c.message << "\n" << err.str();
  }
  // The refused --junit run must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/r.xml"));
}

// The JUnit file and the coverage tracefile are checked before the first
// case: a run refused at once, no case run, nothing written.
TEST_F(KorrunTestRun, ReportFilesAreCheckedBeforeTheFirstCase) {
  write("ok.krs", "where\n");
  write("folder/keep", "");
  write("notes.info", "these are notes, not counts\n");
  const std::string fifo = dir + "/fifo.info";
  // A FIFO is not a regular file, so --coverage refuses it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir + "/large.info";
  std::ofstream(large).close();
  // One byte over the limit, which the message gives as 64 MB.
  std::filesystem::resize_file(large, kMaxTracefileSize + 1);  // sparse: no disk used
  struct Case {
    std::string option, file, message;
  };
  const std::vector<Case> cases = {
      {"--junit", dir + "/no/r.xml", "korrun: cannot write " + dir + "/no/r.xml: No such file or directory\n"},
      {"--junit", dir + "/folder", "korrun: cannot write " + dir + "/folder: Is a directory\n"},
      {"--coverage", "/dev/zero", "korrun: --coverage: cannot read /dev/zero: not a regular file\n"},
      {"--coverage", fifo, "korrun: --coverage: cannot read " + fifo + ": not a regular file\n"},
      {"--coverage", dir + "/folder", "korrun: --coverage: " + dir + "/folder is a directory\n"},
      {"--coverage", dir + "/notes.info", "korrun: --coverage: " + dir +
       "/notes.info is no coverage tracefile to add to (line 1: \"these are notes, not counts\" outside a file "
       "record); remove it or name another file\n"},
      {"--coverage", large, "korrun: --coverage: " + large + " is larger than 64 MB"},
      {"--coverage", dir + "/no/c.info", "korrun: --coverage: cannot write " + dir + "/no/c.info: No such file"},
  };
  for (const Case& c : cases) {
    // The checks must refuse the run in process and with workers alike.
    for (const char* jobs : {"1", "2"}) {
      EXPECT_EQ(run({"--test", "--project", pjt, "--jobs", jobs, c.option, c.file, dir + "/ok.krs"}),
                kKorrunFailed)
          << c.file;
      // err must begin with the message; some messages are only the first part of what is printed.
      EXPECT_EQ(err.str().rfind(c.message, 0), 0u) << c.file << "\n" << err.str();
      // No output at all shows that no case ran before the refusal.
      EXPECT_EQ(out.str(), "") << c.file << ": no case ran";
    }
  }
  // Refused tracefiles are left as they were: neither overwritten nor truncated.
  EXPECT_EQ(readFile(dir + "/notes.info"), "these are notes, not counts\n");
  EXPECT_EQ(std::filesystem::file_size(large), kMaxTracefileSize + 1);
}

// The targets a report may have, as the writers treat them: a FIFO or a
// character device (/dev/stdout) is written in place where streams are
// allowed (JUnit, the profile); a tracefile is read back, so it is a file.
TEST_F(KorrunTestRun, ReportTargets) {
  write("file.xml", "old");
  write("folder/keep", "");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One link to an existing file, one dangling link to a file not yet made, and two links pointing
  // at each other.
  std::filesystem::create_symlink(dir + "/file.xml", dir + "/link.xml");
  std::filesystem::create_symlink(dir + "/new.xml", dir + "/dangling.xml");
  std::filesystem::create_symlink(dir + "/loop2", dir + "/loop1");
  std::filesystem::create_symlink(dir + "/loop1", dir + "/loop2");
  struct Case {
    std::string path;
    bool streams;
    std::string refusal;  // empty: accepted
  };
  // streams says whether the writer takes a stream; a FIFO and /dev/null are accepted only then.
  const std::vector<Case> cases = {
      {dir + "/file.xml", false, ""},
      {dir + "/new.xml", false, ""},
      {dir + "/link.xml", false, ""},
      {dir + "/dangling.xml", false, ""},
      {"relative-new.xml", false, ""},
      {fifo, true, ""},
      {"/dev/null", true, ""},
      {fifo, false, "not a regular file"},
      {"/dev/null", false, "not a regular file"},
      {dir + "/folder", true, "Is a directory"},
      {dir + "/no/r.xml", true, "No such file or directory"},
      {dir + "/file.xml/r.xml", true, "Not a directory"},
      {dir + "/loop1", true, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The result is true when the target is accepted; on refusal error reads "cannot write PATH:
    // reason", with the system's text for the reason.
    EXPECT_EQ(CheckReportTarget(c.path, c.streams, &error), c.refusal.empty()) << c.path << ": " << error;
    if (!c.refusal.empty()) {
      EXPECT_EQ(error, "cannot write " + c.path + ": " + c.refusal);
    }
  }
}

// Scripts of one stem in several folders: every one of them is named by its
// path, the others by their stem.
TEST(JunitXml, ClashingStemsAreNamedByTheirPaths) {
  // Three scripts share the stem t, so each is named by its path, while u, alone with its stem,
  // keeps its stem.
  std::vector<CaseResult> results(4);
  results[0].script = "a/t.krs";
  results[1].script = "b/t.krs";
  results[2].script = "c/t.krs";
  results[3].script = "c/u.krs";
  // The arguments are the suite name, results, a timestamp and the total time.
  const std::string x = JunitXml("p", results, "2026-12-14T09:30:00", 1);
  for (const char* name : {R"(name="a/t.krs")", R"(name="b/t.krs")", R"(name="c/t.krs")", R"(name="u")"})
    EXPECT_NE(x.find(name), std::string::npos) << name << "\n" << x;
  // No case may be named by the clashing stem.
  EXPECT_EQ(x.find(R"(name="t")"), std::string::npos) << x;
}

// The workers' side of --jobs with a stand-in worker (a shell that speaks
// the protocol): a worker that dies, or is killed past the case limit, ends
// its own case in error, with what it printed last, and a new worker takes
// the cases left.
TEST(TestRunWorkers, ADeadWorkerEndsItsCaseAndIsReplaced) {
  // The run is set up directly, with /bin/sh and a script as the worker program.
  TestRun run;
  run.scripts = {"p1", "p2", "crash", "p3", "hang", "f5"};
  run.jobs = 2;
  run.caseLimitSeconds = 0.5;
  run.program = "/bin/sh";
  // For each case the worker reads a length line, then that many bytes as the script name; it
  // answers on fd 3 with "STATUS LENGTH\n" and the text, for example "0 6\nran p1". crash kills
  // itself with signal 9, hang sleeps 3 s past the 0.5 s limit, and names starting with f answer
  // status 3 with a fail line.
  run.workerArgs = {"-c",
                    "while read n; do s=$(dd bs=1 count=$n 2>/dev/null);"
                    " case $s in crash) echo dying >&2; kill -9 $$;; hang) sleep 3;;"
                    " f*) o=\"fail: $s:1: expected\"; st=3;; *) o=\"ran $s\"; st=0;; esac;"
                    " printf '%d %d\\n%s' $st ${#o} \"$o\" >&3; done"};
  std::ostringstream out;
  const std::vector<CaseResult> r = RunTests(run, out);
  ASSERT_EQ(r.size(), 6u);
  // The cases that are not killed each get their own answer, even after the workers die.
  for (std::size_t i : {0, 1, 3}) {
    EXPECT_EQ(r[i].verdict(), CaseVerdict::Passed) << r[i].script << ": " << r[i].output;
    EXPECT_EQ(r[i].output, "ran " + r[i].script);
  }
  EXPECT_EQ(r[2].verdict(), CaseVerdict::Error);
  // 128 + 9 = 137, the shell's status for death by signal 9.
  EXPECT_EQ(r[2].status, 128 + 9);
  // What the worker printed to stderr last is kept in the case's output.
  EXPECT_NE(r[2].output.find("dying\n"), std::string::npos) << r[2].output;
  EXPECT_NE(r[2].output.find("ended without an answer (exit status 137)"), std::string::npos) << r[2].output;
  EXPECT_EQ(r[4].verdict(), CaseVerdict::Error);
  EXPECT_NE(r[4].output.find("korrun: killed after"), std::string::npos) << r[4].output;
  // hang sleeps 3 s, so a time under 2 s shows the case ended when its worker was killed.
  EXPECT_LT(r[4].seconds, 2.0) << "ended when killed, not when what it started ended";
  EXPECT_EQ(r[5].verdict(), CaseVerdict::Failed);
  EXPECT_EQ(r[5].failLines(), std::vector<std::string>{"fail: f5:1: expected"});
  EXPECT_NE(out.str().find("case: crash: error: "), std::string::npos) << out.str();
  // The two errors count among the failures, with f5: 3 failed.
  EXPECT_NE(out.str().find("\n3 passed, 3 failed\n"), std::string::npos) << out.str();
}

// What CI servers cannot read never reaches the XML: markup, control
// characters and broken UTF-8 (a Latin-1 comment of an old source).
TEST(JunitXml, HoldsOnlyWellFormedText) {
  CaseResult r;
  r.script = "t/a&b.krs";
  r.status = kKorrunExpectationFailed;
  // \xE9 is a Latin-1 byte that is not UTF-8 on its own, \x01 is a control character, and \xC3 is
  // a lead byte with no continuation.
  r.output = "fail: t/a&b.krs:1: expected r4 < 0x10, got 0x20\nstop: 0020 m.src:1: ; caf\xE9 \x01\xC3\n";
  // The quote in the suite name must become &quot;, and a time of 1.5 is written with three
  // decimals.
  const std::string x = JunitXml("p\"q", {r}, "2026-12-14T09:30:00", 1.5);
  EXPECT_NE(x.find(R"(<testsuites name="p&quot;q" tests="1" failures="1" errors="0" skipped="0" time="1.500">)"),
            std::string::npos) << x;
  EXPECT_NE(x.find(R"(message="fail: t/a&amp;b.krs:1: expected r4 &lt; 0x10, got 0x20")"), std::string::npos) << x;
  // Each bad byte and the control character become U+FFFD (EF BF BD): "caf\xE9 \x01\xC3" turns
  // into three replacement characters.
  EXPECT_NE(x.find("caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\n"), std::string::npos) << x;
  // No raw control character is left anywhere in the XML.
  EXPECT_EQ(x.find('\x01'), std::string::npos);
}

}  // namespace
}  // namespace tarvik
