// The protocol engine's KOR4 side: which core serves the target, and the
// run loop of the KOR4 core (break flags, trace, timer, data break).
#include "ide/link/protocol.h"
#include "sim/engine.h"

namespace korsim {

using namespace tarvik::wire;

bool Engine::selectCore() {
  const bool want = eosVersion_ ? eosFamily_ == "KOR4" : opt_.device.core4 != 0;
  const Core4 c = opt_.device.core4 == 56 ? Core4::K56 : Core4::K57;
  const bool changed = want != kor4_ || (want && cpu4_ && cpu4_->core() != c);
  if (want && (!cpu4_ || cpu4_->core() != c))
    cpu4_ = std::make_unique<Cpu4>(c, &core_.code, &cpu_.trace, &cpu_.tracePos);
  kor4_ = want;
  return changed;
}

int Engine::pagedBank4(int seg) const {
  if (seg != 2 || opt_.device.pasr > 0xFFF) return seg;
  const uint8_t p = cpu4_->readNibble(opt_.device.pasr);
  return p >= 2 ? p : seg;
}

void Engine::runSlice4(int budget) {
  Cpu4& k = *cpu4_;
  const bool codeFlags = mode_ == Mode::Wait && (ctl8_[0x04] & 0x40);
  const bool dataBreak = mode_ == Mode::Wait && (ctl8_[0x04] & 0x20) && dataBreakArmed_;
  k.watchWrites = dataBreak;
  std::vector<uint8_t>& flags = flags_[0];
  for (int i = 0; i < budget && mode_ != Mode::Halted; ++i) {
    if (k.power != Cpu4::Power::Run) {
      k.step();
      if (k.power != Cpu4::Power::Run) return;  // still asleep
      if (lowPowerStep_) {  // the step that fell asleep ends with the wake-up
        status(kRunStep);
        stopCore();
        return;
      }
    }
    const uint16_t pc = k.pc;
    if (const uint8_t fl = flags[pc]) {
      if (codeFlags && (fl & kFlagBreak) && !firstInstr_ && --passLeft_ == 0) {
        status(kRunWaitBreak);
        stopCore();
        return;
      }
      if (mode_ == Mode::Trace && (fl & kFlagTrigger) && !traceTriggered_) {
        if (++traceHits_ >= passCount(0x08)) traceTriggered_ = true, tracePost_ += 1;
      }
      if (mode_ == Mode::Timer) {
        if (!timerOpen_ && (fl & kFlagTrigger) && ++timerT_ >= passCount(0x08)) {
          timerOpen_ = true;
          timerS_ = 0;
          timerStart_ = timerCounter();
        } else if (timerOpen_ && (fl & kFlagStop) && ++timerS_ >= passCount(0x30)) {
          const uint64_t end = timerCounter();
          timerOpen_ = false;
          timerT_ = 0;
          if (timerRequests_ > 0) {
            --timerRequests_;
            const uint32_t e = uint32_t(end), s = uint32_t(timerStart_);
            for (uint32_t w : {e & 0xFFFF, e >> 16, s & 0xFFFF, s >> 16})
              reply(uint8_t(w >> 8), uint8_t(w), {kRunTimerMeasure});
          }
        }
      }
    }
    firstInstr_ = false;
    k.stepTraced();
    if (dataBreak && k.nWrites) {
      // Segment byte: the nibble memory's bank (low nibble); address: the
      // nibble's offset in that bank.
      const uint8_t g = ctl8_[0x10], da = ctl8_[0x11], m = ctl8_[0x12], v = ctl8_[0x13];
      for (int w = 0; w < k.nWrites; ++w) {
        const Cpu4::Write& wr = k.writes[w];
        if ((g & 0x0F) == (wr.addr >> 8) && uint8_t(wr.addr) == da && (wr.val & m) == (v & m) &&
            --passLeft_ == 0) {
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

}  // namespace korsim
