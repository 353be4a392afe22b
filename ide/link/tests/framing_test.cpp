// Framing, acknowledgements, waiting policies, resynchronization, comm log and
// ports, over a real pseudo-terminal (serial rules) and a socketpair (USB rules).
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <termios.h>

#include "ide/link/clock.h"
#include "ide/link/tests/link_fixture.h"

namespace tarvik::test {
namespace {

// Exercises the emulator link's wire protocol from start to finish: frame building and checksums,
// the clock and identity encodings, port name resolution and opening, the acknowledgement each
// transport expects, the time bound of each waiting policy, resynchronization, the comm log and
// the poll waiter. Most tests use the LinkTest fixture. There a scripted peer answers as a generic
// emulator unless the test's override_ returns a response. Waits run on the fake clock in
// milliseconds, so each bound is compared exactly. Tests written with TEST instead of TEST_F build
// their own link, waiter or socketpair, and they close or unregister what they set up.
TEST(Frame, LengthByteAndChecksum) {
  struct {
    Bytes frame;
    std::string completed;
  } table[] = {
      {EmulatorLink::BuildFrame(0, 0, 0x05, {0x01}), "00 01 00 00 05 01 F9"},
      {EmulatorLink::BuildFrame(0, 0, 0x40, {0x00}), "00 01 00 00 40 00 BF"},
      {EmulatorLink::BuildFrame(0x01, 0x00, 0x04, {0x05}), "00 01 01 00 04 05 F5"},
      // A prepared download line: the placeholder (start byte) becomes the count high byte.
      {Bytes{0x3A, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, "00 02 00 00 02 00 00 FC"},
  };
  // CompleteFrame fills in the count bytes and the checksum in place. In the first row 01+05+01 =
  // 07, and F9 brings the sum of every byte to 0x100, which is zero modulo 256.
  for (auto& row : table) {
    Bytes f = row.frame;
    EmulatorLink::CompleteFrame(f);
    EXPECT_EQ(hex(f), row.completed);
  }
  // 313 data bytes is 0x139, so the count bytes are 01 39 and the frame is 313 + 6 = 319 bytes
  // long.
  Bytes big = EmulatorLink::BuildFrame(0x12, 0x34, 0x20, Bytes(313, 0xA5));
  EmulatorLink::CompleteFrame(big);
  EXPECT_EQ(big.size(), 319u);
  EXPECT_EQ(big[0], 0x01);
  EXPECT_EQ(big[1], 0x39);
  EXPECT_TRUE(frameChecksumOk(big));
}

TEST(Frame, ReplyChecksum) {
  // The reply checksum leaves out the 0x3A start byte: 01+01+00+05+05 = 0x0C, and 0x0C + F4 =
  // 0x100. The third row is one off, so it fails.
  EXPECT_TRUE(EmulatorLink::ReplyChecksumOk({0x3A, 0x01, 0x01, 0x00, 0x05, 0x05, 0xF4}));
  EXPECT_TRUE(EmulatorLink::ReplyChecksumOk({0x3A, 0x01, 0x00, 0x00, 0x05, 0x00, 0xFA}));
  EXPECT_FALSE(EmulatorLink::ReplyChecksumOk({0x3A, 0x01, 0x00, 0x00, 0x05, 0x00, 0xFB}));
}

TEST(Clock, Words) {
  // 8000 kHz: i = 4 (V = 128000 > 80000), so bits 11-13 hold 4 and bit 3 is set.
  const std::uint32_t w = clockWord(8000);
  EXPECT_EQ((w >> 11) & 7, 4u);
  EXPECT_TRUE(w & 8);
  EXPECT_EQ(w, 0x0EA038u);  // M = 32 - 3, R = 5 (g = 4000)
  // 20000 kHz: V = 80000 exactly, R < 3 forces the divisor 5: M = 20 - 3, R = 5.
  EXPECT_EQ(clockWord(20000), 0x089030u);
  // The inputs run from zero to far past the tabled ranges. Every one must still give a word that
  // fits in three bytes.
  for (std::uint32_t f : {0u, 1u, 7u, 11u, 999u, 4000u, 11059u, 33333u, 80005u, 200000u})
    EXPECT_LT(clockWord(f), 1u << 24) << f;  // no crash, three bytes

  ClockRange r = secondClockRange(11059);
  EXPECT_EQ(r.F, 1681u);
  EXPECT_EQ(r.b, 10u);
  EXPECT_EQ(r.c, 2u);
  EXPECT_EQ(r.d, 76u);
  auto ten = secondClockBytes(11059);
  EXPECT_EQ(hex(Bytes(ten.begin(), ten.end())), "21 BF DC 06 E3 E0 0D 12 11 30");
  // Each row fixes F, b, c and d for one frequency. Neighbouring rows such as 5/6 and
  // 110000/110001 give different values, so both sides of each change are pinned.
  struct {
    std::uint32_t f, F, b, c, d;
  } ranges[] = {{5, 2000, 5000, 20, 40},     {6, 600, 2000, 20, 25},   {50, 2000, 5000, 2, 40},
                {100, 1000, 2000, 2, 25},    {500, 2000, 500, 2, 40},  {1000, 1000, 200, 2, 25},
                {5000, 2000, 50, 2, 40},     {10000, 1000, 20, 2, 25}, {50000, 2000, 5, 2, 40},
                {110000, 1100, 2, 2, 25},    {110001, 400, 10, 10, 40}};
  for (auto& row : ranges) {
    ClockRange g = secondClockRange(row.f);
    EXPECT_EQ(g.F, row.F) << row.f;
    EXPECT_EQ(g.b, row.b) << row.f;
    EXPECT_EQ(g.c, row.c) << row.f;
    EXPECT_EQ(g.d, row.d) << row.f;
  }
}

TEST(Identity, TextLayoutMatchesTheOffsetsTheDebuggerReads) {
  // The Belo text is 32 characters. The debugger reads fixed offsets, so the Dorn text must have
  // its model field at 11..15 and the second argument at 16..19.
  EXPECT_EQ(identity::makeIdentityText(kModelBelo, "KOR8", "V1.00"),
            "~00KORSIM1-B200 KOR8 V1.00 sub08");
  const std::string dorn = identity::makeIdentityText(kModelDorn, "KOR8", "V1.00");
  EXPECT_EQ(dorn.substr(11, 5), "D400U");
  EXPECT_EQ(dorn.substr(16, 4), "KOR8");
  EXPECT_EQ(applicationTitle(kModelDorn), "VOKA Tarvik-Dorn");
  EXPECT_EQ(applicationTitle(kModelArdo), "VOKA Tarvik-Ardo");
}

// The identity answer is read to its last byte: a byte left on the line would
// be taken for the start of the next reply.
TEST_F(LinkTest, IdentityAnswersAreReadWhole) {
  struct {
    int model;
    bool usb;
    // On serial the answer is the text plus the leading ';', one byte longer. USB sends the text
    // alone.
    std::size_t textLength, answerLength;  // the ';' comes in front on a serial line
  } rows[] = {{kModelBelo, false, 32, 33}, {kModelDorn, false, 33, 34}, {kModelDorn, true, 33, 33}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(kModelTitles[static_cast<std::size_t>(row.model)]) +
                 (row.usb ? " on USB" : " on serial"));
    // A fresh emulator for each row, so one row's identity and state do not carry into the next.
    emu = GenericEmulator{};
    emu.identity = identity::makeIdentityText(row.model, "KOR8", "V1.00");
    ASSERT_EQ(emu.identity.size(), row.textLength);
    if (row.usb)
      openUsb(row.model);
    else
      openSerial(row.model);
    // The link knows the answer length from the model and transport before it asks, so it reads
    // exactly that many bytes.
    EXPECT_EQ(link.identityAnswerLength(), row.answerLength);
    const Result<EmulatorIdReply> answer = link.QueryEmulatorId();
    ASSERT_TRUE(answer);
    const EmulatorIdReply& id = *answer;
    EXPECT_EQ(id.raw.size(), row.answerLength);
    // Comparing the last five bytes proves the read reached the end of the text and did not stop
    // short.
    EXPECT_EQ(std::string(id.raw.end() - 5, id.raw.end()), emu.identity.substr(row.textLength - 5));
    const Result<EmulatorVersionReply> version = link.QueryEmulatorVersion();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->raw.size(), row.answerLength);
    EXPECT_EQ(version->subVersion, "08");
    // Close the link and drop the peer so the next row opens a new pair.
    link.CloseLink();
    peer.reset();
  }
}

TEST(Ports, ComNamesMapToDevices) {
  std::map<std::string, std::string> portMap{{"com3", "/dev/ttyUSB0"}};
  struct {
    std::string name, path;
  } table[] = {{"COM1", "/dev/ttyS0"},   {"com8", "/dev/ttyS7"},   {"COM3", "/dev/ttyUSB0"},
               {"COM9", "COM9"},         {"COM10", "COM10"},       {"/dev/pts/4", "/dev/pts/4"},
               {"COM0", "COM0"}};
  // COM1..COM8 map to ttyS0..ttyS7, and a portMap entry wins regardless of case ("COM3" finds
  // "com3"). COM0, COM9 and above, and real paths are returned unchanged.
  for (auto& row : table) EXPECT_EQ(resolveSerialPath(row.name, portMap), row.path) << row.name;
}

TEST_F(LinkTest, SerialPortIsRawEightBitsTwoStopBits) {
  openSerial();
  int fd = link.transport()->pollFd();
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  // The port opens at 19200 baud unless changed.
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  // 0x11 and 0x13 are data: both directions carry them untouched.
  emu.memory[{0x10, 0x0011}] = 0x13;
  EXPECT_EQ(hex(link.ReadMemory(0x0011, 0x10, 1)), "13");
  EXPECT_TRUE(link.WriteMemory({0x11, 0x13, 0x0D, 0x0A}, 0x1113, 4));
  // notation drops the count high byte and the checksum. 11 13 is the address 0x1113, and 20 is
  // the command WriteMemory sends. The data keeps 0x11, 0x13, CR and LF intact because ICRNL and
  // OPOST are off.
  EXPECT_EQ(notation(peer->frames().back()), "04 11 13 20 | 11 13 0D 0A");
}

TEST(Ports, OpenFailuresAreClean) {
  FakeClockWaiter w;
  EmulatorLink link(w);
  link.portSettings.portName = "";
  // An empty port name is refused before anything is opened.
  EXPECT_FALSE(link.OpenLink());
  link.portSettings.portName = "/nonexistent/tty";
  const Status opened = link.OpenLink();
  EXPECT_EQ(opened.code, LinkError::OpenFailed);
  EXPECT_NE(opened.detail.find("/nonexistent/tty"), std::string::npos);
  link.portSettings.portName = "/dev/null";  // not a serial port
  // /dev/null opens as a file, but it is still rejected because it is not a serial port.
  EXPECT_FALSE(link.OpenLink());
  link.portSettings.portName = "USB";
  EXPECT_FALSE(link.OpenLink());
  // After every failure above, no port is left open.
  EXPECT_FALSE(link.portOpen());
}

TEST(Ports, RegisteredFactoryServesItsPortName) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ScriptedPeer peer(sv[1]);
  peer.setResponder([](const Bytes&) {
    ScriptedPeer::Response r;
    r.chunks = {ScriptedPeer::statusReply(0x77)};
    return r;
  });
  // The factory is registered as "SIM", and the link below asks for "sim". The lookup therefore
  // ignores case.
  registerTransportFactory("SIM", [&](const PortSettings&, std::string&) {
    return std::make_unique<FdTransport>(sv[0], TransportKind::Serial, false);
  });
  FakeClockWaiter w;
  EmulatorLink link(w);
  link.portSettings.portName = "sim";
  ASSERT_TRUE(link.OpenLink());
  // Nothing is sent while no command is active, so the flag is set before the first exchange.
  link.setCommandActive(true);
  EXPECT_EQ(link.StepTarget().value_or(-1), 0x77);
  // A registered port keeps the serial rules: the settle pause after slow work too.
  w.pauses.clear();
  EXPECT_TRUE(link.ResetTarget());
  EXPECT_EQ(w.pauses, std::vector<int>{50});
  link.CloseLink();
  // The factory is removed so that later tests do not find it under this name.
  unregisterTransportFactory("SIM");
  ::close(sv[0]);
}

