// The simulated emulator's firmware loader, driven through the engine's byte
// interface with explicit time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ide/link/firmware.h"
#include "ide/link/protocol.h"
#include "sim/cli.h"
#include "sim/engine.h"

namespace korsim {
namespace {

namespace ld = tarvik::loader;
using Bytes = std::vector<uint8_t>;

// Times in these tests are in microseconds, so kMs is one millisecond.
constexpr int64_t kMs = 1000;

class LoaderTest : public ::testing::Test {
 protected:
  // Each call replaces the engine with a fresh Dorn-model one. The erase takes 300 ms, the blank
  // check 100 ms, and verify takes no time. A corruptBlock of -1 leaves every block alone. A
  // non-negative value names the block the loader alters after its frame checksum, as the
  // FinishVerdicts cases expect.
  void make(int corruptBlock = -1) {
    EngineOptions o;
    o.model = Model::Dorn;
    o.loader.eraseUs = 300 * kMs;
    o.loader.blankCheckUs = 100 * kMs;
    o.loader.verifyUs = 0;
    o.loader.corruptBlock = corruptBlock;
    engine = std::make_unique<Engine>(o);
  }
  // Sends a frame (start byte, then the frame) and returns what came back.
  std::string send(const Bytes& frame) {
    // Each frame goes on the wire after the start byte. The engine answers that byte with ';', so
    // a plain acknowledged frame comes back as ";||".
    Bytes wire{tarvik::wire::kStartByte};
    wire.insert(wire.end(), frame.begin(), frame.end());
    engine->receive(wire.data(), wire.size(), now);
    // Polling at the same instant lets any work already due run before the output is collected.
    engine->poll(now);
    return output();
  }
  std::string output() {
    // takeOutput drains the queue, so each call sees only what came out since the last one. The
    // chunks' baud information is dropped here.
    std::string s;
    for (const Chunk& c : engine->takeOutput()) s += c.bytes;
    return s;
  }
  void advance(int64_t us) {
    // Moving the clock and then polling is what lets timed loader steps, such as the erase and the
    // blank check, emit their replies once their deadline is reached.
    now += us;
    engine->poll(now);
  }
  static std::string reply(uint32_t status) {
    const Bytes r = ld::BuildReply(status);
    return std::string(r.begin(), r.end());
  }
  static Bytes switchFrame() {
    // This is a 12-byte frame whose last byte is a checksum filled in below.
    Bytes f{0x00, 0x06, 0x00, 0x00, tarvik::wire::kCmdDornInfo, 0, 0, 0, 0, 0, 0, 0};
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i) sum = uint8_t(sum + f[i]);
    // The checksum is chosen so that all twelve bytes add to zero modulo 256. If the first eleven
    // add to 0x9F, this byte is 0x61. If they add to 0, the cast turns 0x100 into 0.
    f.back() = uint8_t(0x100 - sum);
    return f;
  }
  // Switch, erase and wait for its verdict.
  void switchAndErase() {
    EXPECT_EQ(send(switchFrame()), ";||");
    ASSERT_TRUE(engine->loader().active());
    EXPECT_EQ(send(ld::BuildFrame(0, ld::kOpErase, nullptr, 0)), ";||" + reply(ld::kEraseStart));
    // 400 ms covers the 300 ms erase and the 100 ms blank check, so both verdicts arrive in one
    // output.
    advance(400 * kMs);
    EXPECT_EQ(output(), reply(ld::kBlankCheck) + reply(ld::kEraseSuccess));
  }
  // Writes the image in blocks and returns the finish verdict.
  std::string write(const Bytes& image, uint32_t claimedSize, uint16_t crc) {
    // The test is `off <= size`, so an image whose size is an exact multiple of kBlockSize ends
    // with a zero-length write frame. Otherwise the short last block is the final one, and off
    // then passes the size.
    for (size_t off = 0; off <= image.size(); off += ld::kBlockSize) {
      const size_t n = std::min(ld::kBlockSize, image.size() - off);
      EXPECT_EQ(send(ld::BuildFrame(uint32_t(ld::kImageBase + off), ld::kOpWrite, image.data() + off, n)), ";||");
    }
    // The finish payload is the claimed size in four big-endian bytes, followed by the CRC in two
    // big-endian bytes.
    const uint8_t fin[] = {uint8_t(claimedSize >> 24), uint8_t(claimedSize >> 16), uint8_t(claimedSize >> 8),
                           uint8_t(claimedSize), uint8_t(crc >> 8), uint8_t(crc)};
    return send(ld::BuildFrame(0, ld::kOpFinish, fin, sizeof fin));
  }

