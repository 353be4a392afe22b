#include "tools/common/output.h"

#include "tools/common/paths.h"

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kor {

namespace {
constexpr size_t kBufferSize = 1 << 16;

bool writeAll(int fd, const char* p, size_t n, int& err) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (w == 0) { err = EIO; return false; }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
} // namespace

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& o) noexcept
    : path_(std::move(o.path_)), temp_(std::move(o.temp_)), target_(std::move(o.target_)),
      error_(std::move(o.error_)), buf_(std::move(o.buf_)), fd_(o.fd_), size_(o.size_),
      append_(o.append_), createdByUs_(o.createdByUs_), appendBase_(o.appendBase_) {
    o.fd_ = -1;
    o.temp_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
    if (this != &o) {
        discard();
        path_ = std::move(o.path_);
        temp_ = std::move(o.temp_);
        error_ = std::move(o.error_);
        target_ = std::move(o.target_);
        buf_ = std::move(o.buf_);
        fd_ = o.fd_;
        size_ = o.size_;
        append_ = o.append_;
        createdByUs_ = o.createdByUs_;
        appendBase_ = o.appendBase_;
        o.fd_ = -1;
        o.temp_.clear();
    }
    return *this;
}

void OutputFile::closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void OutputFile::discard() {
    if (append_ && fd_ >= 0) {
        // Give back exactly what the file held before this run.
        if (createdByUs_) ::unlink(path_.c_str());
        else if (::ftruncate(fd_, static_cast<off_t>(appendBase_)) != 0) { /* nothing more to do */ }
    }
    append_ = false;
    closeFd();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    buf_.clear();
}

void OutputFile::fail(int err) {
    if (error_.empty()) error_ = path_ + " " + std::strerror(err);
    // Drop the partial file at once, whatever the caller does next.
    discard();
}

bool OutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    error_.clear();
    size_ = 0;
    if (path.empty()) { fail(ENOENT); return false; }

    std::string target = path;
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) { fail(EISDIR); return false; }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or pipe cannot be replaced by rename: write it in place.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) { fail(errno); return false; }
        return true;
    }
    if (exists && ::access(path.c_str(), W_OK) != 0) {
        // A file the user may not write is not silently replaced either.
        fail(errno);
        return false;
    }
    if (exists) {
        // Replace what a symbolic link points to, not the link itself.
        struct stat lst;
        if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            if (char* real = ::realpath(path.c_str(), nullptr)) {
                target = real;
                std::free(real);
            }
        }
    }
    std::string dir = dirName(target);
    std::string name = fileName(target);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = dir + "." + name + ".tmp" + std::to_string(::getpid()) + "_" +
                           std::to_string(counter++);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = std::move(temp);
            if (exists) ::fchmod(fd_, st.st_mode & 07777);
            target_ = std::move(target);
            return true;
        }
        if (errno != EEXIST) { fail(errno); return false; }
    }
    fail(EEXIST);
    return false;
}

bool OutputFile::openAppend(const std::string& path) {
    discard();
    path_ = path;
    error_.clear();
    size_ = 0;
    if (path.empty()) { fail(ENOENT); return false; }
    struct stat st;
    bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) { fail(EISDIR); return false; }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) { fail(errno); return false; }
    append_ = true;
    createdByUs_ = !existed;
    appendBase_ = 0;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) appendBase_ = static_cast<uint64_t>(st.st_size);
    else createdByUs_ = false; // never remove a device or pipe
    return true;
}

bool OutputFile::flushBuffer() {
    if (buf_.empty()) return true;
    int err = 0;
    if (!writeAll(fd_, buf_.data(), buf_.size(), err)) { fail(err); return false; }
    buf_.clear();
    return true;
}

bool OutputFile::write(const void* data, size_t n) {
    if (!ok()) return false;
    if (n >= kBufferSize) {
        // A large block goes straight to the file instead of through the buffer.
        if (!flushBuffer()) return false;
        int err = 0;
        if (!writeAll(fd_, static_cast<const char*>(data), n, err)) { fail(err); return false; }
        size_ += n;
        return true;
    }
    buf_.append(static_cast<const char*>(data), n);
    size_ += n;
    if (buf_.size() >= kBufferSize) return flushBuffer();
    return true;
}

bool OutputFile::putU16LE(uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    return write(b, 2);
}

bool OutputFile::putU32LE(uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return write(b, 4);
}

bool OutputFile::printf(const char* fmt, ...) {
    if (!ok()) return false;
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) { fail(EINVAL); return false; }
    if (static_cast<size_t>(n) < sizeof small) return write(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    return write(big.data(), static_cast<size_t>(n));
}

bool OutputFile::writeAt(uint64_t offset, const void* data, size_t n) {
    if (!ok()) return false;
    if (append_ || offset > size_ || n > size_ - offset) { fail(EINVAL); return false; }
    // Patch the buffered tail in memory, flush, then the part already on disk.
    uint64_t onDisk = size_ - buf_.size();
    const char* p = static_cast<const char*>(data);
    for (size_t i = 0; i < n; ++i) {
        uint64_t at = offset + i;
        if (at >= onDisk) buf_[static_cast<size_t>(at - onDisk)] = p[i];
    }
    if (offset >= onDisk) return true;
    size_t diskPart = static_cast<size_t>(std::min<uint64_t>(n, onDisk - offset));
    size_t done = 0;
    while (done < diskPart) {
        ssize_t w = ::pwrite(fd_, p + done, diskPart - done, static_cast<off_t>(offset + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        if (w == 0) { fail(EIO); return false; }
        done += static_cast<size_t>(w);
    }
    return true;
}

namespace {

// Puts the finished temporary file in the target's place.  An existing target is swapped
// with it and the old contents removed: as atomic as a rename over the target (the name
// always holds the old or the new file), but a rename over an existing file makes some
// file systems write the new file's data out at once, which costs a build about a
// millisecond per megabyte written.  Where the swap is not supported, a plain rename.
bool replaceWith(const std::string& temp, const std::string& target) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temp.c_str());  // now the old file; should it stay, it is only a stale temporary
        return true;
    }
#endif
    return ::rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace

bool OutputFile::commit() {
    if (fd_ < 0) {
        if (error_.empty()) error_ = path_ + " " + std::strerror(EBADF);
        return false;
    }
    if (!error_.empty() || !flushBuffer()) { discard(); return false; }
    append_ = false;  // from here on the appended text is kept
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) { fail(errno); return false; }
    if (!temp_.empty()) {
        if (!replaceWith(temp_, target_)) { fail(errno); return false; }
        temp_.clear();
    }
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::string sa = toSlash(a), sb = toSlash(b);
    struct stat x, y;
    if (::stat(sa.c_str(), &x) == 0 && ::stat(sb.c_str(), &y) == 0)
        return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    return makeAbsolute(sa) == makeAbsolute(sb);
}

bool removeStaleOutput(const std::string& path, std::string* error) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (error) *error = path + " " + std::strerror(errno);
    return false;
}

bool writeFileAtomic(const std::string& path, std::string_view bytes, std::string* error) {
    OutputFile f(path);
    bool good = f.write(bytes) && f.commit();
    if (!good && error) *error = f.error();
    return good;
}

} // namespace kor