TEST_F(LinkTest, SettlePauseAfterSlowWorkOnSerialOnly) {
  openSerial();
  struct {
    std::function<bool()> op;
    bool settles;
  } table[] = {
      {[&] { return link.ResetTarget().ok(); }, true},
      {[&] { return link.SetTargetVcc(0).ok(); }, true},
      {[&] { return link.SetEmulatorBaud(19200).ok(); }, true},
      {[&] { return link.RunTarget().ok(); }, false},
      {[&] { return link.WriteRegister(0, 1, 2).ok(); }, false},
  };
  for (auto& row : table) {
    waiter.pauses.clear();
    EXPECT_TRUE(row.op());
    // Reset, Vcc and baud changes are followed by one 50 ms pause. Run and register writes get
    // none.
    EXPECT_EQ(waiter.pauses, row.settles ? std::vector<int>{50} : std::vector<int>{});
  }
  // commandMs sets the length of the settle pause. Zero removes it entirely.
  link.pauses().commandMs = 0;
  waiter.pauses.clear();
  EXPECT_TRUE(link.ResetTarget());
  EXPECT_TRUE(waiter.pauses.empty());
}

// SIM has the serial framing without a line's timing: no settle pause after slow
// work and no wait for a quiet line before the input is emptied, which still is.
// Every hardware transport keeps both.
TEST_F(LinkTest, SimulatedEmulatorSkipsTheLinesTimingOnly) {
  struct {
    TransportKind kind;
    const char* name;
    std::vector<int> settle;
    bool waitsForQuiet;
  } cases[] = {
      {TransportKind::Serial, "serial", {50}, true},
      {TransportKind::Simulated, "simulated", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind chooses the rules. Serial and Simulated both get a peer without USB handling, and
    // an identity answer with ';'.
    openUsb(kModelBelo, c.kind);  // a socketpair with the kind's rules
    EXPECT_EQ(link.pauses().quietLine, c.waitsForQuiet);
    waiter.pauses.clear();
    EXPECT_TRUE(link.ResetTarget());
    EXPECT_TRUE(link.InitMemoryBank(4));
    std::vector<int> want = c.settle;
    // On a hardware line the fill adds its own 70 ms pause after the settle pause.
    if (c.waitsForQuiet) want.push_back(70);  // the fill's own pause before its answer
    EXPECT_EQ(waiter.pauses, want);
    // Bytes nobody asked for have just come.
    peer->send({0x3A, 0x01, 0x99, 0x99, 0x05, 0x00, 0x00});
    usleep(20000);
    const int waitsBefore = waiter.waits;
    // DrainInput waits for a quiet line only when quietLine is set. In both cases the unasked
    // bytes are gone afterwards, and the next step reads the emulator's default PC.
    link.DrainInput();
    EXPECT_EQ(waiter.waits > waitsBefore, c.waitsForQuiet);
    EXPECT_TRUE(link.ReadAvailable(16).empty());
    EXPECT_EQ(link.StepTarget().value_or(-1), 0x1234);
    link.CloseLink();
  }
}

// ---------------------------------------------------------------- acknowledgements

struct AckCase {
  // usb picks the transport, ack is what the peer sends in place of its usual acknowledgement, and
  // ok is the result RunTarget must give.
  bool usb;
  Bytes ack;
  bool ok;
};

class AckRules : public LinkTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AckRules, OnlyTheTransportsOwnAcknowledgementCounts) {
  const AckCase& c = GetParam();
  if (c.usb)
    openUsb();
  else
    openSerial();
  // defaultAck off, so the peer sends only c.ack.
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    r.defaultAck = false;
    r.ack = c.ack;
    return r;
  };
  const std::int64_t t0 = waiter.nowMs();
  EXPECT_EQ(link.RunTarget().ok(), c.ok) << hex(c.ack);
  if (c.ok) {
    EXPECT_LT(waiter.nowMs() - t0, 50) << "a complete acknowledgement ends the wait";
  }
}

