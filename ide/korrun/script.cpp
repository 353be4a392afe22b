#include "ide/korrun/script.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <sstream>

#include "ide/korrun/korrun.h"

#include "ide/debuginfo/debug_info.h"
#include "ide/korrun/deadline_waiter.h"
#include "ide/korrun/location.h"
#include "ide/korrun/view_rows.h"
#include "ide/link/registers/register_access.h"
#include "ide/session/command_table.h"
#include "ide/session/debug_state.h"
#include "ide/workspace/paths.h"
#include "ide/prompts/notices.h"

namespace tarvik {

const char* const kScriptCommands =
    "Script commands (one a line; '#' starts a comment; WHERE is FILE:LINE, a\n"
    "label or an address):\n"
    "  break WHERE       add a break point (Add B.T.S. flag)\n"
    "  trigger WHERE     add a trigger point\n"
    "  stoppoint WHERE   add a stop point\n"
    "  delete WHERE|all  remove every flag at WHERE's address, or all flags\n"
    "  flags             list the flags: flag: <kind> <file>:<line> <address> <text>\n"
    "  go [COUNT]        Code Breakpoint Run; COUNT sets the pass count from now on\n"
    "  continue-go N     Continue Code B.P. Run for N runs\n"
    "  databreak SEGMENT ADDR DATA MASK\n"
    "                    Data Breakpoint Setting: SEGMENT a 0-based index or a\n"
    "                    name (quoted when it holds blanks), ADDR a hex address or\n"
    "                    the register of a register group, DATA hex, MASK eight\n"
    "                    characters of 1 and X\n"
    "  data-go           Data Breakpoint Run\n"
    "  step [N]          Single Step; N sets the step count from now on\n"
    "  continue-step N   Continue Single Step for N steps\n"
    "  over              Step Over\n"
    "  to WHERE          Go to Cursor (a line), Go to Label, Go to Address\n"
    "  skip WHERE        Skip to Cursor (a line), Skip to Address\n"
    "  return            Go to Return\n"
    "  run               Run: the target runs until halt\n"
    "  wait MS           wait MS milliseconds\n"
    "  halt              Stop\n"
    "  reset             Reset\n"
    "  reset-run         Reset and Run\n"
    "  timer N           Timer Run of N measurements\n"
    "  where             Current line: at: <file>:<line>: <text>\n"
    "  print NAME        NAME = <hex value> of a symbol or a register\n"
    "  regs              the register bar, then the working, system and control\n"
    "                    register rows\n"
    "  mem SPACE ADDR [LEN]\n"
    "                    rows of the memory window. SPACE: an item of its space\n"
    "                    list (any case, _ for a blank), such as PAGE0 (the\n"
    "                    general registers of the register file) or\n"
    "                    register_file (the whole register file from 00: the\n"
    "                    working registers where RP0 and RP1 point, the system\n"
    "                    and control registers); or prog (program memory), attr\n"
    "                    (its attributes), data (the external memory window),\n"
    "                    regfile (the register file) or a hex memory code.\n"
    "                    ADDR hex (0x1234, 1234H, 1234); LEN decimal (256)\n"
    "  stack             the stack rows\n"
    "  watch NAME...     add registers and symbols to the watch; every later\n"
    "                    stop prints the watch row\n"
    "  history [N]       the last N rows of the run history\n"
    "  trace [OFFSET]    a trace run under the trigger point, then its rows\n"
    "  disasm [WHERE] [N]\n"
    "                    N rows of the disassembly from WHERE (default the PC)\n"
    "  expect WHAT OP VALUE\n"
    "                    check a value: WHAT a register (r4, A, SP, a system or\n"
    "                    control register, a register-bar panel), a symbol,\n"
    "                    [NAME] for one byte: a device register's (RP0, P0CON:\n"
    "                    the byte at its address, on its page of the register\n"
    "                    file), else\n"
    "                    the byte at symbol NAME in data memory (the memory\n"
    "                    window's first space), mem SPACE ADDR\n"
    "                    (one byte), pc, or at (the stop's FILE:LINE); OP ==, !=,\n"
    "                    <, <=, >, >= or & (all bits of VALUE set); VALUE an\n"
    "                    address (0x1A, 1AH, 0CAFEH), a label, or FILE:LINE for at.\n"
    "                    A miss prints \"fail: <script>:<line>: expected <WHAT>\n"
    "                    <OP> <VALUE>, got <value>\" and the script goes on; the\n"
    "                    exit status becomes 3\n"
    "  expect-message TEXT\n"
    "                    check the text of the last message box (line breaks as\n"
    "                    \" | \"); right after a command that failed with a message,\n"
    "                    a match makes that failure expected and the script goes on\n"
    "  skip-test [REASON]\n"
    "                    end here and count the script as skipped (exit status 77)\n"
    "Rows print as \"<view>: \" and tab-separated cells; a value the window draws\n"
    "red ends in *.\n";

std::optional<std::vector<std::string>> SplitScriptLine(const std::string& line,
                                                        std::string* error) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '"')
        quoted = false;
      else
        word += c;
      continue;
    }
    if (c == '#') break;
    if (c == '"') {
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) {
    if (error) *error = "a quote is not closed";
    return std::nullopt;
  }
  if (inWord) words.push_back(word);
  return words;
}

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<long> decimal(const std::string& s, long min, long max) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  const long v = std::stol(s);
  if (v < min || v > max) return std::nullopt;
  return v;
}

