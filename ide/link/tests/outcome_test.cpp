// The link's outcome model: which LinkError each way an exchange can fail gives,
// against a scripted emulator, and that the link itself never shows a message.
// (A removed USB device is in usb_transport_test: it needs the simulated bus.)
#include "ide/link/tests/link_fixture.h"

namespace tarvik::test {
namespace {

// Copies the characters byte for byte, without a terminating zero.
Bytes textAnswer(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each row installs its own peer, runs one operation on the same open link, and checks the code,
// the target code and the detail text.
TEST_F(LinkTest, EachFailureHasItsOwnCode) {
  struct Row {
    const char* name;
    // A null peer leaves the fixture's normal scripted emulator, which answers the read correctly.
    std::function<std::optional<Response>(const Bytes&)> peer;
    std::function<Status(EmulatorLink&)> op;
    LinkError code;
    int targetCode;
    std::string detail;
  };
  // Builds a peer that answers any command with the one given chunk and keeps the default
  // acknowledgement.
  auto reply = [](Bytes chunk) {
    return [chunk](const Bytes&) -> std::optional<Response> {
      Response r;
      r.chunks = {chunk};
      return r;
    };
  };
  // Both operations keep only the Status of their Result, since only the failure is compared.
  auto step = [](EmulatorLink& l) { return l.StepTarget(true).status(); };
  auto read = [](EmulatorLink& l) { return l.ReadMemory(0x0100, 0x10, 2).status(); };
  // A well-formed reply frame with one bit of its last byte flipped, enough for the link to report
  // BadChecksum.
  Bytes corrupt = ScriptedPeer::replyFrame(0x01, 0x00, 0x05, {0x11, 0x22});
  corrupt.back() ^= 0x01;
  // After "~00", IDLE and STOP map to their own codes with target codes 1 and 2, and any other
  // text is Refused with 0. The detail keeps the text without the prefix. The last row fails its
  // argument check before sending, so it needs no peer.
  const std::vector<Row> rows = {
      {"answered", nullptr, read, LinkError::None, 0, ""},
      {"no answer after the acknowledgement",
       [](const Bytes&) -> std::optional<Response> { return Response{}; }, read,
       LinkError::NoAnswer, 0, ""},
      {"nothing at all",
       [](const Bytes&) -> std::optional<Response> {
         Response r;
         // Without the default acknowledgement and with no ack set, the peer sends nothing at all.
         r.defaultAck = false;
         return r;
       },
       [](EmulatorLink& l) { return l.RunTarget(); }, LinkError::NoAnswer, 0, ""},
      {"a wrong acknowledgement",
       [](const Bytes&) -> std::optional<Response> {
         Response r;
         r.defaultAck = false;
         // An acknowledgement of other bytes than the link expects gives NoAcknowledgement, not
         // NoAnswer.
         r.ack = {';', '|', '?'};
         return r;
       },
       [](EmulatorLink& l) { return l.RunTarget(); }, LinkError::NoAcknowledgement, 0, ""},
      {"bad checksum", reply(corrupt), read, LinkError::BadChecksum, 0, ""},
      {"IDLE", reply(textAnswer("~00IDLE MODE")), step, LinkError::TargetIdle, 1, "IDLE MODE"},
      {"STOP", reply(textAnswer("~00STOP MODE")), step, LinkError::TargetInStop, 2, "STOP MODE"},
      {"another status text", reply(textAnswer("~00WAIT MODE")), step, LinkError::Refused, 0,
       "WAIT MODE"},
      {"a fixed answer that differs",
       reply(ScriptedPeer::replyFrame(0x01, 0x00, 0x05, {0x02})),
       [](EmulatorLink& l) { return l.LoadMonitor(); }, LinkError::Refused, 0,
       std::string(EmulatorLink::kWrongAnswer)},
      {"out of range before sending", nullptr,
       [](EmulatorLink& l) { return l.ReadMemory(0, 0x10, 0).status(); }, LinkError::BadArgument,
       0, "1 to 255 bytes a read"},
  };
  // One serial open serves every row; only override_ changes between them.
  openSerial();
  for (const Row& row : rows) {
    override_ = row.peer;
    // Set again before every row, because a cleared flag makes an exchange end as Cancelled.
    link.setCommandActive(true);
    const Status s = row.op(link);
    EXPECT_EQ(s.code, row.code) << row.name << ": " << LinkErrorName(s.code);
    EXPECT_EQ(s.targetCode, row.targetCode) << row.name;
    EXPECT_EQ(s.detail, row.detail) << row.name;
  }
}

// With the flag cleared, each operation is cancelled whichever command it would send.
TEST_F(LinkTest, ClearedCommandActiveCancels) {
  openSerial();
  link.setCommandActive(false);
  EXPECT_EQ(link.RunTarget().code, LinkError::Cancelled);
  EXPECT_EQ(link.ReadMemory(0x0100, 0x10, 2).status().code, LinkError::Cancelled);
}

TEST_F(LinkTest, AClosedPortAndAHungUpLineFailEveryExchange) {
  openSerial();
  link.setCommandActive(true);
  // The first exchange finds the hang-up and portHungUp() then stays true, so the next one fails
  // the same way.
  peer.reset();  // the other end of the line goes away
  EXPECT_EQ(link.StepTarget(true).status().code, LinkError::PortHungUp);
  EXPECT_TRUE(link.portHungUp());
  EXPECT_EQ(link.RunTarget().code, LinkError::PortHungUp);
  link.CloseLink();
  link.setCommandActive(true);
  // Once the link is closed the code becomes PortClosed, even with the command flag set again.
  EXPECT_EQ(link.RunTarget().code, LinkError::PortClosed);
  EXPECT_EQ(link.ReadMemory(0x0100, 0x10, 2).status().code, LinkError::PortClosed);
}

// Needs no fixture: the open fails before any peer is involved.
TEST(LinkOpen, AFailedOpenSaysWhyWithoutAMessage) {
  FakeClockWaiter w;
  EmulatorLink link(w);
  link.portSettings.portName = "/nonexistent/tty";
  const Status s = link.OpenLink();
  EXPECT_EQ(s.code, LinkError::OpenFailed);
  EXPECT_NE(s.detail.find("/nonexistent/tty"), std::string::npos);
  // The failure is told only through code and detail; no notice is queued for the caller to show.
  EXPECT_TRUE(s.notices.empty());
}

}  // namespace
}  // namespace tarvik::test