// Serial accepts only ';' followed by '||', and USB only '||'. A partial sequence, an extra byte,
// an empty answer, or the other transport's form all fail.
INSTANTIATE_TEST_SUITE_P(
    Table, AckRules,
    ::testing::Values(AckCase{false, {';', '|', '|'}, true}, AckCase{false, {'|', '|'}, false},
                      AckCase{false, {';', '|'}, false}, AckCase{false, {';', ';', '|'}, false},
                      AckCase{false, {}, false}, AckCase{true, {'|', '|'}, true},
                      AckCase{true, {';', '|', '|'}, false}, AckCase{true, {'|'}, false}));

TEST_F(LinkTest, NoAcknowledgementFor0DAnd40) {
  openSerial();
  // An empty response, so any wait for an acknowledgement would time out.
  override_ = [&](const Bytes&) -> std::optional<Response> { return Response{}; };
  for (std::uint8_t c : {0x0D, 0x40}) {
    const std::int64_t t0 = waiter.nowMs();
    link.StartCommLog();
    EXPECT_TRUE(link.SendFrame(EmulatorLink::BuildFrame(0, 0, c, {0x00})));
    // Zero fake time passes, so the link does not wait for an acknowledgement after 0x0D or 0x40.
    EXPECT_EQ(waiter.nowMs() - t0, 0);
    // One direction header and one hex line: the write only, with no read.
    EXPECT_EQ(link.commLog().size(), 2u);  // the write only, nothing read
    link.StopCommLog(::testing::TempDir() + "/ack.txt");
  }
}

