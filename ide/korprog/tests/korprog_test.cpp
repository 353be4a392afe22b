// korprog against the in-process simulated programmer: every command on a
// good part and on faulty ones, the automatic sequence, a round trip through
// a file compared with srec_cmp, the refusals that send nothing, the JSON
// output, and the serial counter across runs and between two processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <regex>
#include <set>
#include <thread>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ide/korprog/korprog.h"
#include "ide/korprog/sim_port.h"
#include "ide/session/testing/demo_session.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

int shell(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

struct Outcome {
  int status = -1;
  std::string out, err;
  bool simRegistered = false;  // the port was set up: something could be sent
};

class Korprog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    demo_ = new test::DemoBuild(test::BuildDemo("korprog"));
    ASSERT_TRUE(demo_->ok()) << demo_->error;
    const char* bin = std::getenv("KOR_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // The demo linked once more as plain Intel hex, as a part's file is.
    ASSERT_EQ(shell("cd '" + demo_->demoDir().string() + "' && '" + bin + "/korasm' -88 -ci -o demo main.src util.src"), 0);
    test::UseSampleInstallation(test::SampleRoot(), demo_->dir / "config");
  }
  static void TearDownTestSuite() {
    demo_->remove();
    delete demo_;
  }
  void SetUp() override {
    scratch = demo_->dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(scratch);
    ::setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
    hex = (demo_->demoDir() / "demo.hex").string();
    project = demo_->projectFile();
  }

  static Outcome korprog(std::vector<std::string> args) {
    Outcome r;
    std::ostringstream out, err;
    auto hook = [&r](const ProgSimRequest& req, std::string* error) {
      r.simRegistered = true;
      return RegisterSimProgrammer(req, error);
    };
    r.status = RunKorprog(args, out, err, hook);
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  // The result lines (the reports are indented or titles).
  static std::vector<std::string> results(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    const std::regex result("^[a-z-]+: (ok|failed|timeout).*");
    while (std::getline(in, line))
      if (std::regex_match(line, result)) lines.push_back(line);
    return lines;
  }

  static test::DemoBuild* demo_;
  fs::path scratch;
  std::string hex, project;
};
test::DemoBuild* Korprog::demo_ = nullptr;

// Every command on a good part and on the simulator's faulty ones. The demo's
// device 88C9001 is an OTP part of 0000-3FFF; 88C9002 an MTP part of 0000-0FFF.
TEST_F(Korprog, CommandsOnGoodAndFaultyParts) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // the result lines, as regular expressions
  };
  const std::string p = "--project", mtp = "--device";
  const Case cases[] = {
      {{p, project, "program", hex}, 0, {"program: ok, 16384 bytes, checksum 0x9FB1"}},
      {{p, project, "--part-fault", "notblank", "program", hex}, 1, {"program: failed: Blank check Fail"}},
      {{p, project, "--part-fault", "verify", "program", hex, "checksum"}, 1, {"program: failed: Verify Fail"}},
      {{p, project, "--part", hex, "verify", hex}, 0, {"verify: ok, 51 bytes, checksum 0x9FB1"}},
      {{p, project, "verify", hex}, 1, {"verify: failed at 0x0000: wrote 00, read FF"}},
      {{p, project, "--part", hex, "--part-fault", "protected", "verify", hex}, 1,
       {"verify: failed: Read protected Fail"}},
      {{p, project, "--part", hex, "checksum", "checksum", "memory", "0", "FF"}, 0,
       {"checksum: ok, device checksum 0x9FB1 \\(0000-3FFF\\)", "checksum: ok, memory checksum 0x.... \\(0-FF\\)"}},
      {{p, project, "--part-fault", "protected", "checksum"}, 1, {"checksum: failed: Read protected Fail"}},
      {{p, project, "blank"}, 0, {"blank: ok, 16384 bytes blank"}},
      {{p, project, "--part", hex, "blank", "30", "3FFF"}, 1, {"blank: failed at 0x0030: holds FE"}},
      {{mtp, "88C9002", "--part", hex, "erase", "blank"}, 0,
       {"erase: ok, blank checksum 0xF000", "blank: ok, 4096 bytes blank"}},
      {{mtp, "88C9002", "--part-fault", "notblank", "erase", "blank"}, 1, {"erase: failed: the part is not blank.*"}},
      {{mtp, "88C9002", "smart", "ldc", "protect", "lock"}, 0,
       {"smart: ok, SMART OTP/MTP", "ldc: ok, LDC protection", "protect: ok, OTP read protection", "lock: ok, Hard lock"}},
      // A locked part refuses programming; a protected one its reading. The
      // commands after the failure do not run.
      {{mtp, "88C9002", "lock", "program", hex, "blank"}, 1, {"lock: ok, Hard lock", "program: failed: Hard lock Fail"}},
      {{p, project, "protect", "read", (fs::temp_directory_path() / "korprog-never.hex").string()}, 1,
       {"protect: ok, OTP read protection", "read: failed: Read protected Fail"}},
      {{p, project, "--prom", "eeprom:128", "prom-program", hex, "0", "3FF", "prom-verify", "0", "3FF"}, 0,
       {"prom-program: ok, 1024 bytes, checksum 0xDBB1", "prom-verify: ok, checksum 0xDBB1"}},
      {{p, project, "--part-fault", "notblank", "prom-program", hex, "0", "3FF"}, 1,
       {"prom-program: failed: Blank check Fail"}},
      {{p, project, "--part-fault", "protected", "prom-read", (fs::temp_directory_path() / "korprog-never.hex").string()},
       1, {"prom-read: failed: Read protected Fail"}},
      // The other emulator models: no pod check on Ardo and Dorn, Cirro's own.
      {{p, project, "--model", "ardo", "program", hex, "verify", hex}, 0,
       {"program: ok, 16384 bytes, checksum 0x9FB1", "verify: ok, 51 bytes, checksum 0x9FB1"}},
      {{p, project, "--model", "cirro", "program", hex}, 0, {"program: ok, 16384 bytes, checksum 0x9FB1"}},
      {{p, project, "--model", "dorn", "program", hex}, 0, {"program: ok, 16384 bytes, checksum 0x9FB1"}},
      // A file the writer cannot make (its temporary name is too long) fails
      // the command: the part was read, the file not written.
      {{p, project, "read", (fs::temp_directory_path() / std::string(250, 'r')).string()}, 1,
       {"read: failed: Memory save fail\\.\\.\\. \\| cannot write .*: File name too long"}},
      {{p, project, "prom-program", hex, "0", "3FF", "prom-verify", "0", "7FF"}, 0,
       {"prom-program: ok, 1024 bytes, checksum 0xDBB1", "prom-verify: ok, checksum 0x....", }},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome r = korprog(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const auto got = results(r.out);
    ASSERT_EQ(got.size(), c.lines.size()) << r.out << r.err;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(std::regex_match(got[i], std::regex(c.lines[i]))) << got[i];
  }
}

