/*
 * Parses the --serial text into a SerialSpec, encodes a number into that many bytes, and keeps the
 * counter's state file that several processes share. Open resolves links, refuses anything but a
 * regular file in the state format, makes the folder and reads the state once under the lock.
 * Take, GiveBack and Spoil all go through locked(), which opens lazily, takes the lock beside the
 * resolved file, rereads the state, lets a lambda change it and writes it back atomically only
 * when the lambda returns true. An empty resolved_ marks a counter not yet opened.
 */
#include "ide/korprog/serial.h"

#include "ide/workspace/ini.h"
#include "ide/workspace/settings_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "ide/korprog/image.h"
#include "tools/common/readfile.h"

namespace tarvik {

namespace {

// Always yields at least one field: "" gives one empty field, "a,,b" three, and a trailing comma
// an empty last field.
std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ',') out.push_back(cur), cur.clear();
    else cur += c;
  }
  out.push_back(cur);
  return out;
}

// Accepts only an unsigned number that fills the whole token; a leading sign is refused because
// strtoull would accept "-" and negate.
std::optional<std::uint64_t> number(const std::string& t, int base) {
  if (t.empty() || t[0] == '-' || t[0] == '+') return std::nullopt;
  std::string s = t;
  // A "0x" prefix switches to base 16 whatever base was asked for, so START may be "0x1F4" and
  // WIDTH "0x8".
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2), base = 16;
  char* end = nullptr;
  // errno is cleared so an overflow (ERANGE, such as 18446744073709551616) is caught.
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, base);
  if (errno || s.empty() || *end) return std::nullopt;
  return v;
}

}  // namespace

std::optional<SerialSpec> SerialSpec::Parse(const std::string& text, std::string* error) {
  const std::vector<std::string> f = splitCommas(text);
  if (f.size() < 3 || f.size() > 5) {
    *error = "--serial needs ADDR,WIDTH,START[,STEP][,FORMAT]";
    return std::nullopt;
  }
  SerialSpec s;
  // ADDR is read in base 16, so "3FF0" is 0x3FF0; WIDTH and START are decimal.
  const auto addr = number(f[0], 16), width = number(f[1], 10), start = number(f[2], 10);
  if (!addr || *addr > 0xFFFF) {
    *error = "--serial: ADDR must be a hexadecimal address up to FFFF";
    return std::nullopt;
  }
  // The last byte must stay within 0000-FFFF: FFFC with width 8 ends at 0x10003 and is refused.
  if (!width || *width < 1 || *width > 8 || *addr + *width - 1 > 0xFFFF) {
    *error = "--serial: WIDTH must be 1 to 8 bytes inside the program memory";
    return std::nullopt;
  }
  if (!start) {
    *error = "--serial: START must be a number";
    return std::nullopt;
  }
  s.address = static_cast<std::uint32_t>(*addr);
  s.width = static_cast<int>(*width);
  s.start = *start;
  std::size_t i = 3;
  // A fourth field that is not a number is taken as FORMAT, so "3FF0,2,500,be" keeps step 1.
  if (f.size() > i) {
    if (const auto step = number(f[i], 10)) {
      if (*step == 0) {
        *error = "--serial: STEP must be 1 or more";
        return std::nullopt;
      }
      s.step = *step;
      ++i;
    }
  }
  if (f.size() > i) {
    const std::string& fmt = f[i++];
    if (fmt == "le") s.format = Format::Le;
    else if (fmt == "be") s.format = Format::Be;
    else if (fmt == "bcd") s.format = Format::Bcd;
    else if (fmt == "ascii") s.format = Format::Ascii;
    else {
      *error = "--serial: FORMAT must be le, be, bcd or ascii, not \"" + fmt + "\"";
      return std::nullopt;
    }
  }
  // Catches a field left over, e.g. "3FF0,2,1,be,le": FORMAT takes "be" and "le" remains.
  if (i != f.size()) {
    *error = "--serial needs ADDR,WIDTH,START[,STEP][,FORMAT]";
    return std::nullopt;
  }
  // START must itself be encodable: "3FF0,1,300" fails because 300 needs two bytes.
  if (!s.Encode(s.start)) {
    *error = "--serial: START does not fit in " + f[1] + " bytes";
    return std::nullopt;
  }
  return s;
}

