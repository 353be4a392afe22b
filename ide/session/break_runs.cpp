// The data breakpoint (its settings, the dialog, the condition sent) and the
// breakpoint runs (Code B.P. Run, its continued form, Data B.P. Run).
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "ide/session/debugger.h"
#include "ide/session/flag_text.h"
#include "ide/workspace/ini.h"

namespace tarvik {

using namespace flag_text;

// Picks out the groups of kind 3 and kind 5 in device order. A position in this list, not a group
// index, is what DataBreakSettings::segment and the dialog's segment hold, and each entry's group
// leads back into device.groups. A device with neither kind gives an empty list.
std::vector<DataBreakSegment> DataBreakSegments(const RegisterModel& device) {
  std::vector<DataBreakSegment> segments;
  for (std::size_t i = 0; i < device.groups.size(); ++i) {
    const RegisterGroup& g = device.groups[i];
    if (g.kind() != 3 && g.kind() != 5) continue;
    DataBreakSegment s;
    s.group = static_cast<int>(i);
    s.name = g.name;
    s.isRegisterGroup = g.kind() == 5;
    segments.push_back(s);
  }
  return segments;
}

// Trims and upper-cases the wanted name and compares it with each segment name upper-cased but not
// trimmed, so " io " finds "IO". Gives the first match's position, or -1 when nothing matches.
int FindDataBreakSegment(const std::vector<DataBreakSegment>& segments, const std::string& name) {
  const std::string want = Upper(Trim(name));
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (Upper(segments[i].name) == want) return static_cast<int>(i);
  return -1;
}

// Needs exactly eight characters after trimming, or gives nullopt. The first character becomes bit
// 7, and any character other than '1' counts as 0, so "1XXXXXX1" and "10000001" both give 0x81.
std::optional<std::uint8_t> ParseMaskText(const std::string& text) {
  const std::string t = Trim(text);
  if (t.size() != 8) return std::nullopt;
  std::uint8_t mask = 0;
  for (char c : t) mask = static_cast<std::uint8_t>((mask << 1) | (c == '1' ? 1 : 0));
  return mask;
}

// Reverses ParseMaskText, writing bit 7 first with 'X' for each clear bit: 0x81 gives "1XXXXXX1".
std::string MaskText(std::uint8_t mask) {
  std::string s;
  for (int bit = 7; bit >= 0; --bit) s += (mask >> bit) & 1 ? '1' : 'X';
  return s;
}

// Reads only the first dataBreaks entry, which must exist, and the project-wide option. The signed
// project fields are cast to the unsigned settings, and the mask is cut to its low byte.
DataBreakSettings DataBreakFromProject(const ProjectSettings& project) {
  const DataBreakEntry& e = project.dataBreaks[0];
  DataBreakSettings s;
  s.condition = project.dataBreakOption;
  s.use = e.use;
  s.segment = e.bank;
  s.address = static_cast<std::uint32_t>(e.addr);
  s.data = static_cast<std::uint32_t>(e.data);
  s.mask = static_cast<std::uint8_t>(e.mask);
  s.count = static_cast<std::uint32_t>(e.count);
  return s;
}

// Writes the same fields back into dataBreaks[0] with the casts reversed; the mask written back is
// the single byte the settings hold.
void DataBreakToProject(const DataBreakSettings& s, ProjectSettings& project) {
  DataBreakEntry& e = project.dataBreaks[0];
  project.dataBreakOption = s.condition;
  e.use = s.use;
  e.bank = s.segment;
  e.addr = static_cast<std::int32_t>(s.address);
  e.data = static_cast<std::int32_t>(s.data);
  e.mask = s.mask;
  e.count = static_cast<std::int32_t>(s.count);
}

// ---------------------------------------------------------------- data breakpoint dialog

DataBreakDialog DataBreakDialog::Show(const RegisterModel* device, const DataBreakSettings& stored) {
  DataBreakDialog d;
  // Without a device the segment list stays empty, so no stored segment counts as known.
  if (device) d.segments = DataBreakSegments(*device);
  d.condition = stored.condition;
  d.use = stored.use;
  // An unknown stored index selects nothing (-1).
  const bool known = stored.segment >= 0 && stored.segment < static_cast<int>(d.segments.size());
  d.SelectSegment(device, known ? stored.segment : -1);
  // For a register group the stored address is a register index, e.g. 2 selects the third name,
  // and it is dropped when the group has fewer registers. For an address segment or an unknown
  // one, the address is written through Hex2 over the "00" that SelectSegment put there.
  if (known && d.segments[static_cast<std::size_t>(stored.segment)].isRegisterGroup) {
    if (stored.address < d.registerNames.size()) d.registerItem = static_cast<int>(stored.address);
  } else {
    d.addressText = Hex2(stored.address);
  }
  d.dataText = Hex2(stored.data);
  d.maskText = MaskText(stored.mask);
  return d;
}

// Resets everything that depends on the segment before checking the index. An index out of range,
// -1 included, therefore leaves no register list, no register chosen and the address edit shown.
// An address segment also resets the address text to "00". A register group hides the address
// edit, lists the device group's register names, and selects the first when there is one.
void DataBreakDialog::SelectSegment(const RegisterModel* device, int index) {
  segment = index;
  registerNames.clear();
  registerItem = -1;
  addressEditVisible = true;
  if (index < 0 || index >= static_cast<int>(segments.size())) return;
  const DataBreakSegment& s = segments[static_cast<std::size_t>(index)];
  if (!s.isRegisterGroup) {
    addressText = "00";
    return;
  }
  addressEditVisible = false;
  if (device && s.group >= 0 && s.group < static_cast<int>(device->groups.size()))
    for (const RegisterEntry& e : device->groups[static_cast<std::size_t>(s.group)].entries)
      registerNames.push_back(e.name);
  if (!registerNames.empty()) registerItem = 0;
}

Outcome DataBreakDialog::Ok(Debugger& debugger) const {
  return debugger.telling([&]() -> Outcome {
    Prompts& prompts = debugger.prompts();
    auto refuse = [&](const char* text) {
      prompts.message("Information", text, PromptIcon::Information);
      return Outcome::Failed(Status::Error(LinkError::BadArgument), text);
    };
    // The checks run in the order segment, register or address, data, mask. The first bad field
    // shows an information box and fails with BadArgument, and nothing is stored.
    if (segment < 0 || segment >= static_cast<int>(segments.size())) return refuse("Invalid segment!");
    const DataBreakSegment& s = segments[static_cast<std::size_t>(segment)];
    std::uint32_t address = 0;
    if (s.isRegisterGroup) {
      if (registerItem < 0 || registerItem >= static_cast<int>(registerNames.size()))
        return refuse("Invalid register!");
      address = static_cast<std::uint32_t>(registerItem);
    } else {
      // An address that is not hexadecimal is as good as none.
      const auto a = ParseHex(addressText);
      // The address must parse and fit 16 bits: "1234" passes, "10000" is refused.
      if (!a || *a > 0xFFFF) return refuse("You must be input Address!");
      address = *a;
    }
    const auto data = ParseHex(dataText);
    // The data must fit one byte: "FF" passes, "100" is refused.
    if (!data || *data > 0xFF) return refuse("You must be input data value!");
    const auto mask = ParseMaskText(maskText);
    if (!mask) return refuse("You must be input data mask!");

    // The debugger's copy changes only now, with every field valid, and count keeps its old value.
    // The project gets the same values when there is one, and the emulator is told only while a
    // session is active.
    DataBreakSettings& stored = debugger.dataBreak;
    stored.condition = condition;
    stored.use = use;
    stored.segment = segment;
    stored.address = address;
    stored.data = *data;
    stored.mask = *mask;
    if (debugger.project) DataBreakToProject(stored, *debugger.project);
    if (debugger.session().debugActive) debugger.SendDataBreakCondition();
    return Outcome::Done();
  });
}

// ---------------------------------------------------------------- data breakpoint

std::optional<DataBreakCondition> Debugger::DataBreakConditionOf(const DataBreakSettings& s) const {
  // The segment index is looked up again in the list DataBreakSegments gives now, so it must match
  // the list the dialog was built from. An index outside that list, or no device, gives nullopt.
  if (!device) return std::nullopt;
  const std::vector<DataBreakSegment> segments = DataBreakSegments(*device);
  if (s.segment < 0 || s.segment >= static_cast<int>(segments.size())) return std::nullopt;
  const RegisterGroup& group =
      device->groups[static_cast<std::size_t>(segments[static_cast<std::size_t>(s.segment)].group)];
  // With no project or an empty family, registerMode 1 picks "KOR4" and any other mode picks
  // "KOR8".
  std::string family = project ? project->family : std::string();
  if (family.empty()) family = device->registerMode == 1 ? "KOR4" : "KOR8";
  DataBreakCondition c;
  // In a register group the stored address is a register index; past the last register the result
  // is nullopt, and the byte sent is that register's address cut to its low byte. In an address
  // segment the full address goes to AddressSegmentByte and only its low byte is sent, so 0x1234
  // sends 0x34.
  if (group.kind() == 5) {
    if (s.address >= group.entries.size()) return std::nullopt;
    const RegisterEntry& e = group.entries[s.address];
    c.segment = RegisterSegmentByte(family, e);
    c.address = static_cast<std::uint8_t>(e.address & 0xFF);
  } else {
    c.segment = AddressSegmentByte(family, group, s.address);
    c.address = static_cast<std::uint8_t>(s.address & 0xFF);
  }
  c.mask = s.mask;
  // Ok has already refused data above 0xFF, so this cut changes nothing for data stored through
  // the dialog.
  c.value = static_cast<std::uint8_t>(s.data & 0xFF);
  return c;
}

// Sets the link's command-active flag around the single call and then puts back the earlier value,
// so this works both inside a running command and from the dialog outside one. Returns false when
// no condition can be built or the link call fails.
bool Debugger::SendDataBreakCondition() {
  const auto c = DataBreakConditionOf(dataBreak);
  if (!c) return false;
  const bool was = link_.commandActive();
  link_.setCommandActive(true);
  const bool ok = link_.SetDataBreakCondition(*c).ok();
  link_.setCommandActive(was);
  return ok;
}

// ---------------------------------------------------------------- breakpoint runs

Result<int> Debugger::waitForBreak() {
  // State 5 while the target runs, so that Stop sends the break request.
  if (session_.debugState() == DebugState::Stepping) {
    session_.set(DebugState::WaitingForBreak);
    host_.applyDebugState();
  }
  Result<int> pc = link_.WaitForBreak();
  // Stepping is put back only when the state is still the one set above, so a state changed during
  // the wait is kept and loops that test for Stepping end.
  if (session_.debugState() == DebugState::WaitingForBreak) {
    session_.set(DebugState::Stepping);
    host_.applyDebugState();
  }
  return pc;
}

Outcome Debugger::breakpointRun(bool dataBreakRun) {
  // The pass count is held to 1..255: 0 becomes 1 and 300 becomes 255.
  const int pass = std::clamp(run.breakPassCount, 1, 255);
  session_.set(DebugState::Stepping);
  host_.applyDebugState();
  Status armed = Status::Error(LinkError::BadArgument);  // no condition to arm
  if (dataBreakRun) {
    // A data run whose condition cannot be built keeps the error above, so it fails with the
    // data-break message without calling the link.
    if (const auto c = DataBreakConditionOf(dataBreak)) armed = link_.ArmDataBreakRun(pass, *c);
  } else {
    armed = link_.RunToFlags(pass);
  }
  if (!armed)
    return failed(dataBreakRun ? "Set data break mode fail..." : "Set rombreak mode fail...",
                  armed);
  // Stop pressed while the mode was being set: the target never ran.
  if (session_.debugState() != DebugState::Stepping) {
    // From here on, every path after a successful arm ends the flag run before returning.
    link_.EndFlagRun();
    return Outcome::Cancelled();
  }
  Result<int> stop = waitForBreak();
  if (registerMode1()) {
    // A break inside a chain of instructions the core skips is no place to
    // stop at: run on to the next break.
    while (stop && session_.debugState() == DebugState::Stepping) {
      // The loop goes on only while the wait succeeds, the state is still Stepping, the address
      // maps to source and SkipChainRule asks to skip it. If any of these fails, the current stop
      // is kept.
      std::uint32_t moved = static_cast<std::uint32_t>(*stop);
      if (!info_.AddressToSource(moved) || !SkipChainRule(moved, false)) break;
      stop = waitForBreak();
    }
  }
  const Status& err = stop.status();
  // When CheckLowPowerMode returns an Outcome, the command ends with it. Otherwise the same error
  // goes on to the checks below.
  if (auto reset = CheckLowPowerMode(err)) return *reset;
  // TargetIdle and TargetInStop count as a stop, not a failure.
  if (!err.ok() && err.code != LinkError::TargetIdle && err.code != LinkError::TargetInStop) {
    // The wait itself failed: no program counter came, so none is shown.
    link_.EndFlagRun();
    return failed("Run fail...", err);
  }
  link_.EndFlagRun();
  // If a rebuild is pending and AskRebuild returns true, the run is cancelled before the stop is
  // shown.
  if (session_.rebuildPending && AskRebuild()) return Outcome::Cancelled();
  // A low-power answer the user did not reset brought no program counter: the
  // stop is shown at 0.
  const int code = UpdateAfterStop(stop.value_or(0), kAfterRun);
  // BreakpointRun and the continued run treat a stopped Outcome with lastStopCode kStopShown as a
  // run that went as it should.
  return stoppedAt(stopPC_, StopCause::Breakpoint, code,
                   dataBreakRun ? "Data breakpoint run" : "Code breakpoint run");
}

// A breakpoint run that went on as it should: stopped, its line shown.
bool Debugger::BreakpointRun() { return breakpointRun(false).stopped() && lastStopCode == kStopShown; }

// The preconditions of the breakpoint runs, in their order: a session, the
// rebuild question, something to run to, no other command busy. Empty: the
// run may start.
std::optional<Outcome> Debugger::breakRunMayStart(bool dataBreakRun) {
  // Even on this refusal the link's busy flag is cleared, as CommandFrame::Run does for commands
  // that need a session.
  if (!session_.debugActive) {
    link_.setCommandActive(false);
    return Outcome::Refused();
  }
  if (session_.rebuildPending && AskRebuild()) return Outcome::Cancelled();
  // Only the data run needs its setting switched on. The code run instead needs at least one flag
  // of kind kBreakPoint; trigger and stop flags do not count.
  if (dataBreakRun && !dataBreak.use) {
    const std::string text = "Can not run data breakpoint...";
    prompts_.message(applicationTitle(), text, PromptIcon::Information);
    return Outcome::Refused(text);
  }
  if (!dataBreakRun && std::none_of(flags.begin(), flags.end(),
                                    [](const BtsFlag& f) { return f.kind == kBreakPoint; })) {
    const std::string text = "Can not find breakpoint flag...";
    prompts_.message(applicationTitle(), text, PromptIcon::Error);
    return Outcome::Refused(text);
  }
  // When another command is busy, the run is refused without showing a box.
  if (link_.commandActive()) return Outcome::Refused();
  return std::nullopt;
}

namespace {
// All three breakpoint runs use this frame: Stepping while they run, and the growing dots after
// the given status.
CommandInfo BreakRunCommand(const char* status) {
  CommandInfo cmd;
  cmd.status = status;
  cmd.runState = DebugState::Stepping;
  cmd.waits = true;
  return cmd;
}
}  // namespace

// When beepFlag is set, the beep sounds after the run whatever its Outcome.
Outcome Debugger::CodeBreakpointRun() {
  return telling([&]() -> Outcome {
    if (auto refused = breakRunMayStart(false)) return *refused;
    return inFrame(BreakRunCommand("Break point run"), [&] {
      const Outcome o = breakpointRun(false);
      if (run.beepFlag) host_.informationBeep();
      return o;
    });
  });
}

// Runs to the break points again and again while the state stays Stepping. Each pass must stop
// with its line shown; then the loop waits breakInterval ticks, passing the same check so a Stop
// can end the wait, and pumps events before the next pass. The last pass's Outcome is returned, or
// Done if no pass ran.
Outcome Debugger::ContinueCodeBreakpointRun() {
  return telling([&]() -> Outcome {
    if (auto refused = breakRunMayStart(false)) return *refused;
    return inFrame(BreakRunCommand("Continue Breakpoint run"), [&] {
      auto running = [this] { return session_.debugState() == DebugState::Stepping; };
      Outcome last = Outcome::Done();
      while (running()) {
        last = breakpointRun(false);
        if (!(last.stopped() && lastStopCode == kStopShown)) break;
        if (!running()) break;  // Stop during the run
        host_.waitTicks(run.breakInterval, running);
        host_.pumpEvents();
      }
      return last;
    });
  });
}

Outcome Debugger::DataBreakpointRun() {
  return telling([&]() -> Outcome {
    // A model without data breakpoints is refused before any precondition is checked or any box is
    // shown.
    if (!Capabilities(link_.model()).dataBreakpoints) return Outcome::Refused();
    if (auto refused = breakRunMayStart(true)) return *refused;
    return inFrame(BreakRunCommand("Data breakpoint run"), [&] {
      const Outcome o = breakpointRun(true);
      if (run.beepFlag) host_.informationBeep();
      return o;
    });
  });
}

}  // namespace tarvik