const char* stateName(DebugState state) {
  switch (state) {
    case DebugState::Offline: return "offline";
    case DebugState::Online: return "online";
    case DebugState::Halted: return "halted";
    case DebugState::FreeRunning: return "running";
    case DebugState::Stepping: return "stepping";
    case DebugState::WaitingForBreak: return "waiting for a break";
  }
  return "unknown";
}

// The comparisons of expect.
enum class ExpectOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, AllBits };

std::optional<ExpectOp> expectOp(const std::string& text) {
  static const std::map<std::string, ExpectOp> ops = {
      {"==", ExpectOp::Equal},         {"!=", ExpectOp::NotEqual}, {"<", ExpectOp::Less},
      {"<=", ExpectOp::LessEqual},     {">", ExpectOp::Greater},   {">=", ExpectOp::GreaterEqual},
      {"&", ExpectOp::AllBits}};
  const auto it = ops.find(text);
  if (it == ops.end()) return std::nullopt;
  return it->second;
}

bool holds(ExpectOp op, std::uint32_t got, std::uint32_t want) {
  switch (op) {
    case ExpectOp::Equal: return got == want;
    case ExpectOp::NotEqual: return got != want;
    case ExpectOp::Less: return got < want;
    case ExpectOp::LessEqual: return got <= want;
    case ExpectOp::Greater: return got > want;
    case ExpectOp::GreaterEqual: return got >= want;
    case ExpectOp::AllBits: return (got & want) == want;
  }
  return false;
}

