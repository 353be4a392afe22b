// The build without windows: command lines, the sequence over a scripted
// runner, the parsing of the tools' output, the option and library models.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <functional>
#include <map>

#include "ide/build/build_commands.h"
#include "ide/build/build_messages.h"
#include "ide/build/build_options.h"
#include "ide/build/build_sequence.h"
#include "ide/build/library_build.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"

namespace tarvik {
namespace {

// ---- command lines

TEST(BuildSummary, OneLineForTheStatusBar) {
  // The summary depends on the kind, on whether the project uses kora, on failure, on the error
  // count and on the reasons. As the cases show, a nonzero count wins over any reason ("1 error"
  // versus "3 errors"). With no count, the first reason is used with its "Build failed: " prefix
  // dropped, and a "Build stopped:" reason becomes "stopped:". The kora case drops "All" from the
  // kind.
  struct Case {
    BuildKind kind;
    bool kora, failed;
    size_t errors;
    std::vector<std::string> reasons;
    const char* line;
  } cases[] = {
      {BuildKind::BuildAll, false, false, 0, {}, "Build All succeeded"},
      {BuildKind::BuildAll, true, false, 0, {}, "Build succeeded"},
      {BuildKind::Make, false, true, 1, {"Build failed: kasm88 reported errors."}, "Make failed: 1 error"},
      {BuildKind::Compile, false, true, 3, {}, "Compile failed: 3 errors"},
      {BuildKind::Make, false, true, 0, {"Build failed: klink88 ended with status 2.", "x"},
       "Make failed: klink88 ended with status 2."},
      {BuildKind::BuildAll, false, true, 0, {"Build stopped: korasm was ended."}, "Build All stopped: korasm was ended."},
      {BuildKind::BuildAll, false, true, 0, {}, "Build All failed"},
  };
  // The trailing text names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(BuildSummary(c.kind, c.kora, c.failed, c.errors, c.reasons), c.line) << c.line;
}

// A device starting with two digits gives those digits. A "V7" device maps its fourth character: 6
// gives 56, 7 gives 57, 8 gives 88 and 9 gives 86. 5 and an empty name give nothing.
TEST(BuildCommands, FamilyDigits) {
  struct Case {
    const char* device;
    const char* digits;
  } cases[] = {{"88C9001", "88"}, {"57C2104", "57"}, {"86E1200", "86"},
               {"V7C6000", "56"}, {"V7F7001", "57"}, {"V7C8123", "88"},
               {"V7F9ABC", "86"}, {"V7C5000", ""},   {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FamilyDigits(c.device), c.digits) << c.device;
}

// Dropped switches leave their leading blank behind: " -cs -m -O -C00" loses "-O" and keeps two
// blanks before "-C00". With compile true every switch goes, so four switches leave four blanks.
// In " -b -O-m" only the "-O" part is cut, and "-m" stays.
TEST(BuildCommands, LinkOptionFilter) {
  struct Case {
    const char* in;
    bool compile;
    const char* out;
  } cases[] = {
      {" -cs -m -O -C00", false, " -cs -m  -C00"},
      {" -cs -m -O -C00", true, "    "},
      {" -ci -g", false, " -ci -g"},
      {" -ci -g", true, "  "},
      {" -M -t -a -fX -S", false, "     -S"},
      {" -b -O-m", false, " -b -m"},
      {"", false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FilterLinkOptions(c.in, c.compile), c.out) << "'" << c.in << "' " << c.compile;
}

// Only the file name is cut at its first dot; dots in the directories stay, so "/p.d/main.src"
// gives "/p.d/main".
TEST(BuildCommands, PathsUpToFirstDot) {
  EXPECT_EQ(PathUpToFirstDot("/p/a.b.src"), "/p/a");
  EXPECT_EQ(PathUpToFirstDot("/p.d/main.src"), "/p.d/main");
  EXPECT_EQ(PathUpToFirstDot("/p.d/main"), "/p.d/main");
  EXPECT_EQ(NameUpToFirstDot("/x.y/demo.pjt"), "demo");
}

// The user's option text becomes separate arguments. Quotes are removed but the blank and
// semicolon inside them are kept, giving one "-Ea;b c" argument. Make (true) adds "-M" and "-t",
// and the display line keeps the original spacing. The link names its image after the project,
// "-odemo.hex", and adds "-B" plus the library file when one is given. kora gets only the bare
// file name, followed by "/NOPAGED" and the user's switches.
TEST(BuildCommands, ArgumentVectorsKeepUserTextOutOfAnyShell) {
  const std::string bin = "/nonexistent-bin";
  ToolCommand make = AssembleCommand(bin, "88", " -e20 -P10", "/p/main.src", true);
  EXPECT_EQ(make.program, bin + "/korasm");
  EXPECT_EQ(make.args, (std::vector<std::string>{"-88", "-M", "-a", "-t", "-e20", "-P10", "/p/main.src"}));
  EXPECT_EQ(make.display, bin + "/korasm -88 -M -a -t  -e20 -P10 /p/main.src");
  ToolCommand all = AssembleCommand(bin, "57", " -E\"a;b c\"", "/p/x.src", false);
  EXPECT_EQ(all.args, (std::vector<std::string>{"-57", "-a", "-Ea;b c", "/p/x.src"}));

  ToolCommand link = LinkCommand(bin, "88", " -cs -m  -C00", "/p/demo.pjt", "");
  EXPECT_EQ(link.args, (std::vector<std::string>{"-88", "-M", "-s", "-cs", "-m", "-C00",
                                                  "-odemo.hex", "-fFiles"}));
  EXPECT_EQ(link.display, bin + "/korasm -88  -M -s  -cs -m  -C00 -odemo.hex -fFiles");
  ToolCommand withLibs = LinkCommand(bin, "88", "", "/p/demo.pjt", "/p/libFiles");
  EXPECT_EQ(withLibs.args.back(), "-B/p/libFiles");

  ToolCommand comp = CompileLinkCommand(bin, "86", "  ");
  EXPECT_EQ(comp.args, (std::vector<std::string>{"-86", "-M", "-a", "-s", "-f", "Files"}));

  ToolCommand kora = KoraCommand(bin, "/p/src/main.asm", "/E /K ");
  EXPECT_EQ(kora.program, bin + "/kora");
  EXPECT_EQ(kora.args, (std::vector<std::string>{"main.asm", "/NOPAGED", "/E", "/K"}));
}

// ---- output parsing

std::vector<std::string> Lines(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

// Each entry is a location line joined to the error line after it. When pass 1 and pass 2 report
// the same error, it is listed once. An error before any pass line has no location and is skipped.
// Bare "Error" lines can give an entry without marking the build as failed.
TEST(BuildMessages, ScansThePassThatReportsTheErrors) {
  const char* loc = " main.src 13: loop: callx x";
  const char* err = " Error 1 : UNDEFINED MNEMONIC";
  struct Case {
    const char* what;
    std::vector<std::string> out;
    size_t entries;
    bool failed;
  } cases[] = {
      {"errors in pass 1 are listed once",
       Lines({"banner", "main.src:", " pass 1", loc, err, " pass 2", loc, err, "Total"}), 1, true},
      {"pass 2 only", Lines({"banner", " pass 1", " pass 2", loc, err, "Total"}), 1, true},
      {"no pass 2 (stopped after pass 1)", Lines({"banner", " pass 1", loc, err, "Total 1 Errors"}), 1, true},
      {"clean", Lines({"banner", " pass 1", " pass 2", "Total 0 Errors"}), 0, false},
      {"nothing but a banner", Lines({"banner", "Cannot find kasm88"}), 0, false},
      {"error line first has no location", Lines({" Error 1 : X", " pass 1", "Total"}), 0, false},
      {"a bare Error line is listed without failing", Lines({"b", " pass 1", "Error", "x", "Error", "y"}), 1, false},
  };
  for (const auto& c : cases) {
    ParsedErrors p = ParseKasmOutput(c.out);
    EXPECT_EQ(p.entries.size(), c.entries) << c.what;
    EXPECT_EQ(p.failed, c.failed) << c.what;
  }
  ParsedErrors p = ParseKasmOutput(cases[0].out);
  EXPECT_EQ(p.entries[0], std::string(loc) + " | " + err);
}

// The file name is everything before the blank and line number, even with several dots
// ("my.file.src 130:"). kora's form is "*ERROR* name(line)". Linker errors without a line,
// warnings, an unclosed parenthesis and a location without a number all give no entry.
TEST(BuildMessages, EntryToFileAndLine) {
  struct Case {
    const char* entry;
    const char* file;
    int line;
  } cases[] = {
      {" MAIN.SRC 12: ld r1,#0 |  Error 1 : BAD VALUE", "MAIN.SRC", 12},
      {" a.s 7: x: y |  Error 2 : UNDEFINED MNEMONIC", "a.s", 7},
      {" my.file.src 130: jr x |  Error 1 : OUT OF RELATIVE JUMP RANGE", "my.file.src", 130},
      {"*ERROR* util.asm(44) undefined symbol", "util.asm", 44},
  };
  for (const auto& c : cases) {
    auto loc = ParseErrorEntry(c.entry);
    ASSERT_TRUE(loc) << c.entry;
    EXPECT_EQ(loc->fileName, c.file);
    EXPECT_EQ(loc->line, c.line);
  }
  for (const char* bad : {" ERROR : Cannot Find x in a.o", "Error", " main.src 12: x |  Warning 1 : Y",
                          "*ERROR* broken(", " main.src: x |  Error 1 : Y"})
    EXPECT_FALSE(ParseErrorEntry(bad)) << bad;
}

// Names are matched case-insensitively against the sources' file names first. Include files are
// resolved against the project's directory, so "inc/demo.inc" becomes "/p/inc/demo.inc". A name
// found nowhere gives an empty path.
TEST(BuildMessages, ResolvesSourcesThenIncludes) {
  ProjectSettings p;
  p.projectPath = "/p/demo.pjt";
  p.sources.push_back({"/p/main.src"});
  p.sources.push_back({"/q/Util.Src"});
  p.includes.push_back({"inc/demo.inc"});
  EXPECT_EQ(ResolveErrorFile(p, "MAIN.SRC"), "/p/main.src");
  EXPECT_EQ(ResolveErrorFile(p, "util.src"), "/q/Util.Src");
  EXPECT_EQ(ResolveErrorFile(p, "DEMO.INC"), "/p/inc/demo.inc");
  EXPECT_EQ(ResolveErrorFile(p, "other.src"), "");
}

// The tail is the lines after a line starting with "---"; without such a line it is only the last
// line. Only lines that begin exactly with "*ERROR*" count as entries, so an indented one does
// not.
TEST(BuildMessages, KoraListTailAndEntries) {
  EXPECT_EQ(KoraListTail(Lines({"a", "--- x", "b", "c"})), Lines({"b", "c"}));
  EXPECT_EQ(KoraListTail(Lines({"a", "b"})), Lines({"b"}));
  EXPECT_EQ(KoraErrorEntries(Lines({"*ERROR* m.asm(3) x", " *ERROR* no", "ok"})),
            Lines({"*ERROR* m.asm(3) x"}));
}

// ---- the sequence over a scripted runner

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the XXXXXX in this local buffer, and path copies the resulting name.
    char tmpl[] = "/tmp/build-core-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Creates or overwrites the file with the given text (empty by default) and returns its full
  // path.
  std::string file(const std::string& name, const std::string& text = "") const {
    std::string p = path + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  std::string path;
};

// Sets both access and modification time to a fixed number of seconds, so Make sees a known order;
// for example, a source at 1000 is older than an object at 2000.
void SetMtime(const std::string& path, long sec) {
  struct timeval tv[2] = {{sec, 0}, {sec, 0}};
  ::utimes(path.c_str(), tv);
}

// start only records the command. Nothing runs until pump, so the sequence's own start returns
// before any output, as it does with the asynchronous real runner.
struct ScriptedRunner : ToolRunner {
  struct Pending {
    ToolCommand cmd;
    std::string dir;
    Client* client;
  };
  // Decides each run: what it writes and how it ends.
  std::function<ToolResult(const ToolCommand&, const std::string& dir, std::string* out)> script;
  std::vector<ToolCommand> started;
  std::deque<Pending> pending;
  void start(const ToolCommand& c, const std::string& dir, Client* client) override {
    started.push_back(c);
    pending.push_back({c, dir, client});
  }
  void kill() override {}
  bool running() const override { return !pending.empty(); }
  void pump() {
    // The loop runs until the queue is empty, so commands the sequence starts from inside
    // toolFinished are run in the same pump. The entry is copied before pop_front destroys it.
    while (!pending.empty()) {
      Pending p = pending.front();
      pending.pop_front();
      std::string out;
      ToolResult r = script(p.cmd, p.dir, &out);
      // Output arrives in pieces, split inside lines.
      for (size_t i = 0; i < out.size(); i += 7) p.client->toolOutput(std::string_view(out).substr(i, 7));
      p.client->toolFinished(r);
    }
  }
};

struct RecordingSink : BuildSink {
  std::string caption;
  std::vector<std::string> lines;
  std::string output;
  std::vector<std::vector<std::string>> errors;
  std::map<std::string, bool> items;
  int ended = 0;
  bool closeEnabled = false;
  void openBuildWindow(const std::string& c) override { caption = c; }
  void setCurrentFile(const std::string&) override {}
  // The comma operator runs both statements, so every line lands in lines and also in the
  // transcript.
  void addLine(const std::string& l) override { lines.push_back(l), transcript += l + "\n"; }
  void addOutput(std::string_view b) override { output.append(b), transcript.append(b); }
  std::string transcript;  // lines and output in the order the window shows them
  void setProgress(bool) override {}
  void setCloseEnabled(bool on) override { closeEnabled = on; }
  void showErrors(const std::vector<std::string>& e) override { errors.push_back(e); }
  void enableItem(const std::string& n, bool on) override { items[n] = on; }
  void saveProjectIfWanted() override {}
  // The editors' save before the tools run: "" saves all, else that file stays unsaved.
  std::string unsaved;
  // Returns false and names the file when unsaved is set. A non-empty value stands for a file the
  // editors could not save.
  bool saveBuildInputs(std::string* file) override {
    if (unsaved.empty()) return true;
    *file = unsaved;
    return false;
  }
  void clearRebuildPending() override {}
  void buildEnded() override { ++ended; }
  bool hasLine(const std::string& s) const {
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
};

// The output of a successful assembly: two passes and a total of 0 errors.
const char* kCleanAsm = " KORASM\n\nmain.src:\n pass 1\n pass 2\nTotal 23 Lines Assembled - 0 Errors\n";

// The project lives in a fresh temporary directory. Its device 88C9001 gives the family "88", and
// its "-O" link switch should be removed by the filter before linking.
struct Fixture {
  TempDir dir;
  ProjectSettings project;
  ScriptedRunner runner;
  RecordingSink sink;
  BuildSequence seq{project, runner, sink};
  Fixture() {
    project.projectPath = dir.file("demo.pjt");
    project.device = "88C9001";
    project.asmOption = " ";
    project.linkOptions = " -cs -m -O";
    for (const char* s : {"main.src", "util.src"}) project.sources.push_back({dir.file(s, "x\n")});
    // A clean build: korasm assembles, the link writes the image.
    runner.script = [this](const ToolCommand& c, const std::string&, std::string* out) {
      *out = kCleanAsm;
      // Only the link command carries "-fFiles", so only the link writes demo.hex, making it look
      // as if the link produced a new image.
      if (std::find(c.args.begin(), c.args.end(), "-fFiles") != c.args.end())
        dir.file("demo.hex", ":00000001FF\n");
      // Every run in this script returns a default-constructed result and is treated as a clean
      // run.
      return ToolResult{};
    };
  }
  // Starts the sequence, then pumps until every tool it started in turn has finished; selected is
  // the file that Compile works on.
  void build(BuildKind kind, const std::string& selected = "") {
    seq.start({kind, "/bin-of-test", selected});
    runner.pump();
  }
};

TEST(BuildSequence, BuildAllAssemblesEverySourceThenLinks) {
  Fixture f;
  f.build(BuildKind::BuildAll);
  // Three runs: one assembly for each of the two sources, then the link, whose arguments lack "-O"
  // and have no "-M"/"-a" pair.
  ASSERT_EQ(f.runner.started.size(), 3u);
  EXPECT_EQ(f.runner.started[0].args.back(), f.project.sources[0].path);
  EXPECT_EQ(f.runner.started[1].args.back(), f.project.sources[1].path);
  EXPECT_EQ(f.runner.started[2].args,
            (std::vector<std::string>{"-88", "-M", "-s", "-cs", "-m", "-odemo.hex", "-fFiles"}));
  EXPECT_FALSE(f.seq.buildFailed());
  EXPECT_EQ(f.sink.caption, "Build All...");
  EXPECT_EQ(f.sink.ended, 1);
  EXPECT_TRUE(f.sink.items["StartDebugging1"]);
  EXPECT_TRUE(f.sink.items["Download1"]);
  std::vector<std::string> files;
  // The link's list file is written beside the project and names the sources in project order.
  ASSERT_TRUE(ReadLinesFile(f.dir.path + "/Files", &files));
  EXPECT_EQ(files, (std::vector<std::string>{f.project.sources[0].path, f.project.sources[1].path}));
  // The output is captured whole although it arrived in pieces.
  EXPECT_EQ(f.seq.toolOutput(), kCleanAsm);
  std::vector<std::string> saved;
  ASSERT_TRUE(ReadLinesFile(f.dir.path + "/result_err.txt", &saved));
  EXPECT_EQ(saved, SplitLines(kCleanAsm));
  // Each assembly: its command line, an empty line, then its output.
  for (int i = 0; i < 2; ++i)
    EXPECT_NE(f.sink.transcript.find(f.runner.started[i].display + "\n\n" + kCleanAsm), std::string::npos)
        << f.sink.transcript;
}

// Make looks at the include files too: a source whose object is older than one
// of its include files is assembled again, however old the source itself is.
TEST(BuildSequence, MakeReassemblesASourceWhoseIncludeFileChanged) {
  // Both objects date from 2000. An include from 1500 is older, so only the link runs (one run).
  // An include from 2500 is newer, so main.src is assembled again before the link (two runs).
  // util.src has no includes either way.
  struct Case {
    long includeTime;
    bool assembled;
  } cases[] = {{1500, false}, {2500, true}};
  for (const auto& c : cases) {
    Fixture f;
    const std::string inc = f.dir.file("demo.inc", "x equ 1\n");
    SetMtime(f.project.sources[0].path, 1000);
    SetMtime(f.dir.file("main.o"), 2000);
    SetMtime(f.project.sources[1].path, 1000);
    SetMtime(f.dir.file("util.o"), 2000);
    SetMtime(inc, c.includeTime);
    // The fourth field is the lookup that names the include files of a source.
    f.seq.start({BuildKind::Make, "/bin-of-test", "", [&](const std::string& src) {
                   return src == f.project.sources[0].path ? std::vector<std::string>{inc}
                                                           : std::vector<std::string>{};
                 }});
    f.runner.pump();
    ASSERT_EQ(f.runner.started.size(), c.assembled ? 2u : 1u) << c.includeTime;
    if (c.assembled) EXPECT_EQ(f.runner.started[0].args.back(), f.project.sources[0].path);
  }
}

// An edited text that could not be saved stops the build before any tool runs:
// the tools would read other text than the editor shows.
TEST(BuildSequence, AnUnsavedEditorStopsTheBuildBeforeAnyTool) {
  Fixture f;
  f.sink.unsaved = f.project.sources[1].path;
  f.build(BuildKind::BuildAll);
  // No tool runs at all. The failure reason names the file that could not be saved, and the
  // debugging item stays disabled.
  EXPECT_TRUE(f.runner.started.empty());
  EXPECT_TRUE(f.seq.buildFailed());
  EXPECT_EQ(f.sink.ended, 1);
  ASSERT_EQ(f.seq.failureReasons().size(), 1u);
  EXPECT_NE(f.seq.failureReasons()[0].find(f.project.sources[1].path), std::string::npos);
  EXPECT_FALSE(f.sink.items["StartDebugging1"]);
}

// main.o (2000) is newer than main.src (1000), so main.src is skipped. util.src (3000) is newer
// than util.o (2000), so it is assembled with the Make switches "-M" and "-t". The list file still
// names both sources for the link.
TEST(BuildSequence, MakeSkipsUpToDateObjectsButLinksThem) {
  Fixture f;
  SetMtime(f.project.sources[0].path, 1000);
  SetMtime(f.dir.file("main.o"), 2000);
  SetMtime(f.project.sources[1].path, 3000);
  SetMtime(f.dir.file("util.o"), 2000);
  f.build(BuildKind::Make);
  ASSERT_EQ(f.runner.started.size(), 2u);
  EXPECT_EQ(f.runner.started[0].args,
            (std::vector<std::string>{"-88", "-M", "-a", "-t", f.project.sources[1].path}));
  std::vector<std::string> files;
  ASSERT_TRUE(ReadLinesFile(f.dir.path + "/Files", &files));
  EXPECT_EQ(files.size(), 2u);
  EXPECT_FALSE(f.seq.buildFailed());
}

TEST(BuildSequence, CompileTakesTheSelectedFileOrRunsNothing) {
  Fixture f;
  // With a file selected, Compile assembles it and then runs the compile link, which passes "-f"
  // and "Files" as two arguments.
  f.build(BuildKind::Compile, f.project.sources[1].path);
  ASSERT_EQ(f.runner.started.size(), 2u);
  EXPECT_EQ(f.runner.started[1].args, (std::vector<std::string>{"-88", "-M", "-a", "-s", "-f", "Files"}));
  EXPECT_FALSE(f.seq.buildFailed());

  Fixture none;
  // With no file selected nothing runs, yet the window says why, its Close is enabled and
  // buildEnded still comes exactly once.
  none.build(BuildKind::Compile, "");
  EXPECT_TRUE(none.runner.started.empty());
  EXPECT_TRUE(none.sink.hasLine("Can not find source file."));
  EXPECT_TRUE(none.sink.closeEnabled);
  EXPECT_EQ(none.sink.ended, 1);
}

TEST(BuildSequence, FailuresStopTheBuildAndNeverPassForSuccess) {
  struct Case {
    const char* what;
    std::function<ToolResult(const ToolCommand&, std::string*)> first;  // first assembly
    size_t runs;
    const char* line;
  } cases[] = {
      {"assembler errors",
       [](const ToolCommand&, std::string* out) {
         *out = " pass 1\n main.src 3: x\n Error 1 : UNDEFINED MNEMONIC\n pass 2\n main.src 3: x\n"
                " Error 1 : UNDEFINED MNEMONIC\nTotal\n";
         return ToolResult{ToolResult::Kind::Exited, 255, ""};
       },
       1, "reported errors"},
      {"non-zero status without an error line",
       [](const ToolCommand&, std::string* out) {
         *out = " KORASM\nCannot find kasm88 beside korasm or on PATH.\n";
         return ToolResult{ToolResult::Kind::Exited, 255, ""};
       },
       1, "korasm ended with status 255: Cannot find kasm88 beside korasm or on PATH."},
      {"cannot start",
       [](const ToolCommand&, std::string*) {
         return ToolResult{ToolResult::Kind::FailedToStart, 0, "cannot start /x/korasm: not found"};
       },
       1, "cannot start /x/korasm"},
      {"killed", [](const ToolCommand&, std::string* out) {
         *out = " pass 1\n";
         return ToolResult{ToolResult::Kind::Killed, 0, ""};
       }, 1, "was ended"},
  };
  for (const auto& c : cases) {
    Fixture f;
    int n = 0;
    auto clean = f.runner.script;
    // n counts the runs, so only the first run gets the failing result and any later run gets the
    // clean script.
    f.runner.script = [&](const ToolCommand& cmd, const std::string& d, std::string* out) {
      return n++ == 0 ? c.first(cmd, out) : clean(cmd, d, out);
    };
    f.build(BuildKind::BuildAll);
    EXPECT_TRUE(f.seq.buildFailed()) << c.what;
    EXPECT_EQ(f.runner.started.size(), c.runs) << c.what;
    EXPECT_TRUE(f.sink.hasLine(c.line)) << c.what;
    EXPECT_FALSE(f.sink.items["StartDebugging1"]) << c.what;
    EXPECT_FALSE(f.sink.items["Download1"]) << c.what;
    EXPECT_EQ(f.sink.ended, 1) << c.what;
  }
  // The assembler's errors reach the error window.
  Fixture f;
  // Every run reports the same pass 2 error. The entry the error window receives is the location
  // and error line joined by " | ".
  f.runner.script = [](const ToolCommand&, const std::string&, std::string* out) {
    *out = " pass 1\n pass 2\n util.src 9: jr far\n Error 1 : OUT OF RELATIVE JUMP RANGE\nTotal\n";
    return ToolResult{ToolResult::Kind::Exited, 255, ""};
  };
  f.build(BuildKind::BuildAll);
  ASSERT_FALSE(f.sink.errors.empty());
  EXPECT_EQ(f.sink.errors.back(),
            (std::vector<std::string>{" util.src 9: jr far |  Error 1 : OUT OF RELATIVE JUMP RANGE"}));
}

TEST(BuildSequence, LinkThatLeavesNoNewImageFails) {
  // Run twice: once with no demo.hex, and once with an old demo.hex written before the build. The
  // link exits with status 0 both times, and the build must still fail. The message file's lines
  // are shown, and its ERROR line reaches the error window.
  for (bool stale : {false, true}) {
    Fixture f;
    if (stale) f.dir.file("demo.hex", "old image\n");
    f.runner.script = [&](const ToolCommand& c, const std::string&, std::string* out) {
      *out = kCleanAsm;
      if (std::find(c.args.begin(), c.args.end(), "-fFiles") != c.args.end())
        f.dir.file("demo.mg2", " ERROR : Cannot Find next_pattern in main.o\n\n Linking Status: Error Found.\n");
      return ToolResult{};  // status 0: only the missing image tells
    };
    f.build(BuildKind::BuildAll);
    EXPECT_TRUE(f.seq.buildFailed()) << stale;
    EXPECT_TRUE(f.sink.hasLine("left no new demo.hex")) << stale;
    EXPECT_TRUE(f.sink.hasLine(" Linking Status: Error Found.")) << stale;
    ASSERT_FALSE(f.sink.errors.empty());
    EXPECT_EQ(f.sink.errors.back(), (std::vector<std::string>{" ERROR : Cannot Find next_pattern in main.o"}));
  }
}

// A failed link names the linker's own reason, whether it went to the output or
// to the message file.
TEST(BuildSequence, FailedLinkSaysTheLinkersReason) {
  // Each case gives a different source of the linker's reason. In the first, the reason comes from
  // the link output, with its ERROR line joined to the next line by a blank. In the second, the
  // output holds only a banner and the reason comes from demo.mg2. The third has no usable line,
  // so the reason stops at the status. The fourth renames util.src to a path with a blank and
  // expects a line that names it.
  struct Case {
    const char* output;  // of the link run
    const char* mg2;     // nullptr: none written
    const char* line;
  } cases[] = {
      {" KLINK88\n ERROR : Cannot open file /w/a b/main.o.\n No such file or directory\n", nullptr,
       "korasm ended with status 255: ERROR : Cannot open file /w/a b/main.o. No such file or directory"},
      {" KLINK88\n", " ERROR : Cannot open file x.o.\n Permission denied\n\n Linking Status: Error Found.\n",
       "korasm ended with status 255: ERROR : Cannot open file x.o. Permission denied"},
      {" KORASM\n\nKOR8 Assembler\n", nullptr, "korasm ended with status 255."},  // no banner as a reason
      {"BLANK", nullptr, "word by word; \""},
  };
  for (const Case& c : cases) {
    Fixture f;
    const bool blank = std::string(c.output) == "BLANK";
    if (blank) f.project.sources[1].path = f.dir.file("my util.src", "x\n");
    f.runner.script = [&](const ToolCommand& cmd, const std::string&, std::string* out) {
      if (std::find(cmd.args.begin(), cmd.args.end(), "-fFiles") == cmd.args.end()) {
        *out = kCleanAsm;
        return ToolResult{};
      }
      *out = blank ? " KORASM\n" : c.output;
      if (c.mg2) f.dir.file("demo.mg2", c.mg2);
      return ToolResult{ToolResult::Kind::Exited, 255, ""};
    };
    f.build(BuildKind::BuildAll);
    EXPECT_TRUE(f.seq.buildFailed()) << c.output;
    std::string all;
    for (const auto& l : f.sink.lines) all += l + "\n";
    EXPECT_TRUE(f.sink.hasLine(c.line)) << all;
    if (blank) EXPECT_TRUE(f.sink.hasLine("my util.src\" holds a blank.")) << all;
  }
}

TEST(BuildSequence, KoraChainReadsItsListAndMessageFiles) {
  Fixture f;
  // asmFlag 0 selects the kora chain. kora runs in the source's directory with the bare file name,
  // and the sequence then reads main.lst and main.msg beside the source.
  f.project.asmFlag = 0;
  f.project.asmOption = "/E ";
  f.runner.script = [&](const ToolCommand& c, const std::string& dir, std::string*) {
    EXPECT_EQ(dir, f.dir.path);
    EXPECT_EQ(c.args[0], "main.src");
    f.dir.file("main.lst", "listing\n----\n 2 Errors\n");
    f.dir.file("main.msg", "*ERROR* main.src(7) undefined\nnote\n");
    return ToolResult{};
  };
  f.build(BuildKind::BuildAll);
  EXPECT_EQ(f.sink.caption, "Build...");
  // Only the list file's lines after the "----" line are shown. The " 2 Errors" in that tail fails
  // the build even though kora exited with status 0.
  EXPECT_TRUE(f.sink.hasLine(" 2 Errors"));
  EXPECT_FALSE(f.sink.hasLine("listing"));
  ASSERT_FALSE(f.sink.errors.empty());
  EXPECT_EQ(f.sink.errors.back(), (std::vector<std::string>{"*ERROR* main.src(7) undefined"}));
  EXPECT_TRUE(f.seq.buildFailed());

  // Missing program: said clearly, and failed.
  Fixture g;
  g.project.asmFlag = 0;
  g.runner.script = [](const ToolCommand& c, const std::string&, std::string*) {
    // Here kora cannot start, and the window line must name the full path of the kora program.
    return ToolResult{ToolResult::Kind::FailedToStart, 0, "cannot start " + c.program + ": not found"};
  };
  g.build(BuildKind::Make);
  EXPECT_TRUE(g.seq.buildFailed());
  EXPECT_TRUE(g.sink.hasLine("Error..."));
  EXPECT_TRUE(g.sink.hasLine("/bin-of-test/kora"));
}

// ---- option and library models

TEST(BuildOptions, KasmTextsRoundTrip) {
  // The defaults give no assembler text and " -cs" for the link. Texts are written with a leading
  // blank, and values above the ceilings are clamped, so 5000 becomes 1000 and 99 becomes 64.
  KasmOptions o;
  EXPECT_EQ(o.AsmText(), "");
  EXPECT_EQ(o.LinkText(), " -cs");
  KasmOptions k = KasmOptions::FromTexts(" -e20 -Eerr.txt -d -P10", " -ci -m -g -O -C0F");
  EXPECT_EQ(k.AsmText(), " -e20 -Eerr.txt -d -P10");
  EXPECT_EQ(k.LinkText(), " -ci -m -g -O -C0F");
  EXPECT_EQ(KasmOptions::FromTexts("-e5000 -P99", "").AsmText(), " -e1000 -P64");
  EXPECT_EQ(TrimOptionText("  -cs -m  "), "-cs -m");
  EXPECT_EQ(TrimOptionText("   "), "");
}

TEST(BuildOptions, KoraSwitches) {
  // Text() writes each switch followed by a blank and spells the hex switch "/Hex". "/-x" is read
  // as noMacros alone, and an empty text gives an empty text.
  KoraOptions o = KoraOptions::FromText("/-A /E /K /-M /P /HEX");
  EXPECT_TRUE(o.shortObject && o.errorsOnly && o.waitOnError && o.noMacros && o.printList && o.hexDefault);
  EXPECT_EQ(o.Text(), "/-A /E /K /-M /P /Hex ");
  KoraOptions m = KoraOptions::FromText("/-x");
  EXPECT_TRUE(m.noMacros);
  EXPECT_FALSE(m.shortObject);
  EXPECT_EQ(KoraOptions::FromText("").Text(), "");
}

TEST(LibraryBuild, RunsPerOption) {
  const std::string bin = "/nonexistent-bin";
  // Objects are grouped by directory, ignoring case, so "/a" and "/A" share one run. A directory
  // that comes back after another ("/a/w.o" after "/b/z.o") starts a third run. New uses "-n" only
  // for the first run, and the later runs add with "-a".
  auto runs = PlanLibraryRuns(bin, LibraryOption::New, "/l/my.lib",
                              {"/a/x.o", "/A/y.o", "/b/z.o", "/a/w.o"}, {});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].workDir, "/a");
  EXPECT_EQ(runs[0].objFiles, (std::vector<std::string>{"x.o", "y.o"}));
  EXPECT_EQ(runs[0].command.args, (std::vector<std::string>{"-n", "-f", "ObjFiles", "/l/my.lib"}));
  EXPECT_EQ(runs[1].command.args[0], "-a");
  EXPECT_EQ(runs[2].objFiles, (std::vector<std::string>{"w.o"}));

  // Replace makes one run with "-r", the first object's name, the modules and the library, and
  // writes no ObjFiles list.
  auto rep = PlanLibraryRuns(bin, LibraryOption::Replace, "/l/my.lib", {"/a/x.o", "/b/y.o"}, {"m1"});
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0].command.args, (std::vector<std::string>{"-r", "-f", "x.o", "m1", "/l/my.lib"}));
  EXPECT_FALSE(rep[0].writesObjFiles);

  EXPECT_EQ(LibraryCoreForDevice("57C2104"), "57");
  EXPECT_EQ(LibraryCoreForDevice("V7C8000"), "88");
  EXPECT_EQ(CompileModulesCommand(bin, "86").args,
            (std::vector<std::string>{"-86", "-a", "-s", "-f", "ObjFiles"}));

  // The first four lines are headers and are skipped. A row needs five fields and ignores any
  // extras. "short line" and "c.src c 1 d t" give no row, which leaves two.
  auto rows = ParseModuleList({"h1", "h2", "h3", "h4", "a.src  a  120 2024-01-01 10:00 extra",
                               "b.src b 20 2024-01-02 11:00", "short line", "c.src c 1 d t"});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "a");
  EXPECT_EQ(rows[1][4], "11:00");
  // Only a line that begins with "error :", with no indent, counts as an error.
  EXPECT_TRUE(LibraryResultHasError({"ok", "error : module x not found"}));
  EXPECT_FALSE(LibraryResultHasError({" error : indented"}));
}

}  // namespace
}  // namespace tarvik
