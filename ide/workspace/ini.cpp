/*
 * Reads, edits and writes initialisation files and keeps every line as it was read. Parse splits
 * the bytes into Line records, each holding its text and its own line end. It also records a
 * leading UTF-8 byte-order mark and the first line end seen, so Serialize gives back unchanged
 * lines byte for byte. Lookups scan lines_ again on each call through SectionStarts, SectionEnd
 * and FindKeyLine, and edits insert or erase Line entries, so an index from one call is stale
 * after any edit. Saving goes through ReplaceFileContents, which writes a temporary file beside
 * the target and renames it over the target.
 */
#include "ide/workspace/ini.h"

#include "tools/common/output.h"
#include "tools/common/readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tarvik {

namespace {

// Case mapping is ASCII only: any byte outside a-z and A-Z, including UTF-8 bytes, passes through
// unchanged, so names compare the same in every locale.
char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char Low(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string DirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Names of different length never match; after that each byte pair is compared through Up, so
  // "Files" matches "FILES".
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Up(a[i]) != Up(b[i])) return false;
  return true;
}

std::string ToUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Up(c);
  return r;
}

std::string ToLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Low(c);
  return r;
}

// Only spaces, tabs, CR and LF at the two ends are stripped; inner blanks stay, and an all-blank
// input gives an empty string.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (IsBlank(s[b]) || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

std::optional<int> ParseLineNumber(std::string_view text) {
  const std::string t = Trim(text);
  // No sign is allowed, and at most nine digits keep the value below one billion, inside a 32-bit
  // int. " 042 " gives 42; "1e3" and "-4" give nullopt.
  if (t.empty() || t.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<int32_t> ParseInt(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  const char* e = b + t.size();
  // from_chars accepts a leading '-' but not '+', so a '+' is skipped here by hand.
  if (*b == '+') ++b;
  int64_t v = 0;
  // Parsing into 64 bits lets the range check below reject values just outside 32 bits. p != e
  // rejects trailing text such as "12abc", and input too large even for 64 bits sets ec.
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) return std::nullopt;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<std::string> ParseSectionLine(std::string_view line) {
  std::string t = Trim(line);
  // Only the text between '[' and the first ']' counts, so "[Files] ; list" gives "Files" and "[]"
  // gives an empty name; a '[' without ']' is no header.
  if (t.size() < 2 || t[0] != '[') return std::nullopt;
  auto close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(std::string_view(t).substr(1, close - 1));
}

std::optional<std::pair<std::string, std::string>> ParseKeyLine(std::string_view line) {
  std::string t = Trim(line);
  // Lines starting with ';', '#' or '[' are never keys, even when they contain '='. The split is
  // at the first '=', so "a = b=c" gives key "a" and value "b=c".
  if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return std::nullopt;
  auto eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::string key = Trim(std::string_view(t).substr(0, eq));
  if (key.empty()) return std::nullopt;
  return std::make_pair(key, Trim(std::string_view(t).substr(eq + 1)));
}

IniFile IniFile::Parse(std::string_view bytes) {
  IniFile f;
  // The byte-order mark is kept out of the first line's text and written back by Serialize through
  // bom_.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    f.bom_ = true;
    bytes.remove_prefix(3);
  }
  // eol_ takes the ending of the first line that ends in LF; a file without any LF keeps the
  // default "\n".
  bool eolChosen = false;
  size_t pos = 0;
  // The loop stops once pos reaches the end, so "a\nb\n" gives two lines and no empty third one;
  // the final LF comes back from the last line's eol.
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    Line l;
    // This is the last piece, with no LF after it. Its eol stays empty unless it ends in a lone
    // CR.
    if (nl == std::string_view::npos) {
      l.text = std::string(bytes.substr(pos));
      // A lone CR at the very end is still a line end written the Windows way.
      if (!l.text.empty() && l.text.back() == '\r') {
        l.text.pop_back();
        l.eol = "\r";
      }
      pos = bytes.size();
    } else {
      size_t end = nl;
      // A CR directly before the LF belongs to the line end: "a\r\n" gives text "a" and eol
      // "\r\n". A CR anywhere else stays in the text.
      if (end > pos && bytes[end - 1] == '\r') {
        --end;
        l.eol = "\r\n";
      } else {
        l.eol = "\n";
      }
      l.text = std::string(bytes.substr(pos, end - pos));
      pos = nl + 1;
      if (!eolChosen) {
        f.eol_ = l.eol;
        eolChosen = true;
      }
    }
    f.lines_.push_back(std::move(l));
  }
  return f;
}

