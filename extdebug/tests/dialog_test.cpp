// TExtDebugF offscreen: what it shows, the clock box, Cancel and OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>

#include "extdebug/extdebug_dialog.h"
#include "ide/workspace/paths.h"
#include "ide/prompts/scripted_prompts.h"
#include "sim/inproc.h"

namespace fs = std::filesystem;
using namespace tarvik;
using namespace tarvik::extdebug;

namespace {

class ExtDebugDialog : public ::testing::Test {
 protected:
  // Each test gets its own temp dir, with the config under dir/cfg and the installation taken from
  // the sample tree.
  void SetUp() override {
    // The template is a writable array because mkdtemp fills in the XXXXXX in place.
    char t[] = "/tmp/extdebug-dialog-XXXXXX";
    dir = mkdtemp(t);
    const char* src = std::getenv("KOR_SOURCE_DIR");
    inst = FindInstallation(dir + "/cfg", "", std::string(src ? src : ".") + "/sample");
    ASSERT_TRUE(inst.found);
  }
  void TearDown() override {
    fs::remove_all(dir);
    korsim::resetSimPort();
  }
  // The body goes under a "[Project Information]" header, written in binary mode so the bytes land
  // exactly as given.
  void writeSettings(const std::string& body) {
    fs::create_directories(inst.configDir);
    std::ofstream(inst.settingsFile(), std::ios::binary) << "[Project Information]\n" << body;
  }
  // Reads the whole settings file, so byte-for-byte comparisons before and after a dialog are
  // possible.
  std::string settingsText() {
    std::string s;
    ReadFileBytes(inst.settingsFile(), &s);
    return s;
  }
  // Looks up a child widget by object name; when it is absent, the failure names the widget and
  // nullptr is returned.
  template <typename T>
  T* find(TExtDebugF& d, const char* name) {
    T* w = d.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  std::string dir;
  Installation inst;
  ScriptedPrompts prompts;
};

TEST_F(ExtDebugDialog, ShowsTheStoredSettings) {
  // A device directory with both namings of one part.
  fs::create_directories(dir + "/dev");
  // The same .Dev file is copied under both part names, so the two namings resolve to one device.
  fs::copy_file(inst.devDrvDir + "/88C9001.Dev", dir + "/dev/88C9001.Dev");
  fs::copy_file(inst.devDrvDir + "/88C9001.Dev", dir + "/dev/V7C8901.Dev");
  inst.devDrvDir = dir + "/dev";
  // EmulatorVer=3 selects the Dorn, which turns on the firmware button. CommPort=USB leaves the
  // baud rate box disabled.
  writeSettings("Device=V7C8901\nClockValue=8000\nEmulatorVer=3\nCommPort=USB\nBaudrate=57600\n");
  TExtDebugF d(TExtDebugF::Variant::Library, prompts, inst);
  d.show();
  EXPECT_EQ(d.windowTitle(), "Tarvik Interface DLL v1.33");
  EXPECT_EQ(find<QComboBox>(d, "cbEmulator")->currentText(), "Tarvik Dorn");
  EXPECT_TRUE(find<QToolButton>(d, "sbFirmware")->isEnabled());
  EXPECT_TRUE(find<QRadioButton>(d, "rbNew")->isChecked());
  EXPECT_EQ(find<QComboBox>(d, "cbDevice")->currentText(), "V7C8901");
  EXPECT_EQ(find<QLineEdit>(d, "edFreq")->text(), "  8.000");
  EXPECT_EQ(find<QComboBox>(d, "cbCommport")->currentText(), "USB");
  EXPECT_FALSE(find<QComboBox>(d, "cbBaudrate")->isEnabled());
  // The library variant hides the browse button and the debugger panel.
  EXPECT_FALSE(find<QPushButton>(d, "btBrowse")->isVisible());
  EXPECT_FALSE(find<QLabel>(d, "pnlDebugger")->isVisible());

  // Switching the emulator to another model disables the Dorn buttons.
  find<QComboBox>(d, "cbEmulator")->setCurrentIndex(1);
  EXPECT_FALSE(find<QToolButton>(d, "sbReset")->isEnabled());
  // Old naming: the name converts; back again.
  find<QRadioButton>(d, "rbOld")->click();
  EXPECT_EQ(find<QComboBox>(d, "cbDevice")->currentText(), "88C9001");
  find<QRadioButton>(d, "rbNew")->click();
  EXPECT_EQ(find<QComboBox>(d, "cbDevice")->currentText(), "V7C8901");
  EXPECT_EQ(find<QComboBox>(d, "cbDevice")->count(), 1);
  EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(ExtDebugDialog, KindThatCannotConvertStaysAsItWas) {
  // 88C9002 has no new-style counterpart, so the switch is refused with an Error message, the old
  // radio button stays checked and the name is unchanged.
  writeSettings("Device=88C9002\n");  // no new-style file of it in the sample
  TExtDebugF d(TExtDebugF::Variant::Library, prompts, inst);
  d.show();
  prompts.expectMessage();
  find<QRadioButton>(d, "rbNew")->click();
  ASSERT_EQ(prompts.calls.size(), 1u);
  EXPECT_EQ(prompts.calls[0].caption, "Error");
  EXPECT_TRUE(find<QRadioButton>(d, "rbOld")->isChecked());
  EXPECT_EQ(find<QComboBox>(d, "cbDevice")->currentText(), "88C9002");
}

TEST_F(ExtDebugDialog, ClockBoxRules) {
  writeSettings("ClockValue=5000\n");
  TExtDebugF d(TExtDebugF::Variant::Library, prompts, inst);
  d.show();
  QLineEdit* ed = find<QLineEdit>(d, "edFreq");
  // "80.5" is out of range. edFreqExit reports false, shows the range message and rewrites the box
  // to "80.000".
  ed->setText("80.5");
  prompts.expectMessage();
  EXPECT_FALSE(d.edFreqExit());
  EXPECT_EQ(ed->text(), "80.000");
  ASSERT_EQ(prompts.calls.size(), 1u);
  EXPECT_EQ(prompts.calls[0].text, kClockRangeMessage);
  // After spin(1) the value stays 80.000 but is padded to seven characters, like the stored value
  // at load.
  d.spin(1);
  EXPECT_EQ(ed->text(), " 80.000");
  ed->setText("1.5");
  EXPECT_TRUE(d.edFreqExit());
}

TEST_F(ExtDebugDialog, CancelLeavesTheFileOkWritesIt) {
  korsim::registerFreshSimPort(1, inst.root, "88C9001");
  // The "; mine" line shows whether lines the dialog does not own survive a write.
  writeSettings("Device=88C9001\nClockValue=5000\nEmulatorVer=1\nCommPort=SIM\n; mine\n");
  const std::string before = settingsText();
  {
    TExtDebugF d(TExtDebugF::Variant::Library, prompts, inst);
    d.show();
    find<QLineEdit>(d, "edFreq")->setText("9.000");
    find<QComboBox>(d, "cbBaudrate")->setCurrentText("38400");
    // BitBtn3 is Cancel. Edits to the clock and baud rate are dropped, and the file stays
    // byte-identical.
    find<QPushButton>(d, "BitBtn3")->click();
  }
  EXPECT_EQ(settingsText(), before);

  TExtDebugF d(TExtDebugF::Variant::Library, prompts, inst);
  d.pauses() = {0, 0, 0};
  d.show();
  find<QLineEdit>(d, "edFreq")->setText("9.000");
  // BitBtn2Click is OK. It writes ClockValue in kHz (9.000 MHz gives 9000) and keeps the foreign
  // comment line.
  d.BitBtn2Click();
  EXPECT_TRUE(prompts.calls.empty()) << (prompts.calls.empty() ? "" : prompts.calls[0].text);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  const std::string after = settingsText();
  EXPECT_NE(after.find("ClockValue=9000"), std::string::npos) << after;
  EXPECT_NE(after.find("; mine"), std::string::npos);
}

TEST_F(ExtDebugDialog, SetWritesTheFileEvenWhenThePortFails) {
  writeSettings("Device=88C9001\nEmulatorVer=1\nCommPort=/nonexistent/tty\n; mine\n");
  TExtDebugF d(TExtDebugF::Variant::Library, prompts, inst);
  d.pauses() = {0, 0, 0};
  prompts.expectMessage();
  // ApplyStored fails because the port cannot be opened, yet the settings file is still written.
  EXPECT_FALSE(d.ApplyStored());
  ASSERT_FALSE(prompts.calls.empty());
  EXPECT_EQ(prompts.calls[0].text, "Can not open commport...");
  const std::string after = settingsText();
  // Baudrate was absent from the input, so the write fills it in as 19200.
  EXPECT_NE(after.find("Baudrate=19200"), std::string::npos) << after;  // every key written
  EXPECT_NE(after.find("CommPort=/nonexistent/tty"), std::string::npos) << after;
  EXPECT_NE(after.find("; mine"), std::string::npos) << after;
}

TEST_F(ExtDebugDialog, NoInstallationSaysSoAndDoesNothing) {
  Installation none = FindInstallation(dir + "/cfg", "", "");
  prompts.expectMessage();
  // The constructor itself shows the error when no installation is found, and it creates no
  // settings file.
  TExtDebugF d(TExtDebugF::Variant::Library, prompts, none);
  EXPECT_FALSE(d.installationFound());
  ASSERT_EQ(prompts.calls.size(), 1u);
  EXPECT_EQ(prompts.calls[0].text, "Cannot find Tarvik package...");
  EXPECT_EQ(prompts.calls[0].caption, "Error");
  EXPECT_FALSE(FileExists(none.settingsFile()));
}

TEST_F(ExtDebugDialog, ProgramVariantLaunchesOrSaysFileNotFound) {
  korsim::registerFreshSimPort(1, inst.root, "88C9001");
  const std::string program = dir + "/cc";
  // The stored ExtDebug path points at a file that does not exist.
  writeSettings("Device=88C9001\nEmulatorVer=1\nCommPort=SIM\nExtDebug=" + dir + "/missing\n");
  {
    TExtDebugF d(TExtDebugF::Variant::Program, prompts, inst);
    d.pauses() = {0, 0, 0};
    d.show();
    // The program variant has its own title and shows the browse button.
    EXPECT_EQ(d.windowTitle(), "C compiler run V1.33");
    EXPECT_TRUE(find<QPushButton>(d, "btBrowse")->isVisible());
    prompts.expectMessage();
    d.BitBtn2Click();
    ASSERT_EQ(prompts.calls.size(), 1u);
    EXPECT_EQ(prompts.calls[0].text, "File not found...");
    // The missing program gives one message, yet the dialog is accepted.
    EXPECT_EQ(d.result(), QDialog::Accepted);  // closes anyway, saving the settings
  }
  std::ofstream(program) << "#!/bin/sh\n";
  prompts.calls.clear();
  // Browse is scripted to return the new script, and the start request to succeed; the start
  // prompt carries the program path as its caption.
  prompts.expectOpenFile(program).expectStart(true);
  TExtDebugF d(TExtDebugF::Variant::Program, prompts, inst);
  d.pauses() = {0, 0, 0};
  d.show();
  d.btBrowseClick();
  d.BitBtn2Click();
  ASSERT_EQ(prompts.calls.size(), 2u);
  EXPECT_EQ(prompts.calls[1].caption, program);
  EXPECT_NE(settingsText().find("ExtDebug=" + program), std::string::npos);
}

// The click blocks in the update dialog's modal loop. Timers still fire there, so the 20 ms poll
// can see the dialog, read its title and port state, and close it.
TEST_F(ExtDebugDialog, FirmwareButtonOpensTheUpdateOnTheChosenPort) {
  korsim::registerFreshSimPort(3, inst.root, "");
  writeSettings("EmulatorVer=3\nCommPort=SIM\n");
  TExtDebugF d(TExtDebugF::Variant::Library, prompts, inst);
  d.show();
  QString title;
  bool portOpen = false;
  // The button pauses before the update dialog opens: look until it is there.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == &d) return;
    title = w->windowTitle();
    portOpen = d.configurator().link().portOpen();
    poll.stop();
    w->close();
  });
  poll.start(20);
  find<QToolButton>(d, "sbFirmware")->click();
  EXPECT_EQ(title, "Dorn Firmware Update");
  EXPECT_TRUE(portOpen);  // the update dialog opened "SIM"
  // Once the update dialog is closed, the link's port is closed again.
  EXPECT_FALSE(d.configurator().link().portOpen());
}

TEST_F(ExtDebugDialog, ResetButtonSendsTheResetTextAndCloses) {
  korsim::registerFreshSimPort(3, inst.root, "");
  writeSettings("EmulatorVer=3\nCommPort=SIM\n");
  TExtDebugF d(TExtDebugF::Variant::Library, prompts, inst);
  d.show();
  EmulatorLink& link = d.configurator().link();
  link.StartCommLog();
  find<QToolButton>(d, "sbReset")->click();
  EXPECT_FALSE(link.portOpen());
  const auto& log = link.commLog();
  // The comm log holds one marker and one frame; the frame's hex text starts with four spaces,
  // which sentCommands in the apply tests drops.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "    5A6F776871764E7079696F212121");  // "ZowhqvNpyio!!!" unframed
}

// The library called beside this program's application, from another thread: refused.
TEST_F(ExtDebugDialog, LibraryRefusesAnotherThreadThanTheApplications) {
  // This loads the built library into the test process, where main's QApplication already exists.
  void* lib = dlopen(TARVIKDLL_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto set = reinterpret_cast<void (*)()>(dlsym(lib, "Belo_Config_Set"));
  ASSERT_NE(set, nullptr);
  testing::internal::CaptureStderr();
  // Called from a new thread, the library finds an application that runs on another thread, so it
  // prints a message containing "thread" and returns.
  std::thread([set] { set(); }).join();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("thread"), std::string::npos);
}

// On this program's thread the library uses its application (a second one would abort).
TEST_F(ExtDebugDialog, LibraryUsesTheHostsApplication) {
  writeSettings("EmulatorVer=1\nCommPort=/nonexistent/tty\n");
  // The library's settings file is pointed at the temp dir through XDG_CONFIG_HOME, and the
  // settings are copied there as Dorod.env.
  setenv("XDG_CONFIG_HOME", (dir + "/cfg-home").c_str(), 1);
  fs::create_directories(dir + "/cfg-home/tarvik");
  fs::copy_file(inst.settingsFile(), dir + "/cfg-home/tarvik/Dorod.env");
  setenv("TARVIK_ROOT", inst.root.c_str(), 1);
  // With autoclose set, the library prints its messages to standard error as "tarvikdll message
  // [caption] text" instead of showing them.
  setenv("TARVIK_DLL_TEST_AUTOCLOSE", "ok", 1);
  void* lib = dlopen(TARVIKDLL_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto set = reinterpret_cast<void (*)()>(dlsym(lib, "Belo_Config_Set"));
  ASSERT_NE(set, nullptr);
  testing::internal::CaptureStderr();
  set();
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("TARVIK_DLL_TEST_AUTOCLOSE");
  // The bad port's message reaches standard error with the caption "warning".
  EXPECT_NE(err.find("[warning] Can not open commport..."), std::string::npos) << err;
  // qApp is still the one instance, so the library made no application of its own.
  EXPECT_EQ(QCoreApplication::instance(), qApp);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest runs first and removes its own flags from argv before QApplication reads the
  // rest.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
