/*
 * Prints korrun's debugger views as text lines of the form "view: cell\tcell…" by driving the same
 * view models a windowed front end uses, over the link and session held in a copied ViewContext.
 * Every public command first passes session(), which needs an active session, an idle link and a
 * halted target. It then opens the views it needs, reads through the link inside an ActiveScope,
 * and prints a caption row followed by the data rows. Failures store a message in error_ and
 * return false. A one-shot answer in the prompt wrapper lets code feed the question a model would
 * ask, and refreshViews adds a watch row at each later stop while watchOut is set.
 */
#include "ide/korrun/view_rows.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "ide/korrun/location.h"
#include "ide/session/debugger.h"
#include "ide/session/startup.h"
#include "ide/views/memory_spaces.h"

namespace tarvik {
namespace {

// Goes through unsigned char so bytes above 0x7F reach toupper as values it accepts.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The first cell follows a space and the rest follow tabs, so {"Addr","0"} prints "mem: Addr\t0";
// an empty list prints just "mem:".
void printRow(std::ostream& out, const char* view, const std::vector<std::string>& cells) {
  out << view << ":";
  for (std::size_t i = 0; i < cells.size(); ++i) out << (i == 0 ? " " : "\t") << cells[i];
  out << "\n";
}

// A red value, one the view marks as changed, gets a trailing "*" that the console can show
// without colour.
std::string marked(const std::string& value, bool red) { return red ? value + "*" : value; }

// 0x1234, 1234H or 1234.
std::optional<std::uint32_t> parseAddress(const std::string& text) {
  // A "0x" prefix is stripped only when digits follow it, and a trailing H only when something
  // precedes it; "18H" becomes "18", and the rest goes to ParseHex.
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) t.pop_back();
  return ParseHex(t, 8);
}

std::optional<long> parseDecimal(const std::string& text, long min, long max) {
  // Only plain digits are accepted, so signs, spaces and "1f" fail; at most 9 digits keeps stol
  // inside the range of long.
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  const long v = std::stol(text);
  // Both bounds are inclusive: "0" with min 1 fails here.
  if (v < min || v > max) return std::nullopt;
  return v;
}

const char* registerPrefix(ViewKind kind) {
  // Any kind other than Working or System prints as "control".
  return kind == ViewKind::Working ? "working" : kind == ViewKind::System ? "system" : "control";
}

// From lets History print only the last N rows under the same captions.
void printTraceRows(std::ostream& out, const char* view, const std::vector<TraceRow>& rows,
                    std::size_t from) {
  printRow(out, view, {"Offset", "Addr", "Code", "Label", "Instruction"});
  for (std::size_t i = from; i < rows.size(); ++i) {
    const TraceRow& r = rows[i];
    printRow(out, view, {r.offsetText, r.addressText, r.code, r.label, r.instruction});
  }
}

}  // namespace

std::optional<std::string> ConsoleViewPrompts::input(const std::string& caption, const std::string& label,
                                                     const std::string& initial) {
  // A pending answer is used for exactly one question; reset after the move is needed because a
  // moved-from optional stays engaged, and any later question would otherwise get the same answer.
  if (nextInput) {
    std::optional<std::string> answer = std::move(nextInput);
    nextInput.reset();
    return answer;
  }
  return inner_.input(caption, label, initial);
}

// ctx_ copies the given context but swaps in prompts_, so every dialog the models open asks
// through the wrapper and can be fed by nextInput.
ConsoleViews::ConsoleViews(const ViewContext& ctx)
    : prompts_(ctx.prompts),
      ctx_{ctx.link, ctx.session, ctx.info, prompts_, ctx.device, ctx.project, ctx.family},
      views_(ctx_, this),
      bar_(ctx_),
      models_(ctx_) {
  // After registration, opening a view kind through views_ reaches its model.
  models_.RegisterAll(views_);
}

// Returns false so callers can write "return fail(...)".
bool ConsoleViews::fail(const std::string& what) {
  error_ = what;
  return false;
}

// The views read only from a halted target over a free link.
bool ConsoleViews::session() {
  // Clearing first means error() describes only the latest command that got this far.
  error_.clear();
  if (!ctx_.session.debugActive) return fail("no debug session");
  if (ctx_.link.commandActive()) return fail("the emulator link is busy");
  if (ctx_.session.debugState() != DebugState::Halted) return fail("the target is not halted");
  return true;
}

