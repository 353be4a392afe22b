// The commands that run to a place or skip there: Go to Cursor, Go to
// Label, Go to Address, Skip to Cursor, Skip to Address, Go to Return, the
// run to an address behind them (break points taken out and put back) and
// the skip-chain rule; and the run to a location outside the frame.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/protocol.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/prompts/notices.h"
#include "ide/session/run_control_text.h"
#include "ide/workspace/paths.h"

namespace tarvik {

using namespace run_text;

// Moves pc past instructions the core skips when it stops on them, and returns true when pc
// changed. Only an LD A/EA or LD HL immediate, or an ADS A, at pc qualifies, and the decision
// rests on the instruction executed just before the stop, read from the trace. With apply set, an
// ADS that is not skipped now records the next line as a pending skip, while pc is left alone and
// false is returned.
bool Debugger::SkipChainRule(std::uint32_t& pc, bool apply) {
  auto here = info_.AddressToSource(pc);
  if (!here) return false;
  const Split stop = splitInstruction(here->text);
  if (stop.op2.empty()) return false;
  const bool ldA = isLoadImmediate(stop, false), ldHL = isLoadImmediate(stop, true);
  const bool ads = stop.mnemonic == "ADS" && stop.op1 == "A";
  if (!ldA && !ldHL && !ads) return false;

  // The instruction executed before the stop: the last entry of the trace.
  Split prev;
  {
    ActiveScope scope(link_);
    // A failed pointer read gives -1, and the rule then does nothing.
    const int write = link_.ReadHistoryPointer().value_or(-1);
    if (write < 0) return false;
    // The last entry sits one slot before the write pointer, wrapped to 15 bits: a pointer of 0
    // reads slot 0x7FFF.
    const Bytes entry =
        link_.ReadHistory(static_cast<std::uint16_t>((write - 1) & 0x7FFF), 1).value_or({});
    if (entry.size() < 2) return false;
    // The entry's address is little-endian: bytes 34 12 give 0x1234, and a third byte 01 makes it
    // 0x011234.
    std::uint32_t at = entry[0] | (entry[1] << 8);
    if (entry.size() >= 3) at |= static_cast<std::uint32_t>(entry[2]) << 16;
    auto p = info_.AddressToSource(at);
    if (!p) return false;
    prev = splitInstruction(p->text);
    if (prev.mnemonic == "REF") {
      // A REF runs the instruction at its label: that one counts as executed.
      auto value = info_.SymbolValue(prev.label);
      if (!value) return false;
      // The symbol's value is hex text, parsed the same way as the address boxes; a value that
      // does not parse ends the rule.
      const auto target = parseHexAddress(*value);
      if (!target) return false;
      auto t = info_.AddressToSource(*target);
      if (!t) return false;
      prev = splitInstruction(t->text);
    }
  }
  // Gives the address of the source line after a, or nothing when a is the last line.
  auto nextOf = [&](std::uint32_t a) -> std::optional<std::uint32_t> {
    info_.AddressToSource(a);  // positions the next-line lookup on a's entry
    std::uint32_t n = a;
    if (!info_.NextLineAddress(n)) return std::nullopt;
    return n;
  };

  if (ldA || ldHL) {
    // A chain needs two loads of the same kind in a row: the one executed and the one at pc. The
    // walk then goes forward while each following line is another such load, and sets pc to the
    // first line that is not. Example: LD A,#0 executed, a stop at LD A,#1 on 0x100, then LD A,#2
    // on 0x102 and ADD on 0x104: pc becomes 0x104.
    if (!isLoadImmediate(prev, ldHL)) return false;
    std::uint32_t a = pc;
    for (;;) {
      auto n = nextOf(a);
      if (!n) return false;  // the chain runs to the end of the program
      auto t = info_.AddressToSource(*n);
      // A next address with no source line also ends the chain there.
      if (!t || !isLoadImmediate(splitInstruction(t->text), ldHL)) {
        pc = *n;
        return true;
      }
      a = *n;
    }
  }

  // ADS after ADC or SBC: the carry decides whether the core skips it.
  const bool afterAdc = prev.mnemonic == "ADC" && prev.op1 == "A";
  const bool afterSbc = prev.mnemonic == "SBC" && prev.op1 == "A";
  if (!afterAdc && !afterSbc) return false;
  // With no device, or a negative point-group index, no flags can be read.
  if (!device || device->pointGroup < 0) return false;
  const RegisterGroup& g = device->groups[static_cast<std::size_t>(device->pointGroup)];
  const RegisterEntry* psw = nullptr;
  // PSW is matched without regard to letter case; if several entries share the name, the last one
  // wins.
  for (const auto& e : g.entries)
    if (upper(e.name) == "PSW") psw = &e;
  if (!psw) return false;  // no carry to read: nothing moves
  int value;
  {
    ActiveScope scope(link_);
    const Result<int> read = link_.ReadRegisterValue(psw->address, psw->readPage);
    // A failed read shows its own message box and leaves value at -1, which ends the rule below.
    if (!read)
      linkPrompts().message(applicationTitle(), "Single register read error...", PromptIcon::Error,
                            PromptButtons::Ok);
    value = read.value_or(-1);
  }
  if (value < 0) return false;
  // Carry is bit 7 (0x80) of PSW: 0x81 has it set, 0x7F does not.
  const bool carry = (value & 0x80) != 0;
  auto next = nextOf(pc);
  if (!next) return false;
  // ADC with carry set, or SBC with carry clear, means the ADS at pc was skipped, so pc moves to
  // the next line. Example: after SBC A with PSW 0x00, afterAdc false equals carry false, and pc
  // moves.
  if (afterAdc == carry) {
    pc = *next;
    return true;
  }
  // Otherwise the ADS still lies ahead; with apply, the line after it is kept as a pending skip
  // while this call reports no move.
  if (apply) {
    pendingSkip_ = true;
    pendingSkipAddress_ = *next;
  }
  return false;
}

// Runs the target until it reaches address and nothing else. Every break point is taken out, a
// single break point is put at address, and after the stop the break points are put back. The stop
// comes back as StoppedAt with cause Location; failures go through failed with "Run fail...".
Outcome Debugger::RunToAddress(std::uint32_t address) {
  return telling([&]() -> Outcome {
    std::vector<std::uint32_t> breaks;
    for (const auto& f : flags)
      if (f.kind == kBreakPoint) breaks.push_back(f.address);
    // More than ten break points switch to one ClearAllFlags call. Because that clears flags of
    // every kind, restore then sets every listed flag back, not just break points. Eleven break
    // points take this path; ten take the per-flag one.
    const bool all = breaks.size() > 10;
    // Puts back what the run took away; on a link that has gone quiet the
    // first refusal ends it rather than waiting out every flag.
    auto restore = [&]() {
      if (all) {
        for (const auto& f : flags)
          if (!link_.SetFlag(f.address, f.kind)) return false;
        return true;
      }
      for (std::uint32_t a : breaks)
        if (!link_.SetFlag(a, kBreakPoint)) return false;
      return true;
    };
    // Takes out the temporary break point only when setting it was attempted, puts the others
    // back, and reports the failure; this->failed reaches the member that the lambda's name hides.
    auto failed = [&](bool temporarySet, const Status& status) {
      if (temporarySet) link_.ClearFlag(address, kBreakPoint);
      restore();
      return this->failed("Run fail...", status);
    };

    if (all) {
      if (const Status cleared = link_.ClearAllFlags(); !cleared) return failed(false, cleared);
    } else {
      for (std::uint32_t a : breaks)
        if (const Status cleared = link_.ClearFlag(a, kBreakPoint); !cleared)
          return failed(false, cleared);
    }
    // A refused read-back may still have left the flag set.
    if (const Status set = link_.SetFlag(address, kBreakPoint); !set) return failed(true, set);
    // Arms one stop on flags and waits for the break; EndFlagRun follows whether or not the wait
    // succeeded.
    if (const Status armed = link_.RunToFlags(1); !armed) return failed(true, armed);
    const Result<int> stop = link_.WaitForBreak();
    const Status& waitError = stop.status();
    link_.EndFlagRun();
    // An idle or stop-mode target counts as a stop, not as a failure.
    if (!waitError.ok() && !lowPowerError(waitError)) return failed(true, waitError);
    // The break points are put back only after the temporary one has been cleared.
    if (link_.ClearFlag(address, kBreakPoint)) restore();
    // The low-power answer is the caller's to ask about.
    Outcome o = Outcome::StoppedAt(static_cast<std::uint32_t>(stop.value_or(0)), StopCause::Location);
    if (lowPowerError(waitError)) o.status = waitError;
    return o;
  });
}

// ---------------------------------------------------------------- runs outside the frame

Outcome Debugger::RunToLocation(std::uint32_t target) {
  // One link call carries the whole run, with no extra flags; a failed run's status passes through
  // goneOr.
  return telling([&]() -> Outcome {
    const Result<int> stop = link_.RunToLocation(target, {});
    if (!stop) return Outcome::Failed(goneOr(stop.status()), "Run fail...");
    return Outcome::StoppedAt(static_cast<std::uint32_t>(*stop), StopCause::Location);
  });
}

// Wraps RunToAddress in a command frame: inFrame shows the status, puts the session in
// WaitingForBreak and waits. After the stop, an idle target may end in CheckLowPowerMode's
// outcome, a pending rebuild the user accepts cancels, and a session that ended meanwhile yields
// Ended. Otherwise the views are updated and the stop is reported under text.
Outcome Debugger::goToAddress(std::uint32_t address, const std::string& status,
                              const std::string& text) {
  CommandInfo info;
  info.status = status;
  info.runState = DebugState::WaitingForBreak;
  info.needsSession = false;
  info.waits = true;
  return inFrame(info, [&]() -> Outcome {
    Outcome ran = RunToAddress(address);
    if (!ran.stopped()) return ran;
    int pc = static_cast<int>(ran.pc);
    const Status error = ran.status;
    if (auto reset = CheckLowPowerMode(error)) return *reset;
    std::uint32_t stop = static_cast<std::uint32_t>(pc);
    // Only in register mode 1 is the skip-chain rule asked, and with apply off, so no pending skip
    // is recorded here. When the rule says the stop lies in a skipped chain, the same address is
    // run to again, and the second stop replaces the first.
    if (registerMode1() && SkipChainRule(stop, false)) {
      // The stop fell inside a chain the core skips: the real arrival comes later.
      ran = RunToAddress(static_cast<std::uint32_t>(pc));
      if (!ran.stopped()) return ran;
      pc = static_cast<int>(ran.pc);
      if (auto reset = CheckLowPowerMode(ran.status)) return *reset;
    }
    if (session_.rebuildPending && AskRebuild()) return Outcome::Cancelled();
    if (!session_.debugActive) return Outcome::Ended();
    const int code = UpdateAfterStop(pc, kAfterRun);
    // The outcome reports stopPC_, not the local pc.
    Outcome o = stoppedAt(stopPC_, StopCause::Location, code, text);
    // The low-power status kept is the first run's, carried onto the outcome for the caller.
    if (lowPowerError(error)) o.status = error;
    return o;
  });
}

namespace {
// A command refused before anything was sent: its message box was shown.
Outcome badInput(const std::string& text) {
  // Fails with BadArgument and carries the text already shown to the user.
  return Outcome::Failed(Status::Error(LinkError::BadArgument), text);
}
}  // namespace

Outcome Debugger::GotoCursor() {
  return telling([&]() -> Outcome {
    const std::string file = host_.activeEditorFile();
    if (file.empty()) return Outcome::Refused();
    if (auto refused = precheck()) return *refused;
    const std::int32_t address = info_.SourceToAddress(file, host_.activeEditorCaretLine() + 1);
    if (address < 0) {
      fail("Line select error...");
      return badInput("Line select error...");
    }
    return goToAddress(static_cast<std::uint32_t>(address), "Go to cursor", "GoToCursor");
  });
}

// Asks for a label and hands the answer to the other overload, which runs precheck again because
// it can also be called on its own.
Outcome Debugger::GotoLabel() {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    return GotoLabel(prompts_.input("Go to Label", "Label", ""));
  });
}

