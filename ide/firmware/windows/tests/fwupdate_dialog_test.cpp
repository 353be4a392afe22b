// The firmware update dialog offscreen, over the simulated emulator's loader.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "ide/firmware/windows/fwupdate_dialog.h"
#include "ide/link/emulator_link.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh simulated Dorn engine on the "SIM" port, a scratch directory and scripted
// prompts, with the link configured but not yet opened.
class FwDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    korsim::EngineOptions o;
    o.model = korsim::Model::Dorn;
    // Short erase and blank-check times keep a full update fast while still leaving a window in
    // which the close test can act.
    o.loader.eraseUs = 40000;
    o.loader.blankCheckUs = 10000;
    o.loader.verifyUs = 0;
    korsim::resetSimPort(o);
    korsim::registerSimPort(o);
    char tmpl[] = "/tmp/tarvik-fwdlg-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // Any prompt the test did not script fails the test instead of blocking.
    prompts.onFailure = [](const std::string& s) { ADD_FAILURE() << s; };
    waiter.realSliceMs = 2000;  // the engine's thread may be slow on a loaded machine
    // Running the Qt event loop during each wait lets widget updates and button clicks happen
    // while the update is in progress.
    waiter.onEvents = [] { QCoreApplication::processEvents(); };
    link.setModel(kModelDorn);
    link.portSettings.portName = "SIM";
  }
  void TearDown() override {
    link.CloseLink();
    korsim::resetSimPort();
    fs::remove_all(dir);
  }
  // Controls are found by object name, so renaming one in the dialog breaks these lookups.
  std::string memoText(TFwupdateF& d) {
    return d.findChild<QPlainTextEdit*>("Memo")->toPlainText().toStdString();
  }
  std::string panel(TFwupdateF& d, int i) {
    return d.findChild<QLabel*>(QString("StatusPanel%1").arg(i))->text().toStdString();
  }

  std::string dir;
  FakeClockWaiter waiter;
  EmulatorLink link{waiter};
  ScriptedPrompts prompts;
};

// Checks the layout and the state before any update: the default panel texts, a hidden gauge
// panel, and a link that opens on show and closes on Close.
TEST_F(FwDialogTest, ControlsAndTheirStartingState) {
  TFwupdateF d(link, prompts, dir + "/System");
  d.show();
  EXPECT_EQ(d.windowTitle().toStdString(), "Dorn Firmware Update");
  ASSERT_NE(d.findChild<QToolBar*>("ToolBar1"), nullptr);
  EXPECT_EQ(d.findChild<QToolButton*>("ToolButton1")->text().toStdString(), "Update");
  EXPECT_EQ(d.findChild<QToolButton*>("ToolButton2")->text().toStdString(), "Close");
  ASSERT_NE(d.findChild<QStatusBar*>("StatusBar"), nullptr);
  EXPECT_EQ(panel(d, 0), "Filename:");
  EXPECT_EQ(panel(d, 1), "FileSize:");
  EXPECT_EQ(panel(d, 2), "CheckSum:");
  ASSERT_NE(d.findChild<QProgressBar*>("Gauge"), nullptr);
  EXPECT_FALSE(d.findChild<QWidget*>("Panel1")->isVisible());
  // Showing the form opened the link and points the open dialog at the system files.
  EXPECT_TRUE(link.portOpen());
  EXPECT_EQ(d.initialDir(), dir + "/System");
  EXPECT_EQ(memoText(d), "");
  // Closing the form closes the link.
  d.findChild<QToolButton*>("ToolButton2")->click();
  EXPECT_FALSE(link.portOpen());
}

