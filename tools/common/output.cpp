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

namespace {

// The descriptor of this process a path names: /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/<our pid>/fd/N; -1 otherwise.
int descriptorNamed(const std::string& p) {
    if (p == "/dev/stdin") return 0;
    if (p == "/dev/stdout") return 1;
    if (p == "/dev/stderr") return 2;
    std::string rest;
    for (const std::string prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                     "/proc/" + std::to_string(::getpid()) + "/fd/"})
        if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0) rest = p.substr(prefix.size());
    if (rest.empty() || rest.size() > 6 || rest.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(rest);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

OutputTarget classifyOutputTarget(const std::string& path) {
    OutputTarget t;
    auto refuse = [&](int err, std::string reason) {
        t.kind = OutputTarget::Kind::Refused;
        t.error = err;
        t.reason = reason.empty() ? std::string(std::strerror(err)) : std::move(reason);
        return t;
    };
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // Opened by the name given: /dev/stdout names a pipe or terminal
            // through a link no text can follow ("pipe:[...]").
            t.path = path;
            t.mode = st.st_mode;
            if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) t.kind = OutputTarget::Kind::Stream;
            else if (S_ISDIR(st.st_mode)) return refuse(EISDIR, {});
            else if (S_ISSOCK(st.st_mode)) return refuse(ENXIO, "Is a socket");
            else if (S_ISBLK(st.st_mode)) return refuse(ENOTSUP, "Is a block device");
            else return refuse(ENOTSUP, "Is not a file");
            return t;
        }
    } else if (errno != ENOENT) {
        return refuse(errno, {});
    }
    // A regular file or nothing yet: follow the last component's links one by
    // one, so that the file replaced (or created, for a dangling link) is the
    // one the links lead to and the links stay links.
    std::string p = path;
    for (int hops = 0;; ++hops) {
        if (const int fd = descriptorNamed(p); fd >= 0 && ::fcntl(fd, F_GETFD) != -1) {
            // A descriptor already open (a redirected standard output): written
            // where it stands, not replaced under the process that holds it.
            t.kind = OutputTarget::Kind::Stream;
            t.path = path;
            t.descriptor = fd;
            return t;
        }
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return refuse(errno, {});
            t.kind = OutputTarget::Kind::New;
            t.path = p;
            return t;
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (hops >= 40) return refuse(ELOOP, {});
        std::string next(PATH_MAX, '\0');
        const ssize_t n = ::readlink(p.c_str(), next.data(), next.size());
        if (n < 0) return refuse(errno, {});
        next.resize(static_cast<size_t>(n));
        p = next.empty() || next[0] == '/' ? next : parentOf(p) + "/" + next;
    }
    // Changed while it was looked at: only a regular file is replaced.
    if (!S_ISREG(st.st_mode)) return refuse(EAGAIN, "changed while it was being written");
    t.kind = OutputTarget::Kind::Regular;
    t.path = p;
    t.mode = st.st_mode;
    return t;
}

int openStreamTarget(const OutputTarget& target) {
    if (target.descriptor >= 0) {
        const int flags = ::fcntl(target.descriptor, F_GETFL);
        if (flags == -1) return -1;
        if ((flags & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
        return ::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
    }
    const std::string& path = target.path;
    // A FIFO blocks here until someone reads it, as a shell's redirection does.
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        // Replaced by something else since it was looked at: not ours to write.
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    return fd;
}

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
        if (createdByUs_) ::unlink(target_.c_str());
        else if (::ftruncate(fd_, static_cast<off_t>(appendBase_)) != 0) { /* nothing more to do */ }
    }
    append_ = false;
    closeFd();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    buf_.clear();
}

void OutputFile::fail(int err) { failText(std::strerror(err)); }

void OutputFile::failText(const std::string& text) {
    if (error_.empty()) error_ = path_ + " " + text;
    // Drop the partial file at once, whatever the caller does next.
    discard();
}

bool OutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    error_.clear();
    size_ = 0;
    if (path.empty()) { fail(ENOENT); return false; }

    const OutputTarget t = classifyOutputTarget(path);
    switch (t.kind) {
    case OutputTarget::Kind::Refused:
        failText(t.reason);
        return false;
    case OutputTarget::Kind::Stream:
        // A device or pipe cannot be replaced by rename: write it in place.
        fd_ = openStreamTarget(t);
        if (fd_ < 0) { fail(errno); return false; }
        return true;
    case OutputTarget::Kind::Regular:
        if (::access(t.path.c_str(), W_OK) != 0) {
            // A file the user may not write is not silently replaced either.
            fail(errno);
            return false;
        }
        break;
    case OutputTarget::Kind::New:
        break;
    }
    const bool exists = t.kind == OutputTarget::Kind::Regular;
    std::string dir = dirName(t.path);
    std::string name = fileName(t.path);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = dir + "." + name + ".tmp" + std::to_string(::getpid()) + "_" +
                           std::to_string(counter++);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = std::move(temp);
            if (exists) ::fchmod(fd_, t.mode & 07777);
            target_ = t.path;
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
    const OutputTarget t = classifyOutputTarget(path);
    if (t.kind == OutputTarget::Kind::Refused) { failText(t.reason); return false; }
    const bool existed = t.kind != OutputTarget::Kind::New;
    fd_ = t.kind == OutputTarget::Kind::Stream
              ? openStreamTarget(t)
              : ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) { fail(errno); return false; }
    append_ = true;
    target_ = t.path;
    createdByUs_ = !existed;
    appendBase_ = 0;
    struct stat st;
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
    // A device or FIFO named as the output (-o /dev/null) holds nothing stale
    // and is never removed.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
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
