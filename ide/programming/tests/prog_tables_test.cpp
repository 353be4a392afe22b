// The programming tables and the report-stream decoder, without a link: the
// supply codes, every command frame byte for byte, ROM sizes from device
// names, and the simulated programmer's streams decoded as a serial line and
// as USB records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ide/programming/prog_status.h"
#include "ide/programming/prom_model.h"
#include "sim/programmer.h"

namespace tarvik {
namespace {

// "10 00 00 0A | 16 0F FF ..." from a frame in BuildFrame form.
std::string notation(const Bytes& f) {
  // Shows bytes 1 through size-2, dropping each frame's first and last byte, with "| " before byte
  // 5 so the four header bytes stand apart from the payload. A frame of two bytes or fewer gives
  // "". b holds two digits, a space and the terminator.
  std::string s;
  char b[4];
  for (std::size_t i = 1; i + 1 < f.size(); ++i) {
    if (i == 5) s += "| ";
    std::snprintf(b, sizeof b, "%02X ", f[i]);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(SupplyCodes, ModelsAndDornTables) {
  // vcc and vpp are tenths of a volt (33 shows as 3.3), and one voltage gives different codes per
  // model: 3.3 V is 127 on model 1 and 123 on model 3. On model 1 a Vpp of 60 already shows 12.5
  // while 59 shows 5.0. On model 3, Vcc 99 shows 5.0 and Vpp 0 shows 3.0.
  struct Case { int model, vcc, vpp, vccCode, vppCode; double vccShown, vppShown; };
  const Case cases[] = {
      {1, 33, 125, 127, 74, 3.3, 12.5}, {3, 33, 125, 123, 71, 3.3, 12.5},
      {0, 50, 50, 90, 150, 5.0, 5.0},   {2, 39, 39, 127, 204, 3.3, 3.3},
      {1, 40, 60, 90, 74, 5.0, 12.5},   {1, 40, 59, 90, 150, 5.0, 5.0},
      {3, 20, 200, 132, 69, 3.0, 12.9}, {3, 99, 0, 90, 231, 5.0, 3.0},
      {3, 45, 95, 98, 90, 4.5, 9.5},
  };
  for (const Case& c : cases) {
    const SupplyCodes s = SupplyCodesFor(c.model, c.vcc, c.vpp);
    EXPECT_EQ(s.vccCode, c.vccCode) << c.model << " " << c.vcc;
    EXPECT_EQ(s.vppCode, c.vppCode) << c.model << " " << c.vpp;
    EXPECT_DOUBLE_EQ(s.vccShown, c.vccShown);
    EXPECT_DOUBLE_EQ(s.vppShown, c.vppShown);
  }
  // OtpBytes().vcc is 90 here, not the 98 the last case computed, so the loop's SupplyCodesFor
  // calls leave these bytes as they were.
  EXPECT_EQ(OtpBytes().vcc, 90);
  EXPECT_EQ(PromBytes().vcc, 92);
  EXPECT_EQ(PromBytes().vpp, 71);
}

TEST(ProgrammingFrames, ByteForByte) {
  // Five preparation frames, the fourth and fifth carrying the given codes 0x7F and 0x4A after a
  // leading 00.
  const auto prep = PreparationFrames(0x7F, 0x4A);
  ASSERT_EQ(prep.size(), 5u);
  const char* want[] = {"03 00 21 06 | 00 AB 02", "03 00 24 06 | 00 80 00", "03 00 24 06 | 00 80 01",
                        "03 00 22 06 | 00 7F 02", "03 00 23 06 | 00 4A 02"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(notation(prep[i]), want[i]);

  // Every frame is for start 0x0100, end 0x0FFF, Vcc 0x5A and Vpp 0x4A. The first header byte is
  // the payload length (16, or 9 for POTP), followed by the start's two bytes and command 0A. The
  // payload opens with the operation code and the end's two bytes. MTP SMART alone sends 003C and
  // 003F in place of the given addresses.
  struct Case { int type, op; const char* frame; };
  const Case cases[] = {
      {kMemOtp, kOpProgram, "10 01 00 0A | 16 0F FF 21 00 5A 4A 64 64 08 03 01 03 01 01 00"},
      {kMemOtp, kOpCopy, "10 01 00 0A | 15 0F FF 21 00 5A 4A 64 64 03 03 01 03 01 01 00"},
      {kMemOtp, kOpReadProtect, "10 01 00 0A | 18 0F FF 21 00 5A 4A 64 64 03 03 01 03 01 01 00"},
      {kMemOtp, kOpSmart, "10 01 00 0A | 0B 0F FF 21 00 5A 4A 64 64 03 03 01 03 01 01 00"},
      {kMemMtp, kOpReadProtect, "10 01 00 0A | 08 0F FF 21 00 5A 4A 10 10 03 03 01 03 01 01 00"},
      {kMemMtp, kOpSmart, "10 00 3C 0A | 0B 00 3F 21 00 5A 4A 10 10 03 03 01 03 01 01 00"},
      {kMemMtp, kOpEraseMtp, "10 01 00 0A | 07 0F FF 21 00 5A 4A 10 10 03 03 01 03 01 01 00"},
      {kMemHFlash, kOpVerifyDevice, "10 01 00 0A | 17 0F FF 21 00 5A 4A 10 10 03 03 01 03 01 01 00"},
      {kMemFFlash, kOpHardLock, "10 01 00 0A | 0A 0F FF 21 00 5A 4A 10 10 03 03 01 03 01 01 00"},
      {kMemEprom, kOpVerifyMemory, "10 01 00 0A | 05 0F FF 21 00 5A 4A 10 10 03 03 01 03 01 01 00"},
      {kMemEeprom, kOpLdc, "10 01 00 0A | 09 0F FF 21 00 5A 4A 10 10 03 03 01 03 01 01 00"},
      {kMemPotp, kOpCopy, "09 01 00 0A | 01 0F FF 41 AA 5A 4A 64 64"},
      {kMemPotp, kOpProgram, "09 01 00 0A | 02 0F FF 41 AA 5A 4A 64 64"},
      {kMemPotp, kOpVerifyDevice, "09 01 00 0A | 03 0F FF 41 AA 5A 4A 64 64"},
      {kMemPotp, kOpReadProtect, "09 01 00 0A | 0D 0F FF 41 AA 5A 4A 64 64"},
      {kMemPotp, kOpSmart, "09 01 00 0A | 0B 0F FF 41 AA 5A 4A 64 64"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(notation(OtpCommandFrame(c.type, c.op, 0x0100, 0x0FFF, 0x5A, 0x4A)), c.frame)
        << "type " << c.type << " op " << c.op;
  // A download has no programmer command: the frame is empty.
  EXPECT_TRUE(OtpCommandFrame(kMemOtp, kOpDownload, 0, 1, 0, 0).empty());

  // Start 0x0000, end 0x1FFF, EEPROM on page type 3 with Vcc 92, which appears as 5C; the mode
  // byte 08 is PromModeByte(true, 3).
  EXPECT_EQ(notation(PromCommandFrame(kOpProgram, 0x0000, 0x1FFF, true, 3, 92)),
            "09 00 00 0A | 02 1F FF 08 AA 5C FF 64 64");
  EXPECT_EQ(notation(PromCommandFrame(kOpVerifyDevice, 0x0010, 0x7FFF, false, 1, 92)),
            "09 00 10 0A | 03 7F FF 42 AA 5C 44 64 64");
  // EEPROM page types 0 to 3 map to mode bytes 0, 2, 4 and 8.
  const std::uint8_t paged[] = {0, 2, 4, 8};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(PromModeByte(true, p), paged[p]);
  // PROM operation codes differ from the OTP ones: copy is 1 and verify memory is 5, with program
  // 02 and verify device 03 as in the frames above.
  EXPECT_EQ(PromOperationCode(kOpCopy), 1);
  EXPECT_EQ(PromOperationCode(kOpVerifyMemory), 5);
}

TEST(PromEndAddress, FromDeviceNames) {
  struct Case { const char* name; const char* end; };
  // New-naming names differing only in their last character get different ends, and ends above
  // 0xFFFF are written with six digits. Names the table does not know, as V7C890Z or 88C90XX, give
  // an empty text.
  const Case cases[] = {
      {"V7C8905", "3FFF"}, {"V7C890F", "03FFFF"}, {"V7C890B", "FFFF"}, {"V7C890E", "02FFFF"},
      {"V7C8903", "2FFF"}, {"V7C890Z", ""},       {"88C9032", "7FFF"}, {"88C90XX", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PromEndAddressText(c.name), c.end) << c.name;
}

// A stream decoded as one serial byte string and as USB records.
struct Decoded {
  // The result of the last feed and the decoder itself, so that its message, progress and checksum
  // can be checked afterwards.
  ReportDecoder::Result result;
  ReportDecoder d;
};
// Feeds the chunks one byte at a time, as a serial line delivers them. It stops at the first
// result other than Running, leaving later bytes unread.
Decoded serial(const std::vector<std::string>& chunks, std::uint32_t s, std::uint32_t e, bool blank = false,
               bool direct = false) {
  Decoded r{ReportDecoder::Result::Running, {}};
  r.d.Begin(s, e, blank, direct);
  for (const std::string& c : chunks)
    for (char ch : c)
      if ((r.result = r.d.Feed(static_cast<std::uint8_t>(ch))) != ReportDecoder::Result::Running) return r;
  return r;
}
// Feeds each chunk as one whole USB record.
Decoded usb(const std::vector<std::string>& chunks, std::uint32_t s, std::uint32_t e, bool blank = false,
            bool direct = false) {
  Decoded r{ReportDecoder::Result::Running, {}};
  r.d.Begin(s, e, blank, direct);
  for (const std::string& c : chunks)
    if ((r.result = r.d.FeedRecord(c)) != ReportDecoder::Result::Running) return r;
  return r;
}

// USB reads that join packets and cut records anywhere (7 bytes a read).
Decoded joined(const std::vector<std::string>& chunks, std::uint32_t s, std::uint32_t e, bool direct) {
  // Joins all records and feeds fixed 7-byte reads, so records are cut at arbitrary points. Flush
  // then gives the result for what remains, unless a read already ended the decode.
  std::string all;
  for (const std::string& c : chunks) all += c;
  Decoded r{ReportDecoder::Result::Running, {}};
  r.d.Begin(s, e, false, direct);
  for (std::size_t i = 0; i < all.size(); i += 7)
    if ((r.result = r.d.FeedUsb(all.substr(i, 7))) != ReportDecoder::Result::Running) return r;
  r.result = r.d.Flush();
  return r;
}

// Every operation of the simulated programmer, on both transports: the
// decoders agree on the result, the checksum and the progress.
TEST(ReportStreams, SimulatedProgrammerOnBothTransports) {
  // Each case runs two fresh programmers with the same fault over memory filled with 0x5A. One
  // answers as a serial stream, the other (final true) as USB records. The payload passed skips
  // the frame's first five bytes and its last.
  struct Case { int type, op; korsim::PartFault fault; bool ok; bool hasSum; };
  const Case cases[] = {
      {kMemOtp, kOpProgram, korsim::PartFault::None, true, true},
      {kMemOtp, kOpVerifyDevice, korsim::PartFault::None, true, true},
      {kMemOtp, kOpCopy, korsim::PartFault::None, true, true},
      {kMemOtp, kOpVerifyMemory, korsim::PartFault::None, true, true},
      {kMemOtp, kOpReadProtect, korsim::PartFault::None, true, true},
      {kMemOtp, kOpSmart, korsim::PartFault::None, true, true},
      {kMemOtp, kOpLdc, korsim::PartFault::None, true, true},
      {kMemMtp, kOpEraseMtp, korsim::PartFault::None, true, true},
      {kMemMtp, kOpHardLock, korsim::PartFault::None, true, true},
      {kMemHFlash, kOpProgram, korsim::PartFault::Verify, false, true},
      {kMemFFlash, kOpProgram, korsim::PartFault::NotBlank, false, true},
      {kMemEprom, kOpCopy, korsim::PartFault::Protected, false, true},
      {kMemEeprom, kOpVerifyDevice, korsim::PartFault::Protected, false, true},
  };
  for (const Case& c : cases) {
    korsim::Programmer prog;
    prog.fault = c.fault;
    std::vector<std::uint8_t> memory(korsim::Programmer::kSize, 0x5A);
    const Bytes f = OtpCommandFrame(c.type, c.op, 0x0000, 0x0FFF, 90, 74);
    const std::vector<std::string> chunks = prog.command(0x0000, f.data() + 5, f.size() - 6, memory);
    korsim::Programmer prog2;
    prog2.fault = c.fault;
    std::vector<std::uint8_t> memory2(korsim::Programmer::kSize, 0x5A);
    const std::vector<std::string> usbChunks = prog2.command(0x0000, f.data() + 5, f.size() - 6, memory2, true);
    // Operations whose constant is at least kOpSmart are decoded as chosen directly, which changes
    // when a "Fail" text counts on a serial line.
    const bool direct = c.op >= kOpSmart;
    for (const Decoded& got : {serial(chunks, 0, 0x0FFF, false, direct), usb(usbChunks, 0, 0x0FFF, false, direct),
                               joined(usbChunks, 0, 0x0FFF, direct)}) {
      SCOPED_TRACE("type " + std::to_string(c.type) + " op " + std::to_string(c.op));
      // A good run ends with 100% and success shown. A faulted part fails with a message
      // containing "Fail". Every case carries a checksum.
      EXPECT_EQ(got.result, c.ok ? ReportDecoder::Result::Ended : ReportDecoder::Result::Failed) << got.d.message;
      EXPECT_EQ(got.d.checksum.has_value(), c.hasSum);
      if (c.ok) {
        EXPECT_EQ(got.d.percentText, "100%");
        EXPECT_TRUE(got.d.shownSuccess);
      } else {
        EXPECT_NE(got.d.message.find("Fail"), std::string::npos) << got.d.message;
      }
    }
  }
}

TEST(ReportStreams, ProgressChecksumAndFinalText) {
  // Serial: "00" message, "10" addresses, an 11-character checksum record.
  const std::vector<std::string> stream = {"~00Programming...", "~100000", "~100800", "~101000",
                                           "XSUM = 1A2B", "Done~", "~70"};
  // Stopped after two address records: 0x800 of the 0..0x1000 span gives 50%.
  Decoded s = serial({"~00Programming...", "~100000", "~100800"}, 0, 0x1000);
  EXPECT_EQ(s.d.message, "Programming...");
  EXPECT_EQ(s.d.percentText, "50%");
  EXPECT_EQ(s.d.progress, 0x800u);
  // The whole stream shows "XSUM = 1A2B" as "0x1A2B", and "~70" ends it with the message replaced
  // by "Success!".
  s = serial(stream, 0, 0x1000);
  EXPECT_EQ(s.result, ReportDecoder::Result::Ended);
  EXPECT_EQ(s.d.checksumText, "0x1A2B");
  EXPECT_EQ(s.d.message, "Success!");
  // The same chunks fed as USB records give the same end and checksum.
  Decoded u = usb(stream, 0, 0x1000);
  EXPECT_EQ(u.result, ReportDecoder::Result::Ended);
  EXPECT_EQ(u.d.checksumText, "0x1A2B");

  // On a serial line a "Fail" text counts only after the checksum record
  // (state 10), or for SMART, LDC and hard lock chosen directly.
  EXPECT_EQ(serial({"~00LDC", "~Fail here~", "~70"}, 0, 0x10).result, ReportDecoder::Result::Ended);
  // The same stream with direct set fails on the "Fail" text.
  EXPECT_EQ(serial({"~00LDC", "~Fail here~", "~70"}, 0, 0x10, false, true).result,
            ReportDecoder::Result::Failed);
  // Over USB the "Fail" text fails the run even without direct.
  EXPECT_EQ(usb({"~00LDC", "~Fail here~", "~70"}, 0, 0x10).result, ReportDecoder::Result::Failed);
  // USB reads shorter than three characters are skipped.
  EXPECT_EQ(usb({"~7", "~70"}, 0, 0x10).result, ReportDecoder::Result::Ended);
  // Start equal to end shows 100%.
  EXPECT_EQ(usb({"~100200"}, 0x200, 0x200).d.percentText, "100%");
}

TEST(ReportStreams, BlankCheckAfterErase) {
  // 0x1000 bytes of 0xFF sum to 0xFF000, kept as 0xF000, and the single byte at 0x100 sums to
  // 0xFF.
  EXPECT_EQ(BlankChecksum(0, 0x0FFF), 0xF000);
  EXPECT_EQ(BlankChecksum(0x100, 0x100), 0x00FF);
  for (bool onUsb : {false, true}) {
    // With the blank flag set, the checksum record after an erase is compared with BlankChecksum
    // of the range. F000 matches and ends; EF01 fails with "Failed!" while its text is still
    // shown.
    auto run = [&](const std::string& sum) {
      const std::vector<std::string> st = {"~00Erasing...", "~100FFF", "CSUM = " + sum, "Erase OK~", "~70"};
      return onUsb ? usb(st, 0, 0x0FFF, true) : serial(st, 0, 0x0FFF, true);
    };
    Decoded good = run("F000");
    EXPECT_EQ(good.result, ReportDecoder::Result::Ended);
    Decoded bad = run("EF01");
    EXPECT_EQ(bad.result, ReportDecoder::Result::Failed);
    EXPECT_EQ(bad.d.message, "Failed!");
    EXPECT_EQ(bad.d.checksumText, "0xEF01");
  }
}

// What a wait ended by silence decides from: nothing shown yet is a failure.
TEST(ReportStreams, SilenceKeepsOnlyAShownResult) {
  // Stopped mid-stream, nothing counts as shown: neither success nor a checksum.
  Decoded partial = serial({"~00Programming...", "~100000"}, 0, 0x1000);
  EXPECT_FALSE(partial.d.shownSuccess || partial.d.checksum);
  // A checksum record alone, with no end record yet, already sets checksum.
  Decoded summed = usb({"~00Programming...", "~101000", "XSUM = 0001"}, 0, 0x1000);
  EXPECT_TRUE(summed.d.checksum.has_value());
}

}  // namespace
}  // namespace tarvik
