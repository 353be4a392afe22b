/*
 * Loads a file whole into memory through POSIX calls and cuts the bytes into lines or into
 * blank-separated words. LineReader keeps the bytes, an end offset at the first 0x1A byte, a read
 * position and a line counter. Each open ends in setEnd, which resets position and count, so next
 * starts again from the first line. splitLines and splitWords are one-shot helpers over a buffer.
 */
#include <cctype>
#include "tools/common/textfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kor {

bool readFileBytes(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + " " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // A directory can be opened read-only, so it is refused here with the EISDIR text instead of
    // failing later in read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = path + " " + std::strerror(EISDIR);
        return false;
    }
    // The size is only a capacity hint for regular files: reading goes on until read returns 0, so
    // pipes and devices are still read whole.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) { bytes.append(buf, static_cast<size_t>(n)); continue; }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // errno is saved before close, which may overwrite it.
        int err = errno;
        ::close(fd);
        // A failed read leaves `bytes` empty, so openFile then sets end_ to 0 and the reader has
        // no lines.
        bytes.clear();
        error = path + " " + std::strerror(err);
        return false;
    }
    ::close(fd);
    return true;
}

std::vector<TextLine> splitLines(std::string_view bytes, size_t limit) {
    LineReader r = LineReader::fromBuffer(bytes);
    r.setLimit(limit);
    std::vector<TextLine> out;
    for (TextLine l; r.next(l);) out.push_back(std::move(l));
    return out;
}

const char* detectLineEnd(std::string_view bytes) {
    size_t lf = bytes.find('\n');
    if (lf != std::string_view::npos && lf > 0 && bytes[lf - 1] == '\r') return "\r\n";
    return "\n";
}

void LineReader::setEnd() {
    // Everything from the first 0x1A on is ignored: "a\nb\x1Ac" gives end_ 3 and the lines "a" and
    // "b".
    size_t eof = data_.find('\x1a');
    end_ = eof == std::string::npos ? data_.size() : eof;
    pos_ = 0;
    number_ = 0;
}

bool LineReader::openFile(const std::string& path, std::string& error) {
    bool ok = readFileBytes(path, data_, error);
    setEnd();
    return ok;
}

void LineReader::openBuffer(std::string_view bytes) {
    data_.assign(bytes.data(), bytes.size());
    setEnd();
}

void LineReader::openBuffer(std::string&& bytes) {
    data_ = std::move(bytes);
    setEnd();
}

LineReader LineReader::fromBuffer(std::string_view bytes) {
    LineReader r;
    r.openBuffer(bytes);
    return r;
}

bool LineReader::next(TextLine& line) {
    if (pos_ >= end_) return false;
    const char* base = data_.data();
    const void* hit = std::memchr(base + pos_, '\n', end_ - pos_);
    size_t stop = hit ? static_cast<size_t>(static_cast<const char*>(hit) - base) : end_;
    size_t len = stop - pos_;
    line.hadEol = hit != nullptr;
    // Only a CR just before the LF is dropped. "ab\r\n" has its LF at offset 3, so len goes from 3
    // to 2 and the text is "ab". A CR on a last line with no LF stays in the text.
    if (line.hadEol && len > 0 && base[stop - 1] == '\r') --len;
    line.text.assign(base + pos_, len);
    line.number = ++number_;
    // The limit is compared with the length after the CR is dropped.
    line.tooLong = limit_ != 0 && len > limit_;
    // pos_ moves past the LF. When the LF is the last byte, pos_ equals end_ and the next call
    // returns false, so no empty line follows it.
    pos_ = hit ? stop + 1 : end_;
    return true;
}

std::vector<std::string> splitWords(std::string_view bytes) {
  // Words are taken only up to the first 0x1A byte, as in LineReader.
  if (size_t stop = bytes.find('\x1A'); stop != std::string_view::npos) bytes = bytes.substr(0, stop);
  std::vector<std::string> words;
  size_t i = 0;
  while (i < bytes.size()) {
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
    size_t j = i;
    while (j < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[j]))) ++j;
    if (j > i) words.emplace_back(bytes.substr(i, j - i));
    i = j;
  }
  return words;
}

} // namespace kor
