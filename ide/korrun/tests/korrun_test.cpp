// korrun against the in-process simulated emulator ("SIM"), with the sample
// installation's files; source-level runs on the demo project built by our
// own tool chain.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "ide/korrun/korrun.h"
#include "ide/link/emulator_link.h"
#include "sim/inproc.h"
#include "tools/common/hexrec.h"

namespace tarvik {
namespace {

// Falls back to the working directory when KOR_SOURCE_DIR is unset, so the sample paths below are
// then taken relative to where the test runs.
std::string sourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

std::string writeTemp(const std::string& text, const char* suffix = "") {
  std::string name = "/tmp/simstartXXXXXX";
  // mkstemp fills in the six X's in place and creates the file. Only the name is wanted, so the
  // descriptor is closed at once.
  int fd = ::mkstemp(name.data());
  ::close(fd);
  // With a suffix, the file mkstemp made is removed and the suffixed name is used in its place.
  // The callers pass ".hex", ".lst" and ".d".
  if (*suffix) {
    std::remove(name.c_str());
    name += suffix;
  }
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its name is returned.
  std::ofstream(name, std::ios::binary) << text;
  return name;
}

// Each record ends in a newline so that several calls can be concatenated into one image text.
std::string rec(std::uint8_t type, std::uint16_t addr, Bytes data) {
  return kor::hex::formatRecord(type, addr, data) + "\n";
}

class KorrunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample installation in the source tree is laid out as an installation.
    ::setenv("TARVIK_ROOT", (sourceDir() + "/sample").c_str(), 1);
    // Yields a fresh name with nothing behind it. It serves as XDG_CONFIG_HOME and as the parent
    // of the demo builds, and TearDown removes the whole tree.
    config = writeTemp("", ".d");
    std::remove(config.c_str());
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // 0000: jp 0020 as the reset vector; 0020: ld r1,#0; inc r1; jr -3
    image = writeTemp(rec(0x00, 0x0000, {0x00, 0x20}) +
                      rec(0x00, 0x0020, {0x1C, 0x00, 0x1E, 0x8B, 0xFD}) + ":00000001FF\n",
                      ".hex");
    // Each listing line is formatted into this buffer. Its columns are a line number of width 5, a
    // 4-digit hex address, the code bytes and the source text.
    char b[128];
    std::string lst = " -------  FILE NO #1 : t.l -------\n";
    std::snprintf(b, sizeof b, "%5d  %04X   1C 00      %s\n", 3, 0x20, "start:  ld r1,#0");
    lst += b;
    std::snprintf(b, sizeof b, "%5d  %04X   8B FD      %s\n", 5, 0x23, "again:  jr start");
    lst += b;
    listFile = writeTemp(lst, ".lst");
    // Holds the same reset vector record, followed by the record that the case "record type 06 is
    // not a program record" expects to be refused.
    badImage = writeTemp(rec(0x00, 0x0000, {0x00, 0x20}) + ":0100000600F9\n", ".hex");
  }
  void TearDown() override {
    std::remove(image.c_str());
    std::remove(listFile.c_str());
    std::remove(badImage.c_str());
    std::filesystem::remove_all(config);
  }
  // Both streams are emptied so that each case's searches see only its own output. The callback
  // registers a fresh simulated port from the request's model, root and device on every run, so no
  // target state carries over between cases, and it returns true for success.
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunKorrun(args, out, err, [](const SimPortRequest& r, std::string*) {
      korsim::registerFreshSimPort(r.model, r.root, r.device);
      return true;
    });
  }
  // The demo project copied to `dir` and built by our own tool chain.
  void buildDemo(const std::string& dir) {
    const char* bin = std::getenv("KOR_BIN_DIR");
    // An ASSERT in a void helper returns only from the helper. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    ASSERT_TRUE(bin) << "KOR_BIN_DIR is not set";
    std::filesystem::create_directories(dir);
    // Copies the files of the demo project into dir. The build below then writes its outputs next
    // to them.
    std::filesystem::copy(sourceDir() + "/sample/Projects/demo", dir);
    // Both paths are single-quoted for the shell. korasm builds demo from main.src and util.src,
    // with its console output discarded.
    const std::string cmd = "cd '" + dir + "' && '" + bin +
                            "/korasm' -88 -M -o demo main.src util.src > /dev/null";
    // std::system returns 0 only when the shell command succeeded, so a failed assembly stops the
    // test here.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string image, listFile, badImage, config;
  std::ostringstream out, err;
};

