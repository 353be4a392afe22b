// The simulated device programmer: the part file, the faults, the report
// stream through the engine, and the korsim options that set them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "sim/cli.h"
#include "sim/engine.h"
#include "sim/programmer.h"
#include "sim/tests/sim_helpers.h"

namespace korsim {
namespace {

// This collects everything the engine has queued since the last call into one string.
std::string output(Engine& e) {
  std::string s;
  for (const Chunk& c : e.takeOutput()) s += c.bytes;
  return s;
}

std::string tempFile(const std::string& text) {
  char name[] = "/tmp/korsim-part.XXXXXX";
  // mkstemp creates a uniquely named file. Its descriptor is closed, and the file is then reopened
  // by name to write the text. The caller removes it.
  const int fd = ::mkstemp(name);
  ::close(fd);
  std::ofstream(name) << text;
  return name;
}

// OTP program of 0000..000F: [10 00 00 0A | 16 00 0F 21 00 5A 4A 64 64 08 03 01 03 01 01 00].
std::string otpCommand(uint8_t op, uint16_t end) {
  // op is the first payload byte and the end address follows it big-endian. For example, 0x000F
  // gives 00 0F. The remaining bytes are the fixed ones from the comment above.
  return test::frame(0x00, 0x00, 0x0A,
                     {op, uint8_t(end >> 8), uint8_t(end), 0x21, 0x00, 0x5A, 0x4A, 0x64, 0x64, 0x08, 3, 1, 3, 1, 1, 0});
}

TEST(SimProgrammer, ProgramsTheEmulatorImageAndReportsIt) {
  Engine e;
  for (int i = 0; i < 16; ++i) e.program()[i] = uint8_t(0xA0 + i);
  // Op 22 programs the part from emulator memory. The CSUM is the 16-bit sum of the bytes: 0xA0
  // through 0xAF add to 2680, giving "CSUM = 0A78".
  e.receive(otpCommand(22, 0x000F), 0);
  const std::string out = output(e);
  // ';' for the start byte, "||" acknowledgement, then the report stream.
  EXPECT_EQ(out.substr(0, 3), ";||");
  EXPECT_NE(out.find("~00Programming...~100000~10000F"), std::string::npos) << out;
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += 0xA0 + i;
  char tail[64];
  std::snprintf(tail, sizeof tail, "CSUM = %04XProgram OK~~70", sum & 0xFFFF);
  EXPECT_EQ(out.substr(out.size() - std::string(tail).size()), tail);
  EXPECT_EQ(e.programmer().part()[15], 0xAF);
  // The part outlives a hardware reset, as a part in its socket does.
  e.hardwareReset();
  EXPECT_EQ(e.programmer().part()[15], 0xAF);
  // Copy brings it back into an overwritten emulator memory.
  std::fill(e.program().begin(), e.program().begin() + 16, 0x00);
  // Op 21 copies the part back into emulator memory, restoring 0xA3 at address 3.
  e.receive(otpCommand(21, 0x000F), 0);
  EXPECT_NE(output(e).find("Copy OK~"), std::string::npos);
  EXPECT_EQ(e.program()[3], 0xA3);
}

TEST(SimProgrammer, FaultsAndStates) {
  struct Case { PartFault fault; uint8_t op; const char* text; };
  const Case cases[] = {
      {PartFault::None, 22, "Program OK~"},     {PartFault::NotBlank, 22, "Blank check Fail~"},
      {PartFault::Verify, 22, "Verify Fail~"},  {PartFault::Protected, 21, "Read protected Fail~"},
      {PartFault::Protected, 23, "Read protected Fail~"}, {PartFault::None, 99, "Command Fail~"},
  };
  for (const Case& c : cases) {
    // A fresh engine per case keeps one case's fault and part contents out of the next. Op 99 has
    // no meaning, so it gets "Command Fail~".
    Engine e;
    e.programmer().fault = c.fault;
    e.program()[0] = 0x12;
    e.receive(otpCommand(c.op, 0x000F), 0);
    EXPECT_NE(output(e).find(c.text), std::string::npos) << c.text;
  }
  // A programmed byte cannot get its bits back without an erase.
  Engine e;
  e.program()[0] = 0x0F;
  e.receive(otpCommand(22, 0), 0);
  // The second program asks for bits that the first one cleared (0x0F, then 0xF0), so the blank
  // check fails.
  e.program()[0] = 0xF0;
  e.receive(otpCommand(22, 0), 0);
  EXPECT_NE(output(e).find("Blank check Fail~"), std::string::npos);
  // Erase (MTP) makes it blank; a hard lock stops the next erase.
  e.receive(otpCommand(7, 0x00FF), 0);
  // The erased range is 256 bytes of 0xFF, so the sum is 256 × 0xFF = 0xFF00.
  EXPECT_NE(output(e).find("CSUM = FF00Erase OK~"), std::string::npos);
  // Op 10 sets the hard lock, and the erase that follows is refused.
  e.receive(otpCommand(10, 0x00FF), 0);
  e.receive(otpCommand(7, 0x00FF), 0);
  EXPECT_NE(output(e).find("Hard lock Fail~"), std::string::npos);
}

TEST(SimProgrammer, PagedCommandsNeedTheSupplySetUp) {
  Engine e;
  const std::string cmd = test::frame(0x00, 0x00, 0x0A, {2, 0x00, 0x0F, 0x41, 0xAA, 0x5A, 0x4A, 0x64, 0x64});
  e.receive(cmd, 0);
  EXPECT_NE(output(e).find("Supply Fail~"), std::string::npos);
  // These five setup frames are sent before the paged command is retried. Without them, the paged
  // command gets "Supply Fail~".
  const uint8_t setup[][4] = {{0x21, 0xAB, 2}, {0x24, 0x80, 0}, {0x24, 0x80, 1}, {0x22, 0x5A, 2}, {0x23, 0x4A, 2}};
  for (const auto& w : setup) e.receive(test::frame(0x00, w[0], 0x06, {0x00, w[1], w[2]}), 0);
  // Their replies are discarded here, so the next search only sees the retried command's report.
  output(e);
  e.receive(cmd, 0);
  EXPECT_NE(output(e).find("Program OK~"), std::string::npos);
}

TEST(SimProgrammer, UsbStreamClosesTheChecksumRecord) {
  EngineOptions o;
  o.model = Model::Dorn;
  o.usb = true;
  Engine e(o);
  e.receive(otpCommand(5, 0x000F), 0);
  bool found = false;
  // With USB on, the checksum record must arrive as a single chunk. Its value matches sixteen 0xFF
  // bytes: 16 × 0xFF = 0x0FF0.
  for (const Chunk& c : e.takeOutput()) found = found || c.bytes == "CSUM = 0FF0~";
  EXPECT_TRUE(found);
}

TEST(SimProgrammer, PartFileAndOptions) {
  const std::string good = tempFile(":0400100001020304E2\n:00000001FF\n");
  Programmer p;
  std::string error;
  ASSERT_TRUE(p.loadPart(good, &error)) << error;
  EXPECT_EQ(p.part()[0x10], 0x01);
  EXPECT_EQ(p.part()[0x13], 0x04);
  // Bytes that no record fills read 0xFF.
  EXPECT_EQ(p.part()[0x14], 0xFF);

  // The linker's own layout: code records 20, each followed by its attributes (22).
  const std::string linker = tempFile(":020100208D123E\n:020100221000CB\n:00000001FF\n");
  ASSERT_TRUE(p.loadPart(linker, &error)) << error;
  EXPECT_EQ(p.part()[0x100], 0x8D);
  EXPECT_EQ(p.part()[0x101], 0x12);
  EXPECT_EQ(p.part()[0x10], 0xFF);  // the earlier part is replaced whole
  std::remove(linker.c_str());

  struct Bad { const char* text; const char* why; };
  const Bad bad[] = {{":0400100001020304E3\n", "bad checksum"},
                     {":020000040001F9\n:0100000001FE\n", "beyond 64 Kbytes"},
                     {":020000021000EC\n:0100002001DE\n", "beyond 64 Kbytes"},
                     {"0400100001020304E2\n", "not a hex record"},
                     {":0400000300000100F8\n", "unknown record type 03"},
                     {":020100221000CB\n", "without its code record"},
                     {":020100208D123E\n:020102221000C9\n", "without its code record"}};
  for (const Bad& b : bad) {
    const std::string f = tempFile(b.text);
    EXPECT_FALSE(p.loadPart(f, &error)) << b.text;
    EXPECT_NE(error.find(b.why), std::string::npos) << error;
    // A failed load must leave the part from the linker file untouched.
    EXPECT_EQ(p.part()[0x100], 0x8D) << "a refused file leaves the part as it was";
    std::remove(f.c_str());
  }
  EXPECT_FALSE(p.loadPart("/nonexistent/part.hex", &error));

  CliOptions o;
  ASSERT_TRUE(parseCli({"--pty", "--part", good, "--part-fault", "verify"}, o, error)) << error;
  EXPECT_EQ(o.partFile, good);
  EXPECT_EQ(o.partFault, PartFault::Verify);
  CliOptions wrong;
  EXPECT_FALSE(parseCli({"--pty", "--part-fault", "melted"}, wrong, error));
  EXPECT_NE(error.find("melted"), std::string::npos);

  Engine e;
  std::ostringstream err;
  // applyPartOptions loads the part file into the engine's programmer and sets the fault.
  EXPECT_TRUE(applyPartOptions(o, e, err));
  EXPECT_EQ(e.programmer().part()[0x11], 0x02);
  EXPECT_EQ(e.programmer().fault, PartFault::Verify);
  o.partFile = "/nonexistent/part.hex";
  // With a missing file, the call returns false and the error text written to err names the file.
  EXPECT_FALSE(applyPartOptions(o, e, err));
  EXPECT_NE(err.str().find("part.hex"), std::string::npos);
  std::remove(good.c_str());
}

}  // namespace
}  // namespace korsim
