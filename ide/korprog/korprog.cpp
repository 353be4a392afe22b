#include "ide/session/emulator_options.h"
#include "ide/korprog/korprog.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "ide/korprog/image.h"
#include "ide/korprog/serial.h"
#include "ide/link/emulator_link.h"
#include "ide/link/protocol.h"
#include "ide/link/registers/register_model.h"
#include "ide/link/waiter.h"
#include "ide/programming/otp_model.h"
#include "ide/programming/prom_model.h"
#include "ide/programming/session_services.h"
#include "ide/prompts/prompts.h"
#include "ide/session/session_settings.h"
#include "ide/session/startup.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/project.h"
#include "tools/common/version.h"

namespace tarvik {

const char* const kKorprogUsage =
    "usage: korprog [--port P] [--baud B] [--model M]\n"
    "               (--project F.pjt | --device NAME) [--root DIR] [--prom KIND]\n"
    "               [--auto-options LIST] [--timeout S]\n"
    "               [--serial ADDR,WIDTH,START[,STEP][,FORMAT] [--serial-state FILE]\n"
    "               [--serial-overwrite]] [--json] [-q | -v] [--part FILE.hex]\n"
    "               [--part-fault F] COMMAND...\n"
    "       korprog --help | --version\n"
    "\n"
    "Programs OTP, MTP, flash and PROM parts through the emulator, as the OTP/MTP\n"
    "and PROM dialogs do. The commands run in the order given and stop at the\n"
    "first failure. START and END are hexadecimal and default to the device's\n"
    "range (the PROM commands: 0 to the end the device gives, else 1FFF).\n"
    "\n"
    "Commands (OTP/MTP):\n"
    "  program FILE.hex          download FILE and program it into the part\n"
    "  read FILE.hex [START END] copy the part into the emulator, save it to FILE\n"
    "  checksum [device|memory] [START END]\n"
    "                            the part's checksum (Verify device checksum, the\n"
    "                            default) or the emulator memory's (Verify memory\n"
    "                            checksum)\n"
    "  verify FILE.hex           read the part back, compare it with FILE byte for\n"
    "                            byte, then compare the part's checksum\n"
    "  blank [START END]         read the part back; every byte must be FF\n"
    "  erase                     erase an MTP or flash part (then checks it blank)\n"
    "  smart, ldc, protect, lock SMART, LDC protection, read protection, hard lock\n"
    "  auto FILE.hex             download FILE and run the automatic programming\n"
    "                            with the --auto-options\n"
    "Commands (PROM, the kind of --prom):\n"
    "  prom-program FILE.hex [START END]  download FILE and program the PROM\n"
    "  prom-verify [START END]   the PROM's checksum must equal the memory's\n"
    "  prom-read FILE.hex [START END]     copy the PROM into the emulator, save it\n"
    "A FILE.hex to program must be a regular file that ends with an end record.\n"
    "\n"
    "Options:\n"
    "  --port P       COM1..COM8, USB or SIM (default SIM, the simulated emulator)\n"
    "  --baud B       19200, 38400, 57600 or 115200 (default 19200)\n"
    "  --model M      ardo, belo, cirro, dorn or 0..3 (default: the settings)\n"
    "  --project F    project file: the device, clock and system-file versions\n"
    "  --device NAME  a device of include/dev/DeviceList.dat, without a project\n"
    "  --root DIR     installation root (default TARVIK_ROOT, else beside bin/)\n"
    "  --prom KIND    eprom (default), or eeprom with its page type: eeprom,\n"
    "                 eeprom:0 (non paged), eeprom:32 (default), eeprom:64,\n"
    "                 eeprom:128\n"
    "  --auto-options LIST  the Auto Programming Options of auto, comma separated:\n"
    "                 erase, smart, ldc, read (read protection), lock (hard lock);\n"
    "                 \"none\" for none (default: the settings)\n"
    "  --timeout S    seconds of silence that end a wait for the programmer\n"
    "                 (default 20)\n"
    "  --serial ADDR,WIDTH,START[,STEP][,FORMAT]\n"
    "                 before each program and auto, writes a serial number of\n"
    "                 WIDTH bytes at hexadecimal ADDR into the image: START first,\n"
    "                 then STEP (default 1) further for each new number. FORMAT:\n"
    "                   le     binary, least significant byte at ADDR (default)\n"
    "                   be     binary, most significant byte at ADDR\n"
    "                   bcd    two decimal digits a byte, most significant byte at\n"
    "                          ADDR, high digit in the high nibble (100003 in 4\n"
    "                          bytes: 00 10 00 03)\n"
    "                   ascii  hexadecimal digits as characters, most significant\n"
    "                          at ADDR (1000 in 4 bytes: \"03E8\")\n"
    "                 A number is spent once the program operation has been sent\n"
    "                 to the part: a part that then fails (program, verify,\n"
    "                 protect or any later command) keeps it, recorded as spoiled\n"
    "                 in the state file. Only a run that sent nothing to the part\n"
    "                 (refused, the link not opened, the download or the\n"
    "                 programmer failing before the program operation) hands its\n"
    "                 number back for the next part.\n"
    "  --serial-state FILE  where the counter is kept (default\n"
    "                 $XDG_STATE_HOME/tarvik/serial/<project>.serial): a regular\n"
    "                 file of next=, free= and spoiled= lines, or none yet;\n"
    "                 processes sharing it never issue one number twice\n"
    "  --serial-overwrite  let the serial number replace bytes the image holds\n"
    "                 (placeholders); without it they are refused\n"
    "  --json         one JSON object per command instead of the result lines\n"
    "                 (with time, device, port, duration and serial)\n"
    "  -q, --quiet    the result lines only, none of the programmer's reports\n"
    "  -v, --verbose  also every frame sent (with its operation) and received\n"
    "  --part FILE    the simulated part's content (SIM only)\n"
    "  --part-fault F the simulated part fails: notblank, verify or protected\n"
    "  -h, --help     this text\n"
    "  -V, --version  the package version\n"
    "\n"
    "Prints the programmer's reports as they come (on standard error with\n"
    "--json), then one line per command: \"program: ok, 4096 bytes, checksum\n"
    "0x9FB1, serial 1001\", \"verify: failed at 0x0123: wrote 5A, read 00; serial\n"
    "1001 spoiled\", and a summary line when several commands ran.\n"
    "\n"
    "Exit status:\n"
    "  0    every command succeeded\n"
    "  1    a command failed: the part refused, a verification or blank check\n"
    "       failed, the link was lost, a file could not be written\n"
    "  2    the programmer fell silent for --timeout seconds\n"
    "  4    refused, nothing was sent: a usage or input error (unknown command or\n"
    "       option, bad hex file, range, no device, a state file that is not one)\n"
    "  130  Ctrl+C or SIGTERM: the command under way fails, nothing further is\n"
    "       sent\n";

namespace {

using nlohmann::json;

enum class Cmd {
  Program, Read, Checksum, Verify, Blank, Erase, Smart, Ldc, Protect, Lock, Auto,
  PromProgram, PromVerify, PromRead,
};

struct CommandSpec {
  const char* name;
  Cmd cmd;
  bool file;   // takes FILE.hex
  bool range;  // takes [START END]
  int op;      // the dialog's operation for the direct ones (else -1)
};

// The command table: what each word takes.
constexpr CommandSpec kCommands[] = {
    {"program", Cmd::Program, true, false, -1},
    {"read", Cmd::Read, true, true, -1},
    {"checksum", Cmd::Checksum, false, true, -1},
    {"verify", Cmd::Verify, true, false, -1},
    {"blank", Cmd::Blank, false, true, -1},
    {"erase", Cmd::Erase, false, false, kOpEraseMtp},
    {"smart", Cmd::Smart, false, false, kOpSmart},
    {"ldc", Cmd::Ldc, false, false, kOpLdc},
    {"protect", Cmd::Protect, false, false, kOpReadProtect},
    {"lock", Cmd::Lock, false, false, kOpHardLock},
    {"auto", Cmd::Auto, true, false, -1},
    {"prom-program", Cmd::PromProgram, true, true, -1},
    {"prom-verify", Cmd::PromVerify, false, true, -1},
    {"prom-read", Cmd::PromRead, true, true, -1},
};

const CommandSpec* findCommand(const std::string& word) {
  for (const CommandSpec& c : kCommands)
    if (word == c.name) return &c;
  return nullptr;
}

bool isProm(Cmd c) { return c == Cmd::PromProgram || c == Cmd::PromVerify || c == Cmd::PromRead; }

struct Command {
  const CommandSpec* spec = nullptr;
  std::string file;
  std::string startText, endText;  // the range as the dialog's edits hold it
  std::uint32_t start = 0, end = 0;
  bool memoryChecksum = false;     // checksum memory
  ProgImage image;                 // program, verify, auto, prom-program
};

struct Options : EmulatorOptions {
  std::string prom = "eprom";
  std::optional<std::string> autoOptions;
  double timeout = 20;
  std::string serial, serialState;
  bool serialOverwrite = false;
  bool json = false;
  bool quiet = false, verbose = false;
  std::string partFile, partFault;
  std::vector<std::string> words;  // the commands and their arguments
};

bool parseArgs(const std::vector<std::string>& args, Options& o, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) { return OptionValue(args, i, out, error); };
    std::string v;
    const OptionRead shared = ReadEmulatorOption(args, i, o, error);
    if (shared == OptionRead::Failed) return false;
    if (shared == OptionRead::Taken) continue;
    if (a == "--prom") {
      if (!value(o.prom)) return false;
    } else if (a == "--auto-options") {
      if (!value(v)) return false;
      o.autoOptions = v;
    } else if (a == "--timeout") {
      if (!value(v)) return false;
      const auto t = SecondsOption(v, 3600);
      if (!t) {
        *error = "--timeout needs a number of seconds above 0 (at most 3600)";
        return false;
      }
      o.timeout = *t;
    } else if (a == "--serial") {
      if (!value(o.serial)) return false;
    } else if (a == "--serial-state") {
      if (!value(o.serialState)) return false;
    } else if (a == "--serial-overwrite") {
      o.serialOverwrite = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else if (a == "--part") {
      if (!value(o.partFile)) return false;
    } else if (a == "--part-fault") {
      if (!value(o.partFault)) return false;
    } else if (a.size() > 1 && a[0] == '-' && !findCommand(a)) {
      *error = "unknown option " + a;
      return false;
    } else {
      o.words.push_back(a);
    }
  }
  if (!o.project.empty() && !o.device.empty()) {
    *error = "give --project or --device, not both";
    return false;
  }
  if (o.words.empty()) {
    *error = "no command given";
    return false;
  }
  if (o.quiet && o.verbose) {
    *error = "give -q or -v, not both";
    return false;
  }
  if ((!o.serialState.empty() || o.serialOverwrite) && o.serial.empty()) {
    *error = std::string(o.serialOverwrite ? "--serial-overwrite" : "--serial-state") + " goes with --serial";
    return false;
  }
  const bool sim = o.port == "SIM" || o.port == "sim";
  if (!sim && (!o.partFile.empty() || !o.partFault.empty())) {
    *error = "--part and --part-fault go with the simulated emulator (--port SIM)";
    return false;
  }
  // Without a device the programmer is asked for the wrong pod once the link
  // is open: say so before anything is sent.
  if (o.project.empty() && o.device.empty()) {
    *error = "no device: give --project or --device";
    return false;
  }
  return true;
}

std::string flat(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\r' || text[i] == '\n') out += " | ";
    else out += text[i];
  }
  return out;
}

