// The server over a pair of file descriptors: framed messages in, framed
// messages out, the debounced diagnostics run between reads. Returns the exit
// status ("exit" after "shutdown": 0; end of input or "exit" alone: 1).
#pragma once

namespace korls {

int Serve(int inFd, int outFd);

}  // namespace korls
