/*
 * Implements the editor's file helpers. File times come from stat in nanoseconds, and reads and
 * saves go through the shared size-limited and replace-file helpers. Path helpers work on names
 * and compare without regard to case. OpenFileList stores every path upper-cased, so contains,
 * add, remove and rename all compare after UpperPath. CheckDisk compares a fresh FileTime with the
 * window's accepted stamp. ChangedLines widens the changed bytes to whole lines so the lines
 * around keep their marks.
 */
#include "ide/build/editor/editor_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "ide/workspace/ini.h"
#include "tools/common/readfile.h"

namespace tarvik::editor {

namespace fs = std::filesystem;

std::optional<std::int64_t> FileTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds scaled to nanoseconds plus the nanosecond part; a directory also gets a time here,
  // unlike FileExists.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> ReadFileBytes(const std::string& path, std::string* error) {
  std::string data;
  if (!ReadRegularFileLimited(path, kMaxSourceFileSize, &data, error)) return std::nullopt;
  return data;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error) {
  AtomicWriteFailure failure;
  if (ReplaceFileContents(path, data, failure)) return true;
  // With a null error the reason is dropped and only false is returned.
  if (error) *error = failure.target + ": " + failure.Text();
  return false;
}

std::string BackupPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The first dot of the name part only, so "a.b.src" gives "a.$$$" and a dot in a directory name
  // is never taken.
  const std::size_t dot = path.find('.', nameStart);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + ".$$$";
}

std::string FileNameOf(const std::string& path) {
  const std::size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string UpperPath(const std::string& path) {
  std::string s = path;
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool SamePath(const std::string& a, const std::string& b) {
  // No slash or case folding can change the length, so unequal sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == '\\') x = '/';
    if (y == '\\') y = '/';
    if (std::toupper(static_cast<unsigned char>(x)) != std::toupper(static_cast<unsigned char>(y)))
      return false;
  }
  return true;
}

DiskChange CheckDisk(const std::string& path, const FileStamps& stamps, std::int64_t* now) {
  const auto t = FileTime(path);
  if (!t) return DiskChange::kMissing;
  // *now is written only when the file exists.
  if (now) *now = *t;
  return *t != stamps.accepted ? DiskChange::kChanged : DiskChange::kNone;
}

bool OpenFileList::contains(const std::string& path) const {
  const std::string key = UpperPath(path);
  return std::find(paths_.begin(), paths_.end(), key) != paths_.end();
}

void OpenFileList::add(const std::string& path) {
  // A path already listed in any case is not added twice.
  if (!contains(path)) paths_.push_back(UpperPath(path));
}

void OpenFileList::remove(const std::string& path) {
  const std::string key = UpperPath(path);
  // Every entry equal to the upper-cased path is erased.
  paths_.erase(std::remove(paths_.begin(), paths_.end(), key), paths_.end());
}

void OpenFileList::rename(const std::string& oldPath, const std::string& newPath) {
  const std::string key = UpperPath(oldPath);
  for (std::string& p : paths_)
    if (p == key) p = UpperPath(newPath);
}

bool IsNonameFile(const std::string& path) {
  // Any name starting with "NONAME" in any case counts, whatever its extension.
  return UpperPath(FileNameOf(path)).rfind("NONAME", 0) == 0;
}

std::string NextNonameName(const std::vector<std::string>& openNames) {
  int largest = 0;
  for (const std::string& name : openNames) {
    const std::string n = UpperPath(FileNameOf(name));
    // The shortest match is "NONAME" plus one digit plus ".SRC", 11 characters; the digits lie
    // between offset 6 and the last 4 characters.
    if (n.size() < 11 || n.rfind("NONAME", 0) != 0 || n.compare(n.size() - 4, 4, ".SRC") != 0) continue;
    const std::string digits = n.substr(6, n.size() - 10);
    // At most six digits keeps stoi within int range.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    largest = std::max(largest, std::stoi(digits));
  }
  // With "NONAME3.SRC" and "dir/noname7.src" open this gives "NONAME8.SRC".
  return "NONAME" + std::to_string(largest + 1) + ".SRC";
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Empty text gives no lines, and "a\n" gives one.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = next;
  }
  return lines;
}

const char* LineEndOf(std::string_view text) {
  const std::size_t lf = text.find('\n');
  // Only the first line end decides, and a LF at offset 0 has no CR before it.
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

ChangedSpan ChangedLines(std::string_view from, std::string_view to) {
  const std::size_t n = std::min(from.size(), to.size());
  std::size_t same = 0;
  while (same < n && from[same] == to[same]) ++same;
  // Identical texts: an empty span at their end.
  if (same == from.size() && same == to.size()) return {same, same, same};
  std::size_t tail = 0;
  while (tail < n - same && from[from.size() - 1 - tail] == to[to.size() - 1 - tail]) ++tail;
  ChangedSpan span;
  span.start = from.rfind('\n', same == 0 ? std::string_view::npos : same - 1);
  // The start of the line holding the first differing byte, or 0 on the first line.
  span.start = same == 0 || span.start == std::string_view::npos ? 0 : span.start + 1;
  // Up to the first line break of the common tail: a mark on the last changed
  // line stays on it, as no line break is taken away under it.
  span.fromEnd = from.size() - tail;
  span.toEnd = to.size() - tail;
  const std::size_t lineEnd = from.find('\n', span.fromEnd);
  if (lineEnd == std::string_view::npos) {
    span.fromEnd = from.size();
    span.toEnd = to.size();
  } else {
    // The tail is common to both texts, so the same distance to from's next LF also moves toEnd:
    // "x\nab\ncd" to "x\nAb\ncd" gives start 2, fromEnd 4, toEnd 4.
    span.toEnd += lineEnd - span.fromEnd;
    span.fromEnd = lineEnd;
  }
  // A CR of a CR-LF stays with its LF.
  while (span.fromEnd > span.start && span.toEnd > span.start && from[span.fromEnd - 1] == '\r' &&
         to[span.toEnd - 1] == '\r' && span.fromEnd < from.size() && from[span.fromEnd] == '\n') {
    --span.fromEnd;
    --span.toEnd;
  }
  return span;
}

}  // namespace tarvik::editor