TEST_F(LinkTest, AckWaitBoundsOnSerial) {
  openSerial();
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    r.defaultAck = false;
    return r;
  };
  struct {
    std::function<bool()> op;
    std::int64_t bound;
  } table[] = {
      {[&] { return link.RunTarget().ok(); }, 700},                      // 14 x 50 ms
      {[&] { return link.ClearFlag(0x100, 1).ok(); }, 3000},             // slow code 0x07: 60 x 50 ms
      {[&] { return link.WriteMemory({1}, 0x100, 4).ok(); }, 3000},      // 0x20
  };
  for (auto& row : table) {
    const std::int64_t t0 = waiter.nowMs();
    // With no acknowledgement each call fails only after its full bound. The bound depends on the
    // command code.
    EXPECT_FALSE(row.op());
    EXPECT_EQ(waiter.nowMs() - t0, row.bound);
  }
  // delayCount shortens the run command's acknowledgement wait from 700 to 300 ms.
  link.options.delayCount = 3;
  const std::int64_t t0 = waiter.nowMs();
  EXPECT_FALSE(link.RunTarget());
  EXPECT_EQ(waiter.nowMs() - t0, 300);
}

TEST_F(LinkTest, UsbHandshakeAndCommLog) {
  openUsb();
  link.StartCommLog();
  EXPECT_TRUE(link.RunTarget());
  // USB sends ':' (3A) and waits for ';' (3B) before the frame, then reads '||' (7C7C). The
  // direction headers stay the same whatever the model.
  const std::vector<std::string> expected = {"Host->Dorn", "    3A",           "Dorn->Host",
                                             "    3B",     "Host->Dorn",       "    000100000501F9",
                                             "Dorn->Host", "    7C7C"};
  EXPECT_EQ(link.commLog(), expected);
  // The frame itself went without a start byte.
  EXPECT_EQ(hex(peer->frames().back()), "00 01 00 00 05 01 F9");
}

