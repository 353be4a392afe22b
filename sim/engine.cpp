/*
 * Simulates the debug emulator at the far end of the serial link. receive() assembles bytes into
 * checksummed frames and dispatches their commands. poll() drops stalled frames, answers resync
 * bursts and runs the core for one slice. takeOutput() returns the queued output chunks, and all
 * three take the same mutex. One templated loop, runCore, drives either the KOR8 core or the KOR4
 * core and applies code-break flags, trace and timer triggers and the data-break comparator.
 * Commands and run slices are bracketed by history_ calls, and syncWriteLog re-points both cores
 * at the write log after each command and before each slice.
 */
#include "sim/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ide/link/protocol.h"

namespace korsim {

using namespace tarvik::wire;

namespace {

// Times are in microseconds, the unit of `now`. A partial frame whose next byte comes more than
// 200 ms after the previous one is logged as DROP, and parsing restarts from idle.
constexpr int64_t kInterByteUs = 200000;  // a frame silent this long is dropped
constexpr int64_t kBurstReplyUs = 50000;  // answer to a resync burst after this pause

// Two uppercase digits per byte, high nibble first; for example, bytes 3A 01 give "3A01". The
// result is used only in log lines.
std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  h.reserve(s.size() * 2);
  for (unsigned char c : s) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}


}  // namespace

// Each of the four banks gets 64 K of program and flash filled with FF, plus zeroed attributes and
// break flags. The core fetches from bank 0 until startRun or enterReset points it at execStore().
Engine::Engine(const EngineOptions& opt)
    : opt_(opt), cpu_(core_, opt.device.reduced), baud_(opt.baud), loader_(opt.loader) {
  for (int b = 0; b < 4; ++b) {
    prog_[b].assign(0x10000, 0xFF);
    flash_[b].assign(0x10000, 0xFF);
    attr_[b].assign(0x10000, 0x00);
    flags_[b].assign(0x10000, 0x00);
  }
  core_.code = &prog_[0];
  // The system registers (flags, pointers, interrupt state) and the KOR4
  // working registers change outside the cores' write paths: a followed one
  // is compared after every instruction.
  writeLog_.setDirectRule([](LogSpace s, uint32_t a) {
    if (s == LogSpace::Nibbles) return a < 0x20 || a >= 0xF80;
    return (s == LogSpace::Regs && (a & 0xF0) == 0xD0) || (s == LogSpace::Regs && a == 0xFE);
  });
  // hardwareReset ends in enterReset, which consults kor4_ and cpu4_, so the core is selected
  // first.
  selectCore();
  hardwareReset();
}

// Clears the run state, every bank's break flags, the trace ring (FFFF marks an empty entry) and
// both control blocks, then sets the defaults. The target ID's high byte has bit 4 set for KOR8
// plus version bits 8-11; for example, version 0x123 on KOR8 gives low 23 and high 11. A zero
// version leaves both bytes zero.
void Engine::hardwareReset() {
  history_.beforeChange();
  mode_ = Mode::Halted;
  replyPending_ = false;
  timerRequests_ = 0;
  timerOpen_ = false;
  dataBreakArmed_ = false;
  for (auto& f : flags_) std::fill(f.begin(), f.end(), 0);
  std::fill(cpu_.trace.begin(), cpu_.trace.end(), 0xFFFF);
  cpu_.tracePos = 0;
  history_.traceCleared();
  ctl8_.fill(0);
  ctl0_.fill(0);
  ctl(kCtlFlagRunMode) = 0xC4;
  ctl(kCtlFlagRunCount) = 0xFE;
  ctl(kCtlRunCounter) = 0xFE;
  ctl(kCtlStopCounter) = 0xFE;
  ctl(kCtlTargetIdLow) = uint8_t(eidVersion_);
  ctl(kCtlTargetIdHigh) = eidVersion_ ? uint8_t((eidKor4_ ? 0 : 0x10) | ((eidVersion_ >> 8) & 0x0F)) : 0;
  parse_ = Parse::Idle;
  bank_ = 0;
  loader_.leave();
  enterReset();
}

// The control registers are two 256-byte blocks, at 8000-80FF and at 0000-00FF; any other address
// reads 0.
uint8_t Engine::control(uint16_t addr) const {
  if ((addr & 0xFF00) == 0x8000) return ctl8_[addr & 0xFF];
  if ((addr & 0xFF00) == 0) return ctl0_[addr & 0xFF];
  return 0;
}

