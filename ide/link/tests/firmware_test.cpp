// The firmware update's checksum and its frames on the wire, byte for byte,
// against a scripted loader on both transports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ide/link/firmware.h"
#include "ide/link/tests/link_fixture.h"

namespace tarvik::test {
namespace {

// The three-argument form continues from an earlier result, so the split at 700 bytes must give
// the same value as the whole ramp, which shows the running state carries across calls.
TEST(Crc16Arc, KnownVectors) {
  struct Case {
    std::string data;
    std::uint16_t crc;
  } cases[] = {
      {"", 0x0000},
      {"123456789", 0xBB3D},  // the check value of the algorithm
      {"A", 0x30C0},
      {std::string(1, '\0'), 0x0000},
  };
  for (const auto& c : cases) {
    const Bytes b(c.data.begin(), c.data.end());
    EXPECT_EQ(loader::Crc16Arc(b), c.crc) << '"' << c.data << '"';
  }
  // Four runs of 0 to 255 make a 1024-byte ramp, the same bytes the serial update test writes as
  // its image, which is why that test expects CheckSum:00003840.
  Bytes ramp;
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 256; ++i) ramp.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(loader::Crc16Arc(ramp), 0x3840);
  // Carried over a split, as a loader checking block by block would.
  EXPECT_EQ(loader::Crc16Arc(ramp.data() + 700, ramp.size() - 700,
                             loader::Crc16Arc(ramp.data(), 700)),
            0x3840);
}

// A loader that takes every frame and reports a clean erase and a good image.
Response loaderResponse(const Bytes& f, bool usb) {
  // The default acknowledgement is turned off and the loader's two-byte form is sent for every
  // frame, the info query included, in place of the emulator's.
  Response r;
  r.defaultAck = false;
  r.ack = usb ? Bytes{'|', '|'} : Bytes{';', ';'};  // the loader's two forms
  // Frames shorter than 12 bytes and the info command get only the acknowledgement; for the rest,
  // bytes 6 and 7 hold the operation code, high byte first.
  if (f.size() >= 12 && f[4] != wire::kCmdDornInfo) {
    const std::uint16_t op = static_cast<std::uint16_t>(f[6] << 8 | f[7]);
    // Erase answers with three replies in order, which become the first three memo lines, and
    // finish answers with write-OK; any other operation, such as a data block, gets no chunks.
    if (op == loader::kOpErase)
      r.chunks = {loader::BuildReply(loader::kEraseStart), loader::BuildReply(loader::kBlankCheck),
                  loader::BuildReply(loader::kEraseSuccess)};
    else if (op == loader::kOpFinish)
      r.chunks = {loader::BuildReply(loader::kWriteOk)};
  }
  return r;
}

// Each test gets its own directory from mkdtemp for the image; TearDown runs the base teardown
// first, then removes the USB factory registration and deletes the directory.
class FirmwareWireTest : public LinkTest {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/tarvik-fwlink-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    LinkTest::TearDown();
    unregisterTransportFactory("USB");
    std::filesystem::remove_all(dir);
  }
  std::string writeImage(const Bytes& image) {
    // Every call writes the same fw.bin, so a second image replaces the first; that name is what
    // the panels show as FileName.
    const std::string path = dir + "/fw.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return path;
  }
  // USB rules over a socketpair that survives the update's close and reopen.
  void openReopenableUsb() {
    // sv[1] is the peer's end; the factory dups sv[0] on each open, so the update's close shuts
    // only a duplicate and the reopen reaches the same peer.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    start(sv[1], true, kModelDorn);
    const int hostEnd = sv[0];
    registerTransportFactory("USB", [hostEnd](const PortSettings&, std::string&) {
      return std::make_unique<FdTransport>(::dup(hostEnd), TransportKind::Usb);
    });
    link.portSettings.portName = "USB";
    ASSERT_TRUE(link.OpenLink());
  }
  // The header is the first 11 bytes; the block checks compare bytes 11 up to, but not including,
  // the final byte.
  static std::string header(const Bytes& f) { return hex(Bytes(f.begin(), f.begin() + 11)); }
};

