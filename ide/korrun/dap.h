// korrun --dap: the Debug Adapter Protocol on standard input and output, so
// that an editor's debugger drives the same debug session as the IDE. One
// more host of the session core, a sibling of the --script runner.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "ide/jsonrpc/jsonrpc_framing.h"
#include "ide/korrun/korrun.h"

namespace tarvik {

// The protocol's framing, shared with any other server of the same framing.
using DapFramer = ContentLengthFramer;
inline std::string FrameDapMessage(const std::string& json) { return FrameContentLength(json); }
inline constexpr std::size_t kMaxDapMessage = kMaxFramedMessage;

class DapServer {
 public:
  DapServer(std::ostream& out, SimPortHook registerSim);
  ~DapServer();
  DapServer(const DapServer&) = delete;
  DapServer& operator=(const DapServer&) = delete;

  // The client's bytes: every whole message is handled in order.
  void Feed(std::string_view bytes);
  // Serves the client on a descriptor until it disconnects or its input
  // ends; the exit status (0 after a disconnect).
  int Serve(int inFd);
  // The client asked to disconnect (or the input ended).
  bool finished() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// korrun --dap: serves standard input (fd 0) when `in` is std::cin, else the
// whole of `in`.
int RunDap(std::istream& in, std::ostream& out, std::ostream& err, const SimPortHook& registerSim);

}  // namespace tarvik
