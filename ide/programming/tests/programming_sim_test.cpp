// The programming models against the simulated emulator's programmer ("SIM"
// serial port and the simulated USB bus): every operation and memory type,
// the frames on the wire, the blank check, the automatic sequence, the PROM
// dialog's frames, the address checks, and the device list.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ide/programming/otp_model.h"
#include "ide/programming/prom_model.h"
#include "ide/programming/session_services.h"
#include "ide/link/registers/register_model.h"
#include "ide/workspace/environment.h"
#include "ide/prompts/scripted_prompts.h"
#include "sim/inproc.h"
#include "sim/inproc_usb.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

std::string hexOf(const Bytes& f, std::size_t from, std::size_t to) {
  std::string s;
  char b[4];
  for (std::size_t i = from; i < to && i < f.size(); ++i) std::snprintf(b, sizeof b, "%02X", f[i]), s += b;
  return s;
}
// The engine logs "RX 3A..." with the whole frame: compare from the count on.
std::string wireOf(Bytes frame) {
  EmulatorLink::CompleteFrame(frame);
  return "3A" + hexOf(frame, 0, frame.size());
}

class FakeServices : public ProgrammingServices {
 public:
  Status DetectEmulator() override { return detected; }
  Status PrepareSystemFiles() override { return Status::Ok(); }
  Status DownloadImage(const std::string&, int, int) override {
    return downloadOk ? Status::Ok() : downloadFailure;
  }
  Status DownloadEid(const std::string& v) override { return eids.push_back(v), Status::Ok(); }
  std::string LoadedFamily() override { return "KOR8"; }
  void PodFamilyChanged(const std::string& f) override { family = f; }
  std::string EidVersion() override { return "100"; }
  bool ProgramDownloaded() override { return downloaded; }
  void SetProgramDownloaded(bool on) override { downloaded = on; }
  bool downloaded = true;
  bool downloadOk = true;
  Status detected;  // what DetectEmulator answers
  Status downloadFailure = Status::Error(LinkError::NoAnswer);
  std::string family;
  std::vector<std::string> eids;
};

constexpr const char* kDeviceList =
    "// test devices\n"
    "short\n"
    "dev-otp, OTP, 0, 5.0, 12.5, 0000, 0FFF\n"
    "DEV-MTP, MTP, 0, 3.3, 12.5, 0000, 0FFF\n"
    "DEV-POTP, POTP, 0, 5.0, 5.0, 0000, 0FFF\n"
    "DEV-HFLASH, HFLASH, 0, 5.0, 5.0, 0000, 0FFF\n"
    "DEV-FFLASH, FFLASH, 0, 5.0, 5.0, 0000, 0FFF\n"
    "DEV-EPROM, EPROM, 7, 5.0, 12.5, 0000, 0FFF\n"
    "DEV-EEPROM, EEPROM, 0, 5.0, 12.5, 0000, 0FFF\n"
    "DEV-RANGE, OTP, 0, 5.0, 12.5, 0100, 0FFF\n";

class ProgrammingSim : public ::testing::Test {
 public:
  void SetUp() override {
    root = fs::temp_directory_path() / ("progsim." + std::to_string(::getpid()));
    fs::create_directories(root / "include/dev");
    std::ofstream(root / "include/dev/DeviceList.dat") << kDeviceList;
    prompts.onFailure = [](const std::string& what) { ADD_FAILURE() << what; };
    OtpModel::ForgetLastDevice();
  }
  void TearDown() override {
    link.CloseLink();
    korsim::resetSimUsb();
    OtpModel::ForgetLastDevice();
    fs::remove_all(root);
    EXPECT_TRUE(prompts.allAnswered());
  }