std::string hexValue(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// FILE:LINE of a stop's source text ("main.src:14: ld ..." or
// "main.src:14 (macro): ..."); empty without a source line.
std::string stopFileLine(const std::string& at) {
  const auto colon = at.find(':');
  if (colon == std::string::npos) return {};
  const auto end = at.find_first_of(": ", colon + 1);
  return at.substr(0, end);
}

struct Command {
  std::string name;
  std::vector<std::string> args;
  int line = 0;
};

class ScriptRun {
 public:
  ScriptRun(const ScriptSetup& setup, std::ostream& out, std::ostream& err)
      : setup_(setup),
        out_(out),
        err_(err),
        prompts_(out, setup.answers),
        link_(waiter_),
        views_(ViewContext{link_, session_, info_, prompts_, setup.device, setup.project,
                           familyOf(setup)}),
        host_(session_, prompts_, waiter_, views_),
        d_(session_, link_, info_, host_) {}

  int Run(const ScriptInput& script);

 private:
  using Handler = bool (ScriptRun::*)(const Command&);
  struct Spec {
    Handler handler;
    std::size_t minArgs, maxArgs;
    const char* usage;
  };
  static const std::map<std::string, Spec>& Commands();

  int finish(int status);
  enum class LineRead { Line, End, TooLong, Failed, TimedOut };
  LineRead nextLine(std::string& line);
  LineRead readStreamLine(std::istream& in, std::string& line);
  LineRead readFdLine(std::string& line);
  bool execute(const Command& c);
  void diag(const Command& c, const std::string& what) {
    err_ << "korrun: " << setup_.scriptName << ":" << c.line << ": " << c.name << ": " << what
         << "\n";
  }
  bool available(const Command& c, const std::string& item);
  bool flagsMayChange(const Command& c);
  std::optional<Location> where(const Command& c, const std::string& text);
  std::string lineFile(const Location& loc) const;
  std::string hex(std::uint32_t v) const;
  std::string relative(const std::string& file) const;
  void onDeadline();
  void printStop(int pc);
  // The box the IDE shows when a label is not found, and the failed outcome.
  Outcome refusal(const char* caption, const char* text) {
    prompts_.message(caption, text, PromptIcon::Error, PromptButtons::Ok);
    return Outcome::Failed(Status::Error(LinkError::BadArgument), text);
  }

  bool cmdFlag(const Command& c);
  bool cmdDelete(const Command& c);
  bool cmdFlags(const Command& c);
  bool cmdGo(const Command& c);
  bool cmdContinueGo(const Command& c);
  bool cmdDataBreak(const Command& c);
  bool cmdDataGo(const Command& c);
  bool cmdStep(const Command& c);
  bool cmdContinueStep(const Command& c);
  bool cmdOver(const Command& c);
  bool cmdTo(const Command& c);
  bool cmdSkip(const Command& c);
  bool cmdReturn(const Command& c);
  bool cmdRun(const Command& c);
  bool cmdWait(const Command& c);
  bool cmdHalt(const Command& c);
  bool cmdReset(const Command& c);
  bool cmdResetRun(const Command& c);
  bool cmdTimer(const Command& c);
  bool cmdWhere(const Command& c);
  bool cmdPrint(const Command& c);
  bool cmdView(const Command& c);
  bool cmdExpect(const Command& c);
  bool cmdExpectMessage(const Command& c);
  bool cmdSkipTest(const Command& c);
  std::optional<std::uint32_t> expectValue(const Command& c, const std::string& text);
  void expectation(const Command& c, const std::string& expected, bool held, const std::string& got);
  static std::string familyOf(const ScriptSetup& setup) {
    std::string family = setup.project ? setup.project->family : setup.startup.family;
    return family.empty() ? "KOR8" : family;
  }

  const ScriptSetup& setup_;
  std::ostream& out_;
  std::ostream& err_;
  ConsolePrompts prompts_;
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
  // How the command's debugger command ended (Done for the others).
  Outcome last_;
  bool missed_ = false;   // an expectation failed: the exit status becomes 3
  bool skipped_ = false;  // skip-test ended the script
  // A command that failed with a message; an expect-message on the next line
  // may make it expected.
  std::optional<Command> failedByMessage_;
  bool emulatorGone();
};

const std::map<std::string, ScriptRun::Spec>& ScriptRun::Commands() {
  static const std::map<std::string, Spec> commands = {
      {"break", {&ScriptRun::cmdFlag, 1, 1, "break WHERE"}},
      {"trigger", {&ScriptRun::cmdFlag, 1, 1, "trigger WHERE"}},
      {"stoppoint", {&ScriptRun::cmdFlag, 1, 1, "stoppoint WHERE"}},
      {"delete", {&ScriptRun::cmdDelete, 1, 1, "delete WHERE|all"}},
      {"flags", {&ScriptRun::cmdFlags, 0, 0, "flags"}},
      {"go", {&ScriptRun::cmdGo, 0, 1, "go [COUNT]"}},
      {"continue-go", {&ScriptRun::cmdContinueGo, 1, 1, "continue-go N"}},
      {"databreak", {&ScriptRun::cmdDataBreak, 4, 4, "databreak SEGMENT ADDR DATA MASK"}},
      {"data-go", {&ScriptRun::cmdDataGo, 0, 0, "data-go"}},
      {"step", {&ScriptRun::cmdStep, 0, 1, "step [N]"}},
      {"continue-step", {&ScriptRun::cmdContinueStep, 1, 1, "continue-step N"}},
      {"over", {&ScriptRun::cmdOver, 0, 0, "over"}},
      {"to", {&ScriptRun::cmdTo, 1, 1, "to WHERE"}},
      {"skip", {&ScriptRun::cmdSkip, 1, 1, "skip WHERE"}},
      {"return", {&ScriptRun::cmdReturn, 0, 0, "return"}},
      {"run", {&ScriptRun::cmdRun, 0, 0, "run"}},
      {"wait", {&ScriptRun::cmdWait, 1, 1, "wait MS"}},
      {"halt", {&ScriptRun::cmdHalt, 0, 0, "halt"}},
      {"reset", {&ScriptRun::cmdReset, 0, 0, "reset"}},
      {"reset-run", {&ScriptRun::cmdResetRun, 0, 0, "reset-run"}},
      {"timer", {&ScriptRun::cmdTimer, 1, 1, "timer N"}},
      {"where", {&ScriptRun::cmdWhere, 0, 0, "where"}},
      {"print", {&ScriptRun::cmdPrint, 1, 1, "print NAME"}},
      {"regs", {&ScriptRun::cmdView, 0, 0, "regs"}},
      {"mem", {&ScriptRun::cmdView, 2, 3, "mem SPACE ADDR [LEN]"}},
      {"stack", {&ScriptRun::cmdView, 0, 0, "stack"}},
      {"watch", {&ScriptRun::cmdView, 1, 64, "watch NAME..."}},
      {"history", {&ScriptRun::cmdView, 0, 1, "history [N]"}},
      {"trace", {&ScriptRun::cmdView, 0, 1, "trace [OFFSET]"}},
      {"disasm", {&ScriptRun::cmdView, 0, 2, "disasm [WHERE] [N]"}},
      {"expect", {&ScriptRun::cmdExpect, 3, 5, "expect WHAT OP VALUE"}},
      {"expect-message", {&ScriptRun::cmdExpectMessage, 1, 64, "expect-message TEXT"}},
      {"skip-test", {&ScriptRun::cmdSkipTest, 0, 64, "skip-test [REASON]"}},
  };
  return commands;
}

// ---------------------------------------------------------------- the run

int ScriptRun::Run(const ScriptInput& script) {
  input_ = script;
  if (setup_.configureLink) setup_.configureLink(link_);
  link_.onDeviceRemoved = [this] { removed_ = true; };
  d_.project = setup_.project;
  d_.device = setup_.device;
  d_.startup = setup_.startup;
  d_.run = setup_.run;
  d_.dataBreak = setup_.dataBreak;
  if (setup_.loadDebugInfo) d_.loadDebugInfo = [this] { return setup_.loadDebugInfo(info_, prompts_); };

  // The watch row of a stop follows its stop line.
  views_.watchOut = &watchRows_;
  host_.onStop = [this](int pc, int) {
    printStop(pc);
    out_ << watchRows_.str();
    watchRows_.str("");
    lastPC_ = pc;
    ++stops_;
  };
  // The user's Stop, pressed once a repeating command has stopped often enough.
  host_.onPump = [this] {
    if (stopAfter_ && stops_ >= stopAfter_) {
      stopAfter_ = 0;
      d_.Stop();
    }
  };

  last_ = d_.StartDebugging(setup_.image);
  out_.flush();
  if (emulatorGone()) return finish(1);
  if (prompts_.failed || !last_.stopped()) {
    err_ << "korrun: Start Debugging did not start a debug session\n";
    return finish(1);
  }

  waiter_.arm(static_cast<std::int64_t>(setup_.timeoutSeconds * 1000), &link_,
              [this] { onDeadline(); });
  std::string text;
  for (int lineNo = 1;; ++lineNo) {
    const LineRead read = nextLine(text);
    if (read == LineRead::End || read == LineRead::TimedOut) break;
    if (read == LineRead::TooLong) {
      err_ << "korrun: " << setup_.scriptName << ":" << lineNo << ": the line is longer than "
           << kMaxScriptLine << " bytes\n";
      return finish(1);
    }
    if (read == LineRead::Failed) {
      err_ << "korrun: cannot read the script " << setup_.scriptName << "\n";
      return finish(1);
    }
    Command c;
    c.line = lineNo;
    std::string why;
    const auto words = SplitScriptLine(text, &why);
    if (!words) {
      err_ << "korrun: " << setup_.scriptName << ":" << lineNo << ": " << why << "\n";
      return finish(1);
    }
    if (words->empty()) continue;
    if (timedOut_) break;
    c.name = lower(words->front());
    c.args.assign(words->begin() + 1, words->end());
    if (failedByMessage_ && c.name != "expect-message") {
      diag(*failedByMessage_, "failed");
      return finish(1);
    }
    prompts_.failed = false;
    last_ = Outcome::Done();
    const bool ok = execute(c);
    out_.flush();
    if (emulatorGone()) return finish(1);
    if (timedOut_) break;
    if (!ok) return finish(1);
    if (skipped_) return finish(missed_ ? kKorrunExpectationFailed : kKorrunSkipped);
    // A failed command showed its message; so did any other message box.
    if (last_.kind == OutcomeKind::Failed || prompts_.failed) {
      // Someone typing learns of the failure at once, not after the next line.
      if (input_.terminal) {
        diag(c, "failed");
        return finish(1);
      }
      failedByMessage_ = c;
    }
  }
  if (failedByMessage_ && !timedOut_) {
    diag(*failedByMessage_, "failed");
    return finish(1);
  }
  if (timedOut_) {
    waiter_.disarm();
    // The target may still run freely (run, wait): halt it before leaving.
    if (session_.debugState() == DebugState::FreeRunning) d_.Stop();
    err_ << "korrun: timeout: the script did not end within " << setup_.timeoutSeconds << " s\n";
    return finish(2);
  }
  return finish(missed_ ? kKorrunExpectationFailed : kKorrunOk);
}

ScriptRun::LineRead ScriptRun::nextLine(std::string& line) {
  if (input_.stream) return readStreamLine(*input_.stream, line);
  if (!input_.terminal) return readFdLine(line);
  // The user types: the time spent waiting for a line is not the script's.
  const std::int64_t left = waiter_.remainingMs();
  waiter_.disarm();
  const LineRead r = readFdLine(line);
  if (left >= 0) waiter_.arm(left, &link_, [this] { onDeadline(); });
  return r;
}

ScriptRun::LineRead ScriptRun::readStreamLine(std::istream& in, std::string& line) {
  line.clear();
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    if (c == '\n') return LineRead::Line;
    if (line.size() >= kMaxScriptLine) return LineRead::TooLong;
    line += static_cast<char>(c);
  }
  if (in.bad()) return LineRead::Failed;
  return line.empty() ? LineRead::End : LineRead::Line;
}