// ---- Output -------------------------------------------------------------------------

void Engine::logFrame(const char* dir, const std::string& bytes) {
  if (log_) log_(std::string(dir) + " " + hex(bytes));
}

// Queues the bytes together with the baud rate to use after them. send does not lock; takeOutput
// swaps out_ away under mutex_.
void Engine::send(const std::string& s, int baudAfter) {
  out_.push_back({s, baudAfter});
  logFrame("TX", s);
}

std::vector<Chunk> Engine::takeOutput() {
  std::lock_guard g(mutex_);
  std::vector<Chunk> o;
  o.swap(out_);
  return o;
}

// Frame layout: start byte, data length (low byte only), p1, p2, reply code, the data, then a
// checksum that makes the sum of every byte after the start byte zero modulo 256. For example, if
// those bytes add up to 0x35, the checksum is 0xCB.
void Engine::reply(uint8_t p1, uint8_t p2, const std::vector<uint8_t>& data) {
  std::string r;
  r.reserve(data.size() + kFrameOverhead);
  r += char(kStartByte);
  r += char(data.size() & 0xFF);
  r += char(p1);
  r += char(p2);
  r += char(kReplyCode);
  for (uint8_t b : data) r += char(b);
  uint8_t sum = 0;
  for (size_t i = 1; i < r.size(); ++i) sum = uint8_t(sum + uint8_t(r[i]));
  r += char(uint8_t(0x100 - sum));
  send(r);
}

// Status reply: 3A 01 PCL PCH bank sub CS (a trace run puts its write
// position where the PC would be).
void Engine::status(uint8_t sub) {
  // During a trace run, the trace ring's write position takes the PC's place and the bank byte is
  // 0.
  uint32_t v = mode_ == Mode::Trace ? cpu_.tracePos : corePc();
  uint8_t bank = mode_ == Mode::Trace ? 0 : uint8_t(pcBank_);
  std::string r = {char(kStartByte), char(0x01), char(v & 0xFF), char((v >> 8) & 0xFF), char(bank),
                   char(sub)};
  uint8_t sum = 0;
  for (size_t i = 1; i < r.size(); ++i) sum = uint8_t(sum + uint8_t(r[i]));
  r += char(uint8_t(0x100 - sum));
  send(r);
}

// In stop mode or asleep, the host gets a text line (prefix plus mode text) instead of a binary
// status frame.
void Engine::statusOrText(uint8_t sub) {
  const std::string prefix(kStatusTextPrefix);
  if (stopMode()) send(prefix + std::string(kStopModeText));
  else if (asleep()) send(prefix + std::string(kIdleModeText));
  else status(sub);
}

// ---- Input --------------------------------------------------------------------------

void Engine::receive(const uint8_t* p, size_t n, int64_t now) {
  // For each byte, the stall check comes first, then the reset-text matcher, then the frame
  // parser. The reset matcher runs whatever the parser's state.
  std::lock_guard g(mutex_);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (parse_ != Parse::Idle && now - lastByte_ > kInterByteUs) {
      logFrame("DROP", std::string(buf_.begin(), buf_.end()));
      parse_ = Parse::Idle;
    }
    lastByte_ = now;
    // The reset text is watched in every state (across reads, and over a
    // frame left incomplete), as the hardware's reset line would be.
    if (b == uint8_t(kResetText[resetMatch_])) {
      if (++resetMatch_ == kResetText.size()) {
        resetMatch_ = 0;
        logFrame("RX", std::string(kResetText));
        hardwareReset();
        continue;
      }
    } else {
      resetMatch_ = b == uint8_t(kResetText[0]) ? 1 : 0;
    }
    switch (parse_) {
      case Parse::Idle: byteIdle(b, now); break;
      case Parse::Header:
        buf_.push_back(b);
        // The header is the five bytes after the start byte: a 16-bit big-endian length, p1, p2
        // and the command. A length of 3, for example, sets need_ to 4, for three data bytes and
        // the checksum. A length above kMaxFrameData discards the frame at once.
        if (buf_.size() == 5) {
          uint16_t len = uint16_t(buf_[0] << 8 | buf_[1]);
          if (len > kMaxFrameData) {
            logFrame("OVERSIZE", std::string(buf_.begin(), buf_.end()));
            parse_ = Parse::Idle;
          } else {
            need_ = uint16_t(len + 1);
            parse_ = Parse::Body;
          }
        }
        break;
      case Parse::Body:
        buf_.push_back(b);
        if (--need_ == 0) {
          parse_ = Parse::Idle;
          // The frame is handled inside receive, still under the mutex, as soon as its checksum
          // byte arrives.
          frame(now);
        }
        break;
    }
  }
}