bool ReadFileBytes(const std::string& path, std::string* out, std::string* error) {
  return ReadFileLimited(path, kMaxSettingsFileSize, out, error);
}

// The document is reset first, so every failing path, a missing file included, leaves an empty
// document and not the previous contents.
bool IniFile::Load(const std::string& path, std::string* error) {
  if (error) error->clear();
  *this = IniFile();
  struct stat st {};
  // A missing file (ENOENT) returns false with *error left empty, which LoadForRewrite treats as
  // an empty document. Every other stat failure gets a message.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    if (error) *error = path + " is a directory";
    return false;
  }
  std::string bytes;
  if (!ReadFileBytes(path, &bytes, error)) return false;
  *this = Parse(bytes);
  return true;
}

bool LoadForRewrite(IniFile& f, const std::string& path, std::string* error) {
  std::string err;
  // Only a failure that carries a message stops the rewrite. For a missing file err stays empty, f
  // is left empty and the result is true.
  if (!f.Load(path, &err) && !err.empty()) {
    if (error) *error = err;
    return false;
  }
  return true;
}

std::string IniFile::Serialize() const {
  std::string out;
  if (bom_) out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    out += l.text;
    // Only the last line of a file read can lack a line end (or end in a lone CR,
    // which a reader does not take for one); once lines follow it, it needs a real one.
    if (i + 1 < lines_.size() && (l.eol.empty() || l.eol == "\r"))
      out += eol_;
    else
      out += l.eol;
  }
  return out;
}

std::string AtomicWriteFailure::Text() const {
  return reason.empty() ? std::string(std::strerror(error)) : reason;
}

namespace {

// The loop is needed because write may take fewer bytes than asked. EINTR retries the rest. A
// zero-byte write becomes EIO, so the loop does not spin and the caller still reads a cause from
// errno.
bool WriteAllTo(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes, AtomicWriteFailure& failure) {
  const kor::OutputTarget target = kor::classifyOutputTarget(path);
  // failure.target is the resolved path when the classifier gives one (a link's target), so the
  // temporary file and the rename act on that file and the link itself is left as a link.
  failure.target = target.path.empty() ? path : target.path;
  switch (target.kind) {
    case kor::OutputTarget::Kind::Refused:
      failure.error = target.error;
      failure.reason = target.reason;
      return false;
    case kor::OutputTarget::Kind::Stream: {
      // A device or FIFO cannot be renamed over: written in place, every error
      // (a full device) reported.
      const int fd = kor::openStreamTarget(target);
      if (fd < 0) {
        failure.error = errno;
        return false;
      }
      const bool wrote = WriteAllTo(fd, bytes);
      // errno is copied before close can overwrite it. When both calls fail, the write error is
      // reported; a close error counts only when the write succeeded.
      const int writeError = errno;
      if (::close(fd) != 0 && wrote) {
        failure.error = errno;
        return false;
      }
      if (!wrote) failure.error = writeError;
      return wrote;
    }
    case kor::OutputTarget::Kind::Regular:
    case kor::OutputTarget::Kind::New:
      break;
  }
  // The temporary file goes in the target's own directory, hidden by a leading dot: "conf/app.ini"
  // gives "conf/.app.ini.XXXXXX", which mkostemp fills in and creates. Staying in the same
  // directory keeps the rename within one file system.
  const std::size_t slash = failure.target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : failure.target.substr(0, slash);
  const std::string name = slash == std::string::npos ? failure.target : failure.target.substr(slash + 1);
  std::string tmpl = dir + "/." + name + ".XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    failure.error = errno;
    return false;
  }
  // errno is copied before close and unlink, so their own failures cannot replace the cause. The
  // temporary file is removed on every failure after it was created.
  auto abandon = [&] {
    failure.error = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return false;
  };
  // Keep the permissions of the file being replaced; a new file gets the usual
  // rw-rw-rw- less the umask rather than mkstemp's private mode.
  mode_t mode;
  if (target.kind == kor::OutputTarget::Kind::Regular) {
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops any
    // file-type bits.
    mode = static_cast<mode_t>(target.mode & 07777);
  } else {
    // The umask can only be read by setting it, so it is set to 0 and restored at once; with umask
    // 022 a new file gets 0644.
    const mode_t um = ::umask(0);
    ::umask(um);
    mode = 0666 & ~um;
  }
  if (::fchmod(fd, mode) != 0) return abandon();
  if (!WriteAllTo(fd, bytes)) return abandon();
  // The rename must not make visible a file whose bytes are not yet on disk.
  if (::fsync(fd) != 0) return abandon();
  // close can report a delayed write error, so it is checked. The file is removed by hand here,
  // because abandon would close fd a second time.
  if (::close(fd) != 0) {
    failure.error = errno;
    ::unlink(tmpl.c_str());
    return false;
  }
  // Only a rename failure sets replacing, which WriteFileAtomic reports as "cannot replace". Up to
  // this point the target itself has not been changed.
  if (::rename(tmpl.c_str(), failure.target.c_str()) != 0) {
    failure.error = errno;
    failure.replacing = true;
    ::unlink(tmpl.c_str());
    return false;
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error) {
  AtomicWriteFailure failure;
  if (ReplaceFileContents(path, bytes, failure)) return true;
  if (error)
    *error = std::string(failure.replacing ? "cannot replace " : "cannot write ") + path + ": " + failure.Text();
  return false;
}

bool IniFile::Save(const std::string& path, std::string* error) const {
  return WriteFileAtomic(path, Serialize(), error);
}

std::vector<size_t> IniFile::SectionStarts(std::string_view section) const {
  std::vector<size_t> r;
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = ParseSectionLine(lines_[i].text);
    if (name && EqualsNoCase(*name, section)) r.push_back(i);
  }
  return r;
}