Outcome Debugger::GotoLabel(const std::optional<std::string>& text) {
  return telling([&]() -> Outcome {
    // A closed dialog (no value) and a blank answer both cancel. The label is trimmed before the
    // search, which starts from address 0.
    if (!text || trim(*text).empty()) return Outcome::Cancelled();
    if (auto refused = precheck()) return *refused;
    const std::int32_t address = info_.FindLabelAfter(trim(*text), 0);
    if (address < 0) {
      message("Find", "Can not find label...", PromptIcon::Error);
      return badInput("Can not find label...");
    }
    return goToAddress(static_cast<std::uint32_t>(address), "Go to Label", "Go To Label");
  });
}

// For an address already resolved from a label: no lookup, only the same precheck and run.
Outcome Debugger::GotoLabelAddress(std::uint32_t address) {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    return goToAddress(address, "Go to Label", "Go To Label");
  });
}

// Turns the typed text into an address the debug information knows. text must hold a value, so
// callers return Cancelled on nullopt first. Up to eight hex digits are taken, with surrounding
// blanks ignored: " 0a12 " gives 0x0A12. On failure the shown message is also written to why, so
// the caller's outcome carries the same text.
std::optional<std::uint32_t> Debugger::askAddress(const std::optional<std::string>& text,
                                                  std::string* why) {
  const auto address = parseHexAddress(*text);
  if (!address) {
    *why = "Invalid hex address...";
    message("Error", *why, PromptIcon::Error);
    return std::nullopt;
  }
  if (!info_.AddressToSource(*address)) {
    *why = "Can not find address...";
    message("Error", *why, PromptIcon::Error);
    return std::nullopt;
  }
  return address;
}

