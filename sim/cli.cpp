/*
 * Turns the korsim command line into CliOptions and runs the pseudo-terminal server from them.
 * parseCli fills the options one argument at a time, then checks that exactly one transport was
 * asked for. engineOptionsFrom and applyPartOptions then turn the options into an engine and seed
 * its programmer, in that order, because the programmer belongs to the constructed engine. runPty
 * chains these steps and hands a single FrameLog by reference to both the engine and the serve
 * loop, so the log's mutex keeps their lines whole.
 */
#include "sim/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>

#include "ide/link/protocol.h"
#include "sim/server.h"
#ifdef KORSIM_HAVE_DEVICE_FILES
#include "sim/device.h"
#endif

namespace korsim {

const char* const kUsage =
    "Usage: korsim --pty [--model ardo|belo|cirro|dorn] [--baud RATE] [--pace]\n"
    "              [--device NAME] [--root DIR] [--log FILE] [--part FILE]\n"
    "              [--part-fault notblank|verify|protected]\n"
    "       korsim --usb [--socket PATH] [--device NAME] [--root DIR] [--log FILE]\n"
    "\n"
    "Simulated in-circuit emulator for KOR8 targets. Creates a pseudo-terminal,\n"
    "prints its path on the first line and serves the emulator protocol on it\n"
    "until SIGTERM or until the process that started it ends.\n"
    "\n"
    "  --pty          serve a pseudo-terminal\n"
    "  --usb          serve the Dorn model on a simulated USB bus instead: prints the\n"
    "                 bus's socket path on the first line; the debugger's \"USB\" port\n"
    "                 uses it when TARVIK_USB_SIM names that path\n"
    "  --socket PATH  where the USB bus listens (default $XDG_RUNTIME_DIR or /tmp,\n"
    "                 korsim-usb-PID.sock)\n"
    "  --model NAME   emulator model: ardo, belo (default), cirro or dorn\n"
    "  --baud RATE    the emulator's own rate: 19200 (default), 38400, 57600, 115200;\n"
    "                 while the host's line speed differs, traffic is ignored\n"
    "  --pace         every byte takes 11 bit-times at that rate, both directions\n"
    "  --device NAME  target device (default the built-in generic KOR8 device)\n"
    "  --root DIR     installation root holding include/dev (default $TARVIK_ROOT)\n"
    "  --log FILE     write every frame received and sent to FILE\n"
    "  --part FILE    the programmer's part starts with the content of a hex file, in\n"
    "                 the Intel layout or the linker's (records 20/22) (default: blank);\n"
    "                 it keeps what is programmed while korsim runs\n"
    "  --part-fault notblank|verify|protected\n"
    "                 the part fails: it is never blank, a byte does not program, or it\n"
    "                 is read protected\n"
    "  --fw-corrupt-block K\n"
    "                 the Dorn firmware loader alters block K (0 to 511) of an update\n"
    "                 after its frame checksum has passed: the update ends in \"Verify Error\"\n"
    "  --help         show this text\n"
    "  -V, --version  print the package version and end\n";

namespace {

// Matches the name without regard to case, so "Dorn" and "DORN" both choose Model::Dorn.
// modelGiven is set before the check, but a bad name returns false and ends parsing, so
// checkTransport only sees it after a valid name.
bool takeModel(std::string v, CliOptions& o, std::string& error) {
  o.modelGiven = true;
  for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (v == "ardo") o.model = Model::Ardo;
  else if (v == "belo") o.model = Model::Belo;
  else if (v == "cirro") o.model = Model::Cirro;
  else if (v == "dorn") o.model = Model::Dorn;
  else {
    error = "unknown model \"" + v + "\" (ardo, belo, cirro or dorn)";
    return false;
  }
  return true;
}

bool takeBaud(const std::string& v, CliOptions& o, std::string& error) {
  const auto& rates = tarvik::wire::kBaudRates;
  // Compares the text with the decimal form of each supported rate before parsing it. So "+19200",
  // "19200.0" or " 19200" are refused, and the stoi below never sees trailing text and cannot
  // throw.
  if (std::none_of(std::begin(rates), std::end(rates), [&](int r) { return v == std::to_string(r); })) {
    error = "unsupported baud rate \"" + v + "\" (19200, 38400, 57600 or 115200)";
    return false;
  }
  o.baud = std::stoi(v);
  return true;
}

bool takeCorruptBlock(const std::string& v, CliOptions& o, std::string& error) {
  // Allowing at most three digits keeps stoi from throwing or overflowing. Anything else becomes
  // -1, so one range check reports every bad value: "512" passes the digit test but fails the
  // bound, while "-1" and "" fail the digit test.
  const bool digits = !v.empty() && v.size() <= 3 &&
                      std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int k = digits ? std::stoi(v) : -1;
  if (k < 0 || k > 511) {
    error = "--fw-corrupt-block needs a block number from 0 to 511, not \"" + v + "\"";
    return false;
  }
  o.fwCorruptBlock = k;
  return true;
}

// What is served: a pty or the USB bus (the Dorn model only, no line settings).
bool checkTransport(CliOptions& o, std::string& error) {
  if (o.pty && o.usb) {
    error = "give --pty or --usb, not both";
    return false;
  }
  if (o.usb) {
    // Only the Dorn model is reached over USB.
    if (o.modelGiven && o.model != Model::Dorn) {
      error = "only the Dorn model is served over USB";
      return false;
    }
    // The check sees only the final values, so an explicit --baud 19200 is accepted with --usb
    // while any other rate is refused.
    if (o.pace || o.baud != 19200) {
      error = "--pace and --baud set a serial line; the USB bus has none";
      return false;
    }
    // Forces Dorn when no model was given, replacing the Belo default.
    o.model = Model::Dorn;
    return true;
  }
  if (!o.pty) {
    error = "nothing to serve: give --pty or --usb";
    return false;
  }
  return true;
}

}  // namespace

bool parseCli(const std::vector<std::string>& args, CliOptions& o, std::string& error) {
  // A first pass over every argument lets --help or --version win even when other arguments are
  // wrong or missing. When either is found, nothing else is parsed or checked.
  for (const std::string& a : args)
    if (a == "--help") {
      o.help = true;
      return true;
    } else if (a == "--version" || a == "-V") {
      o.version = true;
      return true;
    }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and advances i past it, so the loop never
    // reads a value as an option. At the end of the list it reports the option by name.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--pty") {
      o.pty = true;
    } else if (a == "--usb") {
      o.usb = true;
    } else if (a == "--socket") {
      if (!value(o.socketPath)) return false;
    } else if (a == "--pace") {
      o.pace = true;
    } else if (a == "--model") {
      if (!value(v) || !takeModel(v, o, error)) return false;
    } else if (a == "--baud") {
      if (!value(v) || !takeBaud(v, o, error)) return false;
    } else if (a == "--device") {
      if (!value(o.device)) return false;
    } else if (a == "--root") {
      if (!value(o.root)) return false;
    } else if (a == "--log") {
      if (!value(o.logFile)) return false;
    } else if (a == "--fw-corrupt-block") {
      if (!value(v) || !takeCorruptBlock(v, o, error)) return false;
    } else if (a == "--part") {
      if (!value(o.partFile)) return false;
    } else if (a == "--part-fault") {
      if (!value(v)) return false;
      if (!parsePartFault(v, o.partFault)) {
        error = "unknown part fault \"" + v + "\" (notblank, verify or protected)";
        return false;
      }
    } else {
      error = "unknown option \"" + a + "\"";
      return false;
    }
  }
  // The transport rules need every option seen, so they are checked once after the loop rather
  // than per argument.
  return checkTransport(o, error);
}

