// The emulator command set on top of the link core.
#include <algorithm>
#include <cstdio>

#include "ide/link/clock.h"
#include "ide/link/emulator_link.h"
#include "ide/link/protocol.h"

namespace tarvik {

using namespace wire;

namespace {

std::uint8_t hi(std::uint32_t a) { return static_cast<std::uint8_t>(a >> 8); }
std::uint8_t lo(std::uint32_t a) { return static_cast<std::uint8_t>(a); }

// kErrNone when reply is not a status text, kErrIdleMode or kErrStopMode for
// the low-power modes, -1 for another text.
int statusTextCode(const Bytes& reply) {
  const std::size_t prefix = kStatusTextPrefix.size();
  if (reply.size() < prefix || !std::equal(kStatusTextPrefix.begin(), kStatusTextPrefix.end(),
                                           reply.begin()))
    return kErrNone;
  std::string mode;
  for (std::size_t i = prefix; i < reply.size() && i < kStatusTextLength; ++i) {
    char c = static_cast<char>(reply[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    mode += c;
  }
  if (mode == kIdleModeText) return kErrIdleMode;
  if (mode == kStopModeText) return kErrStopMode;
  return -1;
}

std::string hex2(std::uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

}  // namespace

bool EmulatorLink::sendCommand(std::uint8_t p1, std::uint8_t p2, std::uint8_t command,
                               const Bytes& data) {
  return SendFrame(BuildFrame(p1, p2, command, data));
}

Bytes EmulatorLink::exchange(std::uint8_t p1, std::uint8_t p2, std::uint8_t command,
                             const Bytes& data, std::size_t length, WaitPolicy policy, int tries,
                             int attempts) {
  Bytes reply;
  for (int i = 0; i < attempts; ++i) {
    if (!commandActive_) break;
    if (!sendCommand(p1, p2, command, data)) {
      reply.clear();
      continue;
    }
    reply = ReadCheckedReply(length, policy, tries);
    if (reply.size() >= length) return reply;
  }
  return reply;
}

// Applies the status reply rule: PC on success, -1 on failure with lastError set.
int EmulatorLink::statusResult(const Bytes& reply, int ownCode) {
  int text = statusTextCode(reply);
  if (text != kErrNone) {
    lastError = text > 0 ? text : ownCode;
    return -1;
  }
  if (reply.size() < 7) {
    lastError = ownCode;
    return -1;
  }
  int pc = reply[2] | (reply[3] << 8);
  if (Capabilities(model_).wideAddresses) pc |= reply[4] << 16;
  lastError = kErrNone;
  return pc;
}

bool EmulatorLink::writeControl(std::uint16_t reg, std::uint8_t value, std::uint8_t op) {
  return sendCommand(hi(reg), lo(reg), kCmdControlRegister, {kControlWrite, value, op});
}

int EmulatorLink::readControlRegister(std::uint16_t reg) {
  Bytes r = exchange(hi(reg), lo(reg), kCmdControlRegister, {kControlRead}, 7,
                     WaitPolicy::Standard);
  return r.size() >= 7 ? r[3] : -1;
}

// ---------------------------------------------------------------- run control

bool EmulatorLink::RunTarget() { return sendCommand(0, 0, kCmdRunControl, {kRunFree}); }

bool EmulatorLink::ResetTarget() { return sendCommand(0, 0, kCmdRunControl, {kRunResetTarget}); }

int EmulatorLink::StepTarget(bool counted) {
  if (!sendCommand(0, 0, kCmdRunControl, {kRunStep})) {
    lastError = kErrRunCommand;
    return -1;
  }
  Bytes r = ReadCheckedReply(7, counted ? WaitPolicy::StatusCounted : WaitPolicy::StatusUnbounded);
  return statusResult(r, kErrRunCommand);
}

int EmulatorLink::ResetAndStep(int clockKHz) {
  if (!SetClock(clockKHz)) return -1;
  if (!ResetTarget()) return -1;
  return StepTarget(true);
}

int EmulatorLink::WaitForBreak() {
  lastError = kErrWaitBreak;
  if (!sendCommand(0, 0, kCmdRunControl, {kRunWaitBreak})) return 0;
  // Unbounded: the target runs until a break, or until Stop sends the break byte.
  Bytes r = ReadCheckedReply(7, WaitPolicy::StatusUnbounded);
  int pc = statusResult(r, kErrWaitBreak);
  return pc < 0 ? 0 : pc;
}

int EmulatorLink::ForceStop() {
  lastError = kErrForceStop;
  Bytes r;
  for (int i = 0; i < 4 && r.empty(); ++i) {
    if (!commandActive_) break;
    resetRing();
    if (!SendRaw({kBreakByte})) break;
    r = ReadCheckedReply(7, WaitPolicy::StatusCounted);
  }
  return statusResult(r, kErrForceStop);
}

bool EmulatorLink::SendBreakByte() { return SendRaw({kBreakByte}); }

bool EmulatorLink::SetProgramCounter(std::uint32_t address) {
  if (!sendCommand(hi(address), lo(address), kCmdMemory, {kMemSetPc, 0, 0, 0, 0})) {
    lastError = kErrSetPc;
    return false;
  }
  // Bounded: setting the PC does not run the target, so a silent emulator must not hang us.
  Bytes r = ReadCheckedReply(7, WaitPolicy::StatusCounted, options.boundedStatusTries);
  int text = statusTextCode(r);
  if (text != kErrNone) {
    lastError = text > 0 ? text : kErrSetPc;
    return false;
  }
  if (r.size() < 7 || ((r[2] << 8) | r[3]) != static_cast<int>(address & 0xFFFF)) {
    lastError = kErrSetPc;
    return false;
  }
  lastError = kErrNone;
  return true;
}

bool EmulatorLink::RunToFlags(int k) {
  const std::uint8_t v = static_cast<std::uint8_t>(k ^ 0xFF);
  return writeControl(kCtlFlagRunMode, 0xC4, kControlAssign) &&
         writeControl(kCtlFlagRunMode, 0xC4, kControlAssign) &&
         writeControl(kCtlFlagRunCount, v, kControlAssign) && writeControl(kCtlFlagRunCount, v, kControlAssign);
}

bool EmulatorLink::EndFlagRun() { return writeControl(kCtlFlagRunMode, 0xC4, kControlAssign); }

int EmulatorLink::TimerRun() {
  if (!sendCommand(0, 0, kCmdRunControl, {kRunTimerStop})) return -1;
  Bytes r = ReadCheckedReply(7, WaitPolicy::StatusCounted);
  return statusResult(r, kErrRunCommand);
}

bool EmulatorLink::LoadTimerCounters(int tFlagCount, int sFlagCount) {
  return writeControl(kCtlRunCounter, static_cast<std::uint8_t>(tFlagCount ^ 0xFF), kControlAssign) &&
         writeControl(kCtlStopCounter, static_cast<std::uint8_t>(sFlagCount ^ 0xFF), kControlAssign);
}

bool EmulatorLink::PrepareTimerRun(int samplingClock, int clockKHz, int tFlagCount,
                                   int sFlagCount) {
  if (!SetClock(clockKHz)) return false;
  const std::uint8_t s = static_cast<std::uint8_t>(samplingClock << 6);
  return writeControl(kCtlRunCondition, 0x07, kControlClearBits) &&
         writeControl(kCtlRunCondition, 0x00, kControlSetBits) &&
         writeControl(kCtlRunCondition, 0x38, kControlClearBits) &&
         writeControl(kCtlFlagRunMode, 0xC4, kControlAssign) &&
         writeControl(kCtlFlagRunMode, 0xC4, kControlAssign) &&
         writeControl(kCtlSamplingClock, s, kControlSetBits) &&
         writeControl(kCtlRunCounter, 0xFE, kControlAssign) &&
         writeControl(kCtlTimerControl, 0x20, kControlClearBits) &&
         writeControl(kCtlTimerControl, 0x20, kControlSetBits) &&
         LoadTimerCounters(tFlagCount, sFlagCount);
}

int EmulatorLink::TraceRun(const TraceSettings& trace, const std::string& family, int clockKHz) {
  if (!ResetTarget()) return -1;
  if (StepTarget(true) < 0) return -1;
  if (!SetClock(clockKHz)) return -1;
  if (!ResetTarget()) return -1;
  const int o = trace.offset;
  std::uint8_t l, h;
  if (family == "KOR4") {
    l = static_cast<std::uint8_t>(255 - ((o + 1) & 0xFF));
    h = static_cast<std::uint8_t>(254 - (o >> 8));
  } else {
    l = (o & 0xFF) != 0 ? static_cast<std::uint8_t>(255 - (o & 0xFF)) : 254;
    h = static_cast<std::uint8_t>(254 - ((o >> 8) & 0xFF));
  }
  const std::uint8_t s = static_cast<std::uint8_t>(trace.samplingClock << 6);
  const std::uint8_t c7 = static_cast<std::uint8_t>(trace.condition * 7);
  const std::uint8_t r = static_cast<std::uint8_t>(trace.repeatCount ^ 0xFF);
  bool ok = writeControl(kCtlSamplingClock, 0x0E, kControlClearBits) &&
            writeControl(kCtlSamplingClock, s, kControlSetBits) &&
            writeControl(kCtlRunCondition, 0x07, kControlClearBits) &&
            writeControl(kCtlFlagRunMode, 0x20, kControlClearBits) &&
            writeControl(kCtlFlagRunMode, 0xC0, kControlSetBits) &&
            writeControl(kCtlFlagRunMode, 0xC0, kControlSetBits) &&
            writeControl(kCtlRunCondition, c7, kControlSetBits) &&
            writeControl(kCtlRunCounter, r, kControlAssign) &&
            writeControl(kCtlTimerControl, 0x20, kControlClearBits) &&
            writeControl(kCtlTimerControl, 0x20, kControlSetBits) &&
            writeControl(kCtlTraceMode, 0x06, kControlAssign) &&
            writeControl(kCtlTraceOffsetHigh, h, kControlAssign) &&
            writeControl(kCtlTraceOffsetLow, l, kControlAssign);
  if (!ok) return -1;
  if (!sendCommand(0, 0, kCmdRunControl, {kRunTrace})) {
    lastError = kErrRunCommand;
    return -1;
  }
  Bytes reply = ReadCheckedReply(7, WaitPolicy::StatusUnbounded);
  return statusResult(reply, kErrRunCommand);
}

bool EmulatorLink::SetTraceCounter(int repeatCount) {
  return writeControl(kCtlRunCounter, static_cast<std::uint8_t>(repeatCount ^ 0xFF), kControlAssign);
}

int EmulatorLink::RunToLocation(std::uint32_t target,
                                const std::vector<std::uint32_t>& setBreakFlags, int startPC) {
  if (setBreakFlags.size() < 11) {
    for (std::uint32_t a : setBreakFlags)
      if (!ClearFlag(a, 1)) return startPC;
  } else if (!ClearAllFlags()) {
    return startPC;
  }
  if (!SetFlag(target, 1)) return startPC;
  if (!RunToFlags(1)) return startPC;
  int pc = WaitForBreak();
  EndFlagRun();
  ClearFlag(target, 1);
  for (std::uint32_t a : setBreakFlags) SetFlag(a, 1);
  return pc;
}

// ---------------------------------------------------------------- break flags

static std::uint8_t flagBit(int kind) {
  return kind == 2 ? kFlagTrigger : kind == 3 ? kFlagStop : kFlagBreak;
}

bool EmulatorLink::SetFlag(std::uint32_t address, int kind) {
  const std::uint8_t b = flagBit(kind);
  if (Capabilities(model_).bankedProgram && !SelectBank(static_cast<std::uint8_t>(address >> 16)))
    return false;
  if (!sendCommand(hi(address), lo(address), kCmdBreakFlag, {b, kFlagSet})) return false;
  Bytes r = exchange(hi(address), lo(address), kCmdReadFlags, {0x10, 0x00, 0x01, 0x00}, 9,
                     WaitPolicy::Standard);
  return r.size() >= 9 && (r[7] & b) == b;
}

bool EmulatorLink::ClearFlag(std::uint32_t address, int kind) {
  // Address 0 is a valid program address: a flag there must be clearable too.
  if (Capabilities(model_).bankedProgram && !SelectBank(static_cast<std::uint8_t>(address >> 16)))
    return false;
  return sendCommand(hi(address), lo(address), kCmdBreakFlag, {flagBit(kind), kFlagClear});
}

bool EmulatorLink::ClearAllFlags() {
  auto clearOnce = [this]() {
    if (!sendCommand(0, 0, kCmdClearAllFlags, {0x00})) return false;
    Bytes r = ReadCheckedReply(7, WaitPolicy::StatusCounted, options.boundedStatusTries);
    int text = statusTextCode(r);
    if (text != kErrNone) {
      if (text > 0) lastError = text;
      return false;
    }
    return r.size() > 6;
  };
  if (!Capabilities(model_).bankedProgram) return clearOnce();
  for (std::uint8_t bank = 0; bank < 4; ++bank)
    if (!SelectBank(bank) || !clearOnce()) return false;
  return true;
}

bool EmulatorLink::SetDataBreakCondition(const DataBreakCondition& c) {
  return writeControl(kCtlDataBreakSegment, c.segment, kControlAssign) &&
         writeControl(kCtlDataBreakAddress, c.address, kControlAssign) &&
         writeControl(kCtlDataBreakMask, c.mask, kControlAssign) &&
         writeControl(kCtlDataBreakValue, static_cast<std::uint8_t>(c.value & c.mask), kControlAssign);
}

bool EmulatorLink::ArmDataBreakRun(int k, const DataBreakCondition& condition) {
  return writeControl(kCtlFlagRunMode, 0x40, kControlClearBits) &&
         writeControl(kCtlFlagRunMode, 0xA0, kControlSetBits) && SetDataBreakCondition(condition) &&
         writeControl(kCtlDataBreakMode, 0x02, kControlAssign) &&
         writeControl(kCtlFlagRunCount, static_cast<std::uint8_t>(k ^ 0xFF), kControlAssign);
}

// ---------------------------------------------------------------- run history

int EmulatorLink::ReadHistoryPointer() {
  Bytes r = exchange(hi(kTraceWritePointer), lo(kTraceWritePointer), kCmdMemory, {kMemReadWord, 0x00, 0x02}, 8, WaitPolicy::Standard);
  if (r.size() < 8) return -1;
  return (r[5] << 8) | r[6];
}

Bytes EmulatorLink::ReadHistory(std::uint16_t start, std::uint8_t count) {
  const std::size_t per = Capabilities(model_).wideAddresses ? 3 : 2;
  const std::size_t length = count * per + 6;
  Bytes r = exchange(hi(start), lo(start), kCmdReadHistory, {0x04, 0x01, count}, length,
                     WaitPolicy::Standard, 0, 3);
  if (r.size() < length) return {};
  return Bytes(r.begin() + 5, r.begin() + 5 + static_cast<long>(count * per));
}

// ---------------------------------------------------------------- memory

bool EmulatorLink::SelectBank(std::uint8_t bank) {
  bool ok = sendCommand(0, 0, kCmdSelectBank, {bank});
  selectedBank_ = ok ? bank : -1;
  return ok;
}

bool EmulatorLink::ensureBank(std::uint32_t address, bool always) {
  const int bank = static_cast<int>((address >> 16) & 0xFF);
  if (!always && bank == selectedBank_) return true;
  return SelectBank(static_cast<std::uint8_t>(bank));
}

Bytes EmulatorLink::ReadMemory(std::uint32_t address, std::uint8_t space, std::size_t count) {
  if (count < 1 || count > 255) return {};
  auto readPart = [&](std::uint32_t a, std::size_t n, int attempts) -> Bytes {
    Bytes r = exchange(hi(a), lo(a), kCmdReadMemory, {space, static_cast<std::uint8_t>(n)}, n + 6,
                       WaitPolicy::Standard, 0, attempts);
    if (r.size() < n + 6) return {};
    return Bytes(r.begin() + 5, r.begin() + 5 + static_cast<long>(n));
  };
  if (!Capabilities(model_).bankedProgram || (space != kSpaceProgram && space != kSpaceAttributes))
    return readPart(address, count, 3);
  if (!ensureBank(address, true)) return {};
  const std::uint32_t offset = address & 0xFFFF;
  if (offset + count <= 0x10000) return readPart(offset, count, 1);
  const std::size_t first = 0x10000 - offset;
  Bytes a = readPart(offset, first, 1);
  if (a.empty()) return {};
  if (!SelectBank(static_cast<std::uint8_t>((address >> 16) + 1))) return {};
  Bytes b = readPart(0, count - first, 1);
  if (b.empty()) return {};
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool EmulatorLink::FillMemory(std::uint8_t value, std::uint32_t address, std::size_t count,
                              std::uint8_t space) {
  const bool banked =
      Capabilities(model_).bankedProgram && (space == kSpaceProgram || space == kSpaceAttributes);
  auto fillPiece = [&](std::uint32_t a, std::size_t n) {
    if (banked && !ensureBank(a, false)) return false;
    Bytes r = exchange(hi(a), lo(a), kCmdMemory,
                       {kMemFill, hi(static_cast<std::uint32_t>(n)),
                        lo(static_cast<std::uint32_t>(n)), value, space},
                       7, WaitPolicy::Standard);
    return r.size() >= 7;
  };
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(255, count - done);
    const std::uint32_t start = address + static_cast<std::uint32_t>(done);
    done += n;
    if (banked && (start & 0xFFFF) + n > 0x10000) {
      const std::size_t first = 0x10000 - (start & 0xFFFF);
      if (!fillPiece(start, first)) return false;
      if (!fillPiece((start & ~0xFFFFu) + 0x10000, n - first)) return false;
    } else if (!fillPiece(start, n)) {
      return false;
    }
  }
  return true;
}

bool EmulatorLink::WriteMemory(const Bytes& bytes, std::uint32_t address, std::uint8_t space) {
  if (space == kSpaceProgram || space == kSpaceAttributes) {
    const std::uint8_t command = space == kSpaceProgram ? kCmdWriteProgram : kCmdWriteAttributes;
    const bool banked = Capabilities(model_).bankedProgram;
    auto writePiece = [&](std::uint32_t a, const std::uint8_t* p, std::size_t n) {
      if (banked && !ensureBank(a, false)) return false;
      // Frames carry at most 255 data bytes: longer writes go in several frames.
      for (std::size_t done = 0; done < n;) {
        std::size_t k = std::min<std::size_t>(255, n - done);
        std::uint32_t at = a + static_cast<std::uint32_t>(done);
        if (!sendCommand(hi(at), lo(at), command, Bytes(p + done, p + done + k))) return false;
        done += k;
      }
      return true;
    };
    if (bytes.empty()) return true;
    if (banked && (address & 0xFFFF) + bytes.size() > 0x10000) {
      const std::size_t first = 0x10000 - (address & 0xFFFF);
      return writePiece(address, bytes.data(), first) &&
             writePiece((address & ~0xFFFFu) + 0x10000, bytes.data() + first,
                        bytes.size() - first);
    }
    return writePiece(address, bytes.data(), bytes.size());
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    Bytes r = exchange(hi(a), lo(a), kCmdMemory, {kMemFill, 0x00, 0x01, bytes[i], space}, 7,
                       WaitPolicy::Standard);
    if (r.size() <= 6) return false;
  }
  return true;
}

bool EmulatorLink::FillAlignedBlock(std::uint8_t value, std::uint32_t address, std::size_t count) {
  const std::uint32_t end = address + static_cast<std::uint32_t>(count);
  for (std::uint32_t a = address; a < end;) {
    const std::uint32_t next = std::min<std::uint32_t>((a & ~0xFu) + 16, end);
    const std::uint32_t n = next - a;
    Bytes r = exchange(hi(a), lo(a), kCmdMemory, {kMemFill, hi(n), lo(n), value, kSpaceFill}, 7,
                       WaitPolicy::Framed, 40);
    if (r.size() != 7) return false;
    a = next;
  }
  return true;
}

bool EmulatorLink::WriteEepromBlock(const Bytes& bytes, std::uint32_t address) {
  for (std::size_t done = 0; done < bytes.size(); done += 32) {
    const std::size_t n = std::min<std::size_t>(32, bytes.size() - done);
    const std::uint32_t a = address + static_cast<std::uint32_t>(done);
    Bytes data;
    data.reserve(n + 1);
    data.push_back(kMemEepromBlock);
    for (std::size_t i = done; i < done + n; ++i) data.push_back(bytes[i]);
    Bytes r = exchange(hi(a), lo(a), kCmdMemory, data, 7, WaitPolicy::Framed, 20);
    if (r.size() != 7) return false;
  }
  return true;
}

bool EmulatorLink::WriteExternal(const Bytes& bytes, std::uint32_t address) {
  if (bytes.size() > kMaxFrameData) return false;
  return sendCommand(hi(address), lo(address), kCmdWriteExternal, bytes);
}

bool EmulatorLink::FillExternal(const Bytes& bytes, std::uint32_t address) {
  for (std::size_t done = 0; done < bytes.size(); done += 255) {
    const std::size_t n = std::min<std::size_t>(255, bytes.size() - done);
    const std::uint32_t a = address + static_cast<std::uint32_t>(done);
    if (!sendCommand(hi(a), lo(a), kCmdWriteExternal,
                     Bytes(bytes.begin() + static_cast<long>(done),
                           bytes.begin() + static_cast<long>(done + n))))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------- registers

int EmulatorLink::ReadRegister(std::uint8_t page, std::uint16_t reg) {
  Bytes r = exchange(0x00, page, kCmdRunControl, {kRunReadRegister, hi(reg), lo(reg), 0x01}, 7,
                     WaitPolicy::Standard, 0, 3);
  if (r.size() < 7) {
    messages_->showMessage(applicationTitle(), "Register read error...", MessageIcon::Error);
    return -1;
  }
  return r[5];
}

bool EmulatorLink::WriteRegister(std::uint8_t page, std::uint16_t reg, std::uint8_t value) {
  return sendCommand(0x00, page, kCmdRunControl, {kRunWriteRegister, hi(reg), lo(reg), value});
}

int EmulatorLink::ReadRegisterValue(std::uint16_t reg, std::uint8_t page) {
  Bytes r = exchange(0x00, 0x00, kCmdRunControl, {kRunRegisterList, page, hi(reg), lo(reg)}, 7,
                     WaitPolicy::Standard, 0, 3);
  if (r.size() < 7) {
    messages_->showMessage(applicationTitle(), "Single register read error...",
                           MessageIcon::Error);
    return -1;
  }
  return r[5];
}

Bytes EmulatorLink::ReadRegisterList(const std::vector<RegisterRef>& list) {
  if (list.empty() || list.size() > 16) return {};
  Bytes data{kRunRegisterList};
  for (const auto& e : list) {
    data.push_back(e.page);
    data.push_back(hi(e.address));
    data.push_back(lo(e.address));
  }
  const std::size_t n = list.size();
  Bytes r = exchange(0x00, 0x00, kCmdRunControl, data, n + 6, WaitPolicy::Framed,
                     static_cast<int>(n) + 10, 3);
  if (r.size() < n + 6) return {};
  return Bytes(r.begin() + 5, r.begin() + 5 + static_cast<long>(n));
}

int EmulatorLink::ReadPageRegister() {
  return readControlRegister(kCtlPageRegister);
}

int EmulatorLink::ReadPageRegister(std::uint8_t page, std::uint16_t reg) {
  Bytes r = exchange(0x00, 0x00, kCmdRunControl, {kRunRegisterList, page, hi(reg), lo(reg)}, 7,
                     WaitPolicy::Standard);
  return r.size() >= 7 ? r[5] : -1;
}

bool EmulatorLink::WritePageRegister(std::uint8_t page, std::uint8_t regLow, std::uint8_t value) {
  if (sendCommand(0x00, page, kCmdRunControl, {kRunWriteRegister, 0x00, regLow, value}))
    return true;
  messages_->showMessage(applicationTitle(), "Set PASR register write error...",
                         MessageIcon::Error);
  return false;
}

// ---------------------------------------------------------------- real-time watch

bool EmulatorLink::WatchPrepare(std::uint8_t page) {
  return writeControl(kCtlWatchPage, static_cast<std::uint8_t>(page | 0x80), kControlAssign);
}

bool EmulatorLink::WatchStart(std::uint8_t page) {
  return sendCommand(0, 0, kCmdRunControl, {kRunWatchStart, page});
}

Bytes EmulatorLink::WatchRead(const std::vector<std::uint16_t>& addresses) {
  if (addresses.empty() || addresses.size() > 127) return {};
  Bytes data;
  for (std::uint16_t a : addresses) {
    data.push_back(hi(a));
    data.push_back(lo(a));
  }
  const std::size_t n = addresses.size();
  Bytes r = exchange(0, 0, kCmdWatchRead, data, n + 6, WaitPolicy::Slow);
  if (r.size() < n + 6) return {};
  return Bytes(r.begin() + 5, r.begin() + 5 + static_cast<long>(n));
}

int EmulatorLink::WatchStop() {
  setCommandActive(true);
  Bytes r = exchange(0, 0, kCmdRunControl, {kRunWatchStop}, 7, WaitPolicy::Standard);
  int result = r.size() >= 7 ? (r[2] | (r[3] << 8)) : 0xFFFF;
  writeControl(kCtlWatchPage, 0x00, kControlAssign);
  setCommandActive(false);
  return result;
}

// ---------------------------------------------------------------- set-up

EmulatorIdReply EmulatorLink::QueryEmulatorId() {
  EmulatorIdReply out;
  const bool dorn = Capabilities(model_).longModelName;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!commandActive_) break;
    if (!sendCommand(0, 0, kCmdIdentity, {0x00})) continue;
    // The whole answer: a byte left on the line would start the next reply.
    out.raw = ReadReply(identityAnswerLength(), WaitPolicy::Plain, 5);
    if (std::find(out.raw.begin(), out.raw.end(), kTextMark) != out.raw.end()) break;
  }
  auto it = std::find(out.raw.begin(), out.raw.end(), kTextMark);
  if (it == out.raw.end()) return out;
  const std::size_t t = static_cast<std::size_t>(it - out.raw.begin());
  if (out.raw.size() < t + 21) return out;
  std::string s(out.raw.begin(), out.raw.end());
  out.modelName = s.substr(t + 11, dorn ? 5 : 4);
  out.idText = s.substr(t + 3, dorn ? 28 : 27);
  out.ok = true;
  return out;
}

EmulatorVersionReply EmulatorLink::QueryEmulatorVersion() {
  EmulatorVersionReply out;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!commandActive_) break;
    if (!sendCommand(0, 0, kCmdIdentity, {0x00})) continue;
    out.raw = ReadReply(identityAnswerLength(), WaitPolicy::Plain, 5);
    if (out.raw.size() >= 27) break;
  }
  auto it = std::find(out.raw.begin(), out.raw.end(), kTextMark);
  if (it == out.raw.end()) return out;
  const std::size_t t = static_cast<std::size_t>(it - out.raw.begin());
  if (out.raw.size() < t + 26) return out;
  std::string s(out.raw.begin(), out.raw.end());
  if (s.substr(t + 3, 8) != options.identity.productTag) return out;
  const std::string number = s.substr(t + 12, 3);
  out.kind = number == options.identity.beloNumber    ? 1
             : number == options.identity.cirroNumber ? 2
                                                      : 0;
  out.versionText = s.substr(t + 16, 4) + s[t + 22] + s.substr(t + 24, 2);
  out.subVersion = t + 30 < s.size() ? s.substr(t + 30, 2) : std::string();
  out.family = out.versionText[3] == '4' ? 1 : 2;
  out.ok = true;
  return out;
}

std::string EmulatorLink::ReadTargetId() {
  Bytes first = ReadMemory(0x000A, kSpaceAttributes, 1);
  if (first.size() != 1) return {};
  FillMemory('M', 0x000A, 1, kSpaceAttributes);
  Bytes again = ReadMemory(0x000A, kSpaceAttributes, 1);
  FillMemory(first[0], 0x000A, 1, kSpaceAttributes);
  if (again.size() != 1 || again[0] != 'M') return {};
  const int x = readControlRegister(kCtlTargetIdHigh);
  const int y = readControlRegister(kCtlTargetIdLow);
  if (x < 0 || y < 0) return {};
  const int number = ((x << 8) & 0x0FFF) | y;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", number);
  return std::string((x & 0x10) ? "KOR8" : "KOR4") + buf;
}

bool EmulatorLink::SetEmulatorBaud(int rate) {
  return SendFrameTwice(BuildFrame(0, 0, kCmdSetBaud, {BaudCodeOf(rate)}));
}

bool EmulatorLink::SetClock(int clockKHz) {
  if (!Capabilities(model_).clockCommand) return true;
  const std::uint32_t f = clockKHz < 0 ? 0u : static_cast<std::uint32_t>(clockKHz);
  if (Capabilities(model_).directClock) return sendCommand(0, 0, kCmdClockDirect, {hi(f), lo(f)});
  Bytes r = exchange(hi(kCtlClockGenerator), lo(kCtlClockGenerator), kCmdControlRegister, {kControlRead}, 7, WaitPolicy::Standard);
  if (r.size() >= 7 && r[3] == 0x11) {
    auto ten = secondClockBytes(f);
    return sendCommand(0, 0, kCmdClockDirect, Bytes(ten.begin(), ten.end()));
  }
  const std::uint32_t w = clockWord(f);
  return sendCommand(0, 0, kCmdClockWord, {lo(w), hi(w), static_cast<std::uint8_t>(w >> 16)});
}

bool EmulatorLink::SetClockRange(int clockKHz, const std::string& eosPrefix) {
  const bool send = Capabilities(model_).clockRange ||
                    (eosPrefix.size() >= 5 && (eosPrefix[4] == '6' || eosPrefix[4] == '8'));
  if (!send) return true;
  return writeControl(kCtlTargetOptions, 0x02, clockKHz <= 9999 ? kControlSetBits : kControlClearBits);
}

bool EmulatorLink::SetFlashDebug(bool on) {
  return writeControl(kCtlTargetOptions, 0x01, on ? kControlSetBits : kControlClearBits);
}

bool EmulatorLink::SetTargetVcc(int index) {
  return sendCommand(0, 0, kCmdTargetVcc, {static_cast<std::uint8_t>(index)});
}

bool EmulatorLink::InitMemoryBank(int bank) {
  if (bank != 4 && bank != 5) return false;
  // Count 0 fills the whole 64 Kbytes.
  const Bytes data = bank == 4 ? Bytes{kMemFill, 0x00, 0x00, 0xFF, kSpaceProgram}
                               : Bytes{kMemFill, 0x00, 0x00, 0x20, kSpaceAttributes};
  static const Bytes expected{kStartByte, 0x01, 0x00, 0x00, kReplyCode, kMemFill, 0xFA};
  if (Capabilities(model_).bankedProgram) {
    for (std::uint8_t b = 0; b < 4; ++b) {
      if (!SelectBank(b) || !sendCommand(0, 0, kCmdMemory, data)) return false;
      if (ReadReply(7, WaitPolicy::Standard) != expected) return false;
    }
    return true;
  }
  if (!sendCommand(0, 0, kCmdMemory, data)) return false;
  Pause(pauses_.memoryFillMs);  // the fill runs before its answer (none on Ardo)
  if (ReadReply(7, WaitPolicy::Framed, 20) == expected) return true;
  messages_->showMessage(
      applicationTitle(),
      bank == 4 ? "Memory initial error! - Bank4" : "Memory initial error! - Bank5",
      MessageIcon::Error);
  return false;
}

bool EmulatorLink::LoadMonitor() {
  static const Bytes expected{kStartByte, 0x01, 0x01, 0x00, kReplyCode, kMemLoadMonitor, 0xF4};
  if (exchange(0x01, 0x00, kCmdMemory, {kMemLoadMonitor}, 7, WaitPolicy::Standard) == expected)
    return true;
  messages_->showMessage(applicationTitle(), "Monitor program load error!", MessageIcon::Error);
  return false;
}

bool EmulatorLink::SetMaxAddress() {
  static const Bytes expected{kStartByte, 0x01, 0x01, 0x00, kReplyCode, kMemSetMaxAddress, 0xF8};
  if (exchange(0x01, 0x00, kCmdMemory, {kMemSetMaxAddress}, 7, WaitPolicy::Standard) == expected)
    return true;
  messages_->showMessage(applicationTitle(), "Set max address error!", MessageIcon::Error);
  return false;
}

std::string EmulatorLink::ReadFirmwareVersion() {
  Bytes r = exchange(0, 0, kCmdDornInfo, {kInfoFirmwareVersion}, 11, WaitPolicy::Standard);
  if (r.size() < 11) return {};
  return std::to_string(r[7]) + "." + hex2(r[8]) + static_cast<char>(r[9]);
}

std::string EmulatorLink::ReadBoardVersion() {
  Bytes r = exchange(0, 0, kCmdDornInfo, {kInfoBoardVersion}, 9, WaitPolicy::Standard);
  if (r.size() < 9) return {};
  return std::to_string(r[6]) + "." + hex2(r[7]);
}

std::string EmulatorLink::ReadSerialNumber() {
  Bytes r = exchange(0, 0, kCmdDornInfo, {kInfoSerialNumber}, 17, WaitPolicy::Standard);
  if (r.size() < 17) return {};
  return std::string(r.begin() + 6, r.begin() + 16);
}

void EmulatorLink::ResetEmulatorHardware(const std::function<void()>& endSession) {
  if (!portOpen() && !OpenLink()) return;
  if (endSession) endSession();
  setCommandActive(false);
  waiter_.processEvents();
  Pause(10);
  SendRaw(Bytes(kResetText.begin(), kResetText.end()));
  CloseLink();
}

}  // namespace tarvik