// Each byte holds one digit in the format's base: 256 for le/be, 100 for BCD (two decimal digits),
// 16 for ASCII (one hex character). 500 as be width 2 gives 01 F4; 1234 as bcd width 2 gives 12
// 34; 500 as ascii width 3 gives "1F4".
std::optional<std::vector<std::uint8_t>> SerialSpec::Encode(std::uint64_t n) const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width));
  const std::uint64_t base = format == Format::Bcd ? 100 : format == Format::Ascii ? 16 : 256;
  // Digits (bytes, BCD pairs or hex characters) from the least significant.
  for (int i = 0; i < width; ++i) {
    const auto d = static_cast<std::uint8_t>(n % base);
    n /= base;
    std::uint8_t b = d;
    if (format == Format::Bcd) b = static_cast<std::uint8_t>((d / 10) << 4 | d % 10);
    if (format == Format::Ascii) b = static_cast<std::uint8_t>(d < 10 ? '0' + d : 'A' + d - 10);
    // Little-endian puts the least significant first; the others last.
    out[format == Format::Le ? static_cast<std::size_t>(i) : static_cast<std::size_t>(width - 1 - i)] = b;
  }
  // A nonzero remainder means higher digits would be lost: 300 in one le byte leaves n = 1.
  if (n != 0) return std::nullopt;
  return out;
}

// Falls back to the working folder when neither variable is set or empty, and an empty name
// becomes "default": XDG_STATE_HOME=/s with name demo gives /s/tarvik/serial/demo.serial.
std::string DefaultSerialStatePath(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path dir = ".";
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) dir = x;
  else if (const char* h = std::getenv("HOME"); h && *h) dir = fs::path(h) / ".local" / "state";
  fs::path file = name.empty() ? fs::path("default") : fs::path(name);
  file += ".serial";
  return (dir / "tarvik" / "serial" / file).string();
}

