// The three tool dialogs offscreen: controls by name, the naming switch, a
// ROM code generation through the real romcast, the source conversion
// without its converter, and the version choice.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>

#include "ide/programming/windows/rom_windows.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "ide/workspace/tests/testutil.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"

namespace tarvik {
namespace {

using test::TempDir;
using test::WriteFile;

// Gives a label's text as a std::string so the status panels compare with literals.
std::string Text(const QLabel* l) { return l->text().toStdString(); }

// Each test gets a running Qt application, a temporary directory with three device files, scripted
// prompts and a process runner.
struct Fixture {
  Fixture() {
    testing::App();
    // Any prompt the test has not announced with expectMessage fails the test and names its text.
    prompts.onFailure = [](const std::string& m) { ADD_FAILURE() << "unexpected prompt: " << m; };
    // Only the device file names matter; their contents are a placeholder byte.
    for (const char* f : {"88C9002.Dev", "88C1016.Dev", "V7C8902.Dev"}) WriteFile(dir / f, "x");
  }
  TempDir dir;
  ScriptedPrompts prompts;
  SpawnRunner runner;
};

TEST(RomGenWindow, SwitchesNamingAndGeneratesThroughRomcast) {
  Fixture fx;
  // When KOR_BIN_DIR is unset, FindRomcast gets an empty directory, and the generation half of the
  // test is skipped further down.
  const char* bin = std::getenv("KOR_BIN_DIR");
  ProjectSettings p;
  p.projectPath = fx.dir / "demo.pjt";
  p.device = "88C9002";
  // The window starts in the old naming, so the project's device 88C9002 shows with the prefix
  // checked below, and the output file defaults to the project name with .hex.
  TRomGenF w(fx.prompts, fx.runner, p, fx.dir.path(), FindRomcast(bin ? bin : ""), "Tarvik");
  EXPECT_EQ(w.windowTitle().toStdString(), "Rom code generation");
  EXPECT_TRUE(w.rbOld->isChecked());
  EXPECT_EQ(w.cbDevice->count(), 2);
  EXPECT_EQ(w.cbDevice->currentText().toStdString(), "QM88C9002");
  EXPECT_EQ(w.edOption->text().toStdString(), "/m");
  EXPECT_EQ(w.edFile->text().toStdString(), fx.dir / "demo.hex");

  // Switching the naming relists the devices and selects the counterpart of the current one;
  // switching back restores the old-named entry.
  w.rbNew->click();
  EXPECT_EQ(w.cbDevice->currentText().toStdString(), "V7C8902");
  w.rbOld->click();
  EXPECT_EQ(w.cbDevice->currentText().toStdString(), "QM88C9002");

  // The hex file is not there yet.
  fx.prompts.expectMessage();
  // OK without the hex file prompts once and leaves OK enabled, so the user can try again.
  w.btOK->click();
  EXPECT_EQ(fx.prompts.calls.back().text, "Can not find file...");
  EXPECT_TRUE(w.btOK->isEnabled());

  // Everything below needs the real romcast; without it the test ends as skipped, not failed.
  if (!bin) GTEST_SKIP() << "KOR_BIN_DIR not set";
  // A minimal Intel HEX file: one four-byte data record and the end-of-file record.
  WriteFile(fx.dir / "demo.hex", ":0400000001020304F2\n:00000001FF\n");
  w.btOK->click();
  // ASSERT ends the test on failure and prints the tool's output to show why.
  ASSERT_EQ(w.lastResult().outcome, RomGenResult::Outcome::Generated) << w.lastResult().toolOutput;
  EXPECT_EQ(Text(w.panels[0]), "Generatted");
  EXPECT_EQ(Text(w.panels[1]), "Check sum : 0xEC0E");  // 4092 x 0xFF + 10, 16 bits
  // The ROM file is written next to the hex file, with the same base name.
  EXPECT_TRUE(FileExists(fx.dir / "demo.rom"));
  // After a run all three buttons are enabled again.
  EXPECT_TRUE(w.btOK->isEnabled() && w.btCancel->isEnabled() && w.btBrowse->isEnabled());
  EXPECT_TRUE(fx.prompts.allAnswered());
}

TEST(SourceConversionWindow, SaysSoWhenTheConverterIsMissing) {
  Fixture fx;
  // The binary directory given does not exist, so the converter cannot be found beside the IDE.
  TSrcCnvF w(fx.prompts, fx.runner, fx.dir / "no-bin");
  EXPECT_EQ(w.windowTitle().toStdString(), "Source conversion");
  EXPECT_TRUE(w.rbCase[0]->isChecked());

  // With an empty file name OK does nothing, not even prompt.
  w.btOK->click();  // blank name: nothing
  EXPECT_TRUE(fx.prompts.calls.empty());

  WriteFile(fx.dir / "old.src", " nop\n");
  w.edFile->setText(QString::fromStdString(fx.dir / "old.src"));
  w.rbCase[2]->click();
  // "ko2ka" is not installed here, neither beside us nor on PATH.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (fx.dir / "no-bin").c_str(), 1);
  // PATH is narrowed to a missing directory so the lookup on PATH fails too, and it is put back
  // right after the click so later tests see the real PATH.
  fx.prompts.expectMessage();
  w.btOK->click();
  ::setenv("PATH", path.c_str(), 1);
  // A missing program is its own outcome, separate from a failed run.
  EXPECT_EQ(w.lastResult().outcome, ConversionResult::Outcome::NotInstalled);
  EXPECT_EQ(fx.prompts.calls.back().text, "The conversion program is not installed.");
  EXPECT_NE(Text(w.status), "Convertted");
}

TEST(SystemWindow, NewTakesTheNewestAndOkStoresTheChoice) {
  Fixture fx;
  // Two EOS and two EID data files in System give each box two versions, so "new" has a newest one
  // to pick.
  for (const char* f : {"EOS8102.Dat", "EOS8100.Dat", "EID8100.Dat", "EID8101.Dat"})
    WriteFile(fx.dir / ("System/" + std::string(f)), "x");
  ProjectSettings p;
  p.family = "KOR8";
  p.eosVer = "100";
  p.eidVer = "100";
  // An EOS flag of 1 starts EOS on select at 1.00; the EID flag is left as it is, and the dialog
  // starts EID on new with its box disabled.
  p.eosFlg = 1;
  // p is taken by reference and changed only by OK, as the checks at the end show.
  TRosFpgaF w(kEmuBelo, fx.dir / "System", p, {});
  EXPECT_EQ(w.windowTitle().toStdString(), "EOS/EID Version set");
  EXPECT_TRUE(w.rbEosSelect->isChecked());
  EXPECT_TRUE(w.cbRos->isEnabled());
  EXPECT_EQ(w.cbRos->currentText().toStdString(), "1.00");
  EXPECT_TRUE(w.rbEidNew->isChecked());
  EXPECT_FALSE(w.cbFpga->isEnabled());
  // Versions are listed oldest first, so the newest is the last item.
  ASSERT_EQ(w.cbRos->count(), 2);
  EXPECT_EQ(w.cbRos->itemText(1).toStdString(), "1.02");

  // New selects the newest version and locks the box.
  w.rbEosNew->click();
  EXPECT_EQ(w.cbRos->currentText().toStdString(), "1.02");
  EXPECT_FALSE(w.cbRos->isEnabled());
  w.rbEidSelect->click();
  EXPECT_TRUE(w.cbFpga->isEnabled());
  w.cbFpga->setCurrentIndex(w.cbFpga->findText("1.01"));
  w.btOK->click();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  // OK stores flag 0 for new and 1 for select, and the versions in three-digit form without the
  // dot.
  EXPECT_EQ(p.eosFlg, 0);
  EXPECT_EQ(p.eosVer, "102");
  EXPECT_EQ(p.eidFlg, 1);
  EXPECT_EQ(p.eidVer, "101");
}

}  // namespace
}  // namespace tarvik
