// The OTP/MTP programming dialog's logic: the device list and its supply
// codes, the functions and their availability, the automatic-programming
// options, and OK (pod check, address check, preparation, programming
// command, status window, download, memory save). The window is a thin layer
// over this class.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ide/programming/prog_common.h"
#include "ide/programming/prog_memory.h"
#include "ide/programming/prog_status.h"

namespace tarvik {

class OtpModel {
 public:
  explicit OtpModel(ProgrammingContext& ctx);
  Prompts& prompts() { return ctx_.prompts; }

  // ---- what the window shows
  std::string caption = "OTP/MTP";
  const std::vector<ProgrammerDevice>& devices() const { return devices_; }
  int deviceIndex() const { return deviceIndex_; }  // -1 when none
  const ProgrammerDevice* device() const;
  std::string startText, endText;     // edSaddr, edEaddr
  std::string vccText = "Vcc :", vppText = "Vpp :";  // pnlVcc, pnlVpp
  std::string checksumText = "Check sum :";          // pnlCheckSum
  bool powerAdapterVisible = true;    // pnlMessage ("Please, Use the Power adapter!!!")
  int operation() const { return operation_; }
  bool enabled(int op) const;         // a function's radio button
  bool downloaded() const { return downloaded_; }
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

  // ---- the user's actions
  void Show();
  void SelectDevice(int index);
  void SelectOperation(int op);
  // "&OK". False when the operation failed or was refused (a message was shown).
  bool Ok();
  // Closing remembers the device for the next opening in this run.
  void Close();
  // Forgets it (a fresh run; tests).
  static void ForgetLastDevice();

  // "Option": the automatic-programming options and which boxes are enabled
  // (mtpErase, readProtection, ldcProtection, smartOption, hardLock).
  AutoOptions options() const;
  struct OptionBoxes { bool erase = true, read = true, ldc = true, smart = true, hardLock = true; };
  OptionBoxes optionBoxes() const;
  void StoreOptions(const AutoOptions& o);

  // "Vie&w memory".
  ProgMemoryView memory;
  bool memoryShown() const { return memoryShown_; }
  // Checking it (refused while "&Download file" is selected) loads the rows.
  bool ShowMemory(bool on);
  int width() const { return memoryShown_ ? 530 : 470; }
  int height() const { return memoryShown_ ? 527 : 350; }

  // Used by Ok; public for tests.
  bool PodCheck();
  // Address check of the typed range against the device; refuses with
  // "Address out of range..." (caption "Warning").
  bool CheckAddresses(std::uint32_t& start, std::uint32_t& end);
  bool RunOperation(int op, std::uint32_t start, std::uint32_t end);

 private:
  void applyDevice();
  void setAvailability();
  void onlyDownload();
  bool download();
  bool save(std::uint32_t start, std::uint32_t end);
  bool program(int op, std::uint32_t start, std::uint32_t end);
  int memoryType() const;
  void changed() { if (onChange) onChange(); }

  ProgrammingContext& ctx_;
  std::vector<ProgrammerDevice> devices_;
  int deviceIndex_ = -1;
  int operation_ = kOpDownload;
  bool downloaded_ = false;
  bool memoryShown_ = false;
  bool functionsEnabled_ = false;
  bool retry_ = false;         // the status window closed with "Continue..."
  bool lastStatusOk_ = false;
  std::optional<std::uint16_t> checksum_;
  std::uint32_t checksumStart_ = 0, checksumEnd_ = 0;
};

}  // namespace tarvik
