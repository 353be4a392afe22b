// Initialisation files: "[Section]" lines and "key=value" lines.
//
// Section and key names match without regard to case. A document keeps every
// line it was read from (comments, blank lines, unknown sections, the line end
// of each line) so a rewrite changes only the values that were set. Saving goes
// through a temporary file in the same directory and a rename, so a failed write
// leaves the old file as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvik {

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
std::string Trim(std::string_view s);

// Parses a whole decimal integer (optional sign, blanks around it); nullopt when
// the text is not one or does not fit in 32 bits.
std::optional<int32_t> ParseInt(std::string_view text);
// A line number as users type it and tools print it: digits only (blanks
// around them), at most nine.
std::optional<int> ParseLineNumber(std::string_view text);

class IniFile {
 public:
  IniFile() = default;

  // Parses text already in memory (used by Load and by tests).
  static IniFile Parse(std::string_view bytes);

  // Reads a file. A missing file gives an empty document and returns false with
  // *error empty; an unreadable one, or one larger than kMaxSettingsFileSize,
  // returns false with a message in *error.
  bool Load(const std::string& path, std::string* error = nullptr);

  // Writes the document to a temporary file beside `path` and renames it over
  // `path`. On failure the old file is untouched and *error says why.
  bool Save(const std::string& path, std::string* error = nullptr) const;

  std::string Serialize() const;

  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const;
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view def = {}) const;
  // A missing key or a value that is not a whole integer gives `def`.
  int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;
  // Any non-zero integer is true.
  bool GetBool(std::string_view section, std::string_view key, bool def) const;

  // Changes the first line of the key in place, or adds the key at the end of the
  // section (the section is created at the end of the file when missing).
  void Set(std::string_view section, std::string_view key, std::string_view value);
  void SetInt(std::string_view section, std::string_view key, int64_t value);
  void SetBool(std::string_view section, std::string_view key, bool value);

  void EraseKey(std::string_view section, std::string_view key);
  // Removes every section of that name with all its lines.
  void EraseSection(std::string_view section);
  // Empties a section (all copies of it) and leaves one empty section where the
  // first copy was, so that keys set afterwards keep the section's place.
  void ClearSection(std::string_view section);

  // All keys of a section (every copy of it), upper-cased, first value wins:
  // for reading long numbered lists without a scan per key.
  std::unordered_map<std::string, std::string> KeyMap(std::string_view section) const;

  // Section names in file order (duplicates included).
  std::vector<std::string> Sections() const;
  // Keys of the first section of that name, in file order.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  // Line end used for lines this document adds ("\n" unless the file used "\r\n").
  const std::string& NewLineEnd() const { return eol_; }
  void SetNewLineEnd(std::string eol) { eol_ = std::move(eol); }

 private:
  struct Line {
    std::string text;  // without the line end
    std::string eol;   // "\r\n", "\n" or "" (last line without an end)
  };
  // Positions of the section headers (index into lines_); the lines before the
  // first header belong to no section and are never looked up.
  std::vector<size_t> SectionStarts(std::string_view section) const;
  size_t SectionEnd(size_t header) const;
  std::optional<size_t> FindKeyLine(std::string_view section, std::string_view key) const;
  void InsertLine(size_t at, std::string text);

  std::vector<Line> lines_;
  std::string eol_ = "\n";
  bool bom_ = false;
};

// Reads a file that is about to be rewritten: a missing file is an empty
// document; one that exists but cannot be read gives false with *error, as
// writing over it would lose it.
bool LoadForRewrite(IniFile& f, const std::string& path, std::string* error);

// Parses one "key=value" line; nullopt for comments, section headers and lines
// without '='. Blanks around key and value are removed.
std::optional<std::pair<std::string, std::string>> ParseKeyLine(std::string_view line);
// The name of a "[Section]" line, nullopt for any other line.
std::optional<std::string> ParseSectionLine(std::string_view line);

// Why ReplaceFileContents failed: the file it was writing (a symbolic link's
// target), whether the final rename failed, and the system's error number
// (with `reason` for a target refused for what it is: "Is a socket").
struct AtomicWriteFailure {
  std::string target;
  bool replacing = false;
  int error = 0;
  std::string reason;
  // What to tell the user: `reason`, else the system's text for `error`.
  std::string Text() const;
};
// Writes `bytes` to a temporary file beside `path` (beside the file a
// symbolic link names; the link stays a link), flushes it to disk and renames
// it over the file: the file is whole, old or new. An existing file keeps its
// permission bits. On failure the old file is untouched and the temporary
// file removed. A character device or FIFO (/dev/null, a pipe) is written in
// place instead, never created; a directory, socket, block device or link
// loop is refused. Every whole-file writer of the IDE and its programs uses it.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, AtomicWriteFailure& failure);
// The same, with *error "cannot write PATH: <reason>" (or "cannot replace").
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error);
// Reads a whole file of at most kMaxSettingsFileSize bytes (ReadFileLimited);
// false with *error when it cannot be opened or read, or is larger.
bool ReadFileBytes(const std::string& path, std::string* out, std::string* error = nullptr);

}  // namespace tarvik