bool applyPartOptions(const CliOptions& o, Engine& engine, std::ostream& err) {
  std::string error;
  // An empty --part leaves the part as the engine built it. The fault below is set either way, so
  // --part-fault also applies to a blank part.
  if (!o.partFile.empty() && !engine.programmer().loadPart(o.partFile, &error)) {
    err << "korsim: " << error << '\n';
    return false;
  }
  engine.programmer().fault = o.partFault;
  return true;
}

bool FrameLog::open(const std::string& path, std::ostream& err) {
  if (path.empty()) return true;
  // O_TRUNC starts each run with an empty log, and O_CLOEXEC keeps the descriptor out of any child
  // process. With no path, fd_ stays -1 and every line is dropped.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ >= 0) {
    path_ = path;
    err_ = &err;
    return true;
  }
  err << "korsim: cannot write the log file \"" << path << "\": " << std::strerror(errno) << '\n';
  return false;
}

FrameLog::~FrameLog() {
  if (fd_ >= 0) ::close(fd_);
}

void FrameLog::operator()(const std::string& line) {
  std::lock_guard<std::mutex> g(mutex_);
  // Checked under the lock, because a failed write on another thread may have closed the file.
  if (fd_ < 0) return;
  auto t = std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
  char stamp[32];
  // Seconds since the epoch, then milliseconds: t = 1234567 gives "1234.567 ".
  std::snprintf(stamp, sizeof stamp, "%lld.%03lld ", (long long)(t / 1000), (long long)(t % 1000));
  const std::string text = stamp + line + '\n';
  const char* p = text.data();
  std::size_t left = text.size();
  // write may accept only part of the text or be interrupted by a signal. The loop resends the
  // rest, so a line is never left half written while writes succeed.
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full device.
      const int why = w < 0 ? errno : ENOSPC;
      *err_ << "korsim: cannot write the log file \"" << path_ << "\": " << std::strerror(why)
            << "; the log ends here" << std::endl;
      ::close(fd_);
      // Marks the log closed, so later lines stop at the check above and the failure is reported
      // only once.
      fd_ = -1;
      return;
    }
    p += w;
    left -= std::size_t(w);
  }
}