namespace {

// Also drops a trailing '\r', so a file saved with CRLF line ends parses.
std::string trimmed(const std::string& t) {
  std::size_t b = 0, e = t.size();
  while (b < e && (t[b] == ' ' || t[b] == '\t')) ++b;
  while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\r')) --e;
  return t.substr(b, e - b);
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// "a/b" gives "a", "/x" gives "/", "x" gives ".".
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file `path` names once its symbolic links are followed (the last one
// may name a file not yet made); false with *error on a loop or an unreadable
// link.
bool resolveLinks(const std::string& path, std::string* resolved, std::string* error) {
  std::string p = path;
  // A missing file ends the walk with that path as the result, so a dangling link names the file
  // to create; after 40 links it reports ELOOP.
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      *error = "cannot open the serial state " + path + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == 40) {
      *error = "cannot open the serial state " + path + ": " + std::strerror(ELOOP);
      return false;
    }
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    // A result that fills the whole buffer may be cut short, so it is reported as too long.
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      *error = "cannot open the serial state " + path + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    target.resize(static_cast<std::size_t>(n));
    // A relative target is taken from the link's folder: /s/link.serial -> shared.serial gives
    // /s/shared.serial.
    p = !target.empty() && target[0] == '/' ? target : folderOf(p) + "/" + target;
  }
  *resolved = p;
  return true;
}

// Temporary files of the atomic writer (".NAME.XXXXXX") left beside the state
// file by a run killed while it wrote: only the lock holder writes one, so any
// found by the holder is stale.
void removeStaleTemporaries(const std::string& file) {
  const std::string folder = folderOf(file);
  const std::size_t slash = file.rfind('/');
  std::string prefix = ".";
  // For "/d/line.serial" the prefix is ".line.serial."; a match has exactly six alphanumeric
  // characters after it.
  prefix.append(file, slash == std::string::npos ? 0 : slash + 1).push_back('.');
  std::error_code ec;
  // An unreadable folder ends the loop quietly; the cleanup is optional.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    struct stat st {};
    // lstat keeps links and other kinds of entry from being removed; only regular files go.
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

// Linear search; keeps the order in which numbers were first seen.
void addUnique(std::vector<std::uint64_t>& list, std::uint64_t n) {
  if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
}

}  // namespace

bool SerialCounter::ParseState(const std::string& text, State* state, std::string* error) {
  State st;
  // A file with no "next=" keeps the start the caller preset.
  st.next = state->next;
  bool haveNext = false;
  std::size_t lineNo = 0, at = 0;
  while (at < text.size()) {
    // A last line without '\n' ends at the text's end.
    const std::size_t eol = std::min(text.find('\n', at), text.size());
    const std::string line = trimmed(text.substr(at, eol - at));
    at = eol + 1;
    ++lineNo;
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    if (line.empty() || line[0] == '#') continue;
    // Control characters other than tab mark a file that is not text.
    if (std::any_of(line.begin(), line.end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return (u < 0x20 && c != '\t') || u == 0x7F;
        })) {
      *error = where + "binary data";
      return false;
    }
    const std::size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : trimmed(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : trimmed(line.substr(eq + 1));
    // Long lines are cut to 40 characters so the error stays readable.
    const std::string shown = line.size() > 40 ? line.substr(0, 40) + "..." : line;
    if (eq == std::string::npos || (key != "next" && key != "free" && key != "spoiled")) {
      *error = where + "\"" + shown + "\" is none of next=, free=, spoiled=";
      return false;
    }
    if (key == "next") {
      const auto n = number(value, 10);
      // A second "next=" is refused rather than letting the last one win.
      if (!n || haveNext) {
        *error = where + (haveNext ? "next= a second time" : "\"" + shown + "\" needs a decimal number");
        return false;
      }
      st.next = *n;
      haveNext = true;
      continue;
    }
    std::vector<std::uint64_t>& list = key == "free" ? st.free : st.spoiled;
    // An empty "free=" is allowed; repeated free= or spoiled= lines add to one list.
    if (value.empty()) continue;
    for (const std::string& item : splitCommas(value)) {
      if (trimmed(item).empty()) continue;  // "free=4,2," as an editor leaves it
      const auto n = number(trimmed(item), 10);
      if (!n) {
        *error = where + "\"" + shown + "\" needs decimal numbers separated by commas";
        return false;
      }
      addUnique(list, *n);
    }
  }
  // A number spent, or one the counter has not reached yet, is never free: a
  // hand-edited list must not issue a number twice.
  std::sort(st.spoiled.begin(), st.spoiled.end());
  // Example: next=100, free=5,150,7 and spoiled=7 leave free=5.
  std::vector<std::uint64_t> free;
  for (std::uint64_t n : st.free)
    if (n < st.next && !std::binary_search(st.spoiled.begin(), st.spoiled.end(), n)) free.push_back(n);
  std::sort(free.begin(), free.end());
  st.free = std::move(free);
  *state = std::move(st);
  return true;
}

bool SerialCounter::Open(std::string* error) {
  std::string resolved;
  if (!resolveLinks(path_, &resolved, error)) return false;
  // Errors show both the given path and the file it resolves to.
  const std::string name = resolved == path_ ? path_ : path_ + " (" + resolved + ")";
  struct stat st {};
  if (::lstat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "not a serial state file: " + name + " is " + kindOf(st.st_mode);
    return false;
  }
  // Its content is checked before a folder or the lock is made beside it.
  resolved_ = resolved;
  State ignored;
  if (!readState(&ignored, error)) {
    resolved_.clear();
    return false;
  }
  const std::string folder = folderOf(resolved);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The lock and the writer's temporary file are made in this folder, so it must be writable.
  if (ec || ::access(folder.c_str(), W_OK) != 0) {
    *error = "cannot write the serial state " + name + " in " + folder + ": " +
             (ec ? ec.message() : std::string(std::strerror(errno)));
    resolved_.clear();
    return false;
  }
  // Read once more under the lock, as every change is.
  if (!locked([](State&) { return false; }, error)) {
    resolved_.clear();
    return false;
  }
  return true;
}

bool SerialCounter::readState(State* st, std::string* error) const {
  const std::string name = resolved_ == path_ ? path_ : path_ + " (" + resolved_ + ")";
  // A missing file leaves next at the spec's start.
  st->next = spec_.start;
  // Read without following a link or waiting on a FIFO: what the path names
  // was checked, and may have been swapped since.
  const int in = ::open(resolved_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) {
    if (errno == ENOENT) return true;  // a new counter
    *error = errno == ELOOP ? "not a serial state file: " + name + " is a link"
                            : "cannot read the serial state " + name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st2 {};
  std::string text;
  bool ok = true;
  // If fstat fails, st2's mode stays zero and the message says "not a regular file".
  if (::fstat(in, &st2) != 0 || !S_ISREG(st2.st_mode)) {
    *error = "not a serial state file: " + name + " is " + kindOf(st2.st_mode);
    ok = false;
  }
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read the serial state " + name + ": " + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Reading stops as soon as the text passes kMaxSerialStateSize (1 MiB).
    if (text.size() > kMaxSerialStateSize) {
      *error = "not a serial state file: " + name + " is larger than " + SizeLimitText(kMaxSerialStateSize);
      ok = false;
    }
  }
  ::close(in);
  std::string why;
  if (ok && !ParseState(text, st, &why)) {
    *error = "not a serial state file: " + name + ": " + why;
    ok = false;
  }
  return ok;
}

template <class F>
bool SerialCounter::locked(F&& change, std::string* error) {
  if (resolved_.empty() && !Open(error)) return false;
  // The state file is replaced by each write; the lock lives beside the file
  // the path resolves to, so a link and the real name lock the same file.
  const SettingsFileLock lock(resolved_, -1);  // a production line waits its turn
  if (!lock.locked()) {
    *error = "cannot lock the serial state: " + lock.error();
    return false;
  }
  // Done under the lock, since only the holder writes temporaries.
  removeStaleTemporaries(resolved_);
  State st;
  // Rereading under the lock lets the change see numbers other processes took since Open.
  bool ok = readState(&st, error);
  // Nothing is written when the change returns false; ok then stays as readState left it.
  if (ok && change(st)) {
    std::ostringstream out;
    out << "# korprog serial numbers: the next one, those handed back by parts nothing was sent to (free),\n"
           "# those spent on parts that failed once programming had started (spoiled)\n";
    out << "next=" << st.next << "\n";
    // Empty lists get no line: next=525 with spoiled 515 and 520 writes
    // "next=525\nspoiled=515,520\n".
    for (const auto& [key, list] : {std::pair<const char*, const std::vector<std::uint64_t>*>{"free", &st.free},
                                    {"spoiled", &st.spoiled}}) {
      if (list->empty()) continue;
      out << key << "=";
      for (std::size_t i = 0; i < list->size(); ++i) out << (i ? "," : "") << (*list)[i];
      out << "\n";
    }
    ok = WriteFileAtomic(resolved_, out.str(), error);
  }
  return ok;
}

std::optional<std::uint64_t> SerialCounter::Take(std::string* error) {
  std::uint64_t taken = 0;
  bool fits = true;
  const bool ok = locked(
      [&](State& st) {
        // Handed-back numbers are issued first, smallest first, since free is kept sorted.
        if (!st.free.empty()) {
          taken = st.free.front();
          st.free.erase(st.free.begin());
        } else {
          taken = st.next;
          st.next += spec_.step;
          // If next + step overflows, nothing is written and the number is not consumed.
          if (st.next < taken) return fits = false;  // the counter would wrap
        }
        // A number that does not fit makes the change return false, so the state is left unwritten
        // and no number is used up.
        fits = spec_.Encode(taken).has_value();
        return fits;
      },
      error);
  // locked() returns true for a change that declined, so a number that does not fit is reported
  // here.
  if (ok && !fits) {
    *error = "serial number " + std::to_string(taken) + " does not fit in " + std::to_string(spec_.width) +
             " bytes";
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return taken;
}

bool SerialCounter::GiveBack(std::uint64_t n, std::string* error) {
  return locked(
      [&](State& st) {
        // A number never issued or already spoiled is ignored without writing, and GiveBack still
        // returns true.
        if (n >= st.next || std::find(st.spoiled.begin(), st.spoiled.end(), n) != st.spoiled.end()) return false;
        addUnique(st.free, n);
        std::sort(st.free.begin(), st.free.end());
        return true;
      },
      error);
}

bool SerialCounter::Spoil(std::uint64_t n, std::string* error) {
  return locked(
      [&](State& st) {
        // A spoiled number leaves the free list, so it is never issued again.
        st.free.erase(std::remove(st.free.begin(), st.free.end(), n), st.free.end());
        addUnique(st.spoiled, n);
        std::sort(st.spoiled.begin(), st.spoiled.end());
        return true;
      },
      error);
}

}  // namespace tarvik