std::string hex4(std::uint32_t v) { return HexText(v, 4); }

// What the dialogs would ask: messages are printed; a file dialog is answered
// with the command's file, once.
class ConsolePrompts : public WindowlessPrompts {
 public:
  explicit ConsolePrompts(std::ostream& err) : err_(err) {}
  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon,
                       PromptButtons buttons) override {
    last = flat(text);
    err_ << "korprog: " << caption << ": " << last << "\n";
    return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
  }
  std::optional<std::string> openFile(const std::string&, const std::string&, const std::string&,
                                      const std::string&) override {
    return std::exchange(openAnswer, std::nullopt);
  }
  std::optional<std::string> saveFile(const std::string&, const std::string&, const std::string&,
                                      const std::string&) override {
    return std::exchange(saveAnswer, std::nullopt);
  }
  std::optional<std::string> openAnswer, saveAnswer;
  std::string last;  // the last message shown

 private:
  std::ostream& err_;
};

// The start-up's messages (system files, downloads): printed, never taken
// for the reason an operation failed.
class StartupPrompts : public WindowlessPrompts {
 public:
  explicit StartupPrompts(std::ostream& err) : err_(err) {}
  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon,
                       PromptButtons buttons) override {
    err_ << "korprog: " << caption << ": " << flat(text) << "\n";
    return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
  }

 private:
  std::ostream& err_;
};

// SIGINT and SIGTERM as they were before the run took them over, put back on
// every way out.
class SignalActions {
 public:
  SignalActions() {
    ::sigaction(SIGINT, nullptr, &int_);
    ::sigaction(SIGTERM, nullptr, &term_);
  }
  ~SignalActions() {
    ::sigaction(SIGINT, &int_, nullptr);
    ::sigaction(SIGTERM, &term_, nullptr);
  }
  SignalActions(const SignalActions&) = delete;
  SignalActions& operator=(const SignalActions&) = delete;

 private:
  struct sigaction int_ {}, term_ {};
};

// How a command ended.
struct Result {
  int status = kKorprogOk;
  std::string text;  // after "ok, " or "failed: "
  json fields = json::object();
};

// What the last status window showed.
struct StatusSeen {
  bool ran = false, ok = false, sawFail = false;
  std::string message, checksumText;
  std::optional<std::uint16_t> checksum;
  std::vector<std::uint16_t> sums;  // every checksum shown, in order
};

class Korprog {
 public:
  Korprog(Options o, std::ostream& out, std::ostream& err, bool terminal)
      : o_(std::move(o)), out_(out), err_(err), report_(o_.quiet ? nullOut_ : o_.json ? err : out),
        terminal_(terminal && !o_.json),
        startupPrompts_(err), link_(waiter_), prompts_(err) {}

  int Run(const ProgSimHook& registerSim);

 private:
  bool loadInstallation();
  bool parseCommands();
  bool checkRange(Command& c, bool prom);
  bool prepareSerial();

