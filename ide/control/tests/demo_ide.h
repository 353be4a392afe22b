// The IDE on a copy of the demo project, on the simulated emulator, with our
// own tool chain: the fixture of the tests that drive whole sessions and the
// editors as documents.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "ide/build/editor/editor_manager.h"
#include <Qsci/qsciscintilla.h>

#include "ide/build/build_controller.h"
#include "ide/build/editor/src_form.h"
#include "ide/control/main_window.h"
#include "ide/control/sim_counting.h"
#include "ide/link/emulator_link.h"
#include "ide/session/command_table.h"
#include "ide/views/watch_view.h"
#include "ide/views/windows/view_windows.h"
#include "platform/event_loop_waiter.h"
#include "platform/qt_prompts.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"
#include "sim/inproc.h"

namespace tarvik::testing {

inline std::string SourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DemoIde : public ::testing::Test {
 protected:
  // "Auto save Project": the project and the editors are saved without asking.
  virtual bool autoSave() const { return true; }

  void SetUp() override {
    App();
    char tmpl[] = "/tmp/tarvik-ide-XXXXXX";
    dir = ::mkdtemp(tmpl);
    root = SourceDir() + "/sample";
    std::filesystem::copy(root + "/Projects/demo", dir + "/demo");
    std::filesystem::create_directories(dir + "/config");
    // Recovery files of these tests stay in the test's own folder.
    ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    const char* bin = std::getenv("KOR_BIN_DIR");
    ASSERT_NE(bin, nullptr) << "KOR_BIN_DIR is not set";
    std::ofstream(dir + "/config/voka.env")
        << "[Comm Information]\nCommPort=SIM\nBaudrate=19200\n[System Infomation]\nEmulator=1\n";
    prompts.onFailure = [](const std::string& s) { ADD_FAILURE() << "prompt: " << s; };
    StartOptions o;
    o.paths.installRoot = root;
    o.paths.configDir = dir + "/config";
    o.helpDir = root + "/help";
    o.runStartMessage = false;
    o.prepareSimPort = [](int model, const std::string& r, const std::string& device) {
      korsim::registerFreshSimPort(model, r, device);
    };
    o.simCounting = SimulatorCounting();
    korsim::registerSimPort();
    w = std::make_unique<TTarvikF>(prompts, link, o);
    w->env.currDrvDir = bin;
    w->env.autoSave = autoSave();
    w->resize(1200, 800);
    w->show();
    mainSrc = dir + "/demo/main.src";
    utilSrc = dir + "/demo/util.src";
  }
  void TearDown() override {
    if (w) {
      if (w->session.debugActive) w->Command("StopDebugging1");
      // Whatever a test left modified is dropped without a question.
      for (auto* f : w->editors().forms()) f->setModified(false);
      w->CloseProject();
    }
    w.reset();
    EXPECT_TRUE(prompts.allAnswered()) << "prompts left unanswered";
    std::filesystem::remove_all(dir);
  }

  void openDemo() {
    ASSERT_TRUE(w->OpenProject(dir + "/demo/demo.pjt"));
    w->EnableProjectCommands(w->session.projectOpen);
  }
  // The editor of a file, opened when it is not.
  editor::TSrcFormF* form(const std::string& path) {
    w->editors().OpenSourceWindow(path);
    return w->editors().find(path);
  }
  // Replaces the first occurrence of `from` in the editor's text, as typing would.
  void type(const std::string& path, const std::string& from, const std::string& to) {
    editor::TSrcFormF* f = form(path);
    ASSERT_NE(f, nullptr);
    const std::string text = f->textBytes();
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    f->NewEdit->SendScintilla(QsciScintillaBase::SCI_SETTARGETSTART, static_cast<unsigned long>(at));
    f->NewEdit->SendScintilla(QsciScintillaBase::SCI_SETTARGETEND, static_cast<unsigned long>(at + from.size()));
    f->NewEdit->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, static_cast<unsigned long>(to.size()), to.c_str());
    ASSERT_TRUE(f->isModified());
  }

  // The demo opened, built and started on the simulated emulator, halted.
  void startBuilt() {
    openDemo();
    w->Command(cmd::kBuildAll);
    ASSERT_FALSE(w->build().buildFailed());
    w->Command(cmd::kStartDebugging);
    ASSERT_TRUE(w->session.debugActive);
    ASSERT_EQ(w->session.debugState(), DebugState::Halted);
  }
  // The Watch window open with the demo's LED port as its one item.
  void watchLedPort() {
    w->views()->windows.askWhenWatchEmpty = false;
    w->Command(cmd::kWatch);
    WatchItem led;
    led.kind = kWatchEqu;
    led.name = "LED_PORT";
    led.address = 0xE0;
    ASSERT_TRUE(w->views()->models.watch.AddWatchItem(led));
    w->views()->windows.Sync(ViewKind::Watch);
  }

  std::string dir, root, mainSrc, utilSrc;
  ScriptedPrompts prompts;
  EventLoopWaiter waiter;
  EmulatorLink link{waiter};
  std::unique_ptr<TTarvikF> w;
};

}  // namespace tarvik::testing