TEST_F(LinkTest, UsbHandshakeFailures) {
  openUsb(kModelArdo);
  // The peer no longer answers ':' with ';', so the handshake never completes.
  peer->answerStart = false;
  std::int64_t t0 = waiter.nowMs();
  EXPECT_FALSE(link.RunTarget());
  EXPECT_EQ(waiter.nowMs() - t0, 2500);  // Ardo: 25 tries of 100 ms
  EXPECT_TRUE(peer->frames().empty());   // the frame is not sent without the ';'
  link.setModel(kModelDorn);
  t0 = waiter.nowMs();
  EXPECT_FALSE(link.RunTarget());
  // Switching to Dorn changes the handshake bound from Ardo's 2500 ms to 700 ms.
  EXPECT_EQ(waiter.nowMs() - t0, 700);
}

TEST_F(LinkTest, UsbDiscardsLeftoversBeforeEachExchange) {
  openUsb();
  // A stray acknowledgement and the start of a reply, which would otherwise be read as the next
  // answer.
  peer->send({'|', '|', 0x3A, 0x01});  // left over from an abandoned exchange
  ASSERT_TRUE(peer->waitFrames(0));
  // Gives the stray bytes time to reach the link before the next command.
  usleep(20000);
  EXPECT_EQ(link.StepTarget().value_or(-1), 0x1234);
  // Unset memory answers with the low byte of each address, so 0x20 and 0x21 come back.
  EXPECT_EQ(hex(link.ReadMemory(0x20, 0x10, 2)), "20 21");
}

// ---------------------------------------------------------------- waiting policies

TEST_F(LinkTest, PolicyBoundsWhenNothingComes) {
  openSerial();
  struct {
    WaitPolicy policy;
    std::size_t length;
    int tries;
    std::int64_t bound;
  } table[] = {
      {WaitPolicy::Standard, 7, 0, 350},       {WaitPolicy::Slow, 10, 0, 1700},
      {WaitPolicy::Framed, 7, 20, 2000},       {WaitPolicy::StatusCounted, 7, 0, 700},
      {WaitPolicy::Plain, 33, 5, 500},
  };
  for (auto& row : table) {
    const std::int64_t t0 = waiter.nowMs();
    // Nothing comes, so each read returns empty after exactly its bound: Standard 7 x 50, Framed
    // 20 tries over 2000 ms, and Plain 5 tries over 500 ms.
    EXPECT_TRUE(link.ReadReply(row.length, row.policy, row.tries).empty());
    EXPECT_EQ(waiter.nowMs() - t0, row.bound) << static_cast<int>(row.policy);
  }
  link.setModel(kModelArdo);  // reply waits use 25 tries
  std::int64_t t0 = waiter.nowMs();
  link.ReadReply(7, WaitPolicy::Standard);
  // Ardo stretches the Standard reply wait to 25 tries of 50 ms.
  EXPECT_EQ(waiter.nowMs() - t0, 25 * 50);
}

TEST_F(LinkTest, UsbStandardReadUsesTwoTries) {
  openUsb();
  const std::int64_t t0 = waiter.nowMs();
  EXPECT_TRUE(link.ReadReply(7, WaitPolicy::Standard).empty());
  // On USB a Standard read gives up after two tries of 50 ms.
  EXPECT_EQ(waiter.nowMs() - t0, 100);
}

TEST_F(LinkTest, ReplyInSlowPiecesIsNotCutShort) {
  // 33 bytes dribbling in, one per 4 ms of real time: the tries are measured in
  // elapsed time, so the reply is complete although it took many wake-ups.
  openSerial();
  // A real poll waiter, so the 4 ms gaps between chunks are real time.
  PollWaiter real;
  EmulatorLink rl(real);
  Bytes reply = ScriptedPeer::replyFrame(0, 0, 5, Bytes(27, 0x42));
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ScriptedPeer slow(sv[1]);
  slow.setResponder([&](const Bytes&) {
    Response r;
    for (auto b : reply) r.chunks.push_back({b});
    r.chunkDelayMs = 4;
    return r;
  });
  // A second link on its own socketpair, so the fixture's fake-clock link does not take part.
  ASSERT_TRUE(rl.OpenLinkWith(std::make_unique<FdTransport>(sv[0], TransportKind::Serial)));
  rl.setCommandActive(true);
  rl.StartCommLog();
  // Command 0x14 asking for 27 bytes from space 4. The reply is 27 data bytes plus 6 framing
  // bytes, 33 in all.
  ASSERT_TRUE(rl.SendFrame(EmulatorLink::BuildFrame(0, 0, 0x14, {0x04, 27})));
  EXPECT_EQ(rl.ReadReply(33, WaitPolicy::Standard), reply);
  // One log entry for the whole read, however many wake-ups it took.
  auto log = rl.commLog();
  // One entry for the acknowledgement and one for the reply.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Dorn->Host"), 2);
  // Four spaces of indent plus two hex digits for each of the 33 reply bytes.
  EXPECT_EQ(log.back().size(), 4u + 66u);
}

