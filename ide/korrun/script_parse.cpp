// korrun --script: the words of a line, the commands' help, and the small
// readers the commands share.
#include <cctype>

#include "ide/korrun/script_run.h"

namespace tarvik {

// Help text only; nothing here parses it. Each entry starts with two blanks and the command, and
// its description begins, and continues on later lines, at column 21.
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
    "  signal WHAT       record WHAT on SIM from now on (see --signal): a\n"
    "                    register, a bit, a register's constant or a [cell]\n"
    "  measure WHAT pulse|low-pulse|period, measure WHAT EDGE to WHAT2 EDGE2\n"
    "                    run until it has happened (EDGE: rising, falling, any;\n"
    "                    a byte's edge is any change), halt, print its length\n"
    "  expect-time MEASUREMENT OP VALUE UNIT\n"
    "                    the same, compared (UNIT: cycles, ns, us, ms, s)\n"
    "  back [N]          N instructions back in time (SIM, --history-mb)\n"
    "  run-back          back to the latest stop of a break point (or the data\n"
    "                    break), or to the start of the history\n"
    "  last-write WHAT   back to the instruction that last wrote WHAT\n"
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

// Splits a line into words at blanks, tabs, CR and LF; a '#' outside quotes ends the line. A
// double quote opens a run that ends at the next quote, and inside it blanks and '#' are kept.
// Quotes join with the characters next to them, so a"b c"d is the single word ab cd. For example,
// databreak "my seg" 10 FF 1XXXXXXX # note gives five words, the second being my seg. A blank line
// gives an empty vector.
std::optional<std::vector<std::string>> SplitScriptLine(const std::string& line,
                                                        std::string* error) {
  std::vector<std::string> words;
  std::string word;
  // inWord marks that a word has begun even while it is still empty, which is what lets "" give an
  // empty argument.
  bool inWord = false, quoted = false;
  for (char c : line) {
    if (quoted) {
      // Inside quotes only the closing quote is special; blanks, tabs and '#' become part of the
      // word.
      if (c == '"')
        quoted = false;
      else
        word += c;
      continue;
    }
    if (c == '#') break;
    if (c == '"') {
      // Setting inWord here makes an opened quote count as a word even if nothing follows it
      // before the closing quote.
      quoted = inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // A word is pushed only when one was started, so runs of blanks give no empty words.
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // An unclosed quote fails the whole line; error may be null when the caller wants no reason.
  if (quoted) {
    if (error) *error = "a quote is not closed";
    return std::nullopt;
  }
  // The last word has no blank after it, so it is pushed here.
  if (inWord) words.push_back(word);
  return words;
}

namespace script {

// Strips only blanks and tabs, not CR or LF, from both ends; an empty or all-blank string gives an
// empty string.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  // The length runs from b to the last kept character inclusive: for "  ab " b is 2 and the last
  // is 3, so the length is 2 and the result is "ab".
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string lower(std::string s) {
  // Each char goes through unsigned char before tolower, because a negative char value passed to
  // tolower is undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only plain digits pass, with no sign and no blanks, so "-1" or " 5" fail whatever min is.
// Allowing at most nine digits keeps the value below 10^9, which fits even a 32-bit long, so stol
// cannot throw. "007" gives 7, while a ten-digit word fails before the range is checked.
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
  // Reached only for a value outside the listed enumerators, since the switch has a case for each
  // and no default.
  return "unknown";
}

}  // namespace script

}  // namespace tarvik