bool ConsoleViews::setupRegisterBar() {
  // The result is kept so openRegisters sets the bar up only while barReady_ is false.
  barReady_ = hooks_.setupRegisterBar();
  return barReady_;
}

bool ConsoleViews::refreshViews(std::uint32_t pc, int reason) {
  // The watch row is printed whether or not the hooks' refresh succeeded, but only when an output
  // is set, the watch is open and holds items.
  const bool ok = hooks_.refreshViews(pc, reason);
  // The watch comes second in the refresh, after the disassembly, which never fails.
  if (watchOut && views_.IsOpen(ViewKind::Watch) && !models_.watch.items().empty()) printWatchRow(*watchOut);
  return ok;
}

void ConsoleViews::reopenViews() {
  for (ViewKind kind : kReopenOrder) {
    // Only views already open are reopened, in kReopenOrder.
    if (!views_.IsOpen(kind)) continue;
    if (kind == ViewKind::Memory) models_.memory.Opened();  // its first space, read at the next stop
    else views_.Open(kind);
  }
}

bool ConsoleViews::Open(ViewKind kind) {
  // Memory takes its own path so opening never reads the first space.
  if (kind == ViewKind::Memory) return openMemory();
  // An open view is not opened again, so asking twice does not read twice.
  if (views_.IsOpen(kind)) return true;
  if (views_.Open(kind)) return true;
  return fail(std::string("the ") + ViewName(kind) + " view could not be read");
}

// The memory view would read its first space on opening; korrun is about to
// show another one, so it opens without that read.
bool ConsoleViews::openMemory() {
  // Unregistering before Open keeps the model from reading its first space; registering afterwards
  // lets later stops refresh it again.
  if (!views_.IsOpen(ViewKind::Memory)) {
    views_.Unregister(ViewKind::Memory);
    views_.Open(ViewKind::Memory);
    views_.Register(&models_.memory);
    models_.memory.Opened();
  } else if (models_.memory.spaces().empty()) {
    // Opened() refills the list of spaces that selectSpace searches.
    models_.memory.Opened();  // emptied when the last session stopped
  }
  return true;
}

void ConsoleViews::printWatchRow(std::ostream& out) const {
  // Only the newest row is printed: the caption (the PC in the test) and then one cell per watched
  // item.
  if (models_.watch.rows().empty()) return;
  const WatchRow& r = models_.watch.rows().back();
  std::vector<std::string> cells{r.caption};
  cells.insert(cells.end(), r.cells.begin(), r.cells.end());
  printRow(out, "watch", cells);
}

// ---------------------------------------------------------------- regs

bool ConsoleViews::openRegisters() {
  if (!session()) return false;
  // The three register windows and the bar come from the device description, so nothing is opened
  // without it.
  if (!ctx_.device) return fail("registers need the device description (a project or --device)");
  if (!barReady_ && !setupRegisterBar()) return fail("the register bar could not be read");
  // The first window that fails stops the rest, and its message is kept.
  for (ViewKind kind : {ViewKind::Working, ViewKind::System, ViewKind::Control})
    if (!Open(kind)) return false;
  return true;
}

bool ConsoleViews::Regs(std::ostream& out) {
  if (!openRegisters()) return false;
  std::vector<std::string> bar;
  // Hidden panels are skipped, so the bar row holds only what the bar shows, from "PC:…" onwards.
  for (const RegisterBarPanel& p : bar_.panels())
    if (p.visible) bar.push_back(p.text);
  printRow(out, "bar", bar);
  for (ViewKind kind : {ViewKind::Working, ViewKind::System, ViewKind::Control}) {
    const RegisterViewModel& m = registers(kind);
    const std::vector<RegisterColumn> columns = m.columns();
    std::vector<std::string> captions;
    for (const RegisterColumn& c : columns) captions.push_back(c.caption);
    printRow(out, registerPrefix(kind), captions);
    const bool wide = columns.size() > 2;  // system and control: address and type too
    // Wide windows print name, address, value and type; the working window prints name and value;
    // either way a red value ends in "*".
    for (const RegisterRow& r : m.rows()) {
      if (wide) printRow(out, registerPrefix(kind), {r.name, r.address, marked(r.value, r.red()), r.type});
      else printRow(out, registerPrefix(kind), {r.name, marked(r.value, r.red())});
    }
  }
  return true;
}

