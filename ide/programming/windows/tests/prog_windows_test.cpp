// The OTP/MTP and PROM dialogs and the status window offscreen, over their
// models with a link that is not open: controls by name, the device's panels,
// availability by memory type, refusals and failures as message boxes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ide/link/waiter.h"
#include "ide/programming/windows/prog_windows.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/project.h"
#include "ide/prompts/scripted_prompts.h"
#include "platform/tests/qt_app.h"

namespace tarvik {
namespace {

std::string Text(const QLabel* l) { return l->text().toStdString(); }
std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

struct StubServices : ProgrammingServices {
  bool downloaded = true;
  Status DetectEmulator() override { return Status::Ok(); }
  Status PrepareSystemFiles() override { return Status::Ok(); }
  std::string downloadedPath;
  Status DownloadImage(const std::string& path, int, int) override {
    downloadedPath = path;
    return Status::Ok();
  }
  Status DownloadEid(const std::string&) override { return Status::Ok(); }
  std::string LoadedFamily() override { return "KOR8"; }
  void PodFamilyChanged(const std::string&) override {}
  std::string EidVersion() override { return "100"; }
  bool ProgramDownloaded() override { return downloaded; }
  void SetProgramDownloaded(bool on) override { downloaded = on; }
};

struct Fixture {
  Fixture() {
    testing::App();
    prompts.onFailure = [](const std::string& m) { ADD_FAILURE() << "unexpected prompt: " << m; };
    const char* src = std::getenv("KOR_SOURCE_DIR");
    root = std::string(src ? src : ".") + "/sample";
    link.setModel(kEmuArdo);  // model 0: the pod check passes without an emulator
  }
  ProgrammingContext context(ProjectSettings* project = nullptr) {
    return ProgrammingContext{link, prompts, services, env, project, root};
  }
  PollWaiter waiter;
  EmulatorLink link{waiter};
  ScriptedPrompts prompts;
  StubServices services;
  EnvironmentSettings env;
  std::string root;
};

QRadioButton* Function(TOTPprogF& w, const char* name) {
  return w.findChild<QRadioButton*>(name);
}

TEST(OtpWindow, DevicePanelsAndFunctionsFollowTheModel) {
  Fixture fx;
  auto ctx = fx.context();
  OtpModel model(ctx);
  TOTPprogF w(model);
  EXPECT_EQ(w.windowTitle().toStdString(), "OTP/MTP");
  ASSERT_GE(w.cbDevice->count(), 3);
  EXPECT_FALSE(w.pnlMessage->isVisibleTo(&w));  // models 0 to 2 need no power adapter
  for (const char* name : {"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton4",
                           "RadioButton5", "RadioButton6", "RadioButton7", "RadioButton8", "Mtp0",
                           "Mtp1", "MTP2", "MTP3"})
    EXPECT_NE(Function(w, name), nullptr) << name;

  w.cbDevice->setCurrentIndex(w.cbDevice->findText("88C9002"));  // MTP, 3.3 V, 12.5 V
  EXPECT_EQ(Text(w.pnlVcc), "Vcc : 3.3 v");
  EXPECT_EQ(Text(w.pnlVpp), "Vpp : 12.5 v");
  EXPECT_EQ(Text(w.edSaddr), "0000");
  EXPECT_EQ(Text(w.edEaddr), "0FFF");
  EXPECT_TRUE(Function(w, "RadioButton3")->isChecked());
  EXPECT_TRUE(Function(w, "Mtp0")->isEnabled());
  EXPECT_TRUE(Function(w, "MTP3")->isEnabled());
  EXPECT_EQ(fx.env.devName, "88C9002");

  w.cbDevice->setCurrentIndex(w.cbDevice->findText("88C9001"));  // OTP
  EXPECT_FALSE(Function(w, "Mtp0")->isEnabled());
  EXPECT_FALSE(Function(w, "MTP3")->isEnabled());
  EXPECT_TRUE(Function(w, "Mtp1")->isEnabled());
  EXPECT_TRUE(Function(w, "MTP2")->isEnabled());

  Function(w, "RadioButton4")->click();
  EXPECT_EQ(model.operation(), kOpVerifyMemory);

  {
    TAutoOptionDlgF d(model, &w);
    EXPECT_EQ(d.windowTitle().toStdString(), "Auto Programming Option");
    EXPECT_FALSE(d.cbErase->isEnabled());
    EXPECT_FALSE(d.cbHardLock->isEnabled());
    d.cbSmart->setChecked(true);
    d.Ok();
    EXPECT_TRUE(model.options().smartOption);
  }
}

TEST(OtpWindow, RefusalsAndFailuresAreShownAndTheDialogStays) {
  Fixture fx;
  auto ctx = fx.context();
  OtpModel model(ctx);
  TOTPprogF w(model);
  w.cbDevice->setCurrentIndex(w.cbDevice->findText("88C9001"));  // 0000..3FFF
  Function(w, "RadioButton3")->click();

  fx.prompts.expectMessage();
  w.edEaddr->setText("4000");  // beyond the device
  w.btOK->click();
  ASSERT_FALSE(fx.prompts.calls.empty());
  EXPECT_EQ(fx.prompts.calls.back().caption, "Warning");
  EXPECT_EQ(fx.prompts.calls.back().text, "Address out of range...");

  // A proper range on a link that is not open: the command cannot be sent.
  w.edEaddr->setText("3FFF");
  fx.prompts.expectMessage();
  w.btOK->click();
  EXPECT_TRUE(fx.prompts.allAnswered());
  EXPECT_FALSE(fx.link.commandActive());
  EXPECT_TRUE(w.btOK->isEnabled());
  // The dialog stays on top: every box it raised belongs to it, not to the
  // main window behind it.
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  for (const auto& call : fx.prompts.calls) EXPECT_EQ(call.owner, &w) << call.text;
}

// The hex file chooser belongs to the dialog too; closed, the dialog owns
// nothing any more.
TEST(OtpWindow, TheFileChooserBelongsToTheDialog) {
  Fixture fx;
  auto ctx = fx.context();
  OtpModel model(ctx);
  {
    TOTPprogF w(model);
    Function(w, "RadioButton8")->click();
    fx.prompts.expectOpenFile(std::nullopt);  // "Select hex file", cancelled
    w.btOK->click();
    EXPECT_TRUE(fx.prompts.allAnswered());
    ASSERT_EQ(fx.prompts.calls.size(), 1u);
    EXPECT_EQ(fx.prompts.calls[0].owner, &w);
  }
  EXPECT_EQ(fx.prompts.owner(), nullptr);
}

TEST(OtpWindow, WithoutADownloadOnlyDownloadIsOffered) {
  Fixture fx;
  fx.services.downloaded = false;
  auto ctx = fx.context();
  OtpModel model(ctx);
  TOTPprogF w(model);
  EXPECT_TRUE(Function(w, "RadioButton8")->isChecked());
  for (const char* name : {"RadioButton1", "RadioButton3", "RadioButton6", "Mtp0"})
    EXPECT_FALSE(Function(w, name)->isEnabled()) << name;
  w.cbViewMemory->click();  // refused while "Download file" is chosen
  EXPECT_FALSE(w.cbViewMemory->isChecked());
  EXPECT_FALSE(w.memory->isVisibleTo(&w));
}

TEST(PromWindow, EndFromTheDeviceAndPageTypeOnlyForEeprom) {
  Fixture fx;
  ProjectSettings project;
  project.projectPath = "/tmp/none/demo.pjt";
  project.device = "V7C890F";  // new naming, size code F: 256 Kbytes
  auto ctx = fx.context(&project);
  PromModel model(ctx);
  TPROMprogF w(model);
  EXPECT_EQ(w.windowTitle().toStdString(), "PROM Programming");
  EXPECT_EQ(Text(w.edEaddr), "03FFFF");  // six digits fit the edit
  EXPECT_EQ(Text(w.edSaddr), "0");
  EXPECT_TRUE(w.rbEprom->isChecked());
  EXPECT_FALSE(w.rgPagetype->isEnabled());
  EXPECT_TRUE(w.rbPage[1]->isChecked());
  // A typed address survives the refresh the next click brings.
  w.edEaddr->setText("0FFF");
  w.rbEeprom->click();
  EXPECT_EQ(Text(w.edEaddr), "0FFF");
  EXPECT_EQ(model.endText, "0FFF");
  EXPECT_TRUE(model.eeprom);
  EXPECT_TRUE(w.rgPagetype->isEnabled());
  w.rbPage[3]->click();
  EXPECT_EQ(model.pageType, 3);
  ASSERT_EQ(w.functions.size(), 6u);
  EXPECT_EQ(w.functions[3].second->text().toStdString(), "&Verify PROM checksum");

  // End below start: refused before anything is sent.
  w.edSaddr->setText("100");
  w.edEaddr->setText("FF");
  fx.prompts.expectMessage();
  w.btOK->click();
  EXPECT_TRUE(fx.prompts.allAnswered());
  EXPECT_EQ(fx.prompts.calls.back().caption, "Warning");
  EXPECT_EQ(fx.prompts.calls.back().owner, &w);
}

// OK on an empty address edit says so and puts the focus there; a hex file
// named without its extension is found with the default one.
TEST(PromWindow, EmptyAddressTakesTheFocusAndFilesGetTheirExtension) {
  Fixture fx;
  auto ctx = fx.context();
  PromModel model(ctx);
  TPROMprogF w(model);
  struct Case { const char* start; const char* end; QLineEdit* focus; } cases[] = {
      {"", "1FFF", w.edSaddr}, {"0", " ", w.edEaddr}, {"0", "1G", w.edEaddr}};
  for (const auto& c : cases) {
    w.edSaddr->setText(c.start);
    w.edEaddr->setText(c.end);
    w.btOK->setFocus();
    fx.prompts.expectMessage();
    w.btOK->click();
    EXPECT_EQ(w.focusWidget(), c.focus) << c.start << "/" << c.end;
    EXPECT_EQ(fx.prompts.calls.back().owner, &w);
  }
  const std::string dir = ::testing::TempDir() + "promext";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/prog.hex") << ":00000001FF\n";
  w.findChild<QRadioButton*>("RadioButton8")->click();  // "&Download file"
  fx.prompts.expectOpenFile(dir + "/prog");
  w.btOK->click();
  EXPECT_TRUE(fx.prompts.allAnswered());
  EXPECT_EQ(fx.services.downloadedPath, dir + "/prog.hex");
  std::filesystem::remove_all(dir);
}

TEST(StatusWindow, ShowsTheFieldsAndEndsThroughItsButtons) {
  Fixture fx;
  StatusJob job;
  job.op = kOpProgram;
  job.start = 0;
  job.end = 0x0FFF;
  ProgStatus status(fx.link, fx.prompts, job);
  status.title = "Programming";
  TOTPstatF w(status);
  EXPECT_EQ(w.windowTitle().toStdString(), "Programming");
  // A caption without buttons, and a size of its own.
  const Qt::WindowFlags flags = w.windowFlags();
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & (Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                        Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));
  EXPECT_EQ(w.layout()->sizeConstraint(), QLayout::SetFixedSize);
  status.message = "Programming ...";
  status.progress = 0x800;
  status.percentText = "50%";
  status.checksumText = "0x1234";
  status.onChange();
  EXPECT_EQ(Text(w.pnlMsg), "Programming ...");
  EXPECT_EQ(Text(w.pnlCheckSum), "0x1234");
  EXPECT_EQ(Text(w.lbPer), "50%");
  EXPECT_EQ(w.pbOTP->maximum(), 0x0FFF);
  EXPECT_EQ(w.pbOTP->value(), 0x800);

  // The wait ends at once: no command is active on this link.
  w.Start();
  EXPECT_EQ(Text(w.pnlMsg), "Programming Failed!!!");
  EXPECT_TRUE(w.btClose->isEnabled());
  EXPECT_TRUE(w.btContinue->isEnabled());
  w.btContinue->click();
  EXPECT_EQ(w.result(), TOTPstatF::kContinue);

  // Shown modally: the start request runs by itself, Close ends it.
  fx.link.setCommandActive(false);
  ProgStatus again(fx.link, fx.prompts, job);
  again.title = "Programming";
  QTimer::singleShot(0, [] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* s = qobject_cast<TOTPstatF*>(top); s && s->isVisible()) {
        QTimer::singleShot(0, s->btClose, &QPushButton::click);
      }
  });
  EXPECT_EQ(ShowStatusWindow(again, nullptr), ProgStatus::Close::Closed);
  EXPECT_FALSE(fx.link.commandActive());
}

}  // namespace
}  // namespace tarvik
