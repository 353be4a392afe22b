// The apply procedure against the simulated emulator, in process: "SIM" for
// the serial line and the simulated USB bus for the Dorn's "USB" port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "extdebug/extdebug_model.h"
#include "ide/link/protocol.h"
#include "sim/inproc.h"
#include "sim/inproc_usb.h"
#include "ide/prompts/scripted_prompts.h"

using namespace tarvik;
using namespace tarvik::extdebug;

namespace {

// The sample tree sits under KOR_SOURCE_DIR when it is set, otherwise under "./sample", relative
// to the working directory.
std::string sampleRoot() {
  const char* src = std::getenv("KOR_SOURCE_DIR");
  return std::string(src ? src : ".") + "/sample";
}

// Commands of the frames the host sent, from the comm log: every frame goes
// after its handshake without the start byte, so its command is byte 4.
std::vector<int> sentCommands(const EmulatorLink& link) {
  // For example, a frame entry whose hex reads "AABBCCDD1E…" yields command 0x1E, which is 30. The
  // command is the two hex digits at offset 8.
  std::vector<int> out;
  const auto& log = link.commLog();
  // The loop stops one entry short, so log[i + 1] always exists when a "Host->Dorn" marker is
  // found.
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i] != "Host->Dorn") continue;
    // The entry after each marker holds the frame as hex text, and its first four characters are
    // dropped before reading.
    const std::string h = log[i + 1].substr(4);
    // Entries shorter than twelve characters after the cut are skipped; stoi with base 16 turns
    // the pair of digits into the command value.
    if (h.size() >= 12) out.push_back(std::stoi(h.substr(8, 2), nullptr, 16));
  }
  return out;
}

class ApplySim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config dir does not exist and the own root is empty, so the installation can only come
    // from the sample passed as the third root.
    inst = FindInstallation("/nonexistent-config", "", sampleRoot());
    ASSERT_TRUE(inst.found);
    // sentCommands depends on this: with a handshake before every frame, every frame lands in the
    // log after its marker.
    link.options.handshakeEveryFrame = true;
    config = std::make_unique<Configurator>(link, sink, inst);
    // Zeroes the Configurator's three pauses so each run of the procedure goes without waiting.
    config->pauses = {0, 0, 0};
  }
  // The link is closed before the simulated port and USB bus are reset, so the next test can
  // register fresh ones.
  void TearDown() override {
    link.CloseLink();
    korsim::resetSimPort();
    korsim::resetSimUsb();
  }
  // Every run asks for target Vcc 1 and starts from 19200 baud; the port defaults to the simulated
  // serial line "SIM".
  ApplyResult apply(int model, const std::string& device, const std::string& clock,
                    bool fromFile = false, const std::string& port = "SIM", int baud = 19200) {
    ApplyInput in;
    in.settings.emulatorVer = model;
    in.settings.device = device;
    in.settings.commPort = port;
    in.settings.baudrate = baud;
    in.settings.targetVcc = 1;
    in.clockText = clock;
    in.fromSettingsFile = fromFile;
    in.currentBaud = 19200;
    // The comm log is started right before Apply, so sentCommands reads the frames of this
    // procedure.
    link.StartCommLog();
    return config->Apply(in);
  }
  // Message texts are collected in the order they were shown, so they can be compared as a whole
  // list.
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const auto& m : sink.messages) t.push_back(m.text);
    return t;
  }

  // Declaration order matters: waiter is built before link, which takes it in its initializer, and
  // sink and link are built before config, which holds both.
  Installation inst;
  PollWaiter waiter;
  RecordingPrompts sink;
  EmulatorLink link{waiter};
  std::unique_ptr<Configurator> config;
};

TEST_F(ApplySim, EveryModelBothProcedures) {
  // Models 0 to 3 are each run through the view procedure (fromFile false) and the set procedure
  // (fromFile true), each time on a freshly registered simulated port.
  for (int model = 0; model < 4; ++model) {
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE("model " + std::to_string(model) + (fromFile ? " set" : " view"));
      korsim::registerFreshSimPort(model, inst.root, "88C9001");
      sink.messages.clear();
      // "  6.000" is MHz text with leading spaces, and it must come back as 6000 kHz.
      ApplyResult r = apply(model, "88C9001", "  6.000", fromFile);
      EXPECT_TRUE(r.ok);
      EXPECT_TRUE(sink.messages.empty()) << (sink.messages.empty() ? "" : sink.messages[0].text);
      EXPECT_FALSE(link.portOpen());
      korsim::Engine& e = korsim::simEngine();
      const std::vector<int> sent = sentCommands(link);
      const bool vcc = std::count(sent.begin(), sent.end(), wire::kCmdTargetVcc) > 0;
      // Only the Dorn skips the system files, leaving its EOS version at 0, and only the Dorn is
      // sent the target Vcc command.
      if (model == kModelDorn) {
        EXPECT_FALSE(r.systemFilesChecked);
        EXPECT_EQ(e.eosVersion(), 0u);
        EXPECT_TRUE(vcc);
      } else {
        EXPECT_TRUE(r.systemFilesChecked);
        EXPECT_NE(e.eosVersion(), 0u);
        EXPECT_NE(e.eidVersion(), 0u);
        EXPECT_FALSE(vcc);
      }
      if (model != kModelArdo) {
        // The Ardo's engine clock is not checked. The others must land within 12 kHz of 6000,
        // which is 0.2 %.
        EXPECT_NEAR(static_cast<int>(e.clockKHz()), 6000, 12);
      }
      EXPECT_EQ(r.clockKHz, 6000);
    }
  }
}

