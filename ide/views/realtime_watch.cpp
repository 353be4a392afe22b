/*
 * Samples emulator registers while the program runs, for two watch windows. A shared base parses
 * the time resolution, enters the emulator's watch mode for one register-file page, reads word
 * lists in frames and loops until stopped, timing each sample. RealTimeWatchModel watches one
 * register with a history of samples, or a whole group; RealTimeWatch2Model watches registers
 * picked from the groups of one page, each one remembered by a key. A run goes beginRun,
 * enterWatchMode, sampleLoop, endRun, and Close leaves the watch mode. RunRealtimeWatchCommand
 * shows the window and then resets or refreshes the debugger from the PC that WatchStop returned.
 */
#include "ide/views/realtime_watch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <set>

#include "ide/session/debugger.h"
#include "ide/views/view_common.h"
#include "ide/workspace/ini.h"

namespace tarvik {

namespace {

// Added to an interval that came out negative because the clock passed midnight.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
// A WatchRead frame carries at most this many words (its count is one byte).
constexpr std::size_t kWordsPerRead = 127;

// Builds the local time of day from localtime_r plus the milliseconds of the epoch time;
// 13:05:07.250 gives ((13*60+5)*60+7)*1000+250 = 47107250.
std::int64_t LocalTimeOfDayMs() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((tm.tm_hour * 60LL + tm.tm_min) * 60 + tm.tm_sec) * 1000 + ms;
}

bool ContainsPage(const std::string& name) { return ToUpper(name).find("PAGE") != std::string::npos; }

// Empty when the path has neither a slash nor a backslash.
std::string DirOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Output longer than the 256-byte buffer is cut off by snprintf.
std::string Formatted(const char* format, const std::string& a, const std::string& b, const std::string& c) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a.c_str(), b.c_str(), c.c_str());
  return buf;
}

}  // namespace

// Only the low byte of the address counts. At C0 or above on a read page other than 3 the word is
// 0x140+c, or 0x160+c on read page 1; otherwise it is 0x100+c. Address 0x1C5 gives 0x225 on read
// page 1 and 0x1C5 on read page 3.
std::uint16_t RealtimeWatchWord(std::uint16_t address, std::uint8_t readPage) {
  const unsigned c = address & 0xFF;
  if (c >= 0xC0 && readPage != 3) return static_cast<std::uint16_t>((readPage == 1 ? 0x160 : 0x140) + c);
  return static_cast<std::uint16_t>(0x100 + c);
}

// Keeps the leading run of letters, digits, '-' and '_'; "PORT_A (page 1)" gives "PORT_A".
std::string RealtimeGroupName(const std::string& groupName) {
  std::size_t i = 0;
  while (i < groupName.size()) {
    const unsigned char c = static_cast<unsigned char>(groupName[i]);
    if (!std::isalnum(c) && c != '-' && c != '_') break;
    ++i;
  }
  return groupName.substr(0, i);
}

// Offers only groups of kind 3 or 5, and each keeps its index into device.groups so its entries
// can be reached later.
std::vector<RealtimeGroup> RealtimeGroups(const RegisterModel& device) {
  std::vector<RealtimeGroup> out;
  for (std::size_t i = 0; i < device.groups.size(); ++i) {
    const int kind = device.groups[i].kind();
    if (kind == 3 || kind == 5) out.push_back({RealtimeGroupName(device.groups[i].name), static_cast<int>(i)});
  }
  return out;
}

// Seconds with three decimals, negatives shown as zero; 1234 ms gives "1.234".
std::string RealtimeIntervalText(std::int64_t ms) {
  if (ms < 0) ms = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return buf;
}

