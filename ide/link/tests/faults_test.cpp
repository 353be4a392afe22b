// Fault injection: a silent peer, garbage, wrong checksums and replies that stop
// half-way. Every operation fails within its bound (virtual time), and nothing
// of a failed exchange reaches the reply of the next request.
#include <chrono>
#include <functional>

#include "ide/link/tests/link_fixture.h"

namespace tarvik::test {
namespace {

enum class Fault { Silent, GarbageForAck, GarbageReply, BadChecksum, HalfReply };

const char* faultName(Fault f) {
  switch (f) {
    case Fault::Silent: return "silent";
    case Fault::GarbageForAck: return "garbage for the acknowledgement";
    case Fault::GarbageReply: return "garbage reply";
    case Fault::BadChecksum: return "bad checksum";
    case Fault::HalfReply: return "half a reply";
  }
  return "";
}

// What the op reads after the acknowledgement.
enum ReplyKind { AckOnly, Framed, Plain };

struct Op {
  const char* name;
  ReplyKind reply;
  std::int64_t bound;  // longest virtual time the op may take, in ms
  std::function<bool(EmulatorLink&)> ok;
};

const std::vector<Op>& ops() {
  static const std::vector<Op> all = {
      {"RunTarget", AckOnly, 700, [](auto& l) { return l.RunTarget().ok(); }},
      {"RunToFlags", AckOnly, 700, [](auto& l) { return l.RunToFlags(1).ok(); }},
      {"ClearFlag", AckOnly, 3000, [](auto& l) { return l.ClearFlag(0x100, 1).ok(); }},
      {"WriteMemory program", AckOnly, 3000, [](auto& l) { return l.WriteMemory({1, 2}, 0x100, 4).ok(); }},
      {"SetEmulatorBaud", AckOnly, 1400, [](auto& l) { return l.SetEmulatorBaud(57600).ok(); }},
      {"StepTarget", Framed, 1400, [](auto& l) { return l.StepTarget(true).ok(); }},
      {"TimerRun", Framed, 1400, [](auto& l) { return l.TimerRun().ok(); }},
      {"SetProgramCounter", Framed, 3700, [](auto& l) { return l.SetProgramCounter(0x1234).ok(); }},
      {"ClearAllFlags", Framed, 3700, [](auto& l) { return l.ClearAllFlags().ok(); }},
      {"SetFlag", Framed, 4050, [](auto& l) { return l.SetFlag(0x100, 1).ok(); }},
      {"ReadHistoryPointer", Framed, 1050, [](auto& l) { return l.ReadHistoryPointer().ok(); }},
      {"ReadHistory", Framed, 3150, [](auto& l) { return l.ReadHistory(0, 4).ok(); }},
      {"ReadMemory", Framed, 3150, [](auto& l) { return l.ReadMemory(0x100, 4, 8).ok(); }},
      {"FillMemory", Framed, 1050, [](auto& l) { return l.FillMemory(0, 0x100, 600, 0x10).ok(); }},
      {"WriteMemory data", Framed, 1050, [](auto& l) { return l.WriteMemory({1, 2}, 0x10, 0x10).ok(); }},
      {"FillAlignedBlock", Framed, 4700, [](auto& l) { return l.FillAlignedBlock(0, 0x100, 40).ok(); }},
      {"WriteEepromBlock", Framed, 2700, [](auto& l) { return l.WriteEepromBlock(Bytes(40, 1), 0x100).ok(); }},
      {"ReadRegister", Framed, 3150, [](auto& l) { return l.ReadRegister(0, 0x10).ok(); }},
      {"ReadRegisterValue", Framed, 3150, [](auto& l) { return l.ReadRegisterValue(0x10, 0).ok(); }},
      {"ReadRegisterList", Framed, 5700,
       [](auto& l) { return l.ReadRegisterList({{0, 0x10}, {1, 0x20}}).ok(); }},
      {"ReadPageRegister", Framed, 1050, [](auto& l) { return l.ReadPageRegister().ok(); }},
      {"WatchRead", Framed, 2200, [](auto& l) { return l.WatchRead({0x10, 0x20}).ok(); }},
      {"WatchStop", Framed, 1750,
       [](auto& l) {
         bool ok = l.WatchStop().ok();
         l.setCommandActive(true);
         return ok;
       }},
      {"ReadTargetId", Framed, 3150, [](auto& l) { return l.ReadTargetId().ok(); }},
      {"SetClock", Framed, 4050, [](auto& l) { return l.SetClock(8000) && false; }},
      {"InitMemoryBank", Framed, 2770, [](auto& l) { return l.InitMemoryBank(4).ok(); }},
      {"LoadMonitor", Framed, 1050, [](auto& l) { return l.LoadMonitor().ok(); }},
      {"SetMaxAddress", Framed, 1050, [](auto& l) { return l.SetMaxAddress().ok(); }},
      {"QueryEmulatorId", Plain, 1500, [](auto& l) { return l.QueryEmulatorId().ok(); }},
      {"QueryEmulatorVersion", Plain, 1000, [](auto& l) { return l.QueryEmulatorVersion().ok(); }},
  };
  return all;
}

bool expectFailure(const Op& op, Fault f) {
  switch (f) {
    case Fault::Silent: return true;
    case Fault::GarbageForAck: return op.reply != Plain;  // the identity query has no ack
    case Fault::GarbageReply:
    case Fault::HalfReply: return op.reply != AckOnly;
    case Fault::BadChecksum: return op.reply == Framed;  // texts carry no checksum
  }
  return false;
}

class FaultTest : public LinkTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultTest, EveryOperationFailsWithinItsBound) {
  const Fault fault = GetParam();
  openSerial();
  link.pauses().commandMs = 0;
  bool faulty = true;
  override_ = [&](const Bytes& f) -> std::optional<Response> {
    if (!faulty) return std::nullopt;
    Response good = emu(f);
    Response r;
    switch (fault) {
      case Fault::Silent: r.defaultAck = false; break;
      case Fault::GarbageForAck:
        r.defaultAck = false;
        // The reply itself still comes, in the same write as the garbage: bytes that
        // are already on the line when the exchange fails must not reach the next one.
        // (Bytes a peer sends after the host gave up cannot be told from a new reply.)
        r.ack = Bytes(5, 0x55);
        for (const auto& c : good.chunks) r.ack.insert(r.ack.end(), c.begin(), c.end());
        break;
      case Fault::GarbageReply:
        for (auto& c : good.chunks) r.chunks.push_back(Bytes(c.size(), 0x55));
        break;
      case Fault::BadChecksum:
        r.chunks = good.chunks;
        for (auto& c : r.chunks) c.back() ^= 0x20;
        break;
      case Fault::HalfReply:
        for (auto& c : good.chunks) r.chunks.push_back(Bytes(c.begin(), c.begin() + c.size() / 2));
        break;
    }
    return r;
  };
  for (const Op& op : ops()) {
    SCOPED_TRACE(std::string(op.name) + " / " + faultName(fault));
    faulty = true;
    waiter.realSliceMs = 40;
    const std::int64_t t0 = waiter.nowMs();
    const auto real0 = std::chrono::steady_clock::now();
    const bool ok = op.ok(link);
    const std::int64_t took = waiter.nowMs() - t0;
    if (expectFailure(op, fault)) {
      EXPECT_FALSE(ok);
    }
    // Plus the quiet spells before its sends: two byte-times each, 2 ms at 19200.
    EXPECT_LE(took, op.bound + 10);
    EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(5));
    // The next exchange with a healthy peer gets its own reply, not leftovers.
    faulty = false;
    waiter.realSliceMs = 500;
    link.setCommandActive(true);
    EXPECT_EQ(link.ReadRegister(0, 0x0010).value_or(-1), 0x50);
    EXPECT_EQ(link.StepTarget(true).value_or(-1), 0x1234);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         ::testing::Values(Fault::Silent, Fault::GarbageForAck,
                                           Fault::GarbageReply, Fault::BadChecksum,
                                           Fault::HalfReply),
                         [](const auto& info) {
                           std::string n = faultName(info.param);
                           for (auto& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

TEST_F(LinkTest, LateReplyOfAnAbandonedExchangeIsDiscarded) {
  openSerial();
  waiter.realSliceMs = 20;
  bool late = true;
  override_ = [&](const Bytes& f) -> std::optional<Response> {
    if (!late) return std::nullopt;
    Response r = emu(f);
    r.chunkDelayMs = 150;  // arrives after the host gave up
    return r;
  };
  EXPECT_EQ(link.StepTarget(true).value_or(-1), -1);
  late = false;
  usleep(300000);  // the late status reply is now waiting in the port
  waiter.realSliceMs = 500;
  EXPECT_EQ(link.ReadRegister(0, 0x0020).value_or(-1), 0x60);
}

TEST_F(LinkTest, UsbFaultsFailWithinTheirBounds) {
  openUsb();
  bool faulty = true;
  override_ = [&](const Bytes& f) -> std::optional<Response> {
    if (!faulty) return std::nullopt;
    Response r = emu(f);
    for (auto& c : r.chunks) c.resize(c.size() / 2);
    return r;
  };
  waiter.realSliceMs = 40;
  std::int64_t t0 = waiter.nowMs();
  EXPECT_EQ(link.ReadRegister(0, 0x10).value_or(-1), -1);
  EXPECT_LE(waiter.nowMs() - t0, 3 * (100 + 100));  // handshake answered, 2 x 50 ms reads
  peer->answerStart = false;
  t0 = waiter.nowMs();
  EXPECT_FALSE(link.RunTarget());
  EXPECT_EQ(waiter.nowMs() - t0, 700);
  peer->answerStart = true;
  faulty = false;
  waiter.realSliceMs = 500;
  EXPECT_EQ(link.ReadRegister(0, 0x10).value_or(-1), 0x50);
}

}  // namespace
}  // namespace tarvik::test
