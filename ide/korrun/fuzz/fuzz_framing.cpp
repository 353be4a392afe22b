// Arbitrary bytes into the Content-Length reader of korrun --dap, cut into
// reads of varying size (the first byte picks the cut), then one well-formed
// message. Checks: what the reader holds stays bounded, and when the damage
// names no header of its own the message after it still comes out whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ide/jsonrpc/jsonrpc_framing.h"

namespace {

bool holdsLengthHeader(std::string_view s) {
  constexpr std::string_view name = "content-length:";
  return std::search(s.begin(), s.end(), name.begin(), name.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != s.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = 1 + data[0] % 64;
  const std::string_view damage(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string marker = R"({"seq":424242,"type":"request","command":"threads"})";

  tarvik::ContentLengthFramer f;
  bool found = false;
  auto drain = [&] {
    for (;;) {
      std::string body, error;
      const auto r = f.Next(body, error);
      if (r == tarvik::ContentLengthFramer::Result::None) break;
      if (r == tarvik::ContentLengthFramer::Result::Error && error.empty()) std::abort();
      if (r == tarvik::ContentLengthFramer::Result::Message && body == marker) found = true;
    }
    // A header and one body at most wait in the reader.
    if (f.buffered() > tarvik::kMaxFrameHeader + 4 + tarvik::kMaxFramedMessage) std::abort();
  };
  for (std::size_t at = 0; at < damage.size(); at += cut) {
    f.Feed(damage.substr(at, cut));
    drain();
  }
  f.Feed(tarvik::FrameContentLength(marker));
  drain();
  if (!holdsLengthHeader(damage) && !found) std::abort();
  return 0;
}