// Empty text means 0 ms. Any character but a digit is refused, a point included. The INT_MAX check
// after each digit stops v before it can overflow.
std::optional<int> ParseTimeResolution(const std::string& text) {
  if (text.empty()) return 0;
  if (text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(v);
}

// The point gets into the box and ApplyTimeResolution refuses it later; '\b' lets Backspace
// through.
bool TimeResolutionAcceptsKey(char key) {
  return (key >= '0' && key <= '9') || key == '.' || key == '\b';
}

// ---------------------------------------------------------------- shared

RealtimeWatchBase::RealtimeWatchBase(ViewContext& ctx, RealtimeClock clock)
    : ctx_(ctx), clock_(std::move(clock)) {
  // Callbacks left unset get the real clock, the link's pause and its event pump.
  if (!clock_.timeOfDayMs) clock_.timeOfDayMs = LocalTimeOfDayMs;
  if (!clock_.wait) clock_.wait = [this](int ms) { ctx_.link.Pause(ms); };
  if (!clock_.processEvents) clock_.processEvents = [this] { ctx_.link.waiter().processEvents(); };
  // Without a device groups_ stays empty, and both models' constructors then disable Run.
  if (ctx_.device) groups_ = RealtimeGroups(*ctx_.device);
}

bool RealtimeWatchBase::ApplyTimeResolution() {
  auto v = ParseTimeResolution(timeResolutionText);
  if (!v) {
    // The box lets a point through; a fraction of a millisecond cannot be waited.
    ctx_.prompts.message(ctx_.applicationTitle(),
                         "The time resolution \"" + timeResolutionText +
                             "\" is not a whole number of milliseconds.",
                         PromptIcon::Warning);
    return false;
  }
  // Set only on success; a refused text leaves the previous resolution in use.
  timeResolutionMs_ = *v;
  return true;
}

bool RealtimeWatchBase::beginRun() {
  beginExchanges();
  clearStatus();
  if (!ApplyTimeResolution()) return false;
  // endRun puts this value back, so a command that was already active stays active after the run.
  activeAtRun_ = ctx_.link.commandActive();
  ctx_.link.setCommandActive(true);
  running_ = true;
  samples_ = 0;
  sumMs_ = 0;
  return true;
}

// The mode is entered once per page. A new page clears entered_, so Prepare and Start are sent
// again.
bool RealtimeWatchBase::enterWatchMode(int page) {
  if (page != pageInUse_) {
    pageInUse_ = page;
    entered_ = false;
  }
  if (entered_) return true;
  // Set before the exchanges, so leaveWatchMode still sends WatchStop after Prepare or Start
  // failed.
  entered_ = true;
  const auto p = static_cast<std::uint8_t>(page);
  if (!track(ctx_.link.WatchPrepare(p))) {
    status[0] = "Error", status[1] = "Initialize...";
    return false;
  }
  if (!track(ctx_.link.WatchStart(p))) {
    status[0] = "Error", status[1] = "Run...";
    return false;
  }
  return true;
}

Bytes RealtimeWatchBase::readWords(const std::vector<std::uint16_t>& words) {
  // A group of more words than one frame holds is read in several frames.
  Bytes all;
  // 300 words go as frames of 127, 127 and 46. A failed frame or a short answer returns an empty
  // result, which sampleLoop reports as an error.
  for (std::size_t at = 0; at < words.size(); at += kWordsPerRead) {
    std::vector<std::uint16_t> part(words.begin() + at,
                                    words.begin() + std::min(words.size(), at + kWordsPerRead));
    const Result<Bytes> v = ctx_.link.WatchRead(part);
    if (!track(v.status()) || v->size() != part.size()) return {};
    all.insert(all.end(), v->begin(), v->end());
  }
  return all;
}

void RealtimeWatchBase::sampleLoop(
    const std::vector<std::uint16_t>& words,
    const std::function<void(const Bytes& values, const std::string& interval)>& show) {
  std::int64_t previous = clock_.timeOfDayMs();
  while (running_) {
    Bytes values = readWords(words);
    // An empty word list also ends the loop here, with the same error.
    if (values.size() != words.size() || values.empty()) {
      status[0] = "Error", status[1] = "Get value...";
      break;
    }
    const std::int64_t now = clock_.timeOfDayMs();
    std::int64_t interval = now - previous;
    if (interval < 0) interval += kDayMs;  // the run went past midnight
    previous = now;
    ++samples_;
    sumMs_ += interval;
    show(values, RealtimeIntervalText(interval));
    char avg[32];
    // The average is taken in whole milliseconds and then shown in seconds; a sum of 1005 over 2
    // samples gives 502, shown as "0.502".
    std::snprintf(avg, sizeof avg, "%.3f", static_cast<double>(sumMs_ / samples_) / 1000.0);
    status[3] = avg;
    // Events are handled before the wait so that Stop can clear running_, which is checked at
    // once.
    clock_.processEvents();
    if (!running_) break;
    clock_.wait(timeResolutionMs_);
    clock_.processEvents();
  }
}

void RealtimeWatchBase::endRun() {
  // On USB, input still pending from the loop is drained before the command flag is restored.
  if (ctx_.link.isUsb()) ctx_.link.DrainInput();
  running_ = false;
  ctx_.link.setCommandActive(activeAtRun_);
}

void RealtimeWatchBase::leaveWatchMode() {
  if (!entered_) return;
  entered_ = false;
  beginExchanges();
  const Result<int> stop = ctx_.link.WatchStop();
  // 0xFFFF marks a failed stop, and RealtimeCloseAction then chooses a reset.
  resultPC = track(stop.status()) ? *stop : 0xFFFF;
}

void RealtimeWatchBase::Close() {
  // Close can be repeated: after the first call leaveWatchMode returns at once.
  running_ = false;
  leaveWatchMode();
  ctx_.link.setCommandActive(false);
}

// ---------------------------------------------------------------- Real Time Watch

RealTimeWatchModel::RealTimeWatchModel(ViewContext& ctx, RealtimeClock clock)
    : RealtimeWatchBase(ctx, std::move(clock)) {
  columns = {{"No", 60}, {"Value", 50}, {"Time(sec)", 80, true}};
  if (groups_.empty()) {
    combosEnabled = false;
    runEnabled = false;
    return;
  }
  for (const RealtimeGroup& g : groups_) segments.push_back(g.name);
  segment = 0;
}

void RealTimeWatchModel::Shown() {
  // Each showing starts again in Single mode with an empty list.
  columns = {{"No", 60}, {"Value", 50}, {"Time(sec)", 80, true}};
  mode = Mode::Single;
  rows.clear();
  if (segment >= 0) SelectSegment(segment);
  if (!ctx_.session.debugActive) runEnabled = false;
  modeEnabled = Capabilities(ctx_.model()).realTimeWatchModes;
}

int RealTimeWatchModel::groupOfSegment() const {
  if (segment < 0 || segment >= static_cast<int>(groups_.size())) return -1;
  return groups_[segment].group;
}

// The page is the high byte of the group's first address, and only for segment names containing
// PAGE; a first entry at 0x2C0 gives page 2.
int RealTimeWatchModel::pageOfSegment() const {
  const int g = groupOfSegment();
  if (g < 0 || !ContainsPage(segments[segment])) return 0;
  const auto& entries = ctx_.device->groups[g].entries;
  return entries.empty() ? 0 : entries.front().address >> 8;
}

void RealTimeWatchModel::buildGroupRows() {
  rows.clear();
  const int g = groupOfSegment();
  if (g < 0) return;
  for (const RegisterEntry& e : ctx_.device->groups[g].entries)
    rows.push_back({HexDigits(e.address, 4), {e.alias.empty() ? e.name : e.alias, ""}});
}

// segments and groups_ are filled in the same order, so index also picks the group. The address
// choice goes back to the first register.
void RealTimeWatchModel::SelectSegment(int index) {
  if (index < 0 || index >= static_cast<int>(segments.size())) return;
  segment = index;
  addresses.clear();
  for (const RegisterEntry& e : ctx_.device->groups[groupOfSegment()].entries) addresses.push_back(e.name);
  address = addresses.empty() ? -1 : 0;
  if (mode == Mode::Group) buildGroupRows();
  // Another page of the register file needs the watch mode entered anew.
  if (watchModeEntered() && ContainsPage(segments[segment]) && pageOfSegment() != pageInUse()) leaveWatchMode();
}

void RealTimeWatchModel::SelectAddress(int index) {
  if (index >= 0 && index < static_cast<int>(addresses.size())) address = index;
}

// Nothing changes when the wanted columns are already shown, so choosing the same mode again keeps
// the rows.
void RealTimeWatchModel::SetMode(Mode m) {
  if (m == Mode::Group && columns.front().caption != "Addr") {
    mode = m;
    columns = {{"Addr", 50}, {"Name", 100}, {"Value", 50}};
    buildGroupRows();
  } else if (m == Mode::Single && columns.front().caption != "No") {
    mode = m;
    rows.clear();
    columns = {{"No", 60}, {"Value", 50}, {"Time(sec)", 80, true}};
  }
}

void RealTimeWatchModel::restoreControls() {
  runEnabled = saveEnabled = closeEnabled = combosEnabled = true;
  stopEnabled = false;
}

void RealTimeWatchModel::Run() {
  if (!runEnabled || running()) return;
  // Controls are disabled before beginRun so that they cannot be used during the run; a refused
  // resolution turns them back on.
  runEnabled = saveEnabled = closeEnabled = combosEnabled = false;
  stopEnabled = true;
  if (!beginRun()) {
    restoreControls();
    return;
  }
  // The destructor runs on every return below, so endRun and the control reset happen however the
  // run ends.
  struct Restore {
    RealTimeWatchModel& m;
    ~Restore() {
      m.endRun();
      m.restoreControls();
    }
  } restore{*this};
  const int g = groupOfSegment();
  const auto* entries = g >= 0 ? &ctx_.device->groups[g].entries : nullptr;
  const int page = pageOfSegment();
  if (!entries || entries->empty()) return;
  if (!enterWatchMode(page)) return;
  std::vector<std::uint16_t> words;
  if (mode == Mode::Group) {
    for (const RegisterEntry& e : *entries) words.push_back(RealtimeWatchWord(e.address, e.readPage));
  } else {
    // Single mode starts a fresh history on each run.
    rows.clear();
    if (address < 0 || address >= static_cast<int>(entries->size())) return;
    const RegisterEntry& e = (*entries)[address];
    words.push_back(RealtimeWatchWord(e.address, e.readPage));
  }
  sampleLoop(words, [&](const Bytes& values, const std::string& interval) {
    if (mode == Mode::Group) {
      for (std::size_t i = 0; i < values.size() && i < rows.size(); ++i) rows[i].cells[1] = HexDigits(values[i], 2);
      return;
    }
    // The newest sample goes on top, numbered by the sample count, and the list is cut to maxCount
    // rows, never fewer than one.
    rows.insert(rows.begin(), RealtimeRow{std::to_string(sampleCount()), {HexDigits(values[0], 2), interval}});
    while (static_cast<int>(rows.size()) > std::max(1, maxCount)) rows.pop_back();
  });
}

std::string RealTimeWatchModel::SaveText() const {
  std::string out = "Result of Real Time Watch\n";
  out += "Segment : " + (segment >= 0 ? segments[segment] : std::string()) + "\n";
  out += "Address(Register) : " + (address >= 0 ? addresses[address] : std::string()) + "\n";
  // The layout follows the columns shown, which SetMode keeps in step with the mode.
  const bool group = columns.front().caption == "Addr";
  out += group ? "Addr   Reg Name      Value\n" : "No    Value       Time(sec)\n";
  out += std::string(27, '-') + "\n";
  for (const RealtimeRow& r : rows) {
    const std::string a = r.cells.size() > 0 ? r.cells[0] : "", b = r.cells.size() > 1 ? r.cells[1] : "";
    out += Formatted(group ? "%-4s %15s %6s" : "%-5s %-6s %14s", r.caption, a, b) + "\n";
  }
  return out;
}

// Starts in the project file's directory; a cancelled or empty name returns false without writing.
bool RealTimeWatchModel::Save() {
  clearStatus();
  const std::string dir = ctx_.project ? DirOf(ctx_.project->projectPath) : std::string();
  auto path = ctx_.prompts.saveFile("Save", "Text file(*.txt)|*.txt|All(*.*)|*.*", dir, "");
  if (!path || path->empty()) return false;
  std::string error;
  if (!WriteFileAtomic(*path, SaveText(), &error)) {
    ctx_.prompts.message(ctx_.applicationTitle(), "Cannot write \"" + *path + "\": " + error, PromptIcon::Error);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- Real Time Watch 2

RealTimeWatch2Model::RealTimeWatch2Model(ViewContext& ctx, RealtimeClock clock)
    : RealtimeWatchBase(ctx, std::move(clock)) {
  if (groups_.empty()) {
    combosEnabled = false;
    runEnabled = false;
    return;
  }
  // The pages come from the registers of every group of the device, not only
  // the offered ones: a page may hold only groups of other kinds.
  pages.push_back("0");
  // A page is added only when an address's high byte exceeds every one seen before, so addresses
  // 0x010, 0x2A0, 0x150, 0x3B0 give "0", "2", "3".
  int highest = 0;
  for (const RegisterGroup& g : ctx_.device->groups)
    for (const RegisterEntry& e : g.entries) {
      const int high = e.address >> 8;
      if (high > highest) {
        highest = high;
        pages.push_back(std::to_string(high));
      }
    }
  SelectPage(0);
}

void RealTimeWatch2Model::Shown() {
  if (!Capabilities(ctx_.model()).realTimeWatchModes) addEnabled = deleteEnabled = runEnabled = stopEnabled = combosEnabled = false;
}

// Groups without PAGE in their name belong to every page; page "2" keeps "PAGE2" and those groups.
void RealTimeWatch2Model::SelectPage(int index) {
  if (index < 0 || index >= static_cast<int>(pages.size())) return;
  page = index;
  pageGroups.clear();
  const std::string wanted = "PAGE" + ToUpper(pages[index]);
  for (const RealtimeGroup& g : groups_) {
    const std::string up = ToUpper(g.name);
    if (up.find("PAGE") == std::string::npos || up == wanted) pageGroups.push_back(g);
  }
  group = -1;
  registers.clear();
  if (!pageGroups.empty()) SelectGroup(0);
  // A page other than the one the emulator is watching needs the watch mode entered anew.
  if (watchModeEntered() && std::stoi(pages[index]) != pageInUse()) leaveWatchMode();
}

void RealTimeWatch2Model::SelectGroup(int index) {
  if (index < 0 || index >= static_cast<int>(pageGroups.size())) return;
  group = index;
  registers.clear();
  for (const RegisterEntry& e : ctx_.device->groups[pageGroups[index].group].entries)
    registers.push_back({HexDigits(e.address, 4), {e.alias.empty() ? e.name : e.alias}});
}

// The key is the device group index and the register index, 4 hex digits each, so group 3 register
// 10 gives "0003000A". Keys already listed are skipped, which keeps rows and keys parallel.
void RealTimeWatch2Model::Add(const std::vector<int>& selected) {
  clearStatus();
  if (group < 0) return;
  const int g = pageGroups[group].group;
  for (int i : selected) {
    if (i < 0 || i >= static_cast<int>(registers.size())) continue;
    const std::string key = HexDigits(static_cast<std::uint32_t>(g), 4) + HexDigits(static_cast<std::uint32_t>(i), 4);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    rows.push_back({registers[i].caption, {registers[i].cells[0], ""}});
    keys.push_back(key);
  }
}

// Descending, duplicate-free indices keep each erase from shifting a row still to be erased. Rows
// and keys are erased together so they stay parallel.
void RealTimeWatch2Model::Delete(const std::vector<int>& selected) {
  clearStatus();
  std::vector<int> s(selected);
  std::sort(s.rbegin(), s.rend());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  for (int i : s) {
    if (i < 0 || i >= static_cast<int>(rows.size())) continue;
    rows.erase(rows.begin() + i);
    keys.erase(keys.begin() + i);
  }
}

void RealTimeWatch2Model::restoreControls() {
  runEnabled = addEnabled = deleteEnabled = combosEnabled = true;
  stopEnabled = false;
}

void RealTimeWatch2Model::Run() {
  if (!runEnabled || running()) return;
  runEnabled = addEnabled = deleteEnabled = combosEnabled = false;
  stopEnabled = true;
  if (!beginRun()) {
    restoreControls();
    return;
  }
  struct Restore {
    RealTimeWatch2Model& m;
    ~Restore() {
      m.endRun();
      m.restoreControls();
    }
  } restore{*this};
  // The page number comes from the page's text, and is 0 when no page is chosen.
  const int p = page >= 0 ? std::stoi(pages[page]) : 0;
  if (!enterWatchMode(p)) return;
  std::vector<std::uint16_t> words;
  for (const std::string& key : keys) {
    // Group and register indices are read back from the key; a register the device no longer has
    // is watched as address 0.
    const int g = std::stoi(key.substr(0, 4), nullptr, 16), r = std::stoi(key.substr(4, 4), nullptr, 16);
    const RegisterEntry* e = ctx_.device->Entry(g, r);
    words.push_back(e ? RealtimeWatchWord(e->address, e->readPage) : RealtimeWatchWord(0, 0));
  }
  if (words.empty()) return;  // nothing to watch: no exchange
  sampleLoop(words, [&](const Bytes& values, const std::string&) {
    for (std::size_t i = 0; i < values.size() && i < rows.size(); ++i) rows[i].cells[1] = HexDigits(values[i], 2);
  });
}

void RealTimeWatch2Model::Close() {
  keys.clear();
  RealtimeWatchBase::Close();
}

// ---------------------------------------------------------------- the menu command

RealtimeAfterClose RealtimeCloseAction(const DebugSession& session, int resultPC) {
  if (!session.debugActive) return RealtimeAfterClose::Nothing;
  return resultPC == 0xFFFF ? RealtimeAfterClose::Reset : RealtimeAfterClose::Refresh;
}

bool RunRealtimeWatchCommand(Debugger& debugger, RealtimeWatchBase& model,
                             const std::function<void()>& showModal) {
  EmulatorLink& link = debugger.link();
  // Refused while another command holds the link.
  if (link.commandActive()) return false;
  // Preset to the current PC, so a window closed without entering watch mode refreshes at the PC
  // the session already had.
  model.resultPC = debugger.session().currentPC;
  if (showModal) showModal();
  // The window calls Close as it closes; again here it costs nothing and
  // makes sure the emulator leaves the watch mode.
  model.Close();
  switch (RealtimeCloseAction(debugger.session(), model.resultPC)) {
    case RealtimeAfterClose::Reset:
      debugger.Reset();
      break;
    case RealtimeAfterClose::Refresh:
      link.setCommandActive(true);
      debugger.UpdateAfterStop(model.resultPC, kAfterReset);
      break;
    case RealtimeAfterClose::Nothing:
      break;
  }
  // The command flag is cleared after either follow-up, including the flag set for the refresh.
  link.setCommandActive(false);
  return true;
}

}  // namespace tarvik