  Result run(Command& c);
  Result program(Command& c, bool automatic);
  Result read(Command& c);
  Result checksum(Command& c);
  Result verify(Command& c);
  Result blank(Command& c);
  Result direct(Command& c);
  Result promProgram(Command& c);
  Result promVerify(Command& c);
  Result promRead(Command& c);
  Result saveRange(Command& c, bool (Korprog::*op)(int, const std::string&, const std::string&));

  // One operation of a dialog's OK; its status window is printed.
  bool otpOp(int op, const std::string& start = {}, const std::string& end = {});
  bool promOp(int op, const std::string& start, const std::string& end);
  // The part start..end as it reads back (Copy, then a save to a temporary
  // file); nothing after a failure, which `why` then holds.
  std::optional<ProgImage> readBack(std::uint32_t start, std::uint32_t end, Result& why);
  Result failure(const std::string& fallback);
  void showStatus(ProgStatus& s);
  void printResult(const Command& c, const Result& r, const std::string& time, double seconds);
  void printSummary(int status, std::size_t ran, const Command* failed, double seconds);
  // -v: the frames the link exchanged since the last call.
  void printFrames();
  // The serial number a failed part keeps: recorded as spoiled, said in r.
  void spoil(std::uint64_t number, Result& r);
  void handBack(std::uint64_t number, Result& r);
  bool linkLost() const { return link_.portHungUp() || link_.deviceRemoved(); }
  std::string deviceText() const;
  // The cells of a serial number in the image.
  std::map<std::uint32_t, std::uint8_t> serialCells(std::uint64_t number) const;

  Options o_;
  std::ostream& out_;
  std::ostream& err_;
  std::ostream nullOut_{nullptr};  // -q: the reports go nowhere
  std::ostream& report_;
  bool terminal_;

  EnvironmentSettings env_;
  int model_ = kModelBelo;
  ProjectSettings project_;
  RegisterModel device_;
  bool hasDevice_ = false;
  StartupSettings ss_;

  PollWaiter waiter_;
  StartupPrompts startupPrompts_;
  EmulatorLink link_;
  ConsolePrompts prompts_;
  std::unique_ptr<Startup> startup_;
  bool downloaded_ = true;  // the functions need no download of this dialog first
  std::unique_ptr<SessionProgrammingServices> services_;
  std::unique_ptr<ProgrammingContext> ctx_;
  std::unique_ptr<OtpModel> otp_;
  std::unique_ptr<PromModel> prom_;

  std::vector<Command> commands_;
  std::optional<SerialSpec> serial_;
  std::unique_ptr<SerialCounter> counter_;
  StatusSeen seen_;
  std::string missingDevice_;  // the device named is not in the device list
  // The serial number's bytes the last program or auto wrote: a verify of
  // the same file expects them.
  std::map<std::uint32_t, std::uint8_t> serialBytes_;
  bool interrupted_ = false;  // Ctrl+C (SIGINT or SIGTERM)
  // The number the part carries once its programming started, and whether
  // it was recorded as spoiled.
  std::optional<std::uint64_t> partNumber_;
  bool partSpoiled_ = false;
};

bool Korprog::loadInstallation() {
  EnvironmentPaths paths = EnvironmentPaths::Defaults();
  if (!o_.root.empty()) {
    paths.installRoot = o_.root;
    paths.rootFromEnvironment = true;
  }
  std::vector<std::string> warnings;
  env_ = LoadEnvironment(paths, &warnings);
  model_ = o_.model >= 0 ? o_.model : env_.emulator;
  if (!o_.project.empty()) {
    ProjectMessages msgs;
    if (!ReadProject(o_.project, project_, &msgs)) {
      err_ << "korprog: cannot read the project " << o_.project;
      for (const auto& m : msgs) err_ << ": " << m.text;
      err_ << "\n";
      return false;
    }
  } else if (!o_.device.empty()) {
    project_.device = o_.device;
    project_.family = o_.device.size() >= 2 && o_.device[0] == '5' && (o_.device[1] == '7' || o_.device[1] == '6')
                          ? "KOR4"
                          : "KOR8";
  }
  if (!project_.device.empty()) {
    // A part the emulator has no description of can still be programmed.
    hasDevice_ = LoadDeviceDescription(device_, env_.DeviceDir(), project_.device, model_, nullptr);
  }
  ss_ = StartupSettingsFromProject(project_, env_, hasDevice_ ? &device_ : nullptr, model_);
  if (!project_.IsOpen()) {
    ss_.family = project_.family;
    ss_.device = project_.device;
  }
  return true;
}

std::string Korprog::deviceText() const {
  const ProgrammerDevice* d = otp_->device();
  return d ? d->name : "(no device)";
}

bool Korprog::checkRange(Command& c, bool prom) {
  if (c.startText.empty()) {
    c.startText = prom ? prom_->startText : otp_->startText;
    c.endText = prom ? prom_->endText : otp_->endText;
  }
  const auto s = ParseHexAddress(c.startText), e = ParseHexAddress(c.endText);
  if (!s || !e) {
    err_ << "korprog: " << c.spec->name << ": Must be Hex value... (" << c.startText << " " << c.endText << ")\n";
    return false;
  }
  std::uint32_t lo = 0, hi = 0xFFFF;
  if (!prom) {
    const ProgrammerDevice* d = otp_->device();
    lo = static_cast<std::uint32_t>(d->startAddress);
    hi = std::min<std::uint32_t>(static_cast<std::uint32_t>(d->endAddress), 0xFFFF);
  }
  if (*e < *s || *s < lo || *e > hi) {
    err_ << "korprog: " << c.spec->name << ": Address out of range... (" << hex4(*s) << "-" << hex4(*e)
         << "; " << (prom ? std::string("the PROM commands") : deviceText()) << " take " << hex4(lo) << "-"
         << hex4(hi) << ")\n";
    return false;
  }
  c.start = *s;
  c.end = *e;
  if (c.spec->file && (c.spec->cmd == Cmd::Program || c.spec->cmd == Cmd::Auto || c.spec->cmd == Cmd::Verify ||
                       c.spec->cmd == Cmd::PromProgram)) {
    // Bytes outside the range would silently stay unprogrammed.
    const auto first = c.image.bytes.begin()->first, last = c.image.bytes.rbegin()->first;
    if (first < c.start || last > c.end) {
      err_ << "korprog: " << c.spec->name << ": " << c.file << " holds bytes at " << hex4(first) << "-" << hex4(last)
           << ", beyond " << hex4(c.start) << "-" << hex4(c.end) << "\n";
      return false;
    }
  }
  return true;
}

