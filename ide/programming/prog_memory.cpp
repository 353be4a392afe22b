/*
 * Keeps a page of program-memory rows read from the emulator and lets the user move through it,
 * edit it and fill it. Load, Reload and Scroll all go through read. read waits for any running
 * command, reads the page under a CommandScope and rebuilds the rows. EditCell and Fill write
 * under their own scope and then refresh the page. SaveProgramRange turns an inclusive address
 * range into a byte count for the hex save.
 */
#include "ide/programming/prog_memory.h"

#include <algorithm>
#include <cctype>

#include "ide/programming/prog_common.h"
#include "ide/views/memory_view.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

namespace {

constexpr std::uint8_t kProgramSpace = 4;
// Reads are split into requests of at most this many bytes, so 16 rows of 16 bytes (256) take two
// requests: 240 bytes, then 16.
constexpr std::size_t kReadBlock = 240;

// The answer of the edit box: pairs of hexadecimal digits; a single digit
// gets a leading 0, an odd count of more loses its last digit.
std::optional<Bytes> parseBytes(std::string text) {
  // Whitespace anywhere is dropped, so "12 34" gives the bytes 0x12 and 0x34. Any other non-hex
  // character refuses the whole answer.
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
             text.end());
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  // Examples: "5" becomes "05" and gives one byte, 0x05. "ABC" loses its C and gives the one byte
  // 0xAB.
  if (text.size() == 1) text = "0" + text;
  if (text.size() % 2) text.pop_back();
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(*ParseHexAddress(text.substr(i, 2))));
  return out;
}

}  // namespace

ProgMemoryView::ProgMemoryView(EmulatorLink& link, Prompts& prompts) : link_(link), prompts_(prompts) {}

const std::vector<std::string>& ProgMemoryView::columns() {
  static const std::vector<std::string> c = {"Addr", "0", "1", "2", "3", "4", "5", "6", "7", "8",
                                             "9",    "A", "B", "C", "D", "E", "F"};
  return c;
}

// HexText gets 5 digits when the link's model has wide addresses, otherwise 4.
std::string ProgMemoryView::caption(std::uint32_t address) const {
  return HexText(address, Capabilities(link_.model()).wideAddresses ? 5 : 4);
}

bool ProgMemoryView::read(std::uint32_t start, int count) {
  // Another command may still be finishing (a status window closing).
  Waiter& w = link_.waiter();
  // Polls up to 100 times with 50 ms waits, about 5 seconds, then gives up with false and leaves
  // the rows untouched.
  for (int i = 0; i < 100 && link_.commandActive(); ++i) w.waitFor(50, -1);
  if (link_.commandActive()) return false;
  CommandScope scope(link_);
  const std::size_t total = static_cast<std::size_t>(count) * 16;
  Bytes bytes;
  bool ok = true;
  while (bytes.size() < total) {
    const std::size_t n = std::min(kReadBlock, total - bytes.size());
    // A failed read counts as no bytes. A short block stops the loop, but the rows are still
    // rebuilt, and every cell past the bytes read shows "xx".
    const Bytes b = link_.ReadMemory(start + static_cast<std::uint32_t>(bytes.size()), kProgramSpace, n).value_or({});
    bytes.insert(bytes.end(), b.begin(), b.end());
    if (b.size() < n) {
      ok = false;
      break;
    }
  }
  rows_.clear();
  for (int r = 0; r < count; ++r) {
    ProgMemoryRow row;
    row.address = start + static_cast<std::uint32_t>(r) * 16;
    row.caption = caption(row.address);
    for (std::size_t c = 0; c < 16; ++c) {
      const std::size_t at = static_cast<std::size_t>(r) * 16 + c;
      row.cells.push_back(at < bytes.size() ? HexText(bytes[at], 2) : "xx");
    }
    rows_.push_back(std::move(row));
  }
  // startField follows the page actually read, so a typed 1234 reads back as the aligned top row's
  // address.
  startField = caption(start);
  return ok;
}