TEST_F(LinkTest, FramedDropsStrayBytesBeforeTheReply) {
  openSerial();
  const Bytes good = ScriptedPeer::replyFrame(0, 0, 5, {0x00});
  struct {
    std::vector<Bytes> chunks;
  } table[] = {
      {{{0x55, 0x66}, good}},              // garbage, then the reply
      {{Bytes{0x7C, 0x7C, 0x3A, 0x01, 0x00, 0x00, 0x05, 0x00, 0xFA}}},  // same read
      {{{0x01}, {0x02}, good}},
  };
  for (auto& row : table) {
    override_ = [&](const Bytes&) -> std::optional<Response> {
      Response r;
      r.chunks = row.chunks;
      r.chunkDelayMs = 5;
      return r;
    };
    // The fill reads its answer with the Framed policy, so it succeeds after each kind of garbage.
    EXPECT_TRUE(link.FillAlignedBlock(0, 0x10, 4));
  }
  // Without the Framed rule, Standard returns what came.
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    r.chunks = {{0x55}, good};
    return r;
  };
  ASSERT_TRUE(link.SendFrame(EmulatorLink::BuildFrame(0, 0, 0x04, {0})));
  // Standard keeps the stray 0x55 as the first byte of its reply.
  EXPECT_EQ(link.ReadReply(7, WaitPolicy::Standard)[0], 0x55);
}

TEST_F(LinkTest, StatusSwitchesToTheTwelveByteText) {
  openSerial();
  const std::string stop = "~00STOP MODE";
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    // Stray bytes come first, then the text in a chunk of its own.
    r.chunks = {{0x00, 0x7F}, Bytes(stop.begin(), stop.end())};  // stray bytes first
    r.chunkDelayMs = 3;
    return r;
  };
  ASSERT_TRUE(link.SendFrame(EmulatorLink::BuildFrame(0, 0, 0x05, {0x03})));
  // Seven bytes were asked for, but the twelve-byte stop text comes back whole.
  Bytes got = link.ReadReply(7, WaitPolicy::StatusCounted);
  EXPECT_EQ(std::string(got.begin(), got.end()), stop);
}

TEST_F(LinkTest, UnboundedStatusWaitsUntilTheStopOrTheUser) {
  openSerial();
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    r.chunks = {ScriptedPeer::statusReply(0x0321, 0x02)};
    r.chunkDelayMs = 400;  // the target runs a while
    return r;
  };
  // The break arrives 400 ms later and still ends the wait with the PC from the status reply.
  EXPECT_EQ(link.WaitForBreak().value_or(-1), 0x0321);
  // Silent target: only the user's Stop (commandActive cleared) ends it.
  override_ = [&](const Bytes&) -> std::optional<Response> { return Response{}; };
  // Each wait also sleeps 5 ms of real time, so the 40 waits below take little real time while the
  // fake clock runs on.
  waiter.realSliceMs = 5;
  const std::int64_t t0 = waiter.nowMs();
  int waits = 0;
  waiter.onEvents = [&] {
    if (++waits == 40) link.setCommandActive(false);
  };
  const Result<int> pc = link.WaitForBreak();
  // The wait has no counted bound. More than 10 s of fake time passes before the 40th wait clears
  // the flag.
  EXPECT_GE(waiter.nowMs() - t0, 10000);  // far past any counted bound
  EXPECT_EQ(pc.status().code, LinkError::Cancelled);
}

TEST_F(LinkTest, ClearingCommandActiveEndsTheWaitAtOnce) {
  openSerial();
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    r.defaultAck = false;
    return r;
  };
  struct {
    std::function<void()> op;
  } table[] = {
      {[&] { link.RunTarget(); }},
      {[&] { link.ReadReply(7, WaitPolicy::Slow); }},
      {[&] { link.ReadReply(7, WaitPolicy::Framed, 40); }},
  };
  for (auto& row : table) {
    // Each row starts active, then a handler clears the flag during the second wait.
    link.setCommandActive(true);
    int waits = 0;
    waiter.onEvents = [&] {
      if (++waits == 2) link.setCommandActive(false);  // a handler running during the wait
    };
    const int before = waiter.waits;
    row.op();
    // The wait ends no later than the wait in which the flag was cleared.
    EXPECT_LE(waiter.waits - before, 2);
  }
  // Nothing is sent while no command is active.
  waiter.onEvents = nullptr;
  link.setCommandActive(false);
  // The peer takes the earlier frames first, so the clear below leaves nothing behind.
  usleep(50000);  // let the peer take what was sent before
  peer->clear();
  EXPECT_FALSE(link.RunTarget());
  usleep(20000);
  // With the command inactive, RunTarget fails and no frame reaches the peer.
  EXPECT_TRUE(peer->frames().empty());
}