// The section ends at the next header of any name, or at lines_.size(). The result is one past its
// last line, so a header followed directly by another gives header + 1.
size_t IniFile::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && !ParseSectionLine(lines_[i].text)) ++i;
  return i;
}

std::optional<size_t> IniFile::FindKeyLine(std::string_view section, std::string_view key) const {
  // The first copy of a section that holds the key wins, as with the system's
  // own reader.
  for (size_t h : SectionStarts(section)) {
    size_t end = SectionEnd(h);
    for (size_t i = h + 1; i < end; ++i) {
      auto kv = ParseKeyLine(lines_[i].text);
      if (kv && EqualsNoCase(kv->first, key)) return i;
    }
  }
  return std::nullopt;
}

bool IniFile::HasSection(std::string_view section) const { return !SectionStarts(section).empty(); }

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
  return FindKeyLine(section, key).has_value();
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  auto i = FindKeyLine(section, key);
  if (!i) return std::nullopt;
  // FindKeyLine returns only lines that ParseKeyLine accepted, so this optional holds a value. The
  // second parse yields the trimmed value: "Port = COM1 " gives "COM1".
  return ParseKeyLine(lines_[*i].text)->second;
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view def) const {
  auto v = Get(section, key);
  return v ? *v : std::string(def);
}

int32_t IniFile::GetInt(std::string_view section, std::string_view key, int32_t def) const {
  auto v = Get(section, key);
  if (!v) return def;
  auto n = ParseInt(*v);
  return n ? *n : def;
}

bool IniFile::GetBool(std::string_view section, std::string_view key, bool def) const {
  auto v = Get(section, key);
  if (!v) return def;
  auto n = ParseInt(*v);
  // Only integers count: "yes" and "true" fail ParseInt and give def, while "2" and "-1" give
  // true.
  return n ? *n != 0 : def;
}

