// Start-up procedures against a scripted emulator: the frames they send, in
// order, and what they make of the answers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "ide/prompts/scripted_prompts.h"
#include "ide/session/startup.h"
#include "ide/link/tests/link_fixture.h"
#include "tools/common/hexrec.h"

namespace tarvik::test {
namespace {

// Checks the start-up procedures frame by frame against LinkTest's scripted peer. Its
// GenericEmulator answers by default, and override_ can replace or withhold the reply to chosen
// frames. Each case resets emu and override_, opens a serial or USB link for its model and runs
// one Startup method. It then compares the frames received, as notation strings or as milestones'
// words. Every case closes the link and resets the peer, so the next open starts with an empty
// frame log.
std::string sourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

// mkstemp fills in the template in place and creates the file. Only the name is kept: the
// descriptor is closed and the text is written through a stream.
std::string writeTemp(const std::string& text) {
  char name[] = "/tmp/startupXXXXXX";
  int fd = ::mkstemp(name);
  ::close(fd);
  std::ofstream(name, std::ios::binary) << text;
  return name;
}

// Gives one formatted record line ended by a newline, so that records concatenate into a file's
// text.
std::string rec(std::uint8_t type, std::uint16_t addr, Bytes data) {
  return kor::hex::formatRecord(type, addr, data) + "\n";
}

// One word per frame, consecutive repeats collapsed: the order of a procedure.
std::string milestones(const std::vector<Bytes>& frames) {
  // last holds the previous word, so a run of one word prints once. Frames that map to an empty
  // word are skipped without resetting last, so code, a register read, then code still gives a
  // single "code".
  std::string out, last;
  for (const auto& f : frames) {
    if (f.size() < 6) continue;
    // Byte 4 selects the word. Byte 5 is read as a sub-code only when the frame is longer than 6;
    // otherwise d0 is 0.
    const std::uint8_t c = f[4], d0 = f.size() > 6 ? f[5] : 0;
    std::string w;
    switch (c) {
      case 0x40: w = "id"; break;
      case 0x10: w = "com"; break;
      case 0x13: w = "begin"; break;
      case 0x30: w = "eos"; break;
      case 0x60: w = "end"; break;
      case 0x11: w = "eid"; break;
      case 0x12: case 0x17: w = "clock"; break;
      case 0x35: w = "vcc"; break;
      case 0x15: w = "bank"; break;
      case 0x00: case 0x20: case 0x2C: w = "code"; break;
      case 0x22: w = "attr"; break;
      case 0x06: w = d0 == 0x01 ? "" : "ctl"; break;  // register reads are left out
      // Sub-codes 05, 01 and 08 name the frame. A sub-code of 00 counts as init only when bytes 6
      // and 7 are both zero, and any other sub-code gives no word.
      case 0x04:
        w = d0 == 0x05 ? "monitor" : d0 == 0x01 ? "max" : d0 == 0x08 ? "eeprom"
            : (d0 == 0x00 && f[6] == 0 && f[7] == 0) ? "init" : "";
        break;
      case 0x05: w = d0 == 0x06 ? "reset" : d0 == 0x03 ? "step" : ""; break;
      default: break;
    }
    if (w.empty() || w == last) continue;
    out += (out.empty() ? "" : " ") + w;
    last = w;
  }
  return out;
}

// Settings point at the sample system directory with an 8000 kHz clock and name no device.
class StartupTest : public LinkTest {
 protected:
  RecordingPrompts shown;  // the start-up's message boxes
  StartupSettings settings() {
    StartupSettings s;
    s.systemDir = sourceDir() + "/sample/System";
    s.clockKHz = 8000;
    return s;
  }
};

// Each model's generic emulator identifies with firmware KOR8 V1.00 and runs a whole session on
// the image. The milestone sequence must match exactly. Dorn goes over USB and the rest over
// serial, and any message shown counts as a failure.
TEST_F(StartupTest, SessionOrderPerModel) {
  // The generic emulator holds EOS 1.00 but no matching EID: the EID loads.
  const std::string image = writeTemp(rec(0x20, 0x0100, {1, 2}) + rec(0x22, 0x0100, {0x10, 0x10}) +
                                      ":00000001FF\n");
  struct Case {
    int model;
    std::string order;
  };
  // By these orders, Dorn sends no identity query, and Ardo sends neither EID nor clock frames.
  // Cirro puts bank frames around its init, code and control steps.
  const std::vector<Case> cases = {
      {kModelArdo, "id init monitor max code attr ctl reset step"},
      {kModelBelo, "id eid clock init monitor max code attr ctl clock reset step"},
      {kModelCirro,
       "id bank eid clock bank init bank init bank init bank init bank init bank init bank init bank "
       "init bank monitor max bank code attr bank ctl clock reset step"},
      {kModelDorn, "vcc clock init monitor code attr ctl clock reset step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kModelTitles[static_cast<std::size_t>(c.model)]);
    emu = GenericEmulator{};
    emu.identity = identity::makeIdentityText(c.model, "KOR8", "V1.00");
    if (c.model == kModelDorn)
      openUsb(kModelDorn);
    else
      openSerial(c.model);
    Startup s(link, shown, settings());
    SessionResult r = s.StartSession(image, true);
    EXPECT_TRUE(r.ok);
    // The session returns the program counter that the scripted emulator holds.
    EXPECT_EQ(r.pc, static_cast<int>(emu.pc));
    EXPECT_EQ(r.systemFilesLoaded, c.model != kModelArdo);
    EXPECT_EQ(milestones(peer->frames()), c.order);
    for (const auto& m : shown.messages) ADD_FAILURE() << m.caption << ": " << m.text;
    shown.messages.clear();
    link.CloseLink();
    peer.reset();
  }
  std::remove(image.c_str());
}

// An empty answer makes the override return an empty Response to the identity query, which the
// answer field describes as silence. Whatever the result, detection must leave the port open at
// 19200. Generic KOR firmware passes for Cirro but not for Ardo.
TEST_F(StartupTest, ModelCheck) {
  struct Case {
    const char* name;
    int configured;
    std::string answer;  // identity text; empty: silence
    int result;
  };
  const std::vector<Case> cases = {
      {"the configured model", kModelBelo, identity::makeIdentityText(kModelBelo), kDetectOk},
      {"Ardo configured, Belo answers", kModelArdo, identity::makeIdentityText(kModelBelo),
       kDetectOtherModel},
      {"Belo configured, Ardo answers", kModelBelo, identity::makeIdentityText(kModelArdo),
       kDetectOtherModel},
      {"Belo configured, Cirro answers", kModelBelo, identity::makeIdentityText(kModelCirro),
       kDetectOtherModel},
      {"generic KOR firmware", kModelCirro, "~00KORSIM1-KORX KOR8 V1.00 sub08", kDetectOk},
      {"generic KOR firmware is no Ardo", kModelArdo, "~00KORSIM1-KORX KOR8 V1.00 sub08",
       kDetectOtherModel},
      {"silence at every rate", kModelBelo, "", kDetectNoAnswer},
  };
  for (const auto& c : cases) {
    emu = GenericEmulator{};
    emu.identity = c.answer;
    override_ = [&](const Bytes& f) -> std::optional<Response> {
      if (f[4] == 0x40 && c.answer.empty()) return Response{};
      return std::nullopt;
    };
    openSerial(c.configured);
    Startup s(link, shown, settings());
    EXPECT_EQ(s.DetectEmulator(), c.result) << c.name;
    EXPECT_EQ(link.portSettings.baudRate, 19200) << c.name;
    EXPECT_TRUE(link.portOpen()) << c.name;
    link.CloseLink();
    peer.reset();
  }
}

// SetClock must send exactly the listed frames and show a message exactly when it fails. Belo and
// Cirro first send 01 80 15 06, then their clock bytes. Dorn sends the kHz in two bytes, so 8000
// goes as 1F 40, and 80000, above 65535, is refused before any frame. A clock of 0 is refused, and
// Ardo succeeds without sending anything.
TEST_F(StartupTest, ClockWords) {
  struct Case {
    const char* name;
    int model;
    int kHz;
    bool secondGenerator;
    std::vector<std::string> frames;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"clock word for 5000 kHz", kModelBelo, 5000, false,
       {"01 80 15 06 | 01", "03 00 00 12 | 30 A0 08"}, true},
      {"clock word for 8000 kHz: i = 4, bit 3 set", kModelBelo, 8000, false,
       {"01 80 15 06 | 01", "03 00 00 12 | 38 A0 0E"}, true},
      {"ten bytes of the second generator for 11059 kHz", kModelCirro, 11059, true,
       {"01 80 15 06 | 01", "0A 00 00 17 | 21 BF DC 06 E3 E0 0D 12 11 30"}, true},
      {"Dorn sends kHz", kModelDorn, 8000, false, {"02 00 00 17 | 1F 40"}, true},
      {"Dorn refuses what two bytes cannot carry", kModelDorn, 80000, false, {}, false},
      {"a clock of 0 is refused", kModelBelo, 0, false, {}, false},
      {"Ardo has no clock frame", kModelArdo, 8000, false, {}, true},
  };
  for (const auto& c : cases) {
    emu = GenericEmulator{};
    emu.secondClock = c.secondGenerator;
    if (c.model == kModelDorn)
      openUsb(kModelDorn);
    else
      openSerial(c.model);
    StartupSettings st = settings();
    st.clockKHz = c.kHz;
    Startup s(link, shown, st);
    EXPECT_EQ(s.SetClock(), c.ok) << c.name;
    // Waits up to 500 ms for the expected number of frames, so that frames still on their way are
    // in the log before it is compared.
    peer->waitFrames(c.frames.size(), 500);
    EXPECT_EQ(sentFrames(), c.frames) << c.name;
    EXPECT_EQ(shown.messages.empty(), c.ok) << c.name;
    shown.messages.clear();
    link.CloseLink();
    peer.reset();
  }
}

// Mode 0 keeps the addresses, and the four bytes at 001E go in two frames, split at 0020. Mode 1
// at base 8000 by address keeps each record's offset and adds a leading 08. Without byAddress, all
// seven bytes go in one frame at 8000. Data above FFFF and an unknown record type are refused with
// one message before any frame is sent.
TEST_F(StartupTest, LoadDataFile) {
  const std::string plain = rec(0x00, 0x0010, {1, 2, 3}) + rec(0x20, 0x001E, {4, 5, 6, 7}) +
                            rec(0x22, 0x0010, {0, 0, 0}) + ":00000001FF\n";
  struct Case {
    const char* name;
    std::string text;
    int mode;
    std::uint32_t base;
    bool byAddress;
    std::vector<std::string> frames;
    bool ok;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Intel and maker's data records keep their addresses", plain, 0, 0, true,
       {"03 00 10 2C | 01 02 03", "02 00 1E 2C | 04 05", "02 00 20 2C | 06 07"}, true, ""},
      {"relocated by address as EEPROM blocks", plain, 1, 0x8000, true,
       {"04 80 10 04 | 08 01 02 03", "03 80 1E 04 | 08 04 05", "03 80 20 04 | 08 06 07"}, true,
       ""},
      {"relocated to consecutive addresses", plain, 1, 0x8000, false,
       {"08 80 00 04 | 08 01 02 03 04 05 06 07"}, true, ""},
      {"data above FFFF is refused before anything is sent",
       rec(0x00, 0, {1}) + kor::hex::formatBank(1) + "\n" + rec(0x00, 0, {2}), 0, 0, true, {},
       false, "above address FFFF"},
      {"an unknown record type", rec(0x00, 0, {1}) + rec(0x07, 0, {1}), 0, 0, true, {}, false,
       "Unknown file format!"},
  };
  for (const auto& c : cases) {
    emu = GenericEmulator{};
    // A frame with 04 at byte 4 and 08 at byte 5 gets a scripted reply carrying 08. Every other
    // frame gets the generic emulator's answer.
    override_ = [](const Bytes& f) -> std::optional<Response> {
      if (f[4] == 0x04 && f[5] == 0x08) {
        Response r;
        r.chunks.push_back(ScriptedPeer::replyFrame(0x01, 0x00, 0x05, {0x08}));
        return r;
      }
      return std::nullopt;
    };
    openSerial(kModelBelo);
    const std::string path = writeTemp(c.text);
    Startup s(link, shown, settings());
    EXPECT_EQ(s.LoadDataFile(path, c.mode, c.base, c.byAddress), c.ok) << c.name;
    peer->waitFrames(c.frames.size(), 500);
    EXPECT_EQ(sentFrames(), c.frames) << c.name;
    if (!c.message.empty()) {
      ASSERT_EQ(shown.messages.size(), 1u) << c.name;
      EXPECT_NE(shown.messages[0].text.find(c.message), std::string::npos) << c.name;
    }
    shown.messages.clear();
    std::remove(path.c_str());
    link.CloseLink();
    peer.reset();
  }
}

// With flash debug and flash speed set on 88C9003, whose sector size is 256, the code records fill
// one sector. The download must send that sector as a single 0x2C frame, directly after two
// register writes.
TEST_F(StartupTest, FlashDebugSendsAWholeSectorAsOneFrame) {
  RegisterModel device;
  ASSERT_TRUE(LoadDeviceDescription(device, sourceDir() + "/sample/include/dev", "88C9003",
                                    kModelBelo));
  ASSERT_EQ(device.sectorSize, 256u);
  openSerial(kModelBelo);
  std::string text;
  // a runs over 0x0100, 0x0120, … 0x01E0: eight records of 32 bytes, 256 bytes in all.
  for (int a = 0x0100; a < 0x0200; a += 32) text += rec(0x20, static_cast<std::uint16_t>(a), Bytes(32, 0x5A));
  text += rec(0x22, 0x0100, Bytes(32, 0x10));
  const std::string path = writeTemp(text + ":00000001FF\n");
  StartupSettings st = settings();
  st.device = "88C9003";
  st.flashDebug = true;
  st.flashSpeed = true;
  Startup s(link, shown, st, &device);
  EXPECT_TRUE(s.DownloadImage(path, kKindSessionImage));
  const auto frames = peer->frames();
  std::vector<std::size_t> sectorFrames;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i][4] == 0x2C) sectorFrames.push_back(i);
  ASSERT_EQ(sectorFrames.size(), 1u);
  const Bytes& f = frames[sectorFrames[0]];
  // The frame holds 256 data bytes plus 6 bytes around them.
  EXPECT_EQ(f.size(), 256u + 6);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 5), (Bytes{0x01, 0x00, 0x01, 0x00, 0x2C}));  // count 0100 at 0100
  // The sector registers are written just before (register writes 05/14).
  ASSERT_GE(sectorFrames[0], 2u);
  EXPECT_EQ(frames[sectorFrames[0] - 1][5], 0x14);
  EXPECT_EQ(frames[sectorFrames[0] - 2][5], 0x14);
  std::remove(path.c_str());
}

