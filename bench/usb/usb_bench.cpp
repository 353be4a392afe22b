// The USB link against "SIM": a 64 KB program download and single steps, over the
// in-process simulated emulator behind "SIM" (serial rules) and behind "USB" on the
// simulated bus (USB rules, the driver's request model); with TARVIK_USB_SIM set, also over
// korsim --usb's socket bus. Prints figures; it is not a test.
//
//   usb_bench [STEPS]      STEPS: single steps per port (default 10000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/stderr_prompts.h"
#include "ide/link/emulator_link.h"
#include "ide/link/usb_transport.h"
#include "ide/session/hexprep.h"
#include "ide/session/startup.h"
#include "sim/inproc.h"
#include "sim/inproc_usb.h"
#include "tools/common/hexrec.h"

using namespace tarvik;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// 64 KB of program: a reset vector to a three-instruction loop at 0020, the rest filled.
std::string writeImage() {
  std::vector<std::uint8_t> code(0x10000, 0xFF);
  const std::vector<std::uint8_t> head = {0x00, 0x20};
  const std::vector<std::uint8_t> loop = {0x1C, 0x00, 0x1E, 0x8B, 0xFD};  // ld r1,#0; inc r1; jr -3
  std::copy(head.begin(), head.end(), code.begin());
  std::copy(loop.begin(), loop.end(), code.begin() + 0x20);
  std::string path = "/tmp/usb_bench_" + std::to_string(getpid()) + ".hex";
  std::ofstream f(path, std::ios::binary);
  for (std::uint32_t a = 0; a < code.size(); a += 32)
    f << kor::hex::formatRecord(0x00, a, std::vector<std::uint8_t>(code.begin() + a, code.begin() + a + 32))
      << "\n";
  f << ":00000001FF\n";
  return path;
}

struct Figures {
  bool ok = false;
  double downloadSeconds = 0, stepSeconds = 0;
  std::size_t wireBytes = 0;
};

Figures run(const std::string& port, const std::string& image, int steps) {
  PollWaiter waiter;
  EmulatorLink link(waiter);
  link.setModel(kModelDorn);
  link.portSettings.portName = port;
  Figures f;
  if (const Status opened = link.OpenLink(); !opened) {
    std::fprintf(stderr, "usb_bench: %s did not open: %s\n", port.c_str(), opened.detail.c_str());
    return f;
  }
  link.setCommandActive(true);
  bench::StderrPrompts prompts;
  Startup st(link, prompts, StartupSettings{}, nullptr);
  auto t0 = Clock::now();
  const bool downloaded = st.DownloadImage(image, kKindFileImage);
  f.downloadSeconds = since(t0);
  f.wireBytes = st.lastDownload().wireBytes;
  if (!downloaded || !link.ResetTarget()) {
    std::fprintf(stderr, "usb_bench: the download over %s failed\n", port.c_str());
    return f;
  }
  link.StepTarget(true);
  t0 = Clock::now();
  for (int i = 0; i < steps; ++i) {
    if (!link.StepTarget(true)) {
      std::fprintf(stderr, "usb_bench: step %d over %s failed\n", i, port.c_str());
      return f;
    }
  }
  f.stepSeconds = since(t0);
  link.setCommandActive(false);
  link.CloseLink();
  f.ok = true;
  return f;
}

void print(const char* name, const Figures& f, int steps) {
  if (!f.ok) {
    std::printf("%-28s failed\n", name);
    return;
  }
  std::printf("%-26s download 64 KB %7.3f s (%6.0f KB/s, %zu bytes on the wire)   "
              "%d steps %7.3f s (%6.1f us/step)\n",
              name, f.downloadSeconds, 64.0 / f.downloadSeconds, f.wireBytes, steps,
              f.stepSeconds, f.stepSeconds * 1e6 / steps);
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (steps <= 0) {
    std::fprintf(stderr, "usage: usb_bench [STEPS]\n");
    return 2;
  }
  const std::string image = writeImage();
  const char* socket = std::getenv(kUsbSimEnv);
  const std::string socketPath = socket ? socket : "";
  ::unsetenv(kUsbSimEnv);  // the in-process bus first

  korsim::registerFreshSimPort(kModelDorn, "", "");
  const Figures sim = run("SIM", image, steps);
  korsim::registerFreshSimUsb("", "");
  const Figures usb = run("USB", image, steps);
  korsim::resetSimUsb();
  Figures sock;
  if (!socketPath.empty()) {
    ::setenv(kUsbSimEnv, socketPath.c_str(), 1);
    sock = run("USB", image, steps);
  }
  std::remove(image.c_str());

  print("SIM (serial rules)", sim, steps);
  print("USB, in-process bus", usb, steps);
  if (!socketPath.empty()) print("USB, korsim --usb socket", sock, steps);
  return sim.ok && usb.ok && (socketPath.empty() || sock.ok) ? 0 : 1;
}
