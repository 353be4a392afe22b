/*
 * Buffers incoming bytes and cuts out Content-Length framed bodies. Next drops blank lines between
 * messages, looks for the blank line that ends the headers, and reads each header line; only
 * Content-Length matters, and it must be 1 to 9 digits. It then waits until the whole body has
 * arrived. A bad header block is reported once, and resynchronise discards bytes until the next
 * header name after the first byte, or keeps a tail that could be the start of one.
 * FrameContentLength writes the matching frame for an outgoing body.
 */
#include "ide/jsonrpc/jsonrpc_framing.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tarvik {

namespace {

// Held in lower case and compared with case folded; its 15 characters include the colon, so a name
// only matches when the colon follows it directly.
constexpr std::string_view kLengthName = "content-length:";

bool sameNoCase(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Where "Content-Length:" (any case) next begins at or after `from`.
std::size_t findLengthHeader(const std::string& s, std::size_t from) {
  // from is clamped to the buffer's size so the start iterator never goes past end().
  const auto it = std::search(s.begin() + static_cast<std::ptrdiff_t>(std::min(from, s.size())),
                              s.end(), kLengthName.begin(), kLengthName.end(), sameNoCase);
  return it == s.end() ? std::string::npos : static_cast<std::size_t>(it - s.begin());
}

std::string trimmed(std::string_view v) {
  const std::size_t b = v.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  // For example, "  42 \t" gives "42"; a value of only spaces and tabs gives an empty string.
  return std::string(v.substr(b, v.find_last_not_of(" \t") - b + 1));
}

}  // namespace

void ContentLengthFramer::resynchronise(std::size_t damaged) {
  // Searching from 1 skips a damaged header that starts at position 0; starting at 0 would find it
  // again and drop nothing.
  const std::size_t next = findLengthHeader(buffer_, 1);
  if (next != std::string::npos) {
    buffer_.erase(0, next);
    return;
  }
  // Keep the end that may be the first bytes of a header still arriving,
  // but never the damage itself.
  std::size_t keep = std::min(kLengthName.size() - 1, buffer_.size());
  for (; keep > 0; --keep)
    if (std::equal(buffer_.end() - static_cast<std::ptrdiff_t>(keep), buffer_.end(),
                   kLengthName.begin(), sameNoCase))
      break;
  std::size_t drop = buffer_.size() - keep;
  // At least `damaged` bytes go, even when a kept tail overlaps the bad header block.
  drop = std::max(drop, std::min(damaged, buffer_.size()));
  buffer_.erase(0, drop);
}

ContentLengthFramer::Result ContentLengthFramer::Next(std::string& body, std::string& error) {
  // Line ends between messages carry nothing (some clients send them).
  const std::size_t first = buffer_.find_first_not_of("\r\n");
  buffer_.erase(0, first == std::string::npos ? buffer_.size() : first);
  const std::size_t end = buffer_.find("\r\n\r\n");
  // A terminator beyond 4096 bytes counts as none.
  if (end == std::string::npos || end > kMaxFrameHeader) {
    // Without a terminator, this waits for more bytes until the buffer exceeds kMaxFrameHeader,
    // and only then reports an error.
    if (buffer_.size() <= kMaxFrameHeader) return Result::None;
    error = "a message header without its end (\\r\\n\\r\\n)";
    resynchronise(1);
    return Result::Error;
  }
  std::optional<std::size_t> length;
  std::string bad;
  const std::string_view headers(buffer_.data(), end);
  // The `<=` lets the last line, which has no newline of its own, be read.
  for (std::size_t at = 0; at <= headers.size() && bad.empty();) {
    std::size_t eol = headers.find('\n', at);
    if (eol == std::string_view::npos) eol = headers.size();
    std::string_view line = headers.substr(at, eol - at);
    at = eol + 1;
    // Removing a trailing '\r' lets lines ending in either CRLF or a bare LF parse the same way.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      bad = "the header line \"" + std::string(line.substr(0, 80)) + "\" has no ':'";
      break;
    }
    std::string name(line.substr(0, colon + 1));
    if (name.size() != kLengthName.size() ||
        !std::equal(name.begin(), name.end(), kLengthName.begin(), sameNoCase))
      continue;  // Content-Type and the like
    const std::string value = trimmed(line.substr(colon + 1));
    // Nine digits at most keeps stoul under 1e9, so it cannot overflow; signs and other characters
    // fail the digit test. If Content-Length appears twice, the last value wins.
    if (value.empty() || value.size() > 9 ||
        !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
      bad = "Content-Length \"" + value.substr(0, 40) + "\" is not a number";
      break;
    }
    length = std::stoul(value);
  }
  if (bad.empty() && !length) bad = "a message without Content-Length";
  if (bad.empty() && *length > kMaxFramedMessage)
    bad = "a message of " + std::to_string(*length) + " bytes is too long";
  if (!bad.empty()) {
    error = bad;
    // Passing end + 4 drops the whole bad header block when no later header name is found.
    resynchronise(end + 4);
    return Result::Error;
  }
  // For example, "Content-Length: 2\r\n\r\n{}" has end 17, so it needs 17 + 4 + 2 = 23 bytes
  // before the body comes out.
  if (buffer_.size() < end + 4 + *length) return Result::None;
  body = buffer_.substr(end + 4, *length);
  buffer_.erase(0, end + 4 + *length);
  return Result::Message;
}

std::string FrameContentLength(std::string_view body) {
  // Writes just the one header with a blank line after it, which Next reads back as a single
  // message.
  std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  framed.append(body);
  return framed;
}

}  // namespace tarvik
