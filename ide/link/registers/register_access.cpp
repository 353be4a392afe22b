/*
 * Reads and writes device registers over the emulator link, using the register model to find each
 * register's pages and address. Reads and writes of a paged group are wrapped in EnterPage and
 * LeavePage, which set the page register (PASR) to the model's current page and, where a value was
 * saved, write that value back afterwards. Group reads fetch entries in chunks of 16 and store
 * each value as hex text in the entry. Field edits merge the typed digit into the last value read,
 * then write it and check it by reading it back. The stack and flash helpers are built on the same
 * write and read calls.
 */
#include "ide/link/registers/register_access.h"

#include <algorithm>
#include <cctype>

namespace tarvik {

namespace {

// Accepts one or two hex digits in either case, so "3f" gives 63; empty text, three or more
// characters, or any non-hex character gives nullopt.
std::optional<uint8_t> HexByte(const std::string& text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  return static_cast<uint8_t>(v);
}

}  // namespace

// Model::Entry returns null for the -1 index of a missing PASR, so a point group without one falls
// through to the system group's PASR.
const RegisterEntry* RegisterAccess::PageRegister() const {
  if (const RegisterEntry* e = model_.Entry(model_.pointGroup, model_.pointPasr)) return e;
  return model_.Entry(model_.systemGroup, model_.systemPasr);
}

namespace {

// The link only reports its failures; these two reads and the page register write
// tell the user as well.
int readValueTelling(EmulatorLink& link, const Notify& notify, uint16_t reg, uint8_t page) {
  // Failure comes back as -1, which every caller tests for with a negative check.
  Result<int> v = link.ReadRegisterValue(reg, page);
  if (!v && notify) notify(link.applicationTitle(), "Single register read error...", NoticeKind::Error);
  return v.value_or(-1);
}

Status writePageTelling(EmulatorLink& link, const Notify& notify, uint8_t page, uint8_t regLow,
                        uint8_t value) {
  Status written = link.WritePageRegister(page, regLow, value);
  if (!written && notify) notify(link.applicationTitle(), "Set PASR register write error...", NoticeKind::Error);
  return written;
}

}  // namespace

// A default state (inactive, no pasr) is returned for unpaged groups; callers use that to skip the
// page check.
RegisterAccess::PageState RegisterAccess::EnterPage(const RegisterGroup& g) {
  PageState s;
  if (!g.paged()) return s;
  s.pasr = PageRegister();
  if (!s.pasr) return s;  // the device describes no page register
  // The page chosen before is put back afterwards when the point group holds it.
  if (model_.pointPasr >= 0) s.saved = link_.ReadPageRegister(s.pasr->readPage, s.pasr->address).value_or(-1);
  s.status = writePageTelling(link_, notify_, s.pasr->writePage, static_cast<uint8_t>(s.pasr->address & 0xFF),
                              model_.currentPage);
  s.active = s.status.ok();
  // Clearing pasr on failure makes LeavePage a no-op for this state.
  if (!s.active) s.pasr = nullptr;
  return s;
}

void RegisterAccess::LeavePage(const PageState& s) {
  // Nothing is written back unless the page was set and a saved value was read, so a failed read
  // never writes -1 as a page.
  if (!s.active || !s.pasr || model_.pointPasr <= 0 || s.saved < 0) return;
  writePageTelling(link_, notify_, s.pasr->writePage, static_cast<uint8_t>(s.pasr->address & 0xFF),
                   static_cast<uint8_t>(s.saved));
}

// first may equal the entry count; count is then clamped to 0 and the call succeeds without
// touching the link, as it does for any count of 0 or less.
Status RegisterAccess::ReadGroupValues(int group, int first, int count) {
  if (group < 0 || group >= static_cast<int>(model_.groups.size()))
    return Status::Error(LinkError::BadArgument, "no register group " + std::to_string(group));
  RegisterGroup& g = model_.groups[group];
  const int size = static_cast<int>(g.entries.size());
  if (first < 0 || first > size)
    return Status::Error(LinkError::BadArgument, "no entry " + std::to_string(first) + " in " + g.name);
  count = std::min(count, size - first);
  if (count <= 0) return Status::Ok();
  PageState ps = EnterPage(g);
  // Only a page register that exists but could not be set stops the read; a paged group on a
  // device without PASR is read as it stands.
  if (g.paged() && PageRegister() && !ps.active) return ps.status;
  Status read;
  // For example, first 10 and count 30 give one chunk of 16 at entry 10 and one of 14 at entry 26;
  // the loop stops at the first failed chunk.
  for (int at = first; at < first + count && read.ok(); at += 16) {
    const int n = std::min(16, first + count - at);
    std::vector<RegisterRef> refs;
    for (int i = at; i < at + n; ++i) refs.push_back({g.entries[i].readPage, g.entries[i].address});
    Result<Bytes> values = link_.ReadRegisterList(refs);
    if (!values) {
      read = values.status();
      break;
    }
    // A reply with fewer bytes than requested is refused, so no entry gets a value from past the
    // end of the reply.
    if (static_cast<int>(values->size()) < n) {
      read = Status::Error(LinkError::NoAnswer, "a short register list");
      break;
    }
    for (int i = 0; i < n; ++i) {
      RegisterEntry& e = g.entries[at + i];
      // Read page 0 marks a register that cannot be read, and its text becomes "xx" whatever byte
      // came back.
      e.value = e.readPage == 0 ? "xx" : model_.ValueText(e.readPage, (*values)[i]);
    }
  }
  // The page is put back even when a chunk failed.
  LeavePage(ps);
  return read;
}

Status RegisterAccess::ReadGroup(int group) {
  if (group < 0 || group >= static_cast<int>(model_.groups.size()))
    return Status::Error(LinkError::BadArgument, "no register group " + std::to_string(group));
  return ReadGroupValues(group, 0, static_cast<int>(model_.groups[group].entries.size()));
}

// Returns true only after the write succeeded; the refresh read that follows may fail without
// changing the result.
bool RegisterAccess::WriteRegisterChecked(int group, int entry, uint8_t value) {
  RegisterEntry* e = model_.Entry(group, entry);
  if (!e) return false;
  if (e->writePage == 0) {
    tell("This register can not write...", NoticeKind::Warning);
    return false;
  }
  // On nibble write pages only the low four bits are sent, e.g. 0xA7 becomes 0x07.
  if (model_.NibbleWritePage(e->writePage)) value &= 0x0F;
  const RegisterGroup& g = model_.groups[group];
  PageState ps = EnterPage(g);
  if (g.paged() && PageRegister() && !ps.active) return false;
  if (const Status written = link_.WriteRegister(e->writePage, e->address, value); !written) {
    // A write the user declined (changing the past) is no error to report.
    if (written.code != LinkError::Cancelled) tell("Register write error...", NoticeKind::Error);
    // The page register is restored on this failure path too, before returning.
    LeavePage(ps);
    return false;
  }
  // Re-reads just this entry so its value text shows what the device now holds.
  if (e->readPage != 0) ReadGroupValues(group, entry, 1);
  LeavePage(ps);
  return true;
}

// Unlike WriteRegisterChecked, this does not set the page register; the caller gives the pages
// directly.
bool RegisterAccess::WriteRegisterVerified(uint8_t readPage, uint8_t writePage, uint16_t address,
                                           uint8_t value) {
  const bool nibble = model_.NibbleWritePage(writePage);
  if (nibble) value &= 0x0F;
  auto fail = [&] {
    tell("Register write error...", NoticeKind::Error);
    return false;
  };
  if (const Status written = link_.WriteRegister(writePage, address, value); !written)
    return written.code == LinkError::Cancelled ? false : fail();
  // The read-back request goes to the read page and carries the register address as high byte then
  // low byte.
  Bytes frame = EmulatorLink::BuildFrame(0x00, readPage, 0x05,
                                         {0x11, static_cast<uint8_t>(address >> 8),
                                          static_cast<uint8_t>(address & 0xFF), 0x01});
  if (!link_.SendFrame(frame)) return fail();
  Bytes r = link_.ReadCheckedReply(wire::kShortReplyLength, WaitPolicy::Standard).value_or({});
  if (r.size() < wire::kShortReplyLength) return fail();
  // Byte 5 of the checked reply is taken as the value; on nibble pages it is masked like the
  // written value, so 0x3A read back matches a written 0x0A.
  uint8_t back = nibble ? (r[5] & 0x0F) : r[5];
  return back == value;  // a different value fails without a message
}

// column is 1-based, so column 1 edits entry 0 of the group.
bool RegisterAccess::EditRegisterField(int group, int column, const std::optional<std::string>& input) {
  if (!input || group < 0 || group >= static_cast<int>(model_.groups.size())) return false;
  const RegisterGroup& g = model_.groups[group];
  RegisterEntry* e = model_.Entry(group, column - 1);
  if (!e) return false;
  unsigned in = 0;
  // Nibble groups need exactly one hex digit; bit groups need exactly "0" or "1".
  if (FieldsAreNibbles(g)) {
    auto v = HexByte(*input);
    if (!v || input->size() != 1) return false;
    in = *v;
  } else {
    if (*input != "0" && *input != "1") return false;
    in = *input == "1";
  }
  // Other bits come from the value last read; without one the write would
  // clobber them, so nothing is written.
  auto current = HexByte(e->value);
  if (!current) return false;
  // For example, a current value of 0xA5 with mask 0x04, shift 2 and input 0 gives (0xA5 & ~0x04)
  // | 0 = 0xA1.
  uint8_t nv = static_cast<uint8_t>((*current & ~e->mask) | ((in << (e->shift & 0x1F)) & 0xFF));
  if (!WriteRegisterVerified(e->readPage, e->writePage, e->address, nv)) return false;
  static const char* kDigits = "0123456789ABCDEF";
  // The text is set from the written value without another read, and it always has two digits.
  e->value = {kDigits[nv >> 4], kDigits[nv & 0x0F]};
  return true;
}

std::optional<StackPointer> RegisterAccess::ReadStackPointer() {
  StackPointer sp;
  // When the model found no EMT entry, the pointer is treated as 8-bit and only the low byte is
  // read.
  if (const RegisterEntry* emt = model_.Entry(model_.emtGroup, model_.emtEntry)) {
    int v = readValueTelling(link_, notify_, emt->address, emt->readPage);
    sp.wide = v >= 0 && (v & 0x02);  // an unknown EMT counts as an 8-bit pointer
  }
  int high = 0;
  if (sp.wide) {
    // The high byte is read from spAddress shifted right by 8, in the same page as the low byte.
    high = readValueTelling(link_, notify_, static_cast<uint16_t>(model_.spAddress >> 8), model_.spPage);
    if (high < 0) return std::nullopt;
  }
  int low = readValueTelling(link_, notify_, model_.spAddress, model_.spPage);
  if (low < 0) return std::nullopt;
  // For example, a high byte of 0x01 and a low byte of 0x80 give 0x0180.
  sp.value = static_cast<uint16_t>((high << 8) | low);
  return sp;
}

// Returns false only when there is no stack group or a read fails; an empty stack counts as
// success.
bool RegisterAccess::ReadStack(const StackPointer& sp) {
  if (model_.stackGroup < 0) return false;
  RegisterGroup& stack = model_.groups[model_.stackGroup];
  const uint32_t top = model_.stackTop;
  uint32_t n = 0, step = 1;
  // For a wide pointer the count runs to the top of the 64K space, e.g. 0xFF00 gives 256 entries.
  // In mode 1 entries come in steps of 2, e.g. top 0xFF and sp 0xF0 give 8 entries at F0, F2 … FE.
  // Otherwise top 0xFF and sp 0x80 give 128.
  if (sp.value == 0) n = 0;
  else if (sp.wide) n = 0x10000u - sp.value;
  else if (sp.value > top) n = 0;
  else if (model_.registerMode == 1) n = (top - sp.value + 2) / 2, step = 2;
  else n = (top - sp.value + 1) & 0xFF;

  // Pages of the register file below and from 192 on.
  const RegisterEntry* low = nullptr;
  const RegisterEntry* high = nullptr;
  // Each new stack entry borrows its pages from the first memory-group entry on the same side of
  // address 192; one-per-line groups are skipped.
  for (const RegisterGroup& g : model_.groups) {
    if (!(g.flags & kGroupMemory) || (g.flags & kGroupOnePerLine)) continue;
    for (const RegisterEntry& e : g.entries) {
      if (e.address < 192 && !low) low = &e;
      if (e.address >= 192 && !high) high = &e;
    }
  }
  // The old entries are dropped before any read, so a failed read leaves entries with empty
  // values.
  stack.entries.clear();
  for (uint32_t j = 0; j < n; ++j) {
    RegisterEntry e;
    e.flags = stack.flags;
    e.address = static_cast<uint16_t>(sp.value + j * step);
    const RegisterEntry* src = e.address < 192 ? low : high;
    if (src) e.readPage = src->readPage, e.writePage = src->writePage;
    char name[8];
    std::snprintf(name, sizeof name, "%04X", e.address);
    e.name = e.alias = name;
    stack.entries.push_back(std::move(e));
  }
  if (n == 0) return true;
  if (sp.wide) {
    static const char* kDigits = "0123456789ABCDEF";
    // Wide stacks are read as memory in blocks of up to 240 bytes; a short block fills only the
    // entries it covers, and an empty one ends the read with false.
    for (uint32_t at = 0; at < n; at += 240) {
      uint32_t len = std::min<uint32_t>(240, n - at);
      Bytes b = link_.ReadMemory(sp.value + at, 0x10, len).value_or({});
      if (b.empty()) return false;
      for (uint32_t i = 0; i < len && i < b.size(); ++i)
        stack.entries[at + i].value = {kDigits[b[i] >> 4], kDigits[b[i] & 0x0F]};
    }
    return true;
  }
  // 8-bit stacks go through the ordinary group read, using the pages borrowed above.
  if (!ReadGroup(model_.stackGroup)) {
    tell("Stack read error...", NoticeKind::Error);
    return false;
  }
  return true;
}

// The page register is not set here, and a failure is not reported through notify.
bool RegisterAccess::WriteFlashRegister(const FlashRegister& r, uint8_t value) {
  const RegisterEntry* e = model_.Entry(r.group, r.entry);
  if (!e || e->writePage == 0) return false;
  return link_.WriteRegister(e->writePage, e->address, value).ok();
}

int RegisterAccess::ReadFlashRegister(const FlashRegister& r) {
  const RegisterEntry* e = model_.Entry(r.group, r.entry);
  // Returns -1 both for an unknown or unreadable register and for a failed read.
  if (!e || e->readPage == 0) return -1;
  return readValueTelling(link_, notify_, e->address, e->readPage);
}

bool RegisterAccess::FlashErase() {
  if (!WriteFlashRegister(model_.flashMode, model_.flashMode.value)) return false;
  if (!WriteFlashRegister(model_.flashErase, model_.flashErase.value)) return false;
  // Up to 20 reads with a 300 ms pause before each but the first, so at most 5.7 s of pauses; a
  // failed read (-1) just keeps polling.
  for (int i = 0; i < 20; ++i) {
    if (i) link_.Pause(300);
    int v = ReadFlashRegister(model_.flashErase);
    if (v >= 0 && !(v & 0x01)) return true;
  }
  return false;
}

bool RegisterAccess::FlashEnable() {
  // ENABLE is not written when the MODE write fails.
  return WriteFlashRegister(model_.flashMode, model_.flashMode.value) &&
         WriteFlashRegister(model_.flashEnable, model_.flashEnable.value);
}

bool RegisterAccess::FlashDisable() {
  return WriteFlashRegister(model_.flashDisable, model_.flashDisable.value);
}

bool RegisterAccess::WriteSectorRegisters(uint32_t address) {
  // Only bits 8–15 and 0–7 of the address are sent, e.g. 0x12345 writes 0x23 to SECTORH and 0x45
  // to SECTORL.
  return WriteFlashRegister(model_.flashSectorH, static_cast<uint8_t>(address >> 8)) &&
         WriteFlashRegister(model_.flashSectorL, static_cast<uint8_t>(address & 0xFF));
}

}  // namespace tarvik
