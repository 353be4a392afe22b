// Session start-ups against korsim on a paced pseudo-terminal: every byte takes
// its wire time, so a reply is still arriving while the debugger goes on. A
// start-up that stops reading an answer early, or empties the input while the
// line still carries a reply, shifts every later exchange and fails.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ide/link/protocol.h"
#include "ide/session/startup.h"
#include "tools/common/hexrec.h"
#include "ide/prompts/scripted_prompts.h"

extern char** environ;

namespace tarvik {
namespace {

std::string sourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

std::string binDir() {
  const char* s = std::getenv("KOR_BIN_DIR");
  return s ? s : ".";
}

// korsim --pty --pace: the pseudo-terminal's path is the first line it prints.
class PacedKorsim {
 public:
  explicit PacedKorsim(std::vector<std::string> args) {
    int p[2];
    if (::pipe(p) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    args.insert(args.begin(), {binDir() + "/korsim", "--pty", "--pace"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    char c;
    pollfd pf{p[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&pf, 1, 5000) > 0 && ::read(p[0], &c, 1) == 1 && c != '\n')
      path_ += c;
    ::close(p[0]);
  }
  ~PacedKorsim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

const char* const kModelArgs[] = {"ardo", "belo", "cirro", "dorn"};

// A real waiter that notes the fixed pauses and the quiet-line polls (the
// waits shorter than a millisecond).
class RecordingWaiter : public PollWaiter {
 public:
  void pause(int ms) override {
    pauses.push_back(ms);
    PollWaiter::pause(ms);
  }
  void waitForUs(std::int64_t us, int fd) override {
    ++quietPolls;
    PollWaiter::waitForUs(us, fd);
  }
  bool paused(int ms) const { return std::find(pauses.begin(), pauses.end(), ms) != pauses.end(); }
  std::vector<int> pauses;
  int quietPolls = 0;
};

// A small maker's image: the reset vector jumps to 0020, where a loop runs.
const Bytes kVector{0x00, 0x20};
const Bytes kLoop{0x1C, 0x00, 0x1E, 0x8B, 0xFD};

class PacedStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = "/tmp/pacedstartXXXXXX";
    const int fd = ::mkstemp(image_.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(image_, std::ios::binary)
        << kor::hex::formatRecord(kor::hex::kCode, 0x0000, kVector) << "\n"
        << kor::hex::formatRecord(kor::hex::kAttr, 0x0000, Bytes{0x10, 0x00}) << "\n"
        << kor::hex::formatRecord(kor::hex::kCode, 0x0020, kLoop) << "\n"
        << kor::hex::formatRecord(kor::hex::kAttr, 0x0020, Bytes{0x10, 0x00, 0x10, 0x10, 0x00})
        << "\n"
        << kor::hex::formatEnd() << "\n";
  }
  void TearDown() override { std::remove(image_.c_str()); }

  // One start-up of a debug session on the pty at `rate`; checks what the
  // emulator holds afterwards, which a shifted exchange would garble.
  // `scans`: the emulator runs at another rate, which the baud scan finds.
  SessionResult start(const std::string& what, const std::string& pty, int model, int rate,
                      bool scans = false) {
    SCOPED_TRACE(what);
    RecordingWaiter waiter;
    RecordingPrompts messages;
    EmulatorLink link(waiter);
    link.setModel(model);
    link.portSettings.portName = pty;
    link.portSettings.baudRate = rate;
    RegisterModel device;
    EXPECT_TRUE(LoadDeviceDescription(device, sourceDir() + "/sample/include/dev", "88C9001",
                                      model));
    StartupSettings s;
    s.systemDir = sourceDir() + "/sample/System";
    s.device = "88C9001";
    s.clockKHz = 5000;
    Startup startup(link, messages, s, &device);
    const SessionResult r = startup.StartSession(image_, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.pc, 0x0020);
    // A serial line follows the hardware's timing: the quiet-line wait and every
    // settle pause of this start-up, at full length (only "SIM" goes without).
    EXPECT_EQ(link.pauses(), SettlePausesFor(TransportKind::Serial, model));
    EXPECT_TRUE(link.pauses().quietLine);
    for (int ms : {3, 50, 10, 100}) {
      EXPECT_TRUE(waiter.paused(ms)) << ms << " ms";
    }
    if (model == kModelBelo || model == kModelDorn) {
      EXPECT_TRUE(waiter.paused(70));
    }
    if (r.systemFilesLoaded && model != kModelDorn) {
      EXPECT_TRUE(waiter.paused(5));  // after EOS
    }
    if (scans) {
      EXPECT_TRUE(waiter.paused(1) && waiter.paused(3)) << "the baud scan's pauses";
    }
    for (const auto& m : messages.messages) ADD_FAILURE() << m.caption << ": " << m.text;
    if (r.ok) {
      CommandScope scope(link);
      EXPECT_EQ(link.ReadMemory(0x0020, wire::kSpaceProgram, kLoop.size()).value_or({}), kLoop);
      EXPECT_EQ(link.portSettings.baudRate, rate);
    }
    link.CloseLink();
    return r;
  }

  std::string image_;
};

TEST_F(PacedStartup, EveryModelAtEveryRate) {
  for (int model : {kModelArdo, kModelBelo, kModelCirro, kModelDorn}) {
    for (int rate : wire::kBaudRates) {
      const std::string what = std::string(kModelTitles[static_cast<std::size_t>(model)]) +
                               " at " + std::to_string(rate);
      PacedKorsim korsim({"--model", kModelArgs[model], "--baud", std::to_string(rate),
                          "--device", "88C9001", "--root", sourceDir() + "/sample"});
      ASSERT_FALSE(korsim.path().empty()) << what << ": korsim did not start";
      const SessionResult first = start(what, korsim.path(), model, rate);
      // The emulator keeps its system files: a second start loads none, unless
      // the model keeps none on this path (Dorn) or never loads them (Ardo).
      if (model == kModelBelo || model == kModelCirro) {
        EXPECT_TRUE(first.systemFilesLoaded) << what;
        const SessionResult second = start(what + ", again", korsim.path(), model, rate);
        EXPECT_FALSE(second.systemFilesLoaded) << what << ": system files loaded again";
      }
    }
  }
}

// The emulator powers up at 19200 and the debugger is set to 115200: it finds
// the emulator by the rate scan and switches it, on a paced line too.
TEST_F(PacedStartup, SwitchesTheEmulatorsRate) {
  PacedKorsim korsim({"--model", "belo", "--device", "88C9001", "--root", sourceDir() + "/sample"});
  ASSERT_FALSE(korsim.path().empty());
  start("Belo found at 19200, set to 115200", korsim.path(), kModelBelo, 115200, true);
}

// An answer nobody reads is still on the line when the next exchange starts:
// that exchange polls for the line to fall quiet before it empties the input.
// (Whether the tail is then all gone depends on the line: korsim hands paced
// bytes over in 1 ms steps, which can look quiet between two steps, so the
// exchange's own result is not checked.)
TEST_F(PacedStartup, WaitsForAQuietLineBeforeEmptyingTheInput) {
  PacedKorsim korsim({"--model", "belo"});
  ASSERT_FALSE(korsim.path().empty());
  RecordingWaiter waiter;
  EmulatorLink link(waiter);
  link.portSettings.portName = korsim.path();
  ASSERT_TRUE(link.OpenLink());
  CommandScope scope(link);
  ASSERT_TRUE(link.SendFrame(
      EmulatorLink::BuildFrame(0x00, 0x00, wire::kCmdReadMemory, {wire::kSpaceProgram, 200})));
  waiter.waitFor(3, -1);
  const int polls = waiter.quietPolls;
  link.ReadMemory(0x0020, wire::kSpaceProgram, 1);
  EXPECT_GT(waiter.quietPolls, polls) << "no wait for a quiet line";
  link.CloseLink();
}

}  // namespace
}  // namespace tarvik
