// korrun --script: the command table, and the commands that run the session's
// Debug-menu items: flags, break point runs, steps, goes and skips, free
// runs, the timer run, where and print.
#include <algorithm>
#include <climits>

#include "ide/korrun/script_run.h"
#include "ide/link/registers/register_access.h"
#include "ide/prompts/notices.h"
#include "ide/session/command_table.h"

namespace tarvik {

using namespace script;

// Every command: its handler, its words, and what it needs before the
// handler runs (a count, a WHERE, the target's state, a menu item enabled).
const std::map<std::string, ScriptRun::CommandSpec>& ScriptRun::Commands() {
  using S = ScriptRun;
  // kMany is the upper bound of the counts checked by unmet() through decimal(): continue-go,
  // continue-step, wait and timer. It keeps c.count small enough for the uint64, int64 and uint32
  // conversions made later in continueFor, cmdWait and cmdTimer.
  constexpr long kMany = 999999999;
  // The table is built once, on the first call, and is looked up by the lowercased first word.
  // Each entry gives the handler, the minimum and maximum number of words after the name, the
  // usage text, an optional count range, the WHERE kind, the target state it needs and the menu
  // item that disabled() checks. Entries without a menu item are not checked there, so cmdTo and
  // cmdSkip check their own items.
  static const std::map<std::string, CommandSpec> commands = {
      {"break", {&S::cmdFlag, 1, 1, "break WHERE", {}, ArgWhere::Where, Needs::FlagsEditable}},
      {"trigger", {&S::cmdFlag, 1, 1, "trigger WHERE", {}, ArgWhere::Where, Needs::FlagsEditable}},
      {"stoppoint", {&S::cmdFlag, 1, 1, "stoppoint WHERE", {}, ArgWhere::Where, Needs::FlagsEditable}},
      {"delete", {&S::cmdDelete, 1, 1, "delete WHERE|all", {}, ArgWhere::WhereOrAll, Needs::FlagsEditable}},
      {"flags", {&S::cmdFlags, 0, 0, "flags"}},
      {"go", {&S::cmdGo, 0, 1, "go [COUNT]", {}, {}, {}, cmd::kCodeBreakpointRun}},
      {"continue-go",
       {&S::cmdContinueGo, 1, 1, "continue-go N", CountArg{1, kMany, "N is a number of runs, at least 1"},
        {}, {}, cmd::kContinueCodeBPRun}},
      {"databreak",
       {&S::cmdDataBreak, 4, 4, "databreak SEGMENT ADDR DATA MASK", {}, {}, {}, cmd::kDataBreakpointSetting}},
      {"data-go", {&S::cmdMenu, 0, 0, "data-go", {}, {}, {}, cmd::kDataBreakpointRun}},
      {"step", {&S::cmdStep, 0, 1, "step [N]", {}, {}, {}, cmd::kStep}},
      {"continue-step",
       {&S::cmdContinueStep, 1, 1, "continue-step N", CountArg{1, kMany, "N is a number of steps, at least 1"},
        {}, {}, cmd::kContinueStep}},
      {"over", {&S::cmdMenu, 0, 0, "over", {}, {}, {}, cmd::kStepOver}},
      {"to", {&S::cmdTo, 1, 1, "to WHERE", {}, ArgWhere::Where}},
      {"skip", {&S::cmdSkip, 1, 1, "skip WHERE", {}, ArgWhere::Where}},
      {"return", {&S::cmdMenu, 0, 0, "return", {}, {}, {}, cmd::kGotoReturn}},
      {"run", {&S::cmdMenu, 0, 0, "run", {}, {}, {}, cmd::kRun}},
      {"wait", {&S::cmdWait, 1, 1, "wait MS", CountArg{0, kMany, "MS is a number of milliseconds"}}},
      {"halt", {&S::cmdMenu, 0, 0, "halt", {}, {}, {}, cmd::kStop}},
      {"reset", {&S::cmdMenu, 0, 0, "reset", {}, {}, {}, cmd::kReset}},
      {"reset-run", {&S::cmdMenu, 0, 0, "reset-run", {}, {}, {}, cmd::kResetAndRun}},
      {"timer",
       {&S::cmdTimer, 1, 1, "timer N", CountArg{1, kMany, "N is a number of measurements, at least 1"}, {},
        {}, cmd::kTimerRun}},
      {"where", {&S::cmdWhere, 0, 0, "where", {}, {}, {}, cmd::kCurrentLine}},
      {"print", {&S::cmdPrint, 1, 1, "print NAME"}},
      {"signal", {&S::cmdSignal, 1, 1, "signal WHAT"}},
      {"back", {&S::cmdBack, 0, 1, "back [N]", {}, {}, Needs::Halted}},
      {"back-line", {&S::cmdBack, 0, 0, "back-line", {}, {}, Needs::Halted}},
      {"run-back", {&S::cmdBack, 0, 0, "run-back", {}, {}, Needs::Halted}},
      {"last-write", {&S::cmdBack, 1, 1, "last-write WHAT", {}, {}, Needs::Halted}},
      {"measure",
       {&S::cmdMeasure, 2, 5, "measure WHAT pulse|low-pulse|period, or measure WHAT EDGE to WHAT2 EDGE2", {}, {},
        Needs::Halted}},
      {"expect-time",
       {&S::cmdExpectTime, 4, 8, "expect-time MEASUREMENT OP VALUE UNIT (cycles, ns, us, ms, s)", {}, {},
        Needs::Halted}},
      {"regs", {&S::cmdView, 0, 0, "regs", {}, {}, Needs::ViewsHalted}},
      {"mem", {&S::cmdView, 2, 3, "mem SPACE ADDR [LEN]", {}, {}, Needs::ViewsHalted}},
      {"stack", {&S::cmdView, 0, 0, "stack", {}, {}, Needs::ViewsHalted}},
      {"watch", {&S::cmdView, 1, 64, "watch NAME...", {}, {}, Needs::ViewsHalted}},
      {"history", {&S::cmdView, 0, 1, "history [N]", {}, {}, Needs::ViewsHalted}},
      {"trace", {&S::cmdView, 0, 1, "trace [OFFSET]", {}, {}, Needs::ViewsHalted}},
      {"disasm", {&S::cmdView, 0, 2, "disasm [WHERE] [N]", {}, {}, Needs::ViewsHalted}},
      {"expect", {&S::cmdExpect, 3, 5, "expect WHAT OP VALUE"}},
      {"expect-message", {&S::cmdExpectMessage, 1, 64, "expect-message TEXT"}},
      {"skip-test", {&S::cmdSkipTest, 0, 64, "skip-test [REASON]"}},
  };
  return commands;
}

// The menu item of the table entry, run as the Debug menu runs it.
script::CommandResult ScriptRun::cmdMenu(const Command& c) { return RunCommand(d_, c.menuItem); }

// ---------------------------------------------------------------- flags

script::CommandResult ScriptRun::cmdFlag(const Command& c) {
  // The three flag commands share one handler, and the command's name picks the kind. Any name
  // that is not break or trigger becomes a stop point.
  const int kind = c.name == "break" ? kBreakPoint : c.name == "trigger" ? kTriggerPoint : kStopPoint;
  const Location& loc = *c.where;
  switch (loc.kind) {
    case Location::Kind::Line: {
      // Script lines count from 1 and the session's lines from 0, hence loc.line - 1. A Refused
      // outcome becomes a refusal that names the WHERE as written, for example "main.src:3
      // generates no code".
      Outcome added = d_.AddFlagAtLine(lineFile(loc), loc.line - 1, INT_MAX, kind);
      if (added.kind == OutcomeKind::Refused) return CommandResult::Refused(c.args[0] + " generates no code");
      return added;
    }
    case Location::Kind::Label: {
      // The label is looked up in the loaded debug information. With no code address, the refusal
      // carries the title and text passed to refusal().
      const auto a = CodeLabelAddress(info_, loc.label);
      return a ? d_.AddFlagAtAddress(*a, kind) : refusal("Error", "Invalid label...");
    }
    case Location::Kind::Address: return d_.AddFlagAtAddress(loc.address, kind);
  }
  return {};
}

script::CommandResult ScriptRun::cmdDelete(const Command& c) {
  if (c.all) {
    d_.DeleteAllFlags();
    return {};
  }
  const Location& loc = *c.where;
  // -1 stands for "no code address". When a line leaves it negative, no flag matches, and the
  // refusal below says the WHERE generates no code instead of naming an address.
  std::int64_t address = -1;
  switch (loc.kind) {
    case Location::Kind::Line: address = FirstCodeAddress(info_, lineFile(loc), loc.line); break;
    case Location::Kind::Label:
      if (const auto a = CodeLabelAddress(info_, loc.label))
        address = *a;
      else
        return refusal("Error", "Invalid label...");
      break;
    case Location::Kind::Address: address = loc.address; break;
  }
  bool any = false;
  // The loop walks from the back, so each DeleteFlag(i) shifts only entries already checked. A
  // forward walk would skip the flag that follows each deleted one. Every flag at the address is
  // removed, not just the first.
  for (int i = static_cast<int>(d_.flags.size()) - 1; i >= 0; --i)
    if (d_.flags[static_cast<std::size_t>(i)].address == address) {
      d_.DeleteFlag(i);
      any = true;
    }
  // An address that matches no flag is named in hex(), four digits or five on models with wide
  // addresses.
  if (!any)
    return CommandResult::Refused(address < 0 ? c.args[0] + " generates no code"
                                              : "no flag at " + hex(static_cast<std::uint32_t>(address)));
  return {};
}

script::CommandResult ScriptRun::cmdFlags(const Command&) {
  // Each row prints as "flag: KIND FILE:LINE ADDRESS", followed by the row's command when it has
  // one. The file is made relative to baseFile by relative().
  for (const FlagListRow& r : d_.FlagListRows()) {
    out_ << "flag: " << r.kindText << " " << relative(r.file) << ":" << r.lineText << " "
         << r.addressText;
    if (!r.command.empty()) out_ << " " << r.command;
    out_ << "\n";
  }
  return {};
}

// ---------------------------------------------------------------- breakpoint runs

template <class Dialog>
script::CommandResult ScriptRun::countedRun(const Command& c, const CountedItem<Dialog>& item) {
  // Without a count, only the run item runs. With a count, the count dialog is filled and
  // confirmed first, as a user would do before choosing the run.
  if (!c.args.empty()) {
    // The count is checked here and not in the table, because its range belongs to the item:
    // 1..255 for go and 1..1000000 for step. So "go 300" is refused with the item's own message.
    const auto n = decimal(c.args[0], 1, item.max);
    if (!n) return CommandResult::Refused(item.refusal);
    // The count dialog's menu item must also be enabled; unmet() only checked the entry's run
    // item.
    if (auto why = disabled(item.countItem)) return CommandResult::Refused(*why);
    Dialog dialog = Dialog::Show(d_.run);
    // The member pointer writes whichever field the item names: count for the break count dialog,
    // steps for the step count dialog.
    dialog.*item.count = static_cast<int>(*n);
    dialog.Ok(d_);
  }
  // What the count dialog's Ok returned is not used. The script's result is the run's outcome.
  return RunCommand(d_, item.run);
}

script::CommandResult ScriptRun::cmdGo(const Command& c) {
  return countedRun(c, CountedItem<BreakCountDialog>{255, "the pass count is a number from 1 to 255",
                                                      cmd::kBreakCount, &BreakCountDialog::count,
                                                      cmd::kCodeBreakpointRun});
}

// A continued run (break point runs or steps) that ends after c.count stops.
script::CommandResult ScriptRun::continueFor(const Command& c, const char* item) {
  // stops_ is reset so that the onPump hook set up in Run counts only this command's stops. With
  // continue-go 3, the pump calls d_.Stop() once stops_ reaches 3, then clears stopAfter_.
  stops_ = 0;
  stopAfter_ = static_cast<std::uint64_t>(c.count);
  Outcome o = RunCommand(d_, item);
  // stopAfter_ is cleared again so that stops made by later commands never trigger the pump's
  // Stop.
  stopAfter_ = 0;
  return o;
}

script::CommandResult ScriptRun::cmdContinueGo(const Command& c) {
  return continueFor(c, cmd::kContinueCodeBPRun);
}

script::CommandResult ScriptRun::cmdDataBreak(const Command& c) {
  if (!setup_.device)
    return CommandResult::Refused("the data breakpoint needs the device description (--project or --device)");
  RegisterModel& device = *setup_.device;
  // The data breakpoint dialog is filled field by field and confirmed, as a user would do it in
  // the dialog.
  DataBreakDialog dialog = DataBreakDialog::Show(&device, d_.dataBreak);
  const std::string& segment = c.args[0];
  // SEGMENT is tried first as a segment name, then as a decimal index. An index that is not below
  // the number of segments selects -1.
  int index = FindDataBreakSegment(dialog.segments, segment);
  if (index < 0)
    if (const auto n = decimal(segment, 0, 999999)) index = static_cast<int>(*n);
  dialog.SelectSegment(&device, index < static_cast<int>(dialog.segments.size()) ? index : -1);
  dialog.use = true;
  // When the dialog shows an address field, ADDR is typed into it. Otherwise ADDR names a
  // register, matched without regard to case, and registerItem stays -1 if no register matches.
  if (dialog.addressEditVisible) {
    dialog.addressText = c.args[1];
  } else {
    dialog.registerItem = -1;
    for (std::size_t i = 0; i < dialog.registerNames.size(); ++i)
      if (lower(dialog.registerNames[i]) == lower(c.args[1])) {
        dialog.registerItem = static_cast<int>(i);
        break;
      }
  }
  dialog.dataText = c.args[2];
  dialog.maskText = c.args[3];
  return dialog.Ok(d_);  // its refusals are messages
}

// ---------------------------------------------------------------- stepping

script::CommandResult ScriptRun::cmdStep(const Command& c) {
  return countedRun(c, CountedItem<StepCountDialog>{1000000, "the step count is a number from 1 to 1000000",
                                                     cmd::kStepCount, &StepCountDialog::steps, cmd::kStep});
}

script::CommandResult ScriptRun::cmdContinueStep(const Command& c) {
  return continueFor(c, cmd::kContinueStep);
}

script::CommandResult ScriptRun::cmdTo(const Command& c) {
  const Location& loc = *c.where;
  switch (loc.kind) {
    // For a line, the host's active file and its 0-based caret line are set first, so Go to Cursor
    // sees the line exactly as it would in the editor.
    case Location::Kind::Line:
      if (auto why = disabled(cmd::kGotoCursor)) return CommandResult::Refused(*why);
      host_.activeFile = lineFile(loc);
      host_.caretLine = loc.line - 1;
      return RunCommand(d_, cmd::kGotoCursor);
    case Location::Kind::Label: {
      if (auto why = disabled(cmd::kGotoLabel)) return CommandResult::Refused(*why);
      // The label is looked up exactly; Go to Label goes on from there.
      const auto a = CodeLabelAddress(info_, loc.label);
      return a ? d_.GotoLabelAddress(*a) : refusal("Find", "Can not find label...");
    }
    case Location::Kind::Address:
      if (auto why = disabled(cmd::kGotoAddress)) return CommandResult::Refused(*why);
      // The address is passed as text in the model's width, as if typed into the Go to Address
      // prompt. For example, 0x1A0 becomes "01A0", or "001A0" with wide addresses.
      return d_.GotoAddress(std::optional<std::string>(hex(loc.address)));
  }
  return {};
}

script::CommandResult ScriptRun::cmdSkip(const Command& c) {
  const Location& loc = *c.where;
  // skip follows the same pattern as to: a line goes through Skip to Cursor with the caret set.
  if (loc.kind == Location::Kind::Line) {
    if (auto why = disabled(cmd::kSkipToCursor)) return CommandResult::Refused(*why);
    host_.activeFile = lineFile(loc);
    host_.caretLine = loc.line - 1;
    return RunCommand(d_, cmd::kSkipToCursor);
  }
  // Labels and addresses both use Skip to Address, so this item's state is checked before the
  // label is resolved.
  if (auto why = disabled(cmd::kSkipToAddress)) return CommandResult::Refused(*why);
  std::uint32_t address = loc.address;
  if (loc.kind == Location::Kind::Label) {
    const auto a = CodeLabelAddress(info_, loc.label);
    if (!a) return refusal("Find", "Can not find label...");
    address = *a;
  }
  return d_.SkipToAddress(std::optional<std::string>(hex(address)));
}

// ---------------------------------------------------------------- free runs

script::CommandResult ScriptRun::cmdWait(const Command& c) {
  // The target runs on its own meanwhile; only the deadline (or the emulator leaving
  // the USB bus) ends the wait early.
  const std::int64_t end = waiter_.nowMs() + c.count;
  // The wait goes in slices of at most 100 ms. A deadline from onDeadline, or a removal flagged by
  // onDeviceRemoved, therefore ends it within one slice. wait 250 waits 100, 100, then 50 ms; wait
  // 0 returns at once.
  while (!timedOut_ && !removed_) {
    const std::int64_t left = end - waiter_.nowMs();
    if (left <= 0) break;
    waiter_.waitFor(static_cast<int>(std::min<std::int64_t>(left, 100)), -1);
  }
  // A wait is never refused, even when a deadline or a removal cut it short.
  return {};
}

// ---------------------------------------------------------------- timer run

script::CommandResult ScriptRun::cmdTimer(const Command& c) {
  return d_.TimerRun([&](TimerRunModel& window) {
    // While the window is open, timer_ makes onDeadline pause the timer instead of calling Stop.
    // It is cleared after Close, so a later deadline takes the Stop path.
    timer_ = &window;
    window.countLimit = static_cast<std::uint32_t>(c.count);
    // Every record the window makes is printed as it arrives, as a trimmed "timer:" line.
    window.onRecord = [&](std::uint32_t, const std::string& text) {
      out_ << "timer: " << trim(text) << "\n";
    };
    // The totals are printed only when Start succeeded and at least one measurement was recorded.
    if (window.Start() && window.count > 0) {
      out_ << "timer count: " << trim(window.countText) << "\n"
           << "timer maximum: " << trim(window.maxText) << "\n"
           << "timer average: " << trim(window.avgText) << "\n"
           << "timer minimum: " << trim(window.minText) << "\n";
    }
    window.Close();
    timer_ = nullptr;
  });
}

// ---------------------------------------------------------------- looking

script::CommandResult ScriptRun::cmdWhere(const Command&) {
  // The Current Line item runs for its effect on the session, and its outcome is dropped. The
  // printed line comes from stopPC(), which keeps the full address of the last stop.
  RunCommand(d_, cmd::kCurrentLine);
  out_ << "at: " << SourceAt(info_, setup_.baseFile, stopPC()) << "\n";
  return {};
}

script::CommandResult ScriptRun::cmdPrint(const Command& c) {
  const std::string& name = c.args[0];
  // A symbol's value comes from the debug information, without reading the target, so print works
  // for symbols while the target runs. Registers are read only after this lookup fails.
  if (const auto v = info_.SymbolValue(name)) {
    out_ << name << " = " << *v << "\n";
    return {};
  }
  RegisterModel* device = setup_.device;
  // Without a device description, any name that is not a symbol is refused as unknown.
  const auto [group, entry] = device ? device->FindRegister(name) : std::pair<int, int>{-1, -1};
  if (group < 0) return CommandResult::Refused("no symbol or register named \"" + name + "\"");
  if (session_.debugState() != DebugState::Halted)
    return CommandResult::Refused("registers are read while the target is halted; it is " +
                                  std::string(stateName(session_.state)));
  RegisterAccess access(link_, *device, familyOf(setup_), NotifyThrough(ownPrompts_));
  Status read;
  {
    ActiveScope active(link_);
    // Only the one named entry of its group is read. The printed value is then taken from the
    // device model's entry, which the read updates.
    read = access.ReadGroupValues(group, entry, 1);
  }
  if (!read) return CommandResult::Refused("the register could not be read");
  out_ << name << " = " << device->Entry(group, entry)->value << "\n";
  return {};
}

}  // namespace tarvik