bool Korprog::parseCommands() {
  const std::vector<std::string>& w = o_.words;
  for (std::size_t i = 0; i < w.size();) {
    Command c;
    c.spec = findCommand(w[i]);
    if (!c.spec) {
      err_ << "korprog: unknown command \"" << w[i] << "\"\n";
      return false;
    }
    ++i;
    const Cmd cmd = c.spec->cmd;
    if (cmd == Cmd::Checksum && i < w.size() && (w[i] == "device" || w[i] == "memory"))
      c.memoryChecksum = w[i++] == "memory";
    if (c.spec->file) {
      if (i >= w.size() || findCommand(w[i])) {
        err_ << "korprog: " << c.spec->name << " needs a FILE.hex\n";
        return false;
      }
      c.file = w[i++];
    }
    // A range is two words that are no command; the command names are no
    // hexadecimal numbers.
    if (c.spec->range && i < w.size() && !findCommand(w[i])) {
      if (i + 1 >= w.size() || findCommand(w[i + 1])) {
        err_ << "korprog: " << c.spec->name << ": give START and END, or neither\n";
        return false;
      }
      c.startText = w[i];
      c.endText = w[i + 1];
      i += 2;
    }
    const bool prom = isProm(cmd);
    if (prom && !Capabilities(model_).promProgramming) {
      err_ << "korprog: " << c.spec->name << ": the Dorn emulator programs no PROM\n";
      return false;
    }
    if (!prom && !missingDevice_.empty()) {
      err_ << "korprog: " << c.spec->name << ": the device " << missingDevice_ << " is not in "
           << ctx_->installRoot << "/include/dev/DeviceList.dat\n";
      return false;
    }
    if (!prom && !otp_->device()) {
      err_ << "korprog: " << c.spec->name << ": no device to program: give --device NAME or --project "
           << "with a device of " << (ctx_->installRoot.empty() ? "the installation" : ctx_->installRoot)
           << "/include/dev/DeviceList.dat\n";
      return false;
    }
    if (c.spec->op >= 0 && !otp_->enabled(c.spec->op)) {
      err_ << "korprog: " << c.spec->name << ": not available for " << deviceText() << " (memory type "
           << otp_->device()->memoryType << ")\n";
      return false;
    }
    const bool readsImage = cmd == Cmd::Program || cmd == Cmd::Auto || cmd == Cmd::Verify || cmd == Cmd::PromProgram;
    std::string why;
    if (readsImage && !c.image.Read(c.file, &why)) {
      err_ << "korprog: " << c.spec->name << ": " << why << "\n";
      return false;
    }
    if (!readsImage && c.spec->file) {
      // A file written by read: its folder must be there before the part is read.
      std::error_code ec;
      const auto parent = std::filesystem::path(c.file).parent_path();
      if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
        err_ << "korprog: " << c.spec->name << ": Invalid path... (" << c.file << ")\n";
        return false;
      }
      // A file is replaced, a character device or FIFO written in place; a
      // folder, socket or block device is no place for a hex file.
      const auto type = std::filesystem::status(c.file, ec).type();
      using T = std::filesystem::file_type;
      if (type == T::directory || type == T::socket || type == T::block) {
        err_ << "korprog: " << c.spec->name << ": cannot save to " << c.file << ": it is a "
             << (type == T::directory ? "folder" : type == T::socket ? "socket" : "block device") << "\n";
        return false;
      }
    }
    if (!checkRange(c, prom)) return false;
    commands_.push_back(std::move(c));
  }
  return true;
}

bool Korprog::prepareSerial() {
  if (o_.serial.empty()) return true;
  std::string why;
  serial_ = SerialSpec::Parse(o_.serial, &why);
  if (!serial_) {
    err_ << "korprog: " << why << "\n";
    return false;
  }
  for (const Command& c : commands_) {
    if (c.spec->cmd != Cmd::Program && c.spec->cmd != Cmd::Auto) continue;
    const std::uint32_t last = serial_->address + static_cast<std::uint32_t>(serial_->width) - 1;
    if (serial_->address < c.start || last > c.end) {
      err_ << "korprog: --serial: " << hex4(serial_->address) << "-" << hex4(last) << " lies outside "
           << hex4(c.start) << "-" << hex4(c.end) << "\n";
      return false;
    }
    // A number over the image's own code would break the part; an image that
    // reserves it with placeholder bytes says so with --serial-overwrite.
    const auto held = c.image.bytes.lower_bound(serial_->address);
    if (!o_.serialOverwrite && held != c.image.bytes.end() && held->first <= last) {
      err_ << "korprog: --serial: " << hex4(serial_->address) << "-" << hex4(last) << " holds bytes of " << c.file
           << " (at " << hex4(held->first) << "): give --serial-overwrite if they are placeholders for the number\n";
      return false;
    }
  }
  std::string path = o_.serialState;
  if (path.empty()) {
    std::string name = project_.IsOpen() ? std::filesystem::path(o_.project).stem().string() : project_.device;
    path = DefaultSerialStatePath(name);
  }
  counter_ = std::make_unique<SerialCounter>(path, *serial_);
  // The state is read and checked once, before anything is sent.
  if (!counter_->Open(&why)) {
    err_ << "korprog: " << why << "\n";
    return false;
  }
  return true;
}

void Korprog::showStatus(ProgStatus& s) {
  seen_ = {};
  seen_.ran = true;
  std::string shown, shownSum;
  int shownTenth = -1;
  bool barOpen = false;
  auto endBar = [&] {
    if (barOpen) report_ << "\n";
    barOpen = false;
  };
  printFrames();  // those before the window opened come before its title
  report_ << s.title << "\n";
  int shownPercent = -1;
  s.onChange = [&] {
    if (o_.verbose) endBar(), printFrames();
    if (s.message.find("Fail") != std::string::npos || s.checksumText == "Failed!") seen_.sawFail = true;
    const int percent = s.progressMax ? static_cast<int>(std::uint64_t(s.progress) * 100 / s.progressMax)
                                      : (s.progress ? 100 : 0);
    auto progress = [&] {
      if ((s.progress == 0 && percent == 0) || percent == shownPercent) return;
      shownPercent = percent;
      if (terminal_) {
        const int filled = percent * 40 / 100;
        report_ << "\r  [" << std::string(static_cast<std::size_t>(filled), '#')
                << std::string(static_cast<std::size_t>(40 - filled), '.') << "] " << percent << "%";
        barOpen = true;
      } else if (percent / 10 != shownTenth) {
        shownTenth = percent / 10;
        report_ << "  " << percent << "%\n";
      }
    };
    auto texts = [&] {
      if (!s.message.empty() && s.message != shown) {
        endBar();
        report_ << "  " << s.message << "\n";
        shown = s.message;
      }
      if (!s.checksumText.empty() && s.checksumText != shownSum) {
        endBar();
        report_ << "  checksum " << s.checksumText << "\n";
        shownSum = s.checksumText;
        if (const auto v = ParseHexAddress(s.checksumText.substr(s.checksumText.rfind('x') + 1));
            v && s.checksumText.rfind("0x", 0) == 0)
          seen_.sums.push_back(static_cast<std::uint16_t>(*v));
      }
    };
    // A stream's first record names what runs, its last moves the progress to
    // the end: each shows in that order.
    if (shownPercent < 0) texts(), progress();
    else progress(), texts();
    report_.flush();  // a script or a log follows the part as it is programmed
  };
  seen_.ok = s.Run();
  endBar();
  seen_.message = s.message;
  seen_.checksumText = s.checksumText;
  seen_.checksum = s.checksum();
  s.onChange = nullptr;
  s.CloseWindow();
  report_.flush();
}