// The flash set-up before a flash-debug download: a failed erase or enable
// ends the download (programming a flash in an unknown state helps nobody);
// the other replies of the set-up are not checked.
TEST_F(StartupTest, FlashSetUpChecksTheEraseAndTheEnableOnly) {
  RegisterModel device;
  ASSERT_TRUE(LoadDeviceDescription(device, sourceDir() + "/sample/include/dev", "88C9003",
                                    kModelBelo));
  const std::string path = writeTemp(rec(0x20, 0x0100, Bytes(32, 0x5A)) +
                                     rec(0x22, 0x0100, Bytes(32, 0x10)) + ":00000001FF\n");
  // The device's flash registers: FMUSR (F9) takes the mode value A5, FMCON (F8)
  // the erase (11), enable (51) and disable (00) values.
  auto registerWrite = [](std::uint8_t reg, std::uint8_t value) {
    // Matches a register write (05 14 at bytes 4 and 5) that names reg at byte 7 and value at byte
    // 8.
    return [=](const Bytes& f) {
      return f[4] == 0x05 && f[5] == 0x14 && f[7] == reg && f[8] == value;
    };
  };
  const auto flashWrite = [](const Bytes& f) { return f[4] == 0x2C; };
  // An empty std::function: cases using it leave every frame answered, and the checks guarded by
  // c.unanswered are skipped.
  const std::function<bool(const Bytes&)> none;
  struct Case {
    const char* name;
    std::function<bool(const Bytes&)> unanswered;  // frames the emulator leaves unacknowledged
    bool eraseNeverEnds;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"every step answered", none, false, true},
      {"the attribute write before it unanswered",
       [](const Bytes& f) { return f[4] == 0x22 && f[1] == 1; }, false, true},
      {"the clock range unanswered",
       [](const Bytes& f) { return f[4] == 0x06 && f[2] == 0x80 && f[3] == 0x14; }, false, true},
      {"reset and step unanswered",
       [](const Bytes& f) { return f[4] == 0x05 && (f[5] == 0x06 || f[5] == 0x03); }, false, true},
      {"the mode write unanswered", registerWrite(0xF9, 0xA5), false, false},
      {"the erase write unanswered", registerWrite(0xF8, 0x11), false, false},
      {"the erase never ends", none, true, false},
      {"the enable write unanswered", registerWrite(0xF8, 0x51), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu = GenericEmulator{};
    // Withheld frames get a Response without the default acknowledgement. With eraseNeverEnds, a
    // 05 47 frame naming F8 at byte 8 is answered with 01 each time it is sent.
    override_ = [&](const Bytes& f) -> std::optional<Response> {
      if (c.unanswered && c.unanswered(f)) {
        Response r;
        r.defaultAck = false;
        return r;
      }
      if (c.eraseNeverEnds && f[4] == 0x05 && f[5] == 0x47 && f[8] == 0xF8) {
        Response r;  // the ERASE register keeps its busy bit
        r.chunks.push_back(ScriptedPeer::replyFrame(f[2], f[3], 0x05, {0x01}));
        return r;
      }
      return std::nullopt;
    };
    openSerial(kModelBelo);
    StartupSettings st = settings();
    st.device = "88C9003";
    st.flashDebug = true;
    st.flashSpeed = true;
    Startup s(link, shown, st, &device);
    link.setCommandActive(true);
    EXPECT_EQ(s.DownloadImage(path, kKindSessionImage), c.ok);
    const auto frames = peer->frames();
    if (c.unanswered) {
      EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), c.unanswered)) << "no such frame";
    }
    // A download that succeeds sends exactly one sector write; a failed set-up sends none.
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), flashWrite), c.ok ? 1 : 0);
    // The flash is disabled again either way, as the last flash register write.
    auto disable = std::find_if(frames.rbegin(), frames.rend(), registerWrite(0xF8, 0x00));
    // Searching from the end finds the last disable write. none_of over the frames after it shows
    // that no enable write follows.
    EXPECT_TRUE(disable != frames.rend());
    EXPECT_TRUE(std::none_of(frames.rbegin(), disable, registerWrite(0xF8, 0x51)));
    for (const auto& m : shown.messages) ADD_FAILURE() << m.caption << ": " << m.text;
    shown.messages.clear();
    link.CloseLink();
    peer.reset();
  }

  // A session whose flash cannot be erased says its download failed.
  emu = GenericEmulator{};
  // Only the erase write goes unacknowledged, so StartSession must fail without a download and
  // show one message under the Belo caption.
  override_ = [&](const Bytes& f) -> std::optional<Response> {
    if (!registerWrite(0xF8, 0x11)(f)) return std::nullopt;
    Response r;
    r.defaultAck = false;
    return r;
  };
  openSerial(kModelBelo);
  StartupSettings st = settings();
  st.device = "88C9003";
  st.flashDebug = true;
  st.flashSpeed = true;
  Startup s(link, shown, st, &device);
  const SessionResult r = s.StartSession(path, true);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.downloaded);
  ASSERT_EQ(shown.messages.size(), 1u);
  EXPECT_EQ(shown.messages[0].caption, "VOKA Tarvik-Belo");
  EXPECT_EQ(shown.messages[0].text, "Download fail...");
  std::remove(path.c_str());
}

// A type 06 record follows types 05 and 03. The download must refuse the image with one message
// naming that record type, before any frame reaches the emulator.
TEST_F(StartupTest, RefusedImageLeavesTheEmulatorAlone) {
  openSerial(kModelBelo);
  const std::string path = writeTemp(rec(0x20, 0, {1}) + rec(0x05, 0, {0x01}) + rec(0x03, 0, {0}) +
                                     ":0100000600F9\n");
  Startup s(link, shown, settings());
  EXPECT_FALSE(s.DownloadImage(path, kKindSessionImage));
  ASSERT_EQ(shown.messages.size(), 1u);
  EXPECT_NE(shown.messages[0].text.find("record type 06"), std::string::npos);
  EXPECT_TRUE(peer->frames().empty());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tarvik::test
