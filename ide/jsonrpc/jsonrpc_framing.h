// The "Content-Length" framing that the Debug Adapter Protocol and the
// language server protocol share: headers, a blank line, then the body's
// bytes. Standard library only, so every server over such a stream reads its
// input the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik {

// Bodies larger than this are refused: no message of either protocol is near it.
inline constexpr std::size_t kMaxFramedMessage = 16u << 20;
// A header block never grows this long.
inline constexpr std::size_t kMaxFrameHeader = 4096;

// Bytes go in as they arrive; whole message bodies come out. A header that
// makes no sense (no length, a negative, non-numeric or too large one, stray
// bytes or bare line ends before it) is reported once, and the reader then
// resynchronises on the next "Content-Length:" it holds, so the message after
// the damage is still read.
class ContentLengthFramer {
 public:
  enum class Result { None, Message, Error };
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole message's body (Message), nothing yet (None), or damage
  // skipped (Error, with *error saying what it was).
  Result Next(std::string& body, std::string& error);
  std::size_t buffered() const { return buffer_.size(); }

 private:
  // Drops what lies before the next "Content-Length:" after the first byte;
  // without one, the first `damaged` bytes at least and all but a tail that
  // may be the start of a header.
  void resynchronise(std::size_t damaged);
  std::string buffer_;
};

// A body with its header.
std::string FrameContentLength(std::string_view body);

}  // namespace tarvik