// Counts zeros between non-zero bytes. The resync mark counts only after at least
// kResyncMarkOffset zeros, and poll answers it once the line has been quiet for kBurstReplyUs.
void Engine::byteIdle(uint8_t b, int64_t now) {
  (void)now;
  // Resynchronization burst: blocks of four zero bytes, the mark, zeros.
  if (b == 0x00) ++burstZeros_;
  else if (b == kResyncMark && burstZeros_ >= int(kResyncMarkOffset))
    burstSeen_ = true, burstZeros_ = 0;
  else burstZeros_ = 0;

  // The start byte is answered at once with kStartAnswer, before any header byte arrives.
  if (b == kStartByte) {
    send(std::string(1, char(kStartAnswer)));
    buf_.clear();
    parse_ = Parse::Header;
    return;
  }
  if (b == kBreakByte) {
    logFrame("RX", std::string(1, char(kBreakByte)));
    // Only a running core or an owed reply answers the break byte; while
    // halted an answer would land inside the next reply.
    if (mode_ == Mode::Halted && !replyPending_) return;
    if (asleep()) statusOrText(kRunWaitBreak);
    else status(mode_ == Mode::Trace ? kRunTrace : kRunWaitBreak);
    // The status goes out before the core stops, so it reports the PC where the run was
    // interrupted.
    stopCore();
  }
}

// The checksum covers every byte after the start byte, including itself, and must sum to zero. A
// bad frame is logged and ignored without any answer. While the loader is active, it takes the
// whole frame and its answers are sent unchanged.
void Engine::frame(int64_t now) {
  (void)now;
  std::string raw(1, char(kStartByte));
  raw.append(buf_.begin(), buf_.end());
  uint8_t sum = 0;
  for (uint8_t b : buf_) sum = uint8_t(sum + b);
  if (sum != 0) {
    logFrame("BADCS", raw);
    return;
  }
  logFrame("RX", raw);
  history_.beforeChange();
  if (loader_.active()) {
    for (const std::string& s : loader_.frame(buf_.data(), buf_.size(), now)) send(s);
    return;
  }
  const uint16_t n = uint16_t(buf_[0] << 8 | buf_[1]);
  const uint8_t p1 = buf_[2], p2 = buf_[3], c = buf_[4];
  const uint8_t* d = buf_.data() + 5;
  // sub is the first data byte, or 0 for a frame without data.
  const uint8_t sub = n ? d[0] : 0;

  // A frame that arrives while an exchange is owed means the host gave up on
  // it: stop and forget the reply, unless the frame belongs to the run mode.
  const bool belongs =
      (mode_ == Mode::Watch &&
       (c == kCmdWatchRead || (c == kCmdRunControl && sub == kRunWatchStop))) ||
      (mode_ == Mode::Timer && c == kCmdRunControl &&
       (sub == kRunTimerMeasure || sub == kRunTimerStop));
  // For example, during a watch run a watch read keeps the core running, but any other command
  // stops it and drops the owed reply before it is dispatched.
  if (!belongs && (replyPending_ || mode_ == Mode::Watch || mode_ == Mode::Timer)) stopCore();

  // Acknowledged commands get kAckBars before any output their handling produces.
  if (IsAcknowledged(c)) send(std::string(kAckBars));  // the ';' went with the start byte
  dispatch(n, p1, p2, c, d);
  // Writes made by the command are treated as the debugger's: apply and compareAll record them
  // before the next slice runs.
  syncWriteLog();  // what the command wrote is the debugger's
}

