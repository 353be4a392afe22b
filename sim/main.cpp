// korsim: the simulated emulator on a pseudo-terminal.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "sim/cli.h"
#include "sim/usb_server.h"
#include "tools/common/version.h"

namespace {
// Set by the signal handler and passed to the run loop, which checks it to stop.
std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop = true; }
}  // namespace

int main(int argc, char** argv) {
  // End with the process that started us; standard input is not ours to watch.
  const pid_t parent = getppid();
  // SIGTERM arrives when the parent exits. The check after it catches a parent that had already
  // gone before the request took effect.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A write to a closed peer then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  korsim::CliOptions o;
  std::string error;
  if (!korsim::parseCli(args, o, error)) {
    std::cerr << "korsim: " << error << "\n\n" << korsim::kUsage;
    return 2;
  }
  if (o.help) {
    std::cout << korsim::kUsage;
    return 0;
  }
  if (o.version) {
    kor::PrintPackageVersion(std::cout, "korsim");
    return 0;
  }
  if (o.usb) return korsim::runUsb(o, g_stop, std::cout, std::cerr);
  return korsim::runPty(o, g_stop, std::cout, std::cerr);
}
