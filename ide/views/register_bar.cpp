/*
 * Keeps the texts of the register bar's panels: panel 0 holds the program counter, the next panels
 * the entries of the device's point-register group, then the clock text when the model has a clock
 * command. Every text goes through setText, which records only the panels whose text or visibility
 * changed, so the window can redraw just those. SetupRegisterBar decides how many registers are
 * shown and asks for a full layout. RefreshRegisterBar rewrites that many after reading the group
 * again. Both read through readDefaults and track the link status of each read.
 */
#include "ide/views/register_bar.h"

#include <cstdio>

#include "ide/link/registers/register_access.h"
#include "ide/session/startup.h"
#include "ide/views/view_common.h"
#include "ide/prompts/notices.h"

namespace tarvik {

RegisterBar::RegisterBar(ViewContext& ctx) : ctx_(ctx) { Reset(); }

void RegisterBar::Reset() {
  // Every panel goes back to its defaults and its name; only panel 0, the PC, gets the wider
  // padding of 16 pixels.
  panels_.assign(kPanelCount, {});
  for (int i = 0; i < kPanelCount; ++i) panels_[static_cast<std::size_t>(i)].name = "pnlDef" + std::to_string(i + 1);
  panels_[0].padding = 16;
  changed_.clear();
  laidOut_ = false;
  registerCount_ = 0;
}

std::string RegisterBar::pcText() const {
  return "PC:" + HexAddress(ctx_.session.currentPC, ctx_.wide());
}

std::string RegisterBar::RegisterText(const RegisterEntry& e) {
  // The mask shifted down gives the field's largest value, not its bit count: mask 0xF0 with shift
  // 4 gives 0x0F and one digit, mask 0xFF with shift 0 gives 0xFF and two.
  const unsigned shift = e.shift & 0x1F;
  const unsigned width = static_cast<unsigned>(e.mask) >> shift;
  std::string value = kUnreadable;
  if (auto v = ParseHex(e.value, 2)) value = HexDigits((*v & e.mask) >> shift, width > 15 ? 2 : 1);
  return e.name + ":" + value;
}

std::string RegisterBar::ClockText(bool external, std::int32_t kHz) {
  if (external) return "External CLOCK";
  char buf[32];
  // For example, 8000 kHz becomes "8.000", so the text reads "CLOCK:8.000MHz".
  std::snprintf(buf, sizeof buf, "%.3f", kHz / 1000.0);
  return std::string("CLOCK:") + buf + "MHz";
}

void RegisterBar::setText(int index, const std::string& text, bool visible) {
  RegisterBarPanel& p = panels_[static_cast<std::size_t>(index)];
  // Nothing is recorded when the panel would look the same.
  if (p.text == text && p.visible == visible) return;
  p.text = text;
  p.visible = visible;
  changed_.push_back(index);
}

// Reads the point-register group and, when the page register is not the
// group's first entry, the page register into that entry's text.
bool RegisterBar::readDefaults() {
  ActiveScope scope(ctx_.link);
  RegisterModel& m = *ctx_.device;
  RegisterAccess access(ctx_.link, m, ctx_.family, NotifyThrough(ctx_.prompts));
  if (!track(access.ReadGroup(m.pointGroup))) return false;
  // A pointPasr of 0 means no separate read is needed; otherwise the page register's byte is
  // stored as two hex digits in its entry, so RegisterText formats it like any other register.
  if (m.pointPasr > 0) {
    RegisterEntry* pasr = m.Entry(m.pointGroup, m.pointPasr);
    const Result<int> v = ctx_.link.ReadPageRegister(pasr->readPage, pasr->address);
    if (!track(v.status())) return false;
    pasr->value = HexByte(static_cast<std::uint8_t>(*v));
  }
  return true;
}

bool RegisterBar::SetupRegisterBar() {
  beginExchanges();
  changed_.clear();
  laidOut_ = true;
  setText(0, pcText(), true);
  // Panels 1 to 16 are hidden but keep their old texts; the loops below show again those that are
  // used.
  for (int i = 1; i < kPanelCount; ++i) setText(i, panels_[static_cast<std::size_t>(i)].text, false);
  registerCount_ = 0;
  int next = 1;
  const RegisterModel* m = ctx_.device;
  if (m && m->pointGroup >= 0) {
    if (!readDefaults()) {
      ctx_.prompts.message(ctx_.applicationTitle(), "Couldn't connect with micro-controller!",
                           PromptIcon::Error);
      return false;
    }
    const auto& entries = m->groups[static_cast<std::size_t>(m->pointGroup)].entries;
    // The clock keeps the last panel when the group has more registers than fit.
    const int room = kPanelCount - 1 - (Capabilities(ctx_.model()).clockCommand ? 1 : 0);
    for (const RegisterEntry& e : entries) {
      if (registerCount_ >= room) break;
      setText(next++, RegisterText(e), true);
      ++registerCount_;
    }
  }
  if (Capabilities(ctx_.model()).clockCommand) {
    // Without a project the clock shows as internal with 0 kHz.
    const bool external = ctx_.project && ctx_.project->clockType == 1;
    const std::int32_t kHz = ctx_.project ? ctx_.project->clockValue : 0;
    setText(next++, ClockText(external, kHz), true);
  }
  return true;
}

bool RegisterBar::RefreshRegisterBar() {
  beginExchanges();
  changed_.clear();
  laidOut_ = false;
  setText(0, pcText(), true);
  const RegisterModel* m = ctx_.device;
  // With no point group, only the PC panel is updated, and this still counts as success.
  if (!m || m->pointGroup < 0) return true;
  if (!readDefaults()) {
    ctx_.prompts.message(ctx_.applicationTitle(), "Default register read error...", PromptIcon::Error);
    return false;
  }
  const auto& entries = m->groups[static_cast<std::size_t>(m->pointGroup)].entries;
  // Only the register panels counted at set-up are rewritten; the clock panel keeps its text.
  for (int i = 0; i < registerCount_ && i < static_cast<int>(entries.size()); ++i)
    setText(i + 1, RegisterText(entries[static_cast<std::size_t>(i)]), true);
  return true;
}

}  // namespace tarvik
