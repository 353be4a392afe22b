// What korprog prints: the status window's reports, the result line (or JSON
// object) of each command, the summary, and with -v the frames exchanged.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "ide/korprog/commands.h"
#include "ide/link/protocol.h"
#include "ide/workspace/ini.h"

namespace tarvik {

using nlohmann::json;

// With no device chosen, messages such as the auto-options refusal show "(no device)".
std::string Korprog::deviceText() const {
  const ProgrammerDevice* d = otp_->device();
  return d ? d->name : "(no device)";
}

// The locals below hold what has already been printed, so that a report repeated by the model is
// printed once. The onChange closure captures them by reference and is installed only while
// s.Run() blocks.
void Korprog::showStatus(ProgStatus& s) {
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
    // With -v the bar line is ended first, so each frame starts on a line of its own.
    if (o_.verbose) endBar(), printFrames();
    // The product is taken in 64 bits so a large progress times 100 cannot overflow: 512 of 4096
    // gives 12. With no maximum, the percent is 0 until some progress shows, then 100.
    const int percent = s.progressMax ? static_cast<int>(std::uint64_t(s.progress) * 100 / s.progressMax)
                                      : (s.progress ? 100 : 0);
    auto progress = [&] {
      // No percent is printed while nothing has moved, or while it is the same as the last one
      // shown.
      if ((s.progress == 0 && percent == 0) || percent == shownPercent) return;
      shownPercent = percent;
      if (terminal_) {
        // The bar is 40 characters wide: 12% fills 4 with '#' and 36 with '.', and "\r" redraws it
        // over the same line.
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
      }
    };
    // A stream's first record names what runs, its last moves the progress to
    // the end: each shows in that order.
    if (shownPercent < 0) texts(), progress();
    else progress(), texts();
    report_.flush();  // a script or a log follows the part as it is programmed
  };
  s.Run();  // the model reads the verdict once the window closed
  endBar();
  // The closure refers to this function's locals, so it is cleared before they go out of scope.
  s.onChange = nullptr;
  s.CloseWindow();
  report_.flush();
}

namespace {

// Every other code, kKorprogFailed and kKorprogRefused included, prints as "failed".
const char* statusWord(int status) {
  return status == kKorprogOk            ? "ok"
         : status == kKorprogTimeout     ? "timeout"
         : status == kKorprogInterrupted ? "interrupted"
                                         : "failed";
}

// The result is rounded to milliseconds for JSON: 1.23456 s gives 1.235.
double roundedSeconds(double s) { return std::round(s * 1000) / 1000; }

std::string secondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

}  // namespace

// "2026-12-14T05:31:07.250Z"
std::string UtcStamp(std::chrono::system_clock::time_point t) {
  // Milliseconds since the epoch are split into whole seconds for gmtime_r and a remainder for the
  // three-digit fraction.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm {};
  ::gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

void Korprog::printResult(const Command& c, const CommandReport& r, const std::string& time, double seconds) {
  const char* status = statusWord(r.status);
  if (o_.json) {
    // The command's own fields come first, so a field with the same name as a key set below is
    // overwritten; a "serial" field, however, is kept over the part number.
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
  } else if (r.fields.contains("address")) {
    // A comparison that failed at an address reads "verify: failed at 0x0123: ...".
    out_ << c.spec->name << ": " << status << " " << r.text << "\n";
  } else {
    out_ << c.spec->name << ": " << status << ": " << r.text << "\n";
  }
  out_.flush();
}

// "summary: 2 of 3 commands ok, verify failed, serial 1001 spoiled, 1.20 s"
void Korprog::printSummary(int status, std::size_t ran, const Command* failed, double seconds) {
  // A failed command is among those that ran, so it is left out of the successes: with 3 commands
  // and the second failing, ran is 2, 1 succeeded and 1 was not run.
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
    // The comma operator sets both keys, but only when a part number exists.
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

namespace {

// The operation a frame to the emulator asks for, by its command byte.
const char* frameOperation(std::uint8_t command) {
  using namespace wire;
  // Unknown command bytes give nullptr, and the frame is then printed without a name.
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

}  // namespace

void Korprog::printFrames() {
  // Nothing is printed unless -v is set and the log is on; openPort starts the log only with -v.
  if (!o_.verbose || !link_.IsCommLogOn()) return;
  const std::vector<std::string>& log = link_.commLog();
  // The log holds a heading ("Host->Dorn") and the bytes in hexadecimal, or
  // a note. A frame is the start byte, the count (2), P1, P2, the command.
  for (std::size_t i = 0; i < log.size(); ++i) {
    // An entry without "->", or a heading with no bytes after it, is printed as a plain link note.
    if (log[i].find("->") == std::string::npos || i + 1 >= log.size()) {
      report_ << "  link: " << log[i] << "\n";
      continue;
    }
    // A heading that starts with "Host" marks a frame sent to the emulator; any other heading is a
    // frame received.
    const bool sent = log[i].rfind("Host", 0) == 0;
    const std::string hex = Trim(log[++i]);
    const auto byteAt = [&](std::size_t at) {
      return static_cast<std::uint8_t>(std::stoi(hex.substr(at * 2, 2), nullptr, 16));
    };
    // Counting from the start byte, this is the index of the command byte in the frame.
    constexpr std::size_t kCommandAt = 1 + wire::kCommandOffset;
    std::string what = sent ? "sent" : "received";
    // A sent frame is named only when it is long enough to hold the command byte and begins with
    // the start byte.
    if (sent && hex.size() / 2 > kCommandAt && byteAt(0) == wire::kStartByte) {
      const std::uint8_t command = byteAt(kCommandAt);
      if (const char* name = frameOperation(command)) what += std::string(" ") + name + " (" + HexText(command, 2) + ")";
    } else if (!sent && hex.size() >= 4) {
      // ";||" acknowledges a frame, ";~" starts a text, ':' a reply frame.
      what += hex == "3B7C7C" ? " acknowledgement" : hex.compare(0, 4, "3B7E") == 0 ? " text" : byteAt(0) == wire::kStartByte ? " reply" : "";
    }
    // At most 16 bytes (32 hex digits) are shown, followed by "..." when there are more, while the
    // count gives the full length.
    report_ << "  " << what << ", " << hex.size() / 2 << " bytes: "
            << (hex.size() > 32 ? hex.substr(0, 32) + "..." : hex) << "\n";
  }
  // Restarting the log empties it, so the next call prints only frames exchanged since this one.
  link_.StartCommLog();  // emptied: each frame is printed once
  report_.flush();
}

}  // namespace tarvik
