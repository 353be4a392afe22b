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

#include "ide/programming/prog_dialog_model.h"

namespace tarvik {

class OtpModel : public ProgDialogModel {
 public:
  explicit OtpModel(ProgrammingContext& ctx);

  // ---- what the window shows
  const std::vector<ProgrammerDevice>& devices() const { return devices_; }
  int deviceIndex() const { return deviceIndex_; }  // -1 when none
  const ProgrammerDevice* device() const;
  std::string vccText = "Vcc :", vppText = "Vpp :";  // pnlVcc, pnlVpp
  bool powerAdapterVisible = true;    // pnlMessage ("Please, Use the Power adapter!!!")
  bool enabled(int op) const;         // a function's radio button
  bool downloaded() const { return downloaded_; }

  // ---- the user's actions
  void Show();
  void SelectDevice(int index);
  void SelectOperation(int op) override;
  ProgOutcome Ok() override;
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

  // "Vie&w memory" (ShowMemory) is refused while "&Download file" is selected.
  int width() const { return memoryShown_ ? 530 : 470; }
  int height() const { return memoryShown_ ? 527 : 350; }

  // Used by Ok; public for tests. The pod check refuses (without a message)
  // when another pod answered: its files were loaded and only the download
  // is offered.
  ProgOutcome PodCheck();
  ProgOutcome RunOperation(int op, std::uint32_t start, std::uint32_t end) override;

 private:
  void applyDevice();
  void setAvailability();
  void onlyDownload() override;
  bool InPartRange(std::uint32_t start, std::uint32_t end) const override;
  bool MemoryViewRefused() const override;
  ProgOutcome download();
  ProgOutcome program(int op, std::uint32_t start, std::uint32_t end);
  int memoryType() const;

  std::vector<ProgrammerDevice> devices_;
  int deviceIndex_ = -1;
  bool downloaded_ = false;
};

}  // namespace tarvik
