// Register operations: the register model combined with the link's register
// commands. Every operation expects the link open and commandActive set by the
// caller (CommandScope); messages go to the link's message sink (the link shows none itself).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ide/link/emulator_link.h"
#include "ide/link/registers/register_model.h"

namespace tarvik {

struct StackPointer {
  uint16_t value = 0;
  bool wide = false;  // 16-bit stack pointer (EMT bit 1)
};

class RegisterAccess {
 public:
  // notify shows the failures the user is told of (caption: the application
  // title); the link itself shows nothing.
  RegisterAccess(EmulatorLink& link, RegisterModel& model, std::string family = "KOR8",
                 Notify notify = {})
      : link_(link), model_(model), family_(std::move(family)), notify_(std::move(notify)) {}

  // Reads entries first .. first+count-1 of a group into their value texts, in
  // chunks of 16 (the link tries each chunk three times). The status of the
  // chunk or page-register write that failed (a failed page write is told
  // through notify, a failed read is not); BadArgument for a group or first
  // entry that does not exist.
  Status ReadGroupValues(int group, int first, int count);
  Status ReadGroup(int group);  // all entries
  // Writes with the page register set for paged groups, then reads the entry back.
  bool WriteRegisterChecked(int group, int entry, uint8_t value);
  // Writes and reads back through the read page; true when the value came back.
  bool WriteRegisterVerified(uint8_t readPage, uint8_t writePage, uint16_t address, uint8_t value);

  // The bit-field edit of the memory window's register view: columns are
  // nibbles when the group has exactly two entries, else bits. `input` is what
  // the user typed ("0"/"1", or one hex digit); nullopt means cancelled.
  static bool FieldsAreNibbles(const RegisterGroup& g) { return g.entries.size() == 2; }
  static const char* FieldDialogTitle(const RegisterGroup& g) {
    return FieldsAreNibbles(g) ? "Memory value(Hexa Nibble)" : "Memory value(Binary)";
  }
  // True when the register was written; the entry's text then holds the new value.
  bool EditRegisterField(int group, int column, const std::optional<std::string>& input);

  std::optional<StackPointer> ReadStackPointer();
  // Builds the stack group's entries from sp up to the stack top and reads them.
  bool ReadStack(const StackPointer& sp);

  // Flash programming registers (the device's "43" group).
  bool FlashErase();   // MODE, ERASE, then ERASE polled until bit 0 clears
  bool FlashEnable();  // MODE, ENABLE
  bool FlashDisable();
  bool WriteSectorRegisters(uint32_t address);  // SECTORH, SECTORL

  const std::string& family() const { return family_; }
  void setFamily(std::string f) { family_ = std::move(f); }

 private:
  // Saves and sets the page register for a paged group.
  struct PageState {
    bool active = false;
    Status status;  // why the page register could not be set
    int saved = -1;
    const RegisterEntry* pasr = nullptr;
  };
  PageState EnterPage(const RegisterGroup& g);
  void LeavePage(const PageState& s);
  const RegisterEntry* PageRegister() const;
  bool WriteFlashRegister(const FlashRegister& r, uint8_t value);
  int ReadFlashRegister(const FlashRegister& r);

  EmulatorLink& link_;
  RegisterModel& model_;
  std::string family_;
  Notify notify_;
  void tell(const std::string& text, NoticeKind kind) {
    if (notify_) notify_(link_.applicationTitle(), text, kind);
  }
};

}  // namespace tarvik