TEST_F(KorrunTest, RunsAndReports) {
  // outHas and errHas are substrings to find. An empty string is always found, so "" places no
  // demand on that stream.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string outHas, errHas;
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}, 0, "usage: korrun", ""},
      {"version", {"--version"}, 0, "korrun (tarvik) ", ""},
      {"version, short", {"-V"}, 0, "korrun (tarvik) ", ""},
      {"unknown option", {"--fast", "x.hex"}, 1, "", "unknown option --fast"},
      {"missing image", {"--device", "88C9001", "/nonexistent/x.hex"}, 1, "",
       "Can not find \"/nonexistent/x.hex\" file"},
      {"an image with a record type that is no program record", {"BAD"}, 1, "",
       "record type 06 is not a program record"},
      {"steps", {"--device", "88C9001", "IMAGE", "--steps", "2"}, 0, "pc: 0023\nat: (no source)\n", ""},
      {"to a label at another baud rate",
       {"--baud", "115200", "--device", "88C9001", "IMAGE", "--to", "again", "--lst", "LST",
        "--regs"},
       0, "pc: 0023\nat: ", ""},
      {"to an address never reached", {"IMAGE", "--to", "0040", "--timeout", "0.3"}, 2,
       "pc: 00", "timeout"},
      {"label unknown", {"IMAGE", "--to", "nowhere", "--lst", "LST"}, 1, "", "Can not find label... (nowhere)"},
      {"a label without debug information", {"IMAGE", "--to", "again"}, 1, "", "needs the debug information"},
      {"memory", {"--model", "cirro", "IMAGE", "--mem", "prog:0020:5"}, 0,
       "mem: 00020\t1C\t00\t1E\t8B\tFD\t", ""},
      {"registers after the steps", {"--device", "88C9001", "IMAGE", "--steps", "3", "--regs"},
       0, "working: R1\t01\n", ""},
      {"a project gives device and clock",
       {"--project", sourceDir() + "/sample/Projects/demo/demo.pjt", "IMAGE", "--steps", "1"}, 0,
       "pc: 0022", ""},
      {"the Ardo model loads no system files", {"--model", "ardo", "--port", "SIM", "IMAGE"}, 0,
       "pc: 0020", ""},
  };
  // Each case is taken by value so its placeholders can be replaced without touching the table.
  for (auto c : cases) {
    // IMAGE, LST and BAD stand for the temporary files, whose names are known only after SetUp.
    for (auto& a : c.args) {
      if (a == "IMAGE") a = image;
      if (a == "LST") a = listFile;
      if (a == "BAD") a = badImage;
    }
    // The message carries both streams so that a wrong status shows what korrun said.
    EXPECT_EQ(run(c.args), c.status) << c.name << "\n" << out.str() << err.str();
    EXPECT_NE(out.str().find(c.outHas), std::string::npos) << c.name << "\n" << out.str();
    EXPECT_NE(err.str().find(c.errHas), std::string::npos) << c.name << "\n" << err.str();
    // Successful runs other than help and version must also report the download. Only the first
    // argument is checked, which is where the three information options sit in the table.
    if (c.status == 0 && c.args[0] != "--help" && c.args[0] != "--version" && c.args[0] != "-V") {
      EXPECT_NE(out.str().find("download: 14 bytes in "), std::string::npos) << c.name;
    }
  }
}

