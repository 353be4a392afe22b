// The inside of korrun --script, shared by its files:
//   script.cpp           the run: lines read, each command's preconditions
//                        checked, its result turned into the script's output
//   script_parse.cpp     the words of a line, the help text, small readers
//   script_commands.cpp  the command table, flags, runs, steps, where, print
//   script_views.cpp     the views (regs, mem, stack, watch, history, trace, disasm)
//   script_expect.cpp    expect, expect-message, skip-test
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ide/debuginfo/debug_info.h"
#include "ide/korrun/deadline_waiter.h"
#include "ide/korrun/location.h"
#include "ide/korrun/script.h"
#include "ide/korrun/view_rows.h"
#include "ide/session/debug_state.h"
#include "ide/korrun/signals_file.h"
#include "ide/session/history_tap.h"
#include "ide/signals/measure.h"

namespace tarvik::script {

std::string trim(const std::string& s);
std::string lower(std::string s);
// A decimal number of at most nine digits in [min, max].
std::optional<long> decimal(const std::string& s, long min, long max);
const char* stateName(DebugState state);

// A script line's command: its words, and the arguments its preconditions read.
struct Command {
  std::string name;
  std::vector<std::string> args;
  int line = 0;
  std::optional<Location> where;  // the WHERE of args[0] (CommandSpec::where)
  bool all = false;               // delete all
  long count = 0;                 // the number of args[0] (CommandSpec::count)
  const char* menuItem = nullptr; // the item its table entry names
};

// How a command ended: the outcome of the session command it ran (Done for
// korrun's own commands), or korrun's refusal of the command (its words, the
// target's state, a disabled menu item), which ends the script. The reason
// follows "korrun: SCRIPT:LINE: CMD: "; a refusal without one prints nothing
// more (what refused it said why).
struct CommandResult {
  CommandResult(Outcome o = Outcome::Done()) : outcome(std::move(o)) {}
  static CommandResult Refused(std::string why) {
    CommandResult r;
    r.refusal = std::move(why);
    return r;
  }
  bool refused() const { return refusal.has_value(); }

  Outcome outcome;
  std::optional<std::string> refusal;
};

}  // namespace tarvik::script

namespace tarvik {

class ScriptRun {
 public:
  ScriptRun(const ScriptSetup& setup, std::ostream& out, std::ostream& err)
      : setup_(setup),
        out_(out),
        err_(err),
        prompts_(out, setup.answers),
        link_(waiter_),
        views_(ViewContext{link_, session_, info_, ownPrompts_, setup.device, setup.project,
                           familyOf(setup)}),
        host_(session_, prompts_, waiter_, views_),
        d_(session_, link_, info_, host_) {}

  int Run(const ScriptInput& script);

 private:
  using Command = script::Command;
  using CommandResult = script::CommandResult;
  using Handler = CommandResult (ScriptRun::*)(const Command&);

  // What a command's words must be and what state it needs, checked in this
  // order before its handler runs.
  enum class ArgWhere { None, Where, WhereOrAll };  // args[0]
  enum class Needs { Nothing, FlagsEditable, ViewsHalted, Halted };
  struct CountArg {
    long min, max;
    const char* message;  // the refusal of any other word
  };
  struct CommandSpec {
    Handler run;
    std::size_t minArgs, maxArgs;
    const char* usage;
    std::optional<CountArg> count = std::nullopt;  // args[0] is a number
    ArgWhere where = ArgWhere::None;
    Needs needs = Needs::Nothing;
    const char* menuItem = nullptr;  // the Debug-menu item that must be enabled
  };
  static const std::map<std::string, CommandSpec>& Commands();

  // ---- the run (script.cpp)
  int finish(int status);
  enum class LineRead { Line, End, TooLong, Failed, TimedOut };
  LineRead nextLine(std::string& line);
  LineRead readStreamLine(std::istream& in, std::string& line);
  LineRead readFdLine(std::string& line);
  // The preconditions of the command's table entry, then its handler.
  CommandResult execute(Command& c);
  std::optional<std::string> unmet(const CommandSpec& spec, Command& c);
  // What a command's result makes of the script: go on, end, or time out.
  static constexpr int kGoOn = -1, kTimedOut = -2;
  int settle(const Command& c, const CommandResult& result);
  void diag(const Command& c, const std::string& what) {
    err_ << "korrun: " << setup_.scriptName << ":" << c.line << ": " << c.name << ": " << what
         << "\n";
  }
  bool emulatorGone();
  void onDeadline();

  // ---- helpers (script.cpp)
  // The reason a menu item is disabled, or none when it is enabled.
  std::optional<std::string> disabled(const std::string& item);
  std::optional<Location> where(const std::string& text, std::string* why);
  std::string lineFile(const Location& loc) const;
  std::string hex(std::uint32_t v) const;
  std::string relative(const std::string& file) const;
  std::uint32_t stopPC() const;
  void printStop(int pc);
  // The box the IDE shows when a label is not found, and the failed outcome.
  Outcome refusal(const char* caption, const char* text) {
    ownPrompts_.message(caption, text, PromptIcon::Error, PromptButtons::Ok);
    return Outcome::Failed(Status::Error(LinkError::BadArgument), text);
  }