std::optional<std::uint32_t> ConsoleViews::RegisterValue(const std::string& name, bool* unknown) {
  // unknown is set only when no name matches; a match whose text is not hex returns nullopt with
  // unknown false.
  if (unknown) *unknown = false;
  if (!openRegisters()) return std::nullopt;
  // The match ignores case: rows of the three windows in Working, System, Control order, the first
  // match winning; then the bar's "NAME:value" panels, where the last visible match wins.
  const std::string wanted = upper(name);
  const auto rowValue = [this](const std::string& n) -> std::optional<std::string> {
    for (ViewKind kind : {ViewKind::Working, ViewKind::System, ViewKind::Control})
      for (const RegisterRow& r : registers(kind).rows())
        if (upper(r.name) == n) return r.value;
    return std::nullopt;
  };
  std::optional<std::string> text = rowValue(wanted);
  if (!text)
    for (const RegisterBarPanel& p : bar_.panels()) {
      const auto colon = p.text.find(':');
      if (p.visible && colon != std::string::npos && upper(p.text.substr(0, colon)) == wanted)
        text = p.text.substr(colon + 1);
    }
  // SP can be pieced from the two halves' texts: SPH "01" and SPL "FE" give "01FE", which parses
  // as 0x01FE.
  if (!text && wanted == "SP") {
    const auto high = rowValue("SPH"), low = rowValue("SPL");
    if (high && low) text = *high + *low;
  }
  if (!text) {
    if (unknown) *unknown = true;
    fail("no register named \"" + name + "\"");
    return std::nullopt;
  }
  const auto value = ParseHex(*text, 8);
  // The error is stored, and value is already nullopt.
  if (!value) fail("the register " + name + " shows \"" + *text + "\", not a number");
  return value;
}

// ---------------------------------------------------------------- mem

bool ConsoleViews::selectSpace(const std::string& spaceText) {
  // Underscores become spaces and case is ignored, so "program_memory" matches a space listed as
  // "Program Memory"; among duplicates the last one wins.
  std::string wanted = spaceText;
  std::replace(wanted.begin(), wanted.end(), '_', ' ');
  wanted = upper(wanted);
  std::string item;
  std::optional<std::uint8_t> bank;
  for (const std::string& s : models_.memory.spaces())
    if (upper(s) == wanted) item = s;
  if (item.empty()) {
    // korrun's --mem names: the memory codes of the exchange.
    std::optional<std::uint32_t> code;
    // korrun's own names: PROG or CODE map to the program code, DATA to the window code, ATTR to
    // code 05, and anything else is read as a two-digit hex memory code.
    if (wanted == "REGFILE") item = kRegisterFileSpace;
    else if (wanted == "PROG" || wanted == "CODE") code = wire::kSpaceProgram;
    else if (wanted == "DATA") code = wire::kSpaceWindow;
    else if (wanted == "ATTR") code = 0x05;
    else code = ParseHex(wanted, 2);
    // Neither a listed space nor a code: the message lists the spaces this device offers.
    if (item.empty() && !code) {
      std::string list;
      for (const std::string& s : models_.memory.spaces()) list += (list.empty() ? "" : ", ") + s;
      return fail("no memory space " + spaceText + " (the spaces: " + list +
                  "; or prog, attr, data, regfile or a hex memory code)");
    }
    // The regfile space exists only if AddRegisterFileSpace added it to the device.
    if (!code) {
      // regfile: the register file, when the device has one.
      if (std::find(models_.memory.spaces().begin(), models_.memory.spaces().end(), item) == models_.memory.spaces().end())
        return fail("no memory space " + spaceText + ": this device has no 8-bit register file");
    } else if (*code == wire::kSpaceProgram) item = "Program";
    else if (*code == wire::kSpaceWindow) item = "EXTERNAL";
    else bank = static_cast<std::uint8_t>(*code);
  }
  // Rows are zeroed for the switch so it reads as little as it can; Mem then reads the range it
  // needs, and the count is restored afterwards.
  const int rows = models_.memory.visibleRows;
  models_.memory.visibleRows = 0;  // the view reads its least at the switch; Mem reads the range next
  if (bank) {
    // A hidden bank is chosen through the model's own question; nextInput answers it with the code
    // in hex and is reset in case no question was asked.
    if (models_.memory.space().kind != SpaceKind::Hidden || models_.memory.bankCode() != *bank) {
      prompts_.nextInput = HexByte(*bank);
      models_.memory.AskHiddenBank();
      prompts_.nextInput.reset();
    }
  } else if (upper(models_.memory.spaceText()) != upper(item) || models_.memory.rows().empty()) {
    // The space is switched only when it differs, or when it has no rows yet.
    models_.memory.SelectSpace(item);
  }
  models_.memory.visibleRows = rows;
  // Checks that the switch took effect rather than trusting the calls above.
  const bool shown = bank ? models_.memory.space().kind == SpaceKind::Hidden && models_.memory.bankCode() == *bank
                          : upper(models_.memory.spaceText()) == upper(item);
  if (!shown || models_.memory.space().kind == SpaceKind::None) return fail("cannot show the memory space " + spaceText);
  return true;
}

