// The korsim program on a pseudo-terminal, driven by a small raw client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/cli.h"
#include "sim/usb_server.h"
#ifdef KORSIM_HAVE_DEVICE_FILES
#include "sim/device.h"
#endif
#include "sim/tests/sim_helpers.h"

// posix_spawn below takes this to hand the test's own environment to korsim.
extern char** environ;

namespace korsim::test {
namespace {

std::string korsimPath() {
  const char* bin = std::getenv("KOR_BIN_DIR");
  // KOR_BIN_DIR names the build directory. Without it the binary is looked for in the current
  // directory.
  return std::string(bin ? bin : ".") + "/korsim";
}

// Starts korsim with the arguments; returns its pid and the first line it prints.
struct Proc {
  // pid -1 means no child is running, and out is the read end of the pipe that carries the child's
  // stdout.
  pid_t pid = -1;
  int out = -1;
  std::string firstLine;
  ~Proc() { stop(); }
  bool start(const std::vector<std::string>& args) {
    int p[2];
    if (pipe(p) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout goes to the pipe's write end, and the child does not keep the read end.
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::vector<std::string> all{korsimPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // all must outlive argv, because argv only points into its strings.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its copy of the write end, so reads see end of file once the child exits.
    close(p[1]);
    out = p[0];
    if (rc != 0) return false;
    char c;
    pollfd pf{out, POLLIN, 0};
    while (poll(&pf, 1, 5000) > 0 && read(out, &c, 1) == 1 && c != '\n') firstLine += c;
    return !firstLine.empty();
  }
  int stop() {
    int status = -1;
    if (pid > 0) {
      // SIGTERM, then waitpid, so the returned status tells how korsim ended. Without a child the
      // status stays -1.
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      pid = -1;
    }
    if (out >= 0) close(out);
    out = -1;
    return status;
  }
};

int openLine(const std::string& path, speed_t speed) {
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK lets
  // reads return at once when nothing is waiting.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  // Raw mode with two stop bits gives 11 bits per byte: 1 start, 8 data and 2 stop, which the
  // pacing test's timings assume.
  t.c_cflag |= CSTOPB | CLOCAL | CREAD;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(fd, TCSANOW, &t);
  // Flushing drops anything queued before this open so the first exchange sees only its own
  // answer.
  tcflush(fd, TCIOFLUSH);
  return fd;
}

// Writes the request and collects what comes within `ms` of silence.
std::string exchange(int fd, const std::string& req, int quietMs = 150, size_t want = 0) {
  // A short write returns a marker string that no expected answer matches.
  if (!req.empty() && write(fd, req.data(), req.size()) != ssize_t(req.size())) return "write failed";
  std::string got;
  char buf[512];
  pollfd p{fd, POLLIN, 0};
  // Reading stops after quietMs with no data, or once want bytes have come when want is not zero.
  while (poll(&p, 1, quietMs) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read of zero or less, such as no data on the nonblocking descriptor, ends the collection.
    if (n <= 0) break;
    got.append(buf, size_t(n));
    if (want && got.size() >= want) break;
  }
  return got;
}

// A process that ended but was not yet reaped by its new parent.
bool zombie(pid_t pid) {
  std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(st, line);
  // The state letter follows ") " after the command name. rfind finds the last ')' even if the
  // name itself holds parentheses.
  size_t close = line.rfind(')');
  // If the stat file is missing, line stays empty and the process is not called a zombie.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

const std::string kId = ";~00KORSIM1-B200 KOR8 V0.00 sub08";

TEST(Korsim, HelpAndBadOptions) {
  CliOptions o;
  std::string err;
  // --help is accepted alongside --pty and only sets the flag.
  EXPECT_TRUE(parseCli({"--pty", "--help"}, o, err));
  EXPECT_TRUE(o.help);
  for (const char* v : {"--version", "-V"}) {
    CliOptions x;
    EXPECT_TRUE(parseCli({v}, x, err));
    EXPECT_TRUE(x.version) << v;
  }
  struct Bad {
    std::vector<std::string> args;
    const char* text;
  } bad[] = {
      {{}, "give --pty"},
      {{"--pty", "--model", "zeta"}, "unknown model"},
      {{"--pty", "--baud", "9600"}, "unsupported baud rate"},
      {{"--pty", "--baud"}, "needs a value"},
      {{"--pty", "--frobnicate"}, "unknown option"},
  };
  // Each bad argument list must fail, and its error text must contain the row's phrase.
  for (const Bad& b : bad) {
    CliOptions x;
    std::string e;
    EXPECT_FALSE(parseCli(b.args, x, e));
    EXPECT_NE(e.find(b.text), std::string::npos) << e;
  }
  CliOptions g;
  EXPECT_TRUE(parseCli({"--pty", "--model", "Cirro", "--baud", "57600", "--pace", "--log", "x"}, g, err));
  EXPECT_EQ(g.model, Model::Cirro);
  EXPECT_EQ(g.baud, 57600);
  EXPECT_TRUE(g.pace);
}

TEST(Korsim, AFailingLogIsReportedOnceAndEnds) {
  FrameLog log;
  std::ostringstream err;
  // /dev/full opens fine, but every write to it fails with "No space left on device".
  ASSERT_TRUE(log.open("/dev/full", err)) << err.str();
  log("START");
  log("-> 3A");
  const std::string said = err.str();
  EXPECT_NE(said.find("cannot write the log file \"/dev/full\": No space left on device"),
            std::string::npos) << said;
  // A second "cannot write" after the first would mean the failure was reported more than once.
  EXPECT_EQ(said.find("cannot write", said.find("cannot write") + 1), std::string::npos) << said;

  FrameLog none;
  EXPECT_FALSE(none.open("/nonexistent/dir/k.log", err));
  EXPECT_NE(err.str().find("No such file or directory"), std::string::npos);
}

TEST(Korsim, UsbKeepsAFileThatIsNotItsSocket) {
  const std::string notes = ::testing::TempDir() + "korsim_notes.txt";
  std::ofstream(notes) << "notes\n";
  CliOptions o;
  std::string e;
  ASSERT_TRUE(parseCli({"--usb", "--socket", notes}, o, e)) << e;
  // stop starts as true, so runUsb should end as soon as it has dealt with the socket path.
  std::atomic<bool> stop{true};
  std::ostringstream out, err;
  EXPECT_EQ(runUsb(o, stop, out, err), 1);
  EXPECT_NE(err.str().find("is not a socket"), std::string::npos) << err.str();
  std::ifstream in(notes);
  std::string line;
  std::getline(in, line);
  // The regular file at the socket path is left as it was.
  EXPECT_EQ(line, "notes");
  std::remove(notes.c_str());
}

TEST(Korsim, ServesThePtyAcrossReopenAndIgnoresAWrongSpeed) {
  std::string log = ::testing::TempDir() + "korsim_test.log";
  Proc k;
  ASSERT_TRUE(k.start({"--pty", "--log", log})) << korsimPath();
  // korsim prints the path of its pseudo-terminal as its first line.
  EXPECT_EQ(k.firstLine.rfind("/dev/pts/", 0), 0u) << k.firstLine;

  int fd = openLine(k.firstLine, B19200);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, frame(0, 0, 0x40, {0}), 300, kId.size()), kId);
  // Garbage and a frame with a bad checksum leave it ready for the next request.
  std::string bad = frame(1, 0, 0x04, {0x05});
  // XOR with 55 corrupts the checksum of a frame that is otherwise valid.
  bad.back() = char(bad.back() ^ 0x55);
  // The junk includes a break byte and a NUL, and ends with a frame cut off after its length
  // bytes.
  exchange(fd, str({0x13, 0x11, 0xFF, 0x9E, 0x00}) + bad + str({0x3A, 0x03, 0xFF}), 300);
  EXPECT_EQ(exchange(fd, frame(0, 0, 0x40, {0}), 300, kId.size()), kId);
  close(fd);

  // The host scans another rate: nothing is understood, nothing answered.
  fd = openLine(k.firstLine, B38400);
  // With the line at 38400 against the emulator's 19200, nothing at all comes back.
  EXPECT_EQ(exchange(fd, frame(0, 0, 0x40, {0}), 300), "");
  close(fd);

  // Back at the emulator's rate after a close and reopen.
  fd = openLine(k.firstLine, B19200);
  EXPECT_EQ(exchange(fd, frame(0, 0, 0x40, {0}), 300, kId.size()), kId);
  // Switch the emulator to 57600: the acknowledgement still comes at 19200.
  EXPECT_EQ(exchange(fd, frame(0, 0, 0x0F, {0xFE}), 300, 3), ";||");
  EXPECT_EQ(exchange(fd, frame(0, 0, 0x40, {0}), 300), "");
  termios t{};
  tcgetattr(fd, &t);
  cfsetispeed(&t, B57600);
  cfsetospeed(&t, B57600);
  tcsetattr(fd, TCSANOW, &t);
  EXPECT_EQ(exchange(fd, frame(0, 0, 0x40, {0}), 300, kId.size()), kId);
  close(fd);

  int status = k.stop();
  // SIGTERM must make korsim exit normally with status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  // The log records received frames, sent bytes and the frame with the bad checksum, each as hex.
  EXPECT_NE(ss.str().find("RX 3A0001000040"), std::string::npos);
  EXPECT_NE(ss.str().find("TX 7E3030"), std::string::npos);
  EXPECT_NE(ss.str().find("BADCS 3A0001010004"), std::string::npos);
}

TEST(Korsim, PaceMakesBytesTakeTheirWireTime) {
  Proc k;
  ASSERT_TRUE(k.start({"--pty", "--pace"}));
  int fd = openLine(k.firstLine, B19200);
  ASSERT_GE(fd, 0);
  // 240 data bytes + 7 frame bytes in, then "||" out (the ';' leaves while the
  // frame arrives): 249 bytes x 11 bits at 19200 = 143 ms.
  std::string req = frame(0x10, 0x00, 0x20, Bytes(240, 0x55));
  auto t0 = std::chrono::steady_clock::now();
  std::string ack = exchange(fd, req, 400, 3);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(ack, ";||");
  EXPECT_GE(ms, 130);
  // Replies too: 8 bytes in and the 32 after the ';' take at least 22.9 ms.
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(fd, frame(0, 0, 0x40, {0}), 300, kId.size()), kId);
  ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // 40 bytes x 11 bits / 19200 = 22.9 ms, checked as at least 22 whole milliseconds.
  EXPECT_GE(ms, 22);
  close(fd);
}

TEST(Korsim, EndsWithItsParent) {
  // A child starts korsim and exits; korsim must follow.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The child starts korsim, passes its pid back through the pipe and exits, so korsim loses its
  // parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Proc k;
    if (!k.start({"--pty"})) _exit(1);
    pid_t pid = k.pid;
    k.pid = -1;  // do not stop it
    (void)!write(p[1], &pid, sizeof pid);
    // _exit ends the child without running Proc's destructor, so korsim keeps running.
    _exit(0);
  }
  close(p[1]);
  pid_t korsim = -1;
  ASSERT_EQ(read(p[0], &korsim, sizeof korsim), ssize_t(sizeof korsim));
  close(p[0]);
  // Reaping the child makes sure korsim's parent is gone before the checks start.
  waitpid(child, nullptr, 0);
  bool gone = false;
  // Up to 50 checks 50 ms apart, 2.5 s in all. korsim counts as gone once it no longer exists or
  // has ended without being reaped.
  for (int i = 0; i < 50 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gone = kill(korsim, 0) != 0 || zombie(korsim);
  }
  // A korsim that stayed alive is killed so it does not outlive the test.
  if (!gone) kill(korsim, SIGKILL);
  EXPECT_TRUE(gone);
}

#ifdef KORSIM_HAVE_DEVICE_FILES
TEST(Korsim, DeviceFromTheInstallation) {
  const char* src = std::getenv("KOR_SOURCE_DIR");
  const std::string root = std::string(src ? src : ".") + "/sample";
  // The test is skipped when the sample installation has no device include directory.
  if (access((root + "/include/dev").c_str(), F_OK) != 0) GTEST_SKIP() << "no sample installation";
  Device d;
  std::string error;
  ASSERT_TRUE(loadDevice(root, "88c9001", Model::Belo, d, error)) << error;  // any case
  EXPECT_EQ(d.stackTop, 0xBF);  // last entry of PAGE0
  EXPECT_EQ(d.resetSpl, 0xC0);
  EXPECT_FALSE(d.reduced);
  EXPECT_FALSE(loadDevice(root, "NOSUCH", Model::Belo, d, error));
  // The error for an unknown device names the .Dev file that was looked for.
  EXPECT_NE(error.find("NOSUCH.Dev"), std::string::npos);
}
#endif

}  // namespace
}  // namespace korsim::test