TEST_F(ApplySim, MissingDeviceFileStopsBeforeTheSystemFiles) {
  for (bool fromFile : {false, true}) {
    korsim::registerFreshSimPort(kModelBelo, inst.root, "");
    sink.messages.clear();
    ApplyResult r = apply(kModelBelo, "NOSUCH", "8", fromFile);
    EXPECT_FALSE(r.ok);
    std::vector<std::string> want{"Cannot find Deivce File!!!\r\nConfirm project information."};
    // Only the set procedure adds this second message after the first one.
    if (fromFile) want.push_back("Cannot find device file...");
    EXPECT_EQ(texts(), want);
    EXPECT_EQ(korsim::simEngine().eosVersion(), 0u);
  }
  // The Dorn takes no device file.
  korsim::registerFreshSimPort(kModelDorn, inst.root, "");
  sink.messages.clear();
  EXPECT_TRUE(apply(kModelDorn, "NOSUCH", "8").ok);
  EXPECT_TRUE(sink.messages.empty());
}

TEST_F(ApplySim, ClockEntryMessages) {
  korsim::registerFreshSimPort(kModelBelo, inst.root, "88C9001");
  // "80.5" is out of range. The procedure still succeeds, after one range message, with the value
  // rewritten to 80.000 MHz, and the engine clock must be within 160 kHz of it.
  ApplyResult r = apply(kModelBelo, "88C9001", "80.5");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(texts(), std::vector<std::string>{kClockRangeMessage});
  EXPECT_EQ(r.clockText, "80.000");
  EXPECT_EQ(r.clockKHz, 80000);
  EXPECT_NEAR(static_cast<int>(korsim::simEngine().clockKHz()), 80000, 160);

  // The Dorn cannot be given more than 65535 kHz: said, and nothing cut is sent.
  korsim::registerFreshSimPort(kModelDorn, inst.root, "");
  sink.messages.clear();
  // "70" means 70000 kHz, which is above 65535.
  r = apply(kModelDorn, "88C9001", "70");
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_NE(sink.messages[0].text.find("65535"), std::string::npos);
  std::vector<int> sent = sentCommands(link);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), wire::kCmdClockDirect), 0);

  // An empty entry and a lone "." both fail, are rewritten to "0.000", and send no direct clock
  // command.
  for (const char* empty : {"", "."}) {
    korsim::registerFreshSimPort(kModelDorn, inst.root, "");
    sink.messages.clear();
    r = apply(kModelDorn, "88C9001", empty);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(texts(), std::vector<std::string>{"Set CPU clock!!!"});
    EXPECT_EQ(r.clockText, "0.000");
    const std::vector<int> sent = sentCommands(link);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), wire::kCmdClockDirect), 0);
  }
}

TEST_F(ApplySim, BaudSwitchOnTheSerialLineNeverOverUsb) {
  korsim::registerFreshSimPort(kModelBelo, inst.root, "88C9001");
  // On "SIM", asking for 57600 sends at least one set-baud command, and the simulated engine
  // adopts the rate.
  ApplyResult r = apply(kModelBelo, "88C9001", "8", false, "SIM", 57600);
  ASSERT_TRUE(r.ok) << (sink.messages.empty() ? "" : sink.messages[0].text);
  std::vector<int> sent = sentCommands(link);
  EXPECT_GT(std::count(sent.begin(), sent.end(), wire::kCmdSetBaud), 0);
  EXPECT_EQ(r.baudrate, 57600);
  EXPECT_EQ(korsim::simEngine().baud(), 57600);

  korsim::registerFreshSimUsb(inst.root, "");
  sink.messages.clear();
  // Over the USB port, the 115200 request sends no set-baud command, while Vcc and the 12 MHz
  // clock still reach the USB engine.
  r = apply(kModelDorn, "88C9001", "12", false, "USB", 115200);
  ASSERT_TRUE(r.ok) << (sink.messages.empty() ? "" : sink.messages[0].text);
  sent = sentCommands(link);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), wire::kCmdSetBaud), 0);
  EXPECT_GT(std::count(sent.begin(), sent.end(), wire::kCmdTargetVcc), 0);
  EXPECT_EQ(korsim::simUsbEngine().clockKHz(), 12000u);
}

TEST_F(ApplySim, PortThatCannotOpen) {
  korsim::registerFreshSimPort(kModelBelo, inst.root, "");
  // A device path that cannot be opened gives exactly one message and a failed result.
  ApplyResult r = apply(kModelBelo, "88C9001", "8", false, "/nonexistent/tty");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(texts(), std::vector<std::string>{"Can not open commport..."});
}

}  // namespace