// The automatic sequence with each option: the report shows the steps in the
// dialog's order (erase, program, smart, LDC, read protection, hard lock).
TEST_F(Korprog, AutomaticSequence) {
  struct Case {
    const char* options;
    const char* fault;
    int status;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"none", "", 0, {}},
      {"erase", "", 0, {}},
      {"smart", "", 0, {"Smart Option ... Success!"}},
      {"ldc", "", 0, {"LDC Protection ...   Success"}},
      {"read", "", 0, {"Read Protection ...   Success"}},
      {"lock", "", 0, {"Hard Lock ...   Success"}},
      {"erase,smart,ldc,read,lock", "", 0,
       {"Smart Option ... Success!", "LDC Protection ...   Success", "Read Protection ...   Success",
        "Hard Lock ...   Success"}},
      {"erase,smart", "notblank", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::vector<std::string> args = {"--device", "88C9002", "--auto-options", c.options, "auto", hex};
    if (*c.fault) args.insert(args.begin(), {"--part-fault", c.fault});
    const Outcome r = korprog(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::size_t at = 0;
    for (const std::string& step : c.steps) {
      const std::size_t found = r.out.find("  " + step + "\n", at);
      EXPECT_NE(found, std::string::npos) << step << "\n" << r.out;
      if (found != std::string::npos) at = found;
    }
    const auto got = results(r.out);
    ASSERT_EQ(got.size(), 1u) << r.out;
    if (c.status == 0) EXPECT_EQ(got[0], "auto: ok, 4096 bytes, checksum 0xCFB1");
    else EXPECT_EQ(got[0].rfind("auto: failed: ", 0), 0u) << got[0];
  }
}

// Program, read back into a file, compare with the input filled with 0xFF
// over the same range.
TEST_F(Korprog, RoundTrip) {
  const std::string saved = (scratch / "saved.hex").string(), expected = (scratch / "expected.hex").string();
  const Outcome r = korprog({"--project", project, "program", hex, "read", saved, "0", "FFF"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(shell("srec_cat '" + hex + "' -intel -crop 0 0x1000 -fill 0xFF 0 0x1000 -o '" + expected + "' -intel"), 0);
  EXPECT_EQ(shell("srec_cmp '" + expected + "' -intel '" + saved + "' -intel"), 0);
  // Nothing is left beside the file: it was written under a temporary name.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 2);
}

// A part read into a pipe or a device is written there in place: the node stays
// what it was, and a device that refuses the bytes fails the command.
TEST_F(Korprog, ReadIntoAPipeOrADeviceWritesInPlace) {
  const std::string fifo = (scratch / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo);
    received.assign(std::istreambuf_iterator<char>(in), {});
  });
  Outcome r = korprog({"--project", project, "read", fifo, "0", "1F"});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(received.rfind(":10000000", 0), 0u) << received;
  EXPECT_TRUE(fs::is_fifo(fifo));
  if (::geteuid() != 0) GTEST_SKIP() << "a device node of our own needs root";
  // A device of our own that is always full, rather than the system's.
  const std::string full = (scratch / "full").string();
  ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0600, ::makedev(1, 7)), 0);
  r = korprog({"--project", project, "read", full, "0", "1F"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_character_file(full));
}