// KOR4 reads two nibbles, low one first; an address above FF is an absolute nibble address, and
// the second nibble wraps at FFF. For example, segment 2 and address 15 combine nibbles 215 and
// 216. On KOR8, pages 0, 2, 5 and 7 are bank 0 with C0-CF routed through the register pointers,
// pages 1 and 4 are bank 1, and any other page is a scratch page that reads 0 until written.
uint8_t Engine::readRegister(uint8_t page, uint16_t addr) {
  const uint8_t a = uint8_t(addr);
  if (kor4_) {
    // A nibble and the one above it (low first): a nibble page keeps the low
    // digit, a byte register (SP, PSW) reads whole.
    const int seg = pagedBank4(kor4ReadSegment(page));
    const uint16_t n = addr > 0xFF ? uint16_t(addr & 0xFFF) : uint16_t((seg < 0 ? 0 : seg) << 8 | a);
    return uint8_t(cpu4_->readNibble(n) | cpu4_->readNibble(uint16_t((n + 1) & 0xFFF)) << 4);
  }
  switch (page) {
    case 0: case 2: case 5: case 7:
      return (a & 0xF0) == 0xC0 ? cpu_.workReg(a & 15) : core_.regs[a];
    case 1: case 4: return core_.regs1[a];
    default: {
      auto it = pages_.find(page);
      return it == pages_.end() ? 0 : it->second[a];
    }
  }
}

void Engine::writeRegister(uint8_t page, uint16_t addr, uint8_t v) {
  const uint8_t a = uint8_t(addr);
  if (kor4_) {
    const int seg = pagedBank4(kor4WriteSegment(page));
    const uint16_t n = addr > 0xFF ? uint16_t(addr & 0xFFF) : uint16_t((seg < 0 ? 0 : seg) << 8 | a);
    cpu4_->writeNibble(n, v & 15);
    // A nibble-write page stores only the low four bits; other pages also write the high four bits
    // into the next nibble.
    if (!kor4NibbleWritePage(page)) cpu4_->writeNibble(uint16_t((n + 1) & 0xFFF), v >> 4);
    return;
  }
  switch (page) {
    case 0: case 2: case 5: case 7:
      if ((a & 0xF0) == 0xC0) cpu_.workReg(a & 15) = v;
      else core_.regs[a] = v;
      break;
    case 1: case 4: core_.regs1[a] = v; break;
    default: {
      // A write to an unknown page creates that page in pages_ on first use.
      pages_.try_emplace(page).first->second[a] = v;
      break;
    }
  }
}

// Memory space of the memory commands. Register pages show the register
// file as stored (working registers at their physical place).
uint8_t* Engine::space(uint8_t sp, uint32_t addr) {
  const uint16_t a = uint16_t(addr);
  switch (sp) {
    // The program space is codeStore(), and attributes follow the selected bank_. Data-init,
    // window and fill all map onto data memory. Register spaces 0 and 2 are bank 0 and space 1 is
    // bank 1, addressed physically without the register pointers. Any other space gets a zeroed 64
    // K scratch area the first time it is used.
    case kSpaceProgram: return &codeStore()[a];
    case kSpaceAttributes: return &attr_[bank_][a];
    case kSpaceDataInit: case kSpaceWindow: case kSpaceFill: return &core_.data[a];
    case 0x00: case 0x02: return &core_.regs[uint8_t(a)];
    case 0x01: return &core_.regs1[uint8_t(a)];
    default: {
      auto it = scratch_.find(sp);
      if (it == scratch_.end()) it = scratch_.emplace(sp, std::vector<uint8_t>(0x10000, 0)).first;
      return &it->second[a];
    }
  }
}

// ---- Run control --------------------------------------------------------------------