  std::unique_ptr<Engine> engine;
  // The clock starts at one second rather than zero.
  int64_t now = 1000000;
};

Bytes imageOf(size_t size) {
  Bytes b(size);
  // The pattern gives a repeatable image: byte 0 is 0x07, byte 1 is 0x26, and the product wraps to
  // 8 bits.
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 31 + 7);
  return b;
}

TEST_F(LoaderTest, TheSwitchMovesASerialLineToTheLoadersRateAfterItsAcknowledgement) {
  make();
  Bytes wire{tarvik::wire::kStartByte};
  const Bytes f = switchFrame();
  wire.insert(wire.end(), f.begin(), f.end());
  engine->receive(wire.data(), wire.size(), now);
  // No poll is done here, so the acknowledgement and its rate change come from receive itself. The
  // last chunk carries the new rate, which applies after "||" is sent.
  const auto chunks = engine->takeOutput();
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back().bytes, "||");
  EXPECT_EQ(chunks.back().baudAfter, 115200);
  EXPECT_EQ(engine->baud(), 115200);
}

TEST_F(LoaderTest, EraseReportsItsStepsInTime) {
  make();
  send(switchFrame());
  EXPECT_EQ(send(ld::BuildFrame(0, ld::kOpErase, nullptr, 0)), ";||" + reply(ld::kEraseStart));
  // Only the erase end is scheduled at first. After both steps, nextDeadline returns -1, meaning
  // nothing is pending.
  EXPECT_EQ(engine->nextDeadline(), now + 300 * kMs);
  advance(299 * kMs);
  EXPECT_EQ(output(), "");
  advance(1 * kMs);
  EXPECT_EQ(output(), reply(ld::kBlankCheck));
  advance(100 * kMs);
  EXPECT_EQ(output(), reply(ld::kEraseSuccess));
  EXPECT_EQ(engine->nextDeadline(), -1);
}

