// The emulator going away under korrun, and the client going away under a
// launch: korsim as a child on the simulated USB bus or on a pseudo-terminal,
// korrun as a second child (a script, or --dap spoken to over pipes).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver/socket_bus.h"
#include "ide/jsonrpc/jsonrpc_framing.h"
#include "ide/session/testing/demo_session.h"
#include "tools/common/hexrec.h"

extern char** environ;

namespace tarvik {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string binDir() {
  const char* b = std::getenv("KOR_BIN_DIR");
  return b ? b : ".";
}

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A child program with its standard input and output on pipes, its standard
// error in a file.
class Child {
 public:
  bool start(std::vector<std::string> args, const std::string& errFile = "/dev/null") {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    return pid_ > 0;
  }
  ~Child() {
    closeInput();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void write(const std::string& bytes) const {
    if (in_ >= 0 && ::write(in_, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "write";
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Bytes of the output until it ends or `seconds` pass; false on the time.
  bool read(std::string& into, double seconds) {
    const auto t0 = Clock::now();
    for (;;) {
      const double left = seconds - secondsSince(t0);
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
      char b[4096];
      const ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return true;
      into.append(b, static_cast<std::size_t>(n));
      return true;
    }
  }
  // The line the child prints next (without its end), "" at the end or after `seconds`.
  std::string line(double seconds) {
    const auto t0 = Clock::now();
    for (;;) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        const std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const std::size_t had = buffer_.size();
      if (!read(buffer_, seconds - secondsSince(t0)) || buffer_.size() == had) return "";
    }
  }
  // The exit status, waiting at most `seconds`; -1 when it is still running.
  int exitStatus(double seconds) {
    const auto t0 = Clock::now();
    while (secondsSince(t0) < seconds) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      ::usleep(20000);
    }
    return -1;
  }
  void kill(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  std::string buffer_;  // output read but not yet taken

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

// korsim: its first line is the path it serves (the pty, or the bus's socket).
bool startKorsim(Child& korsim, std::vector<std::string> args, std::string& path) {
  args.insert(args.begin(), binDir() + "/korsim");
  if (!korsim.start(args)) return false;
  path = korsim.line(10);
  return !path.empty();
}

// korrun --dap: messages written framed, read back parsed.
class DapClient {
 public:
  bool start(const std::string& errFile) { return child.start({binDir() + "/korrun", "--dap"}, errFile); }
  void send(const std::string& command, json args = json::object()) {
    child.write(FrameContentLength(
        json{{"seq", ++seq}, {"type", "request"}, {"command", command}, {"arguments", args}}.dump()));
  }
  // Messages until one matches or `seconds` pass; the one that matched, or null.
  json until(const std::function<bool(const json&)>& match, double seconds) {
    const auto t0 = Clock::now();
    for (;;) {
      std::string body, error;
      while (framer.Next(body, error) == ContentLengthFramer::Result::Message) {
        const json m = json::parse(body);
        seen.push_back(m);
        if (match(m)) return m;
      }
      std::string bytes;
      const double left = seconds - secondsSince(t0);
      if (left <= 0 || !child.read(bytes, left) || bytes.empty()) return nullptr;
      framer.Feed(bytes);
    }
  }
  static std::function<bool(const json&)> event(const std::string& name) {
    return [name](const json& m) { return m.value("type", "") == "event" && m.value("event", "") == name; };
  }
  static std::function<bool(const json&)> response(const std::string& command) {
    return [command](const json& m) {
      return m.value("type", "") == "response" && m.value("command", "") == command;
    };
  }
  std::string outputs() const {
    std::string all;
    for (const json& m : seen)
      if (m.value("event", "") == "output") all += m["body"].value("output", "");
    return all;
  }
  Child child;
  ContentLengthFramer framer;
  std::vector<json> seen;
  int seq = 0;
};

class KorrunLinkLoss : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { demo_ = test::BuildDemo("korrunloss"); }
  static void TearDownTestSuite() { demo_.remove(); }
  void SetUp() override {
    ASSERT_TRUE(demo_.ok()) << demo_.error;
    test::UseSampleInstallation(test::SampleRoot(), demo_.dir / "config");
    errFile = (demo_.dir / "err.txt").string();
  }
  void TearDown() override { ::unsetenv("TARVIK_USB_SIM"); }
  std::string errors() const {
    std::ifstream f(errFile);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string hex() const { return (demo_.demoDir() / "demo.hex").string(); }
  json launchArgs(const std::string& port, const std::string& model) const {
    return {{"project", demo_.projectFile()}, {"image", hex()}, {"port", port}, {"model", model},
            {"stopOnEntry", true}};
  }
  // initialize, launch and configurationDone, stopped on entry.
  void launch(DapClient& dap, const std::string& port, const std::string& model) {
    ASSERT_TRUE(dap.start(errFile));
    dap.send("initialize", {{"adapterID", "kor"}});
    dap.send("launch", launchArgs(port, model));
    const json launched = dap.until(DapClient::response("launch"), 60);
    ASSERT_FALSE(launched.is_null()) << errors();
    ASSERT_TRUE(launched.value("success", false)) << launched.dump() << dap.outputs();
    dap.send("configurationDone");
    ASSERT_FALSE(dap.until(DapClient::event("stopped"), 20).is_null()) << dap.outputs();
  }

  static inline test::DemoBuild demo_;
  std::string errFile;
};

// The stop the start-up makes, then main.src:12; a break point on main.src:11,
// which the program never passes again, and a run to it: a wait without end.
const char* const kNeverReached = "step\nbreak main.src:11\ngo\n";

// The Dorn emulator leaves the bus while the target runs: the DAP client is
// told at once, both while it runs free and while a run waits for its break.
TEST_F(KorrunLinkLoss, UsbRemovalEndsTheDapSessionAtOnce) {
  for (const bool waitsForBreak : {false, true}) {
    SCOPED_TRACE(waitsForBreak ? "a break point run" : "a free run");
    Child korsim;
    std::string socket;
    const std::string wanted = (demo_.dir / "bus.sock").string();
    ASSERT_TRUE(startKorsim(korsim, {"--usb", "--socket", wanted, "--root", test::SampleRoot(),
                                     "--device", "88C9001"},
                            socket));
    ::setenv("TARVIK_USB_SIM", socket.c_str(), 1);
    DapClient dap;
    ASSERT_NO_FATAL_FAILURE(launch(dap, "USB", "dorn"));
    if (waitsForBreak) {
      dap.send("next");
      ASSERT_FALSE(dap.until(DapClient::event("stopped"), 20).is_null()) << dap.outputs();
      dap.send("setBreakpoints",
               {{"source", {{"path", (demo_.demoDir() / "main.src").string()}}},
                {"breakpoints", json::array({{{"line", 11}}})}});
      ASSERT_FALSE(dap.until(DapClient::response("setBreakpoints"), 10).is_null());
    }
    dap.send("continue");
    ASSERT_FALSE(dap.until(DapClient::response("continue"), 10).is_null());
    ::usleep(300000);
    std::string error;
    ASSERT_TRUE(dorn::socketBusUnplug(socket, error)) << error;
    const auto t0 = Clock::now();
    EXPECT_FALSE(dap.until(DapClient::event("terminated"), 5).is_null()) << dap.outputs();
    EXPECT_LT(secondsSince(t0), 3.0);
    EXPECT_NE(dap.outputs().find("Emulator removed from USB.\n"), std::string::npos) << dap.outputs();
    dap.send("disconnect");
    EXPECT_EQ(dap.child.exitStatus(10), 0);
    ::unsetenv("TARVIK_USB_SIM");
  }
}

// korsim on a pty dies while a run waits for a break point that is never
// reached: the pty's master is closed, and the script and the DAP client are
// told at once with the communication error, instead of waiting for ever.
TEST_F(KorrunLinkLoss, APortHangUpEndsTheUnboundedWait) {
  {
    SCOPED_TRACE("script");
    Child korsim;
    std::string pty;
    ASSERT_TRUE(startKorsim(korsim, {"--pty", "--root", test::SampleRoot(), "--device", "88C9001"}, pty));
    const std::string script = (demo_.dir / "script").string();
    std::ofstream(script, std::ios::binary) << kNeverReached << "where\n";
    Child korrun;
    ASSERT_TRUE(korrun.start({binDir() + "/korrun", "--port", pty, "--project", demo_.projectFile(),
                              hex(), "--timeout", "60", "--script", script},
                             errFile));
    std::string out;
    for (int i = 0; i < 3; ++i) out += korrun.line(30) + "\n";  // Start Debugging's two stops, step
    ASSERT_EQ(out.rfind("stop: 0022 main.src:12: "), out.find('\n', out.find('\n') + 1) + 1)
        << out << errors();
    ::usleep(500000);  // go waits for its break
    korsim.kill(SIGKILL);
    const auto t0 = Clock::now();
    EXPECT_EQ(korrun.exitStatus(10), 1) << out << errors();
    EXPECT_LT(secondsSince(t0), 3.0);
    EXPECT_NE(errors().find("korrun: Communication error. | Check your commport(" + pty + ")..."),
              std::string::npos)
        << out << errors();
  }
  {
    SCOPED_TRACE("--to");
    Child korsim;
    std::string pty;
    ASSERT_TRUE(startKorsim(korsim, {"--pty", "--root", test::SampleRoot(), "--device", "88C9001"}, pty));
    Child korrun;
    ASSERT_TRUE(korrun.start({binDir() + "/korrun", "--port", pty, "--project", demo_.projectFile(),
                              hex(), "--to", "0x0100", "--timeout", "60"},
                             errFile));
    ASSERT_EQ(korrun.line(30).rfind("download: ", 0), 0u) << errors();
    ::usleep(500000);
    korsim.kill(SIGKILL);
    const auto t0 = Clock::now();
    EXPECT_EQ(korrun.exitStatus(10), 1) << errors();
    EXPECT_LT(secondsSince(t0), 3.0);
    EXPECT_NE(errors().find("korrun: Communication error. | Check your commport(" + pty + ")..."),
              std::string::npos)
        << errors();
  }
  {
    SCOPED_TRACE("dap");
    Child korsim;
    std::string pty;
    ASSERT_TRUE(startKorsim(korsim, {"--pty", "--root", test::SampleRoot(), "--device", "88C9001"}, pty));
    DapClient dap;
    ASSERT_NO_FATAL_FAILURE(launch(dap, pty, "belo"));
    dap.send("next");
    ASSERT_FALSE(dap.until(DapClient::event("stopped"), 20).is_null()) << dap.outputs();
    dap.send("setBreakpoints", {{"source", {{"path", (demo_.demoDir() / "main.src").string()}}},
                                {"breakpoints", json::array({{{"line", 11}}})}});
    ASSERT_FALSE(dap.until(DapClient::response("setBreakpoints"), 10).is_null());
    dap.send("continue");
    ASSERT_FALSE(dap.until(DapClient::response("continue"), 10).is_null());
    ::usleep(500000);
    korsim.kill(SIGKILL);
    const auto t0 = Clock::now();
    EXPECT_FALSE(dap.until(DapClient::event("terminated"), 5).is_null()) << dap.outputs();
    EXPECT_LT(secondsSince(t0), 3.0);
    EXPECT_NE(dap.outputs().find("Communication error. | Check your commport(" + pty + ")..."),
              std::string::npos)
        << dap.outputs();
    dap.send("disconnect");
    EXPECT_EQ(dap.child.exitStatus(10), 0);
  }
}

// A download that takes long (every byte paced at 19200 baud) is cancelled
// by a disconnect, a pause or the end of the client's input: korrun answers
// within a second or two instead of downloading to the end.
TEST_F(KorrunLinkLoss, DisconnectPauseOrEndOfInputCancelsALaunch) {
  // 12 KB of code and their attributes: some 15 s on the paced line.
  const std::string big = (demo_.dir / "big.hex").string();
  {
    std::ofstream f(big, std::ios::binary);
    f << kor::hex::formatRecord(kor::hex::kCode, 0x0000, std::vector<std::uint8_t>{0x00, 0x20})
      << "\n";
    for (std::uint32_t a = 0x0100; a < 0x3100; a += 16) {
      f << kor::hex::formatRecord(kor::hex::kCode, a, std::vector<std::uint8_t>(16, 0xFF)) << "\n";
      f << kor::hex::formatRecord(kor::hex::kAttr, a, std::vector<std::uint8_t>(16, 0x10)) << "\n";
    }
    f << kor::hex::formatEnd() << "\n";
  }
  for (const std::string by : {"disconnect", "pause", "end of input"}) {
    SCOPED_TRACE(by);
    Child korsim;
    std::string pty;
    ASSERT_TRUE(startKorsim(korsim, {"--pty", "--pace", "--root", test::SampleRoot(), "--device", "88C9001"},
                            pty));
    DapClient dap;
    ASSERT_TRUE(dap.start(errFile));
    dap.send("initialize", {{"adapterID", "kor"}});
    json args = launchArgs(pty, "belo");
    args["image"] = big;
    dap.send("launch", args);
    ASSERT_FALSE(dap.until(DapClient::response("initialize"), 10).is_null());
    ::usleep(3000000);  // well into the download
    const auto t0 = Clock::now();
    if (by == "end of input") {
      dap.child.closeInput();
    } else {
      dap.send(by);
      const json launched = dap.until(DapClient::response("launch"), 5);
      ASSERT_FALSE(launched.is_null()) << errors();
      EXPECT_FALSE(launched.value("success", true));
      EXPECT_NE(launched.value("message", "").find("cancelled"), std::string::npos) << launched.dump();
      const json answer = dap.until(DapClient::response(by), 5);
      ASSERT_FALSE(answer.is_null()) << errors();
      EXPECT_TRUE(answer.value("success", false)) << answer.dump();
      EXPECT_LT(secondsSince(t0), 2.5) << "answered at once, not after the download";
      if (by == "pause") {
        // The session it would have paused has ended; the client may go.
        EXPECT_FALSE(dap.until(DapClient::event("terminated"), 5).is_null()) << errors();
        dap.send("disconnect");
      }
    }
    EXPECT_EQ(dap.child.exitStatus(5), 0) << errors();
    EXPECT_LT(secondsSince(t0), 3.5);
  }
}

}  // namespace
}  // namespace tarvik