bool engineOptionsFrom(const CliOptions& o, EngineOptions& eo, std::ostream& err) {
  eo.model = o.model;
  eo.baud = o.baud;
  eo.loader.corruptBlock = o.fwCorruptBlock;
  // Without --device, the EngineOptions keep their default device.
  if (o.device.empty()) return true;
#ifdef KORSIM_HAVE_DEVICE_FILES
  std::string error;
  // The device description is read for the chosen model, so the model must already be settled in
  // o.
  if (!loadDevice(installationRoot(o.root), o.device, o.model, eo.device, error)) {
    err << "korsim: " << error << '\n';
    return false;
  }
#else
  eo.device.name = o.device;  // no device file reader in this build: generic device
#endif
  return true;
}

int runPty(const CliOptions& o, const std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
  FrameLog log;
  // The log opens first, so a bad path fails before any engine or terminal exists.
  if (!log.open(o.logFile, err)) return 1;
  EngineOptions eo;
  if (!engineOptionsFrom(o, eo, err)) return 1;
  Engine engine(eo);
  // std::ref hands the engine a reference rather than a copy, since FrameLog cannot be copied. The
  // log is declared before the engine, so it is destroyed after it.
  engine.setLog(std::ref(log));
  if (!applyPartOptions(o, engine, err)) return 1;

  Pty pty;
  std::string error;
  if (!openPty(pty, error)) {
    err << "korsim: " << error << '\n';
    return 1;
  }
  // endl flushes, so a process reading the first line gets the path before serving begins.
  out << pty.slavePath << std::endl;
  log("START " + pty.slavePath + " model " + modelName(o.model) + " baud " + std::to_string(o.baud) +
      (o.pace ? " paced" : ""));

  ServeOptions so;
  so.pace = o.pace;
  so.instrPerSec = kSimInstrPerSec;
  const int master = pty.master;
  // The lambda captures the master descriptor by value, so the host's line speed is read again on
  // each call.
  so.hostSpeed = [master] { return ptySpeed(master); };
  so.log = std::ref(log);
  int rc = serve(engine, pty.master, so, stop, false);
  closePty(pty);
  // On failure no END line is logged; the pty is closed in both cases.
  if (rc != 0) {
    err << "korsim: serving the pseudo-terminal failed (error " << rc << ")\n";
    return 1;
  }
  log("END");
  return 0;
}

}  // namespace korsim
