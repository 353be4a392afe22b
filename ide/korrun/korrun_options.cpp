// korrun's usage text and its options: a table of the words
// (kor::ReadLongOptions) after the emulator's shared ones, then the rules of
// what does not go together.
#include <climits>
#include <utility>

#include "ide/korrun/korrun_cli.h"
#include "ide/workspace/first_use.h"
#include "ide/workspace/paths.h"
#include "tools/common/long_options.h"

namespace tarvik {

// The defaults and refusals this text states are kept in code in this file: the 10 and 60 second
// timeouts in parseArgs, the combinations in checkCombinations and checkTestOptions, and the
// ranges of --jobs and --history-mb in optionTable. A change to one needs the same change here.
const char* const kKorrunUsage =
    "usage: korrun [--port P] [--baud B] [--model M] [--project F.pjt | --device NAME]\n"
    "              [--root DIR] IMAGE.hex [--to WHERE] [--lst FILE] [--steps N]\n"
    "              [--timeout S] [--regs] [--mem SPACE:ADDR:LEN]\n"
    "       korrun [--port P] [--baud B] [--model M] [--project F.pjt | --device NAME]\n"
    "              [--root DIR] IMAGE.hex --script FILE [--lst FILE] [--yes | --no]\n"
    "              [--timeout S]\n"
    "       either with [--coverage FILE.info] [--profile FILE | -] on SIM\n"
    "       korrun --test [--junit FILE.xml] [--jobs N] [--coverage FILE.info]\n"
    "              [--project F.pjt] [--image IMAGE.hex] [--port P] [--timeout S]\n"
    "              SCRIPT...|FOLDER...\n"
    "       korrun --dap\n"
    "       korrun --version | --help\n"
    "\n"
    "Opens the emulator, starts up like a debug session (detect, system files,\n"
    "download, reset and step), then runs to WHERE or steps N times, and prints\n"
    "what was asked.\n"
    "\n"
    "With --script it runs Start Debugging with IMAGE and then the commands of\n"
    "FILE (\"-\": standard input), each as the Debug menu runs it. It prints to\n"
    "standard output, in order: \"stop: <pc> <file>:<line>: <text>\" (or\n"
    "\"stop: <pc> (no source)\") after every stop, \"message: <caption>: <text>\"\n"
    "for every message box (line breaks as \" | \"; a question with \" -> Yes\",\n"
    "\" -> No\" or \" -> Cancel\"), and what the commands print. A command fails\n"
    "when it shows a message other than a stop message or a question, when its\n"
    "menu item is disabled in the debugger's state, or when its line cannot be\n"
    "read: the session ends there.\n"
    "\n"
    "WHERE is FILE:LINE (a source line, 1-based, the file as the project names\n"
    "it), a label (a word beginning with a letter or _), or an address (0x and\n"
    "hex digits, or a word beginning with a decimal digit: 0040, 0A12, 0CAFEH).\n"
    "Lines and labels are looked up in the debug information: the list FILE of\n"
    "--lst, else the project's merged list.\n"
    "\n"
    "  --port P       serial device, COM1..COM8, USB or SIM (default SIM); USB is\n"
    "                 the simulated bus of korsim --usb when TARVIK_USB_SIM names its\n"
    "                 socket, else the Dorn emulator through libusb\n"
    "  --baud B       19200, 38400, 57600 or 115200 (default 19200)\n"
    "  --model M      ardo, belo, cirro, dorn or 0..3 (default: the settings)\n"
    "  --project F    project file: device, family, clock, system-file versions\n"
    "  --device NAME  target device without a project\n"
    "  --demo         the demo project (demo/demo.pjt of the projects directory;\n"
    "                 the user's copy when the installation is read-only, made\n"
    "                 on first use); IMAGE defaults to its demo.hex\n"
    "  --root DIR     installation root (default TARVIK_ROOT, else beside bin/)\n"
    "  --lst FILE     merged list file with the debug information\n"
    "  --timeout S    seconds the run or the steps may take (default 10); with\n"
    "                 --script the seconds from the first command (default 60),\n"
    "                 waits for the script's lines included (but not for lines\n"
    "                 typed on a terminal); a script line may hold 64 KB\n"
    "  --regs         print the working, system and control registers\n"
    "  --mem S:A:L    print L bytes from hex address A of space S: prog (the\n"
    "                 program memory), attr (its attributes), data (the external\n"
    "                 memory window), regfile (the register file from 00), an\n"
    "                 item of the memory window's list (PAGE0, _ for a blank)\n"
    "                 or a hex space code\n"
    "  --script FILE  run the commands of FILE (\"-\": standard input)\n"
    "  --dap          serve the Debug Adapter Protocol on standard input and\n"
    "                 output (an editor's debugger; see the launch arguments in\n"
    "                 the README)\n"
    "  --yes, --no    answer every question Yes or No (default: No to \"Do you\n"
    "                 want Reset?\", Yes to \"Download hexafile or not?\", else No)\n"
    "  --coverage F   add the lines, branches and calls the simulator ran to the\n"
    "                 lcov tracefile F (made when missing; checked before the\n"
    "                 session: a regular lcov file of at most 64 MB)\n"
    "  --profile F    write the cycles per function and line to F in the\n"
    "                 callgrind format; \"-\": a table on standard output; with\n"
    "                 --script, --to or --steps (one session), not --test\n"
    "  --signals F    write the signals recorded on SIM (--signal, and the\n"
    "                 script's signal commands) to the VCD file F at the end;\n"
    "                 with --test F is a folder that gets CASE.vcd per case\n"
    "  --history-mb N keep N MB of the simulated target's past, for a script's\n"
    "                 back, run-back and last-write (SIM only)\n"
    "  --signals-bits write each bit of a wider signal as a 1-bit wire of its\n"
    "                 own (sigrok and PulseView read wires only)\n"
    "  --signal WHAT  record WHAT from the start: a register (P0), a bit (P0.3),\n"
    "                 a constant naming a register (LED_PORT) or a memory cell\n"
    "                 ([counter], [counter]:16); given once per signal\n"
    "  --unpaced      run the simulated core as fast as this machine can, not at\n"
    "                 the target's pace (--test always does)\n"
    "  --version, -V  print the package version\n"
    "\n"
    "With --test every SCRIPT (or every *.krs script of a FOLDER, in name order)\n"
    "is a test case on a fresh session: Start Debugging with the project's output\n"
    "image (or --image), then the script. It prints \"case: <script>: passed\",\n"
    "\"failed\", \"skipped: <reason>\" or \"error: <why>\" with the seconds taken\n"
    "(and the case's output when it did not pass), then \"N passed, N failed\"\n"
    "(\", N skipped\"). A case fails when an expectation fails; a session failure\n"
    "or a timeout is an error.\n"
    "  --image F      the image of every case (default: the project's output)\n"
    "  --junit F      write the results as JUnit XML to F\n"
    "  --jobs N       run N cases at a time in N korrun worker processes that\n"
    "                 take case after case (SIM only)\n"
    "The JUnit file and the tracefile are checked before the first case.\n"
    "\n"
    "Prints \"download: <bytes> bytes in <seconds> s\", \"pc: <hex>\" and\n"
    "\"at: <file>:<line>: <text>\" (or \"at: (no source)\").\n"
    "Exit status: 0 stopped where asked (every command succeeded), 1 failure,\n"
    "2 timeout (the target is stopped first), 3 a script's expectation failed,\n"
    "77 a script ended with skip-test, 130 Ctrl+C during --to or --steps (the\n"
    "target is stopped first). With --test: 0 every case passed (or was\n"
    "skipped), 3 a case failed, 1 a case ended in error.\n"
    "\n";


namespace korrun_cli {

// It appears neither in optionTable nor in the usage text.
const std::string kWorkerOption = "--test-worker";

// The lambda keeps a reference to err, so the stream must outlive every copy of the returned
// Complain. Each call writes one whole line, prefix and newline included.
Complain complainTo(std::ostream& err) {
  return [&err](const std::string& line) { err << "korrun: " << line << "\n"; };
}

namespace {

// --test runs its scripts in sessions of their own; what a single run does
// with options does not go with it.
bool checkTestOptions(const Options& o, std::string* error) {
  // Each refusal returns at once, so only the first broken rule is reported. For example, --test
  // --to main --profile p.out gets the --script/--to message, never the --profile one.
  if (!o.script.empty() || !o.to.empty() || o.steps >= 0 || o.regs || !o.mem.empty()) {
    *error = "--test runs the scripts it is given: give it without --script, --to, --steps, --regs and --mem";
    return false;
  }
  if (!o.reports.profile.empty()) {
    *error = "--profile measures one session: give it with --script, --to or --steps, not --test";
    return false;
  }
  // parseArgs moves the words left after the options into o.tests; with none there is nothing to
  // run.
  if (o.tests.empty()) {
    *error = "--test needs scripts or folders of *.krs scripts";
    return false;
  }
  // The port is compared with exactly "SIM" and "sim"; any other spelling counts as a different
  // port and refuses --jobs above 1. A --jobs of 1, the default, passes on any port.
  if (o.jobs > 1 && o.port != "SIM" && o.port != "sim") {
    *error = "--jobs runs cases in parallel on the simulated emulator only (--port SIM)";
    return false;
  }
  // --demo counts as naming the image because resolveDemo sets the project from it and, when no
  // image is given, its demo.hex.
  if (o.image.empty() && o.project.empty() && !o.demo) {
    *error = "--test needs the image: give --project (its output image) or --image FILE";
    return false;
  }
  return true;
}

// The options as a table: each word, whether it takes a value, and where
// it goes.
std::vector<kor::LongOption> optionTable(Options& o) {
  using kor::LongOption;
  // Builds a value-taking option for a bounded whole number. The value goes through DecimalOption,
  // and a missing result or one outside least..most stores the fixed message and fails; otherwise
  // set gets the number. For example, --jobs 0 is refused with the --jobs message because least is
  // 1. The outer [=] copies name, bounds, message and set into the handler.
  const auto number = [](const char* name, long least, long most, const char* message, auto set) {
    return LongOption{{name}, true, [=](const std::string& v, std::string* error) {
                        const auto n = DecimalOption(v, 10);
                        if (!n || *n < least || *n > most) {
                          *error = message;
                          return false;
                        }
                        set(*n);
                        return true;
                      }};
  };
  // The entries capture o by reference, so the table writes into the caller's Options as each word
  // is read and must not be used once o is gone. Only --image and --signal have handlers of their
  // own here: --image refuses a second value, and --signal keeps every one.
  return {
      kor::Switch({"--demo"}, o.demo),
      kor::Value({"--to"}, o.to),
      kor::Value({"--lst"}, o.lst),
      number("--steps", 0, LONG_MAX, "--steps needs a count of 0 or more", [&o](long n) { o.steps = n; }),
      {{"--timeout"}, true,
       [&o](const std::string& v, std::string* error) {
         // o.timeout stays -1 when the option is absent, which lets parseArgs pick the 10 or 60
         // second default afterwards.
         const auto t = SecondsOption(v);
         if (!t) {
           *error = "--timeout needs a number of seconds above 0";
           return false;
         }
         o.timeout = *t;
         return true;
       }},
      kor::NonEmptyValue({"--script"}, o.script, "--script needs a file, or - for standard input"),
      kor::Switch({"--yes"}, o.yes),
      kor::Switch({"--no"}, o.no),
      kor::Switch({"--regs"}, o.regs),
      kor::Value({"--mem"}, o.mem),
      kor::NonEmptyValue({"--coverage"}, o.reports.coverage, "--coverage needs a file"),
      kor::NonEmptyValue({"--profile"}, o.reports.profile, "--profile needs a file"),
      kor::Switch({"--test"}, o.test),
      kor::NonEmptyValue({"--signals"}, o.signalsFile, "--signals needs a file (a folder with --test)"),
      kor::Switch({"--signals-bits"}, o.signalBits),
      number("--history-mb", 1, 65536, "--history-mb needs a number of megabytes from 1 to 65536",
             [&o](long n) { o.historyMb = n; }),
      {{"--signal"}, true,
       [&o](const std::string& v, std::string* error) {
         // Each --signal adds one entry, in the order given; checkCombinations later refuses them
         // without --signals.
         if (v.empty()) {
           *error = "--signal needs a register, bit or [symbol]";
           return false;
         }
         o.signals.push_back(v);
         return true;
       }},
      kor::Switch({"--unpaced"}, o.unpaced),
      kor::NonEmptyValue({"--junit"}, o.junit, "--junit needs a file"),
      number("--jobs", 1, 64, "--jobs needs a number of parallel cases from 1 to 64",
             [&o](long n) { o.jobs = static_cast<int>(n); }),
      {{"--image"}, true,
       [&o](const std::string& v, std::string* error) {
         // This is the same message as a second positional image in parseArgs. With --image a.hex
         // b.hex (without --test) this handler stores a.hex, then the word b.hex finds o.image
         // already set and fails.
         if (!o.image.empty()) {
           *error = "more than one image: " + o.image + ", " + v;
           return false;
         }
         o.image = v;
         return true;
       }},
  };
}

// The options that do not go together, in the order they are said.
bool checkCombinations(const Options& o, std::string* error) {
  // The --test rules come first and stop at their own message; the table below is reached only
  // when they pass or --test is absent.
  if (o.test && !checkTestOptions(o, error)) return false;
  // Every condition is computed when the array is built, and the loop then reports the first true
  // one, so the entry order decides the message. With an image, --script s --to main --steps 5
  // prints "give --to or --steps, not both", because that entry comes before the --script one.
  // --test is already made to name its image, so "no image given" skips it.
  const std::pair<bool, const char*> refused[] = {
      {!o.test && (!o.junit.empty() || o.jobs != 1), "--junit and --jobs go with --test"},
      {o.demo && (!o.project.empty() || !o.device.empty()), "give --demo without --project and --device"},
      {o.image.empty() && !o.demo && !o.test, "no image given"},
      {!o.project.empty() && !o.device.empty(), "give --project or --device, not both"},
      {!o.to.empty() && o.steps >= 0, "give --to or --steps, not both"},
      {!o.script.empty() && (!o.to.empty() || o.steps >= 0),
       "--script runs its own commands: give it without --to and --steps"},
      {!o.script.empty() && (o.regs || !o.mem.empty()),
       "--regs and --mem go with --to or --steps; a script prints with print"},
      {o.script.empty() && (o.yes || o.no), "--yes and --no answer the questions of a --script"},
      {o.yes && o.no, "give --yes or --no, not both"},
      {!o.signals.empty() && o.signalsFile.empty(), "--signal goes with --signals FILE.vcd"},
      {!o.signalsFile.empty() && o.script.empty() && o.to.empty() && o.steps < 0 && !o.test,
       "--signals records during --script, --to, --steps or --test"},
      {o.signalBits && o.signalsFile.empty(), "--signals-bits goes with --signals"},
      {o.historyMb > 0 && o.script.empty() && !o.test, "--history-mb keeps the past for a --script (or the cases of --test)"},
  };
  for (const auto& [broken, message] : refused)
    if (broken) {
      *error = message;
      return false;
    }
  // This is reached only when no entry is broken. The third argument is true when any of --demo,
  // --project or --lst is given, and CheckSimReports judges --coverage and --profile from it and
  // the port.
  return CheckSimReports(o.reports, o.port, o.demo || !o.project.empty() || !o.lst.empty(), error);
}

}  // namespace

// The projects directory comes from PrepareDemoProjects on --root, or on InstallationRoot() when
// --root is empty; any error it reports is passed up unchanged.
bool resolveDemo(Options& o, std::string* error) {
  const DemoCopies demos = PrepareDemoProjects(o.root.empty() ? InstallationRoot() : o.root);
  if (!demos.error.empty()) {
    *error = demos.error;
    return false;
  }
  // The folder and the project file are both found without regard to case; an empty result from
  // either lookup means there is no demo project.
  const std::string dir = FindFileNoCase(JoinPath(demos.projectsDir, "demo"));
  const std::string pjt = dir.empty() ? "" : FindFileNoCase(JoinPath(dir, "demo.pjt"));
  if (pjt.empty()) {
    *error = "no demo project in " + demos.projectsDir;
    return false;
  }
  // o.project is set before the image check, so a failure below leaves it changed.
  o.project = pjt;
  // An image already given, as a word or by --image, is kept and not checked for existence here;
  // only the default demo.hex must already be built.
  if (o.image.empty()) {
    o.image = JoinPath(dir, "demo.hex");
    if (!FileExists(o.image)) {
      *error = "the demo is not built yet: cd " + dir + " && korasm -88 -M -o demo main.src util.src";
      return false;
    }
  }
  return true;
}

// Reads every option into o, then places the remaining words, then checks the combinations, then
// fills the timeout default. A false return leaves o partly filled.
bool parseArgs(const std::vector<std::string>& args, Options& o, std::string* error) {
  std::vector<std::string> words;  // not options
  // The shared options of EmulatorOptions are read by this reader, which ReadLongOptions is given
  // beside the table.
  const kor::WordReader emulatorOption = EmulatorOptionReader(o);
  if (!kor::ReadLongOptions(args, optionTable(o), words, error, emulatorOption)) return false;
  // The words are the image, or with --test the scripts and folders.
  if (o.test) {
    // With --test every remaining word is a script or folder, and none is taken as the image; the
    // image comes from --image, the project or --demo.
    o.tests = words;
  } else {
    // A second word fails with both names in the message: a.hex b.hex gives "more than one image:
    // a.hex, b.hex".
    for (const std::string& w : words) {
      if (!o.image.empty()) {
        *error = "more than one image: " + o.image + ", " + w;
        return false;
      }
      o.image = w;
    }
  }
  if (!checkCombinations(o, error)) return false;
  // An absent --timeout is still -1 and is replaced: a plain --to or --steps run gets 10 seconds,
  // --script or --test gets 60.
  if (o.timeout < 0) o.timeout = o.script.empty() && !o.test ? 10 : 60;
  return true;
}

// Zero-padded upper-case hex at least digits wide, never cut down to that width: hexText(0x40, 4)
// gives "0040" and hexText(0x12345, 4) gives "12345".
std::string hexText(long v, int digits) {
  char b[24];
  std::snprintf(b, sizeof b, "%0*lX", digits, v);
  return b;
}
}  // namespace korrun_cli

}  // namespace tarvik