TEST_F(LinkTest, StaleBytesNeverReachTheNextReply) {
  openSerial();
  // A stale partial reply and a complete acknowledgement. Neither may be taken as the answer to
  // the commands below.
  peer->send({0x3A, 0x01, 0x99, 0x99, 0x05, 0x00, 0x00, ';', '|', '|'});  // unasked
  usleep(30000);
  EXPECT_EQ(link.StepTarget().value_or(-1), 0x1234);
  EXPECT_EQ(link.ReadRegister(0, 0x0010).value_or(-1), 0x50);
}

// ---------------------------------------------------------------- resynchronization

TEST_F(LinkTest, SendFrameTwiceResynchronizesBetweenAttempts) {
  openSerial();
  int frames = 0;
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    // The first frame gets no acknowledgement. Every later one does.
    r.defaultAck = ++frames > 1;  // the first attempt goes unanswered
    return r;
  };
  int burst = 0;
  // The raw handler sees the resynchronization burst one byte at a time and answers '?' after the
  // 640th byte.
  peer->setRawHandler([&](std::uint8_t) -> Bytes {
    return ++burst == 640 ? Bytes{'?'} : Bytes{};
  });
  EXPECT_TRUE(link.SetEmulatorBaud(115200));
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(burst, 640);
  Bytes raw = peer->rawBytes();
  ASSERT_EQ(raw.size(), 640u);
  // Ten groups of 64 bytes, each zero except offset 4, which is 0xFF. The burst stops as soon as
  // '?' comes.
  for (std::size_t i = 0; i < raw.size(); ++i)
    EXPECT_EQ(raw[i], i % 64 == 4 ? 0xFF : 0x00) << i;
  // Both attempts send the same frame: 0F + FF + 01 = 0x10F, and F1 completes it to zero.
  for (const auto& f : peer->frames()) EXPECT_EQ(hex(f), "00 01 00 00 0F FF F1");

  // No answer to the burst either: give up after the first attempt.
  frames = -100;
  burst = 10000;
  peer->clear();
  EXPECT_FALSE(link.SetEmulatorBaud(115200));
  // The burst goes unanswered, so no second frame is sent.
  EXPECT_EQ(peer->frames().size(), 1u);
}

TEST_F(LinkTest, SendFrameWithResyncAcceptsBothAnswers) {
  openSerial();
  peer->answerStart = true;  // the start handshake is made on serial too
  // Both '||' and ';;' count as a good answer here.
  for (Bytes answer : {Bytes{'|', '|'}, Bytes{';', ';'}}) {
    override_ = [&](const Bytes&) -> std::optional<Response> {
      Response r;
      r.defaultAck = false;
      r.ack = answer;
      return r;
    };
    peer->clear();
    EXPECT_TRUE(link.SendFrameWithResync(EmulatorLink::BuildFrame(0, 0, 0x99, Bytes(6, 0))));
    ASSERT_EQ(peer->frames().size(), 1u);
    // 06 + 99 = 0x9F, and 0x100 - 0x9F gives the checksum 0x61. The frame went out once.
    EXPECT_EQ(hex(peer->frames()[0]), "00 06 00 00 99 00 00 00 00 00 00 61");
  }
  peer->answerStart = false;
  // Without the start answer the call fails.
  EXPECT_FALSE(link.SendFrameWithResync(EmulatorLink::BuildFrame(0, 0, 0x99, Bytes(6, 0))));
}

// ---------------------------------------------------------------- comm log

