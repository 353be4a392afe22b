// Device description files (".Dev") and the register model built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide/link/status.h"

namespace tarvik {

enum class GroupType { Generic, Working, System, Control, Stack, Point };

// Group flag bits.
inline constexpr uint8_t kGroupKindMask = 0x0F;  // 3 address range, 5 register list
inline constexpr uint8_t kGroupMemory = 0x02;
inline constexpr uint8_t kGroupOnePerLine = 0x08;
inline constexpr uint8_t kGroupPaged = 0x10;
inline constexpr uint8_t kGroupNibble = 0x20;
inline constexpr uint8_t kGroupMemoryMap = 0x40;

struct RegisterEntry {
  uint8_t flags = 0;  // the group's flags
  std::string name;   // at most 30 characters
  std::string alias;
  uint8_t readPage = 0;   // 0: cannot be read
  uint8_t writePage = 0;  // 0: cannot be written
  uint16_t address = 0;
  std::string value = "xx";  // current value as text
  uint8_t shift = 0;         // one-per-line groups only
  uint8_t mask = 0;
};

struct RegisterGroup {
  uint8_t flags = 0;
  GroupType type = GroupType::Generic;
  std::string name;  // at most 100 characters
  std::vector<RegisterEntry> entries;
  std::vector<std::vector<uint8_t>> pageLists;  // "Page" lines of a paged group
  bool paged() const { return flags & kGroupPaged; }
  int kind() const { return flags & kGroupKindMask; }
};

// A flash-programming register: where it is in the model and the value written.
struct FlashRegister {
  int group = -1;
  int entry = -1;
  uint8_t value = 0;
  bool known() const { return group >= 0 && entry >= 0; }
};

// Where ReadDeviceRecords stopped before the end of the bytes.
struct DeviceRecordCut {
  size_t record = 0;  // 1-based number of the short record; 0 when none
  size_t offset = 0;  // byte offset of its length byte
  size_t wanted = 0;  // what its length byte asks for
  size_t left = 0;    // bytes that were left after the length byte
};

class RegisterModel {
 public:
  std::vector<RegisterGroup> groups;
  int workingGroup = -1, systemGroup = -1, controlGroup = -1, stackGroup = -1, pointGroup = -1;
  int pointPasr = -1;   // entry "PASR" in the point-register group
  int systemPasr = -1;  // entry "PASR" in the system group
  uint8_t currentPage = 0;
  int registerMode = 0;  // 0, 1 (4-bit registers) or 2

  // Stack pointer: register page and 16-bit address field (high byte: SPH, low: SPL).
  uint8_t spPage = 0;
  uint16_t spAddress = 0;
  uint16_t stackTop = 255;
  int emtGroup = -1, emtEntry = -1;

  uint32_t romSize = 0;
  uint32_t eepromStart = 0, eepromEnd = 0;
  uint32_t extStart = 0, extEnd = 0;
  uint32_t flashStart = 0, flashEnd = 0, flashSize = 0;
  uint32_t programStart = 0, programEnd = 0;
  FlashRegister flashMode, flashErase, flashEnable, flashDisable, flashSecErase, flashSectorH,
      flashSectorL;
  uint32_t sectorSize = 0;

  std::string eosPrefix, eidPrefix;  // system-file prefixes, 5 characters
  std::string deviceName;
  std::string filePath;  // the file LoadDeviceDescription read
  bool loaded = false;
  // Lines that could not be understood and were passed over ("line N: ...",
  // the file name is not included). A model with such lines is still usable.
  std::vector<std::string> problems;
  // What Parse saw of the file: the number of records (lines) read, where the
  // records stopped short of the end, and whether the bytes look like the
  // lines of a description saved as plain text rather than as records.
  size_t lineCount = 0;
  DeviceRecordCut cut;
  bool looksLikeText = false;

  // Empty when the parsed file describes a device the debugger can work with:
  // whole records, at least one group line and at least one register entry.
  // Otherwise the reason, for a message ("the file is empty", ...).
  std::string UnusableReason() const;

  // 1 for names like "57C..." (third character 'C', first '5'), 2 for other
  // "..C..." names, 0 for the rest and for names beginning with 'V'.
  static int RegisterModeFor(std::string_view device);

  void Clear();
  // Builds the model from the bytes of a device description file.
  void Parse(std::string_view bytes, std::string_view device, int emulatorModel);

  // Group of a label ("NAME" or "NAME (PageNN)", which also sets currentPage); -1 if none.
  int FindGroup(std::string_view label);
  // First entry in file order with that name (no regard to case); {-1,-1} if none.
  std::pair<int, int> FindRegister(std::string_view name) const;
  int FindGroupContaining(std::string_view text) const;

  bool NibbleReadPage(uint8_t page) const;
  bool NibbleWritePage(uint8_t page) const;
  // Value text of a byte read on a page: two hex digits, one for nibble pages.
  std::string ValueText(uint8_t readPage, uint8_t value) const;

  const RegisterEntry* Entry(int group, int entry) const;
  RegisterEntry* Entry(int group, int entry);

 private:
  // Parse, one kind of line at a time.
  struct ParseState;
  void parseGroupLine(const std::string& line, ParseState& st);
  void parsePrefixLine(const std::string& line, const ParseState& st);
  void parseFlashMapLine(const std::string& line, ParseState& st);
  void parseRegisterLine(const std::string& line, ParseState& st);
  bool parseMemoryMapLine(const RegisterGroup& g, const std::string& line, ParseState& st);
  void lookupRegister(const std::string& name, FlashRegister& reg, ParseState& st);
  void findNamedEntries();
};

// The records of a device description file as text lines: a length byte, then
// that many bytes with the top bit cleared. Stops at a short record and, when
// `cut` is given, says where. DOS end-of-file marks (1A) after the last record
// end the file; they are no short record.
std::vector<std::string> ReadDeviceRecords(std::string_view bytes, DeviceRecordCut* cut = nullptr);
// The inverse, for writing sample files and tests.
std::string WriteDeviceRecords(const std::vector<std::string>& lines);

// Path of <device>.Dev in the device directory (names matched without regard
// to case); empty when there is none.
std::string FindDeviceFile(const std::string& deviceDir, const std::string& device);

// Resets the model and loads <deviceDir>/<device>.Dev. A missing file shows
// "Cannot find Deivce File!!!" (caption "Warning") through `notify` when given
// and leaves the model empty. So does a file that cannot be read, is larger
// than kMaxSettingsFileSize or describes no usable device (UnusableReason);
// its message names the file and the reason. *error (when given) receives the
// reason in one line, with the file's path, for programs without message boxes.
// Lines passed over in a usable file are left in model.problems.
bool LoadDeviceDescription(RegisterModel& model, const std::string& deviceDir,
                           const std::string& device, int emulatorModel,
                           const Notify& notify = {}, std::string* error = nullptr);

// Segment code of a register for data breakpoints (family "KOR4" or "KOR8").
uint8_t SegmentCode(std::string_view family, uint8_t readPage, uint8_t writePage);
// The segment byte sent for a register of a register-list group.
uint8_t RegisterSegmentByte(std::string_view family, const RegisterEntry& entry);
// The segment byte for an address in an address-range group.
uint8_t AddressSegmentByte(std::string_view family, const RegisterGroup& group, uint32_t address);

}  // namespace tarvik
