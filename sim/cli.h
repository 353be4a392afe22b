// The korsim program: options and the pty server, callable in-process.
#pragma once

#include <atomic>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "sim/engine.h"

namespace korsim {

struct CliOptions {
  bool help = false;
  bool version = false;  // --version, -V
  bool pty = false;
  Model model = Model::Belo;
  int baud = 19200;
  bool pace = false;
  std::string device;
  std::string root;
  std::string logFile;
  bool usb = false;        // serve a simulated USB bus instead of a pseudo-terminal
  bool modelGiven = false;
  std::string socketPath;  // --socket: where the USB bus listens
  std::string partFile;    // --part: the programmer's part seeded from an Intel hex file
  PartFault partFault = PartFault::None;  // --part-fault
  int fwCorruptBlock = -1;  // --fw-corrupt-block: the firmware loader alters this block
};

extern const char* const kUsage;

// Parses the arguments (without the program name). False with a message on error.
bool parseCli(const std::vector<std::string>& args, CliOptions& o, std::string& error);

// The --log file: one line per frame with a timestamp. Nothing is written
// while no file is open; lines from several threads do not mix. A write that
// fails (a full disk) is reported once on the `err` given to open(), and the
// log ends there.
class FrameLog {
 public:
  FrameLog() = default;
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  // Opens `path` (an empty path writes nothing); false with a message on `err`.
  // `err` must outlive the log.
  bool open(const std::string& path, std::ostream& err);
  void operator()(const std::string& line);

 private:
  int fd_ = -1;
  std::string path_;
  std::ostream* err_ = nullptr;
  std::mutex mutex_;
};

// The engine the options ask for (model, rate, device, firmware loader); false
// with a message on `err` when the device description cannot be read.
bool engineOptionsFrom(const CliOptions& o, EngineOptions& eo, std::ostream& err);

// Seeds the engine's programmer from --part and --part-fault; false with a
// message on `err` when the part file cannot be read.
bool applyPartOptions(const CliOptions& o, Engine& engine, std::ostream& err);

// Creates the pseudo-terminal, writes its slave path as the first line of
// `out`, and serves until `stop` is set. Returns the exit status.
int runPty(const CliOptions& o, const std::atomic<bool>& stop, std::ostream& out, std::ostream& err);

}  // namespace korsim
