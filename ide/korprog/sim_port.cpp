#include "ide/korprog/sim_port.h"

#include "sim/inproc.h"
#include "sim/programmer.h"

namespace tarvik {

bool RegisterSimProgrammer(const ProgSimRequest& r, std::string* error) {
  korsim::PartFault fault = korsim::PartFault::None;
  if (!r.partFault.empty() && !korsim::parsePartFault(r.partFault, fault)) {
    *error = "--part-fault must be notblank, verify or protected, not \"" + r.partFault + "\"";
    return false;
  }
  korsim::registerFreshSimPort(r.model, r.root, r.device);
  // The port is not open yet: the engine may be set up directly.
  korsim::Programmer& p = korsim::simEngine().programmer();
  if (!r.partFile.empty() && !p.loadPart(r.partFile, error)) return false;
  p.fault = fault;
  return true;
}

}  // namespace tarvik