// Polls before every read: a FIFO that no one has opened for writing yet
// reads as ended, a pipe or a terminal would block. The waits go through the
// waiter, whose deadline ends them.
ScriptRun::LineRead ScriptRun::readFdLine(std::string& line) {
  for (;;) {
    const std::size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return LineRead::Line;
    }
    if (pending_.size() > kMaxScriptLine) return LineRead::TooLong;
    if (inputEnded_) {
      if (pending_.empty()) return LineRead::End;
      line = std::move(pending_);
      pending_.clear();
      return LineRead::Line;
    }
    if (timedOut_) return LineRead::TimedOut;
    pollfd p{input_.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno != EINTR) return LineRead::Failed;
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = ::read(input_.fd, buf, sizeof buf);
      if (n > 0) {
        pending_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        inputEnded_ = true;
        continue;
      }
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return LineRead::Failed;
      if (errno == EINTR) continue;
    }
    waiter_.waitFor(1000, input_.fd);
    if (timedOut_) return LineRead::TimedOut;
  }
}

// A removal or a port hang-up ends the session as the IDE ends it (the
// command that noticed it did, or it is ended now), and says why.
bool ScriptRun::emulatorGone() {
  const Outcome gone = last_.kind == OutcomeKind::Ended && last_.emulatorGone()
                           ? last_
                           : d_.EndIfEmulatorGone();
  if (gone.kind != OutcomeKind::Ended) return false;
  err_ << "korrun: " << FlatMessageText(gone.message) << "\n";
  return true;
}

int ScriptRun::finish(int status) {
  waiter_.disarm();
  if (session_.debugActive) d_.StopDebugging();
  link_.setCommandActive(false);
  link_.CloseLink();
  out_.flush();
  return status;
}

void ScriptRun::onDeadline() {
  timedOut_ = true;
  if (timer_) {
    timer_->Pause();
    return;
  }
  // What the user's Stop does in the middle of a command: a loop ends at its
  // next check, a wait for a break gets the break request. A free run is
  // stopped once the command in progress (a wait) has returned.
  const DebugState s = session_.debugState();
  if (s == DebugState::Stepping || s == DebugState::WaitingForBreak) d_.Stop();
}

bool ScriptRun::execute(const Command& c) {
  const auto& commands = Commands();
  const auto it = commands.find(c.name);
  if (it == commands.end()) {
    diag(c, "unknown command (korrun --help lists them)");
    return false;
  }
  const Spec& spec = it->second;
  if (c.args.size() < spec.minArgs || c.args.size() > spec.maxArgs) {
    diag(c, std::string("usage: ") + spec.usage);
    return false;
  }
  return (this->*spec.handler)(c);
}

