// The firmware update run end to end against the simulated emulator's loader,
// on the "SIM" port (serial rules) and, where the simulated bus is built, on "USB".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ide/link/emulator_link.h"
#include "ide/link/firmware.h"
#include "sim/inproc.h"
#if __has_include("sim/inproc_usb.h")
#include "sim/inproc_usb.h"
#define FW_TEST_HAVE_SIM_USB 1
#endif

extern char** environ;

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// An image with a version tag, a little over two blocks.
Bytes taggedImage() {
  Bytes b(1300);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const std::string tag = "FWVER:2.1AS";
  std::copy(tag.begin(), tag.end(), b.begin() + 1000);
  return b;
}

korsim::EngineOptions dornOptions(int corruptBlock) {
  korsim::EngineOptions o;
  o.model = korsim::Model::Dorn;
  o.loader.eraseUs = 60000;
  o.loader.blankCheckUs = 20000;
  o.loader.verifyUs = 0;
  o.loader.corruptBlock = corruptBlock;
  return o;
}

struct Shown {
  std::string caption, text;
};

class FirmwareSimTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvik-fwsim-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // The engine answers from its own thread: a wait gets real time enough for
    // a loaded machine, and only a silence that never ends costs all of it.
    waiter.realSliceMs = 2000;
  }
  void TearDown() override {
    link.CloseLink();
    if (usb()) {
#ifdef FW_TEST_HAVE_SIM_USB
      korsim::resetSimUsb();
#endif
    } else {
      korsim::resetSimPort();
    }
    fs::remove_all(dir);
  }
  bool usb() const { return GetParam() == "USB"; }
  // A fresh Dorn engine behind the port under test; false when it cannot exist here.
  bool start(int corruptBlock = -1) {
    if (usb()) {
#ifdef FW_TEST_HAVE_SIM_USB
      korsim::resetSimUsb();
      korsim::registerSimUsb(dornOptions(corruptBlock));
#else
      return false;
#endif
    } else {
      korsim::resetSimPort(dornOptions(corruptBlock));
      korsim::registerSimPort(dornOptions(corruptBlock));
    }
    link.setModel(kModelDorn);
    link.portSettings.portName = GetParam();
    link.portSettings.baudRate = 19200;
    fw.onMessage = [this](const std::string& c, const std::string& t, NoticeKind) {
      shown.push_back({c, t});
    };
    fw.FormShow();
    return link.portOpen();
  }
  korsim::Engine& engine() {
#ifdef FW_TEST_HAVE_SIM_USB
    if (usb()) return korsim::simUsbEngine();
#endif
    return korsim::simEngine();
  }
  std::string file(const Bytes& bytes, const std::string& name = "fw.bin") {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // The reset text goes out and the link closes at once; the engine's thread
  // is given real time to take the text before a reopen replaces it.
  void pressResetButton() {
    link.ResetEmulatorHardware();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string firmwareVersion() {
    if (!link.portOpen() && !link.OpenLink()) return "(closed)";
    CommandScope scope(link);
    return link.ReadFirmwareVersion().value_or({});
  }

  std::string dir;
  FakeClockWaiter waiter;
  EmulatorLink link{waiter};
  FirmwareUpdate fw{link};
  std::vector<Shown> shown;
};

TEST_P(FirmwareSimTest, AGoodImageIsVerifiedKeptAndRunsAfterTheReset) {
  if (!start()) GTEST_SKIP() << GetParam() << " is not available in this build";
  EXPECT_EQ(firmwareVersion(), "1.00S");
  const Bytes image = taggedImage();
  EXPECT_TRUE(fw.Update(file(image)));
  EXPECT_EQ(fw.memo(), (std::vector<std::string>{"Flash erase start", "Flash blank check",
                                                 "Flash erase success", "Flash Write OK"}));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "FW Update OK ");
  EXPECT_EQ(shown[0].text, "Push Reset button");
  EXPECT_EQ(link.portSettings.baudRate, usb() ? 19200 : 115200);
  EXPECT_FALSE(link.commandActive());

  // The emulator's reset button: the loader hands over to the new image.
  pressResetButton();
  EXPECT_EQ(engine().loader().image(), image);
  EXPECT_EQ(firmwareVersion(), "2.1AS");
}

