// Building through the IDE's build code: the demo project with the real
// tools, a tool that writes a lot, tools that fail, are missing or are ended
// by closing the build window; the error window's double click; the dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "ide/build/build_controller.h"
#include "ide/build/build_window.h"
#include "ide/build/error_window.h"
#include "ide/build/library_dialogs.h"
#include "ide/build/option_dialogs.h"
#include "ide/build/progress_dialogs.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "platform/help_window.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"

namespace tarvik {
namespace {

// An unset variable comes back as an empty string, so callers test empty() rather than null, and
// the tests that need a tool directory assert it first.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Each TempDir is a fresh directory: mkdtemp rewrites the trailing XXXXXX of the writable array in
// place and creates the directory, and the result is copied into path before the array goes out of
// scope.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/build-win-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // The path is single-quoted for the shell, and the whole tree goes, including any build outputs
  // the tools left there.
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

// The ofstream is a temporary, so the text is flushed and the file closed at the end of that
// statement, before chmod runs; 0755 lets the scripts written here be started as tools.
void WriteFile(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream(path, std::ios::trunc) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// A file that cannot be opened reads as an empty string, which the process poll further down
// relies on.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The main window's side, recorded.
struct Harness {
  // Every prompt the controller raises must have been queued with an expect call, or onFailure
  // turns it into a test failure.
  ScriptedPrompts prompts;
  EnvironmentSettings env;
  ProjectSettings project;
  // Holds the last state set for each item name; operator[] yields false for a name the controller
  // never touched, so EXPECT_FALSE checks pass in that case too.
  std::map<std::string, bool> items;
  // Records every call in order, so a build shows up as false (menus off while it runs) followed
  // by true.
  std::vector<bool> buildMenus;
  std::string selected;
  std::vector<std::pair<std::string, int>> opened;
  std::vector<std::string> summaries;
  // Each counter is bumped once per call of its hook, so a count of one means the hook ran exactly
  // once for that build.
  int downloadedCleared = 0, lineMaps = 0, saves = 0, pendingCleared = 0;
  // Declared after project, env and prompts, so it is destroyed before the objects it was
  // constructed from.
  std::unique_ptr<BuildController> build;

  Harness() {
    testing::App();
    prompts.onFailure = [](const std::string& s) { ADD_FAILURE() << "unexpected prompt: " << s; };
    BuildHooks h;
    h.enableBuildMenus = [this](bool on) { buildMenus.push_back(on); };
    h.enableItem = [this](const std::string& n, bool on) { items[n] = on; };
    h.saveProjectIfWanted = [this] { ++saves; };
    h.clearRebuildPending = [this] { ++pendingCleared; };
    h.clearProgramDownloaded = [this] { ++downloadedCleared; };
    h.rebuildLineMaps = [this] { ++lineMaps; };
    h.selectedFile = [this] { return selected; };
    h.openFileAtLine = [this](const std::string& p, int l) { opened.emplace_back(p, l); };
    h.showSummary = [this](const std::string& s) { summaries.push_back(s); };
    // The hooks are filled in before the controller is made because it receives the whole set at
    // construction.
    build = std::make_unique<BuildController>(project, env, prompts, h);
  }
  // Windows are closed first and pending events run, so the controller's widgets finish closing
  // while the controller still exists.
  ~Harness() {
    build->CloseBuildWindows();
    build->CloseErrorWindow();
    QApplication::processEvents();
  }
  // With no build window yet the memo reads as empty, so find() checks simply fail instead of
  // dereferencing null.
  std::string memo() const { return build->buildWindow() ? build->buildWindow()->text() : ""; }
};

// The demo project copied out of the sources, built with the real tools.
struct DemoHarness : Harness {
  TempDir dir;
  std::string demo;
  DemoHarness() {
    demo = dir.path + "/demo";
    // Working on a copy keeps the edits and build outputs below away from the source tree.
    std::system(("cp -r '" + Env("KOR_SOURCE_DIR") + "/sample/Projects/demo' '" + demo + "'").c_str());
    ProjectMessages msgs;
    EXPECT_TRUE(ReadProject(demo + "/demo.pjt", project, &msgs));
    // Points the controller at the real tools built alongside the tests.
    env.currDrvDir = Env("KOR_BIN_DIR");
  }
  // Sets access and modification time to sec seconds after the epoch, letting Make's age
  // comparison be steered.
  void setMtime(const std::string& name, long sec) {
    struct timeval tv[2] = {{sec, 0}, {sec, 0}};
    ::utimes((demo + "/" + name).c_str(), tv);
  }
};

TEST(BuildWindow, DemoProjectBuildsWithEveryCommand) {
  // Stops the test at once when the tool directory is not given, rather than running every command
  // against an empty path.
  ASSERT_FALSE(Env("KOR_BIN_DIR").empty());
  DemoHarness h;
  // Two sources are what the Files check below spells out.
  ASSERT_EQ(h.project.sources.size(), 2u);

  // Build All: both sources, then the link.
  ASSERT_TRUE(h.build->BuildProject(BuildKind::BuildAll)) << h.memo();
  EXPECT_TRUE(FileExists(h.demo + "/demo.hex"));
  EXPECT_TRUE(FileExists(h.demo + "/demo.lst"));
  // The window caption is the build kind's caption, which the help context and the summary text
  // also derive from.
  EXPECT_EQ(h.build->buildWindow()->windowTitle().toStdString(), "Build All...");
  EXPECT_NE(h.memo().find("Linking ....."), std::string::npos);
  EXPECT_NE(h.memo().find(" Linking Status: Success."), std::string::npos);  // from demo.mg2
  // Files lists each assembled source as an absolute path, one per line, in project order.
  EXPECT_EQ(ReadFile(h.demo + "/Files"), h.demo + "/main.src\n" + h.demo + "/util.src\n");
  EXPECT_TRUE(h.items["StartDebugging1"]);
  EXPECT_TRUE(h.items["Download1"]);
  // Exactly two calls: menus off at the start and back on at the end.
  EXPECT_EQ(h.buildMenus, (std::vector<bool>{false, true}));
  EXPECT_EQ(h.downloadedCleared, 1);
  EXPECT_EQ(h.lineMaps, 1);
  EXPECT_EQ(h.saves, 1);
  EXPECT_EQ(h.pendingCleared, 1);
  EXPECT_EQ(h.build->errorWindow(), nullptr);
  EXPECT_EQ(h.summaries, std::vector<std::string>{"Build All succeeded"});
  {
    // The window ends scrolled to the end of the output: the link's status shows.
    auto* memo = h.build->buildWindow()->findChild<QPlainTextEdit*>("ResultMemo");
    ASSERT_NE(memo, nullptr);
    // A small memo makes the output overflow, so the scroll bar gets a non-zero maximum.
    memo->resize(400, 120);
    h.build->buildWindow()->showEnd();
    QScrollBar* bar = memo->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Gathers the text from the block at the viewport's top-left corner to the end, which is what
    // is on screen and below it.
    std::string shown;
    for (QTextBlock b = memo->cursorForPosition(QPoint(2, 2)).block(); b.isValid(); b = b.next())
      shown += b.text().toStdString() + "\n";
    EXPECT_NE(shown.find("Linking Status"), std::string::npos) << shown;
    // A first visible block past block zero proves the opening lines scrolled out of view.
    EXPECT_GT(memo->cursorForPosition(QPoint(2, 2)).block().blockNumber(), 0);  // the start scrolled away
  }

  // Make: main.src is older than its object and is not assembled again.
  h.setMtime("main.src", 1000000);
  // 1000000 is far older than the object written by the Build All above, and 4000000000 far newer,
  // so only util.src counts as changed.
  h.setMtime("util.src", 4000000000);
  ASSERT_TRUE(h.build->BuildProject(BuildKind::Make)) << h.memo();
  // An assembly shows in the memo as "-t  " followed by the source path; main.src being absent
  // also shows the memo holds only this run, since Build All assembled it.
  EXPECT_EQ(h.memo().find("-t  " + h.demo + "/main.src"), std::string::npos) << h.memo();
  EXPECT_NE(h.memo().find("-t  " + h.demo + "/util.src"), std::string::npos) << h.memo();
  EXPECT_EQ(h.build->buildWindow()->windowTitle().toStdString(), "Make...");

  // Compile: the file selected in the project window only.
  h.selected = h.demo + "/util.src";
  // Deleting the object first lets its reappearance prove Compile really ran the assembler.
  std::remove((h.demo + "/util.mg1").c_str());
  ASSERT_TRUE(h.build->BuildProject(BuildKind::Compile)) << h.memo();
  EXPECT_TRUE(FileExists(h.demo + "/util.mg1"));
  // Files is rewritten with the selected source alone.
  EXPECT_EQ(ReadFile(h.demo + "/Files"), h.demo + "/util.src\n");

  // An injected error: the entry names the file and line, and a double click
  // opens it there.
  std::string src = ReadFile(h.demo + "/main.src");
  // The first four characters, "call", are replaced by "callx", which the assembler rejects; the
  // five-character replace further down undoes it.
  size_t at = src.find("call    next_pattern");
  ASSERT_NE(at, std::string::npos);
  src.replace(at, 4, "callx");
  WriteFile(h.demo + "/main.src", src);
  const int line = static_cast<int>(std::count(src.begin(), src.begin() + static_cast<long>(at), '\n')) + 1;
  // Each kind must report the error: rewriting main.src gave it a new time, so Make assembles it
  // again too.
  for (BuildKind kind : {BuildKind::BuildAll, BuildKind::Make, BuildKind::Compile}) {
    h.selected = h.demo + "/main.src";
    // Cleared each round so the double-click check sees only this round's open.
    h.opened.clear();
    EXPECT_FALSE(h.build->BuildProject(kind));
    EXPECT_TRUE(h.build->buildFailed());
    EXPECT_FALSE(h.items["StartDebugging1"]);
    TErrorMsgF* errors = h.build->errorWindow();
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors->windowTitle().toStdString(), "Error messages");
    std::vector<std::string> entries = errors->entries();
    ASSERT_EQ(entries.size(), 1u) << h.memo();
    // rfind with position 0 is a prefix test: the entry must begin with the file name, the line
    // and the text before the error.
    EXPECT_EQ(entries[0].rfind(" main.src " + std::to_string(line) + ": loop:", 0), 0u) << entries[0];
    EXPECT_NE(entries[0].find("|  Error 1 : UNDEFINED MNEMONIC"), std::string::npos) << entries[0];
    QTreeWidget* lv = errors->findChild<QTreeWidget*>("lvMsg");
    ASSERT_NE(lv, nullptr);
    // The item is made current as well, as a real double click would, before the signal is emitted
    // by hand.
    lv->setCurrentItem(lv->topLevelItem(0));
    emit lv->itemDoubleClicked(lv->topLevelItem(0), 0);
    ASSERT_EQ(h.opened.size(), 1u);
    EXPECT_EQ(h.opened[0], std::make_pair(h.demo + "/main.src", line));
    // No link ran after the failed assembly.
    EXPECT_EQ(h.memo().find("Linking ....."), std::string::npos);
    // The caption minus its trailing "..." (three characters) prefixes the summary; e.g. "Build
    // All..." gives "Build All failed: 1 error".
    EXPECT_EQ(h.summaries.back(), BuildCaption(kind).substr(0, BuildCaption(kind).size() - 3) + " failed: 1 error");
    EXPECT_EQ(h.build->summary(), h.summaries.back());
  }
  // Fixed again: the error window goes away with the next clean run.
  src.replace(at, 5, "call");
  WriteFile(h.demo + "/main.src", src);
  EXPECT_TRUE(h.build->BuildProject(BuildKind::BuildAll));
  // A clean run closes the error window, leaving the pointer null.
  EXPECT_EQ(h.build->errorWindow(), nullptr);
}

TEST(BuildWindow, LargeOutputIsCapturedWhole) {
  Harness h;
  TempDir bin, proj;
  // A stand-in korasm that writes far more than a pipe holds before it ends.
  WriteFile(bin.path + "/korasm",
            "#!/bin/sh\n"
            "i=0\n"
            "while [ $i -lt 6000 ]; do echo \"line $i of the tool's rather long output text\"; i=$((i+1)); done\n"
            "echo ' pass 1'\necho ' pass 2'\necho 'Total 0 Errors'\n"
            "case \" $* \" in *' -fFiles '*) echo image > demo.hex ;; esac\n",
            true);
  h.env.currDrvDir = bin.path;
  h.project.projectPath = proj.path + "/demo.pjt";
  // A device with a known core; an unknown one fails before any tool runs.
  h.project.device = "88C9001";
  h.project.sources.push_back({proj.path + "/a.src"});
  // The source must exist for the build to reach the tool.
  WriteFile(proj.path + "/a.src", "end\n");
  ASSERT_TRUE(h.build->BuildProject(BuildKind::BuildAll)) << h.memo();
  // Holds one tool run's output, the last, which is the link.
  const std::string& out = h.build->toolOutput();
  // Above 64 KiB, the default capacity of a Linux pipe, so the reader must drain the pipe while
  // the tool runs or the tool would block.
  EXPECT_GT(out.size(), 64u * 1024);
  std::string expected;
  // Each echo ends its line with a newline, so the expected text ends every line the same way.
  for (int i = 0; i < 6000; ++i) expected += "line " + std::to_string(i) + " of the tool's rather long output text\n";
  expected += " pass 1\n pass 2\nTotal 0 Errors\n";
  EXPECT_EQ(out, expected);
  // The window shows all of it (both runs), and result_err.txt keeps the last.
  const std::string memo = h.memo();
  EXPECT_NE(memo.find("line 0 of"), std::string::npos);
  EXPECT_NE(memo.find("line 5999 of"), std::string::npos);
  size_t count = 0;
  // One copy per run, the assembly and the link, shows the memo kept both outputs whole.
  for (size_t p = memo.find("line 3000 of"); p != std::string::npos; p = memo.find("line 3000 of", p + 1)) ++count;
  EXPECT_EQ(count, 2u);
  // result_err.txt is rewritten per run, so it matches the last output only.
  EXPECT_EQ(ReadFile(proj.path + "/result_err.txt"), expected);
}

TEST(BuildWindow, FailingMissingAndStoppedToolsFailTheBuild) {
  TempDir bin, proj, empty;
  // Two sources, so the b.src check can show that nothing runs after a failure.
  auto setUp = [&](Harness& h, const std::string& binDir) {
    h.env.currDrvDir = binDir;
    h.project.projectPath = proj.path + "/demo.pjt";
    h.project.device = "88C9001";
    h.project.sources = {{proj.path + "/a.src"}, {proj.path + "/b.src"}};
  };
  // PATH is narrowed to the system directories for these cases and put back at the end.
  const std::string savedPath = Env("PATH");
  ::setenv("PATH", "/usr/bin:/bin", 1);

  {  // korasm missing: said, failed, nothing else runs.
    Harness h;
    setUp(h, empty.path);
    EXPECT_FALSE(h.build->BuildProject(BuildKind::BuildAll));
    EXPECT_NE(h.memo().find("Error..."), std::string::npos);
    EXPECT_NE(h.memo().find("cannot start " + empty.path + "/korasm"), std::string::npos) << h.memo();
    EXPECT_FALSE(h.items["StartDebugging1"]);
    EXPECT_FALSE(h.items["Download1"]);
    // b.src never appears: the build stops at the first failed step.
    EXPECT_EQ(h.memo().find("b.src"), std::string::npos);
  }
  {  // A non-zero status without an error line the window knows.
    Harness h;
    // The line printed is not one the window parses as an error, so the exit status is the only
    // sign of failure.
    WriteFile(bin.path + "/korasm", "#!/bin/sh\necho 'something went wrong'\nexit 3\n", true);
    setUp(h, bin.path);
    EXPECT_FALSE(h.build->BuildProject(BuildKind::Make));
    EXPECT_NE(h.memo().find("korasm ended with status 3"), std::string::npos) << h.memo();
  }
  {  // The link step's tool fails: no image, so no success.
    Harness h;
    // Assembly succeeds; only the call with -fFiles, the link, exits with 255 and writes no image.
    WriteFile(bin.path + "/korasm",
              "#!/bin/sh\necho ' pass 1'\necho ' pass 2'\necho 'Total'\n"
              "case \" $* \" in *' -fFiles '*) exit 255 ;; esac\n",
              true);
    setUp(h, bin.path);
    EXPECT_FALSE(h.build->BuildProject(BuildKind::BuildAll));
    EXPECT_NE(h.memo().find("korasm ended with status 255"), std::string::npos) << h.memo();
    EXPECT_NE(h.memo().find("left no new demo.hex"), std::string::npos) << h.memo();
    EXPECT_FALSE(h.items["Download1"]);
  }
  {  // Closing the build window ends the running child, the tool it started, and the build.
    Harness h;
    // The tool's own background child writes its pid to tool.pid, then the tool waits for it, so
    // the check covers a grandchild of the build too.
    WriteFile(bin.path + "/korasm",
              "#!/bin/sh\necho ' pass 1'\nsleep 30 &\necho $! > '" + proj.path + "/tool.pid'\nwait\n", true);
    setUp(h, bin.path);
    // The timer fires while BuildProject is still running, which requires the build to keep the
    // event loop turning while it waits on the tool.
    QTimer::singleShot(300, [&h] {
      ASSERT_NE(h.build->buildWindow(), nullptr);
      h.build->buildWindow()->close();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.build->BuildProject(BuildKind::BuildAll));
    // Well under the 30 second sleep, so the close ended the run early.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_FALSE(h.build->failureReasons().empty());
    EXPECT_NE(h.build->failureReasons().back().find("was ended"), std::string::npos);
    const pid_t tool = static_cast<pid_t>(std::atol(ReadFile(proj.path + "/tool.pid").c_str()));
    ASSERT_GT(tool, 0);
    bool gone = false;
    // Polls up to 100 times at 20 ms, two seconds in all; a missing /proc entry or a state of Z
    // (zombie) both count as ended.
    for (int i = 0; i < 100 && !gone; ++i) {
      std::string st = ReadFile("/proc/" + std::to_string(tool) + "/stat");
      gone = st.empty() || st.find(") Z") != std::string::npos;
      if (!gone) ::usleep(20000);
    }
    EXPECT_TRUE(gone) << "the tool's own child outlived the build";
  }
  {  // A device whose core is not known is said plainly.
    Harness h;
    setUp(h, bin.path);
    h.project.device = "V7C5000";
    EXPECT_FALSE(h.build->BuildProject(BuildKind::BuildAll));
    EXPECT_NE(h.memo().find("the core of device \"V7C5000\" is not known"), std::string::npos);
  }
  {  // The older chain's assembler is an outside program: missing, it is named.
    Harness h;
    setUp(h, empty.path);
    // An asmFlag of zero picks the older chain, whose assembler is kora and whose caption is
    // "Build...".
    h.project.asmFlag = 0;
    EXPECT_FALSE(h.build->BuildProject(BuildKind::BuildAll));
    EXPECT_EQ(h.build->buildWindow()->windowTitle().toStdString(), "Build...");
    EXPECT_NE(h.memo().find("cannot start " + empty.path + "/kora"), std::string::npos) << h.memo();
  }
  ::setenv("PATH", savedPath.c_str(), 1);
}

TEST(BuildWindow, DocumentChildClosesWithItsFrameAndEndsTheTool) {
  Harness h;
  TempDir bin, proj;
  // exec makes the sleeping process the tool itself, so the build cannot finish by its own means.
  WriteFile(bin.path + "/korasm", "#!/bin/sh\necho ' pass 1'\nexec sleep 30\n", true);
  h.env.currDrvDir = bin.path;
  h.project.projectPath = proj.path + "/demo.pjt";
  h.project.device = "88C9001";
  h.project.sources = {{proj.path + "/a.src"}};
  QMdiArea mdi;
  // The first controller is destroyed before a new one is built whose only hook places the build
  // window in the MDI area.
  h.build.reset();
  BuildHooks hooks;
  hooks.showBuildWindow = [&mdi](QWidget* w) { mdi.addSubWindow(w)->show(); };
  h.build = std::make_unique<BuildController>(h.project, h.env, h.prompts, hooks);
  QTimer::singleShot(300, [&] {
    ASSERT_EQ(mdi.subWindowList().size(), 1);
    // The memo shows the tool's output while it still runs.
    EXPECT_NE(h.memo().find(" pass 1"), std::string::npos) << h.memo();
    // click() does nothing on a disabled QPushButton, so the button is enabled first.
    h.build->buildWindow()->findChild<QPushButton*>("BitBtn2")->setEnabled(true);
    h.build->buildWindow()->findChild<QPushButton*>("BitBtn2")->click();
  });
  EXPECT_FALSE(h.build->BuildProject(BuildKind::Make));
  // The closed frame is deleted later, so events are run and deferred deletes sent before the list
  // is checked.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(mdi.subWindowList().empty());
}

// Roomy: the build window widens to its longest line, up to its document
// area, never narrower; the error window's column takes the longest entry.
TEST(BuildWindow, RoomyWindowsAreAsWideAsTheirLongestLine) {
  testing::App();
  // fit switches fitting on, chars is the long line's length, widens the expected growth of the
  // frame and whole whether the memo's viewport takes the whole line.
  struct Case {
    const char* what;
    bool fit;
    int chars;
    bool widens;
    bool whole;  // the line fits the memo
  } cases[] = {
      {"classic: the opening size", false, 150, false, false},
      {"a short line: the opening size", true, 10, false, true},
      {"a long line: as wide as the line", true, 150, true, true},
      {"a longer line than the area: the area", true, 600, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPrompts prompts;
    QMdiArea mdi;
    // 1800 pixels is wide enough for the 150-character line but not the 600-character one.
    mdi.resize(1800, 600);
    mdi.show();
    auto* w = new TShowCompF(prompts);
    QMdiSubWindow* sub = mdi.addSubWindow(w);
    sub->show();
    QApplication::processEvents();
    // The frame's width before any lines, the base all growth is compared against.
    const int opened = sub->width();
    w->setFitToLines(c.fit);
    w->addLine("korasm main.src");
    w->addLine(std::string(static_cast<std::size_t>(c.chars), 'x'));
    w->showEnd();
    auto* memo = w->findChild<QPlainTextEdit*>("ResultMemo");
    // The long line's width in pixels in the memo's own font.
    const int line = memo->fontMetrics().horizontalAdvance(QString(c.chars, 'x'));
    EXPECT_EQ(sub->width() > opened, c.widens) << sub->width() << " opened " << opened;
    EXPECT_EQ(memo->viewport()->width() >= line, c.whole) << memo->viewport()->width() << " for " << line;
    // However long the line, the frame never reaches past the area's viewport.
    EXPECT_LE(sub->x() + sub->width(), mdi.viewport()->width());
    // More short lines never narrow it.
    const int now = sub->width();
    w->addLine("ok");
    w->showEnd();
    EXPECT_EQ(sub->width(), now);
  }

  const std::string longEntry = " main.src 3: " + std::string(300, 'y') + " | Error 1 : BAD";
  TErrorMsgF errors;
  errors.resize(600, 200);
  errors.setEntries({longEntry});
  // The column width before fitting, which switching fitting off must restore.
  const int classic = errors.list()->columnWidth(0);
  errors.setFitToEntries(true);
  EXPECT_GE(errors.list()->columnWidth(0), errors.list()->fontMetrics().horizontalAdvance(QString::fromStdString(longEntry)));
  EXPECT_GT(errors.list()->columnWidth(0), classic);
  errors.setFitToEntries(false);
  EXPECT_EQ(errors.list()->columnWidth(0), classic);
}

TEST(BuildWindow, HelpContextFollowsTheCaption) {
  Harness h;
  // Two help requests are queued, one for each button press.
  h.prompts.expectHelp().expectHelp();
  TShowCompF w(h.prompts);
  // The window lives on the stack, so Qt must not delete it when it closes.
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  w.setWindowTitle("Make...");
  w.findChild<QPushButton*>("BitBtn1")->click();
  w.setWindowTitle("Build All...");
  w.findChild<QPushButton*>("BitBtn1")->click();
  ASSERT_EQ(h.prompts.calls.size(), 2u);
  // Make and Build All give different contexts: the context is chosen from the caption at the
  // moment of the press.
  EXPECT_EQ(h.prompts.calls[0].context, 125);
  EXPECT_EQ(h.prompts.calls[1].context, 240);
  // F1 anywhere in the window gives the same page as the button.
  w.setWindowTitle("Compile...");
  // The child asks its window, so the caption set just before gives the Compile context.
  EXPECT_EQ(HelpContextOf(w.findChild<QPlainTextEdit*>("ResultMemo")), 241);

  // F1 in the error window opens its page.
  HelpKey key(h.prompts, 100);
  // Installed on the application so F1 sent to any widget passes through it; it is removed again
  // straight after.
  qApp->installEventFilter(&key);
  TErrorMsgF errors;
  errors.setEntries({" main.src 3: x | Error 1 : BAD"});
  h.prompts.expectHelp();
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QCoreApplication::sendEvent(errors.list(), &f1);
  qApp->removeEventFilter(&key);
  ASSERT_EQ(h.prompts.calls.size(), 3u);
  // The error window's own context is used, not the 100 given to HelpKey.
  EXPECT_EQ(h.prompts.calls[2].context, 212);
}

TEST(OptionDialogs, KasmControlsFromAndToTexts) {
  testing::App();
  TKasmAsmF d("-e20 -P10", "-ci -m -C0F");
  EXPECT_EQ(d.windowTitle().toStdString(), "Kasm Options");
  EXPECT_TRUE(d.findChild<QCheckBox*>("cbErrors")->isChecked());
  EXPECT_EQ(d.findChild<QSpinBox*>("seErrors")->value(), 20);
  // Texts with no controls changed come back as given.
  EXPECT_EQ(d.asmText(), "-e20 -P10");
  EXPECT_EQ(d.linkText(), "-ci -m -C0F");
  d.findChild<QCheckBox*>("cbOverlay")->setChecked(true);
  d.findChild<QCheckBox*>("cbErrors")->setChecked(false);
  // Checking overlay puts -O before -C0F; the rebuilt text starts with a space.
  EXPECT_EQ(d.findChild<QPlainTextEdit*>("mmLink")->toPlainText().toStdString(), " -ci -m -O -C0F");
  // Unchecking errors drops -e20 and leaves -P10.
  EXPECT_EQ(d.findChild<QPlainTextEdit*>("mmAsm")->toPlainText().toStdString(), " -P10");
  // An empty link text becomes -cs.
  EXPECT_EQ(TKasmAsmF("", "").linkText(), "-cs");

  TKoraAsmF k("/E /-M");
  EXPECT_EQ(k.windowTitle().toStdString(), "Kora Options");
  // The text comes back with a trailing space.
  EXPECT_EQ(k.text(), "/E /-M ");
}

TEST(ProgressDialogs, GaugeAndSpinner) {
  testing::App();
  bool cancelled = false;
  TGaugeDlgF g("VOKA Tarvik-Belo", "Loading debug information...");
  g.onCancel = [&] { cancelled = true; };
  EXPECT_EQ(g.findChild<QLabel*>("lbPer")->text().toStdString(), "0%");
  // 140 is clamped, so the bar and label both show 100.
  g.setPercent(140);
  EXPECT_EQ(g.findChild<QProgressBar*>("pBar1")->value(), 100);
  EXPECT_EQ(g.findChild<QLabel*>("lbPer")->text().toStdString(), "100%");
  g.findChild<QPushButton*>("btCancel")->click();
  EXPECT_TRUE(cancelled);

  TWaitDlgF w;
  EXPECT_EQ(w.windowTitle().toStdString(), "Please wait");
  EXPECT_EQ(w.findChild<QLabel*>("Label1")->text().toStdString(), "System initializing...");
  std::string turns = w.spinner();
  for (int i = 0; i < 4; ++i) {
    w.step();
    turns += w.spinner();
  }
  EXPECT_EQ(turns, "|/-\\|");
}

TEST(LibraryDialogs, CompileModulesShowsTheMessageFiles) {
  ASSERT_FALSE(Env("KOR_BIN_DIR").empty());
  DemoHarness h;
  TMakeObjF d(*h.build, h.project, h.prompts);
  EXPECT_EQ(d.windowTitle().toStdString(), "Compile Library Modules");
  d.addModules({h.demo + "/util.src", h.demo + "/main.src"});
  d.compile();
  std::vector<std::string> r = d.results();
  ASSERT_FALSE(r.empty());
  // The result list opens with the caption, then each module's name followed by a colon.
  EXPECT_EQ(r[0], "Compile...");
  EXPECT_NE(std::find(r.begin(), r.end(), "util.src:"), r.end());
  EXPECT_NE(std::find(r.begin(), r.end(), "main.src:"), r.end());
  // Compiling the module leaves util.o beside its source.
  EXPECT_TRUE(FileExists(h.demo + "/util.o"));
}

TEST(LibraryDialogs, BuildLibrariesRunsTheLibrarianOrSaysItIsMissing) {
  TempDir bin, lib, objs;
  const std::string savedPath = Env("PATH");
  ::setenv("PATH", "/usr/bin:/bin", 1);
  Harness h;
  h.env.currDrvDir = bin.path;
  WriteFile(objs.path + "/a.o", "x");
  {
    TMakeLibF d(*h.build, h.prompts);
    d.setLibrary(lib.path + "/my.lib");
    d.setOption(1);  // New
    d.addObjects({objs.path + "/a.o"});
    // The missing librarian must raise exactly one message, a warning.
    h.prompts.expectMessage();
    EXPECT_FALSE(d.buildLibrary());
    ASSERT_EQ(h.prompts.calls.size(), 1u);
    EXPECT_EQ(h.prompts.calls[0].caption, "Warning");
    EXPECT_EQ(h.prompts.calls[0].text, "Cannot find \"klib\"...");
  }
  // A stand-in librarian writes its result file; the lists empty on OK.
  WriteFile(bin.path + "/klib",
            "#!/bin/sh\nfor a; do lib=$a; done\nprintf 'klib %s\\n' \"$*\" > \"${lib%%.*}.Lmg\"\n", true);
  // This script sets lib to its last argument and writes its command line to that path with
  // everything from the first dot replaced by .Lmg, so my.lib gives my.Lmg.
  TMakeLibF d(*h.build, h.prompts);
  d.setLibrary(lib.path + "/my.lib");
  d.setOption(1);
  d.addObjects({objs.path + "/a.o"});
  std::vector<std::string> shown;
  // Replaces the result dialog; returning Accepted acts as pressing OK.
  d.showResult = [&](const std::vector<std::string>& lines) {
    shown = lines;
    return int(QDialog::Accepted);
  };
  EXPECT_TRUE(d.buildLibrary());
  ASSERT_EQ(shown.size(), 2u);
  // The librarian is run with -n for New, -f with the list file, then the library path.
  EXPECT_EQ(shown[0], "klib -n -f ObjFiles " + lib.path + "/my.lib");
  // ObjFiles is written next to the objects, with each object's base name on its own line.
  EXPECT_EQ(ReadFile(objs.path + "/ObjFiles"), "a.o\n");
  // Accepting the result empties the object list.
  EXPECT_TRUE(d.objects().empty());
  ::setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
}  // namespace tarvik