// ---------------------------------------------------------------- helpers

bool ScriptRun::available(const Command& c, const std::string& item) {
  if (d_.MenuItemEnabled(item)) return true;
  std::string why = "disabled while the target is " + std::string(stateName(session_.state));
  if (!Capabilities(link_.model()).fullDebugCommands) why += " (or not offered by the Ardo emulator)";
  diag(c, why);
  return false;
}

bool ScriptRun::flagsMayChange(const Command& c) {
  if (session_.debugState() == DebugState::Halted && !session_.viewsLocked) return true;
  diag(c, "the flags cannot change while the target is " + std::string(stateName(session_.state)));
  return false;
}

std::optional<Location> ScriptRun::where(const Command& c, const std::string& text) {
  std::string why;
  auto loc = ParseLocation(text, &why);
  if (!loc) {
    diag(c, why);
    return std::nullopt;
  }
  const std::uint32_t top = Capabilities(link_.model()).wideAddresses ? 0xFFFFFFu : 0xFFFFu;
  if (loc->kind == Location::Kind::Address && loc->address > top) {
    diag(c, "\"" + text + "\" lies beyond the program memory");
    return std::nullopt;
  }
  return loc;
}

std::string ScriptRun::lineFile(const Location& loc) const {
  static const ProjectSettings none;
  return FindProjectFile(setup_.project ? *setup_.project : none, info_, loc.file);
}

std::string ScriptRun::hex(std::uint32_t v) const {
  char b[16];
  std::snprintf(b, sizeof b, Capabilities(link_.model()).wideAddresses ? "%05X" : "%04X", v);
  return b;
}

std::string ScriptRun::relative(const std::string& file) const {
  std::string f = ToSlashes(file);
  if (setup_.baseFile.empty()) return f;
  f = MakeRelativePath(setup_.baseFile, f);
  return f.rfind("./", 0) == 0 ? f.substr(2) : f;
}

void ScriptRun::printStop(int pc) {
  const std::uint32_t mask = Capabilities(link_.model()).wideAddresses ? 0xFFFFFFu : 0xFFFFu;
  // A failed step leaves no program counter: it shows as its message does.
  const std::uint32_t shown = static_cast<std::uint32_t>(pc) & mask;
  out_ << "stop: " << hex(shown) << " "
       << (pc < 0 ? std::string("(no source)") : SourceAt(info_, setup_.baseFile, shown)) << "\n";
}

// ---------------------------------------------------------------- flags

bool ScriptRun::cmdFlag(const Command& c) {
  const int kind = c.name == "break" ? kBreakPoint : c.name == "trigger" ? kTriggerPoint : kStopPoint;
  const auto loc = where(c, c.args[0]);
  if (!loc || !flagsMayChange(c)) return false;
  switch (loc->kind) {
    case Location::Kind::Line:
      last_ = d_.AddFlagAtLine(lineFile(*loc), loc->line - 1, INT_MAX, kind);
      if (last_.kind == OutcomeKind::Refused) {
        diag(c, c.args[0] + " generates no code");
        return false;
      }
      return true;
    case Location::Kind::Label: {
      const auto a = CodeLabelAddress(info_, loc->label);
      last_ = a ? d_.AddFlagAtAddress(*a, kind) : refusal("Error", "Invalid label...");
      return true;
    }
    case Location::Kind::Address: last_ = d_.AddFlagAtAddress(loc->address, kind); return true;
  }
  return true;
}

bool ScriptRun::cmdDelete(const Command& c) {
  if (lower(c.args[0]) == "all") {
    if (!flagsMayChange(c)) return false;
    d_.DeleteAllFlags();
    return true;
  }
  const auto loc = where(c, c.args[0]);
  if (!loc || !flagsMayChange(c)) return false;
  std::int64_t address = -1;
  switch (loc->kind) {
    case Location::Kind::Line: address = FirstCodeAddress(info_, lineFile(*loc), loc->line); break;
    case Location::Kind::Label:
      if (const auto a = CodeLabelAddress(info_, loc->label)) {
        address = *a;
      } else {
        last_ = refusal("Error", "Invalid label...");
        return true;
      }
      break;
    case Location::Kind::Address: address = loc->address; break;
  }
  bool any = false;
  for (int i = static_cast<int>(d_.flags.size()) - 1; i >= 0; --i)
    if (d_.flags[static_cast<std::size_t>(i)].address == address) {
      d_.DeleteFlag(i);
      any = true;
    }
  if (!any) {
    diag(c, address < 0 ? c.args[0] + " generates no code"
                        : "no flag at " + hex(static_cast<std::uint32_t>(address)));
    return false;
  }
  return true;
}

bool ScriptRun::cmdFlags(const Command&) {
  for (const FlagListRow& r : d_.FlagListRows()) {
    out_ << "flag: " << r.kindText << " " << relative(r.file) << ":" << r.lineText << " "
         << r.addressText;
    if (!r.command.empty()) out_ << " " << r.command;
    out_ << "\n";
  }
  return true;
}

// ---------------------------------------------------------------- breakpoint runs

