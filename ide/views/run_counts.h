// The simulator's counts as the views read them: the session's interface
// (ide/session/sim_counts.h), which the programs that link the simulator fill.
#pragma once

#include "ide/session/sim_counts.h"
