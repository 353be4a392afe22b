/*
 * Relabels a failed outcome as LinkLost when the port hung up or the device was removed.
 */
#include "ide/programming/prog_outcome.h"

#include "ide/link/emulator_link.h"

namespace tarvik {

ProgOutcome JudgedOnLink(const EmulatorLink& link, ProgOutcome outcome) {
  if (!outcome.ok() && (link.portHungUp() || link.deviceRemoved())) outcome.verdict = ProgVerdict::LinkLost;
  return outcome;
}

}  // namespace tarvik