// Usage and input errors are refused with 4 before the port is even set up.
TEST_F(Korprog, RefusedBeforeAnythingIsSent) {
  const std::string bad = (scratch / "bad.hex").string();
  std::ofstream(bad) << ":10000000FFFF\n";
  const std::string beyond = (scratch / "beyond.hex").string();
  std::ofstream(beyond) << ":0140000000BF\n:00000001FF\n";
  // The demo cut at a line boundary, before its end record.
  const std::string cut = (scratch / "cut.hex").string();
  {
    std::ifstream whole(hex);
    std::ofstream part(cut);
    std::string line;
    for (int i = 0; i < 2 && std::getline(whole, line); ++i) part << line << "\n";
  }
  // State files that are none: a copy of the image, a FIFO (must not block).
  const std::string notState = (scratch / "copy.serial").string(), fifo = (scratch / "fifo.serial").string();
  fs::copy_file(hex, notState);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--project", project, "fly"}, "unknown command \"fly\""},
      {{"--project", project, "--frobnicate", "program", hex}, "unknown option --frobnicate"},
      {{"--project", project}, "no command given"},
      {{"--project", project, "blank", "--timeout"}, "korprog: --timeout needs a value\n"},
      {{"--project", project, "--timeout", "0", "blank"}, "--timeout needs a number of seconds above 0 (at most 3600)"},
      {{"--project", project, "-q", "--verbose", "blank"}, "give -q or -v, not both"},
      {{"--project", project, "--serial-overwrite", "program", hex}, "--serial-overwrite goes with --serial"},
      {{"--project", project, "program", bad}, "bad.hex"},
      {{"--project", project, "program", (scratch / "missing.hex").string()}, "missing.hex"},
      {{"--project", project, "program", beyond}, "beyond 0000-3FFF"},
      {{"--project", project, "program"}, "program needs a FILE.hex"},
      {{"--project", project, "read", "x.hex", "0", "4000"}, "Address out of range..."},
      {{"--project", project, "checksum", "200", "100"}, "Address out of range..."},
      {{"--project", project, "blank", "0", "XYZ"}, "Must be Hex value..."},
      {{"--project", project, "blank", "0"}, "give START and END"},
      {{"--project", project, "erase"}, "erase: not available for 88C9001"},
      {{"--project", project, "--auto-options", "erase", "auto", hex}, "erase is not available for 88C9001"},
      {{"--project", project, "--auto-options", "fast", "auto", hex}, "unknown option \"fast\""},
      {{"--project", project, "--prom", "flash", "prom-verify"}, "--prom must be"},
      {{"--project", project, "--model", "dorn", "prom-verify"}, "programs no PROM"},
      {{"--device", "NOPE1", "program", hex}, "NOPE1 is not in"},
      {{"--project", project, "--serial", "3FF0,2", "program", hex}, "--serial needs"},
      {{"--project", project, "--serial", "3FF0,1,300", "program", hex}, "START does not fit"},
      {{"--project", project, "--serial", "4000,2,1", "program", hex}, "lies outside 0000-3FFF"},
      {{"--project", project, "read", (scratch / "no/such/dir/x.hex").string()}, "Invalid path..."},
      {{"--port", "COM1", "--part-fault", "verify", "blank"}, "go with the simulated emulator"},
      {{"program", hex}, "korprog: no device: give --project or --device\n"},
      {{"--project", project, "program", cut}, "cut.hex: the hex file has no end record: it may be cut short\n"},
      {{"--project", project, "verify", "/dev/zero"}, "cannot read /dev/zero: not a regular file"},
      {{"--project", project, "read", scratch.string()}, "read: cannot save to " + scratch.string() + ": it is a folder"},
      {{"--project", project, "--serial", "0030,2,1", "program", hex},
       "--serial: 0030-0031 holds bytes of " + hex + " (at 0030): give --serial-overwrite"},
      {{"--project", project, "--serial", "3FF0,2,1", "--serial-state", notState, "program", hex},
       "korprog: not a serial state file: " + notState + ": line 1: \":"},
      {{"--project", project, "--serial", "3FF0,2,1", "--serial-state", fifo, "program", hex},
       "korprog: not a serial state file: " + fifo + " is a FIFO\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto before = fs::last_write_time(notState);
    const Outcome r = korprog(c.args);
    EXPECT_EQ(fs::last_write_time(notState), before);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_FALSE(r.simRegistered);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(results(r.out).empty()) << r.out;
  }
  // The simulator's own refusal (its fault names) still comes before the link opens.
  const Outcome r = korprog({"--project", project, "--part-fault", "wobbly", "blank"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("--part-fault must be"), std::string::npos) << r.err;
}

