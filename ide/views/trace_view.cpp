/*
 * Holds the trace settings in three places: the project, the "Trace setting" dialog's fields, and
 * the record the link's TraceRun takes. Each path between them brings values into range.
 * TraceCommand checks the session and the flags before the "Trace run" window opens. TraceRunModel
 * then runs the target and loads the recorded entries into its TraceList. While a run is going on,
 * the model keeps the link's commandActive and the session's DebugState set, and endRun or Closed
 * gives both back.
 */
#include "ide/views/trace_view.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "ide/views/view_common.h"

namespace tarvik {

namespace {

// Only blanks and tabs count as space. A text made only of them trims to empty.
std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A hexadecimal text, saturated at `limit`; empty when it is not one.
std::optional<int> hexValue(const std::string& text, int limit) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  long v = 0;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    // The running value is capped at limit + 1 on every digit, so a long text cannot overflow a
    // long. A caller that passes kTraceMaxOffset + 1 can still tell an over-range value, which
    // ends as 0x8000, from 0x7FFF itself.
    v = std::min<long>(v * 16 + d, static_cast<long>(limit) + 1);
  }
  return static_cast<int>(std::min<long>(v, limit));
}

// A decimal counter; empty when the text is not a number.
std::optional<long> decimalValue(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  // errno is cleared first so an out-of-range number (ERANGE) can be told apart. end at the start
  // means no digits, and anything left after end means trailing characters. strtol also accepts a
  // leading sign, so "-1" passes.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (errno != 0 || end == t.c_str() || *end != '\0') return std::nullopt;
  return v;
}

}  // namespace

// ---------------------------------------------------------------- settings

TraceSetup TraceSetupFromProject(const ProjectSettings& project) {
  TraceSetup s;
  s.condition = std::clamp<int>(project.traceCondition, 0, 1);
  s.clock = std::clamp<int>(project.traceClock, 0, 2);
  s.mode = std::clamp<int>(project.traceMode, 0, 2);
  // The repeat count keeps only its low byte, for example 300 becomes 44.
  s.repeatCount = project.traceRepeatCnt & 0xFF;
  s.offset = std::clamp<int>(project.traceOffset, 0, kTraceMaxOffset);
  return s;
}

void TraceSetupToProject(const TraceSetup& setup, ProjectSettings& project) {
  project.traceCondition = setup.condition;
  project.traceClock = setup.clock;
  project.traceMode = setup.mode;
  project.traceRepeatCnt = setup.repeatCount;
  project.traceOffset = setup.offset;
}

TraceSettings LinkTraceSettings(const TraceSetup& setup) {
  TraceSettings t;
  t.condition = setup.condition;
  t.samplingClock = setup.clock;
  t.repeatCount = setup.repeatCount & 0xFF;
  t.offset = std::clamp(setup.offset, 0, kTraceMaxOffset);
  return t;
}

TraceSetup CurrentTraceSetup(const ViewContext& ctx, const TraceSetup& fallback) {
  return ctx.project ? TraceSetupFromProject(*ctx.project) : fallback;
}

// ---------------------------------------------------------------- dialog

TraceSetDialog TraceSetDialog::Show(const TraceSetup& stored) {
  TraceSetDialog d;
  d.condition = std::clamp(stored.condition, 0, 1);
  d.clock = std::clamp(stored.clock, 0, 2);
  d.mode = std::clamp(stored.mode, 0, 2);
  d.counterText = std::to_string(stored.repeatCount);
  const int offset = std::clamp(stored.offset, 0, kTraceMaxOffset);
  d.offsetText = HexDigits(static_cast<std::uint32_t>(offset), 4);
  // Maps the offset onto the 0..40 bar, rounding down: 0x4000 (16384) gives 16384 * 40 / 32767 =
  // 20.
  d.trackPosition = offset * kTraceTrackMax / kTraceMaxOffset;
  return d;
}

void TraceSetDialog::TrackMoved(int position) {
  trackPosition = std::clamp(position, 0, kTraceTrackMax);
  // For example, position 20 shows 20 * 32767 / 40 = 16383, that is "3FFF".
  offsetText = HexDigits(static_cast<std::uint32_t>(trackPosition * kTraceMaxOffset / kTraceTrackMax), 4);
}

void TraceSetDialog::OffsetEdited(const std::string& text) {
  offsetText = text;
  // The limit of 0x8000 lets an over-range entry be seen and rewritten as "7FFF" instead of being
  // silently cut. Text that is not hexadecimal keeps what the user typed and leaves the bar alone.
  auto v = hexValue(text, kTraceMaxOffset + 1);
  if (!v) return;
  if (*v > kTraceMaxOffset) {
    offsetText = "7FFF";
    v = kTraceMaxOffset;
  }
  // For example, 0 gives 40 / 32767 = 0, and 0x7FFF gives (32767 * 40 + 40) / 32767 = 40.
  trackPosition = (*v * kTraceTrackMax + kTraceTrackMax) / kTraceMaxOffset;
}