bool ScriptRun::cmdGo(const Command& c) {
  if (!available(c, cmd::kCodeBreakpointRun)) return false;
  if (!c.args.empty()) {
    const auto n = decimal(c.args[0], 1, 255);
    if (!n) {
      diag(c, "the pass count is a number from 1 to 255");
      return false;
    }
    if (!available(c, cmd::kBreakCount)) return false;
    BreakCountDialog dialog = BreakCountDialog::Show(d_.run);
    dialog.count = static_cast<int>(*n);
    dialog.Ok(d_);
  }
  last_ = RunCommand(d_, cmd::kCodeBreakpointRun);
  return true;
}

bool ScriptRun::cmdContinueGo(const Command& c) {
  const auto n = decimal(c.args[0], 1, 999999999);
  if (!n) {
    diag(c, "N is a number of runs, at least 1");
    return false;
  }
  if (!available(c, cmd::kContinueCodeBPRun)) return false;
  stops_ = 0;
  stopAfter_ = static_cast<std::uint64_t>(*n);
  last_ = RunCommand(d_, cmd::kContinueCodeBPRun);
  stopAfter_ = 0;
  return true;
}

bool ScriptRun::cmdDataBreak(const Command& c) {
  if (!available(c, cmd::kDataBreakpointSetting)) return false;
  if (!setup_.device) {
    diag(c, "the data breakpoint needs the device description (--project or --device)");
    return false;
  }
  RegisterModel& device = *setup_.device;
  DataBreakDialog dialog = DataBreakDialog::Show(&device, d_.dataBreak);
  const std::string& segment = c.args[0];
  int index = FindDataBreakSegment(dialog.segments, segment);
  if (index < 0)
    if (const auto n = decimal(segment, 0, 999999)) index = static_cast<int>(*n);
  dialog.SelectSegment(&device, index < static_cast<int>(dialog.segments.size()) ? index : -1);
  dialog.use = true;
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
  last_ = dialog.Ok(d_);  // its refusals are messages
  return true;
}

bool ScriptRun::cmdDataGo(const Command& c) {
  if (!available(c, cmd::kDataBreakpointRun)) return false;
  last_ = RunCommand(d_, cmd::kDataBreakpointRun);
  return true;
}

// ---------------------------------------------------------------- stepping

bool ScriptRun::cmdStep(const Command& c) {
  if (!available(c, cmd::kStep)) return false;
  if (!c.args.empty()) {
    const auto n = decimal(c.args[0], 1, 1000000);
    if (!n) {
      diag(c, "the step count is a number from 1 to 1000000");
      return false;
    }
    if (!available(c, cmd::kStepCount)) return false;
    StepCountDialog dialog = StepCountDialog::Show(d_.run);
    dialog.steps = static_cast<int>(*n);
    dialog.Ok(d_);
  }
  last_ = RunCommand(d_, cmd::kStep);
  return true;
}

bool ScriptRun::cmdContinueStep(const Command& c) {
  const auto n = decimal(c.args[0], 1, 999999999);
  if (!n) {
    diag(c, "N is a number of steps, at least 1");
    return false;
  }
  if (!available(c, cmd::kContinueStep)) return false;
  stops_ = 0;
  stopAfter_ = static_cast<std::uint64_t>(*n);
  last_ = RunCommand(d_, cmd::kContinueStep);
  stopAfter_ = 0;
  return true;
}

bool ScriptRun::cmdOver(const Command& c) {
  if (!available(c, cmd::kStepOver)) return false;
  last_ = RunCommand(d_, cmd::kStepOver);
  return true;
}

bool ScriptRun::cmdReturn(const Command& c) {
  if (!available(c, cmd::kGotoReturn)) return false;
  last_ = RunCommand(d_, cmd::kGotoReturn);
  return true;
}

bool ScriptRun::cmdTo(const Command& c) {
  const auto loc = where(c, c.args[0]);
  if (!loc) return false;
  switch (loc->kind) {
    case Location::Kind::Line:
      if (!available(c, cmd::kGotoCursor)) return false;
      host_.activeFile = lineFile(*loc);
      host_.caretLine = loc->line - 1;
      last_ = RunCommand(d_, cmd::kGotoCursor);
      return true;
    case Location::Kind::Label: {
      if (!available(c, cmd::kGotoLabel)) return false;
      // The label is looked up exactly; Go to Label goes on from there.
      const auto a = CodeLabelAddress(info_, loc->label);
      last_ = a ? d_.GotoLabelAddress(*a) : refusal("Find", "Can not find label...");
      return true;
    }
    case Location::Kind::Address:
      if (!available(c, cmd::kGotoAddress)) return false;
      last_ = d_.GotoAddress(std::optional<std::string>(hex(loc->address)));
      return true;
  }
  return true;
}

bool ScriptRun::cmdSkip(const Command& c) {
  const auto loc = where(c, c.args[0]);
  if (!loc) return false;
  if (loc->kind == Location::Kind::Line) {
    if (!available(c, cmd::kSkipToCursor)) return false;
    host_.activeFile = lineFile(*loc);
    host_.caretLine = loc->line - 1;
    last_ = RunCommand(d_, cmd::kSkipToCursor);
    return true;
  }
  if (!available(c, cmd::kSkipToAddress)) return false;
  std::uint32_t address = loc->address;
  if (loc->kind == Location::Kind::Label) {
    const auto a = CodeLabelAddress(info_, loc->label);
    if (!a) {
      last_ = refusal("Find", "Can not find label...");
      return true;
    }
    address = *a;
  }
  last_ = d_.SkipToAddress(std::optional<std::string>(hex(address)));
  return true;
}

// ---------------------------------------------------------------- free runs