// --steps into a low-power instruction: the failing step says which mode the
// target sleeps in, and the program counter stays at the last stop.
TEST_F(KorrunTest, StepsIntoALowPowerModeSayWhich) {
  // Each case pairs the instruction byte placed after ld r1,#0 with the mode name the failing step
  // must report.
  struct Case {
    const char* name;
    std::uint8_t instruction;
    const char* mode;
  };
  for (const Case& c : {Case{"stop", 0x7F, "STOP MODE"}, Case{"idle", 0x6F, "IDLE MODE"}}) {
    // 0020: ld r1,#0; then the low-power instruction.
    const std::string sleeper = writeTemp(
        rec(0x00, 0x0000, {0x00, 0x20}) + rec(0x00, 0x0020, {0x1C, 0x00, c.instruction, 0xFF}) +
            ":00000001FF\n",
        ".hex");
    // Step 1 executes ld r1,#0 (0020 to 0022). Step 2 executes the low-power instruction and
    // fails, so the third step never comes and the status is 1.
    EXPECT_EQ(run({"--device", "88C9001", sleeper, "--steps", "3"}), 1) << c.name << err.str();
    // Compared whole, so the failure is the only line on standard error.
    EXPECT_EQ(err.str(), std::string("korrun: step 2 failed (") + c.mode + ")\n") << c.name;
    // 0022 is the stop after step 1, the last one that succeeded.
    EXPECT_NE(out.str().find("pc: 0022\n"), std::string::npos) << c.name << out.str();
    // Removed within the loop; EXPECT failures do not leave the loop, so each case's file is
    // removed.
    std::remove(sleeper.c_str());
  }
}

// The demo project built by korasm: lines, labels and addresses as WHERE, and
// the source line of every stop.
TEST_F(KorrunTest, SourceLevelOnTheDemoProject) {
  // Built under the config directory, so TearDown's remove_all also clears the build.
  const std::string dir = config + "/demo";
  ASSERT_NO_FATAL_FAILURE(buildDemo(dir));
  const std::string pjt = dir + "/demo.pjt", hex = dir + "/demo.hex";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string outHas, errHas;
  };
  // Every case runs on the built project and image. Only the WHERE-related arguments vary.
  const std::vector<Case> cases = {
      // Start-up has stepped over main's first instruction already.
      {"a source line", {"--to", "main.src:14"}, 0,
       "pc: 0027\nat: main.src:14: ld      LED_PORT, r5\n", ""},
      {"a source line, another case", {"--to", "MAIN.SRC:13"}, 0, "at: main.src:13: call    next_pattern\n", ""},
      {"a label on a line of its own", {"--to", "next_pattern"}, 0, "at: util.src:7: ", ""},
      {"a label with the list given", {"--to", "loop", "--lst", dir + "/demo.lst"}, 0,
       "at: main.src:13: ", ""},
      {"hex digits that begin with a letter name a label", {"--to", "cafe"}, 1, "",
       "Can not find label... (cafe)"},
      {"no substring match", {"--to", "oo"}, 1, "", "Can not find label... (oo)"},
      {"labels are exact", {"--to", "LOOP"}, 1, "", "Can not find label... (LOOP)"},
      {"an address", {"--to", "0x0024"}, 0, "pc: 0024\nat: main.src:13: ", ""},
      {"an address with a trailing H", {"--to", "027H"}, 0, "pc: 0027\n", ""},
      // The line of the macro call, never the list's -1.
      {"an address inside a macro expansion", {"--to", "002B"}, 0, "pc: 002B\nat: main.src:15 (macro): ", ""},
      {"a list file that is a FIFO is refused, not waited on", {"--to", "main.src:14", "--lst", "FIFO"}, 1,
       "", "not a regular file"},
      {"a comment line", {"--to", "main.src:1"}, 1, "", "Line select error... (main.src:1)"},
      {"a file the project does not have", {"--to", "other.src:3"}, 1, "", "Line select error..."},
      {"no WHERE at all", {"--to", "-x"}, 1, "", "--to \"-x\""},
  };
  // A FIFO with no writer would block a plain open-and-read, so the "FIFO" case shows that the
  // list file is refused instead of waited on.
  const std::string fifo = dir + "/fifo.lst";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each case is copied so the FIFO placeholder can be replaced. Its arguments are then appended
  // after the project and image.
  for (auto c : cases) {
    std::vector<std::string> args = {"--project", pjt, hex};
    for (auto& a : c.args)
      if (a == "FIFO") a = fifo;
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args), c.status) << c.name << "\n" << out.str() << err.str();
    EXPECT_NE(out.str().find(c.outHas), std::string::npos) << c.name << "\n" << out.str();
    EXPECT_NE(err.str().find(c.errHas), std::string::npos) << c.name << "\n" << err.str();
  }
  // A source that is gone: the file is named without a line number.
  std::filesystem::remove(dir + "/util.src");
  // The label still resolves after util.src is removed, but the stop can name the file only, as
  // the next expectation shows.
  EXPECT_EQ(run({"--project", pjt, hex, "--to", "next_pattern"}), 0) << err.str();
  EXPECT_NE(out.str().find("at: util.src (source not found): "), std::string::npos) << out.str();
}

