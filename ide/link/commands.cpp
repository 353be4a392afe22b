// The emulator command set on top of the link core.
#include <algorithm>
#include <cstdio>

#include "ide/link/clock.h"
#include "ide/link/emulator_link.h"
#include "ide/link/protocol.h"

namespace tarvik {

using namespace wire;

namespace {

// Only bits 8–15 and 0–7 of a value reach the frame. On banked models the bank byte of a wider
// address goes separately through SelectBank.
std::uint8_t hi(std::uint32_t a) { return static_cast<std::uint8_t>(a >> 8); }
std::uint8_t lo(std::uint32_t a) { return static_cast<std::uint8_t>(a); }

// Ok when reply is not a status text; TargetIdle or TargetInStop for the
// low-power modes, Refused (with the mode text) for another text.
Status statusTextOf(const Bytes& reply) {
  // A reply shorter than the prefix, or not starting with it, is treated as data. The mode text is
  // read only up to index kStatusTextLength of the reply, and ASCII letters in it are upper-cased.
  const std::size_t prefix = kStatusTextPrefix.size();
  if (reply.size() < prefix || !std::equal(kStatusTextPrefix.begin(), kStatusTextPrefix.end(),
                                           reply.begin()))
    return Status::Ok();
  std::string mode;
  for (std::size_t i = prefix; i < reply.size() && i < kStatusTextLength; ++i) {
    char c = static_cast<char>(reply[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    mode += c;
  }
  if (mode == kIdleModeText) return Status::Error(LinkError::TargetIdle, mode, 1);
  if (mode == kStopModeText) return Status::Error(LinkError::TargetInStop, mode, 2);
  return Status::Error(LinkError::Refused, mode);
}

std::string hex2(std::uint8_t b) {
  char buf[3];
  // For example, 0x0A gives "0A". The third byte of buf holds the terminator.
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

// The data bytes of a reply to a read of n bytes.
Bytes replyData(const Bytes& reply, std::size_t n) {
  // The reply must hold at least kReplyDataOffset + n bytes. Callers ask the read for n +
  // kReplyOverhead bytes.
  return Bytes(reply.begin() + kReplyDataOffset,
               reply.begin() + static_cast<long>(kReplyDataOffset + n));
}

// Runs steps in order until one fails; that one's status is the result.
template <class... Step>
Status firstFailure(Step&&... steps) {
  // The && fold stops at the first step whose status is not ok, so later steps are not run and
  // earlier effects stay in place.
  Status s;
  ((s = steps(), s.ok()) && ...);
  return s;
}

}  // namespace

// Sends only. No reply is read, so commands that answer must go through exchange or read
// afterwards.
Status EmulatorLink::sendCommand(std::uint8_t p1, std::uint8_t p2, std::uint8_t command,
                                 const Bytes& data) {
  return SendFrame(BuildFrame(p1, p2, command, data));
}

Result<Bytes> EmulatorLink::exchange(std::uint8_t p1, std::uint8_t p2, std::uint8_t command,
                                     const Bytes& data, std::size_t length, WaitPolicy policy,
                                     int tries, int attempts) {
  // Each attempt sends the whole command again, and a failed send also uses up an attempt. The
  // initial Cancelled is returned when the command is no longer active before the first try.
  Status last = fail(LinkError::Cancelled);
  for (int i = 0; i < attempts; ++i) {
    if (!commandActive_) break;
    if (Status s = sendCommand(p1, p2, command, data); !s) {
      last = s;
      continue;
    }
    Result<Bytes> reply = ReadCheckedReply(length, policy, tries);
    if (reply) return reply;
    last = reply.status();
  }
  return last;
}

// The status reply rule: the PC, or why there is none.
Result<int> EmulatorLink::statusResult(const Result<Bytes>& reply) {
  // Transport failures and status texts come before any byte is read as a PC. The PC is low byte
  // first: r[2] = 0x34 and r[3] = 0x12 give 0x1234, and wide-address models add r[4] as bits
  // 16–23.
  if (!reply) return reply.status();
  if (Status text = statusTextOf(*reply); !text) return text;
  const Bytes& r = *reply;
  int pc = r[2] | (r[3] << 8);
  if (Capabilities(model_).wideAddresses) pc |= r[4] << 16;
  return pc;
}

// A fixed answer: anything else is a refusal, nothing (or too little) no answer.
Status EmulatorLink::expectReply(const Bytes& got, const Bytes& expected) {
  if (got == expected) return Status::Ok();
  // A reply shorter than the expected one counts as no answer. A complete but different reply
  // counts as a refusal.
  return fail(got.size() < expected.size() ? LinkError::NoAnswer : LinkError::Refused,
              std::string(kWrongAnswer));
}

// The control register's address travels in the two header bytes. The op byte says whether value
// is assigned, set as bits or cleared as bits.
Status EmulatorLink::writeControl(std::uint16_t reg, std::uint8_t value, std::uint8_t op) {
  return sendCommand(hi(reg), lo(reg), kCmdControlRegister, {kControlWrite, value, op});
}

Result<int> EmulatorLink::readControlRegister(std::uint16_t reg) {
  Result<Bytes> r = exchange(hi(reg), lo(reg), kCmdControlRegister, {kControlRead},
                             kShortReplyLength, WaitPolicy::Standard);
  if (!r) return r.status();
  // The register's value is byte 3 of the short reply.
  return (*r)[3];
}

// ---------------------------------------------------------------- run control

Status EmulatorLink::RunTarget() { return sendCommand(0, 0, kCmdRunControl, {kRunFree}); }

Status EmulatorLink::ResetTarget() {
  return sendCommand(0, 0, kCmdRunControl, {kRunResetTarget});
}

Result<int> EmulatorLink::StepTarget(bool counted) {
  if (Status s = sendCommand(0, 0, kCmdRunControl, {kRunStep}); !s) return s;
  // When counted, the wait for the status reply is bounded. Otherwise it waits until a reply
  // comes.
  return statusResult(ReadCheckedReply(
      kShortReplyLength, counted ? WaitPolicy::StatusCounted : WaitPolicy::StatusUnbounded));
}

// The steps run in this order, and the first failure ends the sequence, leaving the earlier steps
// in effect.
Result<int> EmulatorLink::ResetAndStep(int clockKHz) {
  if (Status s = SetClock(clockKHz); !s) return s;
  if (Status s = ResetTarget(); !s) return s;
  return StepTarget(true);
}

Result<int> EmulatorLink::WaitForBreak() {
  if (Status s = sendCommand(0, 0, kCmdRunControl, {kRunWaitBreak}); !s) return s;
  // Unbounded: the target runs until a break, or until Stop sends the break byte.
  return statusResult(ReadCheckedReply(kShortReplyLength, WaitPolicy::StatusUnbounded));
}

Result<int> EmulatorLink::ForceStop() {
  Result<Bytes> r = fail(LinkError::Cancelled);
  // There are at most four break bytes. The loop ends early if the command stops being active, and
  // r then keeps the last failure or Cancelled.
  for (int i = 0; i < 4; ++i) {
    if (!commandActive_) break;
    resetRing();
    if (Status s = SendRaw({kBreakByte}); !s) {
      r = s;
      break;
    }
    r = ReadCheckedReply(kShortReplyLength, WaitPolicy::StatusCounted);
    // Sent again only while nothing usable came (a corrupt reply counts as none).
    if (r || (lastReplySize_ > 0 && r.status().code != LinkError::BadChecksum)) break;
  }
  return statusResult(r);
}

Status EmulatorLink::SendBreakByte() { return SendRaw({kBreakByte}); }

// No guard installed means every change is allowed. The methods that alter target code, memory or
// registers call this before sending anything.
Status EmulatorLink::guardChange() const {
  if (changeGuard_ && !changeGuard_()) return Status::Error(LinkError::Cancelled, "the recorded future was kept");
  return Status::Ok();
}

Status EmulatorLink::SetProgramCounter(std::uint32_t address) {
  if (Status g = guardChange(); !g) return g;
  // Only the low 16 bits of the address are sent. The echoed PC is compared high byte first (bytes
  // 2 and 3), the reverse of statusResult's order.
  if (Status s = sendCommand(hi(address), lo(address), kCmdMemory, {kMemSetPc, 0, 0, 0, 0}); !s)
    return s;
  // Bounded: setting the PC does not run the target, so a silent emulator must not hang us.
  Result<Bytes> r =
      ReadCheckedReply(kShortReplyLength, WaitPolicy::StatusCounted, options.boundedStatusTries);
  if (!r) return r.status();
  if (Status text = statusTextOf(*r); !text) return text;
  if ((((*r)[2] << 8) | (*r)[3]) != static_cast<int>(address & 0xFFFF))
    return fail(LinkError::Refused, "another program counter came back");
  return Status::Ok();
}

Status EmulatorLink::RunToFlags(int k) {
  // The run count is sent as its ones' complement. For example, k = 1 gives 0xFE.
  const std::uint8_t v = static_cast<std::uint8_t>(k ^ 0xFF);
  return firstFailure([&] { return writeControl(kCtlFlagRunMode, 0xC4, kControlAssign); },
                      [&] { return writeControl(kCtlFlagRunMode, 0xC4, kControlAssign); },
                      [&] { return writeControl(kCtlFlagRunCount, v, kControlAssign); },
                      [&] { return writeControl(kCtlFlagRunCount, v, kControlAssign); });
}

// Writes the same mode value that RunToFlags starts with.
Status EmulatorLink::EndFlagRun() { return writeControl(kCtlFlagRunMode, 0xC4, kControlAssign); }

Result<int> EmulatorLink::TimerRun() {
  if (Status s = sendCommand(0, 0, kCmdRunControl, {kRunTimerStop}); !s) return s;
  return statusResult(ReadCheckedReply(kShortReplyLength, WaitPolicy::StatusCounted));
}

// Each count is sent complemented in 8 bits. For example, 3 gives 0xFC, and values above 255 lose
// their high bits.
Status EmulatorLink::LoadTimerCounters(int tFlagCount, int sFlagCount) {
  return firstFailure(
      [&] {
        return writeControl(kCtlRunCounter, static_cast<std::uint8_t>(tFlagCount ^ 0xFF),
                            kControlAssign);
      },
      [&] {
        return writeControl(kCtlStopCounter, static_cast<std::uint8_t>(sFlagCount ^ 0xFF),
                            kControlAssign);
      });
}

Status EmulatorLink::PrepareTimerRun(int samplingClock, int clockKHz, int tFlagCount,
                                     int sFlagCount) {
  // The sampling clock occupies the top two bits. For example, 2 gives 0x80, and values above 3
  // lose bits.
  const std::uint8_t s = static_cast<std::uint8_t>(samplingClock << 6);
  // The clock is set first. Each later write runs only if every earlier one succeeded, and a
  // failure leaves the earlier writes in place.
  return firstFailure([&] { return SetClock(clockKHz); },
                      [&] { return writeControl(kCtlRunCondition, 0x07, kControlClearBits); },
                      [&] { return writeControl(kCtlRunCondition, 0x00, kControlSetBits); },
                      [&] { return writeControl(kCtlRunCondition, 0x38, kControlClearBits); },
                      [&] { return writeControl(kCtlFlagRunMode, 0xC4, kControlAssign); },
                      [&] { return writeControl(kCtlFlagRunMode, 0xC4, kControlAssign); },
                      [&] { return writeControl(kCtlSamplingClock, s, kControlSetBits); },
                      [&] { return writeControl(kCtlRunCounter, 0xFE, kControlAssign); },
                      [&] { return writeControl(kCtlTimerControl, 0x20, kControlClearBits); },
                      [&] { return writeControl(kCtlTimerControl, 0x20, kControlSetBits); },
                      [&] { return LoadTimerCounters(tFlagCount, sFlagCount); });
}

Result<int> EmulatorLink::TraceRun(const TraceSettings& trace, const std::string& family,
                                   int clockKHz) {
  // A reset and one counted step come before the clock is set, then a second reset follows before
  // the trace registers are written.
  if (Status s = ResetTarget(); !s) return s;
  if (Result<int> pc = StepTarget(true); !pc) return pc.status();
  if (Status s = SetClock(clockKHz); !s) return s;
  if (Status s = ResetTarget(); !s) return s;
  const int o = trace.offset;
  std::uint8_t l, h;
  if (family == "KOR4") {
    // KOR4 offsets are encoded from o + 1. For example, o = 0x0102 gives l = 255 − 3 = 252 and h =
    // 254 − 1 = 253.
    l = static_cast<std::uint8_t>(255 - ((o + 1) & 0xFF));
    h = static_cast<std::uint8_t>(254 - (o >> 8));
  } else {
    // For other families, a zero low byte is sent as 254 instead of 255. For example, o = 0x0100
    // gives l = 254 and h = 253.
    l = (o & 0xFF) != 0 ? static_cast<std::uint8_t>(255 - (o & 0xFF)) : 254;
    h = static_cast<std::uint8_t>(254 - ((o >> 8) & 0xFF));
  }
  const std::uint8_t s = static_cast<std::uint8_t>(trace.samplingClock << 6);
  // The condition is scaled into the three bits cleared just before it is set. For example, 0
  // gives 0x00 and 1 gives 0x07.
  const std::uint8_t c7 = static_cast<std::uint8_t>(trace.condition * 7);
  const std::uint8_t r = static_cast<std::uint8_t>(trace.repeatCount ^ 0xFF);
  Status set = firstFailure(
      [&] { return writeControl(kCtlSamplingClock, 0x0E, kControlClearBits); },
      [&] { return writeControl(kCtlSamplingClock, s, kControlSetBits); },
      [&] { return writeControl(kCtlRunCondition, 0x07, kControlClearBits); },
      [&] { return writeControl(kCtlFlagRunMode, 0x20, kControlClearBits); },
      [&] { return writeControl(kCtlFlagRunMode, 0xC0, kControlSetBits); },
      [&] { return writeControl(kCtlFlagRunMode, 0xC0, kControlSetBits); },
      [&] { return writeControl(kCtlRunCondition, c7, kControlSetBits); },
      [&] { return writeControl(kCtlRunCounter, r, kControlAssign); },
      [&] { return writeControl(kCtlTimerControl, 0x20, kControlClearBits); },
      [&] { return writeControl(kCtlTimerControl, 0x20, kControlSetBits); },
      [&] { return writeControl(kCtlTraceMode, 0x06, kControlAssign); },
      [&] { return writeControl(kCtlTraceOffsetHigh, h, kControlAssign); },
      [&] { return writeControl(kCtlTraceOffsetLow, l, kControlAssign); });
  if (!set) return set;
  if (Status sent = sendCommand(0, 0, kCmdRunControl, {kRunTrace}); !sent) return sent;
  return statusResult(ReadCheckedReply(kShortReplyLength, WaitPolicy::StatusUnbounded));
}

Status EmulatorLink::SetTraceCounter(int repeatCount) {
  return writeControl(kCtlRunCounter, static_cast<std::uint8_t>(repeatCount ^ 0xFF),
                      kControlAssign);
}

Result<int> EmulatorLink::RunToLocation(std::uint32_t target,
                                        const std::vector<std::uint32_t>& setBreakFlags) {
  // A short list is cleared flag by flag, and a longer one with a single clear-all.
  if (setBreakFlags.size() <= kFlagsClearedSingly) {
    for (std::uint32_t a : setBreakFlags)
      if (Status s = ClearFlag(a, 1); !s) return s;
  } else if (Status s = ClearAllFlags(); !s) {
    return s;
  }
  if (Status s = SetFlag(target, 1); !s) return s;
  if (Status s = RunToFlags(1); !s) return s;
  Result<int> pc = WaitForBreak();
  // The clean-up results are ignored so that the PC from the break is returned. Only the listed
  // flags are set again, so after ClearAllFlags a flag not in the list stays cleared.
  EndFlagRun();
  ClearFlag(target, 1);
  for (std::uint32_t a : setBreakFlags) SetFlag(a, 1);
  return pc;
}

// ---------------------------------------------------------------- break flags

static std::uint8_t flagBit(int kind) {
  // Kind 2 is the trigger bit and 3 the stop bit. Any other kind, including 1, is the break bit.
  return kind == 2 ? kFlagTrigger : kind == 3 ? kFlagStop : kFlagBreak;
}

Status EmulatorLink::SetFlag(std::uint32_t address, int kind) {
  const std::uint8_t b = flagBit(kind);
  // Banked models first select the bank from address bits 16–23.
  if (Capabilities(model_).bankedProgram)
    if (Status s = SelectBank(static_cast<std::uint8_t>(address >> 16)); !s) return s;
  if (Status s = sendCommand(hi(address), lo(address), kCmdBreakFlag, {b, kFlagSet}); !s)
    return s;
  // The flag is read back after setting, and the call fails unless every bit of b is set in the
  // state byte.
  Result<Bytes> r = exchange(hi(address), lo(address), kCmdReadFlags, {0x10, 0x00, 0x01, 0x00},
                             kFlagReplyLength, WaitPolicy::Standard);
  if (!r) return r.status();
  if (((*r)[kFlagStateOffset] & b) != b) return fail(LinkError::Refused, "the flag did not set");
  return Status::Ok();
}

Status EmulatorLink::ClearFlag(std::uint32_t address, int kind) {
  // Address 0 is a valid program address: a flag there must be clearable too.
  if (Capabilities(model_).bankedProgram)
    if (Status s = SelectBank(static_cast<std::uint8_t>(address >> 16)); !s) return s;
  // There is no read-back, unlike SetFlag.
  return sendCommand(hi(address), lo(address), kCmdBreakFlag, {flagBit(kind), kFlagClear});
}

Status EmulatorLink::ClearAllFlags() {
  auto clearOnce = [this]() -> Status {
    if (Status s = sendCommand(0, 0, kCmdClearAllFlags, {0x00}); !s) return s;
    Result<Bytes> r =
        ReadCheckedReply(kShortReplyLength, WaitPolicy::StatusCounted, options.boundedStatusTries);
    if (!r) return r.status();
    return statusTextOf(*r);
  };
  // Banked models clear every bank in turn. The selected bank is the last one afterwards, or
  // unknown if a selection failed.
  if (!Capabilities(model_).bankedProgram) return clearOnce();
  for (std::uint8_t bank = 0; bank < kCirroBanks; ++bank) {
    if (Status s = SelectBank(bank); !s) return s;
    if (Status s = clearOnce(); !s) return s;
  }
  return Status::Ok();
}

Status EmulatorLink::SetDataBreakCondition(const DataBreakCondition& c) {
  return firstFailure(
      [&] { return writeControl(kCtlDataBreakSegment, c.segment, kControlAssign); },
      [&] { return writeControl(kCtlDataBreakAddress, c.address, kControlAssign); },
      [&] { return writeControl(kCtlDataBreakMask, c.mask, kControlAssign); },
      [&] {
        // Value bits outside the mask are cleared. For example, value 0x5A with mask 0x0F writes
        // 0x0A.
        return writeControl(kCtlDataBreakValue, static_cast<std::uint8_t>(c.value & c.mask),
                            kControlAssign);
      });
}

Status EmulatorLink::ArmDataBreakRun(int k, const DataBreakCondition& condition) {
  return firstFailure(
      [&] { return writeControl(kCtlFlagRunMode, 0x40, kControlClearBits); },
      [&] { return writeControl(kCtlFlagRunMode, 0xA0, kControlSetBits); },
      [&] { return SetDataBreakCondition(condition); },
      [&] { return writeControl(kCtlDataBreakMode, 0x02, kControlAssign); },
      [&] {
        // The run count is sent complemented, as in RunToFlags.
        return writeControl(kCtlFlagRunCount, static_cast<std::uint8_t>(k ^ 0xFF),
                            kControlAssign);
      });
}

// ---------------------------------------------------------------- run history

Result<int> EmulatorLink::ReadHistoryPointer() {
  Result<Bytes> r = exchange(hi(kTraceWritePointer), lo(kTraceWritePointer), kCmdMemory,
                             {kMemReadWord, 0x00, 0x02}, kWordReplyLength, WaitPolicy::Standard);
  if (!r) return r.status();
  // The pointer comes back high byte first in reply bytes 5 and 6.
  return ((*r)[5] << 8) | (*r)[6];
}

Result<Bytes> EmulatorLink::ReadHistory(std::uint16_t start, std::uint8_t count) {
  // Each history entry is two bytes, or three on wide-address models. For example, 10 entries read
  // 30 data bytes, and count 0 reads none.
  const std::size_t per = Capabilities(model_).wideAddresses ? 3 : 2;
  const std::size_t n = count * per;
  Result<Bytes> r = exchange(hi(start), lo(start), kCmdReadHistory, {0x04, 0x01, count},
                             n + kReplyOverhead, WaitPolicy::Standard, 0, 3);
  if (!r) return r.status();
  return replyData(*r, n);
}

// ---------------------------------------------------------------- memory

Status EmulatorLink::SelectBank(std::uint8_t bank) {
  Status s = sendCommand(0, 0, kCmdSelectBank, {bank});
  // A failed selection leaves the bank unknown (−1), so the next ensureBank sends the selection
  // again.
  selectedBank_ = s ? bank : -1;
  return s;
}

Status EmulatorLink::ensureBank(std::uint32_t address, bool always) {
  const int bank = static_cast<int>((address >> 16) & 0xFF);
  // Without `always`, the selection is sent only when bits 16–23 name a bank other than the one
  // last selected.
  if (!always && bank == selectedBank_) return Status::Ok();
  return SelectBank(static_cast<std::uint8_t>(bank));
}

Result<Bytes> EmulatorLink::ReadMemory(std::uint32_t address, std::uint8_t space,
                                       std::size_t count) {
  // One frame returns at most kMaxMemoryChunk bytes. Longer reads are left to the caller.
  if (count < 1 || count > kMaxMemoryChunk)
    return Status::Error(LinkError::BadArgument, "1 to 255 bytes a read");
  auto readPart = [&](std::uint32_t a, std::size_t n, int attempts) -> Result<Bytes> {
    Result<Bytes> r = exchange(hi(a), lo(a), kCmdReadMemory,
                               {space, static_cast<std::uint8_t>(n)}, n + kReplyOverhead,
                               WaitPolicy::Standard, 0, attempts);
    if (!r) return r.status();
    return replyData(*r, n);
  };
  // Unbanked models and the spaces other than program and attributes take one read with up to
  // three attempts.
  if (!Capabilities(model_).bankedProgram || (space != kSpaceProgram && space != kSpaceAttributes))
    return readPart(address, count, 3);
  // Banked reads always select the bank again and send only the offset inside it, with one attempt
  // per part.
  if (Status s = ensureBank(address, true); !s) return s;
  const std::uint32_t offset = address & (kBankSize - 1);
  // A read that crosses the bank end is split. For example, offset kBankSize − 2 with count 5
  // reads 2 bytes, selects the next bank and reads 3 from offset 0, leaving that next bank
  // selected.
  if (offset + count <= kBankSize) return readPart(offset, count, 1);
  const std::size_t first = kBankSize - offset;
  Result<Bytes> a = readPart(offset, first, 1);
  if (!a) return a;
  if (Status s = SelectBank(static_cast<std::uint8_t>((address >> 16) + 1)); !s) return s;
  Result<Bytes> b = readPart(0, count - first, 1);
  if (!b) return b;
  a->insert(a->end(), b->begin(), b->end());
  return a;
}

Status EmulatorLink::FillMemory(std::uint8_t value, std::uint32_t address, std::size_t count,
                                std::uint8_t space) {
  // The attributes space bypasses the change guard, so fills of attributes are allowed even when
  // the guard refuses.
  if (space != kSpaceAttributes) {
    if (Status g = guardChange(); !g) return g;
  }
  const bool banked =
      Capabilities(model_).bankedProgram && (space == kSpaceProgram || space == kSpaceAttributes);
  // Each piece carries its count as 16 bits and waits for one short reply. On banked models a bank
  // is selected only when the piece's bank differs from the current one.
  auto fillPiece = [&](std::uint32_t a, std::size_t n) -> Status {
    if (banked)
      if (Status s = ensureBank(a, false); !s) return s;
    Result<Bytes> r = exchange(hi(a), lo(a), kCmdMemory,
                               {kMemFill, hi(static_cast<std::uint32_t>(n)),
                                lo(static_cast<std::uint32_t>(n)), value, space},
                               kShortReplyLength, WaitPolicy::Standard);
    return r.status();
  };
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(kMaxMemoryChunk, count - done);
    const std::uint32_t start = address + static_cast<std::uint32_t>(done);
    done += n;
    const std::uint32_t offset = start & (kBankSize - 1);
    // A chunk crossing the bank end is sent as two pieces. The second starts at the next bank's
    // first address. A count of 0 sends nothing and succeeds.
    if (banked && offset + n > kBankSize) {
      const std::size_t first = kBankSize - offset;
      if (Status s = fillPiece(start, first); !s) return s;
      if (Status s = fillPiece(start - offset + kBankSize, n - first); !s) return s;
    } else if (Status s = fillPiece(start, n); !s) {
      return s;
    }
  }
  return Status::Ok();
}

Status EmulatorLink::WriteMemory(const Bytes& bytes, std::uint32_t address, std::uint8_t space) {
  if (space != kSpaceAttributes) {
    if (Status g = guardChange(); !g) return g;
  }
  // Program and attribute bytes go through the write commands without any reply. Every other space
  // is written one byte at a time as a one-byte fill, each with its reply.
  if (space == kSpaceProgram || space == kSpaceAttributes) {
    const std::uint8_t command = space == kSpaceProgram ? kCmdWriteProgram : kCmdWriteAttributes;
    const bool banked = Capabilities(model_).bankedProgram;
    auto writePiece = [&](std::uint32_t a, const std::uint8_t* p, std::size_t n) -> Status {
      if (banked)
        if (Status s = ensureBank(a, false); !s) return s;
      // Frames carry at most 255 data bytes: longer writes go in several frames.
      for (std::size_t done = 0; done < n;) {
        std::size_t k = std::min<std::size_t>(kMaxMemoryChunk, n - done);
        std::uint32_t at = a + static_cast<std::uint32_t>(done);
        if (Status s = sendCommand(hi(at), lo(at), command, Bytes(p + done, p + done + k)); !s)
          return s;
        done += k;
      }
      return Status::Ok();
    };
    // The empty check comes after the guard, so a refused guard still fails an empty write.
    if (bytes.empty()) return Status::Ok();
    const std::uint32_t offset = address & (kBankSize - 1);
    // As in FillMemory, a write crossing the bank end is split at the boundary, with the rest
    // starting at the next bank's base.
    if (banked && offset + bytes.size() > kBankSize) {
      const std::size_t first = kBankSize - offset;
      if (Status s = writePiece(address, bytes.data(), first); !s) return s;
      return writePiece(address - offset + kBankSize, bytes.data() + first, bytes.size() - first);
    }
    return writePiece(address, bytes.data(), bytes.size());
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    Result<Bytes> r = exchange(hi(a), lo(a), kCmdMemory, {kMemFill, 0x00, 0x01, bytes[i], space},
                               kShortReplyLength, WaitPolicy::Standard);
    if (!r) return r.status();
  }
  return Status::Ok();
}

Status EmulatorLink::FillAlignedBlock(std::uint8_t value, std::uint32_t address,
                                      std::size_t count) {
  if (Status g = guardChange(); !g) return g;
  const std::uint32_t end = address + static_cast<std::uint32_t>(count);
  for (std::uint32_t a = address; a < end;) {
    // Pieces never cross a 16-byte boundary. For example, 0x20 bytes at 0x1005 go as 11 bytes to
    // 0x100F, 16 to 0x101F, then 5 to 0x1024.
    const std::uint32_t next = std::min<std::uint32_t>((a & ~0xFu) + 16, end);
    const std::uint32_t n = next - a;
    Result<Bytes> r = exchange(hi(a), lo(a), kCmdMemory, {kMemFill, hi(n), lo(n), value, kSpaceFill},
                               kShortReplyLength, WaitPolicy::Framed, 40);
    if (!r) return r.status();
    a = next;
  }
  return Status::Ok();
}

Status EmulatorLink::WriteEepromBlock(const Bytes& bytes, std::uint32_t address) {
  if (Status g = guardChange(); !g) return g;
  // Each block's data starts with the EEPROM sub-command byte, followed by at most
  // kEepromBlockSize data bytes.
  for (std::size_t done = 0; done < bytes.size(); done += kEepromBlockSize) {
    const std::size_t n = std::min<std::size_t>(kEepromBlockSize, bytes.size() - done);
    const std::uint32_t a = address + static_cast<std::uint32_t>(done);
    Bytes data;
    data.reserve(n + 1);
    data.push_back(kMemEepromBlock);
    for (std::size_t i = done; i < done + n; ++i) data.push_back(bytes[i]);
    Result<Bytes> r =
        exchange(hi(a), lo(a), kCmdMemory, data, kShortReplyLength, WaitPolicy::Framed, 20);
    if (!r) return r.status();
  }
  return Status::Ok();
}

Status EmulatorLink::WriteExternal(const Bytes& bytes, std::uint32_t address) {
  if (Status g = guardChange(); !g) return g;
  // The data goes in a single frame with no reply read, so anything longer is refused rather than
  // split. FillExternal splits instead.
  if (bytes.size() > kMaxFrameData)
    return Status::Error(LinkError::BadArgument, "more bytes than a frame carries");
  return sendCommand(hi(address), lo(address), kCmdWriteExternal, bytes);
}

Status EmulatorLink::FillExternal(const Bytes& bytes, std::uint32_t address) {
  if (Status g = guardChange(); !g) return g;
  for (std::size_t done = 0; done < bytes.size(); done += kMaxMemoryChunk) {
    const std::size_t n = std::min<std::size_t>(kMaxMemoryChunk, bytes.size() - done);
    const std::uint32_t a = address + static_cast<std::uint32_t>(done);
    if (Status s = sendCommand(hi(a), lo(a), kCmdWriteExternal,
                               Bytes(bytes.begin() + static_cast<long>(done),
                                     bytes.begin() + static_cast<long>(done + n)));
        !s)
      return s;
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- registers

Result<int> EmulatorLink::ReadRegister(std::uint8_t page, std::uint16_t reg) {
  // The page travels in the second header byte and the register address in the data. The value is
  // the first data byte of the reply.
  Result<Bytes> r = exchange(0x00, page, kCmdRunControl, {kRunReadRegister, hi(reg), lo(reg), 0x01},
                             kShortReplyLength, WaitPolicy::Standard, 0, 3);
  if (!r) return r.status();
  return (*r)[kReplyDataOffset];
}

Status EmulatorLink::WriteRegister(std::uint8_t page, std::uint16_t reg, std::uint8_t value) {
  if (Status g = guardChange(); !g) return g;
  return sendCommand(0x00, page, kCmdRunControl, {kRunWriteRegister, hi(reg), lo(reg), value});
}

Result<int> EmulatorLink::ReadRegisterValue(std::uint16_t reg, std::uint8_t page) {
  // This asks for a one-entry register list, with the page in the data instead of the header.
  Result<Bytes> r = exchange(0x00, 0x00, kCmdRunControl, {kRunRegisterList, page, hi(reg), lo(reg)},
                             kShortReplyLength, WaitPolicy::Standard, 0, 3);
  if (!r) return r.status();
  return (*r)[kReplyDataOffset];
}

Result<Bytes> EmulatorLink::ReadRegisterList(const std::vector<RegisterRef>& list) {
  if (list.empty() || list.size() > kMaxRegisterList)
    return Status::Error(LinkError::BadArgument, "1 to 16 registers a list");
  // Each entry takes three data bytes: page, then the address high and low. For example, 4
  // registers send 13 bytes and read 4 values, with n + 10 tries.
  Bytes data{kRunRegisterList};
  for (const auto& e : list) {
    data.push_back(e.page);
    data.push_back(hi(e.address));
    data.push_back(lo(e.address));
  }
  const std::size_t n = list.size();
  Result<Bytes> r = exchange(0x00, 0x00, kCmdRunControl, data, n + kReplyOverhead,
                             WaitPolicy::Framed, static_cast<int>(n) + 10, 3);
  if (!r) return r.status();
  return replyData(*r, n);
}

Result<int> EmulatorLink::ReadPageRegister() { return readControlRegister(kCtlPageRegister); }

Result<int> EmulatorLink::ReadPageRegister(std::uint8_t page, std::uint16_t reg) {
  // This is the same request as ReadRegisterValue, but it passes no attempt count.
  Result<Bytes> r = exchange(0x00, 0x00, kCmdRunControl, {kRunRegisterList, page, hi(reg), lo(reg)},
                             kShortReplyLength, WaitPolicy::Standard);
  if (!r) return r.status();
  return (*r)[kReplyDataOffset];
}

Status EmulatorLink::WritePageRegister(std::uint8_t page, std::uint8_t regLow,
                                       std::uint8_t value) {
  // There is no change guard here, unlike WriteRegister, and the register's high address byte is
  // always 0.
  return sendCommand(0x00, page, kCmdRunControl, {kRunWriteRegister, 0x00, regLow, value});
}

// ---------------------------------------------------------------- real-time watch

Status EmulatorLink::WatchPrepare(std::uint8_t page) {
  // The page is written with its top bit set. WatchStop writes 0 to the same register.
  return writeControl(kCtlWatchPage, static_cast<std::uint8_t>(page | 0x80), kControlAssign);
}

Status EmulatorLink::WatchStart(std::uint8_t page) {
  return sendCommand(0, 0, kCmdRunControl, {kRunWatchStart, page});
}

Result<Bytes> EmulatorLink::WatchRead(const std::vector<std::uint16_t>& addresses) {
  // Each address is sent as two bytes, high first. The reply holds one byte per address and is
  // awaited with the slow policy.
  if (addresses.empty() || addresses.size() > kMaxWatchAddresses)
    return Status::Error(LinkError::BadArgument, "1 to 127 addresses a read");
  Bytes data;
  for (std::uint16_t a : addresses) {
    data.push_back(hi(a));
    data.push_back(lo(a));
  }
  const std::size_t n = addresses.size();
  Result<Bytes> r = exchange(0, 0, kCmdWatchRead, data, n + kReplyOverhead, WaitPolicy::Slow);
  if (!r) return r.status();
  return replyData(*r, n);
}

Result<int> EmulatorLink::WatchStop() {
  // The command is marked active for the duration, so the stop still goes out after a cancel. The
  // page register is cleared even when the stop's reply failed, and the command is marked inactive
  // again before returning.
  setCommandActive(true);
  Result<Bytes> r = exchange(0, 0, kCmdRunControl, {kRunWatchStop}, kShortReplyLength,
                             WaitPolicy::Standard);
  writeControl(kCtlWatchPage, 0x00, kControlAssign);
  setCommandActive(false);
  if (!r) return r.status();
  return (*r)[2] | ((*r)[3] << 8);
}

// ---------------------------------------------------------------- set-up

Result<EmulatorIdReply> EmulatorLink::QueryEmulatorId() {
  EmulatorIdReply out;
  const bool dorn = Capabilities(model_).longModelName;
  Status sent = fail(LinkError::Cancelled);
  // There are up to three tries, and a try ends the loop once its answer contains the text mark.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!commandActive_) break;
    sent = sendCommand(0, 0, kCmdIdentity, {0x00});
    if (!sent) continue;
    // The whole answer: a byte left on the line would start the next reply.
    out.raw = ReadReply(identityAnswerLength(), WaitPolicy::Plain, 5);
    if (std::find(out.raw.begin(), out.raw.end(), kTextMark) != out.raw.end()) break;
  }
  if (!sent) return sent;
  auto it = std::find(out.raw.begin(), out.raw.end(), kTextMark);
  if (it == out.raw.end()) return fail(out.raw.empty() ? LinkError::NoAnswer : LinkError::Refused);
  const std::size_t t = static_cast<std::size_t>(it - out.raw.begin());
  // All fields are read at fixed distances from the text mark. The model name is 5 characters at t
  // + 11 on long-name models, otherwise 4. substr clips the ID text if the answer ends early.
  if (out.raw.size() < t + 21) return fail(LinkError::NoAnswer);
  std::string s(out.raw.begin(), out.raw.end());
  out.modelName = s.substr(t + 11, dorn ? 5 : 4);
  out.idText = s.substr(t + 3, dorn ? 28 : 27);
  return out;
}

Result<EmulatorVersionReply> EmulatorLink::QueryEmulatorVersion() {
  EmulatorVersionReply out;
  Status sent = fail(LinkError::Cancelled);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!commandActive_) break;
    sent = sendCommand(0, 0, kCmdIdentity, {0x00});
    if (!sent) continue;
    out.raw = ReadReply(identityAnswerLength(), WaitPolicy::Plain, 5);
    // An answer of at least 27 bytes ends the tries. The product tag and fields are then checked
    // relative to the text mark.
    if (out.raw.size() >= 27) break;
  }
  if (!sent) return sent;
  auto it = std::find(out.raw.begin(), out.raw.end(), kTextMark);
  if (it == out.raw.end()) return fail(out.raw.empty() ? LinkError::NoAnswer : LinkError::Refused);
  const std::size_t t = static_cast<std::size_t>(it - out.raw.begin());
  if (out.raw.size() < t + 26) return fail(LinkError::NoAnswer);
  std::string s(out.raw.begin(), out.raw.end());
  if (s.substr(t + 3, 8) != options.identity.productTag)
    return fail(LinkError::Refused, "another product answered");
  const std::string number = s.substr(t + 12, 3);
  // The three-character number at t + 12 gives kind 1 or 2 for the two configured numbers, and 0
  // for any other.
  out.kind = number == options.identity.beloNumber    ? 1
             : number == options.identity.cirroNumber ? 2
                                                      : 0;
  // The version text joins four characters at t + 16, one at t + 22 and two at t + 24. Family 1 is
  // chosen when the character at t + 19 is '4'.
  out.versionText = s.substr(t + 16, 4) + s[t + 22] + s.substr(t + 24, 2);
  out.subVersion = t + 30 < s.size() ? s.substr(t + 30, 2) : std::string();
  out.family = out.versionText[3] == '4' ? 1 : 2;
  return out;
}

Result<std::string> EmulatorLink::ReadTargetId() {
  Result<Bytes> first = ReadMemory(kTargetIdProbe, kSpaceAttributes, 1);
  if (!first) return first.status();
  // The probe writes a mark into the attributes space and reads it back. The original byte is
  // written back whether or not the second read succeeded, and the results of both fills are
  // ignored.
  FillMemory(kTargetIdProbeMark, kTargetIdProbe, 1, kSpaceAttributes);
  Result<Bytes> again = ReadMemory(kTargetIdProbe, kSpaceAttributes, 1);
  FillMemory((*first)[0], kTargetIdProbe, 1, kSpaceAttributes);
  if (!again) return again.status();
  if ((*again)[0] != kTargetIdProbeMark) return fail(LinkError::Refused, "no target pod");
  const Result<int> x = readControlRegister(kCtlTargetIdHigh);
  if (!x) return x.status();
  const Result<int> y = readControlRegister(kCtlTargetIdLow);
  if (!y) return y.status();
  // The ID number is the low four bits of x followed by all of y. For example, x = 0x12 and y =
  // 0x34 give 0x234 = 564. Bit 4 of x then picks "KOR8", giving "KOR8564", and small numbers are
  // zero-padded to three digits.
  const int number = ((*x << 8) & 0x0FFF) | *y;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", number);
  return std::string((*x & 0x10) ? "KOR8" : "KOR4") + buf;
}

Status EmulatorLink::SetEmulatorBaud(int rate) {
  // The baud command frame is sent twice through SendFrameTwice.
  return SendFrameTwice(BuildFrame(0, 0, kCmdSetBaud, {BaudCodeOf(rate)}));
}

Status EmulatorLink::SetClock(int clockKHz) {
  // Models without a clock command succeed without sending anything. A negative clock is sent as
  // 0.
  if (!Capabilities(model_).clockCommand) return Status::Ok();
  const std::uint32_t f = clockKHz < 0 ? 0u : static_cast<std::uint32_t>(clockKHz);
  // The direct form sends the kHz high byte first, and only its low 16 bits.
  if (Capabilities(model_).directClock) return sendCommand(0, 0, kCmdClockDirect, {hi(f), lo(f)});
  // If the generator register cannot be read, the clock-word form is used.
  Result<int> generator = readControlRegister(kCtlClockGenerator);
  if (generator && *generator == kSecondClockGenerator) {
    auto ten = secondClockBytes(f);
    return sendCommand(0, 0, kCmdClockDirect, Bytes(ten.begin(), ten.end()));
  }
  const std::uint32_t w = clockWord(f);
  // The clock word goes low byte first, in three bytes.
  return sendCommand(0, 0, kCmdClockWord, {lo(w), hi(w), static_cast<std::uint8_t>(w >> 16)});
}

Status EmulatorLink::SetClockRange(int clockKHz, const std::string& eosPrefix) {
  // The range bit is also sent when the fifth character of eosPrefix is '6' or '8'. Bit 0x02 is
  // set for clocks up to 9999 kHz and cleared above.
  const bool send = Capabilities(model_).clockRange ||
                    (eosPrefix.size() >= 5 && (eosPrefix[4] == '6' || eosPrefix[4] == '8'));
  if (!send) return Status::Ok();
  return writeControl(kCtlTargetOptions, 0x02,
                      clockKHz <= 9999 ? kControlSetBits : kControlClearBits);
}

Status EmulatorLink::SetFlashDebug(bool on) {
  return writeControl(kCtlTargetOptions, 0x01, on ? kControlSetBits : kControlClearBits);
}

Status EmulatorLink::SetTargetVcc(int index) {
  return sendCommand(0, 0, kCmdTargetVcc, {static_cast<std::uint8_t>(index)});
}

Status EmulatorLink::InitMemoryBank(int bank) {
  if (bank != 4 && bank != 5) return Status::Error(LinkError::BadArgument, "bank 4 or 5");
  // Count 0 fills the whole 64 Kbytes.
  const Bytes data = bank == 4 ? Bytes{kMemFill, 0x00, 0x00, 0xFF, kSpaceProgram}
                               : Bytes{kMemFill, 0x00, 0x00, 0x20, kSpaceAttributes};
  static const Bytes expected{kStartByte, 0x01, 0x00, 0x00, kReplyCode, kMemFill, 0xFA};
  // Banked models repeat select, fill and check for every bank, reading the reply right away
  // without the pause used on unbanked models.
  if (Capabilities(model_).bankedProgram) {
    for (std::uint8_t b = 0; b < kCirroBanks; ++b) {
      if (Status s = SelectBank(b); !s) return s;
      if (Status s = sendCommand(0, 0, kCmdMemory, data); !s) return s;
      if (Status s = expectReply(ReadReply(kShortReplyLength, WaitPolicy::Standard), expected); !s)
        return s;
    }
    return Status::Ok();
  }
  if (Status s = sendCommand(0, 0, kCmdMemory, data); !s) return s;
  Pause(pauses_.memoryFillMs);  // the fill runs before its answer (none on Ardo)
  return expectReply(ReadReply(kShortReplyLength, WaitPolicy::Framed, 20), expected);
}

Status EmulatorLink::LoadMonitor() {
  static const Bytes expected{kStartByte, 0x01, 0x01, 0x00, kReplyCode, kMemLoadMonitor, 0xF4};
  Result<Bytes> r = exchange(0x01, 0x00, kCmdMemory, {kMemLoadMonitor}, kShortReplyLength,
                             WaitPolicy::Standard);
  if (!r) return r.status();
  return expectReply(*r, expected);
}

Status EmulatorLink::SetMaxAddress() {
  static const Bytes expected{kStartByte, 0x01, 0x01, 0x00, kReplyCode, kMemSetMaxAddress, 0xF8};
  Result<Bytes> r = exchange(0x01, 0x00, kCmdMemory, {kMemSetMaxAddress}, kShortReplyLength,
                             WaitPolicy::Standard);
  if (!r) return r.status();
  return expectReply(*r, expected);
}

Result<std::string> EmulatorLink::ReadFirmwareVersion() {
  Result<Bytes> r = exchange(0, 0, kCmdDornInfo, {kInfoFirmwareVersion},
                             kFirmwareVersionReplyLength, WaitPolicy::Standard);
  if (!r) return r.status();
  // For example, bytes 2, 0x15 and 'a' give "2.15a".
  return std::to_string((*r)[7]) + "." + hex2((*r)[8]) + static_cast<char>((*r)[9]);
}

Result<std::string> EmulatorLink::ReadBoardVersion() {
  Result<Bytes> r = exchange(0, 0, kCmdDornInfo, {kInfoBoardVersion}, kBoardVersionReplyLength,
                             WaitPolicy::Standard);
  if (!r) return r.status();
  // For example, bytes 1 and 0x03 give "1.03".
  return std::to_string((*r)[6]) + "." + hex2((*r)[7]);
}

Result<std::string> EmulatorLink::ReadSerialNumber() {
  Result<Bytes> r = exchange(0, 0, kCmdDornInfo, {kInfoSerialNumber}, kSerialNumberReplyLength,
                             WaitPolicy::Standard);
  if (!r) return r.status();
  // The serial number is the ten reply bytes 6 to 15, taken as text.
  return std::string(r->begin() + 6, r->begin() + 16);
}

Status EmulatorLink::ResetEmulatorHardware(const std::function<void()>& endSession) {
  Status opened;
  // A closed port is opened first, and the reset text is sent raw.
  if (!portOpen()) {
    opened = OpenLink();
    if (!opened) return opened;
  }
  if (endSession) endSession();
  setCommandActive(false);
  waiter_.processEvents();
  Pause(10);
  Status sent = SendRaw(Bytes(kResetText.begin(), kResetText.end()));
  // The link is closed whether or not the reset text was sent. When the port was opened here, the
  // returned status carries the open's notices.
  CloseLink();
  sent.notices = std::move(opened.notices);  // the open's, for the caller to show
  return sent;
}

}  // namespace tarvik