void IniFile::InsertLine(size_t at, std::string text) {
  // The line before the insertion point may be the file's last line without a
  // line end; give it one so the new line does not join it.
  if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = eol_;
  // Added lines always take eol_, so a CRLF file stays CRLF.
  Line l{std::move(text), eol_};
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  // Values are single lines: a line break inside would start a new key, and a
  // CR at the end would be taken for part of the line end.
  std::string v(value);
  // For example, "a\nb\r" is stored as "a b".
  for (char& c : v)
    if (c == '\n') c = ' ';
  while (!v.empty() && v.back() == '\r') v.pop_back();
  if (auto i = FindKeyLine(section, key)) {
    std::string& t = lines_[*i].text;
    auto eq = t.find('=');
    // Only the text after the first '=' is replaced; the key's spelling and any blanks before '='
    // stay. "Port = COM1" set to "COM2" becomes "Port =COM2".
    t = t.substr(0, eq + 1) + v;
    return;
  }
  auto starts = SectionStarts(section);
  if (starts.empty()) {
    // The blank separator is added only when the last line has text, so repeated new sections do
    // not pile up blank lines; an empty file gets none.
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) InsertLine(lines_.size(), "");
    InsertLine(lines_.size(), "[" + std::string(section) + "]");
    InsertLine(lines_.size(), std::string(key) + "=" + v);
    return;
  }
  // After the last key line of the first copy, so that trailing blank lines and
  // comments that separate it from the next section stay where they are.
  size_t h = starts.front();
  size_t end = SectionEnd(h);
  // at starts right after the header, so in a section without key lines the new key becomes its
  // first line.
  size_t at = h + 1;
  for (size_t i = h + 1; i < end; ++i)
    if (ParseKeyLine(lines_[i].text)) at = i + 1;
  InsertLine(at, std::string(key) + "=" + v);
}

void IniFile::SetInt(std::string_view section, std::string_view key, int64_t value) {
  Set(section, key, std::to_string(value));
}

void IniFile::SetBool(std::string_view section, std::string_view key, bool value) {
  Set(section, key, value ? "1" : "0");
}

void IniFile::EraseKey(std::string_view section, std::string_view key) {
  // The lookup is repeated after each erase because every later index shifts. The loop removes
  // every line of that key in every copy of the section.
  while (auto i = FindKeyLine(section, key))
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*i));
}

void IniFile::EraseSection(std::string_view section) {
  for (;;) {
    auto starts = SectionStarts(section);
    if (starts.empty()) return;
    // Starts are recomputed after each erase, because the erase moves every later index; the loop
    // ends when no header of that name is left.
    size_t h = starts.back();
    size_t end = SectionEnd(h);
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(h),
                 lines_.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

void IniFile::ClearSection(std::string_view section) {
  auto starts = SectionStarts(section);
  if (starts.empty()) return;
  // Drop the later copies first so the indices of the earlier ones stay valid.
  for (size_t k = starts.size(); k-- > 1;) {
    size_t h = starts[k];
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(h),
                 lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(h)));
  }
  size_t h = starts.front();
  size_t end = SectionEnd(h);
  // Keep trailing blank lines (the gap before the next section); drop the rest.
  size_t keepFrom = end;
  while (keepFrom > h + 1 && Trim(lines_[keepFrom - 1].text).empty()) --keepFrom;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(h + 1),
               lines_.begin() + static_cast<std::ptrdiff_t>(keepFrom));
}

std::unordered_map<std::string, std::string> IniFile::KeyMap(std::string_view section) const {
  // emplace leaves an existing entry alone, so the first value in file order wins. "file1" and
  // "FILE1" in two copies both become "FILE1", holding the earlier value.
  std::unordered_map<std::string, std::string> m;
  for (size_t h : SectionStarts(section)) {
    size_t end = SectionEnd(h);
    for (size_t i = h + 1; i < end; ++i)
      if (auto kv = ParseKeyLine(lines_[i].text)) m.emplace(ToUpper(kv->first), kv->second);
  }
  return m;
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> r;
  for (const Line& l : lines_)
    if (auto n = ParseSectionLine(l.text)) r.push_back(*n);
  return r;
}

// Reads only the first copy, unlike KeyMap, which reads every copy. Duplicate keys within that
// copy are all returned in order.
std::vector<std::pair<std::string, std::string>> IniFile::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> r;
  auto starts = SectionStarts(section);
  if (starts.empty()) return r;
  size_t h = starts.front();
  size_t end = SectionEnd(h);
  for (size_t i = h + 1; i < end; ++i)
    if (auto kv = ParseKeyLine(lines_[i].text)) r.push_back(*kv);
  return r;
}

}  // namespace tarvik