bool ProgMemoryView::Load(const std::string& startText) {
  std::uint32_t start = 0;
  if (startText.find_first_not_of(' ') != std::string::npos) start = ParseHexAddress(startText).value_or(0);
  // The start is rounded down to a row boundary, so "1234" loads from 0x1230. At least one row is
  // read even when visibleRows is zero or negative.
  return read(start & ~0xFu, std::max(1, visibleRows));
}

bool ProgMemoryView::Reload() {
  return read(rows_.empty() ? 0 : rows_.front().address, std::max(1, visibleRows));
}

bool ProgMemoryView::Scroll(bool down) {
  const std::uint32_t top = rows_.empty() ? 0 : rows_.front().address;
  // Scrolling up from address 0 keeps the page and reports success instead of wrapping below zero.
  if (!down && top == 0) return true;
  return read(down ? top + 16 : top - 16, std::max(1, visibleRows));
}

bool ProgMemoryView::EditCell(int row, int cell) {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || cell < 0 || cell >= 16) return false;
  if (link_.commandActive()) return false;
  const std::uint32_t address = rows_[row].address + static_cast<std::uint32_t>(cell);
  const auto answer = prompts_.input("Program memory value(Hexadecimal)",
                                     "New value(Addr:" + caption(address) + ")",
                                     rows_[row].cells[cell]);
  // A cancelled prompt is not a failure, and the page is not re-read.
  if (!answer) return true;
  const auto bytes = parseBytes(*answer);
  if (!bytes) {
    prompts_.message("Warning", "Invalid hex data...", PromptIcon::Warning);
    return false;
  }
  // Several pairs write consecutive bytes from the cell's address, so "1122" in cell F of row
  // 0x1000 writes 0x11 at 0x100F and 0x22 at 0x1010. An all-whitespace answer writes nothing.
  if (bytes->empty()) return true;
  bool ok;
  {
    CommandScope scope(link_);
    ok = link_.WriteMemory(*bytes, address, kProgramSpace).ok();
  }
  // The page is re-read even after a failed write. The result is true only when both the write and
  // the re-read worked.
  return Reload() && ok;
}

ProgMemoryView::FillOutcome ProgMemoryView::Fill(const std::string& start, const std::string& end,
                                                 const std::string& value) {
  // Busy returns without a message, unlike the other refusals.
  if (link_.commandActive()) return FillOutcome::Busy;
  const auto s = ParseHexAddress(start), e = ParseHexAddress(end);
  if (!s || !e || *e < *s) {
    prompts_.message("Warning", "Invalid address...", PromptIcon::Warning);
    return FillOutcome::BadAddress;
  }
  const auto v = ParseHexAddress(value);
  // The value must be exactly two characters, so "5" is refused while "05" fills with 0x05.
  if (!v || value.size() != 2) {
    prompts_.message("Warning", "Invalid hex data...", PromptIcon::Warning);
    return FillOutcome::BadValue;
  }
  // Ends beyond 16-bit addresses are clipped, so FFF0..10005 fills 0xFFF0..0xFFFF, which is 16
  // bytes. A start above FFFF is refused.
  const std::uint32_t last = std::min<std::uint32_t>(*e, 0xFFFF);
  if (*s > last) {
    prompts_.message("Warning", "Invalid address...", PromptIcon::Warning);
    return FillOutcome::BadAddress;
  }
  bool ok;
  {
    CommandScope scope(link_);
    ok = link_.FillMemory(static_cast<std::uint8_t>(*v), *s, last - *s + 1, kProgramSpace).ok();
  }
  // The page is re-read only when one is on display, and the fill's result does not depend on that
  // read.
  if (!rows_.empty()) Reload();
  return ok ? FillOutcome::Done : FillOutcome::Failed;
}

bool SaveProgramRange(EmulatorLink& link, const std::string& path, std::uint32_t start,
                      std::uint32_t end, std::string* error) {
  if (end < start) {
    if (error) *error = "the end address lies below the start";
    return false;
  }
  // The range is inclusive, so 0x0000..0x00FF saves 256 bytes.
  return SaveProgramHex(link, path, start, end - start + 1, error);
}

}  // namespace tarvik