bool Korprog::otpOp(int op, const std::string& start, const std::string& end) {
  seen_ = {};
  prompts_.last.clear();
  otp_->SelectOperation(op);
  if (otp_->operation() != op) {
    prompts_.last = "the operation is not available now";
    return false;
  }
  if (!start.empty()) otp_->startText = start, otp_->endText = end;
  const bool ok = otp_->Ok();
  if (!ok && op != kOpDownload && otp_->operation() == kOpDownload && prompts_.last.empty())
    prompts_.last = "the pod holds another family: its interface file was loaded, run again";
  return ok;
}

bool Korprog::promOp(int op, const std::string& start, const std::string& end) {
  seen_ = {};
  prompts_.last.clear();
  prom_->SelectOperation(op);
  if (prom_->operation() != op) {
    prompts_.last = "the operation is not available now";
    return false;
  }
  if (!start.empty()) prom_->startText = start, prom_->endText = end;
  const bool ok = prom_->Ok();
  if (!ok && op != kOpDownload && prom_->operation() == kOpDownload && prompts_.last.empty())
    prompts_.last = "the pod holds another family: its interface file was loaded, run again";
  return ok;
}

// Why the last operation failed: the link, the programmer's silence, its
// report, or the dialog's message.
Result Korprog::failure(const std::string& fallback) {
  Result r;
  r.status = kKorprogFailed;
  if (interrupted_) {
    r.status = kKorprogInterrupted;
    r.text = "Ctrl+C (or SIGTERM) ended the wait";
    r.fields["reason"] = "interrupted";
  } else if (linkLost()) {
    r.text = "the link was lost";
    r.fields["reason"] = "link";
  } else if (seen_.ran && !seen_.ok && !seen_.sawFail && seen_.message.find(" Failed!!!") == std::string::npos) {
    r.status = kKorprogTimeout;
    r.text = "the programmer fell silent";
    r.fields["reason"] = "timeout";
  } else if (seen_.ran && !seen_.ok) {
    // A failed blank check after an erase shows "Failed!" in place of a text.
    r.text = seen_.checksumText == "Failed!" || seen_.message == "Failed!" ? "the part is not blank after the erase"
                                                                            : seen_.message;
    r.fields["reason"] = "part";
  } else {
    r.text = !prompts_.last.empty() ? prompts_.last : fallback;
    r.fields["reason"] = "refused";
  }
  return r;
}

std::optional<ProgImage> Korprog::readBack(std::uint32_t start, std::uint32_t end, Result& why) {
  if (!otpOp(kOpCopy, hex4(start), hex4(end))) {
    why = failure("Copy error...");
    return std::nullopt;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "korprog.XXXXXX").string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    why.status = kKorprogFailed;
    why.text = "cannot make a temporary file";
    return std::nullopt;
  }
  ::close(fd);
  bool saving = false;
  const bool saved = SaveProgramFile(*ctx_, tmpl, start, end, saving);
  ProgImage img;
  std::string error;
  const bool ok = saved && img.Read(tmpl, &error);
  ::unlink(tmpl.c_str());
  if (!ok) {
    why = failure(saved ? error : "Memory save fail...");
    return std::nullopt;
  }
  return img;
}

std::map<std::uint32_t, std::uint8_t> Korprog::serialCells(std::uint64_t number) const {
  std::map<std::uint32_t, std::uint8_t> cells;
  // The counter only hands out numbers that fit.
  const std::vector<std::uint8_t> bytes = serial_->Encode(number).value_or(std::vector<std::uint8_t>{});
  for (std::size_t i = 0; i < bytes.size(); ++i) cells[serial_->address + static_cast<std::uint32_t>(i)] = bytes[i];
  return cells;
}

void Korprog::spoil(std::uint64_t number, Result& r) {
  partSpoiled_ = true;
  std::string why;
  if (!counter_->Spoil(number, &why)) err_ << "korprog: " << why << "\n";
  r.text += "; serial " + std::to_string(number) + " spoiled";
  r.fields["serial"] = number;
  r.fields["spoiled"] = true;
}

void Korprog::handBack(std::uint64_t number, Result& r) {
  std::string why;
  if (!counter_->GiveBack(number, &why)) err_ << "korprog: " << why << "\n";
  r.text += "; serial " + std::to_string(number) + " handed back";
  r.fields["serial"] = number;
  r.fields["handedBack"] = true;
}

// The image with its serial number, for the download to read by a name: a
// temporary file, removed at once where /proc names it by its descriptor (so
// a run killed meanwhile leaves nothing behind), else once it was read.
class TempImage {
 public:
  TempImage() = default;
  TempImage(const TempImage&) = delete;
  TempImage& operator=(const TempImage&) = delete;
  ~TempImage() { release(); }
  // The name the download reads; empty with *error on failure.
  std::string write(const std::string& text, std::string* error) {
    std::string tmp = (std::filesystem::temp_directory_path() / "korprog-serial.XXXXXX").string();
    fd_ = ::mkstemp(tmp.data());
    if (fd_ < 0) {
      *error = "cannot make a temporary file: " + std::string(std::strerror(errno));
      return {};
    }
    const std::string byFd = "/proc/self/fd/" + std::to_string(fd_);
    const bool unlinked = ::access(byFd.c_str(), R_OK) == 0 && ::unlink(tmp.c_str()) == 0;
    if (!unlinked) path_ = tmp;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = "cannot write " + tmp + ": " + std::strerror(errno);
        release();
        return {};
      }
      done += static_cast<std::size_t>(n);
    }
    return unlinked ? byFd : tmp;
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    fd_ = -1;
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;  // while the file still has a name
};

Result Korprog::program(Command& c, bool automatic) {
  Result r;
  std::optional<std::uint64_t> number;
  std::string image = c.file;
  TempImage held;  // the patched image, until the download read it
  if (counter_) {
    std::string why;
    number = counter_->Take(&why);
    if (!number) return {kKorprogFailed, why, json::object()};
    ProgImage patched = c.image;
    for (const auto& [address, value] : serialCells(*number)) patched.bytes[address] = value;
    std::string text;
    image = patched.Text(&text, &why) ? held.write(text, &why) : std::string();
    if (image.empty()) {
      r = {kKorprogFailed, "cannot write the image with its serial number: " + why, json::object()};
      handBack(*number, r);
      return r;
    }
    r.fields["serial"] = *number;
  }
  prompts_.openAnswer = image;
  bool ok = otpOp(kOpDownload);
  held.release();  // the download has read it
  bool started = false;  // the program operation went to the part
  if (!ok) r = failure("Download fail...");
  if (ok) {
    const int op = automatic ? kOpAuto : kOpProgram;
    ok = otpOp(op, c.startText, c.endText);
    if (!ok) {
      // Sent once its frame went out (the status window opened, or the
      // frame's own failure was reported); refused before that otherwise.
      started = seen_.ran || prompts_.last == FindOtpFunction(op)->error;
      r = failure(automatic ? "Auto programming error..." : "Programming error...");
    }
  }
  if (!ok) {
    if (number && started) {
      partNumber_ = number;
      spoil(*number, r);
    } else if (number) {
      handBack(*number, r);
    }
    return r;
  }
  if (number) partNumber_ = number, partSpoiled_ = false;
  serialBytes_ = number ? serialCells(*number) : std::map<std::uint32_t, std::uint8_t>{};
  const std::uint32_t n = c.end - c.start + 1;
  r.text = std::to_string(n) + " bytes";
  r.fields["bytes"] = n;
  // The automatic sequence shows the erase's checksum first (with "erase")
  // and the options' after the programming's.
  std::optional<std::uint16_t> sum = seen_.checksum;
  if (automatic) {
    const std::size_t at = otp_->options().mtpErase && IsMultiTime(otp_->device()->memoryType) ? 1 : 0;
    sum.reset();
    if (at < seen_.sums.size()) sum = seen_.sums[at];
  }
  if (sum) {
    r.text += ", checksum 0x" + hex4(*sum);
    r.fields["checksum"] = "0x" + hex4(*sum);
  }
  if (number) r.text += ", serial " + std::to_string(*number);
  return r;
}

