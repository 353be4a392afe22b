/*
 * Reads a whole file into a string while never holding more than a caller's byte limit, and finds
 * the first binary byte in text. Both public readers go through ReadLimited: it opens without
 * blocking, refuses a directory or an oversized regular file via fstat, then reads in 64 KB chunks
 * until end of file or the limit. ReadRegularFileLimited first stats the path so FIFOs and devices
 * are never opened.
 */
#include "tools/common/readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvik {

// Uses the largest unit that divides the limit exactly: 4194304 gives "4 MB", but 1536 gives "1536
// bytes".
std::string SizeLimitText(std::size_t limit) {
  constexpr std::size_t kKB = 1024, kMB = kKB * 1024;
  if (limit >= kMB && limit % kMB == 0) return std::to_string(limit / kMB) + " MB";
  if (limit >= kKB && limit % kKB == 0) return std::to_string(limit / kKB) + " KB";
  return std::to_string(limit) + (limit == 1 ? " byte" : " bytes");
}

namespace {

bool ReadLimited(const std::string& path, std::size_t limit, std::string* out, std::string* error,
                 bool* tooLarge) {
  out->clear();
  // Also releases the reserved capacity, so a refused file leaves no large buffer behind.
  auto fail = [&](std::string message) {
    out->clear();
    out->shrink_to_fit();
    if (error) *error = std::move(message);
    return false;
  };
  // O_NONBLOCK only for the open: a FIFO without a writer would block it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(path + " is a directory");
  auto failTooLarge = [&] {
    if (tooLarge) *tooLarge = true;
    return fail(path + " is larger than " + SizeLimitText(limit) + ", the most a file of this kind may hold");
  };
  if (S_ISREG(st.st_mode)) {
    // A regular file's size is known: refuse it before reading any of it.
    if (static_cast<unsigned long long>(st.st_size) > limit) return failTooLarge();
    out->reserve(static_cast<std::size_t>(st.st_size));
  }
  // Reads from here on block, so a FIFO with a writer is read until that writer closes it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EISDIR) return fail(path + " is a directory");
      return fail("cannot read " + path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    // Comparing with the room left cannot overflow: with limit 10 and 8 bytes held, a 2-byte chunk
    // fits but a 3-byte chunk fails.
    if (static_cast<std::size_t>(n) > limit - out->size()) return failTooLarge();
    out->append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool ReadFileLimited(const std::string& path, std::size_t limit, std::string* out,
                     std::string* error) {
  return ReadLimited(path, limit, out, error, nullptr);
}

bool ReadRegularFileLimited(const std::string& path, std::size_t limit, std::string* out,
                            std::string* error, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  struct stat st {};
  // A path that stat cannot reach falls through, so the open in ReadLimited reports the reason.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    out->clear();
    if (error) *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  return ReadLimited(path, limit, out, error, tooLarge);
}

std::size_t FirstBinaryLine(std::string_view bytes, unsigned char* bad) {
  std::size_t line = 1;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c >= 0x20 || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == 0x1A) continue;
    if (bad) *bad = c;
    return line;
  }
  return 0;
}

}  // namespace tarvik
