// korrun's hold on the simulator's counts (RunCounts lives with the views,
// which the IDE's coverage marks share).
#pragma once

#include "ide/views/run_counts.h"

namespace tarvik {

// The program that brings the simulator says how its counts are read; korrun
// refuses --coverage and --profile while none is set.
void SetSimCountsReader(SimCountsReader reader);
const SimCountsReader& CurrentSimCountsReader();

}  // namespace tarvik