// The scripted debugger on the demo project: every command goes through the
// session core, and what it prints comes in the order the stops happen.
TEST_F(KorrunTest, ScriptsOnTheDemoProject) {
  const std::string dir = config + "/demo";
  ASSERT_NO_FATAL_FAILURE(buildDemo(dir));
  const std::string pjt = dir + "/demo.pjt", hex = dir + "/demo.hex";
  // Captures the project file byte for byte. The last check compares against it to show that no
  // script case rewrote it.
  const std::string before = [&] {
    std::ifstream f(pjt, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> options;
    int status;
    std::string outIs;  // the whole standard output after Start Debugging's two stops
    std::string errHas;
  };
  // Start Debugging stops twice at the reset address. Every case's output begins with this line
  // twice.
  const std::string start = "stop: 0020 main.src:11: srp     #0C0H\n";
  const std::vector<Case> cases = {
      {"break, run to it, step over the call, into it, return, a symbol",
       "break main.src:13   # the call\n"
       "go\nover\nwhere\nto main.src:13\nstep\nreturn\nprint pattern\nprint R4\nflags\n",
       {}, 0,
       "stop: 0024 main.src:13: call    next_pattern\n"
       "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
       "at: main.src:14: ld      LED_PORT, r5\n"
       "stop: 0024 main.src:13: call    next_pattern\n"
       "stop: 0033 util.src:7: ld      r6, #0\n"
       "stop: 003F util.src:12: ret\n"
       "pattern = 0040\nR4 = 02\n"
       "flag: Break main.src:13 0024 call    next_pattern\n",
       ""},
      {"a pass count and a repeated run stop at every pass",
       "break next_pattern\ngo 2\ncontinue-go 2\ndelete all\nflags\n", {}, 0,
       "stop: 0033 util.src:7: ld      r6, #0\n"
       "stop: 0033 util.src:7: ld      r6, #0\n"
       "stop: 0033 util.src:7: ld      r6, #0\n",
       ""},
      {"a step count (a stop each) and continued steps",
       "step 2\ncontinue-step 3\nskip 0x0024\n", {}, 0,
       "stop: 0022 main.src:12: ld      r4, #0\n"
       "stop: 0024 main.src:13: call    next_pattern\n"
       "stop: 0033 util.src:7: ld      r6, #0\n"
       "stop: 0035 util.src:8: ld      r7, r4\n"
       "stop: 0037 util.src:9: ldc     r5, #pattern[rr6]\n"
       "stop: 0024 main.src:13: call    next_pattern\n",
       ""},
      {"the views print their rows; the watch prints a row at every later stop",
       "watch R4 pattern\nto main.src:14\nmem prog 0x24 16\ndisasm loop 2\nstack\n", {}, 0,
       "watch: PC\tR4\tpattern\n"
       "watch: 0020\t00\t01\n"
       "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
       "watch: 0027\t01\t01\n"
       "mem: Addr\t0\t1\t2\t3\t4\t5\t6\t7\t8\t9\tA\tB\tC\tD\tE\tF\tASCII\n"
       "mem: 0020\t31\tC0\t4C\t00\tF6\t00\t33\t59\tE0\t2C\tC8\t2A\tFE\t3C\tC8\t3A\t"
       "1.L...3Y .,.*.<.:\n"
       "mem: 0030\tFE\t8B\tF1\t6C\t00\t78\tC4\tA7\t56\t40\t00\t4E\t56\tC4\t07\tAF\t"
       "...l.x.. V@.NV...\n"
       "disasm: Addr\tCode\tLabel\tInstruction\n"
       "disasm: 0024\tF6 00 33\tloop\tcall    next_pattern\n"
       "disasm: 0027\t59 E0\t\tld      LED_PORT, r5\n"
       "stack: Addr\tH\tL\n",
       ""},
      {"the views are not read while the target runs", "run\nregs\n", {}, 1, "",
       "script:2: regs: the views are read while the target is halted"},
      {"a label that does not exist shows its message and fails", "to nowhere\nstep\n", {}, 1,
       "message: Find: Can not find label...\n", ""},
      {"a command disabled while halted", "halt\n", {}, 1, "", ":1: halt: disabled"},
      {"an unknown command", "jump 0x20\n", {}, 1, "", ":1: jump: unknown command"},
      {"a quote left open", "databreak \"DATA 0\n", {}, 1, "", ":1: a quote is not closed"},
      {"a free run outlasting the time-out is stopped", "run\nwait 10000\n", {"--timeout", "1"}, 2,
       "", "timeout"},
  };
  for (const auto& c : cases) {
    // Reused for every case; the ofstream truncates it and is closed by the end of the statement,
    // before korrun reads it.
    const std::string script = config + "/script";
    std::ofstream(script, std::ios::binary) << c.script;
    std::vector<std::string> args = {"--project", pjt, hex, "--script", script};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(run(args), c.status) << c.name << "\n" << out.str() << err.str();
    std::string got = out.str();
    // rfind with position 0 only tests whether the output starts with the two start stops. ASSERT
    // ends the test if not, since the erase below would then cut the wrong text.
    ASSERT_EQ(got.rfind(start + start, 0), 0u) << c.name << "\n" << got;
    got.erase(0, 2 * start.size());
    // A time-out (status 2) stops the free-running loop at an unpredictable place, so only the
    // presence of a stop is checked there.
    if (c.status != 2) {
      EXPECT_EQ(got, c.outIs) << c.name;
    } else {
      // Stopped by the time-out: the stop lies somewhere in the loop.
      EXPECT_NE(got.find("stop: "), std::string::npos) << c.name << "\n" << got;
    }
    EXPECT_NE(err.str().find(c.errHas), std::string::npos) << c.name << "\n" << err.str();
  }
  // The project file is read again after all the cases ran.
  std::ifstream f(pjt, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), before) << "the project was written";
}