TEST_F(LinkTest, CommLogFileLines) {
  openSerial();
  EXPECT_FALSE(link.IsCommLogOn());
  link.StartCommLog();
  EXPECT_TRUE(link.IsCommLogOn());
  EXPECT_EQ(link.StepTarget().value_or(-1), 0x1234);
  const std::string dir = ::testing::TempDir() + "/commlog";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/TestProtocol.txt";
  // StopCommLog writes the file, switches logging off and empties the in-memory log.
  ASSERT_TRUE(link.StopCommLog(path));
  EXPECT_FALSE(link.IsCommLogOn());
  EXPECT_TRUE(link.commLog().empty());
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // On serial the host line starts with the 3A start byte: 01+05+03 = 09, checksum F7. The status
  // reply carries PC 0x1234 low byte first: 01+34+12+00+03 = 0x4A, checksum B6.
  const std::vector<std::string> expected = {
      "Host->Dorn", "    3A000100000503F7", "Dorn->Host", "    3B7C7C",
      "Dorn->Host", "    3A0134120003B6"};
  EXPECT_EQ(lines, expected);
  // No .tmp file is left next to the log.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(LinkTest, ChecksumErrorsAreLoggedAndCanBeSwitchedOff) {
  openSerial();
  Bytes bad = ScriptedPeer::replyFrame(0, 0, 5, {0x42});
  // Flipping the lowest bit of the checksum makes the reply fail its check.
  bad.back() ^= 0x01;
  override_ = [&](const Bytes&) -> std::optional<Response> {
    Response r;
    r.chunks = {bad};
    return r;
  };
  link.StartCommLog();
  peer->clear();
  EXPECT_EQ(link.ReadRegister(0, 1).value_or(-1), -1);
  // Each bad reply counts as one failed attempt, and the read gives up after three.
  EXPECT_EQ(peer->frames().size(), 3u);  // each bad reply is a failed attempt
  auto log = link.commLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Reply checksum error"), 3);
  // With verification off, the same reply is accepted and its data byte is returned.
  link.options.verifyReplyChecksum = false;
  EXPECT_EQ(link.ReadRegister(0, 1).value_or(-1), 0x42);
}

}  // namespace
}  // namespace tarvik::test

namespace tarvik::test {
namespace {

TEST(PollWaiterTest, WaitsEndOnBytesWakeOrStop) {
  using namespace std::chrono;
  PollWaiter w;
  auto elapsed = [](steady_clock::time_point t0) {
    return duration_cast<milliseconds>(steady_clock::now() - t0).count();
  };
  auto t0 = steady_clock::now();
  // A wake that arrives before the wait still ends the next wait early.
  w.wake();
  w.waitFor(3000, -1);
  EXPECT_LT(elapsed(t0), 1000);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  t0 = steady_clock::now();
  // A descriptor that is already readable ends the wait at once.
  w.waitFor(3000, p[0]);
  EXPECT_LT(elapsed(t0), 1000);
  close(p[0]);
  close(p[1]);

  int stops = 0;
  w.onStop = [&] { ++stops; };
  w.installStopSignal();
  t0 = steady_clock::now();
  // The signal is raised before the wait. Its stop is still seen, onStop runs once and the wait
  // ends early.
  raise(SIGINT);
  w.waitFor(3000, -1);
  EXPECT_EQ(stops, 1);
  EXPECT_LT(elapsed(t0), 1000);
  // Both signals go back to their default handlers so later tests see default signal handling.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);

  t0 = steady_clock::now();
  // A fixed pause is not cut short by wakes or bytes.
  w.pause(30);  // a fixed pause keeps its length
  EXPECT_GE(elapsed(t0), 30);
}

TEST(PollWaiterTest, WaitsShorterThanAMillisecond) {
  using namespace std::chrono;
  PollWaiter w;
  // Microsecond and millisecond clocks agree to within a millisecond.
  EXPECT_LE(std::abs(w.nowUs() / 1000 - w.nowMs()), 1);
  auto t0 = steady_clock::now();
  w.waitForUs(400, -1);
  const auto took = duration_cast<microseconds>(steady_clock::now() - t0).count();
  // A 400 µs wait lasts at least its length instead of rounding down to zero.
  EXPECT_GE(took, 400);
  EXPECT_LT(took, 1000000);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  t0 = steady_clock::now();
  w.waitForUs(3000000, p[0]);  // bytes end it at once
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 1000);
  close(p[0]);
  close(p[1]);
}

TEST_F(LinkTest, LargeFramesGoOutWhole) {
  openSerial();
  // Flash-loader frames (313 data bytes) and firmware blocks (512 + 6).
  for (std::size_t n : {313u, 518u}) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // Every data byte differs (i * 7), so a dropped or shifted byte changes the data comparison.
    Bytes frame = EmulatorLink::BuildFrame(0x40, 0x00, 0x20, data);
    peer->clear();
    ASSERT_TRUE(link.SendFrame(frame)) << n;
    ASSERT_EQ(peer->frames().size(), 1u);
    const Bytes got = peer->frames()[0];
    EXPECT_EQ(got.size(), n + 6);
    // The count is big-endian in the first two bytes. For 518 that is 02 06.
    EXPECT_EQ((got[0] << 8) | got[1], static_cast<int>(n));
    EXPECT_TRUE(frameChecksumOk(got));
    EXPECT_EQ(Bytes(got.begin() + 5, got.end() - 1), data);
  }
  // A frame longer than kMaxFrame is refused without being sent.
  EXPECT_FALSE(link.SendFrame(Bytes(EmulatorLink::kMaxFrame + 1, 0)));
}

}  // namespace
}  // namespace tarvik::test
