// What the OTP/MTP and PROM dialogs' models share: the fields both windows
// show, OK's loop (the port, the project's clock kept, "Continue..." runs the
// operation again), the status run after a programming command, the
// system files of another pod, and the memory save.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ide/programming/prog_common.h"
#include "ide/programming/prog_memory.h"
#include "ide/programming/prog_status.h"

namespace tarvik {

class ProgDialogModel {
 public:
  virtual ~ProgDialogModel() = default;
  Prompts& prompts() { return ctx_.prompts; }

  // ---- what the window shows
  std::string caption;
  int operation() const { return operation_; }
  std::string startText, endText;             // edSaddr, edEaddr
  std::string checksumText = "Check sum :";  // pnlCheckSum
  // The address edit OK found empty or not hexadecimal (the focus goes there).
  enum class Field { None, Start, End };
  Field invalidField = Field::None;
  std::optional<std::uint16_t> verifiedChecksum() const { return checksum_; }
  // A memory save is running (both buttons disabled).
  bool saving = false;
  // Called when fields changed (the window refreshes everything).
  std::function<void()> onChange;

  // ---- the status window: the window shows it modally and returns how it
  // was closed. Without a window the job runs and the window "closes".
  std::function<ProgStatus::Close(ProgStatus&)> showStatus;
  // Settings of the status windows this dialog opens (tests shorten them).
  int statusSilenceTicks = 20, statusTickMs = 1000;

  // "Vie&w memory".
  ProgMemoryView memory;
  bool memoryShown() const { return memoryShown_; }
  // Checking it loads the rows; false when the rows could not be read or the
  // dialog refuses the view for now.
  bool ShowMemory(bool on);

  // Address check of the typed range; refuses with "Must be input \"Start
  // Address\"", "Must be Hex value..." or "Address out of range..." (caption
  // "Warning"). The command carries 16-bit addresses.
  bool CheckAddresses(std::uint32_t& start, std::uint32_t& end) { return checkAddresses(start, end).ok(); }
  // The user's actions both dialogs have: a function chosen (ignored when it
  // is not available now), and "&OK" with the operation's outcome (a refusal
  // showed its message).
  virtual void SelectOperation(int op) = 0;
  virtual ProgOutcome Ok() = 0;
  // One operation over start..end, judged.
  virtual ProgOutcome RunOperation(int op, std::uint32_t start, std::uint32_t end) = 0;

 protected:
  ProgDialogModel(ProgrammingContext& ctx, std::string caption, int operation);
  // A range the part itself holds (beyond the 16-bit addresses).
  virtual bool InPartRange(std::uint32_t, std::uint32_t) const { return true; }
  virtual bool MemoryViewRefused() const { return false; }

  // OK: opens the port ("Can not open commport..." when it cannot), keeps the
  // project's clock, and runs the operation again while its status window
  // closes with "Continue...". `check` refuses the operation (with its own
  // message) or fills in the range. The last run's outcome; a failure on a
  // link that is gone is the link's loss.
  ProgOutcome RunOk(const std::function<ProgOutcome(int op, std::uint32_t& start, std::uint32_t& end)>& check);
  ProgOutcome checkAddresses(std::uint32_t& start, std::uint32_t& end);
  // Shows the status of the command just sent; keeps the checksum a memory
  // verification reports and whether to run again. Called in the command's scope.
  void RunStatus(const StatusJob& job, const std::string& title);
  // After the command's scope: a copy replaces the emulator's program memory
  // as a download does. The status run's outcome (the command was sent).
  ProgOutcome Finished(int op);
  // Another pod answered: its system files go in first, and the image with
  // them. `id` is the pod's identification (at least 4 characters). How the
  // interface file's download ended.
  Status LoadPodFiles(const std::string& id);
  virtual void onlyDownload() = 0;
  // "Memory save to file" with the dialog's filter.
  ProgOutcome SaveMemory(const char* filter, std::uint32_t start, std::uint32_t end);
  void changed() {
    if (onChange) onChange();
  }

  ProgrammingContext& ctx_;
  int operation_;
  bool functionsEnabled_ = false;
  bool memoryShown_ = false;
  std::optional<std::uint16_t> checksum_;
  std::uint32_t checksumStart_ = 0, checksumEnd_ = 0;
  bool retry_ = false;  // the status window closed with "Continue..."
  ProgOutcome lastStatus_;  // how the last status window ended
};

}  // namespace tarvik