void Engine::runControl(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d) {
  // A run-control frame without data does nothing.
  if (!n) return;
  switch (d[0]) {
    case kRunFree:
      applyResetEntry();
      startRun(Mode::FreeRun);
      break;
    case kRunWaitBreak:
      applyResetEntry();
      // The pass count is stored complemented: 0xFE gives 1 and 0xFC gives 3, and 0xFF, which
      // would give 0, is raised to 1.
      passLeft_ = uint32_t(uint8_t(ctl(kCtlFlagRunCount) ^ 0xFF));
      if (!passLeft_) passLeft_ = 1;
      startRun(Mode::Wait);
      replyPending_ = true;
      firstInstr_ = true;
      break;
    case kRunStep:
      // A step right after reset only applies the reset vector and reports it. A sleeping core
      // answers with its text and does not step.
      if (resetPending_) {
        applyResetEntry();
        status(kRunStep);
      } else if (asleep()) {
        statusOrText(kRunStep);
      } else if (kor4_) {
        // A step into STOP or IDLE owes its status until the core wakes; the
        // break byte answers it with the low-power text.
        noteEntry();
        history_.beforeRun();
        noteDirectWrites(*cpu4_, cpu4_->stepTraced());
        history_.afterRun();
        if (asleep()) {
          mode_ = Mode::Wait;
          replyPending_ = true;
          lowPowerStep_ = true;
        } else {
          status(kRunStep);
        }
      } else {
        // The bank goes into bits 16 and up of each trace entry.
        cpu_.traceHigh = uint32_t(pcBank_) << 16;
        noteEntry();
        history_.beforeRun();
        noteDirectWrites(cpu_, cpu_.stepTraced());
        history_.afterRun();
        statusOrText(kRunStep);
      }
      break;
    case kRunTrace:
      applyResetEntry();
      startRun(Mode::Trace);
      replyPending_ = true;
      traceTriggered_ = false;
      traceHits_ = 0;
      // The post-trigger count is stored complemented in two bytes. For example, high 0xFD and low
      // 0xF0 give (1 << 8) + 15 = 271 instructions after the trigger.
      tracePost_ = uint32_t(uint8_t(254 - ctl(kCtlTraceOffsetHigh)) << 8) + uint8_t(255 - ctl(kCtlTraceOffsetLow));
      break;
    case kRunTimerMeasure:
      if (mode_ != Mode::Timer) {
        applyResetEntry();
        startRun(Mode::Timer);
        timerOpen_ = false;
        timerT_ = timerS_ = 0;
        timerRequests_ = 0;
      }
      // Each measure request owes one measurement; a request while already timing adds to the
      // count without restarting.
      ++timerRequests_;
      break;
    case kRunResetTarget: enterReset(); break;
    case kRunTimerStop:
    case kRunWatchStop:
      stopCore();
      status(d[0]);
      break;
    case kRunWatchStart:
      watchPage_ = n >= 2 ? d[1] : 0;
      applyResetEntry();
      startRun(Mode::Watch);
      break;
    case kRunReadRegister:
      // The data is sub, address high, address low; the reply carries one byte.
      if (n >= 3) reply(p1, p2, {readRegister(p2, uint16_t(d[1] << 8 | d[2]))});
      break;
    case kRunWriteRegister:
      if (n >= 4) writeRegister(p2, uint16_t(d[1] << 8 | d[2]), d[3]);
      break;
    case kRunRegisterList: {
      std::vector<uint8_t> r;
      // Reads triples of page, address high and address low; a trailing partial triple is ignored.
      for (uint16_t i = 1; i + 2 < n; i += 3) r.push_back(readRegister(d[i], uint16_t(d[i + 1] << 8 | d[i + 2])));
      reply(p1, p2, r);
      break;
    }
    default: break;
  }
}

// Ends any run and every owed answer, but leaves break flags, the trace ring and the PC as they
// are.
void Engine::stopCore() {
  mode_ = Mode::Halted;
  replyPending_ = false;
  timerRequests_ = 0;
  cpu_.watchWrites = false;
  lowPowerStep_ = false;
  if (cpu4_) cpu4_->watchWrites = false;
}

void Engine::startRun(Mode m) {
  mode_ = m;
  replyPending_ = false;
  firstInstr_ = false;
  core_.code = &execStore();
  noteEntry();
}

// Records the first run's entry address once per counter set, since UINT32_MAX marks it unset. On
// KOR8 the bank sits in bits 16 and up.
void Engine::noteEntry() {
  if (counters_ && counters_->entry == UINT32_MAX)
    counters_->entry = kor4_ ? cpu4_->pc : uint32_t(pcBank_) << 16 | cpu_.pc;
}

// The PC is left alone here: applyResetEntry loads the reset vector at the next run or step, so
// the host can change program memory in between.
void Engine::enterReset() {
  stopCore();
  cpu_.resetRegisters();
  core_.regs[reg::SPL] = opt_.device.resetSpl;
  // KOR4: just above the last two-nibble stack entry (stack top with bit 0 set).
  if (kor4_) cpu4_->reset(uint8_t((opt_.device.stackTop | 1) + 1));
  lowPowerStep_ = false;
  pcBank_ = 0;
  core_.code = &execStore();
  resetPending_ = true;
}

