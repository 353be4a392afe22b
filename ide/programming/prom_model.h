// The PROM programming dialog's logic: EPROM/EEPROM, page types, Copy,
// Program, the two checksum verifications, download and memory save, with the
// OTP/MTP dialog's status window and memory view.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ide/programming/prog_common.h"
#include "ide/programming/prog_memory.h"
#include "ide/programming/prog_status.h"

namespace tarvik {

// End address of a device's ROM from its name (new naming: size code in the
// seventh character; old naming: Kbytes in the last two), as the edit shows
// it: 4 hexadecimal digits up to 64 Kbytes, 6 up to 16 Mbytes, else 8.
// Empty when the name gives no size.
std::string PromEndAddressText(const std::string& deviceName);
// ROM size in Kbytes of a device name (0 when unknown).
std::uint32_t RomSizeKbytes(const std::string& deviceName);

class PromModel {
 public:
  explicit PromModel(ProgrammingContext& ctx);
  Prompts& prompts() { return ctx_.prompts; }

  // ---- what the window shows
  std::string caption = "PROM Programming";
  static constexpr int kOps[] = {kOpCopy, kOpProgram, kOpVerifyMemory, kOpVerifyDevice,
                                 kOpDownload, kOpSave};
  int operation() const { return operation_; }
  bool enabled(int op) const;
  // Caption of each function ("&Verify PROM checksum" for 4).
  static std::string FunctionCaption(int op);
  static std::string StatusTitle(int op);
  static std::string ErrorText(int op);
  std::string startText = "0", endText = "1FFF";  // edSaddr, edEaddr (addresses up to "03FFFF")
  std::string checksumText = "Check sum :";
  bool eeprom = false;  // rgProm: "EPROM" / "EEPROM"
  int pageType = 1;     // rgPagetype: "Non paged", "32 paged", "64 paged", "128 paged"
  bool pageTypeEnabled() const { return eeprom; }
  std::optional<std::uint16_t> verifiedChecksum() const { return checksum_; }
  bool saving = false;  // a memory save is running (both buttons disabled)
  // The address edit OK found empty or not hexadecimal (the focus goes there).
  enum class Field { None, Start, End };
  Field invalidField = Field::None;
  std::function<void()> onChange;

  std::function<ProgStatus::Close(ProgStatus&)> showStatus;
  int statusSilenceTicks = 20, statusTickMs = 1000;

  // ---- the user's actions
  void Show();
  void SelectOperation(int op);
  // Leaving an address edit: a range other than the last verified one resets
  // the checksum panel.
  void AddressEdited();
  bool Ok();

  ProgMemoryView memory;
  bool memoryShown() const { return memoryShown_; }
  bool ShowMemory(bool on);
  int width() const { return memoryShown_ ? 528 : 450; }
  int height() const { return memoryShown_ ? 452 : 273; }

  // Used by Ok; public for tests.
  bool PodCheck();
  bool CheckAddresses(std::uint32_t& start, std::uint32_t& end);
  bool RunOperation(int op, std::uint32_t start, std::uint32_t end);

 private:
  void onlyDownload();
  bool download();
  bool save(std::uint32_t start, std::uint32_t end);
  bool program(int op, std::uint32_t start, std::uint32_t end);
  void changed() { if (onChange) onChange(); }

  ProgrammingContext& ctx_;
  int operation_ = kOpProgram;
  bool functionsEnabled_ = true;
  bool memoryShown_ = false;
  std::optional<std::uint16_t> checksum_;
  std::uint32_t checksumStart_ = 0, checksumEnd_ = 0;
  bool rangeVerified_ = false;
  bool retry_ = false;
  bool lastStatusOk_ = false;
};

}  // namespace tarvik