bool ScriptRun::cmdRun(const Command& c) {
  if (!available(c, cmd::kRun)) return false;
  last_ = RunCommand(d_, cmd::kRun);
  return true;
}

bool ScriptRun::cmdResetRun(const Command& c) {
  if (!available(c, cmd::kResetAndRun)) return false;
  last_ = RunCommand(d_, cmd::kResetAndRun);
  return true;
}

bool ScriptRun::cmdWait(const Command& c) {
  const auto ms = decimal(c.args[0], 0, 999999999);
  if (!ms) {
    diag(c, "MS is a number of milliseconds");
    return false;
  }
  // The target runs on its own meanwhile; only the deadline (or the emulator leaving
  // the USB bus) ends the wait early.
  const std::int64_t end = waiter_.nowMs() + *ms;
  while (!timedOut_ && !removed_) {
    const std::int64_t left = end - waiter_.nowMs();
    if (left <= 0) break;
    waiter_.waitFor(static_cast<int>(std::min<std::int64_t>(left, 100)), -1);
  }
  return true;
}

bool ScriptRun::cmdHalt(const Command& c) {
  if (!available(c, cmd::kStop)) return false;
  last_ = RunCommand(d_, cmd::kStop);
  return true;
}

bool ScriptRun::cmdReset(const Command& c) {
  if (!available(c, cmd::kReset)) return false;
  last_ = RunCommand(d_, cmd::kReset);
  return true;
}

// ---------------------------------------------------------------- timer run

bool ScriptRun::cmdTimer(const Command& c) {
  const auto n = decimal(c.args[0], 1, 999999999);
  if (!n) {
    diag(c, "N is a number of measurements, at least 1");
    return false;
  }
  if (!available(c, cmd::kTimerRun)) return false;
  last_ = d_.TimerRun([&](TimerRunModel& window) {
    timer_ = &window;
    window.countLimit = static_cast<std::uint32_t>(*n);
    window.onRecord = [&](std::uint32_t, const std::string& text) {
      out_ << "timer: " << trim(text) << "\n";
    };
    if (window.Start() && window.count > 0) {
      out_ << "timer count: " << trim(window.countText) << "\n"
           << "timer maximum: " << trim(window.maxText) << "\n"
           << "timer average: " << trim(window.avgText) << "\n"
           << "timer minimum: " << trim(window.minText) << "\n";
    }
    window.Close();
    timer_ = nullptr;
  });
  return true;
}

// ---------------------------------------------------------------- looking

bool ScriptRun::cmdWhere(const Command& c) {
  if (!available(c, cmd::kCurrentLine)) return false;
  RunCommand(d_, cmd::kCurrentLine);
  // currentPC keeps 16 bits; the last stop has the whole address.
  const std::uint32_t pc = lastPC_ >= 0 ? static_cast<std::uint32_t>(lastPC_) : session_.currentPC;
  out_ << "at: " << SourceAt(info_, setup_.baseFile, pc) << "\n";
  return true;
}

bool ScriptRun::cmdPrint(const Command& c) {
  const std::string& name = c.args[0];
  if (const auto v = info_.SymbolValue(name)) {
    out_ << name << " = " << *v << "\n";
    return true;
  }
  RegisterModel* device = setup_.device;
  const auto [group, entry] = device ? device->FindRegister(name) : std::pair<int, int>{-1, -1};
  if (group < 0) {
    diag(c, "no symbol or register named \"" + name + "\"");
    return false;
  }
  if (session_.debugState() != DebugState::Halted) {
    diag(c, "registers are read while the target is halted; it is " +
                std::string(stateName(session_.state)));
    return false;
  }
  RegisterAccess access(link_, *device, familyOf(setup_), NotifyThrough(prompts_));
  bool ok;
  {
    ActiveScope active(link_);
    ok = access.ReadGroupValues(group, entry, 1);
  }
  if (!ok) {
    diag(c, "the register could not be read");
    return false;
  }
  out_ << name << " = " << device->Entry(group, entry)->value << "\n";
  return true;
}

// ---------------------------------------------------------------- views

// The views print the rows of their windows; they read only while halted.
bool ScriptRun::cmdView(const Command& c) {
  const auto arg = [&c](std::size_t i) { return i < c.args.size() ? c.args[i] : std::string(); };
  if (session_.debugState() != DebugState::Halted) {
    diag(c, "the views are read while the target is halted; it is " +
                std::string(stateName(session_.state)));
    return false;
  }
  bool ok;
  if (c.name == "regs") ok = views_.Regs(out_);
  else if (c.name == "mem") ok = views_.Mem(out_, arg(0), arg(1), arg(2));
  else if (c.name == "stack") ok = views_.Stack(out_);
  else if (c.name == "watch") ok = views_.Watch(out_, c.args);
  else if (c.name == "history") ok = views_.History(out_, arg(0));
  else if (c.name == "trace") ok = views_.Trace(out_, d_, arg(0));
  else ok = views_.Disasm(out_, arg(0), arg(1));
  if (!ok && !views_.error().empty()) diag(c, views_.error());
  return ok;
}

// ---------------------------------------------------------------- expectations

