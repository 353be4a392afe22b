// The programming round trip on the simulated emulator, end to end: the demo
// linked as Intel hex, downloaded through the OTP/MTP dialog, programmed into
// the simulated part, the emulator's memory overwritten, the part copied back,
// the checksums compared, and start..end saved and compared with the input
// filled with 0xFF over the same range (srec_cat, srec_cmp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ide/programming/otp_model.h"
#include "ide/programming/prom_model.h"
#include "ide/programming/session_services.h"
#include "ide/session/testing/demo_session.h"
#include "ide/workspace/environment.h"
#include "ide/prompts/scripted_prompts.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

int run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

class ProgrammingRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    demo = test::BuildDemo("progrt");
    ASSERT_TRUE(demo.ok()) << demo.error;
    const char* bin = std::getenv("KOR_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    hexPath = (demo.demoDir() / "demo.hex").string();
    // Linked once more as plain Intel hex.
    ASSERT_EQ(run("cd '" + demo.demoDir().string() + "' && '" + bin + "/korasm' -88 -ci -o demo main.src util.src"), 0);
    root = test::SampleRoot();
    test::UseSampleInstallation(root, demo.dir / "config");
    ASSERT_EQ(test::OpenDemoProject(demo.projectFile(), root, korsim::registerFreshSimPort, project, device, link), "");
    prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
  }
  void TearDown() override {
    link.CloseLink();
    EXPECT_TRUE(prompts.allAnswered());
    demo.remove();
  }

  std::unique_ptr<OtpModel> dialog() {
    auto m = std::make_unique<OtpModel>(ctx);
    m->statusTickMs = 100;
    m->showStatus = [this](ProgStatus& s) {
      s.Run();
      statusChecksum = s.checksumText;
      statusMessage = s.message;
      s.CloseWindow();
      return ProgStatus::Close::Closed;
    };
    env.devName = "";  // the project's device
    m->Show();
    return m;
  }
  bool ok(OtpModel& m, int op) {
    m.SelectOperation(op);
    EXPECT_EQ(m.operation(), op);
    return m.Ok().ok();
  }

  test::DemoBuild demo;
  std::string root, hexPath;
  ProjectSettings project;
  RegisterModel device;
  PollWaiter waiter;
  RecordingPrompts linkMessages;
  EmulatorLink link{waiter};
  ScriptedPrompts prompts;
  Startup startup{link, linkMessages, StartupSettings{}, nullptr};
  bool downloaded = false;
  SessionProgrammingServices services{startup, link, &project, downloaded};
  EnvironmentSettings env;
  ProgrammingContext ctx{link, prompts, services, env, &project, ""};
  std::string statusChecksum, statusMessage;
};

TEST_F(ProgrammingRoundTrip, DownloadProgramCopySaveAndCompare) {
  startup.settings = test::ProjectStartup(project, root);
  ctx.installRoot = root;
  auto m = dialog();
  ASSERT_NE(m->device(), nullptr);
  EXPECT_EQ(m->device()->name, project.device);
  EXPECT_EQ(m->operation(), kOpDownload);

  prompts.expectOpenFile(hexPath);
  ASSERT_TRUE(ok(*m, kOpDownload)) << (linkMessages.messages.empty() ? "" : linkMessages.messages.back().text);
  EXPECT_EQ(m->caption, "OTP Programming - " + hexPath);
  EXPECT_EQ(m->operation(), kOpProgram);
  EXPECT_EQ(project.clockValue, 5000);  // the clock came back

  m->endText = "0FFF";
  ASSERT_TRUE(ok(*m, kOpProgram)) << statusMessage;
  ASSERT_TRUE(ok(*m, kOpVerifyMemory)) << statusMessage;
  const auto imageSum = m->verifiedChecksum();
  ASSERT_TRUE(imageSum.has_value());

  // Overwrite the emulator's memory, then copy the part back.
  ASSERT_EQ(m->memory.Fill("0000", "0FFF", "00"), ProgMemoryView::FillOutcome::Done);
  ASSERT_TRUE(ok(*m, kOpVerifyMemory));
  EXPECT_EQ(*m->verifiedChecksum(), 0);
  ASSERT_TRUE(ok(*m, kOpCopy)) << statusMessage;
  ASSERT_TRUE(ok(*m, kOpVerifyMemory));
  EXPECT_EQ(m->verifiedChecksum(), imageSum);
  ASSERT_TRUE(ok(*m, kOpVerifyDevice));
  EXPECT_EQ(statusChecksum, "0x" + HexText(*imageSum, 4));

  const std::string saved = (demo.dir / "saved.hex").string();
  const std::string expected = (demo.dir / "expected.hex").string();
  prompts.expectSaveFile(saved);
  ASSERT_TRUE(ok(*m, kOpSave));
  ASSERT_EQ(run("srec_cat '" + hexPath + "' -intel -crop 0 0x1000 -fill 0xFF 0 0x1000 -o '" + expected + "' -intel"), 0);
  EXPECT_EQ(run("srec_cmp '" + expected + "' -intel '" + saved + "' -intel"), 0);
}

// A pod of another family: its interface file goes in and the image must be
// downloaded again.
TEST_F(ProgrammingRoundTrip, PodOfAnotherFamily) {
  startup.settings = test::ProjectStartup(project, root);
  ctx.installRoot = root;
  auto m = dialog();
  prompts.expectOpenFile(hexPath);
  ASSERT_TRUE(ok(*m, kOpDownload));
  startup.settings.family = "KOR4";  // the system files were loaded for another family
  m->SelectOperation(kOpProgram);
  EXPECT_FALSE(m->Ok());
  EXPECT_EQ(project.family, "KOR8");
  EXPECT_EQ(m->operation(), kOpDownload);
  EXPECT_FALSE(m->enabled(kOpProgram));
  EXPECT_FALSE(downloaded);
}

// The PROM dialog: download (kind 0), the pod check through the emulator's
// version, programming and the memory checksum.
TEST_F(ProgrammingRoundTrip, PromDownloadAndProgram) {
  startup.settings = test::ProjectStartup(project, root);
  PromModel p(ctx);
  p.statusTickMs = 100;
  p.Show();
  EXPECT_EQ(p.operation(), kOpDownload);
  EXPECT_EQ(p.endText, "03FF");  // "88C9001": the old naming's last digits give 1 Kbyte
  prompts.expectOpenFile(hexPath);
  ASSERT_TRUE(p.Ok());
  EXPECT_EQ(p.caption, "PROM Programming - " + hexPath);
  EXPECT_EQ(project.clockValue, 5000);
  p.startText = "0";
  p.endText = "3FF";
  p.SelectOperation(kOpProgram);
  ASSERT_TRUE(p.Ok());
  p.SelectOperation(kOpVerifyMemory);
  ASSERT_TRUE(p.Ok());
  EXPECT_TRUE(p.verifiedChecksum().has_value());
  p.SelectOperation(kOpVerifyDevice);
  ASSERT_TRUE(p.Ok());
}

}  // namespace
}  // namespace tarvik
