// korprog's usage text and its options: a table of the words
// (kor::ReadLongOptions) after the emulator's shared ones, then the rules of
// what does not go together.
#include "ide/korprog/options.h"

#include <utility>

#include "ide/korprog/commands.h"
#include "tools/common/long_options.h"

namespace tarvik {

// The exit statuses listed at the end are the kKorprog constants' values, and the START/END
// default and the serial FORMAT examples describe what the commands do. Text changed here must be
// changed with that behaviour, because scripts read both the exit codes and the result-line forms
// shown.
const char* const kKorprogUsage =
    "usage: korprog [--port P] [--baud B] [--model M]\n"
    "               (--project F.pjt | --device NAME) [--root DIR] [--prom KIND]\n"
    "               [--auto-options LIST] [--timeout S]\n"
    "               [--serial ADDR,WIDTH,START[,STEP][,FORMAT] [--serial-state FILE]\n"
    "               [--serial-overwrite]] [--json] [-q | -v] [--part FILE.hex]\n"
    "               [--part-fault F] COMMAND...\n"
    "       korprog --help | --version\n"
    "\n"
    "Programs OTP, MTP, flash and PROM parts through the emulator, as the OTP/MTP\n"
    "and PROM dialogs do. The commands run in the order given and stop at the\n"
    "first failure. START and END are hexadecimal and default to the device's\n"
    "range (the PROM commands: 0 to the end the device gives, else 1FFF).\n"
    "\n"
    "Commands (OTP/MTP):\n"
    "  program FILE.hex          download FILE and program it into the part\n"
    "  read FILE.hex [START END] copy the part into the emulator, save it to FILE\n"
    "  checksum [device|memory] [START END]\n"
    "                            the part's checksum (Verify device checksum, the\n"
    "                            default) or the emulator memory's (Verify memory\n"
    "                            checksum)\n"
    "  verify FILE.hex           read the part back, compare it with FILE byte for\n"
    "                            byte, then compare the part's checksum\n"
    "  blank [START END]         read the part back; every byte must be FF\n"
    "  erase                     erase an MTP or flash part (then checks it blank)\n"
    "  smart, ldc, protect, lock SMART, LDC protection, read protection, hard lock\n"
    "  auto FILE.hex             download FILE and run the automatic programming\n"
    "                            with the --auto-options\n"
    "Commands (PROM, the kind of --prom):\n"
    "  prom-program FILE.hex [START END]  download FILE and program the PROM\n"
    "  prom-verify [START END]   the PROM's checksum must equal the memory's\n"
    "  prom-read FILE.hex [START END]     copy the PROM into the emulator, save it\n"
    "A FILE.hex to program must be a regular file that ends with an end record.\n"
    "\n"
    "Options:\n"
    "  --port P       COM1..COM8, USB or SIM (default SIM, the simulated emulator)\n"
    "  --baud B       19200, 38400, 57600 or 115200 (default 19200)\n"
    "  --model M      ardo, belo, cirro, dorn or 0..3 (default: the settings)\n"
    "  --project F    project file: the device, clock and system-file versions\n"
    "  --device NAME  a device of include/dev/DeviceList.dat, without a project\n"
    "  --root DIR     installation root (default TARVIK_ROOT, else beside bin/)\n"
    "  --prom KIND    eprom (default), or eeprom with its page type: eeprom,\n"
    "                 eeprom:0 (non paged), eeprom:32 (default), eeprom:64,\n"
    "                 eeprom:128\n"
    "  --auto-options LIST  the Auto Programming Options of auto, comma separated:\n"
    "                 erase, smart, ldc, read (read protection), lock (hard lock);\n"
    "                 \"none\" for none (default: the settings)\n"
    "  --timeout S    seconds of silence that end a wait for the programmer\n"
    "                 (default 20)\n"
    "  --serial ADDR,WIDTH,START[,STEP][,FORMAT]\n"
    "                 before each program and auto, writes a serial number of\n"
    "                 WIDTH bytes at hexadecimal ADDR into the image: START first,\n"
    "                 then STEP (default 1) further for each new number. FORMAT:\n"
    "                   le     binary, least significant byte at ADDR (default)\n"
    "                   be     binary, most significant byte at ADDR\n"
    "                   bcd    two decimal digits a byte, most significant byte at\n"
    "                          ADDR, high digit in the high nibble (100003 in 4\n"
    "                          bytes: 00 10 00 03)\n"
    "                   ascii  hexadecimal digits as characters, most significant\n"
    "                          at ADDR (1000 in 4 bytes: \"03E8\")\n"
    "                 A number is spent once the program operation has been sent\n"
    "                 to the part: a part that then fails (program, verify,\n"
    "                 protect or any later command) keeps it, recorded as spoiled\n"
    "                 in the state file. Only a run that sent nothing to the part\n"
    "                 (refused, the link not opened, the download or the\n"
    "                 programmer failing before the program operation) hands its\n"
    "                 number back for the next part.\n"
    "  --serial-state FILE  where the counter is kept (default\n"
    "                 $XDG_STATE_HOME/tarvik/serial/<project>.serial): a regular\n"
    "                 file of next=, free= and spoiled= lines, or none yet;\n"
    "                 processes sharing it never issue one number twice\n"
    "  --serial-overwrite  let the serial number replace bytes the image holds\n"
    "                 (placeholders); without it they are refused\n"
    "  --json         one JSON object per command instead of the result lines\n"
    "                 (with time, device, port, duration and serial)\n"
    "  -q, --quiet    the result lines only, none of the programmer's reports\n"
    "  -v, --verbose  also every frame sent (with its operation) and received\n"
    "  --part FILE    the simulated part's content (SIM only)\n"
    "  --part-fault F the simulated part fails: notblank, verify or protected\n"
    "  -h, --help     this text\n"
    "  -V, --version  the package version\n"
    "\n"
    "Prints the programmer's reports as they come (on standard error with\n"
    "--json), then one line per command: \"program: ok, 4096 bytes, checksum\n"
    "0x9FB1, serial 1001\", \"verify: failed at 0x0123: wrote 5A, read 00; serial\n"
    "1001 spoiled\", and a summary line when several commands ran.\n"
    "\n"
    "Exit status:\n"
    "  0    every command succeeded\n"
    "  1    a command failed: the part refused, a verification or blank check\n"
    "       failed, the link was lost, a file could not be written\n"
    "  2    the programmer fell silent for --timeout seconds\n"
    "  4    refused, nothing was sent: a usage or input error (unknown command or\n"
    "       option, bad hex file, range, no device, a state file that is not one)\n"
    "  130  Ctrl+C or SIGTERM: the command under way fails, nothing further is\n"
    "       sent\n";

namespace {

// The options as a table: each word, whether it takes a value, and where it
// goes. The emulator's shared options are read before it.
std::vector<kor::LongOption> optionTable(KorprogOptions& o) {
  using kor::LongOption;
  // The entries write into `o` by reference, so the table must not outlive the options it fills.
  // kor::Value and kor::Switch entries store the word's value or set the flag, while the two
  // lambdas check or keep the value themselves and return false, with *error set, to stop the
  // reading.
  return {
      kor::Value({"--prom"}, o.prom),
      {{"--auto-options"}, true,
       [&o](const std::string& v, std::string*) {
         // The list is kept as text only; ParseAutoOptions checks it later in openDialogs, where a
         // bad list is refused before the port opens.
         o.autoOptions = v;
         return true;
       }},
      {{"--timeout"}, true,
       [&o](const std::string& v, std::string* error) {
         // The upper bound of 3600 s is passed in; any value SecondsOption refuses (none, zero,
         // negative, too large or not a number) gets the one message below.
         const auto t = SecondsOption(v, 3600);
         if (!t) {
           *error = "--timeout needs a number of seconds above 0 (at most 3600)";
           return false;
         }
         // Fractions are kept, and openDialogs rounds them up to 100 ms ticks.
         o.timeout = *t;
         return true;
       }},
      kor::Value({"--serial"}, o.serial),
      kor::Value({"--serial-state"}, o.serialState),
      kor::Switch({"--serial-overwrite"}, o.serialOverwrite),
      kor::Switch({"--json"}, o.json),
      kor::Switch({"-q", "--quiet"}, o.quiet),
      kor::Switch({"-v", "--verbose"}, o.verbose),
      kor::Value({"--part"}, o.partFile),
      kor::Value({"--part-fault"}, o.partFault),
  };
}

// The options that do not go together, and what must be given, in the order
// they are said.
bool checkCombinations(const KorprogOptions& o, std::string* error) {
  // Both spellings count as the simulator here, because Run maps "sim" to "SIM" the same way.
  const bool sim = o.port == "SIM" || o.port == "sim";
  // Only the first broken rule in this list is reported: a run giving both --project and --device
  // with no command hears "give --project or --device, not both".
  const std::pair<bool, std::string> refused[] = {
      {!o.project.empty() && !o.device.empty(), "give --project or --device, not both"},
      {o.words.empty(), "no command given"},
      {o.quiet && o.verbose, "give -q or -v, not both"},
      {(!o.serialState.empty() || o.serialOverwrite) && o.serial.empty(),
       std::string(o.serialOverwrite ? "--serial-overwrite" : "--serial-state") + " goes with --serial"},
      {!sim && (!o.partFile.empty() || !o.partFault.empty()),
       "--part and --part-fault go with the simulated emulator (--port SIM)"},
      // Without a device the programmer is asked for the wrong pod once the
      // link is open: say so before anything is sent.
      {o.project.empty() && o.device.empty(), "no device: give --project or --device"},
  };
  // Every message is built up front, but only the first condition that holds is used.
  for (const auto& [broken, message] : refused)
    if (broken) {
      *error = message;
      return false;
    }
  return true;
}

}  // namespace

bool ParseKorprogOptions(const std::vector<std::string>& args, KorprogOptions& o, std::string* error) {
  // The emulator's shared options (port, baud, model, project, device, root) are handed to the
  // reader as a separate word reader, tried before the table's words.
  const kor::WordReader emulatorOption = EmulatorOptionReader(o);
  // A command word is never taken for an unknown option.
  const auto isCommand = [](const std::string& word) { return FindCommand(word) != nullptr; };
  // Words that are neither options nor their values are left in o.words, in the order given, for
  // the commands to parse.
  if (!kor::ReadLongOptions(args, optionTable(o), o.words, error, emulatorOption, isCommand)) return false;
  // Combinations are checked only once every word is read, so the order of the options on the line
  // does not matter.
  return checkCombinations(o, error);
}

// Every option is cleared first, so "none" leaves all five off. The text is split on commas, and
// the extra comma added at the end pushes the last word as well: "erase,lock" gives the words
// "erase" and "lock". An empty text, a doubled or trailing comma, or "none" mixed with other words
// gives a word that matches nothing, and the first such word is reported. A word given twice just
// sets its flag again.
bool ParseAutoOptions(const std::string& text, AutoOptions& o, std::string* error) {
  o = {};
  if (text == "none") return true;
  std::string word;
  std::vector<std::string> words;
  // Characters other than commas, spaces included, belong to the word, so "erase, lock" fails on "
  // lock".
  for (char ch : text + ",") {
    if (ch != ',') {
      word += ch;
      continue;
    }
    words.push_back(word);
    word.clear();
  }
  for (const std::string& w : words) {
    if (w == "erase") o.mtpErase = true;
    else if (w == "smart") o.smartOption = true;
    else if (w == "ldc") o.ldcProtection = true;
    else if (w == "read") o.readProtection = true;
    else if (w == "lock") o.hardLock = true;
    else {
      *error = "--auto-options: unknown option \"" + w + "\" (erase, smart, ldc, read, lock, none)";
      return false;
    }
  }
  return true;
}

std::optional<PromKind> ParsePromKind(const std::string& text) {
  // "eprom" keeps page type 1 as well as "eeprom", which is the same as "eeprom:32"; the numbers 0
  // to 3 are the page types that --prom names.
  static const struct { const char* name; PromKind kind; } kKinds[] = {
      {"eprom", {false, 1}},    {"eeprom", {true, 1}},    {"eeprom:0", {true, 0}},
      {"eeprom:32", {true, 1}}, {"eeprom:64", {true, 2}}, {"eeprom:128", {true, 3}}};
  for (const auto& k : kKinds)
    if (text == k.name) return k.kind;
  // Matching is exact and case-sensitive, so "EPROM" or "eeprom:16" gives no kind, and openDialogs
  // refuses it.
  return std::nullopt;
}

}  // namespace tarvik
