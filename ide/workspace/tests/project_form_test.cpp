/*
 * Tests the project dialog's logic without a window. CheckProjectForm is checked for the order in
 * which it reports the first bad field. The clock helpers are checked as they parse, format, step
 * and filter clock text. ApplyProjectForm is checked as it turns a form into ProjectSettings,
 * alongside the "Src - ", "Lib - " and "Obj - " file list entries and the AddSourceLists editor
 * with its modes and refusals. ValidForm gives a form that passes every check, so each case breaks
 * one field on top of it.
 */
#include "ide/workspace/project_form.h"

#include <gtest/gtest.h>

#include "ide/workspace/add_source.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/tests/testutil.h"

namespace tarvik {
namespace {

ProjectForm ValidForm() {
  ProjectForm f;
  f.projectName = "/p/demo.pjt";
  f.fileList = {"Src - /p/main.src"};
  f.family = "KOR8";
  f.device = "88C9001";
  f.clockText = "  5.000";
  return f;
}

TEST(ProjectForm, ChecksInOrder) {
  struct Case {
    const char* what;
    std::function<void(ProjectForm&)> change;
    const char* message;
    FormField focus;
    const char* clockText;  // nullptr: the edit is left alone
  };
  // Each case leaves the earlier fields valid, so it shows which check comes first. "no files"
  // also clears the family, and "no family" also clears the device. This proves the file list is
  // checked before the family, and the family before the device.
  const Case cases[] = {
      {"no name", [](ProjectForm& f) { f = ProjectForm{}; }, "Set project name!!!", FormField::ProjectName, nullptr},
      {"no files", [](ProjectForm& f) { f.fileList.clear(); f.family.clear(); }, "Add source file!!!",
       FormField::FileList, nullptr},
      {"kora name", [](ProjectForm& f) { f.tool = ToolChoice::Kora; f.fileList = {"Src - /p/longername.src"}; },
       "Length of filename is too long!!!\r\nMaximum length : 8", FormField::FileList, nullptr},
      {"no family", [](ProjectForm& f) { f.family.clear(); f.device.clear(); }, "Select family!!!",
       FormField::Family, nullptr},
      {"no device", [](ProjectForm& f) { f.device.clear(); }, "Select device!!!", FormField::Device, nullptr},
      {"no clock", [](ProjectForm& f) { f.clockText = "."; }, "Set CPU clock!!!", FormField::Clock, " 5.000"},
      {"slow", [](ProjectForm& f) { f.clockText = "0.390"; }, kClockRangeMessage, FormField::Clock, " 0.391"},
      {"fast", [](ProjectForm& f) { f.clockText = "80.001"; }, kClockRangeMessage, FormField::Clock, "80.000"},
  };
  for (const Case& c : cases) {
    ProjectForm f = ValidForm();
    c.change(f);
    FormCheck r = CheckProjectForm(f);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_EQ(r.focus, c.focus) << c.what;
    // clockText is an optional correction for the clock edit, and comparing through "(none)" tells
    // an absent value from an empty one. In the "slow" case, 0.390 is raised to 0.391; in the
    // "fast" case, 80.001 is lowered to 80.000; and an unreadable "." resets the clock to 5 MHz.
    EXPECT_EQ(r.clockText.value_or("(none)"), c.clockText ? c.clockText : "(none)") << c.what;
  }
  // A KORA name of eight characters and the ends of the clock range pass.
  ProjectForm f = ValidForm();
  f.tool = ToolChoice::Kora;
  // "eightchr" has exactly eight characters and passes, while "longername" in the cases above has
  // ten and is refused.
  f.fileList = {"Src - /p/eightchr.src"};
  for (const char* clock : {"0.391", "80.000", " 80", "5"}) {
    f.clockText = clock;
    EXPECT_TRUE(CheckProjectForm(f).ok) << clock;
  }
  // An external clock with an empty edit gets 5 MHz and passes.
  f.externalClock = true;
  f.clockText = "";
  FormCheck r = CheckProjectForm(f);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.clockText.value_or(""), " 5.000");
  EXPECT_EQ(CheckSessionClock("0.391").ok, true);
  // The session clock uses the same range: 0.3 lies below 0.391 and comes back as " 0.391".
  EXPECT_EQ(CheckSessionClock("0.3").clockText.value_or(""), " 0.391");
}

TEST(ProjectForm, ClockEdit) {
  EXPECT_EQ(ClockKHz("0.391").value_or(0), 391);  // not 390: 0.391 is not exact in binary
  // Parts below one kHz are cut off rather than rounded: 4.1909 MHz gives 4190, not 4191.
  EXPECT_EQ(ClockKHz("4.1909").value_or(0), 4190);
  EXPECT_FALSE(ClockKHz("1.2.3"));
  EXPECT_EQ(ClockEditTextKHz(5000), "  5.000");
  EXPECT_EQ(ClockPeriodText("5.000"), "200.000 ns");
  // The period is 1/f: 5 MHz gives 200 ns, 0.5 MHz gives 2 us, and a zero clock gives no text.
  EXPECT_EQ(ClockPeriodText("0.5"), "  2.000 us");
  EXPECT_EQ(ClockPeriodText("1"), "  1.000 us");
  EXPECT_EQ(ClockPeriodText("0"), "");
  EXPECT_EQ(StepClock("5.000", true).value_or(""), "  5.001");
  EXPECT_EQ(StepClock("0.393", false).value_or(""), "  0.392");
  EXPECT_FALSE(StepClock("0.392", false));
  EXPECT_FALSE(StepClock("80.000", true));
  // Steps are 0.001 MHz, and an empty edit steps up from zero.
  EXPECT_EQ(StepClock("", true).value_or(""), "  0.001");
  std::string t = "1.000";
  // A thousand steps of 0.001 from 1.000 must land on exactly 2.000, so no rounding error may
  // build up.
  for (int i = 0; i < 1000; ++i) t = *StepClock(t, true);  // no drift
  EXPECT_EQ(t, "  2.000");
  EXPECT_TRUE(ClockKeyAccepted('7'));
  EXPECT_TRUE(ClockKeyAccepted('\b'));
  EXPECT_FALSE(ClockKeyAccepted('-'));
}

TEST(ProjectForm, ApplyBuildsTheModel) {
  test::TempDir d;
  test::WriteFile(d / "main.src", "nop\n");
  ProjectForm f = ValidForm();
  // new.src does not exist on disk yet.
  f.fileList = FileListEntries({d / "main.src", d / "new.src"}, {d / "a.lib"}, {d / "x.o"});
  f.asmOption = "  -l ";
  f.externalClock = true;
  f.clockText = "  8.000";
  f.tool = ToolChoice::Kasm;
  ProjectSettings p;
  p.singleStepCnt = 9;
  p.traceOffset = 3;
  std::string err;
  // The open-file list is in upper case, yet main.src still gets openFlag 1, so the match ignores
  // case.
  ASSERT_TRUE(ApplyProjectForm(f, d / "demo.pjt", true, {ToUpper(d / "main.src")}, p, &err)) << err;
  EXPECT_EQ(p.projectPath, d / "demo.pjt");
  ASSERT_EQ(p.sources.size(), 2u);
  EXPECT_EQ(p.sources[0].openFlag, 1);
  EXPECT_EQ(p.sources[1].openFlag, 0);
  EXPECT_EQ(test::ReadFile(d / "new.src"), " ");  // a missing source is created
  EXPECT_EQ(p.libraries, std::vector<std::string>{d / "a.lib"});
  EXPECT_EQ(p.objects, std::vector<std::string>{d / "x.o"});
  EXPECT_EQ(p.asmFlag, 1);
  // Surrounding blanks are trimmed, and the option is stored with one leading space.
  EXPECT_EQ(p.asmOption, " -l");
  EXPECT_EQ(p.clockValue, 8000);
  EXPECT_EQ(p.clockType, 1);
  // singleStepCnt and traceOffset were 9 and 3 before the call and are replaced.
  EXPECT_EQ(p.singleStepCnt, 1);
  EXPECT_EQ(p.traceOffset, 510);  // a new project's trace settings
  EXPECT_TRUE(p.dataBreaks[0].use);

  // A source that cannot be created leaves the model as it was.
  ProjectSettings before = p;
  f.fileList = {std::string(kSrcPrefix) + d / "no/such/dir/a.src"};
  EXPECT_FALSE(ApplyProjectForm(f, d / "demo.pjt", false, {}, p, &err));
  EXPECT_NE(err.find("no/such/dir/a.src"), std::string::npos);
  // The error names the path that could not be created, and the sources keep their earlier count.
  EXPECT_EQ(p.sources.size(), before.sources.size());

  EXPECT_EQ(ProjectPathFor("demo", "/x/Projects"), "/x/Projects/demo.pjt");
  // A bare name is placed in the given folder with .pjt added, while a full path is used as it is.
  EXPECT_EQ(ProjectPathFor("/y/q.pjt", "/x/Projects"), "/y/q.pjt");
  EXPECT_EQ(ToolNamesFor(ToolChoice::Kasm, "V7C9245").assembler, "kasm86");
  EXPECT_EQ(ToolNamesFor(ToolChoice::Kasm, "57C1001").linker, "klink57");
  EXPECT_EQ(ToolNamesFor(ToolChoice::Kora, "57C1001").linker, "");
}

TEST(ProjectForm, FileListEntriesRoundTrip) {
  ProjectSettings p;
  p.sources = {{"/a/m.src"}, {"/a/u.src"}};
  p.libraries = {"/l/x.lib"};
  p.objects = {"/o/y.o"};
  ProjectForm f = FormFromProject(p);
  EXPECT_EQ(f.fileList, (std::vector<std::string>{"Src - /a/m.src", "Src - /a/u.src", "Lib - /l/x.lib",
                                                  "Obj - /o/y.o"}));
  EXPECT_EQ(ParseFileListEntry("Lib - /l/x.lib").kind, ListedKind::Library);
  // An entry with an unknown prefix is parsed as an object.
  EXPECT_EQ(ParseFileListEntry("Xyz - /q.o").kind, ListedKind::Object);
}

TEST(AddSource, ModesListsAndOk) {
  AddSourceLists l({"Src - /a/m.src", "Lib - /l/x.lib", "Obj - /o/y.o"});
  // Source mode shows only the sources, by file name alone.
  EXPECT_EQ(l.shown(), std::vector<std::string>{"m.src"});
  EXPECT_FALSE(l.setMode(AddSourceMode::Source));  // already shown: nothing changes
  EXPECT_TRUE(l.add("/b", "u.src"));
  // Duplicates are judged by the shown name, so a u.src from another folder is refused.
  EXPECT_FALSE(l.add("/c", "u.src"));  // the list already shows that name
  EXPECT_TRUE(l.add("/", "r.asm"));
  EXPECT_EQ(l.sources(), (std::vector<std::string>{"/a/m.src", "/b/u.src", "/r.asm"}));
  EXPECT_TRUE(l.move(2, 0));
  EXPECT_EQ(l.shown(), (std::vector<std::string>{"r.asm", "m.src", "u.src"}));

  ASSERT_TRUE(l.setMode(AddSourceMode::AllFiles));
  // All Files mode shows full paths: sources first, then libraries, then objects.
  EXPECT_EQ(l.shown(), (std::vector<std::string>{"/r.asm", "/a/m.src", "/b/u.src", "/l/x.lib", "/o/y.o"}));
  EXPECT_FALSE(l.move(0, 1));  // no moves in All Files mode
  EXPECT_TRUE(l.add("/d", "k.LIB"));  // the first letter of the extension picks the list
  EXPECT_TRUE(l.add("/d", "z.inc"));
  EXPECT_EQ(l.libraries(), (std::vector<std::string>{"/l/x.lib", "/d/k.LIB"}));
  EXPECT_EQ(l.objects(), (std::vector<std::string>{"/o/y.o", "/d/z.inc"}));
  // After the two adds, index 3 of the All Files list is /l/x.lib.
  l.remove(3);  // /l/x.lib
  EXPECT_EQ(l.libraries(), std::vector<std::string>{"/d/k.LIB"});
  EXPECT_EQ(l.entries().front(), "Src - /r.asm");
  EXPECT_EQ(l.entries().back(), "Obj - /d/z.inc");

  ASSERT_TRUE(l.setMode(AddSourceMode::Object));
  // Clearing affects only the list of the current mode: in Object mode the three sources stay,
  // while in All Files mode every list is emptied.
  l.clear();
  EXPECT_TRUE(l.objects().empty());
  EXPECT_EQ(l.sources().size(), 3u);
  l.setMode(AddSourceMode::AllFiles);
  l.clear();
  EXPECT_TRUE(l.entries().empty());
}

TEST(AddSource, Refusals) {
  AddSourceLists l;
  EXPECT_EQ(l.refusal("/my dir/a.src"), kPathHasSpaceText);
  for (const char* bad : {"/p/a.lst", "/p/a.L", "/p/a.o", "/p/demo.pjt", "/p/demo.hex", "/p/a.$$$"})
    EXPECT_EQ(l.refusal(bad), kNotSourceFileText) << bad;
  EXPECT_EQ(l.refusal("/p/a.src"), "");
  EXPECT_EQ(l.refusal("/p/noext"), "");
  l.setMode(AddSourceMode::Object);
  // In Object mode an .o file is accepted.
  EXPECT_EQ(l.refusal("/p/a.o"), "");
}

}  // namespace
}  // namespace tarvik
