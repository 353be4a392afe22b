// The PROM programming dialog's logic: EPROM/EEPROM, page types, Copy,
// Program, the two checksum verifications, download and memory save, with the
// OTP/MTP dialog's status window and memory view.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ide/programming/prog_dialog_model.h"

namespace tarvik {

// End address of a device's ROM from its name (new naming: size code in the
// seventh character; old naming: Kbytes in the last two), as the edit shows
// it: 4 hexadecimal digits up to 64 Kbytes, 6 up to 16 Mbytes, else 8.
// Empty when the name gives no size.
std::string PromEndAddressText(const std::string& deviceName);
// ROM size in Kbytes of a device name (0 when unknown).
std::uint32_t RomSizeKbytes(const std::string& deviceName);

class PromModel : public ProgDialogModel {
 public:
  explicit PromModel(ProgrammingContext& ctx);

  // ---- what the window shows
  static constexpr int kOps[] = {kOpCopy, kOpProgram, kOpVerifyMemory, kOpVerifyDevice,
                                 kOpDownload, kOpSave};
  bool enabled(int op) const;
  // Caption of each function ("&Verify PROM checksum" for 4).
  static std::string FunctionCaption(int op);
  static std::string StatusTitle(int op);
  static std::string ErrorText(int op);
  bool eeprom = false;  // rgProm: "EPROM" / "EEPROM"
  int pageType = 1;     // rgPagetype: "Non paged", "32 paged", "64 paged", "128 paged"
  bool pageTypeEnabled() const { return eeprom; }

  // ---- the user's actions
  void Show();
  void SelectOperation(int op) override;
  // Leaving an address edit: a range other than the last verified one resets
  // the checksum panel.
  void AddressEdited();
  ProgOutcome Ok() override;

  int width() const { return memoryShown_ ? 528 : 450; }
  int height() const { return memoryShown_ ? 452 : 273; }

  // Used by Ok; public for tests (as OtpModel's).
  ProgOutcome PodCheck();
  ProgOutcome RunOperation(int op, std::uint32_t start, std::uint32_t end) override;

 private:
  void onlyDownload() override;
  ProgOutcome download();
  ProgOutcome program(int op, std::uint32_t start, std::uint32_t end);

  bool rangeVerified_ = false;
};

}  // namespace tarvik