// What a command's table entry asks is checked in order before it runs (its
// words, a number, a WHERE, the target's state, the menu item); the first
// unmet one is the one line said, and the session ends there.
TEST_F(KorrunTest, ScriptCommandsAreRefusedForTheFirstUnmetNeed) {
  // Each script below fails on one line. The expected text names that line and the first need it
  // leaves unmet.
  const std::string dir = config + "/demo";
  ASSERT_NO_FATAL_FAILURE(buildDemo(dir));
  const struct {
    std::string script, line;  // line: what follows the script's name
  } cases[] = {
      {"over now\n", ":1: over: usage: over"},
      // A bad number is said before the menu item disabled while running.
      {"run\ncontinue-go 0\n", ":2: continue-go: N is a number of runs, at least 1"},
      {"go 256\n", ":1: go: the pass count is a number from 1 to 255"},
      {"wait soon\n", ":1: wait: MS is a number of milliseconds"},
      // A WHERE beyond the memory is said before the state that forbids flags.
      {"run\nbreak 0x1000000\n", ":2: break: \"0x1000000\" lies beyond the program memory"},
      {"run\ndelete all\n", ":2: delete: the flags cannot change while the target is running"},
      {"run\nto main.src:13\n", ":2: to: disabled while the target is running"},
      {"delete 0x0030\n", ":1: delete: no flag at 0030"},
      {"expect r4 ~ 1\n", ":1: expect: \"~\" is not a comparison (==, !=, <, <=, >, >= or &)"},
      {"print nothing_here\n", ":1: print: no symbol or register named \"nothing_here\""},
  };
  // The same script path is rewritten for each case, and every case must end with status 1.
  for (const auto& c : cases) {
    const std::string script = config + "/script";
    std::ofstream(script, std::ios::binary) << c.script;
    EXPECT_EQ(run({"--project", dir + "/demo.pjt", dir + "/demo.hex", "--script", script}), 1) << c.script;
    // Standard error must be exactly one line: "korrun: ", the script path, then the line number
    // and reason.
    EXPECT_EQ(err.str(), "korrun: " + script + c.line + "\n") << c.script;
  }
}