TEST_P(FirmwareSimTest, ACorruptedBlockEndsInVerifyErrorAndAFailureThatAsksForTheReset) {
  if (!start(/*corruptBlock=*/1)) GTEST_SKIP() << GetParam() << " is not available in this build";
  EXPECT_FALSE(fw.Update(file(taggedImage())));
  ASSERT_FALSE(fw.memo().empty());
  EXPECT_EQ(fw.memo().back(), "Verify Error");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "FW Update Failed");
  EXPECT_NE(shown[0].text.find("Verify Error"), std::string::npos) << shown[0].text;
  EXPECT_NE(shown[0].text.find("Push Reset button"), std::string::npos) << shown[0].text;
  // The old firmware is what runs after the reset.
  pressResetButton();
  EXPECT_TRUE(engine().loader().image().empty());
  EXPECT_EQ(firmwareVersion(), "1.00S");
}

TEST_P(FirmwareSimTest, EmptyAndOversizeFilesAreRefusedBeforeTheLoaderIsSwitchedOn) {
  if (!start()) GTEST_SKIP() << GetParam() << " is not available in this build";
  struct Case {
    std::size_t size;
    bool accepted;
  } cases[] = {{0, false}, {1, true}, {loader::kMaxImageSize, true}, {loader::kMaxImageSize + 1, false}};
  for (const auto& c : cases) {
    Bytes image;
    EXPECT_EQ(fw.LoadImage(file(Bytes(c.size, 0x5A)), image), c.accepted) << c.size;
    EXPECT_EQ(image.size(), c.accepted ? c.size : 0u) << c.size;
  }
  Bytes none;
  EXPECT_FALSE(fw.LoadImage(dir + "/missing.bin", none));

  for (std::size_t size : {std::size_t{0}, loader::kMaxImageSize + 1}) {
    const std::size_t before = fw.memo().size();
    EXPECT_FALSE(fw.Update(file(Bytes(size, 0x5A))));
    ASSERT_EQ(fw.memo().size(), before + 1);
    EXPECT_EQ(fw.memo().back().rfind("Refused: the file is", 0), 0u) << fw.memo().back();
  }
  EXPECT_TRUE(shown.empty());
  // Nothing went to the emulator: it still answers as itself, at its own rate.
  EXPECT_EQ(link.portSettings.baudRate, 19200);
  EXPECT_EQ(firmwareVersion(), "1.00S");
  link.CloseLink();
  EXPECT_FALSE(engine().loader().active());
}

// The korsim program's --fw-corrupt-block over a pseudo-terminal, the way a
// user would try the failure path by hand.
TEST(FirmwareKorsimTest, FwCorruptBlockGivesVerifyError) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  if (!bin) GTEST_SKIP() << "KOR_BIN_DIR not set";
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  std::vector<std::string> args{std::string(bin) + "/korsim", "--pty", "--model", "dorn",
                                "--fw-corrupt-block", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  ASSERT_EQ(rc, 0);
  struct Reap {
    pid_t pid;
    int fd;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      ::close(fd);
    }
  } reap{pid, p[0]};
  std::string line;
  char c;
  pollfd pf{p[0], POLLIN, 0};
  while (::poll(&pf, 1, 5000) > 0 && ::read(p[0], &c, 1) == 1 && c != '\n') line += c;
  ASSERT_FALSE(line.empty());

  FakeClockWaiter waiter{2000};
  EmulatorLink link{waiter};
  link.setModel(kModelDorn);
  link.portSettings.portName = line;
  link.portSettings.baudRate = 19200;
  FirmwareUpdate fw(link);
  std::vector<std::string> captions;
  fw.onMessage = [&](const std::string& caption, const std::string&, NoticeKind) {
    captions.push_back(caption);
  };
  fw.FormShow();
  ASSERT_TRUE(link.portOpen());
  char tmpl[] = "/tmp/tarvik-fwpty-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/fw.bin";
  const Bytes image = taggedImage();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  EXPECT_FALSE(fw.Update(path));
  EXPECT_EQ(fw.memo(), (std::vector<std::string>{"Flash erase start", "Flash blank check",
                                                 "Flash erase success", "Verify Error"}));
  EXPECT_EQ(captions, std::vector<std::string>{"FW Update Failed"});
  link.CloseLink();
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Ports, FirmwareSimTest, ::testing::Values("SIM", "USB"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tarvik