void Engine::applyResetEntry() {
  if (!resetPending_) return;
  history_.beforeChange();
  core_.code = &execStore();
  if (kor4_) cpu4_->enterResetVector();
  else cpu_.pc = cpu_.resetVector();
  resetPending_ = false;
}

// The top two bits of the sampling clock select the counted unit: 1 counts instructions, 2 counts
// fetches, and anything else counts cycles in 100 ns units. For example, 8000 cycles at 4000 kHz
// give 20000. A clock of 0 kHz leaves the raw cycle count.
uint64_t Engine::timerCounter() const {
  switch (ctl(kCtlSamplingClock) >> 6) {
    case 1: return cpu_.instructions;
    case 2: return cpu_.fetched;
    default: return clockKHz_ ? cpu_.cycles * 10000 / clockKHz_ : cpu_.cycles;
  }
}

// The data-break comparator's segment and address match of one write. KOR8:
// segment byte 20 is bank 1's E0-FF, 00 or 4x the register file. KOR4: the
// low nibble names the nibble memory's bank, the address the nibble's offset
// in it.
bool watchedWrite(const Cpu::Write& w, uint8_t g, uint8_t da) {
  // Segment byte 20 matches bank 1 writes; segment 00 or 40-5F matches bank 0 register writes. A
  // data-memory write never matches.
  const bool seg = (g == 0x20) ? w.seg == Seg::Regs1 : (g == 0x00 || (g & 0xE0) == 0x40) && w.seg == Seg::Regs;
  return seg && uint8_t(w.addr) == da;
}
bool watchedWrite(const Cpu4::Write& w, uint8_t g, uint8_t da) {
  // For example, segment byte 03 with address 15 matches a write to nibble 315.
  return (g & 0x0F) == (w.addr >> 8) && uint8_t(w.addr) == da;
}

// The budget is capped by the history's slice limit, and stepsCapped_ records whether that cap
// applied so runCore can count a wake-up as a step.
void Engine::runSlice(int budget) {
  syncWriteLog();
  history_.beforeRun();
  const int limit = history_.sliceLimit(budget);
  stepsCapped_ = limit < budget;
  budget = limit;
  if (kor4_) {
    runCore(*cpu4_, flags_[0], budget);
  } else {
    cpu_.traceHigh = uint32_t(pcBank_) << 16;
    runCore(cpu_, flags_[pcBank_], budget);
  }
  history_.afterRun();
  // The release store lets another thread read a cycle count that matches the finished slice.
  publishedCycles_.store(coreCycles(), std::memory_order_release);
}