Outcome Debugger::GotoAddress() {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    return GotoAddress(prompts_.input("Go to Address(Hex)", "Address(Ex: 0A12)", ""));
  });
}

Outcome Debugger::GotoAddress(const std::optional<std::string>& text) {
  return telling([&]() -> Outcome {
    // Only a closed dialog cancels here; an empty answer reaches askAddress and fails as an
    // invalid hex address.
    if (!text) return Outcome::Cancelled();
    if (auto refused = precheck()) return *refused;
    std::string why;
    if (auto a = askAddress(text, &why)) return goToAddress(*a, "Go to Address", "Go To Address");
    return badInput(why);
  });
}

// Sets the program counter to address without running the target, once the user confirms changing
// the past. For the duration the link is marked busy and the state is WaitingForBreak. Afterwards
// the state is Halted if the session is still active, else Online, and settle is told whether the
// session was active before.
Outcome Debugger::skipTo(std::uint32_t address, const std::string& text) {
  if (!ConfirmChangingPast()) return Outcome::Cancelled();
  const bool wasActive = session_.debugActive;
  link_.setCommandActive(true);
  setState(DebugState::WaitingForBreak);
  Outcome o;
  if (const Status set = link_.SetProgramCounter(address); set) {
    // The views update from address itself, with kAfterSetPC in place of the run's kAfterRun.
    const int code = UpdateAfterStop(static_cast<int>(address), kAfterSetPC);
    o = stoppedAt(stopPC_, StopCause::Location, code, text);
  } else {
    o = failed("Skip fail...", set);
  }
  link_.setCommandActive(false);
  host_.setCommandStatus("Ready");
  setState(session_.debugActive ? DebugState::Halted : DebugState::Online);
  return settle(o, wasActive);
}