  // ---- the commands (script_commands.cpp)
  CommandResult cmdFlag(const Command& c);
  CommandResult cmdDelete(const Command& c);
  CommandResult cmdFlags(const Command& c);
  // A run item whose count, when the command gives one, goes through a count
  // dialog first (go's pass count, step's number of steps).
  template <class Dialog>
  struct CountedItem {
    long max;               // the count is 1..max
    const char* refusal;    // the refusal of any other word
    const char* countItem;  // the count dialog's menu item, which must be enabled
    int Dialog::*count;     // the dialog's field the count goes into
    const char* run;        // the item run afterwards
  };
  template <class Dialog>
  CommandResult countedRun(const Command& c, const CountedItem<Dialog>& item);
  CommandResult cmdGo(const Command& c);
  CommandResult continueFor(const Command& c, const char* item);
  CommandResult cmdContinueGo(const Command& c);
  CommandResult cmdDataBreak(const Command& c);
  CommandResult cmdStep(const Command& c);
  CommandResult cmdContinueStep(const Command& c);
  CommandResult cmdMenu(const Command& c);  // the item alone: over, return, run, halt, ...
  CommandResult cmdTo(const Command& c);
  CommandResult cmdSkip(const Command& c);
  CommandResult cmdWait(const Command& c);
  CommandResult cmdTimer(const Command& c);
  CommandResult cmdWhere(const Command& c);
  CommandResult cmdPrint(const Command& c);
  // ---- signals (script_signals.cpp)
  CommandResult cmdSignal(const Command& c);
  // Starts recording `what`; false with *why.
  bool recordSignal(const std::string& what, std::string* why);
  // Writes the recorded signals to --signals' file; false after a message.
  bool writeSignals();
  CommandResult cmdMeasure(const Command& c);
  // back, run-back, last-write: the simulator's history (--history-mb).
  CommandResult cmdBack(const Command& c);
  CommandResult cmdExpectTime(const Command& c);
  // Runs the target until `spec` has happened, then halts it. The interval,
  // or none with the result that ends the command.
  std::optional<signals::Interval> measureRun(const signals::MeasureSpec& spec, CommandResult* failed);
  signals::Timebase timebase() const;
  // ---- views (script_views.cpp)
  CommandResult cmdView(const Command& c);
  // ---- expectations (script_expect.cpp)
  CommandResult cmdExpect(const Command& c);
  CommandResult cmdExpectMessage(const Command& c);
  CommandResult cmdSkipTest(const Command& c);
  CommandResult expectAt(const Command& c, bool equal, const std::string& expected,
                         const std::string& valueText);
  std::optional<std::uint32_t> expectValue(const std::string& text, std::string* why);
  void expectation(const Command& c, const std::string& expected, bool held, const std::string& got);

  static std::string familyOf(const ScriptSetup& setup) {
    std::string family = setup.project ? setup.project->family : setup.startup.family;
    return family.empty() ? "KOR8" : family;
  }

  const ScriptSetup& setup_;
  std::ostream& out_;
  std::ostream& err_;
  ConsolePrompts prompts_;
  // korrun's own boxes (the views, its reads, its refusals), listed with
  // the outcome of the command that showed them.
  std::vector<Told> ownTold_;
  TellingPrompts ownPrompts_{[this]() -> Prompts& { return prompts_; }, ownTold_};
  DeadlineWaiter waiter_;
  EmulatorLink link_;
  DebugSession session_;
  DebugInfo info_;
  ConsoleViews views_;
  std::ostringstream watchRows_;
  ConsoleViewsHost host_;
  Debugger d_;

  ScriptInput input_;
  std::string pending_;  // bytes read from the descriptor past the last line
  bool inputEnded_ = false;
  bool timedOut_ = false;
  // A repeating command ends with Stop once it has stopped this often.
  std::uint64_t stopAfter_ = 0, stops_ = 0;
  TimerRunModel* timer_ = nullptr;  // while a timer run measures
  int lastPC_ = -1;
  // The USB device left (set on whichever thread noticed; acted on between commands).
  std::atomic<bool> removed_{false};
  // How the last command's session command ended (Done for the others).
  Outcome last_;
  bool missed_ = false;   // an expectation failed: the exit status becomes 3
  bool skipped_ = false;  // skip-test ended the script
  // A command that failed with a message; an expect-message on the next line
  // may make it expected.
  std::optional<Command> failedByMessage_;
  // The text of the last message box shown, as printed (expect-message).
  std::string lastTold_;
  KorrunSignals signals_;
  // A command's outcome with korrun's own boxes added; notes the last box.
  Outcome withOwnTold(Outcome o);
  // A box that fails the command that showed it: any Ok box but a stop message.
  static bool toldTrouble(const Outcome& o);
};

}  // namespace tarvik