// read and prom-read: the range copied into the buffer, then saved to the file.
Result Korprog::saveRange(Command& c, bool (Korprog::*op)(int, const std::string&, const std::string&)) {
  if (!(this->*op)(kOpCopy, c.startText, c.endText)) return failure("Copy error...");
  const std::optional<std::uint16_t> sum = seen_.checksum;
  prompts_.saveAnswer = c.file;
  if (!(this->*op)(kOpSave, c.startText, c.endText)) return failure("Memory save fail...");
  Result r;
  const std::uint32_t n = c.end - c.start + 1;
  r.text = std::to_string(n) + " bytes to " + c.file;
  r.fields["bytes"] = n;
  r.fields["file"] = c.file;
  if (sum) {
    r.text += ", checksum 0x" + hex4(*sum);
    r.fields["checksum"] = "0x" + hex4(*sum);
  }
  return r;
}

Result Korprog::read(Command& c) { return saveRange(c, &Korprog::otpOp); }

Result Korprog::checksum(Command& c) {
  const int op = c.memoryChecksum ? kOpVerifyMemory : kOpVerifyDevice;
  if (!otpOp(op, c.startText, c.endText))
    return failure(c.memoryChecksum ? "Verify memory checksum error..." : "Verify OTP checksum error...");
  Result r;
  const char* which = c.memoryChecksum ? "memory" : "device";
  r.fields["which"] = which;
  if (!seen_.checksum) {
    r.status = kKorprogFailed;
    r.text = std::string("the programmer reported no ") + which + " checksum";
    return r;
  }
  r.text = std::string(which) + " checksum 0x" + hex4(*seen_.checksum) + " (" + c.startText + "-" + c.endText + ")";
  r.fields["checksum"] = "0x" + hex4(*seen_.checksum);
  return r;
}

Result Korprog::verify(Command& c) {
  Result r;
  const auto part = readBack(c.start, c.end, r);
  if (!part) return r;
  std::uint32_t compared = 0;
  ProgImage image = c.image;
  for (const auto& [address, value] : serialBytes_) image.bytes[address] = value;
  for (const auto& [address, wrote] : image.bytes) {
    if (address < c.start || address > c.end) continue;
    const std::uint8_t got = part->At(address).value_or(0xFF);
    ++compared;
    if (got != wrote) {
      r.status = kKorprogFailed;
      r.text = "at 0x" + hex4(address) + ": wrote " + HexText(wrote, 2) + ", read " + HexText(got, 2);
      r.fields["address"] = "0x" + hex4(address);
      r.fields["wrote"] = HexText(wrote, 2);
      r.fields["read"] = HexText(got, 2);
      return r;
    }
  }
  // The part's own checksum must agree with what was read.
  if (!otpOp(kOpVerifyDevice, hex4(c.start), hex4(c.end))) return failure("Verify OTP checksum error...");
  const std::uint16_t expected = part->Sum(c.start, c.end);
  if (!seen_.checksum || *seen_.checksum != expected) {
    r.status = kKorprogFailed;
    r.text = "device checksum " + (seen_.checksum ? "0x" + hex4(*seen_.checksum) : std::string("missing")) +
             ", the bytes read sum to 0x" + hex4(expected);
    return r;
  }
  r.text = std::to_string(compared) + " bytes, checksum 0x" + hex4(expected);
  r.fields["bytes"] = compared;
  r.fields["checksum"] = "0x" + hex4(expected);
  return r;
}

Result Korprog::blank(Command& c) {
  Result r;
  const auto part = readBack(c.start, c.end, r);
  if (!part) return r;
  for (std::uint32_t a = c.start; a <= c.end; ++a) {
    const std::uint8_t v = part->At(a).value_or(0xFF);
    if (v != 0xFF) {
      r.status = kKorprogFailed;
      r.text = "at 0x" + hex4(a) + ": holds " + HexText(v, 2);
      r.fields["address"] = "0x" + hex4(a);
      r.fields["read"] = HexText(v, 2);
      return r;
    }
  }
  const std::uint32_t n = c.end - c.start + 1;
  r.text = std::to_string(n) + " bytes blank";
  r.fields["bytes"] = n;
  return r;
}

Result Korprog::direct(Command& c) {
  const ProgFunction* f = FindOtpFunction(c.spec->op);
  if (!otpOp(c.spec->op, c.startText, c.endText)) return failure(f->error);
  Result r;
  r.text = f->title;
  // Only an erase reports a checksum worth reading: the blank part's.
  if (c.spec->op == kOpEraseMtp && seen_.checksum) {
    r.text = "blank checksum 0x" + hex4(*seen_.checksum);
    r.fields["checksum"] = "0x" + hex4(*seen_.checksum);
  }
  return r;
}

Result Korprog::promProgram(Command& c) {
  prompts_.openAnswer = c.file;
  if (!promOp(kOpDownload, {}, {})) return failure("Download fail...");
  if (!promOp(kOpProgram, c.startText, c.endText)) return failure("Programming error...");
  Result r;
  const std::uint32_t n = c.end - c.start + 1;
  r.text = std::to_string(n) + " bytes";
  r.fields["bytes"] = n;
  if (seen_.checksum) {
    r.text += ", checksum 0x" + hex4(*seen_.checksum);
    r.fields["checksum"] = "0x" + hex4(*seen_.checksum);
  }
  return r;
}

Result Korprog::promVerify(Command& c) {
  if (!promOp(kOpVerifyDevice, c.startText, c.endText)) return failure("Verify PROM checksum error...");
  const auto part = seen_.checksum;
  if (!promOp(kOpVerifyMemory, c.startText, c.endText)) return failure("Verify memory checksum error...");
  const auto memory = seen_.checksum;
  Result r;
  if (!part || !memory || *part != *memory) {
    r.status = kKorprogFailed;
    r.text = "PROM checksum " + (part ? "0x" + hex4(*part) : std::string("missing")) + ", memory checksum " +
             (memory ? "0x" + hex4(*memory) : std::string("missing"));
    return r;
  }
  r.text = "checksum 0x" + hex4(*part);
  r.fields["checksum"] = "0x" + hex4(*part);
  return r;
}

Result Korprog::promRead(Command& c) { return saveRange(c, &Korprog::promOp); }

Result Korprog::run(Command& c) {
  switch (c.spec->cmd) {
    case Cmd::Program: return program(c, false);
    case Cmd::Auto: return program(c, true);
    case Cmd::Read: return read(c);
    case Cmd::Checksum: return checksum(c);
    case Cmd::Verify: return verify(c);
    case Cmd::Blank: return blank(c);
    case Cmd::PromProgram: return promProgram(c);
    case Cmd::PromVerify: return promVerify(c);
    case Cmd::PromRead: return promRead(c);
    default: return direct(c);
  }
}

