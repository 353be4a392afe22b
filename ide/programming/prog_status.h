// The programming status window's logic: it reads the programmer's report
// stream after a programming command, shows the message, progress and
// checksum, checks a blank part after an erase, and runs the automatic
// programming sequence. No windows here: the window shows the fields below.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ide/programming/prog_common.h"
#include "ide/programming/prog_outcome.h"

namespace tarvik {

// One report stream, decoded. Serial lines deliver bytes (Feed), USB reads
// deliver records (FeedRecord); both end in one of the results below.
class ReportDecoder {
 public:
  enum class Result { Running, Ended, Failed };

  // start..end: the progress range. blankCheck: a checksum must be that of an
  // erased range. direct: the final text of operations 10 to 12 chosen
  // directly is judged in any state.
  void Begin(std::uint32_t start, std::uint32_t end, bool blankCheck, bool direct);
  Result Feed(std::uint8_t byte);            // serial
  Result FeedRecord(const std::string& rec); // USB, one record
  // USB, one read: a read may hold several records or end inside one (the
  // bus may join packets), so records are cut at their markers and the rest
  // waits for the next read. Flush hands on what is left when the line falls
  // silent.
  Result FeedUsb(const std::string& bytes);
  Result Flush();
  Result result() const { return result_; }

  // What the window shows.
  std::string message;        // pnlMsg
  std::string checksumText;   // "0x1234", "Failed!" after a failed blank check
  std::uint32_t progress = 0, progressMax = 0;  // pbOTP
  std::string percentText = "0%";               // lbPer
  bool shownSuccess = false;                    // "Success!" was shown
  bool notBlank = false;  // Failed: the checksum after an erase is not a blank part's
  std::optional<std::uint16_t> checksum;        // the last checksum record

 private:
  void showAddress(std::uint32_t address);
  Result takeChecksum(const std::string& digits);
  Result finalText(const std::string& text);

  std::uint32_t start_ = 0, end_ = 0;
  bool blank_ = false, direct_ = false;
  int state_ = 0;
  std::string text_;
  std::string carry_;  // USB bytes not yet a whole record
  Result result_ = Result::Running;
};

// The 16-bit checksum of an erased range (0xFF per byte).
std::uint16_t BlankChecksum(std::uint32_t start, std::uint32_t end);

// Automatic programming options ("AutoProgramming Option").
struct AutoOptions {
  bool mtpErase = false, readProtection = false, ldcProtection = false, smartOption = false,
       hardLock = false;
};

// What the status window is asked to do.
struct StatusJob {
  int op = kOpProgram;
  int memoryType = kMemOtp;
  std::uint32_t start = 0, end = 0;
  bool prom = false;         // from the PROM dialog: no blank test, no sequence
  AutoOptions options;       // operation 0
  bool beep = false;         // "BeepFlag"
  ProgrammerBytes bytes;     // supply codes for the commands of the sequence
};

class ProgStatus {
 public:
  enum class Close { Closed, Continue };

  ProgStatus(EmulatorLink& link, Prompts& prompts, StatusJob job);

  // The window's fields.
  std::string title;
  std::string message;       // pnlMsg
  std::string checksumText;  // pnlCheckSum
  std::uint32_t progress = 0, progressMax = 0;
  std::string percentText = "0%";
  bool buttonsEnabled = true;
  // Called whenever a field changed (the window repaints).
  std::function<void()> onChange;

  // Silence that ends a wait: ticks of tickMs without a byte.
  int silenceTicks = 20;
  int tickMs = 1000;

  // The start request: waits for the report stream(s) and judges them. The
  // window's owner reads the verdict from outcome() once the window closed.
  ProgOutcome Run();
  const ProgOutcome& outcome() const { return outcome_; }
  // The checksum the last wait stored.
  std::optional<std::uint16_t> checksum() const { return checksum_; }
  // "Close": clears commandActive.
  void CloseWindow();
  Prompts& prompts() { return prompts_; }

  // One wait for a report stream (public for tests): Ok, PartRefused,
  // CheckFailed, Silent or Cancelled.
  ProgOutcome Wait(bool blankCheck, bool direct);

 private:
  void changed() { if (onChange) onChange(); }
  void sync(const ReportDecoder& d);
  ProgOutcome send(int op);
  ProgOutcome step(const std::string& label, int op);

  EmulatorLink& link_;
  Prompts& prompts_;
  StatusJob job_;
  ProgOutcome outcome_;
  std::optional<std::uint16_t> checksum_;
  std::vector<std::uint16_t> checksums_;  // every checksum shown, in order
};

// One job in the status window: shown through `show` when set (the dialogs'
// window), else run to its end unseen.
struct StatusOutcome {
  ProgOutcome outcome;  // the checksum only when the job did not fail
  bool retry = false;   // closed with "Continue..."
};
StatusOutcome RunStatusJob(EmulatorLink& link, Prompts& prompts, const StatusJob& job,
                           const std::string& title, int silenceTicks, int tickMs,
                           const std::function<ProgStatus::Close(ProgStatus&)>& show);

}  // namespace tarvik
