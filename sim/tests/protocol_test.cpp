// The protocol engine fed with the debugger's bytes: exact replies.
#include <gtest/gtest.h>

#include <random>

#include "sim/tests/sim_helpers.h"

namespace korsim::test {
namespace {

// A request is answered first with ';' when its start byte arrives and then with "||" once the
// whole frame checks out. A start byte alone or a frame with a bad checksum gets only the ';'.
const std::string kAck = ";||";

// Requests whose whole answer is fixed, byte for byte.
TEST(Protocol, FixedAnswers) {
  // what labels a failing row; request is fed to the engine in one piece, and answer must match
  // every byte of the reply, acknowledgement included.
  struct Case {
    const char* what;
    std::string request, answer;
  } cases[] = {
      {"run", frame(0, 0, 0x05, {0x01}), kAck},
      {"load monitor", frame(1, 0, 0x04, {0x05}), kAck + str({0x3A, 0x01, 0x01, 0x00, 0x05, 0x05, 0xF4})},
      {"set max address", frame(1, 0, 0x04, {0x01}), kAck + str({0x3A, 0x01, 0x01, 0x00, 0x05, 0x01, 0xF8})},
      {"init bank 4", frame(0, 0, 0x04, {0x00, 0x00, 0x00, 0xFF, 0x04}),
       kAck + str({0x3A, 0x01, 0x00, 0x00, 0x05, 0x00, 0xFA})},
      {"init bank 5", frame(0, 0, 0x04, {0x00, 0x00, 0x00, 0x20, 0x05}),
       kAck + str({0x3A, 0x01, 0x00, 0x00, 0x05, 0x00, 0xFA})},
      {"set pc echoes the address", frame(0x12, 0x34, 0x04, {0x06, 0, 0, 0, 0}),
       kAck + replyFrame(0x12, 0x34, {0x06})},
      {"identity, no acknowledgement", frame(0, 0, 0x40, {0x00}), ";~00KORSIM1-B200 KOR8 V0.00 sub08"},
      {"select bank: ack only", frame(0, 0, 0x15, {0x02}), kAck},
      {"unknown command: ack only", frame(0, 0, 0x77, {0x01, 0x02}), kAck},
      {"code 0D: no acknowledgement", frame(0, 0, 0x0D, {0x00}), ";"},
      {"clock word", frame(0, 0, 0x12, {0x30, 0xA0, 0x08}), kAck},
      {"history pointer after power-up", frame(0x82, 0x32, 0x04, {0x07, 0x00, 0x02}),
       kAck + replyFrame(0x82, 0x32, {0x00, 0x00})},
      {"clear all flags answers a status", frame(0, 0, 0x09, {0x00}), kAck + statusFrame(0x0000, 0x09)},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh Rig, so no command sees state left by an earlier row.
    Rig r;
    // Comparing hex forms makes a mismatch print readable bytes instead of raw control characters.
    EXPECT_EQ(hex(r.send(c.request)), hex(c.answer)) << c.what;
  }
}

TEST(Protocol, ReplyChecksumsMatchTheWireExamples) {
  // The step that stops at 0100 answers 3A 01 00 01 00 03 FB.
  Rig r;
  r.boot(0x0100);
  // The reply checksum is the two's complement of the byte sum after 3A: 01+00+01+00+03 = 05, and
  // 100-05 = FB. The request below works the same way: 00+01+00+00+05+01 = 07 gives F9.
  EXPECT_EQ(hex(r.send(frame(0, 0, 0x05, {0x03}))), hex(kAck + str({0x3A, 0x01, 0x00, 0x01, 0x00, 0x03, 0xFB})));
  // The run request of the wire example, checksum F9.
  EXPECT_EQ(frame(0, 0, 0x05, {0x01}), str({0x3A, 0x00, 0x01, 0x00, 0x00, 0x05, 0x01, 0xF9}));
}

TEST(Protocol, HandshakeThenFrameWithoutStartByte) {
  // USB and the library send 3A alone, wait for ';', then the frame.
  Rig r;
  // A bare start byte is answered at once with ';' and the engine then waits for the rest of the
  // frame.
  EXPECT_EQ(r.send(str({0x3A})), ";");
  // Dropping the leading 3A leaves only the bytes that continue the frame already opened by the
  // lone start byte.
  std::string f = frame(1, 0, 0x04, {0x05}).substr(1);
  // No second ';' appears here, because the start byte was already answered.
  EXPECT_EQ(hex(r.send(f)), hex("||" + str({0x3A, 0x01, 0x01, 0x00, 0x05, 0x05, 0xF4})));
}

TEST(Protocol, FrameSplitAcrossReadsAndBackToBack) {
  Rig r;
  std::string a = frame(1, 0, 0x04, {0x05}), b = frame(1, 0, 0x04, {0x01});
  std::string out;
  // Feeding one byte per call checks that partial frames are kept between reads. The second
  // frame's start byte follows the first frame's checksum with no gap.
  for (char ch : a + b) out += r.send(std::string(1, ch));
  // Each frame gets its own ';' and "||" and its own reply, in order. The second checksum is
  // 100-(01+01+00+05+01) = F8.
  EXPECT_EQ(hex(out), hex(kAck + str({0x3A, 0x01, 0x01, 0x00, 0x05, 0x05, 0xF4}) + kAck +
                          str({0x3A, 0x01, 0x01, 0x00, 0x05, 0x01, 0xF8})));
}

TEST(Protocol, BadChecksumIsDroppedSilently) {
  Rig r;
  std::string f = frame(1, 0, 0x04, {0x05});
  // Adding one to the last byte breaks the checksum while leaving the length and the other fields
  // intact.
  f.back() = char(f.back() + 1);
  // Only the start byte's ';' comes back: no "||" and no reply.
  EXPECT_EQ(r.send(f), ";");
  // Only the start of the identity reply is checked, to show that the next request is served.
  EXPECT_EQ(r.send(frame(0, 0, 0x40, {0})).substr(0, 4), ";~00");
}

// Garbage of every kind must leave the engine ready for a clean request.
TEST(Protocol, SurvivesGarbageAndAnswersAfterwards) {
  // The fixed seed makes the 4000 garbage bytes the same on every run. char() keeps the low 8 bits
  // of each draw.
  std::mt19937 rng(7);
  std::string random;
  for (int i = 0; i < 4000; ++i) random += char(rng());
  // pauseUs is simulated time, in microseconds, that runs between the garbage and the probe. Cases
  // that leave a frame half read need it so the inter-byte timeout can drop that frame. The break
  // byte and reset text cases need none.
  struct Case {
    const char* what;
    std::string bytes;
    int64_t pauseUs;
  } cases[] = {
      {"random bytes", random, 300000},
      {"truncated frame", frame(0x10, 0x00, 0x14, {0x04, 0x10}).substr(0, 5), 300000},
      {"oversized length", str({0x3A, 0xFF, 0xFF, 0, 0, 0x20, 1, 2, 3}), 300000},
      {"break byte while idle", str({0x9E}), 0},
      {"reset text", "ZowhqvNpyio!!!", 0},
      {"reset text after a start byte", ":ZowhqvNpyio!!!", 0},
      {"reset text inside a frame", frame(0, 0, 0x20, Bytes(40, 0x11)).substr(0, 20) + "ZowhqvNpyio!!!", 0},
      {"resync burst", [] {
         // Each group is 5 marker bytes plus 59 zeros, 64 bytes in all. Ten groups make 640 bytes.
         std::string b;
         for (int i = 0; i < 10; ++i) b += str({0, 0, 0, 0, 0xFF}) + std::string(59, '\0');
         return b;
       }(), 100000},
  };
  // Every case starts on a fresh Rig. The identity must come back whole and exact, so a stray ';'
  // or leftover reply would fail the case.
  for (const Case& c : cases) {
    Rig r;
    r.send(c.bytes);
    r.advance(c.pauseUs);
    std::string id = r.send(frame(0, 0, 0x40, {0}));
    EXPECT_EQ(id, ";~00KORSIM1-B200 KOR8 V0.00 sub08") << c.what;
  }
}

// Well-formed frames with random commands and data never break the engine.
TEST(Protocol, RandomValidFramesKeepItServing) {
  for (Model m : {Model::Belo, Model::Cirro}) {
    Rig r(m);
    // A different fixed seed per model keeps both sequences repeatable while keeping them apart.
    std::mt19937 rng(m == Model::Belo ? 1 : 2);
    const uint8_t codes[] = {0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0F, 0x10, 0x11,
                             0x12, 0x13, 0x14, 0x15, 0x17, 0x18, 0x20, 0x22, 0x2C, 0x30, 0x35, 0x60, 0x99};
    for (int i = 0; i < 5000; ++i) {
      // Data length is 0 to 39 bytes; the address bytes and command code are random too.
      Bytes data(rng() % 40);
      for (auto& b : data) b = uint8_t(rng());
      if (!data.empty() && rng() % 2) data[0] = uint8_t(rng() % 0x50);  // likely sub-codes
      r.send(frame(uint8_t(rng()), uint8_t(rng()), codes[rng() % sizeof codes], data), 50);
      // About one frame in fifty is followed by a break byte, to end any run or wait the random
      // commands may have started.
      if (rng() % 50 == 0) r.send(str({0x9E}));
    }
    // The reset text ends whatever state the random commands left behind before the probe.
    r.send("ZowhqvNpyio!!!");
    std::string id = r.send(frame(0, 0, 0x40, {0}));
    // Only the prefix and length are checked, because the random system-file commands in the list
    // can change the version text. The default identity is 33 bytes long.
    EXPECT_EQ(id.substr(0, 12), ";~00KORSIM1-");
    EXPECT_EQ(id.size(), 33u);
  }
}

TEST(Protocol, IdleBreakByteIsIgnored) {
  Rig r;
  // While idle the break byte gets no answer at all, not even ';'.
  EXPECT_EQ(r.send(str({0x9E})), "");
}

TEST(Protocol, InterByteTimeoutDropsAPartialFrame) {
  Rig r;
  std::string f = frame(1, 0, 0x04, {0x05});
  // The first four bytes hold the start byte and the length, so only ';' comes back.
  EXPECT_EQ(r.send(f.substr(0, 4)), ";");
  // 250 ms of silence makes the inter-byte timeout drop the partial frame.
  r.advance(250000);
  // The rest alone is not a frame: nothing but the ';' of a fresh start byte.
  EXPECT_EQ(r.send(f.substr(4)), "");
  // A complete frame sent afterwards is answered normally, so the timeout left nothing behind.
  EXPECT_EQ(hex(r.send(f)), hex(kAck + str({0x3A, 0x01, 0x01, 0x00, 0x05, 0x05, 0xF4})));
}

TEST(Protocol, ResyncBurstIsAnsweredOnceAfterAPause) {
  Rig r;
  std::string burst;
  for (int i = 0; i < 10; ++i) burst += str({0, 0, 0, 0, 0xFF}) + std::string(59, '\0');
  // Neither the burst nor the first 20 ms of silence brings an answer. Only after 60 ms in total
  // does a single '?' come, and more waiting does not repeat it.
  EXPECT_EQ(r.send(burst), "");
  EXPECT_EQ(r.advance(20000), "");
  EXPECT_EQ(r.advance(40000), "?");
  EXPECT_EQ(r.advance(100000), "");
}

TEST(Protocol, LargeFramesUpTo1024Bytes) {
  Rig r;
  // 0x206 = 518 data bytes, with each byte i*7 truncated to 8 bits. The frame is sent at address
  // 2000, so the last byte lands at 2205.
  Bytes data(0x206);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  EXPECT_EQ(r.send(frame(0x20, 0x00, 0x20, data)), kAck);
  EXPECT_EQ(r.e.program()[0x2000 + 0x205], uint8_t(0x205 * 7));
}

TEST(Protocol, MemoryWritesReadBack) {
  Rig r;
  EXPECT_EQ(r.send(frame(0x12, 0x00, 0x20, {1, 2, 3})), kAck);
  // Sub-code 04 with count 4 reads 1200 to 1203. The three written bytes come back and the
  // unwritten 1203 reads FF.
  EXPECT_EQ(hex(r.send(frame(0x12, 0x00, 0x14, {0x04, 4}))), hex(kAck + replyFrame(0x12, 0x00, {1, 2, 3, 0xFF})));
  // Plain Intel records (command 00) write program memory too.
  r.send(frame(0x12, 0x03, 0x00, {9}));
  // Command 00 takes its address from the frame, 1203, just as command 20 does.
  EXPECT_EQ(r.e.program()[0x1203], 9);
  // Attributes.
  r.send(frame(0x12, 0x00, 0x22, {0x10, 0x00, 0x30}));
  // Sub-code 05 reads back the three attribute bytes that command 22 stored at 1200.
  EXPECT_EQ(hex(r.send(frame(0x12, 0x00, 0x14, {0x05, 3}))), hex(kAck + replyFrame(0x12, 0x00, {0x10, 0, 0x30})));
  // Fill: count 0 means 64 K; a chunk of 3 in the data space.
  EXPECT_EQ(hex(r.send(frame(0x80, 0x10, 0x04, {0x00, 0x00, 0x03, 0x5A, 0x10}))),
            hex(kAck + replyFrame(0x80, 0x10, {0x00})));
  // The fill put three bytes of 5A at 8010. Reading five bytes from 800F shows 00, 5A, 5A, 5A, 00,
  // so the fill touched neither neighbour.
  EXPECT_EQ(hex(r.send(frame(0x80, 0x0F, 0x14, {0x10, 5}))),
            hex(kAck + replyFrame(0x80, 0x0F, {0, 0x5A, 0x5A, 0x5A, 0})));
  // A count of 00 00 fills the whole 64 K program space with 11, so even FFFF holds it.
  r.send(frame(0, 0, 0x04, {0x00, 0x00, 0x00, 0x11, 0x04}));
  EXPECT_EQ(r.e.program()[0xFFFF], 0x11);
  // EEPROM block and external writes land in the data space.
  EXPECT_EQ(hex(r.send(frame(0x81, 0x00, 0x04, {0x08, 7, 8}))), hex(kAck + replyFrame(0x81, 0x00, {0x08})));
  // Command 2C writes AB into data memory at the frame's address, 9000.
  r.send(frame(0x90, 0x00, 0x2C, {0xAB}));
  // The two bytes written by sub-code 08 at 8100 read back through the data space, sub-code 10.
  EXPECT_EQ(hex(r.send(frame(0x81, 0x00, 0x14, {0x10, 2}))), hex(kAck + replyFrame(0x81, 0x00, {7, 8})));
  EXPECT_EQ(r.e.core().data[0x9000], 0xAB);
  // Any other space keeps what was written.
  r.send(frame(0x00, 0x40, 0x04, {0x00, 0x00, 0x02, 0x66, 0x33}));
  // The fill wrote two bytes of 66 at 0040 in space 33. A three-byte read shows them and then 00.
  EXPECT_EQ(hex(r.send(frame(0x00, 0x40, 0x14, {0x33, 3}))), hex(kAck + replyFrame(0x00, 0x40, {0x66, 0x66, 0})));
}

TEST(Protocol, RegisterCommands) {
  Rig r;
  // Write then read a register on page 2; the list read answers in order.
  EXPECT_EQ(r.send(frame(0x00, 0x05, 0x05, {0x14, 0x00, 0x20, 0x42})), kAck);
  EXPECT_EQ(hex(r.send(frame(0x00, 0x02, 0x05, {0x11, 0x00, 0x20, 0x01}))), hex(kAck + replyFrame(0x00, 0x02, {0x42})));
  // The list read takes triples of page, high and low address. Page 2, address 0020 gives back the
  // 42 written above.
  EXPECT_EQ(hex(r.send(frame(0x00, 0x00, 0x05, {0x47, 0x02, 0x00, 0x20}))), hex(kAck + replyFrame(0, 0, {0x42})));
  // Working registers follow the register pointer: RP0 = 20 makes r0 = 20.
  r.send(frame(0x00, 0x05, 0x05, {0x14, 0x00, 0xD6, 0x20}));
  // Triples (02,00C0), (02,00D6) and (01,00E0) answer 42, 20 and 00. C0 is r0, which maps to 20
  // through RP0 = 20. D6 is RP0 itself, and page 1 E0 is still empty.
  EXPECT_EQ(hex(r.send(frame(0, 0, 0x05, {0x47, 0x02, 0x00, 0xC0, 0x02, 0x00, 0xD6, 0x01, 0x00, 0xE0}))),
            hex(kAck + replyFrame(0, 0, {0x42, 0x20, 0x00})));
  // The stack pointer read with its whole 16-bit field uses the low byte.
  r.send(frame(0x00, 0x05, 0x05, {0x14, 0x00, 0xD9, 0xB0}));
  EXPECT_EQ(hex(r.send(frame(0x00, 0x00, 0x05, {0x47, 0x02, 0xD8, 0xD9}))), hex(kAck + replyFrame(0, 0, {0xB0})));
  // Page 1 is a separate bank.
  r.send(frame(0x00, 0x04, 0x05, {0x14, 0x00, 0xE0, 0x77}));
  // A page 1 write lands in regs1 and leaves the page 2 register at E0 as it was.
  EXPECT_EQ(r.e.core().regs1[0xE0], 0x77);
  EXPECT_NE(r.e.core().regs[0xE0], 0x77);
}

TEST(Protocol, ControlRegistersClearSetWrite) {
  Rig r;
  // 8004 powers up as C4; clear 40 then set A0 gives A4.
  auto read = [&](uint8_t h, uint8_t l) {
    std::string a = r.send(frame(h, l, 0x06, {0x01}));
    return a.size() == 10 ? uint8_t(a[6]) : -1;
  };
  EXPECT_EQ(read(0x80, 0x04), 0xC4);
  // Operation 00 clears bits and 01 sets them: C4 clear 40 gives 84, and 84 set A0 gives A4.
  // Operation 02 below writes the whole value.
  r.send(frame(0x80, 0x04, 0x06, {0x00, 0x40, 0x00}));
  r.send(frame(0x80, 0x04, 0x06, {0x00, 0xA0, 0x01}));
  EXPECT_EQ(read(0x80, 0x04), 0xA4);
  r.send(frame(0x00, 0x30, 0x06, {0x00, 0x12, 0x02}));
  EXPECT_EQ(read(0x00, 0x30), 0x12);
  EXPECT_EQ(read(0x80, 0x15), 0x00);  // one clock generator: the debugger sends 12
}

TEST(Protocol, BreakFlagsSetReadClear) {
  Rig r;
  // Command 07 with operation 01 sets a flag bit at 0123. Bits 02 and 08 together make 0A, which
  // the read with command 08 reports at byte 7 of its 9-byte reply.
  EXPECT_EQ(r.send(frame(0x01, 0x23, 0x07, {0x02, 0x01})), kAck);
  r.send(frame(0x01, 0x23, 0x07, {0x08, 0x01}));
  std::string rb = r.send(frame(0x01, 0x23, 0x08, {0x10, 0x00, 0x01, 0x00}));
  ASSERT_EQ(rb.size(), 3u + 9u);
  EXPECT_EQ(uint8_t(rb[3 + 7]), 0x0A);
  // Operation 02 clears bit 02 alone, leaving 08.
  r.send(frame(0x01, 0x23, 0x07, {0x02, 0x02}));
  EXPECT_EQ(r.e.flagMemory()[0x123], 0x08);
  // Command 09 clears every flag, so 0123 drops to 00.
  r.send(frame(0, 0, 0x09, {0x00}));
  EXPECT_EQ(r.e.flagMemory()[0x123], 0x00);
}

TEST(Protocol, SystemFilesDriveIdentityAndTargetId) {
  Rig r;
  std::string eos = "EOS:KOR8:123";
  EXPECT_EQ(r.send(frame(0, 0, 0x13, {0})), kAck);
  r.send(frame(0, 0, 0x30, Bytes(eos.begin(), eos.end())));
  r.send(frame(0, 0, 0x60, {0}));
  // After the EOS text "KOR8:123" is sent, the identity's version reads V1.23.
  EXPECT_EQ(r.send(frame(0, 0, 0x40, {0})), ";~00KORSIM1-B200 KOR8 V1.23 sub08");
  std::string eid = "EID:KOR8:100";
  r.send(frame(0, 0, 0x11, Bytes(eid.begin(), eid.end())));
  // Control registers 8007 and 8006 hold the target id from the EID text. The high register also
  // has bit 10 set, and its low nibble with the low register gives 12 bits: 100 = 0x064.
  std::string hi = r.send(frame(0x80, 0x07, 0x06, {0x01})), lo = r.send(frame(0x80, 0x06, 0x06, {0x01}));
  int x = uint8_t(hi[6]), y = uint8_t(lo[6]);
  EXPECT_TRUE(x & 0x10);
  EXPECT_EQ(((x << 8) & 0x0FFF) | y, 100);
  // A reset keeps the system files.
  r.send("ZowhqvNpyio!!!");
  EXPECT_EQ(r.send(frame(0, 0, 0x40, {0})), ";~00KORSIM1-B200 KOR8 V1.23 sub08");
}

TEST(Protocol, DornIdentityAndInformation) {
  Rig r(Model::Dorn);
  // The Dorn identity has a different layout and a trailing space.
  EXPECT_EQ(r.send(frame(0, 0, 0x40, {0})), ";~00KORSIM1-D400UKOR8 V0.00 sub08 ");
  EXPECT_EQ(r.send(frame(0, 0, 0x99, {0x01})).size(), 3u + 11u);
  EXPECT_EQ(r.send(frame(0, 0, 0x99, {0x02})).size(), 3u + 9u);
  // Sub-code 03 answers a 17-byte frame whose bytes 6 to 15 hold the serial text.
  std::string sn = r.send(frame(0, 0, 0x99, {0x03}));
  ASSERT_EQ(sn.size(), 3u + 17u);
  EXPECT_EQ(sn.substr(3 + 6, 10), "KS00000001");
}

TEST(Protocol, BaudSwitchAfterTheAcknowledgement) {
  Rig r;
  // receive and takeOutput are called directly so that each output chunk and its baudAfter can be
  // seen on its own.
  r.e.receive(frame(0, 0, 0x0F, {0xFD}), r.now);
  auto out = r.e.takeOutput();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bytes, ";");
  EXPECT_EQ(out[1].bytes, "||");
  // The ';' leaves at the old rate. The rate changes only after "||", which carries baudAfter
  // 38400.
  EXPECT_EQ(out[1].baudAfter, 38400);
  EXPECT_EQ(r.e.baud(), 38400);
  // A reset keeps the rate.
  r.send("ZowhqvNpyio!!!");
  EXPECT_EQ(r.e.baud(), 38400);
}

TEST(Protocol, CirroBanks) {
  Rig r(Model::Cirro);
  // Bank 2 is selected before the write and flag set, so both go to bank 2. Bank 0 at 3456 keeps
  // its erased FF.
  r.send(frame(0, 0, 0x15, {0x02}));
  r.send(frame(0x34, 0x56, 0x20, {0xAA}));
  r.send(frame(0x34, 0x56, 0x07, {0x08, 0x01}));
  EXPECT_EQ(r.e.program(2)[0x3456], 0xAA);
  EXPECT_EQ(r.e.program(0)[0x3456], 0xFF);
  EXPECT_EQ(r.e.flagMemory(2)[0x3456], 0x08);
  r.send(frame(0, 0, 0x15, {0x00}));
  EXPECT_EQ(hex(r.send(frame(0x34, 0x56, 0x14, {0x04, 1}))), hex(kAck + replyFrame(0x34, 0x56, {0xFF})));
  // History entries carry a third byte.
  EXPECT_EQ(r.send(frame(0, 0, 0x03, {0x04, 0x01, 4})).size(), 3u + 4 * 3 + 6);
}

TEST(Protocol, HistoryReadLayout) {
  Rig r;
  r.boot(0x0100);
  r.load(0x0100, {0xFF, 0xFF, 0xFF});  // nop
  r.send(frame(0, 0, 0x05, {0x03}));   // reset entry: nothing executed
  r.send(frame(0, 0, 0x05, {0x03}));
  r.send(frame(0, 0, 0x05, {0x03}));
  // The first step leaves no entry, so three steps move the history pointer to 2. The read below
  // of 7FFF, 0 and 1 gives FFFF, 0100 and 0101.
  EXPECT_EQ(hex(r.send(frame(0x82, 0x32, 0x04, {0x07, 0x00, 0x02}))), hex(kAck + replyFrame(0x82, 0x32, {0x00, 0x02})));
  // Entries 7FFF, 0, 1: low bytes then high bytes.
  EXPECT_EQ(hex(r.send(frame(0x7F, 0xFF, 0x03, {0x04, 0x01, 3}))),
            hex(kAck + replyFrame(0x7F, 0xFF, {0xFF, 0x00, 0x01, 0xFF, 0x01, 0x01})));
}

}  // namespace
}  // namespace korsim::test