  // A fresh simulated emulator; `usb` puts it on the simulated USB bus.
  void open(bool usb = false, korsim::PartFault fault = korsim::PartFault::None) {
    korsim::Engine* e;
    if (usb) {
      korsim::registerFreshSimUsb("", "");
      e = &korsim::simUsbEngine();
      link.setModel(3);
      link.portSettings.portName = "USB";
    } else {
      korsim::registerFreshSimPort(0, "", "");
      e = &korsim::simEngine();
      link.setModel(0);
      link.portSettings.portName = "SIM";
    }
    e->programmer().fault = fault;
    engine = e;
    e->setLog([this](const std::string& line) {
      std::lock_guard<std::mutex> g(logMu);
      if (line.rfind("RX 3A", 0) == 0) rx.push_back(line.substr(3));
    });
    const Status opened = link.OpenLink();
    ASSERT_TRUE(opened) << opened.detail;
  }
  std::vector<std::string> received(std::uint8_t command) {
    std::lock_guard<std::mutex> g(logMu);
    std::vector<std::string> out;
    char c[3];
    std::snprintf(c, sizeof c, "%02X", command);
    for (const std::string& f : rx)
      if (f.size() >= 12 && f.compare(10, 2, c) == 0) out.push_back(f);
    return out;
  }
  // Operation codes of the programming commands received, in order.
  std::vector<int> opCodes() {
    std::vector<int> out;
    for (const std::string& f : received(0x0A)) out.push_back(std::stoi(f.substr(12, 2), nullptr, 16));
    return out;
  }
  void clearLog() {
    std::lock_guard<std::mutex> g(logMu);
    rx.clear();
  }