const char* statusWord(int status) {
  return status == kKorprogOk            ? "ok"
         : status == kKorprogTimeout     ? "timeout"
         : status == kKorprogInterrupted ? "interrupted"
                                         : "failed";
}

// "2026-12-14T05:31:07.250Z"
std::string utcStamp(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm {};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

double roundedSeconds(double s) { return std::round(s * 1000) / 1000; }

std::string secondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

void Korprog::printResult(const Command& c, const Result& r, const std::string& time, double seconds) {
  const char* status = statusWord(r.status);
  if (o_.json) {
    json j = r.fields;
    j["command"] = c.spec->name;
    j["status"] = status;
    j["ok"] = r.status == kKorprogOk;
    j["start"] = c.startText;
    j["end"] = c.endText;
    if (!c.file.empty()) j["file"] = c.file;
    if (r.status != kKorprogOk) j["error"] = r.text;
    j["time"] = time;
    j["device"] = otp_->device() ? json(otp_->device()->name) : json(nullptr);
    j["port"] = link_.portSettings.portName;
    j["duration"] = roundedSeconds(seconds);
    if (partNumber_ && !j.contains("serial")) j["serial"] = *partNumber_;
    out_ << j.dump() << "\n";
  } else if (r.status == kKorprogOk) {
    out_ << c.spec->name << ": ok, " << r.text << "\n";
  } else if (r.text.rfind("at 0x", 0) == 0) {
    out_ << c.spec->name << ": " << status << " " << r.text << "\n";
  } else {
    out_ << c.spec->name << ": " << status << ": " << r.text << "\n";
  }
  out_.flush();
}

// "summary: 2 of 3 commands ok, verify failed, serial 1001 spoiled, 1.20 s"
void Korprog::printSummary(int status, std::size_t ran, const Command* failed, double seconds) {
  const std::size_t total = commands_.size(), succeeded = failed ? ran - 1 : ran;
  if (o_.json) {
    json j;
    j["command"] = "summary";
    j["status"] = statusWord(status);
    j["ok"] = status == kKorprogOk;
    j["commands"] = total;
    j["succeeded"] = succeeded;
    j["notRun"] = total - ran;
    if (failed) j["failed"] = failed->spec->name;
    if (partNumber_) j["serial"] = *partNumber_, j["spoiled"] = partSpoiled_;
    j["device"] = otp_->device() ? json(otp_->device()->name) : json(nullptr);
    j["port"] = link_.portSettings.portName;
    j["duration"] = roundedSeconds(seconds);
    out_ << j.dump() << "\n";
  } else {
    out_ << "summary: " << succeeded << " of " << total << " commands ok";
    if (failed) out_ << ", " << failed->spec->name << " " << statusWord(status);
    else if (status != kKorprogOk) out_ << ", " << statusWord(status);
    if (total > ran) out_ << ", " << total - ran << " not run";
    if (partNumber_) out_ << ", serial " << *partNumber_ << (partSpoiled_ ? " spoiled" : "");
    out_ << ", " << secondsText(seconds) << "\n";
  }
  out_.flush();
}

// The operation a frame to the emulator asks for, by its command byte.
const char* frameOperation(std::uint8_t command) {
  using namespace wire;
  switch (command) {
    case kCmdProgramRecord: return "program record";
    case kCmdSegmentRecord: return "segment record";
    case kCmdReadHistory: return "read history";
    case kCmdMemory: return "memory";
    case kCmdRunControl: return "run control";
    case kCmdControlRegister: return "control register";
    case kCmdBreakFlag: return "break flag";
    case kCmdReadFlags: return "read flags";
    case kCmdClearAllFlags: return "clear flags";
    case kCmdProgramming: return "programming";
    case kCmdUnacknowledged: return "unacknowledged";
    case kCmdSetBaud: return "set baud";
    case kCmdComDatRecord: return "Com.Dat record";
    case kCmdEidRecord: return "EID record";
    case kCmdClockWord: return "clock word";
    case kCmdSystemBegin: return "system files begin";
    case kCmdReadMemory: return "read memory";
    case kCmdSelectBank: return "select bank";
    case kCmdClockDirect: return "clock";
    case kCmdWatchRead: return "watch read";
    case kCmdWriteProgram: return "write program";
    case kCmdWriteAttributes: return "write attributes";
    case kCmdWriteExternal: return "write external";
    case kCmdEosRecord: return "EOS record";
    case kCmdTargetVcc: return "target Vcc";
    case kCmdIdentity: return "identity";
    case kCmdSystemEnd: return "system files end";
    case kCmdDornInfo: return "Dorn information";
    default: return nullptr;
  }
}

void Korprog::printFrames() {
  if (!o_.verbose || !link_.IsCommLogOn()) return;
  const std::vector<std::string>& log = link_.commLog();
  // The log holds a heading ("Host->Dorn") and the bytes in hexadecimal, or
  // a note. A frame is the start byte, the count (2), P1, P2, the command.
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].find("->") == std::string::npos || i + 1 >= log.size()) {
      report_ << "  link: " << log[i] << "\n";
      continue;
    }
    const bool sent = log[i].rfind("Host", 0) == 0;
    const std::string hex = Trim(log[++i]);
    const auto byteAt = [&](std::size_t at) {
      return static_cast<std::uint8_t>(std::stoi(hex.substr(at * 2, 2), nullptr, 16));
    };
    constexpr std::size_t kCommandAt = 1 + wire::kCommandOffset;
    std::string what = sent ? "sent" : "received";
    if (sent && hex.size() / 2 > kCommandAt && byteAt(0) == wire::kStartByte) {
      const std::uint8_t command = byteAt(kCommandAt);
      if (const char* name = frameOperation(command)) what += std::string(" ") + name + " (" + HexText(command, 2) + ")";
    } else if (!sent && hex.size() >= 4) {
      // ";||" acknowledges a frame, ";~" starts a text, ':' a reply frame.
      what += hex == "3B7C7C" ? " acknowledgement" : hex.compare(0, 4, "3B7E") == 0 ? " text" : byteAt(0) == wire::kStartByte ? " reply" : "";
    }
    report_ << "  " << what << ", " << hex.size() / 2 << " bytes: "
            << (hex.size() > 32 ? hex.substr(0, 32) + "..." : hex) << "\n";
  }
  link_.StartCommLog();  // emptied: each frame is printed once
  report_.flush();
}

// "erase,smart,ldc,read,lock" or "none".
bool parseAutoOptions(const std::string& text, AutoOptions& o, std::string* error) {
  o = {};
  if (text == "none") return true;
  std::string word;
  std::vector<std::string> words;
  for (char ch : text + ",") {
    if (ch != ',') {
      word += ch;
      continue;
    }
    words.push_back(word);
    word.clear();
  }
  for (const std::string& w : words) {
    if (w == "erase") o.mtpErase = true;
    else if (w == "smart") o.smartOption = true;
    else if (w == "ldc") o.ldcProtection = true;
    else if (w == "read") o.readProtection = true;
    else if (w == "lock") o.hardLock = true;
    else {
      *error = "--auto-options: unknown option \"" + w + "\" (erase, smart, ldc, read, lock, none)";
      return false;
    }
  }
  return true;
}

