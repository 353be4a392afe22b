// Reading whole files into memory with an upper bound on their size.
//
// Every reader of the IDE that takes a file whole (settings, projects, device
// descriptions, hex images, list files) goes through ReadFileLimited, so a
// file that never ends (/dev/zero, a FIFO fed forever) or a wrong file picked
// by mistake costs at most its limit in memory, and the user is told which file
// it was and what the limit is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik {

// Project, settings ("voka.env", the registry file) and device description files.
inline constexpr std::size_t kMaxSettingsFileSize = std::size_t{4} << 20;
// Hex images and system files.
inline constexpr std::size_t kMaxImageFileSize = std::size_t{64} << 20;
// Merged list and symbol information files of the debug information.
inline constexpr std::size_t kMaxListFileSize = std::size_t{64} << 20;
// Source files the editor opens: as large as the sources the list reader shows.
inline constexpr std::size_t kMaxSourceFileSize = kMaxListFileSize;

// Reads the whole file at `path` into *out. The size stat() reports is not
// trusted (a character device reports 0, a FIFO has none): the file is read
// until its end or until it has given more than `limit` bytes. A FIFO that no
// one writes to reads as empty instead of blocking.
// False on failure with *out empty and *error (when given) one of
//   "cannot open <path>: <reason>"
//   "<path> is a directory"
//   "cannot read <path>: <reason>"
//   "<path> is larger than <limit>, the most a file of this kind may hold"
// where <limit> reads "4 MB", "64 MB", "512 KB" or "<n> bytes".
bool ReadFileLimited(const std::string& path, std::size_t limit, std::string* out,
                     std::string* error = nullptr);

// ReadFileLimited for readers that must never wait on a FIFO or read a device
// that may not end: anything but a regular file (or a directory, refused as
// above) is refused before it is opened, with
//   "cannot read <path>: not a regular file"
// *tooLarge (when given) is set when the failure was the limit, for callers
// that word that case their own way.
bool ReadRegularFileLimited(const std::string& path, std::size_t limit, std::string* out,
                            std::string* error = nullptr, bool* tooLarge = nullptr);

// The limit as it is shown in messages: "4 MB", "512 KB", "100 bytes".
std::string SizeLimitText(std::size_t limit);

// Text files hold printable characters, tabs, line ends, form feeds and perhaps
// a DOS end-of-file mark (1A); any other control character, a NUL above all,
// means binary data. Returns the 1-based line of the first such byte, 0 when
// all of `bytes` is text; *bad (when given) receives the byte.
std::size_t FirstBinaryLine(std::string_view bytes, unsigned char* bad = nullptr);

}  // namespace tarvik