// Reads the rows of the memory view that cover LEN bytes from ADDR of SPACE.
bool ConsoleViews::readMemoryRange(const std::string& space, const std::string& address,
                                   const std::string& length, std::uint32_t* first, std::uint32_t* lastOut) {
  if (!session()) return false;
  // Checks run in order (session, ADDR, LEN, space, range), so the first bad argument names the
  // error.
  const auto addr = parseAddress(address);
  if (!addr) return fail("ADDR " + address + " is not a hexadecimal address (0x1234, 1234H or 1234)");
  // An empty LEN means 256 bytes, which is 16 rows at stride 1.
  const auto len = length.empty() ? std::optional<long>(256) : parseDecimal(length, 1, 0x1000000);
  if (!len) return fail("LEN " + length + " is not a decimal byte count from 1");
  if (!openMemory() || !selectSpace(space)) return false;
  const MemorySpace& sp = models_.memory.space();
  if (sp.empty()) return fail("the memory space " + models_.memory.spaceText() + " is empty");
  if (*addr < sp.first || *addr > sp.last)
    return fail("ADDR " + address + " lies outside " + models_.memory.spaceText() + " (" +
                HexAddress(sp.first, sp.wide) + " to " + HexAddress(sp.last, sp.wide) + ")");
  // The sum is done in 64 bits and clipped to the space's end: FFF8 with LEN 100 ends at FFFF.
  const std::uint32_t last =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{*addr} + static_cast<std::uint64_t>(*len) - 1, sp.last));
  // Each row shows 16 cells of stride addresses, and start is aligned down to a row.
  const std::uint32_t span = 16u * static_cast<std::uint32_t>(sp.stride);
  const std::uint32_t start = *addr - *addr % span;
  // The view reads one row more than it is given: rows - 1 covers the range.
  const int rows = sp.kind == SpaceKind::BitField ? 1 : static_cast<int>((last - start) / span) + 1;
  // At least one visible row, even when a single row covers the range.
  models_.memory.visibleRows = std::max(rows - 1, 1);
  bool ok;
  {
    ActiveScope scope(ctx_.link);
    ok = models_.memory.BuildMemoryView(rows - 1, start);
  }
  if (!ok) return fail("the memory space " + models_.memory.spaceText() + " could not be read");
  *first = *addr;
  *lastOut = last;
  return true;
}

// Reads one byte through the same path as Mem and then picks its cell.
std::optional<std::uint32_t> ConsoleViews::MemoryValue(const std::string& space, const std::string& address) {
  std::uint32_t addr = 0, last = 0;
  if (!readMemoryRange(space, address, "1", &addr, &last)) return std::nullopt;
  const MemorySpace& sp = models_.memory.space();
  if (sp.kind == SpaceKind::BitField) {
    fail("the memory space " + models_.memory.spaceText() + " shows bit fields, not bytes");
    return std::nullopt;
  }
  const std::uint32_t stride = static_cast<std::uint32_t>(sp.stride);
  for (const MemoryRow& r : models_.memory.rows()) {
    if (addr < r.address || addr >= r.address + 16u * stride) continue;
    // The value read, not the nibble-swapped cell the window may show.
    const std::size_t cell = (addr - r.address) / stride;
    if (cell < r.raw.size())
      if (const auto v = ParseHex(r.raw[cell], 8)) return v;
  }
  fail("ADDR " + address + " could not be read from " + models_.memory.spaceText());
  return std::nullopt;
}

