// Measures the emulator link over a pseudo-terminal against an immediate
// responder: the median StepTarget round trip beside a raw pty echo of the same
// byte counts, and the throughput of writing 64 KB of program memory in
// 208-byte frames.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ide/link/emulator_link.h"
#include "ide/link/scripted_peer.h"

using namespace tarvik;
using Clock = std::chrono::steady_clock;

namespace {

// Opens a pseudo-terminal master and writes its slave path into `slave`; returns -1 if opening,
// granting or unlocking fails.
int openMaster(std::string& slave) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) return -1;
  slave = ::ptsname(m);
  return m;
}

// Sorts a copy and takes the upper middle element: four values give index 2. An empty list gives
// 0.
double medianUs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Raw echo: for every 8 bytes the host writes, the other side answers 10 bytes.
double rawEchoMedianUs(int rounds) {
  // Gives -1 when no pty or host transport can be opened. main then prints 0 for the ratio, since
  // it only divides when raw > 0.
  std::string slavePath;
  int master = openMaster(slavePath);
  if (master < 0) return -1;
  std::string err;
  auto host = openSerialTransport(slavePath, 19200, err);
  if (!host) return -1;
  std::atomic<bool> stop{false};
  // Answers one 10-byte reply for each full 8 bytes read, carrying any remainder to the next read.
  // For example, 12 bytes read give one reply and leave `have` at 4.
  std::thread echo([&] {
    std::uint8_t buf[256];
    std::size_t have = 0;
    const std::uint8_t answer[10] = {';', '|', '|', 0x3A, 1, 0, 1, 0, 3, 0xFB};
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      // The 5 ms poll timeout makes the loop recheck `stop` often, so join() returns soon after
      // the rounds end.
      if (::poll(&p, 1, 5) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) continue;
      have += static_cast<std::size_t>(n);
      while (have >= 8) {
        have -= 8;
        if (::write(master, answer, sizeof answer) < 0) break;
      }
    }
  });
  // Only the length matters here: 8 bytes out and 10 back, the same counts as a step exchange over
  // the link.
  const std::uint8_t request[8] = {0x3A, 0x00, 0x01, 0x00, 0x00, 0x05, 0x03, 0xF7};
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    host->write(request, sizeof request);
    std::size_t got = 0;
    std::uint8_t buf[16];
    // Collects replies until 10 bytes have arrived. A poll that times out after 1000 ms or fails
    // ends the round early, but its time is still recorded.
    while (got < 10) {
      pollfd p{host->pollFd(), POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      long n = host->read(buf, sizeof buf);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  stop = true;
  echo.join();
  host->close();
  ::close(master);
  return medianUs(times);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "usage: emulink_bench [ROUNDS]\n"
          "Measures the emulator link over a pseudo-terminal against an immediate responder:\n"
          "the median StepTarget round trip beside a raw pty echo of the same byte counts,\n"
          "and the throughput of writing 64 KB of program memory in 208-byte frames.\n");
      return 0;
    }
  // atoi gives 0 for a non-number, which is refused below with exit code 2.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  if (rounds < 1) {
    std::fprintf(stderr, "emulink_bench: ROUNDS must be a positive number\n");
    return 2;
  }

  // Measured on its own pty before the link's pty is created.
  const double raw = rawEchoMedianUs(rounds);

  std::string slavePath;
  int master = openMaster(slavePath);
  if (master < 0) {
    std::fprintf(stderr, "emulink_bench: cannot create a pseudo-terminal\n");
    return 1;
  }
  ScriptedPeer peer(master);
  peer.setResponder([](const ScriptedPeer::Bytes& f) {
    ScriptedPeer::Response r;
    // Only frames whose bytes 4 and 5 are 0x05 and 0x03 get a status reply carrying 0x0100; any
    // other frame gets an empty response.
    if (f[4] == 0x05 && f[5] == 0x03) r.chunks = {ScriptedPeer::statusReply(0x0100)};
    return r;
  });
  PollWaiter waiter;
  EmulatorLink link(waiter);
  link.portSettings.portName = slavePath;
  if (const Status opened = link.OpenLink(); !opened) {
    std::fprintf(stderr, "emulink_bench: %s\n", opened.detail.c_str());
    return 1;
  }
  CommandScope scope(link);
  std::vector<double> times;
  int failures = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    // A missing value becomes -1, so both no answer and a wrong value count as one failure.
    if (link.StepTarget(true).value_or(-1) != 0x0100) ++failures;
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double step = medianUs(times);

  // 65536 / 208 gives 315 full frames covering 65520 bytes, plus a final 16-byte frame cut by the
  // min() below: 316 writes in all.
  const std::size_t total = 64 * 1024, frame = 208;
  Bytes block(frame, 0xA5);
  auto t0 = Clock::now();
  int writeFailures = 0;
  for (std::size_t a = 0; a < total; a += frame) {
    Bytes part(block.begin(), block.begin() + static_cast<long>(std::min(frame, total - a)));
    if (!link.WriteMemory(part, static_cast<std::uint32_t>(a), 4)) ++writeFailures;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();

  std::printf("rounds                       %d\n", rounds);
  std::printf("raw pty echo (8 -> 10 bytes) median %.1f us\n", raw);
  std::printf("StepTarget round trip        median %.1f us  (%.1fx raw; target <= 10x)\n", step,
              raw > 0 ? step / raw : 0.0);
  std::printf("StepTarget failures          %d\n", failures);
  std::printf("64 KB program write, 208-byte frames: %.3f s, %.1f KB/s, %d failed frames\n", secs,
              64.0 / secs, writeFailures);
  std::printf("  (the wire limit at 19200 baud, 8N2: about 1.7 KB/s; a pty has no wire)\n");
  // Only step and write failures set the exit code; a failed raw echo (-1) does not.
  return failures || writeFailures ? 1 : 0;
}
