// korprog's run: the command table, the commands as the words give them, and
// the class that drives the OTP/MTP and PROM dialogs' models for them. The
// pieces live in korprog.cpp (the run), commands.cpp (the table and its
// handlers), serial_use.cpp (the serial number of a part) and output.cpp
// (what is printed).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide/korprog/image.h"
#include "ide/korprog/korprog.h"
#include "ide/korprog/options.h"
#include "ide/korprog/serial.h"
#include "ide/link/emulator_link.h"
#include "ide/link/registers/register_model.h"
#include "ide/link/waiter.h"
#include "ide/programming/otp_model.h"
#include "ide/programming/prom_model.h"
#include "ide/programming/session_services.h"
#include "ide/prompts/console_prompts.h"
#include "ide/session/session_settings.h"
#include "ide/session/startup.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/project.h"

namespace tarvik {

class Korprog;
struct Command;

// How a command ended: its exit status, the words after "ok, " or "failed: ",
// and the fields of its JSON object.
struct CommandReport {
  int status = kKorprogOk;
  std::string text;
  nlohmann::json fields = nlohmann::json::object();

  bool ok() const { return status == kKorprogOk; }
  // A failure korprog itself finds (a comparison, a file of its own).
  static CommandReport Failed(std::string text) {
    return CommandReport{kKorprogFailed, std::move(text), nlohmann::json::object()};
  }
};

// Which dialog a command works through.
enum class ProgMemory { Otp, Prom };

// One word of the command table and what it takes before anything is sent.
struct CommandSpec {
  const char* name;
  bool file;        // takes FILE.hex
  bool range;       // takes [START END]
  bool readsImage;  // FILE is an image to program or compare with (else read writes it)
  bool serial;      // --serial writes the part's number into the image
  ProgMemory memory;
  int op;           // the dialog's operation the device must offer (else -1)
  CommandReport (Korprog::*handler)(Command&);
};
const CommandSpec* FindCommand(const std::string& word);

struct Command {
  const CommandSpec* spec = nullptr;
  std::string file;
  std::string startText, endText;  // the range as the dialog's edits hold it
  std::uint32_t start = 0, end = 0;
  bool memoryChecksum = false;     // checksum memory
  ProgImage image;                 // the image of a command that readsImage
};

// Texts shared by the pieces.
inline std::string Hex4(std::uint32_t v) { return HexText(v, 4); }
std::string UtcStamp(std::chrono::system_clock::time_point t);  // "2026-12-14T05:31:07.250Z"

class Korprog {
 public:
  Korprog(KorprogOptions o, std::ostream& out, std::ostream& err, bool terminal)
      : o_(std::move(o)), out_(out), err_(err), report_(o_.quiet ? nullOut_ : o_.json ? err : out),
        terminal_(terminal && !o_.json), startupPrompts_(err, "korprog: "), link_(waiter_),
        prompts_(err, "korprog: ") {}

  int Run(const ProgSimHook& registerSim);

  // ---- the handlers of the command table (commands.cpp)
  CommandReport program(Command& c);
  CommandReport autoProgram(Command& c);
  CommandReport read(Command& c);
  CommandReport checksum(Command& c);
  CommandReport verify(Command& c);
  CommandReport blank(Command& c);
  CommandReport direct(Command& c);
  CommandReport promProgram(Command& c);
  CommandReport promVerify(Command& c);
  CommandReport promRead(Command& c);

 private:
  // ---- the run (korprog.cpp)
  bool loadInstallation();
  // The dialogs as they open, with --prom and --auto-options; nothing is sent.
  bool openDialogs();
  // The simulated emulator on "SIM": kKorprogOk or kKorprogRefused.
  int registerSimulator(const ProgSimHook& registerSim);
  // Ctrl+C taken over, the port opened (false when it did not open).
  bool openPort();
  // The emulator answers and its system files are in: kKorprogOk, else
  // kKorprogFailed (the commands do not run).
  int checkEmulator();
  int runCommands(int status);

  // ---- the commands (commands.cpp)
  bool parseCommands();
  bool checkCommand(Command& c);
  bool checkRange(Command& c);
  ProgDialogModel& dialog(ProgMemory memory);
  // One operation of a dialog's OK over START..END as typed (the dialog's
  // own range when empty); its status window is printed.
  ProgOutcome operate(ProgMemory memory, int op, const std::string& start = {}, const std::string& end = {});
  // The one place an operation's failure becomes a report: Ctrl+C, the link,
  // the programmer's silence, the part, or the dialog's message (`fallback`
  // when it showed none).
  CommandReport failed(ProgOutcome outcome, const std::string& fallback);
  CommandReport programPart(Command& c, bool automatic);
  CommandReport saveRange(Command& c, ProgMemory memory);
  // The part start..end as it reads back (Copy, then a save to a temporary
  // file); nothing after a failure, which `why` then holds.
  std::optional<ProgImage> readBack(std::uint32_t start, std::uint32_t end, CommandReport& why);

  // ---- the serial number of the part (serial_use.cpp)
  bool prepareSerial();
  std::map<std::uint32_t, std::uint8_t> serialCells(std::uint64_t number) const;
  // The number a failed part keeps: recorded as spoiled, said in r.
  void spoil(std::uint64_t number, CommandReport& r);
  void handBack(std::uint64_t number, CommandReport& r);

  // ---- output (output.cpp)
  void showStatus(ProgStatus& s);
  void printResult(const Command& c, const CommandReport& r, const std::string& time, double seconds);
  void printSummary(int status, std::size_t ran, const Command* failed, double seconds);
  // -v: the frames the link exchanged since the last call.
  void printFrames();
  std::string deviceText() const;

  KorprogOptions o_;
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
  // The messages as "korprog: <caption>: <text>" lines on standard error:
  // the start-up's (system files, downloads) and the dialogs', whose file
  // dialogs are answered with the command's file.
  ConsolePrompts startupPrompts_;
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

}  // namespace tarvik
