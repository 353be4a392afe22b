// The link as the library drives it (handshakeEveryFrame) against a scripted
// emulator on a pseudo-terminal: ';' to the start byte, then the frame without
// it and "||" for the acknowledgement; the waits' bounds.
#include "ide/link/tests/link_fixture.h"

namespace tarvik::test {
namespace {

class LibraryFraming : public LinkTest {
 protected:
  void open(int model = kModelBelo) {
    openSerial(model);
    link.options.handshakeEveryFrame = true;
    peer->answerStart = true;
    peer->setResponder([this](const Bytes&) {
      ScriptedPeer::Response r;
      r.defaultAck = false;
      if (acknowledge) r.ack = {'|', '|'};
      return r;
    });
  }
  bool acknowledge = true;
};

TEST_F(LibraryFraming, HandshakeThenFrameAndBars) {
  open();
  CommandScope scope(link);
  ASSERT_TRUE(link.SetTargetVcc(1));
  ASSERT_TRUE(link.SetEmulatorBaud(38400));
  ASSERT_TRUE(peer->waitFrames(2));
  // Each frame arrived whole behind its own start byte (a second start byte
  // would have been read as the frame's count).
  EXPECT_EQ(hex(peer->frames()[0]), "00 01 00 00 35 01 C9");
  EXPECT_EQ(peer->frames()[1][wire::kCommandOffset], wire::kCmdSetBaud);
  EXPECT_TRUE(peer->rawBytes().empty());
}

TEST_F(LibraryFraming, WaitBounds) {
  open();
  CommandScope scope(link);
  // No acknowledgement: 7 tries of 100 ms, 30 for the slow commands.
  acknowledge = false;
  struct {
    std::function<bool()> send;
    std::int64_t bound;
  } rows[] = {
      {[&] { return link.SetTargetVcc(0).ok(); }, 700},
      {[&] { return link.SetFlag(0x100, 1).ok(); }, 3000},
  };
  for (auto& row : rows) {
    const std::int64_t t0 = waiter.nowMs();
    EXPECT_FALSE(row.send());
    EXPECT_GE(waiter.nowMs() - t0, row.bound);
    EXPECT_LT(waiter.nowMs() - t0, row.bound + 300);
  }
  // No ';' to the start byte: the frame is not sent (Ardo tries 25 times).
  peer->answerStart = false;
  peer->clear();
  for (int model : {kModelBelo, kModelArdo}) {
    link.setModel(model);
    const std::int64_t t0 = waiter.nowMs();
    EXPECT_FALSE(link.SetTargetVcc(0));
    EXPECT_EQ(waiter.nowMs() - t0, model == kModelArdo ? 2500 : 700);
  }
  EXPECT_TRUE(peer->frames().empty());
}

}  // namespace
}  // namespace tarvik::test