// A JSON object per command for a production log, then the run's summary.
// -q leaves the result lines and the summary, -v adds the frames; --version
// and -V print the package's version.
TEST_F(Korprog, QuietVerboseVersion) {
  const Outcome quiet = korprog({"-q", "--project", project, "program", hex, "verify", hex});
  EXPECT_EQ(quiet.status, 0);
  const std::regex lines("program: ok, .*\nverify: ok, .*\nsummary: 2 of 2 commands ok, [0-9.]+ s\n");
  EXPECT_TRUE(std::regex_match(quiet.out, lines)) << quiet.out;
  const Outcome verbose = korprog({"--verbose", "--project", project, "checksum"});
  EXPECT_EQ(verbose.status, 0);
  // Each frame with its operation, the answers by their kind.
  EXPECT_TRUE(std::regex_search(verbose.out, std::regex("\n  sent read memory \\(14\\), 9 bytes: 3A[0-9A-F]{16}\n")))
      << verbose.out;
  EXPECT_NE(verbose.out.find("\n  received acknowledgement, 3 bytes: 3B7C7C\n"), std::string::npos);
  EXPECT_EQ(korprog({"-q", "-v", "--project", project, "blank"}).status, 4);
  for (const char* v : {"--version", "-V"}) {
    const Outcome r = korprog({v});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("korprog \\(tarvik\\) [0-9]+\\.[0-9]+.*\n"))) << r.out;
  }
}

TEST_F(Korprog, JsonOnePerCommand) {
  const Outcome r = korprog({"--json", "--project", project, "--serial", "3FF0,2,77", "--part-fault", "verify",
                             "checksum", "program", hex, "blank"});
  EXPECT_EQ(r.status, 1);
  std::istringstream in(r.out);
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(in, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 3u) << r.out;
  for (const auto& o : objects) {
    EXPECT_EQ(o["device"], "88C9001");
    EXPECT_EQ(o["port"], "SIM");
    EXPECT_TRUE(o["duration"].is_number() && o["duration"] >= 0 && o["duration"] < 60) << o;
  }
  const std::regex utc("20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}Z");
  EXPECT_TRUE(std::regex_match(objects[0]["time"].get<std::string>(), utc)) << objects[0];
  EXPECT_FALSE(objects[0].contains("serial"));  // no part number taken yet
  EXPECT_EQ(objects[1]["serial"], 77);
  EXPECT_EQ(objects[1]["spoiled"], true);
  EXPECT_EQ(objects[2]["command"], "summary");
  EXPECT_EQ(objects[2]["status"], "failed");
  EXPECT_EQ(objects[2]["commands"], 3);
  EXPECT_EQ(objects[2]["succeeded"], 1);
  EXPECT_EQ(objects[2]["notRun"], 1);
  EXPECT_EQ(objects[2]["failed"], "program");
  EXPECT_EQ(objects[2]["serial"], 77);
  EXPECT_EQ(objects[0]["command"], "checksum");
  EXPECT_EQ(objects[0]["status"], "ok");
  EXPECT_EQ(objects[0]["which"], "device");
  EXPECT_EQ(objects[0]["checksum"], "0xC000");  // 0xFF times 0x4000, 16 bits
  EXPECT_EQ(objects[1]["command"], "program");
  EXPECT_EQ(objects[1]["ok"], false);
  EXPECT_EQ(objects[1]["error"], "Verify Fail; serial 77 spoiled");
  EXPECT_EQ(objects[1]["reason"], "part");
  // The reports went to standard error.
  EXPECT_NE(r.err.find("Programming"), std::string::npos);
}