int Korprog::Run(const ProgSimHook& registerSim) {
  if (!loadInstallation()) return kKorprogRefused;
  link_.setModel(model_);
  link_.portSettings.portName = o_.port == "sim" ? "SIM" : o_.port;
  link_.portSettings.baudRate = o_.baud;
  link_.options.delayCount = env_.defaultDelayCnt > 0 ? env_.defaultDelayCnt : 7;
  link_.options.portMap = env_.portMap;
  startup_ = std::make_unique<Startup>(link_, startupPrompts_, ss_, hasDevice_ ? &device_ : nullptr);
  startup_->onWarning = [this](const std::string& w) { err_ << "korprog: warning: " << w << "\n"; };
  ProjectSettings* project = project_.IsOpen() ? &project_ : nullptr;
  services_ = std::make_unique<SessionProgrammingServices>(*startup_, link_, project, downloaded_);
  ctx_ = std::make_unique<ProgrammingContext>(
      ProgrammingContext{link_, prompts_, *services_, env_, project, env_.InstallRoot()});

  // The dialogs as they open; nothing is sent yet.
  if (!project_.device.empty()) env_.devName = project_.device;
  OtpModel::ForgetLastDevice();
  otp_ = std::make_unique<OtpModel>(*ctx_);
  prom_ = std::make_unique<PromModel>(*ctx_);
  const int ticks = std::max(1, static_cast<int>(std::ceil(o_.timeout * 10)));
  for (ProgDialogModel* m : {static_cast<ProgDialogModel*>(otp_.get()), static_cast<ProgDialogModel*>(prom_.get())}) {
    m->statusSilenceTicks = ticks;
    m->statusTickMs = 100;
    m->showStatus = [this](ProgStatus& s) {
      showStatus(s);
      return ProgStatus::Close::Closed;
    };
  }
  otp_->Show();
  prom_->Show();
  if (!project_.device.empty()) {
    std::string upper = project_.device;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The dialog would fall back on another device; a command line must not.
    if (!otp_->device() || otp_->device()->name != upper) missingDevice_ = project_.device;
  }
  {
    const std::string& k = o_.prom;
    static const struct { const char* name; bool eeprom; int page; } kKinds[] = {
        {"eprom", false, 1}, {"eeprom", true, 1}, {"eeprom:0", true, 0}, {"eeprom:32", true, 1},
        {"eeprom:64", true, 2}, {"eeprom:128", true, 3}};
    bool found = false;
    for (const auto& kind : kKinds)
      if (k == kind.name) prom_->eeprom = kind.eeprom, prom_->pageType = kind.page, found = true;
    if (!found) {
      err_ << "korprog: --prom must be eprom, eeprom, eeprom:0, eeprom:32, eeprom:64 or eeprom:128\n";
      return kKorprogRefused;
    }
  }
  if (o_.autoOptions) {
    AutoOptions a;
    std::string why;
    if (!parseAutoOptions(*o_.autoOptions, a, &why)) {
      err_ << "korprog: " << why << "\n";
      return kKorprogRefused;
    }
    if (otp_->device()) {
      const OtpModel::OptionBoxes b = otp_->optionBoxes();
      const struct { bool chosen, box; const char* name; } checks[] = {
          {a.mtpErase, b.erase, "erase"}, {a.smartOption, b.smart, "smart"}, {a.ldcProtection, b.ldc, "ldc"},
          {a.readProtection, b.read, "read"}, {a.hardLock, b.hardLock, "lock"}};
      for (const auto& ch : checks)
        if (ch.chosen && !ch.box) {
          err_ << "korprog: --auto-options: " << ch.name << " is not available for " << deviceText() << "\n";
          return kKorprogRefused;
        }
    }
    otp_->StoreOptions(a);
  }
  if (!parseCommands() || !prepareSerial()) return kKorprogRefused;

  // ---- the link
  if (link_.portSettings.portName == "SIM") {
    if (!registerSim) {
      err_ << "korprog: the simulated emulator is not part of this build\n";
      return kKorprogRefused;
    }
    std::string why;
    if (!registerSim(ProgSimRequest{model_, env_.InstallRoot(), ss_.device, o_.partFile, o_.partFault}, &why)) {
      err_ << "korprog: " << why << "\n";
      return kKorprogRefused;
    }
  }
  // Ctrl+C ends the wait under way as "Close" would: the command fails, its
  // serial number goes back, and nothing further is sent.
  const SignalActions savedSignals;
  waiter_.onStop = [this] {
    interrupted_ = true;
    link_.setCommandActive(false);
  };
  waiter_.installStopSignal();
  if (o_.verbose) link_.StartCommLog();
  if (const Status opened = link_.OpenLink(); !opened) {
    err_ << "korprog: Can not open commport... (" << link_.portSettings.portName
         << (opened.detail.empty() ? "" : ": " + opened.detail) << ")\n";
    return kKorprogFailed;
  }
  int status = kKorprogOk;
  if (services_->DetectEmulator() != 0) {
    err_ << "korprog: Communication error... (no emulator answers on " << link_.portSettings.portName << ")\n";
    status = kKorprogFailed;
  } else if (Capabilities(model_).systemFiles && !services_->PrepareSystemFiles()) {
    // As a debug session starts: the programmer answers for the pod once the
    // emulator's system files are in.
    err_ << "korprog: the emulator's system files could not be loaded\n";
    status = kKorprogFailed;
  }
  printFrames();
  const auto runStarted = std::chrono::steady_clock::now();
  std::size_t ran = 0;
  const Command* failed = nullptr;
  for (Command& c : commands_) {
    if (status != kKorprogOk) break;
    const std::string time = utcStamp(std::chrono::system_clock::now());
    const auto started = std::chrono::steady_clock::now();
    Result r = run(c);
    printFrames();
    ++ran;
    // The part carries its number once programming started: any command
    // failing after that spends it.
    if (r.status != kKorprogOk && partNumber_ && !partSpoiled_) spoil(*partNumber_, r);
    printResult(c, r, time, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    status = r.status;
    if (status != kKorprogOk) failed = &c;
    // A signal that came between two waits is seen here.
    waiter_.processEvents();
    if (interrupted_ && status == kKorprogOk) status = kKorprogInterrupted;
  }
  // Ended between two commands: the part that started programming failed too.
  if (status != kKorprogOk && partNumber_ && !partSpoiled_) {
    Result said;
    spoil(*partNumber_, said);
    err_ << "korprog: the run was interrupted" << said.text << "\n";
  }
  if (commands_.size() > 1 && ran > 0)
    printSummary(status, ran, failed,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count());
  link_.CloseLink();
  return status;
}

}  // namespace

int RunKorprog(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const ProgSimHook& registerSim, bool terminal) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      out << kKorprogUsage;
      return kKorprogOk;
    }
    if (a == "--version" || a == "-V") {
      kor::PrintPackageVersion(out, "korprog");
      return kKorprogOk;
    }
  }
  Options o;
  std::string error;
  if (!parseArgs(args, o, &error)) {
    err << "korprog: " << error << "\n(korprog --help shows the usage)\n";
    return kKorprogRefused;
  }
  Korprog k(std::move(o), out, err, terminal);
  return k.Run(registerSim);
}

}  // namespace tarvik
