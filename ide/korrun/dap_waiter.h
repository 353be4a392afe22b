// The waiter of korrun --dap's link: the console waiter with the client's
// input watched as well (PollWaiter::inputFd), so that requests keep being read
// while the link waits for the target (a pause must reach Debugger::Stop
// during a run).
#pragma once

#include "ide/link/waiter.h"

namespace tarvik {

using DapWaiter = PollWaiter;

}  // namespace tarvik