std::string stateText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Three runs take three numbers; the part holds each. A part that fails once
// programming started keeps its number (spoiled, never issued again), in the
// program step or any later command; the summary names it.
TEST_F(Korprog, SerialNumbersAcrossRuns) {
  const fs::path state = scratch / "line.serial";
  const std::vector<std::string> serial = {"--project", project, "--serial", "3FF0,2,500,5,be", "--serial-state",
                                           state.string()};
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> args = serial;
    args.insert(args.end(), more.begin(), more.end());
    return korprog(args);
  };
  for (int i = 0; i < 3; ++i) {
    const std::string readBack = (scratch / std::to_string(i)).replace_extension(".hex").string();
    const Outcome r = run({"program", hex, "verify", hex, "read", readBack, "3FF0", "3FF1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const unsigned n = 500 + 5 * i;
    EXPECT_NE(r.out.find(", serial " + std::to_string(n) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("summary: 3 of 3 commands ok, serial " + std::to_string(n) + ", "), std::string::npos)
        << r.out;
    char record[64];
    std::snprintf(record, sizeof record, ":023FF000%02X%02X", n >> 8, n & 0xFF);
    EXPECT_NE(stateText(readBack).find(record), std::string::npos) << stateText(readBack);
  }
  EXPECT_NE(stateText(state).find("next=515\n"), std::string::npos);
  const Outcome failed = run({"--part-fault", "verify", "program", hex});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("program: failed: Verify Fail; serial 515 spoiled\n"), std::string::npos) << failed.out;
  const Outcome later = run({"program", hex, "blank", "verify", hex});
  EXPECT_EQ(later.status, 1);
  EXPECT_NE(later.out.find("blank: failed at 0x0000: holds 00; serial 520 spoiled\n"), std::string::npos) << later.out;
  EXPECT_NE(later.out.find("summary: 1 of 3 commands ok, blank failed, 1 not run, serial 520 spoiled, "),
            std::string::npos) << later.out;
  EXPECT_NE(stateText(state).find("next=525\nspoiled=515,520\n"), std::string::npos) << stateText(state);
  const Outcome again = run({"program", hex});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("serial 525\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("summary"), std::string::npos);  // one command: no summary
  // The default state file is named after the project.
  const Outcome byName = korprog({"--project", project, "--serial", "3FF0,2,7", "program", hex});
  EXPECT_EQ(byName.status, 0);
  EXPECT_TRUE(fs::exists(scratch / "state/tarvik/serial/demo.serial"));
  // Placeholder bytes the image holds are replaced only when asked.
  const Outcome over =
      korprog({"--project", project, "--serial", "0030,2,9", "--serial-state", (scratch / "over.serial").string(),
               "--serial-overwrite", "program", hex, "read",
               (scratch / "over.hex").string(), "0030", "0031"});
  EXPECT_EQ(over.status, 0) << over.err;
  EXPECT_NE(stateText(scratch / "over.hex").find(":020030000900"), std::string::npos) << stateText(scratch / "over.hex");
}

// Two korprog processes on one state file, one naming it through a symbolic
// link, never issue one number twice: both lock beside the real file.
TEST_F(Korprog, SerialNumbersBetweenTwoProcesses) {
  const std::string bin = std::string(std::getenv("KOR_BIN_DIR")) + "/korprog";
  const std::string state = (scratch / "shared.serial").string(), link = (scratch / "link.serial").string();
  fs::create_symlink("shared.serial", link);
  constexpr int kParts = 6;
  // A production line's loop: one run per part.
  auto loop = [&](const std::string& path) {
    const std::string one = "'" + bin + "' --project '" + project + "' --serial 3FF0,2,1 --serial-state '" + path +
                            "' program '" + hex + "'";
    return "for i in $(seq " + std::to_string(kParts) + "); do " + one + " || exit 1; done 2>/dev/null";
  };
  FILE* a = ::popen(loop(state).c_str(), "r");
  FILE* b = ::popen(loop(link).c_str(), "r");
  ASSERT_TRUE(a && b);
  std::multiset<int> numbers;
  for (FILE* f : {a, b}) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (const char* s = std::strstr(line, ", serial ")) numbers.insert(std::atoi(s + 9));
    EXPECT_EQ(::pclose(f), 0);
  }
  ASSERT_EQ(numbers.size(), 2u * kParts);
  int expect = 1;
  for (int n : numbers) EXPECT_EQ(n, expect++);  // each once, none skipped
  EXPECT_NE(stateText(state).find("next=13\n"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(link + ".lock"));
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// A program started with its standard output (and error, with `err`) on a
// pipe.
struct Spawned {
  pid_t pid = -1;
  FILE* out = nullptr;
};
Spawned spawn(std::vector<std::string> args, bool err) {
  Spawned sp;
  int out[2];
  if (::pipe(out) != 0) return sp;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (err) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, out[1]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&sp.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) sp.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  sp.out = ::fdopen(out[0], "r");
  return sp;
}
int finish(Spawned& sp) {
  int st = 0;
  if (sp.pid > 0) ::waitpid(sp.pid, &st, 0);
  if (sp.out) std::fclose(sp.out);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Runs korprog against korsim on a paced pseudo-terminal and sends `signal`
// to korsim (or to korprog) at the first progress line; korprog's output and
// exit status.
std::pair<std::string, int> programAndSignal(const fs::path& state, int signal, bool toKorprog,
                                             const std::string& project, const std::string& hex) {
  const std::string bin = std::getenv("KOR_BIN_DIR");
  Spawned sim = spawn({bin + "/korsim", "--pty", "--pace", "--root", test::SampleRoot(), "--device", "88C9001"}, false);
  char line[512] = {};
  std::string pty = sim.out && std::fgets(line, sizeof line, sim.out) ? line : "";
  pty.erase(pty.find_last_not_of("\r\n") + 1);
  Spawned k = spawn({bin + "/korprog", "--port", pty, "--project", project, "--timeout", "1", "--serial", "3FF0,2,1",
                     "--serial-state", state.string(), "program", hex},
                    true);
  std::string all;
  bool sent = false;
  while (k.out && std::fgets(line, sizeof line, k.out)) {
    all += line;
    if (!sent && all.find("%\n") != std::string::npos) {
      ::kill(toKorprog ? k.pid : sim.pid, signal);
      sent = true;
    }
  }
  const int status = finish(k);
  ::kill(sim.pid, SIGKILL);
  finish(sim);
  if (!sent) all += "(no progress line came)";
  return {all, status};
}

// The programmer lost while the part is programmed (korsim on a paced pseudo-
// terminal, stopped or killed at the first progress line), or Ctrl+C: the
// result says so, the exit status is 2 for the silence, 1 for the link lost,
// 130 for Ctrl+C, and the serial number, spent once programming started, is
// recorded as spoiled in a state file that is whole.
TEST_F(Korprog, ProgrammerLostMidProgram) {
  struct Case {
    int signal;
    bool toKorprog;
    int status;
    const char* result;
  };
  const Case cases[] = {{SIGSTOP, false, 2, "program: timeout: the programmer fell silent; serial 1 spoiled\n"},
                        {SIGKILL, false, 1, "program: failed: the link was lost; serial 1 spoiled\n"},
                        {SIGINT, true, 130, "program: interrupted: Ctrl+C (or SIGTERM) ended the wait; serial 1 spoiled\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const fs::path state = scratch / "line.serial";
    fs::remove(state);
    const auto [all, status] = programAndSignal(state, c.signal, c.toKorprog, project, hex);
    EXPECT_NE(all.find(c.result), std::string::npos) << all;
    EXPECT_EQ(status, c.status) << all;
    EXPECT_EQ(stateText(state),
              "# korprog serial numbers: the next one, those handed back by parts nothing was sent to (free),\n"
              "# those spent on parts that failed once programming had started (spoiled)\n"
              "next=2\nspoiled=1\n");
    // No temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 2);
  }
}

}  // namespace
}  // namespace tarvik
