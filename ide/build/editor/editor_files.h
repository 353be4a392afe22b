// Files as the editor handles them: bytes in and out (line ends untouched),
// saves that go to a temporary name beside the target and are renamed over
// it, the backup name "*.$$$", time stamps for the disk check, and the list of
// files open in editor windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::editor {

// A file's modification time in nanoseconds; nullopt when it does not exist.
std::optional<std::int64_t> FileTime(const std::string& path);
bool FileExists(const std::string& path);

// The whole file as bytes; nullopt (with *error) when it cannot be read, is
// not a regular file or is larger than a source file may be (64 MB).
std::optional<std::string> ReadFileBytes(const std::string& path, std::string* error = nullptr);

// Writes `data` to a temporary file beside the target, then renames it over
// the target. A symbolic link is followed to the file it names (the link stays
// a link); an existing file's permission bits are kept. On failure the old
// file is untouched, the temporary file is removed and *error says why.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// The backup copy's name: the file name up to its first "." followed by
// ".$$$", in the file's own directory ("/p/v1.2/main.src" -> "/p/v1.2/main.$$$").
std::string BackupPath(const std::string& path);

// The file name without its directory (the window caption).
std::string FileNameOf(const std::string& path);
std::string UpperPath(const std::string& path);
// Paths compared as the system does: without regard to case, either slash.
bool SamePath(const std::string& a, const std::string& b);

// The time stamps an editor window keeps: when it last loaded or saved the
// file, and the time the user last accepted (they differ when a change on disk
// was declined).
struct FileStamps {
  std::int64_t loaded = 0;
  std::int64_t accepted = 0;
  void take(std::int64_t t) { loaded = accepted = t; }
  // Saving must ask the time/date question first.
  bool declinedChange() const { return loaded != accepted; }
};

// What the disk check finds for one window.
enum class DiskChange { kNone, kChanged, kMissing };
DiskChange CheckDisk(const std::string& path, const FileStamps& stamps, std::int64_t* now = nullptr);

// The upper-case full path of every open editor file, in opening order.
class OpenFileList {
 public:
  bool contains(const std::string& path) const;
  void add(const std::string& path);
  void remove(const std::string& path);
  void rename(const std::string& oldPath, const std::string& newPath);
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

// The name of "&New": "NONAME" n ".SRC" with n one above the largest number
// of the open "NONAME" files, or 1 when none is open. `openNames` are the open
// files' names (with or without directory).
std::string NextNonameName(const std::vector<std::string>& openNames);
bool IsNonameFile(const std::string& path);

// Lines of a text as bytes: split at LF, a CR before it removed. A final line
// end gives no empty line after it.
std::vector<std::string_view> SplitLines(std::string_view text);

// The line end a text uses: "\r\n" when its first line end is CR-LF, else "\n".
const char* LineEndOf(std::string_view text);

// What to replace to turn text `from` into `to` while the lines around stay
// untouched: from the start of the first line that differs up to the line end
// (before its break) of the last one, or the text's end. from[start, fromEnd)
// becomes to[start, toEnd); all three equal when the texts are.
struct ChangedSpan {
  std::size_t start = 0, fromEnd = 0, toEnd = 0;
};
ChangedSpan ChangedLines(std::string_view from, std::string_view to);

}  // namespace tarvik::editor