  std::unique_ptr<OtpModel> otp(const std::string& device) {
    auto m = std::make_unique<OtpModel>(ctx);
    m->statusTickMs = 50;
    m->showStatus = [this](ProgStatus& s) {
      s.Run();
      lastMessage = s.message;
      lastChecksum = s.checksumText;
      s.CloseWindow();
      return ProgStatus::Close::Closed;
    };
    env.devName = device;
    m->Show();
    return m;
  }
  bool writeImage(const Bytes& bytes, std::uint32_t at) {
    CommandScope s(link);
    return link.WriteMemory(bytes, at, 4).ok();
  }
  Bytes readImage(std::uint32_t at, std::size_t n) {
    CommandScope s(link);
    Bytes out;
    for (std::size_t done = 0; done < n; done += 0x80) {
      const Bytes b = link.ReadMemory(at + done, 4, std::min<std::size_t>(0x80, n - done)).value_or({});
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }

  fs::path root;
  PollWaiter waiter;
  EmulatorLink link{waiter};
  ScriptedPrompts prompts;
  FakeServices services;
  EnvironmentSettings env;
  ProgrammingContext ctx{link, prompts, services, env, nullptr, ""};
  korsim::Engine* engine = nullptr;
  std::mutex logMu;
  std::vector<std::string> rx;
  std::string lastMessage, lastChecksum;

  void SetRoot() { ctx.installRoot = root.string(); }
};

TEST_F(ProgrammingSim, DeviceListAvailabilityAndSupplies) {
  SetRoot();
  auto m = otp("dev-mtp");
  ASSERT_EQ(m->devices().size(), 8u);  // comment and short lines skipped
  EXPECT_EQ(m->devices().front().name, "DEV-EEPROM");  // upper case, sorted
  ASSERT_NE(m->device(), nullptr);
  EXPECT_EQ(m->device()->name, "DEV-MTP");
  EXPECT_EQ(m->vccText, "Vcc : 3.3 v");
  EXPECT_EQ(m->vppText, "Vpp : 12.5 v");
  EXPECT_EQ(OtpBytes().vcc, 127);
  EXPECT_EQ(OtpBytes().vpp, 74);
  EXPECT_EQ(m->startText, "0000");
  EXPECT_EQ(m->endText, "0FFF");
  EXPECT_EQ(m->operation(), kOpProgram);

  struct Case { const char* device; bool erase, smart, ldc, hardLock; };
  const Case cases[] = {{"DEV-OTP", false, true, true, false},   {"DEV-MTP", true, true, true, true},
                        {"DEV-HFLASH", true, true, true, true},  {"DEV-FFLASH", true, true, true, true},
                        {"DEV-POTP", false, false, false, false}, {"DEV-EPROM", false, false, false, false},
                        {"DEV-EEPROM", false, false, false, false}};
  for (const Case& c : cases) {
    for (int i = 0; i < static_cast<int>(m->devices().size()); ++i)
      if (m->devices()[i].name == c.device) m->SelectDevice(i);
    SCOPED_TRACE(c.device);
    EXPECT_EQ(m->enabled(kOpEraseMtp), c.erase);
    EXPECT_EQ(m->enabled(kOpSmart), c.smart);
    EXPECT_EQ(m->enabled(kOpLdc), c.ldc);
    EXPECT_EQ(m->enabled(kOpHardLock), c.hardLock);
    EXPECT_EQ(env.devName, c.device);
  }
  // Closing remembers the device for the next opening in this run.
  m->SelectDevice(0);
  m->Close();
  EXPECT_EQ(otp("DEV-OTP")->device()->name, m->devices()[0].name);
  OtpModel::ForgetLastDevice();
  // Nothing downloaded: only "&Download file".
  services.downloaded = false;
  auto fresh = otp("DEV-OTP");
  EXPECT_EQ(fresh->operation(), kOpDownload);
  EXPECT_FALSE(fresh->enabled(kOpProgram));
  EXPECT_FALSE(fresh->ShowMemory(true));
}

// Before any device was chosen the programmer's supplies come from the
// settings "OTP_Vcc" and "OTP_Vpp".
TEST_F(ProgrammingSim, SuppliesStartFromTheSettings) {
  struct Case { int vcc, vpp; std::uint8_t vccCode, vppCode; };
  const Case cases[] = {{1, 0, 90, 204}, {0, 1, 127, 150}, {0, 2, 127, 74}};
  ctx.installRoot = (root / "without-devices").string();
  for (const Case& c : cases) {
    env.otpVcc = c.vcc;
    env.otpVpp = c.vpp;
    OtpModel m(ctx);  // no device list: nothing else sets them
    m.Show();
    EXPECT_EQ(OtpBytes().vcc, c.vccCode) << c.vcc;
    EXPECT_EQ(OtpBytes().vpp, c.vppCode) << c.vpp;
  }
}

TEST_F(ProgrammingSim, OtpAddressChecks) {
  SetRoot();
  auto m = otp("DEV-RANGE");  // 0100 .. 0FFF
  struct Case { const char* start; const char* end; const char* message; };
  const Case cases[] = {
      {"0100", "0FFF", nullptr},
      {"00FF", "0FFF", "Address out of range..."},
      {"0100", "1000", "Address out of range..."},
      {"0800", "07FF", "Address out of range..."},
      {"10000", "10010", "Address out of range..."},
      {"", "0FFF", "Must be input \"Start Address\""},
      {"01G0", "0FFF", "Must be Hex value..."},
  };
  for (const Case& c : cases) {
    m->startText = c.start;
    m->endText = c.end;
    prompts.calls.clear();
    if (c.message) prompts.expectMessage();
    std::uint32_t s = 0, e = 0;
    EXPECT_EQ(m->CheckAddresses(s, e), c.message == nullptr) << c.start << ".." << c.end;
    if (c.message) {
      ASSERT_EQ(prompts.calls.size(), 1u);
      EXPECT_EQ(prompts.calls[0].text, c.message);
      EXPECT_EQ(prompts.calls[0].caption, "Warning");
    }
  }
  // The PROM dialog refuses only a reversed range and addresses above FFFF.
  PromModel p(ctx);
  const Case prom[] = {{"0", "1FFF", nullptr},
                       {"0", "FFFF", nullptr},
                       {"2000", "1FFF", "Address out of range..."},
                       {"0", "03FFFF", "Address out of range..."}};
  for (const Case& c : prom) {
    p.startText = c.start;
    p.endText = c.end;
    if (c.message) prompts.expectMessage();
    std::uint32_t s = 0, e = 0;
    EXPECT_EQ(p.CheckAddresses(s, e), c.message == nullptr) << c.start << ".." << c.end;
  }
}

// Program, verify both checksums, overwrite the emulator's memory and copy
// the part back, for every memory type; the frames on the wire byte for byte.
void programCycle(ProgrammingSim& t, OtpModel& m, int type) {
  Bytes image(0x100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + type);
  ASSERT_TRUE(t.writeImage(image, 0));
  auto run = [&](int op) {
    t.clearLog();
    const bool ok = m.RunOperation(op, 0, 0x00FF).ok();
    const Bytes f = OtpCommandFrame(type, op, 0, 0x00FF, OtpBytes().vcc, OtpBytes().vpp);
    const auto got = t.received(0x0A);
    EXPECT_EQ(got.size(), 1u);
    if (!got.empty()) {
      EXPECT_EQ(got[0], wireOf(f)) << "op " << op;
    }
    const auto prep = t.received(0x06);
    EXPECT_EQ(prep.size(), type == kMemPotp ? 5u : 0u) << "op " << op;
    return ok;
  };
  ASSERT_TRUE(run(kOpProgram)) << t.lastMessage;
  ASSERT_TRUE(run(kOpVerifyMemory)) << t.lastMessage;
  ASSERT_TRUE(m.verifiedChecksum().has_value());
  const std::uint16_t memorySum = *m.verifiedChecksum();
  EXPECT_EQ(m.checksumText, "Check sum : 0x" + HexText(memorySum, 4));
  ASSERT_TRUE(run(kOpVerifyDevice)) << t.lastMessage;
  EXPECT_EQ(t.lastChecksum, "0x" + HexText(memorySum, 4)) << t.lastMessage;
  {
    CommandScope s(t.link);
    ASSERT_TRUE(t.link.FillMemory(0x00, 0, 0x100, 4));
  }
  ASSERT_TRUE(run(kOpCopy)) << t.lastMessage;
  EXPECT_EQ(t.readImage(0, 0x100), image);
}

TEST_F(ProgrammingSim, EveryMemoryTypeOnSerial) {
  SetRoot();
  open();
  for (const char* dev : {"DEV-OTP", "DEV-MTP", "DEV-POTP", "DEV-HFLASH", "DEV-FFLASH", "DEV-EPROM", "DEV-EEPROM"}) {
    SCOPED_TRACE(dev);
    auto m = otp(dev);
    const int type = m->device()->memoryType;
    if (IsMultiTime(type)) {
      clearLog();
      ASSERT_TRUE(m->RunOperation(kOpEraseMtp, 0, 0x0FFF)) << lastMessage;
      EXPECT_EQ(opCodes(), std::vector<int>{7});
    }
    programCycle(*this, *m, type);
    // Protection: the part can no longer be read.
    ASSERT_TRUE(m->RunOperation(kOpReadProtect, 0, 0x00FF)) << lastMessage;
    if (type != kMemPotp) {
      EXPECT_EQ(lastMessage, "Success!Success");
    }
    prompts.calls.clear();
    EXPECT_FALSE(m->RunOperation(kOpCopy, 0, 0x00FF));
    EXPECT_NE(lastMessage.find("Fail"), std::string::npos) << lastMessage;
    if (IsMultiTime(type)) {
      ASSERT_TRUE(m->RunOperation(kOpEraseMtp, 0, 0x0FFF)) << lastMessage;  // clears the protection
      EXPECT_TRUE(m->RunOperation(kOpSmart, 0, 0x0FFF)) << lastMessage;
      EXPECT_TRUE(m->RunOperation(kOpLdc, 0, 0x0FFF)) << lastMessage;
      EXPECT_TRUE(m->RunOperation(kOpHardLock, 0, 0x0FFF)) << lastMessage;
      EXPECT_FALSE(m->RunOperation(kOpEraseMtp, 0, 0x0FFF));  // locked for good
      EXPECT_NE(lastMessage.find("Fail"), std::string::npos) << lastMessage;
    }
    // The next type starts from a fresh part.
    link.CloseLink();
    open();
  }
}

TEST_F(ProgrammingSim, UsbReportStreams) {
  SetRoot();
  open(true);
  for (const char* dev : {"DEV-MTP", "DEV-POTP"}) {
    SCOPED_TRACE(dev);
    auto m = otp(dev);
    programCycle(*this, *m, m->device()->memoryType);
    link.CloseLink();
    korsim::resetSimUsb();
    open(true);
  }
  // After a failure the rest of its stream is not taken for the next answer.
  link.CloseLink();
  korsim::resetSimUsb();
  open(true, korsim::PartFault::Protected);
  auto m = otp("DEV-OTP");
  EXPECT_FALSE(m->RunOperation(kOpCopy, 0, 0x00FF));
  EXPECT_EQ(lastMessage, "Read protected Fail");
  EXPECT_TRUE(m->RunOperation(kOpVerifyMemory, 0, 0x00FF)) << lastMessage;
  EXPECT_TRUE(m->verifiedChecksum().has_value());
}

TEST_F(ProgrammingSim, BlankCheckAfterErase) {
  SetRoot();
  open(false, korsim::PartFault::NotBlank);
  auto m = otp("DEV-MTP");
  EXPECT_FALSE(m->RunOperation(kOpEraseMtp, 0, 0x0FFF));
  EXPECT_EQ(lastMessage, "Failed!");
  // The same check is the first wait of an automatic programming with erase.
  env.mtpErase = true;
  clearLog();
  EXPECT_FALSE(m->RunOperation(kOpAuto, 0, 0x0FFF));
  EXPECT_EQ(opCodes(), std::vector<int>{7});
}

TEST_F(ProgrammingSim, AutomaticSequenceOptions) {
  SetRoot();
  struct Case { const char* device; AutoOptions options; std::vector<int> codes; };
  const AutoOptions all{true, true, true, true, true};
  const Case cases[] = {
      {"DEV-MTP", {}, {0x16}},
      {"DEV-MTP", {true, false, false, false, false}, {0x07, 0x16}},
      {"DEV-MTP", {false, false, false, true, false}, {0x16, 0x0B}},
      {"DEV-MTP", {false, false, true, false, false}, {0x16, 0x09}},
      {"DEV-MTP", {false, true, false, false, false}, {0x16, 0x08}},
      {"DEV-MTP", {false, false, false, false, true}, {0x16, 0x0A}},
      {"DEV-MTP", all, {0x07, 0x16, 0x0B, 0x09, 0x08, 0x0A}},
      {"DEV-OTP", all, {0x16, 0x0B, 0x09, 0x18}},
      {"DEV-POTP", all, {0x02, 0x0D}},
  };
  for (const Case& c : cases) {
    open();
    auto m = otp(c.device);
    m->StoreOptions(c.options);
    clearLog();
    EXPECT_TRUE(m->RunOperation(kOpAuto, 0, 0x00FF)) << c.device << " " << lastMessage;
    EXPECT_EQ(opCodes(), c.codes) << c.device;
    link.CloseLink();
  }
  // A failure stops the sequence: programming does not verify.
  open(false, korsim::PartFault::Verify);
  auto m = otp("DEV-MTP");
  m->StoreOptions(all);
  clearLog();
  EXPECT_FALSE(m->RunOperation(kOpAuto, 0, 0x00FF));
  EXPECT_EQ(opCodes(), (std::vector<int>{0x07, 0x16}));
  EXPECT_EQ(lastMessage.find("Verify Fail") == std::string::npos, false) << lastMessage;
}

TEST_F(ProgrammingSim, PromFramesAndChecksum) {
  SetRoot();
  open();
  PromModel p(ctx);
  p.statusTickMs = 50;
  p.Show();
  EXPECT_EQ(p.operation(), kOpProgram);
  struct Case { bool eeprom; int page; const char* prepVpp; const char* cmd; };
  const Case cases[] = {{false, 1, "47", "0A02007F42AA5C446464"}, {true, 3, "FF", "0A02007F08AA5CFF6464"}};
  for (const Case& c : cases) {
    p.eeprom = c.eeprom;
    p.pageType = c.page;
    clearLog();
    EXPECT_TRUE(p.RunOperation(kOpProgram, 0, 0x007F));
    const auto prep = received(0x06);
    ASSERT_EQ(prep.size(), 5u);
    EXPECT_EQ(prep[4].substr(12, 6), std::string("00") + c.prepVpp + "02");
    const auto cmd = received(0x0A);
    ASSERT_EQ(cmd.size(), 1u);
    EXPECT_EQ(cmd[0].substr(10, std::string(c.cmd).size()), c.cmd);
  }
  EXPECT_TRUE(p.RunOperation(kOpVerifyMemory, 0, 0x007F));
  ASSERT_TRUE(p.verifiedChecksum().has_value());
  EXPECT_EQ(p.checksumText, "Check sum : 0x" + HexText(*p.verifiedChecksum(), 4));
  p.startText = "0";
  p.endText = "7F";
  p.AddressEdited();
  EXPECT_NE(p.checksumText, "Check sum :");
  p.startText = "1";
  p.AddressEdited();
  EXPECT_EQ(p.checksumText, "Check sum :");
}

// Whatever either dialog puts into the emulator's program memory (a download,
// even a failed one, or a copy from the part) means the project's image is no
// longer there: the next Start Debugging must download it again.
TEST_F(ProgrammingSim, DownloadsAndCopiesForgetTheSessionImage) {
  SetRoot();
  open();
  const fs::path hex = root / "other.hex";
  std::ofstream(hex) << ":0100000003FC\n:00000001FF\n";
  struct Case { const char* what; bool prom; int op; bool downloadOk; };
  const Case cases[] = {
      {"OTP download", false, kOpDownload, true}, {"PROM download", true, kOpDownload, true},
      {"OTP failed download", false, kOpDownload, false}, {"OTP copy", false, kOpCopy, true},
      {"PROM copy", true, kOpCopy, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services.downloaded = true;
    services.downloadOk = c.downloadOk;
    if (c.op == kOpDownload) prompts.expectOpenFile(hex.string());
    if (!c.downloadOk) prompts.expectMessage();  // "Download fail..."
    if (c.prom) {
      PromModel p(ctx);
      p.statusTickMs = 50;
      p.Show();
      p.RunOperation(c.op, 0, 0x7F);
    } else {
      auto m = otp("DEV-OTP");
      m->RunOperation(c.op, 0, 0x7F);
    }
    EXPECT_FALSE(services.downloaded);
    EXPECT_TRUE(prompts.allAnswered());
  }
}

// A service of the session that failed refuses the dialog with the message
// it always showed, and the outcome keeps what the service said.
TEST_F(ProgrammingSim, ServiceFailuresTravelInTheOutcome) {
  SetRoot();
  open();
  const fs::path hex = root / "other.hex";
  std::ofstream(hex) << ":0100000003FC\n:00000001FF\n";
  struct Case { const char* what; int op; Status detected; Status download; const char* reason; };
  const Case cases[] = {
      {"no emulator before a download", kOpDownload, Status::Error(LinkError::NoAnswer), Status::Ok(),
       "Communication error..."},
      {"download lost the device", kOpDownload, Status::Ok(), Status::Error(LinkError::DeviceRemoved),
       "Download fail..."},
      {"other model before a save", kOpSave,
       Status::Error(LinkError::Refused, std::string(EmulatorLink::kWrongAnswer)), Status::Ok(),
       "Communication error..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    services.detected = c.detected;
    services.downloadOk = c.download.ok();
    services.downloadFailure = c.download;
    if (c.op == kOpSave) prompts.expectSaveFile((root / "saved.hex").string());
    if (c.op == kOpDownload && c.detected.ok()) prompts.expectOpenFile(hex.string());
    prompts.expectMessage();
    auto m = otp("DEV-OTP");
    const ProgOutcome o = m->RunOperation(c.op, 0, 0x7F);
    EXPECT_EQ(o.verdict, ProgVerdict::Refused);
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_EQ(o.status, c.detected.ok() ? c.download : c.detected) << LinkErrorName(o.status.code);
    EXPECT_FALSE(o.sent);
    EXPECT_TRUE(prompts.allAnswered());
  }
}

// What the session's services answer when the start-up step failed: the
// emulator's loss when it is gone, another model, or no answer.
TEST_F(ProgrammingSim, SessionServicesSayWhyAStepFailed) {
  const fs::path hex = root / "other.hex";
  std::ofstream(hex) << ":0100000003FC\n:00000001FF\n";
  RecordingPrompts told;
  ProjectSettings project;
  bool downloaded = true;

  // The port is not open.
  Startup closed(link, told, StartupSettings{});
  SessionProgrammingServices offline(closed, link, &project, downloaded);
  EXPECT_EQ(offline.DownloadImage(hex.string(), 7, 5000).code, LinkError::PortClosed);

  // The configured model answers; another one does not pass.
  open();
  Startup serial(link, told, StartupSettings{});
  SessionProgrammingServices sim(serial, link, &project, downloaded);
  EXPECT_TRUE(sim.DetectEmulator());
  link.setModel(kModelCirro);
  EXPECT_EQ(sim.DetectEmulator(), Status::Error(LinkError::Refused, std::string(EmulatorLink::kWrongAnswer)));
  link.CloseLink();

  // The USB device left the bus.
  open(true);
  Startup usb(link, told, StartupSettings{});
  SessionProgrammingServices bus(usb, link, &project, downloaded);
  korsim::simUsbUnplug();
  EXPECT_EQ(bus.DownloadImage(hex.string(), 7, 5000).code, LinkError::DeviceRemoved);
}

// "Continue..." runs the same operation again without closing the dialog.
TEST_F(ProgrammingSim, ContinueRepeatsTheOperation) {
  SetRoot();
  open();
  auto m = otp("DEV-OTP");
  int shown = 0;
  m->showStatus = [&](ProgStatus& s) {
    s.Run();
    s.CloseWindow();
    return ++shown == 1 ? ProgStatus::Close::Continue : ProgStatus::Close::Closed;
  };
  m->endText = "00FF";
  env.beepFlag = true;  // a beep after each successful programming
  prompts.expectBeep().expectBeep();
  clearLog();
  EXPECT_TRUE(m->Ok());
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(opCodes(), (std::vector<int>{0x16, 0x16}));
  EXPECT_FALSE(link.commandActive());
}

// Each operation's verdict says what happened, whatever text the status
// window or a message box showed: the part's report, a failed blank check, a
// refusal before anything was sent, a silent programmer, a wait ended.
TEST_F(ProgrammingSim, VerdictOfEachOperation) {
  SetRoot();
  using F = korsim::PartFault;
  using V = ProgVerdict;
  struct Case { F fault; const char* device; int op; std::uint32_t end; V verdict; const char* reason; };
  const Case cases[] = {
      {F::None, "DEV-OTP", kOpProgram, 0xFF, V::Ok, ""},
      {F::Protected, "DEV-OTP", kOpCopy, 0xFF, V::PartRefused, "Read protected Fail"},
      {F::Verify, "DEV-MTP", kOpProgram, 0xFF, V::PartRefused, "Verify Fail"},
      {F::NotBlank, "DEV-MTP", kOpEraseMtp, 0xFFF, V::CheckFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " op " + std::to_string(c.op));
    open(false, c.fault);
    auto m = otp(c.device);
    const ProgOutcome o = m->RunOperation(c.op, 0, c.end);
    EXPECT_EQ(o.verdict, c.verdict) << ProgVerdictName(o.verdict) << " " << o.reason;
    EXPECT_TRUE(o.sent);
    EXPECT_NE(o.reason.find(c.reason), std::string::npos) << o.reason;
    EXPECT_EQ(o.checksum.has_value(), o.ok());
    link.CloseLink();
  }

  // The automatic sequence with an erase shows the blank part's checksum,
  // then the programmed one's.
  open();
  ASSERT_TRUE(writeImage(Bytes(0x100, 0x5A), 0));
  services.downloaded = true;  // the copy above took the image away
  auto m = otp("DEV-MTP");
  m->StoreOptions({true, false, false, false, false});
  const ProgOutcome done = m->RunOperation(kOpAuto, 0, 0xFF);
  ASSERT_TRUE(done) << ProgVerdictName(done.verdict);
  ASSERT_EQ(done.checksums.size(), 2u);
  EXPECT_EQ(done.checksums[0], BlankChecksum(0, 0xFF));
  EXPECT_EQ(done.checksum, done.checksums[1]);

  // A range the dialog refuses: its message is the reason, nothing is sent.
  m->SelectOperation(kOpProgram);
  m->startText = "01G0";
  prompts.expectMessage();
  clearLog();
  const ProgOutcome refused = m->Ok();
  EXPECT_EQ(refused.verdict, V::Refused);
  EXPECT_EQ(refused.reason, "Must be Hex value...");
  EXPECT_FALSE(refused.sent);
  EXPECT_TRUE(received(0x0A).empty());

  // No report at all, and a wait ended by "Close".
  StatusJob job;
  job.end = 0xFF;
  ProgStatus st(link, prompts, job);
  st.silenceTicks = 3;
  st.tickMs = 50;
  link.setCommandActive(true);
  EXPECT_EQ(st.Wait(false, false).verdict, V::Silent);
  st.CloseWindow();
  EXPECT_EQ(st.Wait(false, false).verdict, V::Cancelled);
}

TEST_F(ProgrammingSim, SilenceWithoutResultFails) {
  open();
  StatusJob job;
  job.start = 0;
  job.end = 0xFF;
  ProgStatus st(link, prompts, job);
  st.silenceTicks = 3;
  st.tickMs = 50;
  link.setCommandActive(true);
  EXPECT_FALSE(st.Wait(false, false));  // nothing came at all
  link.setCommandActive(false);
  st.title = "Programming";
  EXPECT_FALSE(st.Wait(false, false));
  EXPECT_EQ(st.message, "Programming Failed!!!");
}

TEST_F(ProgrammingSim, MemoryViewEditFillAndSave) {
  SetRoot();
  open();
  auto m = otp("DEV-OTP");
  m->memory.visibleRows = 2;
  ASSERT_TRUE(m->ShowMemory(true));
  EXPECT_EQ(m->width(), 530);
  ASSERT_EQ(m->memory.rows().size(), 2u);
  EXPECT_EQ(m->memory.rows()[1].caption, "0010");
  prompts.expectInput("A1B2C");  // odd count: the last digit goes
  ASSERT_TRUE(m->memory.EditCell(1, 2));
  EXPECT_EQ(prompts.calls.back().text, "New value(Addr:0012)");
  EXPECT_EQ(m->memory.rows()[1].cells[2], "A1");
  EXPECT_EQ(m->memory.rows()[1].cells[3], "B2");
  EXPECT_EQ(m->memory.Fill("0000", "000F", "5A"), ProgMemoryView::FillOutcome::Done);
  EXPECT_EQ(m->memory.rows()[0].cells[15], "5A");
  prompts.expectMessage();
  EXPECT_EQ(m->memory.Fill("0000", "00G0", "5A"), ProgMemoryView::FillOutcome::BadAddress);
  ASSERT_TRUE(m->memory.Scroll(true));
  EXPECT_EQ(m->memory.startField, "0010");

  // A save into a folder that does not exist keeps nothing and says so; a
  // good save writes the range.
  bool saving = false;
  prompts.expectMessage();
  EXPECT_FALSE(SaveProgramFile(ctx, (root / "nowhere/x.hex").string(), 0, 0x1F, saving));
  EXPECT_EQ(prompts.calls.back().text, "Invalid path...");
  const fs::path out = root / "saved.hex";
  std::ofstream(out) << "old\n";
  ASSERT_TRUE(SaveProgramFile(ctx, out.string(), 0, 0x1F, saving));
  std::ifstream in(out);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, ":100000005A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A50");
  // A save that cannot read the memory keeps the file it would replace.
  link.CloseLink();
  prompts.expectMessage();
  EXPECT_FALSE(SaveProgramFile(ctx, out.string(), 0, 0x1F, saving));
  EXPECT_EQ(prompts.calls.back().text.rfind("Memory save fail...", 0), 0u);
  std::ifstream again(out);
  std::getline(again, first);
  EXPECT_EQ(first, ":100000005A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A50");
  EXPECT_FALSE(saving);
}


// A pod of another family: the versions come from the files of the prefixes
// the start-up knows, not from the family-based names.
TEST(SessionServices, PodFamilyChangeUsesTheKnownPrefixes) {
  const fs::path sys = fs::temp_directory_path() / ("podfam." + std::to_string(::getpid()));
  fs::create_directories(sys);
  for (const char* f : {"S1208105.dat", "I1208103.dat", "Eos8100.dat", "Eid8100.dat"})
    std::ofstream(sys / f) << "x";
  PollWaiter waiter;
  EmulatorLink link{waiter};
  link.setModel(kEmuBelo);
  RecordingPrompts prompts;
  RegisterModel device;
  device.eosPrefix = "S1208";
  device.eidPrefix = "I1208";
  StartupSettings settings;
  settings.systemDir = sys.string();
  Startup startup(link, prompts, settings, &device);
  ProjectSettings project;
  project.family = "KOR4";
  bool downloaded = true;
  SessionProgrammingServices services(startup, link, &project, downloaded);
  services.PodFamilyChanged("KOR8");
  EXPECT_EQ(project.family, "KOR8");
  EXPECT_EQ(project.eosVer, "105");
  EXPECT_EQ(project.eidVer, "103");
  EXPECT_EQ(startup.settings.eosVer, "105");
  fs::remove_all(sys);
}

}  // namespace
}  // namespace tarvik