// Reading the script is bounded: a line may not grow without end, and the
// time-out also ends a wait for the next line (not on a terminal: a user types).
TEST_F(KorrunTest, ScriptInputIsBoundedInLengthAndTime) {
  // The limits hold for files, pipes, FIFOs and the stream given in place of standard input.
  const std::string dir = config + "/demo";
  ASSERT_NO_FATAL_FAILURE(buildDemo(dir));
  const std::string pjt = dir + "/demo.pjt", hex = dir + "/demo.hex";
  int silent[2];  // a pipe whose writer never writes
  ASSERT_EQ(::pipe(silent), 0);
  // A FIFO that no test code ever opens for writing, so the script case has no input to read.
  const std::string fifo = dir + "/script.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string script;  // the file, or "-" for a stream of `stream`
    std::string stream;
    int status;
    std::string errHas;
  };
  // "/proc/self/fd/N" reopens the pipe's read end through procfs. This works because RunKorrun
  // runs inside this test process. The 200000-byte line exceeds the 65536-byte bound.
  const std::vector<Case> cases = {
      {"a file that never ends a line", "/dev/zero", "", 1, "/dev/zero:1: the line is longer than 65536 bytes"},
      {"a stream that never ends a line", "-", "step\n" + std::string(200000, 'x'), 1,
       "stdin:2: the line is longer than 65536 bytes"},
      {"a pipe that stays silent", "/proc/self/fd/" + std::to_string(silent[0]), "", 2, "timeout"},
      {"a FIFO no one writes to", fifo, "", 2, "timeout"},
      {"a last line without its end still runs", "-", "step", 0, ""},
  };
  for (const Case& c : cases) {
    out.str("");
    err.str("");
    // Given as the input stream that korrun reads when the script is "-". An empty stream is
    // passed for the file cases.
    std::istringstream in(c.stream);
    const auto t0 = std::chrono::steady_clock::now();
    // RunKorrun is called directly rather than through run(), because only this call passes the
    // input stream. The port callback matches run()'s.
    const int status = RunKorrun({"--project", pjt, hex, "--script", c.script, "--timeout", "1"}, out,
                                 err,
                                 [](const SimPortRequest& r, std::string*) {
                                   korsim::registerFreshSimPort(r.model, r.root, r.device);
                                   return true;
                                 },
                                 &in);
    // Elapsed wall time for the whole call, including the one-second time-out.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(status, c.status) << c.name << "\n" << out.str() << err.str();
    EXPECT_NE(err.str().find(c.errHas), std::string::npos) << c.name << "\n" << err.str();
    // With "--timeout 1", a read that kept waiting for input would fail this bound.
    EXPECT_LT(seconds, 8) << c.name;
  }
  ::close(silent[0]);
  ::close(silent[1]);
}

// Ctrl+C during a run to a place never reached: the target is stopped first,
// its stop printed, and korrun ends with 130.
TEST_F(KorrunTest, InterruptStopsTheTargetThenExits130) {
  // Set once run returns, so the helper thread stops polling if korrun never installs its handler.
  std::atomic<bool> done{false};
  // Polls up to 2000 times, 5 ms apart. Each poll reads the SIGINT disposition without changing
  // it, because the new action is null.
  std::thread ctrlC([&done] {
    // Only once korrun has taken the signal over (the run has begun).
    for (int i = 0; i < 2000 && !done; ++i) {
      struct sigaction sa {};
      ::sigaction(SIGINT, nullptr, &sa);
      // A handler of its own means korrun has taken the signal over. The 300 ms sleep lets the run
      // get under way before SIGINT is sent to this process.
      if (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) {
        ::usleep(300000);
        ::kill(::getpid(), SIGINT);
        return;
      }
      ::usleep(5000);
    }
  });
  // 0040 lies past the image's loop, so only the interrupt can end this run before the 30-second
  // time-out.
  const int status = run({image, "--to", "0040", "--timeout", "30"});
  done = true;
  ctrlC.join();
  // kKorrunInterrupted is the status this test expects, 130 by its name.
  EXPECT_EQ(status, kKorrunInterrupted) << out.str() << err.str();
  EXPECT_NE(out.str().find("pc: 00"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("interrupted: the target was stopped"), std::string::npos) << err.str();
  // Reads the disposition again without changing it: after korrun ends, SIGINT must be back at its
  // default.
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_DFL) << "the signal is given back";
}

}  // namespace
}  // namespace tarvik
