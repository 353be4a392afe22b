// korrun over "USB" against korsim --usb: two programs, the simulated bus between them
// on a Unix socket (TARVIK_USB_SIM), the demo project built by our own tool chain.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/socket_bus.h"
#include "ide/session/testing/demo_session.h"

namespace tarvik {
namespace {

// Falls back to the working directory when KOR_BIN_DIR is unset. The korsim and korrun binaries
// are looked up there.
std::string binDir() {
  const char* b = std::getenv("KOR_BIN_DIR");
  return b ? b : ".";
}

// korsim --usb as a child: the socket path is its first line.
class KorsimUsb {
 public:
  // Succeeds only when korsim's first output line equals the socket path that was asked for.
  bool start(const std::string& root, const std::string& device, const std::string& socket) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe's write end. Both original descriptors are
      // then closed so the pipe has only this writer.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string exe = binDir() + "/korsim";
      execl(exe.c_str(), exe.c_str(), "--usb", "--socket", socket.c_str(), "--root", root.c_str(),
            "--device", device.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit leaves the child without running the test process's
      // exit handlers.
      _exit(127);
    }
    // The parent closes its copy of the write end, so fgets sees end of file if korsim exits
    // without printing.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {};
    // Blocks until korsim prints its first line or closes its output.
    const bool ok = f && std::fgets(line, sizeof line, f);
    if (f) std::fclose(f);
    // strcspn cuts the line at its newline, leaving the bare path.
    path = ok ? std::string(line, std::strcspn(line, "\n")) : "";
    return ok && path == socket;
  }
  // Only a started child is stopped with SIGTERM, and waitpid reaps it.
  ~KorsimUsb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string path;

 private:
  pid_t pid_ = -1;
};

class KorrunUsb : public ::testing::Test {
 protected:
  // The demo project is built once for the whole suite and removed after its last test.
  static void SetUpTestSuite() { demo_ = test::BuildDemo("korrunusb"); }
  static void TearDownTestSuite() { demo_.remove(); }
  void SetUp() override {
    ASSERT_TRUE(demo_.ok()) << demo_.error;
    root = test::SampleRoot();
    test::UseSampleInstallation(root, demo_.dir / "config");
    socket = (demo_.dir / "bus.sock").string();
    // Each test starts its own korsim on the socket under the demo directory. TARVIK_USB_SIM then
    // points korrun at that socket.
    ASSERT_TRUE(korsim.start(root, "88C9001", socket)) << "korsim --usb did not start";
    ::setenv("TARVIK_USB_SIM", socket.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TARVIK_USB_SIM"); }

  // Starts korrun on a script; its standard error goes to a file.
  FILE* korrun(const std::string& script) {
    const std::string file = (demo_.dir / "script").string();
    std::ofstream(file, std::ios::binary) << script;
    errFile = (demo_.dir / "err.txt").string();
    const std::string cmd = binDir() + "/korrun --port USB --model dorn --project " +
                            demo_.projectFile() + " " + (demo_.demoDir() / "demo.hex").string() +
                            " --timeout 30 --script " + file + " 2>" + errFile;
    return ::popen(cmd.c_str(), "r");
  }
  // An empty string means end of output. A line longer than 511 characters comes back in pieces.
  static std::string readLine(FILE* f) {
    char b[512];
    return std::fgets(b, sizeof b, f) ? std::string(b) : std::string();
  }
  std::string errors() const {
    std::ifstream f(errFile);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  static inline test::DemoBuild demo_;
  std::string root, socket, errFile;
  KorsimUsb korsim;
};

// Start Debugging stops twice at the reset address.
const char* const kStart =
    "stop: 0020 main.src:11: srp     #0C0H\n"
    "stop: 0020 main.src:11: srp     #0C0H\n";

TEST_F(KorrunUsb, ScriptedSessionOverTheBus) {
  FILE* p = korrun("step 2\nover\nbreak next_pattern\ngo\nreturn\nprint pattern\n");
  ASSERT_TRUE(p);
  std::string out;
  // Collects korrun's whole output until it closes.
  for (std::string l; !(l = readLine(p)).empty();) out += l;
  const int status = ::pclose(p);
  // WEXITSTATUS takes korrun's exit status out of pclose's wait status.
  EXPECT_EQ(WEXITSTATUS(status), 0) << errors();
  EXPECT_EQ(out, std::string(kStart) +
                     "stop: 0022 main.src:12: ld      r4, #0\n"
                     "stop: 0024 main.src:13: call    next_pattern\n"
                     "stop: 0027 main.src:14: ld      LED_PORT, r5\n"
                     "stop: 0033 util.src:7: ld      r6, #0\n"
                     "stop: 003F util.src:12: ret\n"
                     "pattern = 0040\n")
      << errors();
}

TEST_F(KorrunUsb, UnplugDuringASessionEndsItAndSaysWhy) {
  FILE* p = korrun("run\nwait 5000\nwhere\n");
  ASSERT_TRUE(p);
  // The two Start Debugging stops arrive before the script's run.
  std::string started = readLine(p);
  started += readLine(p);
  ASSERT_EQ(started, kStart) << errors();
  // The session runs the target (run, then a wait): pull the cable during the wait.
  ::usleep(300000);
  std::string error;
  // Cuts the simulated bus while korrun's wait is under way.
  ASSERT_TRUE(dorn::socketBusUnplug(socket, error)) << error;
  std::string rest;
  for (std::string l; !(l = readLine(p)).empty();) rest += l;
  const int status = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(rest, "");  // "where" never ran
  EXPECT_NE(errors().find("korrun: Emulator removed from USB."), std::string::npos) << errors();

  // The device came back under a new name: the next session uses it.
  p = korrun("step\n");
  ASSERT_TRUE(p);
  std::string out;
  for (std::string l; !(l = readLine(p)).empty();) out += l;
  EXPECT_EQ(WEXITSTATUS(::pclose(p)), 0) << errors();
  EXPECT_EQ(out, std::string(kStart) + "stop: 0022 main.src:12: ld      r4, #0\n") << errors();
}

// No korsim listens on this path, so opening the emulator must fail with status 1 and some error
// text.
TEST_F(KorrunUsb, NoSimulatorOnThePathFailsToOpen) {
  ::setenv("TARVIK_USB_SIM", (demo_.dir / "nothing.sock").string().c_str(), 1);
  FILE* p = korrun("step\n");
  ASSERT_TRUE(p);
  while (!readLine(p).empty()) {
  }
  EXPECT_EQ(WEXITSTATUS(::pclose(p)), 1);
  EXPECT_FALSE(errors().empty());
}

}  // namespace
}  // namespace tarvik