std::optional<std::uint32_t> ConsoleViews::DataValue(std::uint32_t address) {
  // The device's initial memory space is used when it is not item 0 (program memory); otherwise
  // the data window.
  const std::vector<std::string> spaces = MemorySpaceList(ctx_.device);
  const int first = InitialMemorySpace(ctx_.device);
  // Item 0 is the program memory: a device without a data memory of its own.
  std::string space = first > 0 && first < static_cast<int>(spaces.size()) ? spaces[first] : "data";
  // Spaces become underscores here and selectSpace turns them back.
  std::replace(space.begin(), space.end(), ' ', '_');
  return MemoryValue(space, "0x" + HexAddress(address, false));
}

std::optional<std::uint32_t> ConsoleViews::RegisterByte(const RegisterEntry& entry) {
  if (!session()) return std::nullopt;
  // A read page of 0 marks a register that cannot be read.
  if (entry.readPage == 0) {
    fail("the register " + entry.name + " cannot be read");
    return std::nullopt;
  }
  int v;
  {
    ActiveScope scope(ctx_.link);
    v = ReadRegisterTelling(ctx_, entry.readPage, entry.address);
  }
  // A negative value from ReadRegisterTelling means the read failed.
  if (v < 0) {
    fail("the register " + entry.name + " could not be read");
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

void AddRegisterFileSpace(RegisterModel& device) {
  // Returns at once when there is no working group or the space already exists, so calling it
  // again adds nothing.
  if (device.workingGroup < 0 || device.FindGroup(kRegisterFileSpace) >= 0) return;
  const RegisterGroup& working = device.groups[static_cast<std::size_t>(device.workingGroup)];
  // Every working register must share r0's read page and lie at 00–FF, and nibble groups are left
  // out.
  if (working.entries.empty() || (working.flags & kGroupNibble)) return;
  const RegisterEntry& r0 = working.entries.front();
  for (const RegisterEntry& e : working.entries)
    if (e.readPage != r0.readPage || e.address > 0xFF) return;
  if (r0.readPage == 0) return;
  RegisterGroup file;
  // A memory group that is neither the window's first space nor a segment of
  // the data break points (those are address ranges and register lists).
  file.flags = kGroupMemory;
  file.name = kRegisterFileSpace;
  // 256 entries, 00 to FF, all read and written through r0's pages.
  for (unsigned a = 0; a <= 0xFF; ++a) {
    RegisterEntry e;
    e.flags = file.flags;
    e.readPage = r0.readPage;
    e.writePage = r0.writePage;
    e.address = static_cast<std::uint16_t>(a);
    file.entries.push_back(e);
  }
  device.groups.push_back(std::move(file));
}

bool ConsoleViews::Mem(std::ostream& out, const std::string& space, const std::string& address,
                       const std::string& length) {
  // The range check and the read happen in readMemoryRange; here only printing remains.
  std::uint32_t addr = 0, last = 0;
  if (!readMemoryRange(space, address, length, &addr, &last)) return false;
  const MemorySpace& sp = models_.memory.space();
  const std::uint32_t span = 16u * static_cast<std::uint32_t>(sp.stride);
  printRow(out, "mem", models_.memory.columns());
  for (const MemoryRow& r : models_.memory.rows()) {
    // Rows ending at or before ADDR, or starting after the last byte, are left out; bit-field
    // spaces print every row and have no ASCII column.
    if (sp.kind != SpaceKind::BitField && (r.address + span <= addr || r.address > last)) continue;
    std::vector<std::string> cells{r.caption};
    for (std::size_t c = 0; c < r.cells.size(); ++c)
      cells.push_back(marked(r.cells[c], c < r.red.size() && r.red[c]));
    if (sp.kind != SpaceKind::BitField) cells.push_back(r.ascii);
    printRow(out, "mem", cells);
  }
  return true;
}

// ---------------------------------------------------------------- stack, watch

bool ConsoleViews::Stack(std::ostream& out) {
  // The stack view, like the register windows, needs the device description.
  if (!session()) return false;
  if (!ctx_.device) return fail("stack needs the device description (a project or --device)");
  if (!Open(ViewKind::Stack)) return false;
  std::vector<std::string> captions;
  for (const RegisterColumn& c : models_.stack.columns()) captions.push_back(c.caption);
  printRow(out, "stack", captions);
  // H and L are printed as the view shows them, pair by pair.
  for (const StackRow& r : models_.stack.rows()) printRow(out, "stack", {r.address, r.high, r.low});
  return true;
}

// All names are validated before the watch opens, so one bad name leaves the watch unchanged.
bool ConsoleViews::Watch(std::ostream& out, const std::vector<std::string>& names) {
  if (!session()) return false;
  if (names.empty()) return fail("watch wants NAME...");
  // Every name is checked before any joins the watch.
  struct Wanted {
    std::string name;
    int group = -1, entry = -1;  // a register
    int kind = 0, length = 1;    // a symbol
  };
  std::vector<Wanted> wanted;
  for (const std::string& n : names) {
    Wanted w{n};
    // Device registers are tried first, so a register name wins over a symbol of the same name.
    if (ctx_.device) std::tie(w.group, w.entry) = ctx_.device->FindRegister(n);
    if (w.group < 0) {
      std::string symbol = n;
      const std::size_t open = n.find('[');
      if (open != std::string::npos && n.back() == ']') {
        // For "title[4]", open is 5 and the text between the brackets is "4".
        const auto len = parseDecimal(n.substr(open + 1, n.size() - open - 2), 1, 32);
        if (!len) return fail(n + ": the length in [] runs from 1 to 32");
        symbol = n.substr(0, open);
        w.length = static_cast<int>(*len);
      }
      const auto& symbols = ctx_.info.symbols();
      const auto it = std::find_if(symbols.begin(), symbols.end(),
                                   [&](const SymbolEntry& s) { return s.name == symbol; });
      if (it == symbols.end()) return fail(n + " is neither a register nor a symbol");
      // Only symbol kinds 1 to kWatchDouble can be watched.
      if (it->kind < 1 || it->kind > kWatchDouble) return fail(n + " is a symbol that cannot be watched");
      // A bracketed length is allowed only on ASCII symbols, so "pattern[3]" on a byte symbol
      // fails here.
      if (symbol != n && it->kind != kWatchAscii) return fail(n + ": only an ASCII symbol takes a length");
      w.name = symbol;
      w.kind = it->kind;
    }
    wanted.push_back(w);
  }
  if (!Open(ViewKind::Watch)) return false;
  for (const Wanted& w : wanted) {
    if (w.group >= 0) {
      // Items join through the same dialogs the window uses, so they get the same columns.
      AddRegisterDialog dialog(ctx_);
      dialog.chosen.push_back({w.name, w.group, w.entry});
      dialog.Ok(models_.watch);
    } else {
      AddVariableDialog dialog(ctx_);
      // The symbol kinds start at 1 while the dialog's types are counted from 0.
      dialog.SelectType(w.kind - 1);
      dialog.length = w.length;
      const auto it = std::find(dialog.names.begin(), dialog.names.end(), w.name);
      dialog.Add({static_cast<int>(it - dialog.names.begin())});
      dialog.Ok(models_.watch);
    }
  }
  // The items' first cells are what the window shows on adding (addresses
  // for memory symbols); a refresh puts their values in a row of their own.
  {
    ActiveScope scope(ctx_.link);
    // The refresh adds the row of current values that printWatchRow then prints.
    models_.watch.RefreshWatch(ctx_.session.currentPC);
  }
  printRow(out, "watch", models_.watch.columns());
  printWatchRow(out);
  return true;
}

// ---------------------------------------------------------------- history, trace

bool ConsoleViews::History(std::ostream& out, const std::string& count) {
  if (!session()) return false;
  std::optional<long> n;
  // N runs from 1 to kTraceEntries; an empty N prints every loaded row.
  if (!count.empty() && !(n = parseDecimal(count, 1, kTraceEntries)))
    return fail("N " + count + " is not a row count from 1 to 32768");
  if (!Open(ViewKind::History)) return false;
  // More rows are loaded only when N exceeds what is loaded and the history has entries.
  if (n && static_cast<std::size_t>(*n) > models_.history.rows().size() && models_.history.list().hasEntries()) {
    // The list reads 3 rows more than it is given, so N = 30 sets 27 and yields 30 rows.
    models_.history.list().visibleRows = std::max(1, static_cast<int>(*n) - 3);  // it reads 3 rows more
    ActiveScope scope(ctx_.link);
    if (!models_.history.LoadHistory(models_.history.lastPosition())) return fail("the run history could not be read");
  }
  const auto& rows = models_.history.rows();
  // Only the newest N rows are printed, when fewer than the loaded count are asked for.
  const std::size_t from = n && static_cast<std::size_t>(*n) < rows.size() ? rows.size() - static_cast<std::size_t>(*n) : 0;
  printTraceRows(out, "history", rows, from);
  return true;
}

bool ConsoleViews::Trace(std::ostream& out, Debugger& debugger, const std::string& offset) {
  if (!session()) return false;
  std::optional<std::uint32_t> o;
  // OFFSET is hex, up to kTraceMaxOffset.
  if (!offset.empty() && (!(o = parseAddress(offset)) || *o > kTraceMaxOffset))
    return fail("OFFSET " + offset + " is not a hexadecimal offset from 0 to 7FFF");
  switch (TraceCommand(ctx_, debugger.flags)) {
    case TraceCommandResult::Open: break;
    case TraceCommandResult::NoTrigger: return fail("a trace needs a trigger point");
    case TraceCommandResult::NoSession: return fail("no debug session");
    case TraceCommandResult::Busy: return fail("the target is busy");
  }
  // Views stay locked while the trace runs, as they do with the trace window open.
  ctx_.session.viewsLocked = true;
  TraceRunModel trace(ctx_);
  trace.list().visibleRows = 20;
  // OFFSET is for this run: the project keeps its own setting.
  std::optional<TraceSetup> kept;
  // With a project, its setup is saved, changed for this run and restored right after it; without
  // one, the offset goes to this model's setup.
  if (o) {
    if (ctx_.project) {
      kept = TraceSetupFromProject(*ctx_.project);
      TraceSetup s = *kept;
      s.offset = static_cast<int>(*o);
      TraceSetupToProject(s, *ctx_.project);
    } else {
      trace.setup.offset = static_cast<int>(*o);
    }
  }
  const bool ran = trace.Run();
  if (kept) TraceSetupToProject(*kept, *ctx_.project);
  if (ran) printTraceRows(out, "trace", trace.rows(), 0);
  // Closing the trace window: views unlocked, the target reset, halted again.
  ctx_.session.viewsLocked = false;
  if (trace.Close()) debugger.Reset();
  trace.Closed();
  // fail returns false, so the result equals ran, and an error is stored only on failure.
  return ran || fail("the trace run failed");
}

// ---------------------------------------------------------------- disasm

bool ConsoleViews::Disasm(std::ostream& out, const std::string& where, const std::string& count) {
  if (!session()) return false;
  // 16 rows unless N says otherwise (1 to 100000).
  std::optional<long> n = 16;
  if (!count.empty() && !(n = parseDecimal(count, 1, 100000)))
    return fail("N " + count + " is not a row count from 1");
  std::uint32_t address = ctx_.session.currentPC;
  if (!where.empty()) {
    std::string why;
    const auto loc = ParseLocation(where, &why);
    if (!loc) return fail(why);
    switch (loc->kind) {
      case Location::Kind::Address: address = loc->address; break;
      case Location::Kind::Label: {
        const auto a = CodeLabelAddress(ctx_.info, loc->label);
        if (!a) return fail("no code label " + loc->label);
        address = *a;
        break;
      }
      case Location::Kind::Line: {
        // With a project, the file name is resolved against its files first.
        const std::string file = ctx_.project ? FindProjectFile(*ctx_.project, ctx_.info, loc->file) : loc->file;
        const std::int32_t a = FirstCodeAddress(ctx_.info, file, loc->line);
        if (a < 0) return fail(where + " generates no code");
        address = static_cast<std::uint32_t>(a);
        break;
      }
    }
  }
  // The row count is set before Open so the first read is sized for it.
  models_.disasm.visibleRows = static_cast<int>(*n);
  if (!Open(ViewKind::Disasm)) return false;
  if (!models_.disasm.ShowDisasmAddress(address))
    return fail("no line of the program at " + HexAddress(address, ctx_.wide()));
  // Rows are printed from the selected row, which is the requested address.
  const int first = models_.disasm.selected;
  // The view grows until N rows follow the start, or until a grow adds nothing at the program's
  // end, so fewer rows can be printed.
  while (models_.disasm.rowCount() < first + *n) {
    const int before = models_.disasm.rowCount();
    models_.disasm.Grow(kGrowAfter);
    if (models_.disasm.rowCount() == before) break;
  }
  printRow(out, "disasm", {"Addr", "Code", "Label", "Instruction"});
  for (int i = first; i < models_.disasm.rowCount() && i < first + *n; ++i) {
    const DisasmRow r = models_.disasm.row(i);
    printRow(out, "disasm", {r.address, r.code, r.label, r.instruction});
  }
  return true;
}

}  // namespace tarvik