Outcome Debugger::SkipToCursor() {
  return telling([&]() -> Outcome {
    const std::string file = host_.activeEditorFile();
    // Unlike Go to Cursor there is no precheck: only an open editor and an idle link are required.
    // The caret line maps to a source line with the same +1.
    if (file.empty() || link_.commandActive()) return Outcome::Refused();
    const std::int32_t address = info_.SourceToAddress(file, host_.activeEditorCaretLine() + 1);
    if (address < 0) {
      fail("Line select error...");
      return badInput("Line select error...");
    }
    return skipTo(static_cast<std::uint32_t>(address), "Skip To Cursor");
  });
}

Outcome Debugger::SkipToAddress() {
  return telling([&]() -> Outcome {
    // The idle-link check is repeated in the overload, since that one can be called with text
    // directly.
    if (link_.commandActive()) return Outcome::Refused();
    return SkipToAddress(prompts_.input("Skip to Address(Hex)", "Address(Ex: 0A12)", ""));
  });
}

Outcome Debugger::SkipToAddress(const std::optional<std::string>& text) {
  return telling([&]() -> Outcome {
    if (!text) return Outcome::Cancelled();
    if (link_.commandActive()) return Outcome::Refused();
    std::string why;
    if (auto a = askAddress(text, &why)) return skipTo(*a, "Skip To Address");
    return badInput(why);
  });
}

// Steps one instruction at a time until a return instruction is reached, then reports the stop
// with cause Step.
Outcome Debugger::GotoReturn() {
  return telling([&]() -> Outcome {
    if (auto refused = precheck()) return *refused;
    CommandInfo info;
    info.status = "Go to return";
    info.runState = DebugState::Stepping;
    info.needsSession = false;
    info.waits = true;
    return inFrame(info, [&]() -> Outcome {
      int pc = session_.currentPC;
      Status error;
      std::string instruction = session_.currentInstruction;
      // Each pass steps from the instruction last read, then reads the text at the new pc, trimmed
      // and upper-cased. The loop ends on a line starting with RET or IRET (so "ret" or "RETI"
      // too), on a pc of 0 or below, or once the state leaves Stepping. Host events are pumped
      // between steps. Example: a step that lands on "  ret  " reads as "RET" and stops there,
      // before the return runs.
      while (session_.debugState() == DebugState::Stepping) {
        const Result<int> step = stepTarget(instruction, nullptr);
        pc = step.value_or(-1);
        error = step.status();
        if (auto reset = CheckLowPowerMode(error)) return *reset;
        if (!session_.debugActive) return Outcome::Ended();
        // A negative pc with an idle or stop-mode error is not a failure: it falls through and
        // ends the loop through pc <= 0.
        if (pc < 0 && !lowPowerError(error)) return failed("Step fail...", error);
        std::optional<SourcePlace> place;
        if (pc >= 0) place = info_.AddressToSource(static_cast<std::uint32_t>(pc));
        instruction = place ? upper(trim(place->text)) : std::string();
        if (startsWith(instruction, "RET") || startsWith(instruction, "IRET") || pc <= 0) break;
        host_.pumpEvents();
      }
      if (session_.rebuildPending && AskRebuild()) return Outcome::Cancelled();
      const int code = UpdateAfterStop(pc, kAfterRun);
      Outcome o = stoppedAt(stopPC_, StopCause::Step, code, "Go To Return");
      if (lowPowerError(error)) o.status = error;
      return o;
    });
  });
}

}  // namespace tarvik