TEST_F(FirmwareWireTest, SerialUpdateOf1024BytesSendsTwoBlocksAnEmptyLastFrameAndTheFinish) {
  openSerial(kModelDorn);
  peer->answerStart = true;
  override_ = [](const Bytes& f) { return std::optional<Response>(loaderResponse(f, false)); };
  Bytes image;
  // Casting 0 to 1023 to a byte repeats 0 to 255 four times, the ramp whose CRC is 0x3840.
  for (int i = 0; i < 1024; ++i) image.push_back(static_cast<std::uint8_t>(i));
  FirmwareUpdate fw(link);
  std::vector<std::string> shown;
  fw.onMessage = [&](const std::string& caption, const std::string& text, NoticeKind) {
    shown.push_back(caption + "|" + text);
  };
  EXPECT_TRUE(fw.Update(writeImage(image)));

  const auto frames = peer->frames();
  // Six frames: two before the data, two 512-byte blocks, an empty block frame and the finish
  // frame.
  ASSERT_EQ(frames.size(), 6u);
  for (const auto& f : frames) EXPECT_TRUE(frameChecksumOk(f)) << hex(f);
  EXPECT_EQ(hex(frames[0]), "00 06 00 00 99 00 00 00 00 00 00 61");
  EXPECT_EQ(hex(frames[1]), "00 06 00 00 00 00 09 02 00 00 00 EF");
  EXPECT_EQ(header(frames[2]), "02 06 40 00 60 00 09 01 00 00 00");
  EXPECT_EQ(header(frames[3]), "02 06 40 00 62 00 09 01 00 00 00");
  EXPECT_EQ(Bytes(frames[2].begin() + 11, frames[2].end() - 1), Bytes(image.begin(), image.begin() + 512));
  EXPECT_EQ(Bytes(frames[3].begin() + 11, frames[3].end() - 1), Bytes(image.begin() + 512, image.end()));
  EXPECT_EQ(hex(frames[4]), "00 06 40 00 64 00 09 01 00 00 00 4C");
  // The finish frame ends with 04 00 and 38 40, the image length 1024 and the CRC checked in the
  // panels.
  EXPECT_EQ(hex(frames[5]), "00 0C 00 00 00 00 09 0E 00 00 00 00 00 04 00 38 40 61");

  EXPECT_EQ(fw.memo(), (std::vector<std::string>{"Flash erase start", "Flash blank check",
                                                 "Flash erase success", "Flash Write OK"}));
  EXPECT_EQ(fw.panels()[0], "FileName:fw.bin");
  EXPECT_EQ(fw.panels()[1], "FileSize:1024");
  EXPECT_EQ(fw.panels()[2], "CheckSum:00003840");
  EXPECT_EQ(shown, std::vector<std::string>{"FW Update OK |Push Reset button"});
  EXPECT_FALSE(fw.gauge().visible);
  // The serial line stays at the loader's rate; the command bracket is closed.
  EXPECT_EQ(link.portSettings.baudRate, 115200);
  EXPECT_TRUE(link.portOpen());
  EXPECT_FALSE(link.commandActive());
  // The switch wait: 40 steps of 100 ms between the close and the reopen.
  int steps = 0;
  // Only pauses of exactly 100 ms are counted, and GE is used, so other 100 ms waits in the update
  // do not fail the check.
  for (int p : waiter.pauses) steps += p == 100;
  EXPECT_GE(steps, 40);
}

TEST_F(FirmwareWireTest, UsbUpdateOf100BytesIsOneFrameAndKeepsTheBaudRate) {
  openReopenableUsb();
  override_ = [](const Bytes& f) { return std::optional<Response>(loaderResponse(f, true)); };
  link.portSettings.baudRate = 19200;
  Bytes image;
  // The image comes from i*7+3 truncated to a byte, and its CRC is computed with Crc16Arc rather
  // than written in.
  for (int i = 0; i < 100; ++i) image.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  const std::uint16_t crc = loader::Crc16Arc(image);
  FirmwareUpdate fw(link);
  fw.onMessage = [](const std::string&, const std::string&, NoticeKind) {};
  EXPECT_TRUE(fw.Update(writeImage(image)));

  const auto frames = peer->frames();
  // Four frames: two before the data, one data frame carrying all 100 bytes, and the finish;
  // unlike the 1024-byte serial case, no empty block frame is expected.
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& f : frames) EXPECT_TRUE(frameChecksumOk(f)) << hex(f);
  EXPECT_EQ(header(frames[2]), "00 6A 40 00 60 00 09 01 00 00 00");
  EXPECT_EQ(Bytes(frames[2].begin() + 11, frames[2].end() - 1), image);
  // The finish frame carries the size 0x64 (100), then the CRC high byte and then the low byte;
  // its final byte is left out of the comparison.
  const Bytes finish{0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x09, 0x0E, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x64, static_cast<std::uint8_t>(crc >> 8),
                     static_cast<std::uint8_t>(crc)};
  EXPECT_EQ(Bytes(frames[3].begin(), frames[3].end() - 1), finish);
  // Every frame went after its own start handshake, not behind a 3A.
  EXPECT_EQ(peer->rawBytes(), Bytes{});
  // The serial update leaves the rate at 115200, but over USB the 19200 set before the update must
  // be unchanged.
  EXPECT_EQ(link.portSettings.baudRate, 19200);
  EXPECT_EQ(fw.memo().back(), "Flash Write OK");
}

}  // namespace
}  // namespace tarvik::test