bool TraceSetDialog::Ok(ViewContext& ctx, TraceSetup& stored, bool* sent) const {
  // *sent is false on every path that does not reach the emulator, including the invalid-offset
  // return.
  if (sent) *sent = false;
  auto offset = hexValue(offsetText, kTraceMaxOffset);
  if (!offset) {
    ctx.prompts.message("Error", "Invalid offset...", PromptIcon::Error);
    return false;
  }
  TraceSetup s;
  s.condition = condition;
  s.clock = clock;
  s.mode = mode;
  auto counter = decimalValue(counterText);
  // A counter text that is not a number becomes 1. A negative one keeps its low byte, so -1
  // becomes 255.
  s.repeatCount = counter ? static_cast<int>(static_cast<unsigned long>(*counter) & 0xFF) : 1;
  s.offset = *offset;
  // `stored` and the project change only after the offset is known to be valid, so a rejected
  // dialog leaves both as they were.
  stored = s;
  if (ctx.project) TraceSetupToProject(s, *ctx.project);
  // The other settings reach the emulator with the next trace run.
  if (ctx.session.debugActive && ctx.link.portOpen() && !ctx.link.commandActive()) {
    // The scope object lives only for the SetTraceCounter exchange.
    CommandScope active(ctx.link);
    const bool ok = ctx.link.SetTraceCounter(s.repeatCount).ok();
    if (sent) *sent = ok;
  }
  return true;
}

// ---------------------------------------------------------------- command

TraceCommandResult TraceCommand(ViewContext& ctx, const std::vector<BtsFlag>& flags) {
  if (!ctx.session.debugActive) {
    // Without a session, a leftover commandActive is cleared so later commands are not refused as
    // busy.
    ctx.link.setCommandActive(false);
    return TraceCommandResult::NoSession;
  }
  if (ctx.link.commandActive() || ctx.session.debugState() != DebugState::Halted)
    return TraceCommandResult::Busy;
  // At least one flag of kind kTriggerPoint is needed; any other flags do not count.
  const bool trigger = std::any_of(flags.begin(), flags.end(),
                                   [](const BtsFlag& f) { return f.kind == kTriggerPoint; });
  if (!trigger) {
    ctx.prompts.message(ctx.applicationTitle(), "Can not find trace condition flag...", PromptIcon::Warning);
    return TraceCommandResult::NoTrigger;
  }
  ctx.session.set(DebugState::Stepping);
  return TraceCommandResult::Open;
}

// ---------------------------------------------------------------- window

TraceRunModel::TraceRunModel(ViewContext& ctx) : ctx_(ctx), list_(ctx, 0), startPC_(ctx.session.currentPC) {
  list_.instructionTitle = "Search Insttruction";
  list_.instructionBackTitle = "Search Insttruction(Backward)";
  // The views stay locked while the window lives; it browses while halted.
  list_.mayBrowse = [this] {
    return ctx_.session.debugActive && ctx_.session.debugState() == DebugState::Halted &&
           !ctx_.link.commandActive() && !running_;
  };
  if (ctx.project) setup = TraceSetupFromProject(*ctx.project);
}

void TraceRunModel::endRun() {
  runEnabled = setupEnabled = closeEnabled = true;
  stopEnabled = false;
  running_ = false;
  // Returns the session to Halted and frees the link before stateChanged fires, so the listener
  // sees the final state.
  ctx_.session.set(DebugState::Halted);
  ctx_.link.setCommandActive(false);
  if (stateChanged) stateChanged();
}

bool TraceRunModel::Run() {
  // The status is reset before the guard, so an early false return leaves linkStatus Ok.
  beginExchanges();
  if (running_ || ctx_.link.commandActive() || !ctx_.session.debugActive) return false;
  running_ = true;
  runEnabled = setupEnabled = closeEnabled = false;
  stopEnabled = true;
  ctx_.link.setCommandActive(true);
  ctx_.session.set(DebugState::WaitingForBreak);
  // Listeners are told before TraceRun blocks, while the target runs.
  if (stateChanged) stateChanged();

  const TraceSetup s = CurrentTraceSetup(ctx_, setup);
  const int clock = ctx_.project ? ctx_.project->clockValue : 0;
  const Result<int> result = ctx_.link.TraceRun(LinkTraceSettings(s), ctx_.family, clock);
  if (!track(result.status())) {
    endRun();
    return false;
  }
  const std::uint16_t p = static_cast<std::uint16_t>(*result) & kTraceMask;
  const int o = s.offset;
  // With a zero low offset byte the emulator records one entry more.
  const std::uint16_t first = static_cast<std::uint16_t>(p - o - ((o & 0xFF) == 0 ? 2 : 1)) & kTraceMask;
  // Loads a screenful plus 3 rows, never more than the o + 1 entries after the trigger: 20 visible
  // rows and o = 5 give min(23, 6) = 6.
  const int count = std::min(std::max(1, list_.visibleRows) + 3, o + 1);
  const std::uint16_t oldBase = list_.captionBase();
  // The caption base is set before Load and put back if Load fails, so the list keeps its earlier
  // rows and captions.
  list_.setCaptionBase(first);
  const bool ok = list_.Load(first, count, p);
  if (ok) {
    // -1 when nothing was loaded, else scroll to the first row.
    list_.scrollTo = list_.empty() ? -1 : 0;
  } else {
    track(list_.linkStatus());
    list_.setCaptionBase(oldBase);
  }
  endRun();
  return ok;
}

std::optional<TraceCloseRequest> TraceRunModel::Close() {
  if (running_) return std::nullopt;
  return TraceCloseRequest{};
}

void TraceRunModel::Closed() {
  // Undoes what TraceCommand and the runs left set: the link is freed, the target is Halted, and
  // the views are unlocked.
  ctx_.link.setCommandActive(false);
  ctx_.session.set(DebugState::Halted);
  ctx_.session.viewsLocked = false;
}

}  // namespace tarvik