// A 1100-byte file goes through the whole update from the Update button; the test then checks the
// memo, the panels, the success prompt and the gauge.
TEST_F(FwDialogTest, UpdateRunsFromTheButtonAndShowsItsProgress) {
  const std::string path = dir + "/dorn.Bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 1100; ++i) out.put(static_cast<char>(i));
  }
  TFwupdateF d(link, prompts, dir);
  d.show();
  bool gaugeSeen = false;
  // Wraps the dialog's own gauge handler so the real widget update still runs before its
  // visibility is sampled.
  d.update().onGauge = [&, old = d.update().onGauge](const FirmwareUpdate::Gauge& g) {
    old(g);
    gaugeSeen = gaugeSeen || d.findChild<QWidget*>("Panel1")->isVisible();
  };
  // Two prompts are scripted in order: the file choice, then the result message answered with Ok.
  prompts.expectOpenFile(path).expectMessage(PromptAnswer::Ok);
  d.findChild<QToolButton*>("ToolButton1")->click();
  EXPECT_TRUE(prompts.allAnswered());
  ASSERT_EQ(prompts.calls.size(), 2u);
  EXPECT_EQ(prompts.calls[0].text, "Binary(*.Bin)|*.Bin");
  EXPECT_EQ(prompts.calls[1].caption, "FW Update OK ");
  EXPECT_EQ(prompts.calls[1].text, "Push Reset button");
  EXPECT_EQ(memoText(d), "Flash erase start\nFlash blank check\nFlash erase success\nFlash Write OK");
  EXPECT_EQ(panel(d, 0), "FileName:dorn.Bin");
  EXPECT_EQ(panel(d, 1), "FileSize:1100");
  // Only the "CheckSum:0000" prefix is checked; the rest of the value depends on the file's
  // contents.
  EXPECT_EQ(panel(d, 2).rfind("CheckSum:0000", 0), 0u);
  EXPECT_TRUE(gaugeSeen);
  EXPECT_FALSE(d.findChild<QWidget*>("Panel1")->isVisible());
  EXPECT_TRUE(d.findChild<QToolButton*>("ToolButton1")->isEnabled());
}

// Presses Close as soon as the erase has started, from inside a wait, to check that the update
// stops, the link closes and nothing is left running.
TEST_F(FwDialogTest, ClosingTheDialogDuringTheEraseEndsTheUpdateAndClosesTheLink) {
  const std::string path = dir + "/dorn.Bin";
  std::ofstream(path, std::ios::binary) << std::string(600, 'x');
  TFwupdateF d(link, prompts, dir);
  d.show();
  bool clicked = false;
  // The clicked flag makes Close fire once, even though later waits call this handler again.
  waiter.onEvents = [&] {
    QCoreApplication::processEvents();
    if (!clicked && memoText(d).find("Flash erase start") != std::string::npos) {
      clicked = true;
      d.findChild<QToolButton*>("ToolButton2")->click();
    }
  };
  prompts.expectOpenFile(path);
  d.findChild<QToolButton*>("ToolButton1")->click();
  // The plain event pump is put back so the close handler cannot fire again.
  waiter.onEvents = [] { QCoreApplication::processEvents(); };
  EXPECT_TRUE(clicked);
  EXPECT_EQ(memoText(d), "Flash erase start\nUpdate stopped: the dialog was closed");
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(link.portOpen());
  EXPECT_FALSE(link.commandActive());
  EXPECT_FALSE(d.update().running());
}

// A port path that does not exist: the open error goes to the memo on show, and Update then stops
// at the closed port without a result prompt.
TEST_F(FwDialogTest, APortThatDoesNotOpenIsReportedAndUpdateThenOnlySaysClosedPort) {
  link.portSettings.portName = dir + "/no-such-port";
  TFwupdateF d(link, prompts, dir);
  d.show();
  EXPECT_EQ(memoText(d), "Port open ERROR!!!");
  prompts.expectOpenFile(dir + "/fw.Bin");
  d.findChild<QToolButton*>("ToolButton1")->click();
  EXPECT_EQ(panel(d, 0), "Closed port");
  EXPECT_TRUE(prompts.allAnswered());
}

// A file choice answered with nullopt leaves the panels, the memo and the open link as they were.
TEST_F(FwDialogTest, CancellingTheFileChoiceDoesNothing) {
  TFwupdateF d(link, prompts, dir);
  d.show();
  prompts.expectOpenFile(std::nullopt);
  d.findChild<QToolButton*>("ToolButton1")->click();
  EXPECT_EQ(panel(d, 0), "Filename:");
  EXPECT_EQ(memoText(d), "");
  EXPECT_TRUE(link.portOpen());
}

}  // namespace
}  // namespace tarvik