// One loop for both cores, instantiated for each: a call through an interface
// per instruction would cost the free run its speed.
template <class Core>
void Engine::runCore(Core& k, std::vector<uint8_t>& flags, int budget) {
  // Code breaks need wait mode and bit 6 of the run mode. Data breaks need wait mode, bit 5 and an
  // armed comparator. The reset default 0xC4 enables code breaks but not data breaks.
  const bool codeFlags = mode_ == Mode::Wait && (ctl(kCtlFlagRunMode) & 0x40);
  const bool dataBreak = mode_ == Mode::Wait && (ctl(kCtlFlagRunMode) & 0x20) && dataBreakArmed_;
  k.watchWrites = dataBreak;
  for (int i = 0; i < budget && mode_ != Mode::Halted; ++i) {
    if (k.power != Core::Power::Run) {
      k.step();
      if (k.power != Core::Power::Run) return;  // asleep: nothing more to do now
      if (lowPowerStep_) {  // the step that fell asleep ends with the wake-up
        status(kRunStep);
        stopCore();
        return;
      }
      // Going through the recorded future, the slice ends on the step where
      // a checkpoint waits: the wake-up counts as one.
      if (stepsCapped_ && ++i >= budget) return;
    }
    const uint16_t pc = k.pc;
    // Flags are checked before the instruction at pc runs, so a break stops with the PC on the
    // flagged instruction. firstInstr_ skips the break on the instruction the run started from.
    if (const uint8_t fl = flags[pc]) {
      if (codeFlags && (fl & kFlagBreak) && !firstInstr_ && --passLeft_ == 0) {
        status(kRunWaitBreak);
        stopCore();
        return;
      }
      if (mode_ == Mode::Trace && (fl & kFlagTrigger) && !traceTriggered_) {
        // The +1 counts the trigger instruction itself. With a post count of 271, the run stops
        // after the trigger instruction and 271 more, because the check below stops when the value
        // before decrementing is 1.
        if (++traceHits_ >= passCount(kCtlRunCounter)) traceTriggered_ = true, tracePost_ += 1;
      }
      if (mode_ == Mode::Timer) {
        if (!timerOpen_ && (fl & kFlagTrigger) && ++timerT_ >= passCount(kCtlRunCounter)) {
          timerOpen_ = true;
          timerS_ = 0;
          timerStart_ = timerCounter();
        } else if (timerOpen_ && (fl & kFlagStop) && ++timerS_ >= passCount(kCtlStopCounter)) {
          const uint64_t end = timerCounter();
          timerOpen_ = false;
          timerT_ = 0;
          if (timerRequests_ > 0) {
            --timerRequests_;
            // Each measurement sends four replies: end low word, end high word, start low word,
            // start high word, each word split into p1 (high byte) and p2 (low byte).
            const uint32_t e = uint32_t(end), s = uint32_t(timerStart_);
            for (uint32_t w : {e & 0xFFFF, e >> 16, s & 0xFFFF, s >> 16})
              reply(uint8_t(w >> 8), uint8_t(w), {kRunTimerMeasure});
          }
        }
      }
    }
    firstInstr_ = false;
    noteDirectWrites(k, k.stepTraced());
    // Each write the instruction recorded is tested against segment, address and masked value;
    // every match uses up one pass.
    if (dataBreak && k.nWrites) {
      const uint8_t g = ctl(kCtlDataBreakSegment), da = ctl(kCtlDataBreakAddress), m = ctl(kCtlDataBreakMask),
                    v = ctl(kCtlDataBreakValue);
      for (int w = 0; w < k.nWrites; ++w) {
        const auto& wr = k.writes[w];
        if (watchedWrite(wr, g, da) && (wr.val & m) == (v & m) && --passLeft_ == 0) {
          statusOrText(kRunWaitBreak);
          stopCore();
          return;
        }
      }
    }
    if (mode_ == Mode::Trace && traceTriggered_ && tracePost_-- <= 1) {
      status(kRunTrace);
      stopCore();
      return;
    }
  }
}

// Drops a stalled frame first, then answers a finished resync burst only while no frame is being
// parsed. Runs one slice when not halted, then sends whatever the loader produced.
void Engine::poll(int64_t now, int budget) {
  std::lock_guard g(mutex_);
  if (parse_ != Parse::Idle && now - lastByte_ > kInterByteUs) {
    logFrame("DROP", std::string(buf_.begin(), buf_.end()));
    parse_ = Parse::Idle;
  }
  if (burstSeen_ && parse_ == Parse::Idle && now - lastByte_ >= kBurstReplyUs) {
    burstSeen_ = false;
    send(std::string(1, char(kResyncAnswer)));
  }
  if (mode_ != Mode::Halted) runSlice(budget);
  if (loader_.active())
    for (const std::string& s : loader_.poll(now)) send(s);
}

// The earliest time poll must run again. For a stalled frame this is 1 µs past the limit, so the
// strict test in poll passes.
int64_t Engine::nextDeadline() const {
  if (parse_ != Parse::Idle) return lastByte_ + kInterByteUs + 1;
  if (burstSeen_) return lastByte_ + kBurstReplyUs;
  return loader_.nextDeadline();
}

// Applies pending log changes at the current cycle count and re-points both cores (setWriteLog
// ignores an inactive log). Then compares the directly watched cells.
void Engine::syncWriteLog() {
  const auto cell = [this](LogSpace s, uint32_t a) { return loggedCell(s, a); };
  writeLog_.apply(coreCycles(), cell);
  cpu_.setWriteLog(&writeLog_);
  if (cpu4_) cpu4_->setWriteLog(&writeLog_);
  if (writeLog_.active()) writeLog_.compareAll(coreCycles(), cell);
  publishedCycles_.store(coreCycles(), std::memory_order_release);
}

