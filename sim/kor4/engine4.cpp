// The protocol engine's KOR4 side: which core serves the target, and the
// page register of its register commands.
#include "ide/link/protocol.h"
#include "sim/engine.h"

namespace korsim {

using namespace tarvik::wire;

bool Engine::selectCore() {
  const bool want = eosVersion_ ? eosFamily_ == "KOR4" : opt_.device.core4 != 0;
  const Core4 c = opt_.device.core4 == 56 ? Core4::K56 : Core4::K57;
  const bool changed = want != kor4_ || (want && cpu4_ && cpu4_->core() != c);
  if (want && (!cpu4_ || cpu4_->core() != c)) {
    cpu4_ = std::make_unique<Cpu4>(c, &core_.code, &cpu_.trace, &cpu_.tracePos);
    cpu4_->setCounters(counters_.get());
  }
  kor4_ = want;
  return changed;
}

int Engine::pagedBank4(int seg) const {
  if (seg != 2 || opt_.device.pasr > 0xFFF) return seg;
  const uint8_t p = cpu4_->readNibble(opt_.device.pasr);
  return p >= 2 ? p : seg;
}

}  // namespace korsim
