// Start-up, system files and downloads against the in-process
// simulated emulator ("SIM"), with the sample installation's files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ide/session/startup.h"
#include "sim/inproc.h"
#include "tools/common/hexrec.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik {
namespace {

// Runs the start-up procedures end to end against the in-process simulated emulator on the port
// named SIM. It loads the sample installation's device description and system files from the
// directory that KOR_SOURCE_DIR names, or from the current one. Each test opens the fixture's link
// for one model through open, then builds a Startup over that link, the recording prompts and
// fresh settings. Images are written as hex record text to temporary files, downloaded, and read
// back through the link's memory reads. The waiter keeps every fixed pause it is asked for, so a
// test can require that none was taken.
std::string sourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

// mkstemp creates the file and fills in the template. With a suffix, that file is removed and the
// suffix is appended, so the stream creates the returned path anew. The caller removes the file
// when done.
std::string writeTemp(const std::string& text, const char* suffix = "") {
  std::string name = "/tmp/simstartXXXXXX";
  int fd = ::mkstemp(name.data());
  ::close(fd);
  if (*suffix) {
    std::remove(name.c_str());
    name += suffix;
  }
  std::ofstream(name, std::ios::binary) << text;
  return name;
}

// Gives one record line as the shared hex tool formats it, ended by a newline so that records
// concatenate into a file's text.
std::string rec(std::uint8_t type, std::uint16_t addr, Bytes data) {
  return kor::hex::formatRecord(type, addr, data) + "\n";
}

// A real waiter that notes the fixed pauses it was asked for.
class PauseRecordingWaiter : public PollWaiter {
 public:
  // Notes the length before the real pause runs, so pauses holds every fixed wait in call order.
  void pause(int ms) override {
    pauses.push_back(ms);
    PollWaiter::pause(ms);
  }
  std::vector<int> pauses;
};

class SimStartup : public ::testing::Test {
 protected:
  // The simulated port is reset and registered with this model's options before the link opens SIM
  // at the given rate. The ASSERTs return only from open itself, so a calling loop keeps running
  // after a failure.
  void open(int model, int baud = 19200) {
    korsim::EngineOptions eo;
    eo.model = static_cast<korsim::Model>(model);
    korsim::resetSimPort(eo);
    korsim::registerSimPort(eo);
    link.setModel(model);
    link.portSettings.portName = "SIM";
    link.portSettings.baudRate = baud;
    const Status opened = link.OpenLink();
    ASSERT_TRUE(opened) << opened.detail;
    ASSERT_TRUE(LoadDeviceDescription(device, sourceDir() + "/sample/include/dev", "88C9001",
                                      model));
  }
  // The loops already close the link for each case, so here CloseLink also runs on a link that is
  // already closed.
  void TearDown() override { link.CloseLink(); }
  // These settings are shared by every test here: the sample system directory, the 88C9001 device
  // and a 5000 kHz clock.
  StartupSettings settings() {
    StartupSettings s;
    s.systemDir = sourceDir() + "/sample/System";
    s.device = "88C9001";
    s.clockKHz = 5000;
    return s;
  }
  // Gives the newest message's text, or an empty string when none was shown; it explains a failed
  // expectation.
  std::string lastMessage() {
    return messages.messages.empty() ? "" : messages.messages.back().text;
  }
  PauseRecordingWaiter waiter;
  RecordingPrompts messages;
  EmulatorLink link{waiter};
  RegisterModel device;
};

// The port opens at 57600 while the emulator powers up at 19200. Detection must find it at the
// other rate and leave the port at the configured 57600, where an identity query then succeeds.
TEST_F(SimStartup, DetectsAtAnotherRateAndSwitchesTheEmulator) {
  open(kModelBelo, 57600);  // the emulator powers up at 19200
  Startup s(link, messages, settings(), &device);
  EXPECT_EQ(s.DetectEmulator(), kDetectOk);
  EXPECT_EQ(link.portSettings.baudRate, 57600);
  link.setCommandActive(true);
  EXPECT_TRUE(link.QueryEmulatorId().ok());  // now at the configured rate
}

// One emulator serves five Startups in turn. The first loads EOS and EID, and the next two find
// them current, even without a device. The last two ask for versions whose files are missing, so
// PrepareSystemFiles fails and its first message must match exactly, while systemFilesLoaded is
// still true. Every step must leave commandActive cleared.
TEST_F(SimStartup, SystemFilesCurrentStaleAndMissing) {
  struct Step {
    const char* name;
    bool withDevice;
    std::string eosVer, eidVer;
    bool ok, loaded;
    std::string message;
  };
  const std::vector<Step> steps = {
      {"a new emulator gets EOS and EID", true, "100", "100", true, true, ""},
      {"then both are current", true, "100", "100", true, false, ""},
      {"current without a device description too", false, "100", "100", true, false, ""},
      {"a stale EID whose file is missing", true, "100", "101", false, true,
       "Can not find EID file!!!\r\nConfirm project information."},
      {"a stale EOS whose file is missing", true, "105", "100", false, true,
       "Can not find EOS file..."},
  };
  open(kModelBelo);
  for (const auto& st : steps) {
    StartupSettings ss = settings();
    ss.eosVer = st.eosVer;
    ss.eidVer = st.eidVer;
    Startup s(link, messages, ss, st.withDevice ? &device : nullptr);
    // Cleared after the Startup is built, so only messages from PrepareSystemFiles are checked.
    messages.messages.clear();
    EXPECT_EQ(s.PrepareSystemFiles(), st.ok) << st.name;
    EXPECT_EQ(s.systemFilesLoaded(), st.loaded) << st.name;
    if (!st.message.empty()) {
      ASSERT_FALSE(messages.messages.empty()) << st.name;
      EXPECT_EQ(messages.messages.front().text, st.message) << st.name;
    } else {
      EXPECT_TRUE(messages.messages.empty()) << st.name << ": " << lastMessage();
    }
    EXPECT_FALSE(link.commandActive()) << st.name;
  }
}

// The maker's image carries type 20 and type 22 records at the same addresses, and the Intel image
// carries only type 00 records. Both put a bank-1 record before their data at 0040.
TEST_F(SimStartup, DownloadsMakerAndIntelImagesWithBanks) {
  const std::string maker =
      rec(0x20, 0x0100, {0xA1, 0xA2}) + rec(0x22, 0x0100, {0x10, 0x11}) +
      kor::hex::formatBank(1) + "\n" + rec(0x20, 0x0040, {0xB1}) + rec(0x22, 0x0040, {0x12}) +
      ":00000001FF\n";
  const std::string intel = rec(0x00, 0x0080, {0xC1, 0xC2}) + rec(0x00, 0x0100, {0xC3}) +
                            kor::hex::formatBank(1) + "\n" + rec(0x00, 0x0040, {0xD1}) +
                            ":00000001FF\n";
  struct Case {
    const char* name;
    int model;
    std::string image;
    std::vector<std::pair<std::uint32_t, Bytes>> code, attrs;  // expected contents
    int warnings;
  };
  // On Cirro the data after the bank-1 record reads back 0x10000 higher, at 0x10040. On Belo that
  // data is left out with one warning, and 0040 reads FF and 20. Intel data gets attribute bytes
  // 00 at 0080 and 0040, and 10 at 0100.
  const std::vector<Case> cases = {
      {"maker's image on Cirro", kModelCirro, maker,
       {{0x00100, {0xA1, 0xA2}}, {0x10040, {0xB1}}},
       {{0x00100, {0x10, 0x11}}, {0x10040, {0x12}}}, 0},
      {"plain Intel image on Cirro", kModelCirro, intel,
       {{0x00080, {0xC1, 0xC2}}, {0x00100, {0xC3}}, {0x10040, {0xD1}}},
       {{0x00080, {0x00, 0x00}}, {0x00100, {0x10}}, {0x10040, {0x00}}}, 0},
      {"plain Intel image on Belo leaves out bank 1", kModelBelo, intel,
       {{0x0080, {0xC1, 0xC2}}, {0x0100, {0xC3}}, {0x0040, {0xFF}}},
       {{0x0080, {0x00, 0x00}}, {0x0100, {0x10}}, {0x0040, {0x20}}}, 1},
  };
  // PrepareSystemFiles leaves commandActive cleared, as the previous test checks, so the flag is
  // set again before each later link command.
  for (const auto& c : cases) {
    open(c.model);
    const std::string path = writeTemp(c.image);
    Startup s(link, messages, settings(), &device);
    int warnings = 0;
    s.onWarning = [&](const std::string&) { ++warnings; };
    int lastPercent = -1;
    s.onProgress = [&](int, int, int percent) { lastPercent = percent; };
    link.setCommandActive(true);
    ASSERT_TRUE(s.PrepareSystemFiles()) << c.name << ": " << lastMessage();
    link.setCommandActive(true);
    EXPECT_TRUE(s.DownloadImage(path, kKindSessionImage)) << c.name << ": " << lastMessage();
    EXPECT_EQ(lastPercent, 100) << c.name;
    EXPECT_EQ(warnings, c.warnings) << c.name;
    EXPECT_GT(s.lastDownload().dataBytes, 0u);
    link.setCommandActive(true);
    // Space 4 is compared with the code table and space 5 with the attribute table. value_or({})
    // turns a failed read into an empty vector, which fails the comparison.
    for (const auto& [a, bytes] : c.code)
      EXPECT_EQ(link.ReadMemory(a, 4, bytes.size()).value_or({}), bytes) << c.name << " code at " << a;
    for (const auto& [a, bytes] : c.attrs)
      EXPECT_EQ(link.ReadMemory(a, 5, bytes.size()).value_or({}), bytes) << c.name << " attributes at " << a;
    link.CloseLink();
    std::remove(path.c_str());
  }
}

// The simulated emulator is ready when it answers: a whole start-up on it, with
// system files and a download, takes none of the hardware's fixed pauses.
TEST_F(SimStartup, StartsWithoutAFixedPause) {
  // Writes code and attribute records at 0000 and 0020 and an end record. The started session must
  // report its program counter at 0x0020.
  const std::string image = writeTemp(rec(0x20, 0x0000, {0x00, 0x20}) + rec(0x22, 0x0000, {0x10, 0x00}) +
                                      rec(0x20, 0x0020, {0x1C, 0x00, 0x1E, 0x8B, 0xFD}) +
                                      rec(0x22, 0x0020, {0x10, 0x00, 0x10, 0x10, 0x00}) + ":00000001FF\n");
  for (int model : {kModelArdo, kModelBelo, kModelCirro, kModelDorn}) {
    SCOPED_TRACE(kModelTitles[static_cast<std::size_t>(model)]);
    open(model);
    waiter.pauses.clear();
    Startup s(link, messages, settings(), &device);
    const SessionResult r = s.StartSession(image, true);
    EXPECT_TRUE(r.ok) << lastMessage();
    EXPECT_EQ(r.pc, 0x0020);
    // Only Ardo starts without system files.
    EXPECT_EQ(r.systemFilesLoaded, model != kModelArdo);
    EXPECT_EQ(waiter.pauses, std::vector<int>{});
    link.CloseLink();
  }
  std::remove(image.c_str());
}

// ---------------------------------------------------------------- korrun

}  // namespace
}  // namespace tarvik