// A number in korrun's address syntax, or a label or symbol's value.
std::optional<std::uint32_t> ScriptRun::expectValue(const Command& c, const std::string& text) {
  std::string why;
  const auto loc = ParseLocation(text, &why);
  if (loc && loc->kind == Location::Kind::Address) return loc->address;
  if (loc && loc->kind == Location::Kind::Label) {
    if (const auto v = info_.SymbolValue(loc->label))
      if (const auto n = ParseHex(*v, 8)) return n;
    if (const auto a = CodeLabelAddress(info_, loc->label)) return *a;
    diag(c, "no symbol named \"" + text + "\"");
    return std::nullopt;
  }
  diag(c, "\"" + text + "\" is not a value (0x1A, 1AH, 0CAFEH or a symbol)");
  return std::nullopt;
}

void ScriptRun::expectation(const Command& c, const std::string& expected, bool held,
                            const std::string& got) {
  if (held) return;
  missed_ = true;
  out_ << "fail: " << setup_.scriptName << ":" << c.line << ": expected " << expected << ", got " << got
       << "\n";
}

bool ScriptRun::cmdExpect(const Command& c) {
  const bool memory = lower(c.args[0]) == "mem";
  if (c.args.size() != (memory ? 5u : 3u)) {
    diag(c, "usage: expect WHAT OP VALUE (WHAT: a register, a symbol, [REGISTER], [SYMBOL], mem SPACE ADDR, pc or at)");
    return false;
  }
  const std::string what = memory ? "mem " + c.args[1] + " " + c.args[2] : c.args[0];
  const std::string& opText = c.args[memory ? 3 : 1];
  const std::string& valueText = c.args[memory ? 4 : 2];
  const auto op = expectOp(opText);
  if (!op) {
    diag(c, "\"" + opText + "\" is not a comparison (==, !=, <, <=, >, >= or &)");
    return false;
  }
  const std::string expected = what + " " + opText + " " + valueText;
  const std::string name = lower(what);

  if (name == "at") {
    if (*op != ExpectOp::Equal && *op != ExpectOp::NotEqual) {
      diag(c, "at is compared with == or !=");
      return false;
    }
    std::string why;
    const auto want = ParseLocation(valueText, &why);
    if (!want || want->kind != Location::Kind::Line) {
      diag(c, "at is compared with FILE:LINE");
      return false;
    }
    const std::uint32_t pc = lastPC_ >= 0 ? static_cast<std::uint32_t>(lastPC_) : session_.currentPC;
    const std::string got = stopFileLine(SourceAt(info_, setup_.baseFile, pc));
    bool same = false;
    std::string gotWhy;
    if (const auto at = got.empty() ? std::nullopt : ParseLocation(got, &gotWhy))
      same = at->line == want->line &&
             (lower(at->file) == lower(want->file) || lineFile(*at) == lineFile(*want));
    expectation(c, expected, same == (*op == ExpectOp::Equal), got.empty() ? "(no source)" : got);
    return true;
  }

  std::optional<std::uint32_t> got;
  if (name == "pc") {
    got = lastPC_ >= 0 ? static_cast<std::uint32_t>(lastPC_) : session_.currentPC;
  } else if (memory) {
    got = views_.MemoryValue(c.args[1], c.args[2]);
  } else if (what.size() > 2 && what.front() == '[' && what.back() == ']') {
    // A device register names its byte in the register file (before a
    // symbol of its name: the registers are symbols too); a symbol, the byte
    // at its value in data memory.
    const std::string name = what.substr(1, what.size() - 2);
    const RegisterModel* device = setup_.device;
    const auto [group, entry] = device ? device->FindRegister(name) : std::pair<int, int>{-1, -1};
    if (group >= 0) {
      got = views_.RegisterByte(*device->Entry(group, entry));
    } else {
      const auto v = info_.SymbolValue(name);
      const auto address = v ? ParseHex(*v, 8) : std::nullopt;
      if (!address) {
        diag(c, "no symbol or register named \"" + name + "\"");
        return false;
      }
      got = views_.DataValue(*address);
    }
  } else {
    // A register comes before a symbol of its name (the device's registers
    // are symbols too, whose value is the register's address); a symbol is
    // read also while the target runs.
    const auto symbol = info_.SymbolValue(what);
    bool unknown = false;
    if (session_.debugState() == DebugState::Halted || !symbol) got = views_.RegisterValue(what, &unknown);
    if (!got && symbol && (unknown || session_.debugState() != DebugState::Halted)) got = ParseHex(*symbol, 8);
  }
  if (!got) {
    diag(c, views_.error().empty() ? "cannot read " + what : views_.error());
    return false;
  }
  const auto want = expectValue(c, valueText);
  if (!want) return false;
  expectation(c, expected, holds(*op, *got, *want), hexValue(*got));
  return true;
}

bool ScriptRun::cmdExpectMessage(const Command& c) {
  std::string text;
  for (const std::string& w : c.args) text += (text.empty() ? "" : " ") + w;
  const std::string& last = prompts_.lastMessage;
  expectation(c, "message \"" + text + "\"", !last.empty() && last == text,
              last.empty() ? "no message" : "\"" + last + "\"");
  // The message that failed the command before was the one the script expected.
  failedByMessage_.reset();
  return true;
}

bool ScriptRun::cmdSkipTest(const Command& c) {
  std::string reason;
  for (const std::string& w : c.args) reason += (reason.empty() ? "" : " ") + w;
  out_ << "skipped: " << (reason.empty() ? setup_.scriptName : reason) << "\n";
  skipped_ = true;
  return true;
}

}  // namespace

int RunScript(const ScriptSetup& setup, const ScriptInput& script, std::ostream& out,
              std::ostream& err) {
  ScriptRun run(setup, out, err);
  return run.Run(script);
}

}  // namespace tarvik
