// Download of a 64 KB program image (maker's format: 64 KB of code and 64 KB of
// attributes) to `korsim --pty` at 115200 baud, once paced like a real line and
// once unpaced. Prints the seconds from the first frame to the last
// acknowledgement and the ratio to the wire limit: every byte of every frame
// and acknowledgement at 10473 bytes/s (8N2 at 115200). The limit counts the
// acknowledgement's ';' after the frame, though the emulator sends it while the
// frame is still arriving, so a line with no delays at all would show 100.4 %.
// Before each frame the link waits for two byte-times of quiet on the line
// (0.19 ms at 115200), which alone takes that to about 99.5 %.
// For the paced run it also shows how the frames' turn-around is spread, since
// a few stalls of the machine decide the figure.
//   startup_bench [KORSIM]   (default: korsim beside this program)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/korsim_pty.h"
#include "bench/common/stderr_prompts.h"
#include "ide/link/emulator_link.h"
#include "ide/session/startup.h"
#include "tools/common/hexrec.h"

namespace {

constexpr double kWireLimit = 10473.0;  // bytes per second, 8N2 at 115200

// Where a paced run loses against the limit: each frame's time beyond a
// frame's share of the wire limit is the turn-around of both ends.
void printTurnaround(const tarvik::DownloadStats& st, double limit) {
  if (st.frameSeconds.empty()) return;
  const double perFrame = limit / static_cast<double>(st.frames);
  std::vector<double> over;
  double lostToStalls = 0;
  for (float f : st.frameSeconds) {
    over.push_back(1000.0 * (f - perFrame));
    if (over.back() > 1.0) lostToStalls += over.back() / 1000.0;
  }
  std::sort(over.begin(), over.end());
  auto at = [&](double q) { return over[static_cast<std::size_t>(q * static_cast<double>(over.size() - 1))]; };
  const double median = at(0.5);
  std::printf("         turn-around per frame: median %.2f ms, 90th %.2f ms, 99th %.2f ms, max %.2f ms;\n"
              "         frames over 1 ms lost %.3f s; with the median turn-around on every frame: "
              "%.1f %%\n",
              median, at(0.9), at(0.99), over.back(), lostToStalls,
              100.0 * limit / (limit + static_cast<double>(st.frames) * median / 1000.0));
}

std::string makeImage() {
  std::string path = "/tmp/startup_bench_64k.hex";
  std::ofstream f(path, std::ios::binary);
  std::vector<std::uint8_t> code(32), attr(32, 0x10);
  for (std::uint32_t a = 0; a < 0x10000; a += 32) {
    for (std::size_t i = 0; i < 32; ++i) code[i] = static_cast<std::uint8_t>(a + i * 7);
    f << kor::hex::formatRecord(0x20, a, code) << "\n" << kor::hex::formatRecord(0x22, a, attr) << "\n";
  }
  f << kor::hex::formatEnd() << "\n";
  return path;
}

bool runOnce(const std::string& korsim, const std::string& image, bool paced) {
  bench::Korsim k = bench::startKorsim(korsim, paced);
  if (k.slave.empty()) {
    std::fprintf(stderr, "startup_bench: cannot start %s\n", korsim.c_str());
    bench::stopKorsim(k);
    return false;
  }
  tarvik::PollWaiter waiter;
  tarvik::bench::StderrPrompts prompts;
  tarvik::EmulatorLink link(waiter);
  link.setModel(tarvik::kModelBelo);
  link.portSettings.portName = k.slave;
  link.portSettings.baudRate = 115200;
  const tarvik::Status opened = link.OpenLink();
  bool ok = opened.ok();
  tarvik::StartupSettings s;
  s.clockKHz = 8000;
  tarvik::Startup startup(link, prompts, s);
  if (ok) {
    link.setCommandActive(true);
    ok = startup.DownloadImage(image, tarvik::kKindSessionImage);
  }
  link.CloseLink();
  bench::stopKorsim(k);
  if (!ok) {
    std::fprintf(stderr, "startup_bench: download failed (%s)\n", opened.detail.c_str());
    return false;
  }
  const auto& st = startup.lastDownload();
  const double limit = static_cast<double>(st.wireBytes) / kWireLimit;
  std::printf("%-8s %zu frames, %zu data bytes, %zu wire bytes: %.3f s; wire limit %.3f s; "
              "%.1f %% of the wire limit\n",
              paced ? "paced" : "unpaced", st.frames, st.dataBytes, st.wireBytes, st.seconds, limit,
              100.0 * limit / st.seconds);
  if (paced) printTurnaround(st, limit);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: startup_bench [KORSIM]\n");
    return 0;
  }
  std::string korsim;
  if (argc > 1) {
    korsim = argv[1];
  } else {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : argv[0];
    korsim = self.substr(0, self.rfind('/') + 1) + "korsim";
  }
  const std::string image = makeImage();
  const bool ok = runOnce(korsim, image, true) && runOnce(korsim, image, false);
  std::remove(image.c_str());
  return ok ? 0 : 1;
}
