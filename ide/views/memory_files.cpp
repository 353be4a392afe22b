// The memory view's files: "Save memory", "Download" into the data memories,
// and the program-memory hex dump of the programming windows.
#include "ide/views/memory_view.h"

#include <algorithm>

#include "ide/session/startup.h"
#include "ide/views/memory_view_shared.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/prompts/notices.h"
#include "tools/common/hexrec.h"

namespace tarvik {

using namespace memory_view_detail;

namespace {

// "Hex only" line of a named space: an Intel data record.
std::string HexRecordLine(std::uint32_t address, const std::uint8_t* data, std::size_t n, bool wide) {
  // Builds one data record holding the n bytes found at address; wide asks the formatter for five
  // address digits instead of four.
  kor::hex::Record r;
  r.type = kor::hex::kData;
  r.address = address;
  r.data.assign(data, data + n);
  r.addressDigits = wide ? 5 : 4;
  return kor::hex::formatRecord(r);
}

// The line is the address, then " XX" for each byte, then a space and the ASCII column of the same
// bytes, so a short final block gives a shorter line rather than padded cells.
std::string HexAsciiLine(std::uint32_t address, const std::uint8_t* data, std::size_t n, bool wide) {
  std::string line = HexAddress(address, wide);
  std::string chars;
  for (std::size_t i = 0; i < n; ++i) {
    line += " " + HexByte(data[i]);
    chars += AsciiChar(data[i]);
  }
  return line + " " + AsciiColumn(chars);
}

}  // namespace

// Every line gets its own '\n', so the text ends with a newline; an empty list writes an empty
// file.
bool WriteLinesAtomically(const std::string& path, const std::vector<std::string>& lines,
                          std::string* error) {
  std::string text;
  for (const auto& l : lines) text += l + '\n';
  // The one whole-file writer: a device or pipe is written in place, a folder
  // refused, a regular file replaced whole.
  return WriteFileAtomic(path, text, error);
}

// Reads the range in blocks of at most kReadBlock bytes and cuts each block into records of at
// most kCells bytes, so only the last record of the range can be short. The whole file is written
// only after every block has read in full. A count of 0 reads nothing and ends as "no program
// memory to save".
bool SaveProgramHex(EmulatorLink& link, const std::string& path, std::uint32_t start,
                    std::uint32_t count, std::string* error, Status* linkStatus) {
  ActiveScope scope(link);
  const bool cirro = Capabilities(link.model()).wideAddresses;
  std::vector<std::string> lines;
  for (std::uint32_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(kReadBlock, count - done);
    const Result<Bytes> block = link.ReadMemory(start + done, wire::kSpaceProgram, n);
    if (!block || block->size() < n) {
      // A dump with a hole in it would look complete: nothing is written.
      if (error) *error = "program memory at " + HexAddress(start + done, cirro) + " could not be read";
      // On a short block the status passed out may itself be a success; only the error text tells
      // that the read came back short.
      if (linkStatus) *linkStatus = block.status();
      return false;
    }
    for (std::size_t i = 0; i < n; i += kCells) {
      const std::uint32_t a = start + done + static_cast<std::uint32_t>(i);
      const std::size_t len = std::min<std::size_t>(kCells, n - i);
      // Five digits only above 0xFFFF: on the wide model a record at 0xFFF0 keeps four digits and
      // one at 0x10000 gets five.
      lines.push_back(HexRecordLine(a, block->data() + i, len, cirro && a > 0xFFFF));
    }
    done += static_cast<std::uint32_t>(n);
  }
  if (lines.empty()) {
    if (error) *error = "no program memory to save";
    return false;
  }
  // The end record always closes the file, after the last data record.
  lines.emplace_back(kor::hex::kEndLine);
  return WriteLinesAtomically(path, lines, error);
}
// An empty string means the save may go ahead. Program, external and hidden memory may be saved
// without a debug session; flash is not among them here, so saving it needs a session. Any session
// state above Halted refuses.
std::string MemoryView::SaveRefusal() const {
  if (space_.kind == SpaceKind::None) return "Choose a memory to save first.";
  const bool free = space_.kind == SpaceKind::Program || space_.kind == SpaceKind::External ||
                    space_.kind == SpaceKind::Hidden;
  if (!free && !ctx_.session.debugActive) return spaceText_ + " can be saved only during a debug session.";
  if (ctx_.session.state > Halted || ctx_.link.commandActive())
    return "The memory cannot be saved while the target runs or a command is active.";
  return {};
}
bool MemoryView::MaySave() {
  const std::string why = SaveRefusal();
  if (!why.empty()) ctx_.prompts.message(ctx_.applicationTitle(), why, PromptIcon::Warning);
  return why.empty();
}
// Register-group spaces can only be saved as text with the ASCII column (.txt). The data EEPROM
// defaults to .eep with its own filter. Every other space defaults to .hex.
MemoryView::SaveDialogSetup MemoryView::SaveSetup() const {
  SaveDialogSetup s;
  s.filter = BrowseFilter();
  if (space_.isGroup()) {
    s.typeFixed = true;
    s.withAscii = true;
    s.extension = "txt";
  } else if (space_.kind == SpaceKind::DataEeprom) {
    s.extension = "eep";
    s.filter = "EEPROM File(*.eep)|*.eep|Hex file(*.hex)|*.hex|Text file(*.txt)|*.txt|All file(*.*)|*.*";
  } else {
    s.extension = "hex";
  }
  return s;
}

// With ASCII the text filter comes first and the extension is txt; the data EEPROM reuses
// SaveSetup's filter.
MemoryView::BrowseChoice MemoryView::Browse(bool withAscii) const {
  if (withAscii) return {"Text file(*.txt)|*.txt|Hex file(*.hex)|*.hex|All file(*.*)|*.*", "txt"};
  if (space_.kind == SpaceKind::DataEeprom) return {SaveSetup().filter, "eep"};
  return {BrowseFilter(), BrowseExtension(false)};
}

// The project folder when a project is open, else the current directory.
std::string MemoryView::saveDirectory() const {
  if (ctx_.project && ctx_.project->IsOpen()) return ctx_.project->ProjectDir();
  return ".";
}

// Steps run in this order: refusal check, start, end, file name, extension, folder, overwrite
// question, then the save. The range is inclusive: start 0x100 and end 0x10F save 0x10 bytes.
MemoryView::Outcome MemoryView::Save(const std::string& startText, const std::string& endText,
                                     const std::string& fileName, bool withAscii, std::string* savedAs) {
  if (!MaySave()) return Outcome::Refused;
  auto invalidAddress = [&] { ctx_.prompts.message("Warning", "Invalid address...", PromptIcon::Warning); };
  auto start = ParseHex(TrimBlanks(startText), 5);
  // The comma operator shows the warning and then returns the outcome.
  if (!start) return invalidAddress(), Outcome::BadStart;
  auto end = ParseHex(TrimBlanks(endText), 5);
  if (!end || *end < *start) return invalidAddress(), Outcome::BadEnd;
  const SaveDialogSetup setup = SaveSetup();
  // A fixed type overrides the caller's choice, so group spaces are always saved with ASCII.
  if (setup.typeFixed) withAscii = true;

  std::string name = ToSlashes(TrimBlanks(fileName));
  // A name ending in '/' names only a folder and is refused like an empty one.
  if (name.empty() || name.back() == '/') {
    ctx_.prompts.message("Warning", "Please enter a file name.", PromptIcon::Warning);
    return Outcome::BadName;
  }
  // The extension is added only when the base name has no dot: "dump" becomes "dump.hex", while
  // "dump.bin" is kept.
  if (BaseName(name).find('.') == std::string::npos) name += "." + setup.extension;
  const std::string dir = DirName(name);
  // A folder that is missing, or not given, is dropped: "x/y/dump.hex" with no x/y becomes
  // dump.hex in saveDirectory().
  if (dir.empty() || !DirExists(dir)) name = JoinPath(saveDirectory(), BaseName(name));
  if (FileExists(name) &&
      ctx_.prompts.message("Warning", name + " already exists." + "\r\n" + "Do you want to replace it?",
                           PromptIcon::Warning, PromptButtons::YesNo) != PromptAnswer::Yes)
    return Outcome::NameKept;
  ActiveScope scope(ctx_.link);
  // savedAs is set only when the file was written.
  if (!SaveMemory(name, *start, withAscii, *end - *start + 1)) return Outcome::Failed;
  if (savedAs) *savedAs = name;
  return Outcome::Done;
}

// Writes an optional header, then the data lines, then the end record, in both the text and the
// record format. Failures after the reads are reported here. The early returns for an unreadable
// group range or a hidden memory without a bank code show no message from this function, though
// readGroupRange shows its own.
bool MemoryView::SaveMemory(const std::string& path, std::uint32_t start, bool withAscii,
                            std::uint32_t count) {
  beginExchanges();
  std::vector<std::string> lines;
  if (withAscii) lines.push_back("*** " + spaceText_ + " ***");
  std::size_t dataLines = 0;
  std::string failure;
  ActiveScope scope(ctx_.link);
  if (space_.isGroup()) {
    RegisterGroup* g = group();
    // A missing or empty group yields no data lines, and so fails below. A bit-field space writes
    // the row as shown, without reading it again.
    if (!g || g->entries.empty() || space_.kind == SpaceKind::BitField) {
      if (g && space_.kind == SpaceKind::BitField && !rows_.empty()) {
        // The one register: its address, its fields as shown.
        std::string line = rows_.front().caption;
        for (const auto& c : rows_.front().cells) line += " " + c;
        lines.push_back(line);
        ++dataLines;
      }
    } else {
      // Nibble groups have stride 2, so each line spans 2·kCells addresses.
      const std::uint32_t rowSpan = kCells * static_cast<std::uint32_t>(space_.stride);
      // The end is clipped to the group's highest address. Cells with no entry at their address
      // are written as kUnreadable.
      const std::uint32_t last = std::min<std::uint32_t>(start + count - 1, space_.last);
      if (!readGroupRange(start, last, true)) return false;
      for (std::uint32_t a = start; a <= last; a += rowSpan) {
        std::string line = HexAddress(a), chars;
        for (int c = 0; c < kCells; ++c) {
          const int e = EntryAt(*g, a + static_cast<std::uint32_t>(c * space_.stride));
          const std::string text = e >= 0 ? g->entries[static_cast<std::size_t>(e)].value : std::string(kUnreadable);
          line += " " + text;
          chars += AsciiOfText(text);
        }
        lines.push_back(line + " " + AsciiColumn(chars));
        ++dataLines;
      }
    }
  } else {
    if (space_.kind == SpaceKind::Hidden && bankCode_ == 0) return false;
    for (std::uint32_t done = 0; done < count;) {
      const std::size_t n = std::min<std::size_t>(kReadBlock, count - done);
      const Result<Bytes> block = ctx_.link.ReadMemory(start + done, space_.code, n);
      // One failed or short block stops the save; blocks read before it are discarded and nothing
      // is written.
      if (!track(block.status()) || block->size() < n) {
        failure = "Memory read error at " + HexAddress(start + done, space_.wide) + "; nothing was saved.";
        break;
      }
      for (std::size_t i = 0; i < n; i += kCells) {
        const std::uint32_t a = start + done + static_cast<std::uint32_t>(i);
        const std::size_t len = std::min<std::size_t>(kCells, n - i);
        lines.push_back(withAscii ? HexAsciiLine(a, block->data() + i, len, space_.wide)
                                  : HexRecordLine(a, block->data() + i, len, space_.wide));
        ++dataLines;
      }
      done += static_cast<std::uint32_t>(n);
    }
  }
  // Covers an empty bit-field row list or a group with no lines in range.
  if (failure.empty() && dataLines == 0) failure = "Nothing could be read; nothing was saved.";
  if (failure.empty()) {
    lines.emplace_back(kor::hex::kEndLine);
    std::string error;
    if (WriteLinesAtomically(path, lines, &error)) return true;
    failure = "Cannot write " + path + ": " + error;
  }
  ctx_.prompts.message(ctx_.applicationTitle(), failure, PromptIcon::Error);
  return false;
}

// Loads only into the external, data EEPROM and extended RAM spaces, and never while a command is
// active. The file is located with a case-insensitive lookup. A blank address means 0. The view is
// refreshed after the load whether or not it succeeded, and the busy indicator brackets the whole
// load.
MemoryView::Outcome MemoryView::LoadFile(const std::string& path, const std::string& addressText,
                                         bool offsetAddress) {
  if (!downloadVisible() || ctx_.link.commandActive()) return Outcome::Refused;
  if (path.empty() || FindFileNoCase(path).empty()) {
    ctx_.prompts.message("Warning", "Cannot find file...", PromptIcon::Information);
    return Outcome::NoFile;
  }
  std::uint32_t address = 0;
  if (!TrimBlanks(addressText).empty()) {
    auto a = ParseHex(TrimBlanks(addressText), 4);
    if (!a) {
      ctx_.prompts.message("Warning", "Invalid address...", PromptIcon::Warning);
      return Outcome::BadStart;
    }
    address = *a;
  }
  busy("Download file...", true);
  ActiveScope scope(ctx_.link);
  StartupSettings settings;
  settings.family = ctx_.family;
  Startup loader(ctx_.link, ctx_.prompts, settings, ctx_.device);
  // The data EEPROM takes EEPROM blocks; the others keep the file's addresses.
  const int target = space_.kind == SpaceKind::DataEeprom ? 1 : 0;
  const bool ok = loader.LoadDataFile(FindFileNoCase(path), target, address, offsetAddress);
  RefreshMemoryView();
  busy("Download file...", false);
  return ok ? Outcome::Done : Outcome::Failed;
}

}  // namespace tarvik
