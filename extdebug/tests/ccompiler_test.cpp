// The IDE's "C compiler Run..." dialog against the simulated emulator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ide/control/ccompiler_dialog.h"
#include "ide/link/emulator_link.h"
#include "ide/prompts/scripted_prompts.h"
#include "sim/inproc.h"

namespace fs = std::filesystem;
using namespace tarvik;

namespace {

class CCompilerRun : public ::testing::Test {
 protected:
  // Each test starts from a Belo project on "SIM" at 8000 kHz, with the device and system dirs
  // taken from the sample tree.
  void SetUp() override {
    const char* src = std::getenv("KOR_SOURCE_DIR");
    const std::string root = std::string(src ? src : ".") + "/sample";
    v.device = "88C9001";
    v.clockKHz = 8000;
    v.haveProject = true;
    v.port = "SIM";
    v.deviceDir = root + "/include/dev";
    v.systemDir = root + "/System";
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    char t[] = "/tmp/ccompiler-XXXXXX";
    dir = mkdtemp(t);
    program = dir + "/cc";
    // A one-line shell script is written so the external program path exists.
    std::ofstream(program) << "#!/bin/sh\n";
    v.extDebug = program;
    korsim::registerFreshSimPort(kModelBelo, root, "88C9001");
  }
  void TearDown() override {
    link.CloseLink();
    korsim::resetSimPort();
    fs::remove_all(dir);
  }

  std::string dir, program;
  CCompilerValues v;
  PollWaiter waiter;
  EmulatorLink link{waiter};
  ScriptedPrompts prompts;
};

// For the Ardo, Run accepts without opening the port, and no system files reach the engine.
TEST_F(CCompilerRun, ArdoStartsWithoutEmulatorTraffic) {
  v.model = kModelArdo;
  link.setModel(kModelArdo);
  CCompilerDialog d(link, prompts, v);
  d.RunClick();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_FALSE(link.portOpen());
  EXPECT_EQ(korsim::simEngine().eosVersion(), 0u);
  EXPECT_EQ(d.values().extDebug, program);
}

TEST_F(CCompilerRun, PreparesTheEmulatorThenNeedsTheProgram) {
  v.model = kModelBelo;
  link.setModel(kModelBelo);
  CCompilerDialog d(link, prompts, v);
  // The stored 8000 kHz is shown as MHz, padded to seven characters.
  EXPECT_EQ(d.findChild<QLineEdit*>("edFreq")->text(), "  8.000");
  prompts.expectOpenFile(dir + "/missing");
  d.BrowseClick();
  // Calls are cleared after Browse, so the assertion below counts only what Run shows.
  prompts.calls.clear();
  prompts.expectMessage();
  d.RunClick();
  // Run prepares the emulator without any message, then stops at the missing program.
  ASSERT_EQ(prompts.calls.size(), 1u) << prompts.calls[0].text;  // no message of the preparation
  EXPECT_EQ(prompts.calls[0].text, "File not found...");
  EXPECT_NE(d.result(), QDialog::Accepted);  // stays open
  EXPECT_EQ(d.values().extDebug, dir + "/missing");  // yet the path is stored
  link.CloseLink();
  // After the link is closed, the engine holds system files and a clock within 16 kHz of 8000.
  EXPECT_NE(korsim::simEngine().eosVersion(), 0u);
  EXPECT_NEAR(static_cast<int>(korsim::simEngine().clockKHz()), 8000, 16);
}

TEST_F(CCompilerRun, ClockEntryIsChecked) {
  v.model = kModelBelo;
  link.setModel(kModelBelo);
  CCompilerDialog d(link, prompts, v);
  // A lone "." counts as no clock. Run then shows one message, rewrites the box to "0.000" and
  // keeps the dialog open.
  d.findChild<QLineEdit*>("edFreq")->setText(".");
  prompts.expectMessage();
  d.RunClick();
  ASSERT_EQ(prompts.calls.size(), 1u);
  EXPECT_EQ(prompts.calls[0].text, "Set CPU clock!!!");
  EXPECT_EQ(d.findChild<QLineEdit*>("edFreq")->text(), "0.000");
  EXPECT_NE(d.result(), QDialog::Accepted);
}

}  // namespace

// InitGoogleTest runs first and removes its own flags from argv before QApplication reads the
// rest. The widget tests need the QApplication.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
