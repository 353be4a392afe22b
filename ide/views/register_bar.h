// The register bar under the main window's tool bar: the program counter, the
// device's default registers (the point-register group) and the target clock.
// The model keeps the panels' texts; the window measures and places them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ide/views/view_context.h"

namespace tarvik {

struct RegisterBarPanel {
  std::string name;  // "pnlDef1" ... "pnlDef17"
  std::string text;
  bool visible = false;
  // Text width plus this many pixels: 16 for the PC, 12 for the others.
  int padding = 12;
};

// linkStatus() says what the link answered to the page register's read when
// a set-up or a refresh failed on it.
class RegisterBar : public LinkStatusKeeper {
 public:
  // pnlDef1 shows the PC; pnlDef2 to pnlDef17 the registers and the clock.
  static constexpr int kPanelCount = 17;

  explicit RegisterBar(ViewContext& ctx);

  // At a session start: false (after "Couldn't connect with micro-controller!")
  // when the default registers cannot be read.
  bool SetupRegisterBar();
  // After a stop: false (after "Default register read error...") when they
  // cannot be read. Only texts that differ are set.
  bool RefreshRegisterBar();
  // Back to the empty bar (project closed).
  void Reset();

  const std::vector<RegisterBarPanel>& panels() const { return panels_; }
  const RegisterBarPanel& panel(int index) const { return panels_[static_cast<std::size_t>(index)]; }
  // Panels whose text or visibility the last call changed (indices into panels()).
  const std::vector<int>& changed() const { return changed_; }
  // True after a set-up: the window lays every panel out again.
  bool laidOut() const { return laidOut_; }
  // Registers shown (not counting the PC and the clock).
  int registerCount() const { return registerCount_; }

  // "FLAGS:3F", "C:1": the field (value & mask) >> shift in 2 digits when the
  // field is wider than 4 bits, else 1; "xx" when the value was not read.
  static std::string RegisterText(const struct RegisterEntry& e);
  // "External CLOCK" or "CLOCK:8.000MHz".
  static std::string ClockText(bool external, std::int32_t kHz);

 private:
  bool readDefaults();
  void setText(int index, const std::string& text, bool visible);
  std::string pcText() const;

  ViewContext& ctx_;
  std::vector<RegisterBarPanel> panels_;
  std::vector<int> changed_;
  bool laidOut_ = false;
  int registerCount_ = 0;
};

}  // namespace tarvik