// Each part is one byte on KOR8 and one nibble on KOR4, and bits / unit gives at least one part.
// For example, KOR8 page 0, address 20, 16 bits gives Regs 21, then Regs 20: the low byte sits at
// the higher address. On KOR8, a negative page with an address above FF selects data memory.
std::vector<std::pair<LogSpace, uint32_t>> Engine::cellsOf(int page, uint32_t addr, int bits, std::string* error) {
  std::vector<std::pair<LogSpace, uint32_t>> where;  // low part first
  const int unit = kor4_ ? 4 : 8;
  const int parts = std::max(1, bits / unit);
  if (kor4_) {
    uint16_t n = uint16_t(addr & 0xFFF);
    if (page >= 0) {
      const int seg = pagedBank4(kor4WriteSegment(uint8_t(page)));
      if (addr <= 0xFF && seg < 0) {
        *error = "register page " + std::to_string(page) + " is not kept by the simulated emulator";
        return {};
      }
      if (addr <= 0xFF) n = uint16_t(seg << 8 | (addr & 0xFF));
    }
    for (int i = 0; i < parts; ++i) where.push_back({LogSpace::Nibbles, uint32_t((n + i) & 0xFFF)});
  } else {
    LogSpace space = LogSpace::Regs;
    if (page == 1 || page == 4) space = LogSpace::Regs1;
    else if (page < 0 && addr > 0xFF) space = LogSpace::Data;
    else if (page >= 0 && page != 0 && page != 2 && page != 5 && page != 7) {
      *error = "register page " + std::to_string(page) + " is not kept by the simulated emulator";
      return {};
    }
    // A word is high byte first, as the core's register pairs are.
    for (int i = parts - 1; i >= 0; --i)
      where.push_back({space, space == LogSpace::Data ? uint32_t((addr + i) & 0xFFFF) : uint32_t((addr + i) & 0xFF)});
  }
  return where;
}

// Part i of the result covers bits i*unit upward in the followed value. A cell the log cannot
// follow ends the whole call with an empty result.
std::vector<Engine::LogPart> Engine::followCells(int page, uint32_t addr, int bits, std::string* error) {
  const int unit = kor4_ ? 4 : 8;
  const auto where = cellsOf(page, addr, bits, error);
  std::vector<LogPart> out;
  for (int i = 0; i < int(where.size()); ++i) {
    const int cell = writeLog_.follow(where[i].first, where[i].second);
    if (cell < 0) {
      *error = "too many signals are recorded";
      return {};
    }
    out.push_back({cell, i * unit, unit});
  }
  return out;
}

// Reads a cell's current value for the write log. The address masks keep lookups in range, and
// with no KOR4 core a nibble reads 0.
uint8_t Engine::loggedCell(LogSpace s, uint32_t a) const {
  switch (s) {
    case LogSpace::Regs: return core_.regs[a & 0xFF];
    case LogSpace::Regs1: return core_.regs1[a & 0xFF];
    case LogSpace::Data: return core_.data[a & 0xFFFF];
    case LogSpace::Nibbles: return cpu4_ ? cpu4_->readNibble(uint16_t(a & 0xFFF)) : 0;
  }
  return 0;
}

// Turning counting on always starts a fresh zeroed ExecCounters; turning it off detaches both
// cores, so they count nothing.
void Engine::setCounting(bool on) {
  counters_ = on ? std::make_unique<ExecCounters>() : nullptr;
  cpu_.setCounters(counters_.get());
  if (cpu4_) cpu4_->setCounters(counters_.get());
}

void Engine::finishCounting() {
  if (counters_) counters_->finish(kor4_ ? cpu4_->cycles : cpu_.cycles);
}

uint64_t Engine::runFree(uint64_t n) {
  applyResetEntry();
  noteEntry();
  if (!kor4_) cpu_.traceHigh = uint32_t(pcBank_) << 16;
  // Without history, the whole count runs in one call. With history, it runs in pieces no longer
  // than the checkpoint interval and stops early once a piece runs short, as when the core falls
  // asleep.
  if (!history_.enabled()) return kor4_ ? cpu4_->run(n) : cpu_.run(n);
  // With history on, in pieces no longer than the checkpoints' interval.
  uint64_t done = 0;
  while (done < n) {
    history_.beforeRun();
    const uint64_t want = std::min<uint64_t>(n - done, uint64_t(history_.sliceLimit(int(history_.interval()))));
    const uint64_t ran = kor4_ ? cpu4_->run(want) : cpu_.run(want);
    done += ran;
    history_.afterRun();
    if (ran < want) break;
  }
  return done;
}

}  // namespace korsim
