// Checked output files.
//
// An OutputFile writes to a temporary file in the target's directory and
// renames it over the target on commit(), so a reader never sees a
// half-written file and a failed run leaves no partial output. Every write,
// the flush and the close are checked; the first failure deletes the
// temporary file at once, is remembered as error(), and makes every later
// write and commit() fail. Destroying an uncommitted OutputFile discards it.
// The target itself is only touched by a successful commit(); a stale target
// from an earlier run is the caller's to remove (removeStaleOutput).
// An existing target the user may not write is refused, as fopen would.
// What the target is decides how it is written (classifyOutputTarget): a
// regular file or a new name is replaced atomically; a character device or a
// FIFO (/dev/null, /dev/stdout, a pipe) is written in place, since it cannot be
// renamed over, and never created; a directory, socket or block device is
// refused. A symbolic link keeps pointing at the file it names, which is the
// one written.
//
// Error texts have the form "<target path> <system text>", which the tools
// print as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kor {

// What an output path names once its symbolic links are followed, and so how
// a writer may put new contents there. The IDE's whole-file writer decides
// with it too, so that every program treats a device or a folder alike.
struct OutputTarget {
    enum class Kind {
        New,      // nothing there yet: create it, atomically
        Regular,  // a regular file: replace it, atomically
        Stream,   // a character device or a FIFO, or a descriptor this process has
                  // open (/dev/stdout, /dev/fd/N): write it in place
        Refused,  // a directory, socket, block device, a link loop, an unreachable name
    };
    Kind kind = Kind::Refused;
    std::string path;    // New, Regular: the name the links lead to (the one replaced);
                         // Stream: the name given (the kernel follows its links)
    unsigned mode = 0;   // Regular and Stream: the file's st_mode
    int descriptor = -1; // Stream: the open descriptor the path names, -1 for none
    int error = 0;       // Refused: the system's error number (EISDIR, ELOOP, ENXIO...)
    std::string reason;  // Refused: the text to show ("Is a directory", "Is a socket")
};
OutputTarget classifyOutputTarget(const std::string& path);

// Opens a Stream target for writing in place: no create, no truncation. A
// descriptor the path names is duplicated, so that what is written there lands
// in order with the process's own writes (a redirected standard output);
// otherwise the path must still be a device or FIFO once open. -1 with errno set.
int openStreamTarget(const OutputTarget& target);

class OutputFile {
public:
    OutputFile() = default;
    explicit OutputFile(const std::string& path) { open(path); }
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;

    // Creates the temporary file. Returns false (see error()) on failure.
    // An OutputFile that is open or failed is discarded first.
    bool open(const std::string& path);

    // Appends to the file in place (an existing log kept across runs),
    // creating it when missing. On failure or discard the file is cut back
    // to its length at open, or removed when this call created it. writeAt()
    // is refused in this mode.
    bool openAppend(const std::string& path);

    bool isOpen() const { return fd_ >= 0; }
    // No failure so far (and open).
    bool ok() const { return fd_ >= 0 && error_.empty(); }
    const std::string& error() const { return error_; }
    // The target path as given to open().
    const std::string& path() const { return path_; }
    // Bytes written so far (also the current end of the file).
    uint64_t size() const { return size_; }

    // Appends bytes. False after any failure.
    bool write(const void* data, size_t n);
    bool write(std::string_view s) { return write(s.data(), s.size()); }
    bool put(char c) { return write(&c, 1); }
    bool putU8(uint8_t v) { return write(&v, 1); }
    bool putU16LE(uint16_t v);
    bool putU32LE(uint32_t v);
    // printf-style text.
    bool printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Overwrites bytes already written (a header patched at the end).
    // offset + n must not exceed size().
    bool writeAt(uint64_t offset, const void* data, size_t n);

    // Flushes, closes and renames onto the target. Returns false, deletes
    // the temporary file and keeps the message on any failure (also when an
    // earlier write failed).
    bool commit();
    // Closes and deletes the temporary file; the target is left untouched.
    void discard();

private:
    bool flushBuffer();
    void fail(int err);
    void failText(const std::string& text);
    void closeFd();

    std::string path_;
    std::string temp_;      // temporary name, or "" when writing in place
    std::string target_;    // what the temporary file is renamed to
    std::string error_;
    std::string buf_;
    int fd_ = -1;
    uint64_t size_ = 0;
    bool append_ = false;        // openAppend mode
    bool createdByUs_ = false;   // append mode: the file did not exist
    uint64_t appendBase_ = 0;    // append mode: length at open
};

// True when both names denote the same file: by device and inode when both
// exist, else by their absolute normalized paths. Tools use it to refuse an
// output that is also an input before anything is opened.
bool sameFile(const std::string& a, const std::string& b);

// Deletes a stale output left by an earlier run (a run that ends without
// writing a fresh one must not leave the old one behind). True when no file
// remains at `path`, or when it names a device, FIFO or socket (left alone);
// false and `error` ("<path> <system text>") otherwise.
bool removeStaleOutput(const std::string& path, std::string* error = nullptr);

// Whole-file convenience: writes `bytes` to `path` through an OutputFile.
bool writeFileAtomic(const std::string& path, std::string_view bytes,
                     std::string* error = nullptr);

} // namespace kor