TEST_F(LoaderTest, FinishVerdicts) {
  const Bytes image = imageOf(1300);  // two whole blocks and a short one
  const uint16_t crc = ld::Crc16Arc(image);
  struct Case {
    const char* what;
    int corruptBlock;
    uint32_t claimedSize;
    uint16_t crc;
    uint32_t verdict;
  } cases[] = {
      {"good image", -1, 1300, crc, ld::kWriteOk},
      {"a block altered after its frame checksum", 1, 1300, crc, ld::kVerifyError},
      {"the last, short block altered", 2, 1300, crc, ld::kVerifyError},
      {"a checksum that does not match", -1, 1300, uint16_t(crc ^ 1), ld::kVerifyError},
      {"a size that does not match", -1, 1299, crc, ld::kDownloadFail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own engine, so a corrupted block or a consumed erase does not carry over
    // into the next case.
    make(c.corruptBlock);
    switchAndErase();
    EXPECT_EQ(write(image, c.claimedSize, c.crc), ";||" + reply(c.verdict));
    // The loader keeps the image only on kWriteOk. Every failing verdict leaves it empty.
    EXPECT_EQ(engine->loader().image().size(), c.verdict == ld::kWriteOk ? image.size() : 0u);
  }
}

TEST_F(LoaderTest, BlocksBeforeTheEraseHasEndedAreRefusedAtTheFinish) {
  make();
  send(switchFrame());
  // There is no advance after the erase, so the blocks arrive while it is still running. That is
  // refused only when the finish frame comes.
  send(ld::BuildFrame(0, ld::kOpErase, nullptr, 0));
  const Bytes image = imageOf(100);
  EXPECT_EQ(write(image, 100, ld::Crc16Arc(image)), ";||" + reply(ld::kDownloadFail));
  // A second image needs its own erase.
  make();
  switchAndErase();
  EXPECT_EQ(write(image, 100, ld::Crc16Arc(image)), ";||" + reply(ld::kWriteOk));
  // Repeating the write on the same engine without a new erase fails at the finish.
  EXPECT_EQ(write(image, 100, ld::Crc16Arc(image)), ";||" + reply(ld::kDownloadFail));
}

TEST_F(LoaderTest, AfterTheResetTheNewImageReportsItsVersion) {
  make();
  auto versionReply = [&] {
    return send({0x00, 0x01, 0x00, 0x00, tarvik::wire::kCmdDornInfo, tarvik::wire::kInfoFirmwareVersion,
                 uint8_t(0x100 - (0x01 + 0x99 + 0x01))});
  };
  const std::string before = versionReply();
  // Before any download, the reply carries the version triple {1, 0x00, 'S'}.
  EXPECT_NE(before.find(std::string("\x01\x00S", 3)), std::string::npos);

  Bytes image = imageOf(700);
  const std::string tag = "FWVER:2.1AS";
  // The tag sits at offset 600, which is inside the short third block of the 700-byte image.
  std::copy(tag.begin(), tag.end(), image.begin() + 600);
  switchAndErase();
  EXPECT_EQ(write(image, 700, ld::Crc16Arc(image)), ";||" + reply(ld::kWriteOk));
  // The reset leaves loader mode, but the written image stays and supplies the version.
  // "FWVER:2.1AS" reads as {2, 0x1A, 'S'}.
  engine->hardwareReset();
  EXPECT_FALSE(engine->loader().active());
  EXPECT_EQ(engine->loader().image(), image);
  const std::string after = versionReply();
  EXPECT_NE(after.find(std::string("\x02\x1A" "S", 3)), std::string::npos);
}

// The minor part needs exactly two hex digits, in either case, and the major part at least one
// digit. A letter must follow. A malformed tag does not stop the search, so a later good one is
// still found.
TEST(LoaderVersionTag, Forms) {
  struct Case {
    std::string text;
    bool found;
    std::array<uint8_t, 3> version;
  } cases[] = {
      {"xxFWVER:2.05Syy", true, {2, 0x05, 'S'}},
      {"FWVER:12.aFb", true, {12, 0xAF, 'b'}},
      {"FWVER:2.5S", false, {}},        // one hex digit
      {"FWVER:.05S", false, {}},        // no major
      {"FWVER:2.05", false, {}},        // cut short
      {"FWVER:x FWVER:3.00T", true, {3, 0x00, 'T'}},  // a bad tag, then a good one
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 3> v{};
    EXPECT_EQ(findVersionTag(Bytes(c.text.begin(), c.text.end()), v), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(v, c.version) << c.text;
    }
  }
}

// The option accepts 0 through 511, and the default is -1. The value 512, a negative value, a
// non-number or a missing value are all refused with an error text.
TEST(LoaderCli, FwCorruptBlockOption) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int block;
  } cases[] = {
      {{"--pty"}, true, -1},
      {{"--pty", "--fw-corrupt-block", "0"}, true, 0},
      {{"--pty", "--model", "dorn", "--fw-corrupt-block", "511"}, true, 511},
      {{"--pty", "--fw-corrupt-block", "512"}, false, -1},
      {{"--pty", "--fw-corrupt-block", "-1"}, false, -1},
      {{"--pty", "--fw-corrupt-block", "x"}, false, -1},
      {{"--pty", "--fw-corrupt-block"}, false, -1},
  };
  for (const auto& c : cases) {
    CliOptions o;
    std::string error;
    // The last argument labels a failing case.
    EXPECT_EQ(parseCli(c.args, o, error), c.ok) << c.args.back();
    if (c.ok) {
      EXPECT_EQ(o.fwCorruptBlock, c.block);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace korsim
