// The language server: LSP messages in (already unframed), messages out through
// a callback. Single-threaded: diagnostics are debounced by time and run when the
// main loop calls RunDue(), or at once by Flush() (tests; the "korls/flush"
// request does the same for a client).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ide/lang/uri.h"

namespace korls {

// JSON-RPC error numbers used in answers (LSP names).
namespace rpc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerNotInitialized = -32002;
inline constexpr int kRequestFailed = -32803;
}  // namespace rpc

class Server {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(const nlohmann::json&)>;

  explicit Server(Sink send);
  ~Server();

  // One message body as it came off the wire (invalid JSON answers a parse error).
  void HandleBody(std::string_view body);
  void Handle(const nlohmann::json& message);

  std::optional<Clock::time_point> NextDue() const;
  void RunDue(Clock::time_point now);
  void Flush();

  bool exitRequested() const { return exit_; }
  int exitCode() const { return shutdown_ ? 0 : 1; }

  // Wait after a change before the assembler runs.
  void setDebounce(std::chrono::milliseconds d) { debounce_ = d; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Sink send_;
  bool initialized_ = false, shutdown_ = false, exit_ = false;
  std::chrono::milliseconds debounce_{200};
  friend struct Impl;
};

}  // namespace korls
