/*
 * Keeps crash-recovery copies of edited texts in a per-user folder and offers them back once the
 * IDE that wrote them has gone. Each store names its files "<pid>-<instance>-<path hash>.rec" and
 * holds an flock on "<pid>-<instance>.lock" while it runs. pending reads another owner's files
 * only when ownerRunning finds that lock free, and removes the owner's leftover lock and temporary
 * files. A recovery file is a header of escaped key=value lines, a blank line, then the text,
 * checked on read against its size and hash; TextDiff and AskRecovery let the user compare with
 * the disk first.
 */
#include "ide/build/editor/recovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <dirent.h>

#include "ide/build/editor/editor_files.h"

namespace tarvik::editor {

namespace {

constexpr std::string_view kMagic = "tarvik-recovery 1";
constexpr std::string_view kSuffix = ".rec";
constexpr std::size_t kMaxHeader = 64 * 1024;

// 64-bit FNV-1a over the bytes; passing an earlier result as h folds several strings into one sum,
// as write does.
std::uint64_t Fnv1a(std::string_view s, std::uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex(std::uint64_t v, int digits) {
  char buf[17];
  // Zero-padded lower-case hex of the given width, at most 16 digits to fit the buffer.
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

// The path as SamePath sees it, so that one file always gets one name.
std::string PathKey(const std::string& path) {
  // Backslashes become slashes after UpperPath, so "a\b" and "a/b" give one key and one recovery
  // name.
  std::string k = UpperPath(path);
  std::replace(k.begin(), k.end(), '\\', '/');
  return k;
}

// Only %, CR and LF are escaped, which keeps each header value on its own line: "a%b" becomes
// "a%25b".
std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += "%25";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// Each % must be followed by two hex digits, and any byte value is accepted; a short or bad escape
// fails the whole value.
bool Unescape(std::string_view s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    unsigned v = 0;
    if (i + 3 > s.size()) return false;
    const auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + i + 3) return false;
    *out += static_cast<char>(v);
    i += 2;
  }
  return true;
}

// Accepts only a non-empty string that is used up entirely as a number in the given base, so "12x"
// and "" both fail.
template <typename T>
bool ParseNumber(std::string_view s, T* v, int base = 10) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *v, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool IsDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder and its missing parents, created for the user alone.
bool MakePrivateDirs(const std::string& path, std::string* error) {
  // Parents are created first by recursing on the part before the last slash. A mkdir that fails
  // because the folder has meanwhile appeared still counts as done.
  if (IsDir(path)) return true;
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!MakePrivateDirs(path.substr(0, slash), error)) return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && !IsDir(path)) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<std::string> DirNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "<pid>-<instance>" at the start of a recovery, lock or temporary file name.
bool OwnerOfName(std::string_view name, int* pid, std::string* instance) {
  // Skips one leading dot (temporary files), then wants a positive decimal pid, a dash and at
  // least one hex digit. "123-ab12-…" gives 123 and "ab12"; "0-ab" and "1-x" fail.
  if (!name.empty() && name[0] == '.') name.remove_prefix(1);
  const std::size_t a = name.find('-');
  if (a == std::string_view::npos || !ParseNumber(name.substr(0, a), pid) || *pid <= 0) return false;
  std::size_t b = a + 1;
  while (b < name.size() && std::isxdigit(static_cast<unsigned char>(name[b]))) ++b;
  if (b == a + 1) return false;
  *instance = std::string(name.substr(a + 1, b - a - 1));
  return true;
}

// Mixes two random_device words with the clock and keeps the low 48 bits as 12 hex digits, so two
// stores in one process get different names.
std::string NewInstanceId() {
  std::random_device rd;
  std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  v ^= static_cast<std::uint64_t>(NowNs());
  return Hex(v & 0xffffffffffffull, 12);
}

}  // namespace

// $XDG_STATE_HOME is used only when it is absolute, else $HOME/.local/state, else the current
// folder.
std::string DefaultRecoveryDir() {
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/')
    return std::string(x) + "/tarvik/recovery";
  const char* h = std::getenv("HOME");
  return std::string(h && *h ? h : ".") + "/.local/state/tarvik/recovery";
}

RecoveryStore::RecoveryStore(std::string dir) : RecoveryStore(std::move(dir), static_cast<int>(::getpid())) {}

// Trailing slashes are trimmed, keeping a lone "/", so built paths have one separator.
RecoveryStore::RecoveryStore(std::string dir, int ownerPid)
    : dir_(dir.empty() ? DefaultRecoveryDir() : std::move(dir)), pid_(ownerPid), instance_(NewInstanceId()) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

RecoveryStore::~RecoveryStore() {
  // A store that never locked has written nothing, since write locks first, and has nothing to
  // release.
  if (lockFd_ < 0) return;
  // With nothing of ours left, the lock goes too; else the freed lock tells
  // the next IDE that these files are to be offered.
  const std::string prefix = std::to_string(pid_) + "-" + instance_ + "-";
  bool left = false;
  for (const std::string& n : DirNames(dir_))
    if (n.rfind(prefix, 0) == 0 && EndsWith(n, kSuffix)) left = true;
  // Closing the descriptor releases the flock even when the lock file stays.
  if (!left) ::unlink(lockPath(pid_, instance_).c_str());
  ::close(lockFd_);
}

std::string RecoveryStore::lockPath(int pid, const std::string& instance) const {
  return dir_ + "/" + std::to_string(pid) + "-" + instance + ".lock";
}

// Example: pid 42 and instance "0a1b2c3d4e5f" give "<dir>/42-0a1b2c3d4e5f-<16 hex digits of the
// path key's hash>.rec". There is one file per path per store, overwritten on each write.
std::string RecoveryStore::pathFor(const std::string& originalPath) const {
  return dir_ + "/" + std::to_string(pid_) + "-" + instance_ + "-" + Hex(Fnv1a(PathKey(originalPath)), 16) +
         std::string(kSuffix);
}

// Repeated calls do nothing: the first creates the folder and the lock file, and keeps the
// descriptor open for the store's life.
bool RecoveryStore::lock(std::string* error) {
  if (lockFd_ >= 0) return true;
  if (!MakePrivateDirs(dir_, error)) return false;
  const std::string path = lockPath(pid_, instance_);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  // A file system without locks still gets the text written; the others then
  // fall back to asking whether the pid runs.
  ::flock(fd, LOCK_EX | LOCK_NB);
  lockFd_ = fd;
  return true;
}

// The store's own files always count as running. Otherwise no lock file means gone, and a lock
// this call can take means gone, given back by close. A lock refused with EWOULDBLOCK means
// running. Any other flock failure falls back to kill(pid, 0), where EPERM still shows the process
// exists.
bool RecoveryStore::ownerRunning(int pid, const std::string& instance) const {
  if (pid == pid_ && instance == instance_) return true;
  const int fd = ::open(lockPath(pid, instance).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;  // no lock: its owner ended
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  // errno is saved before close can overwrite it.
  const int err = errno;
  ::close(fd);
  if (!held) return false;
  if (err == EWOULDBLOCK) return true;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool RecoveryStore::write(const std::string& originalPath, const std::string& projectPath,
                          std::int64_t diskTimeAtLoad, std::string_view text, std::string* error) {
  const std::string path = pathFor(originalPath);
  // The sum covers text, project and load time, so a write with none of them changed is skipped
  // while its file exists; a deleted file is written again.
  std::uint64_t sum = Fnv1a(text);
  sum = Fnv1a(projectPath, sum);
  sum = Fnv1a(std::to_string(diskTimeAtLoad), sum);
  if (auto it = written_.find(path); it != written_.end() && it->second == sum && FileExists(path)) return true;
  if (!lock(error)) return false;
  RecoveryEntry e;
  e.originalPath = originalPath;
  e.projectPath = projectPath;
  e.writtenAt = NowNs();
  e.diskTimeAtLoad = diskTimeAtLoad;
  e.ownerPid = pid_;
  e.ownerInstance = instance_;
  e.text = std::string(text);
  if (!WriteFileAtomic(path, FormatRecoveryFile(e), error)) {
    // A failed write forgets the sum, so the next call tries again even with the same text.
    written_.erase(path);
    return false;
  }
  written_[path] = sum;
  return true;
}

void RecoveryStore::remove(const std::string& originalPath) {
  const std::string path = pathFor(originalPath);
  ::unlink(path.c_str());
  written_.erase(path);
}

// One pass over the folder reads each .rec file whose owner no longer runs. It keeps an entry of
// projectPath, or, with includeOrphans, one for an unnamed file or whose project is empty or gone.
// Liveness is cached per pid-instance, since one owner may leave many files.
std::vector<RecoveryEntry> RecoveryStore::pending(const std::string& projectPath, bool includeOrphans) const {
  std::vector<RecoveryEntry> out;
  std::map<std::string, bool> running;  // "<pid>-<instance>" -> whether it runs
  auto runs = [&](int pid, const std::string& instance) {
    const std::string key = std::to_string(pid) + "-" + instance;
    auto it = running.find(key);
    if (it == running.end()) it = running.emplace(key, ownerRunning(pid, instance)).first;
    return it->second;
  };
  std::map<std::string, bool> ownersWithFiles;
  const std::vector<std::string> names = DirNames(dir_);
  for (const std::string& n : names) {
    // Dot names are temporary files, handled in the second pass.
    if (n.empty() || n[0] == '.' || !EndsWith(n, kSuffix)) continue;
    int pid = 0;
    std::string instance;
    if (!OwnerOfName(n, &pid, &instance)) continue;
    ownersWithFiles[std::to_string(pid) + "-" + instance] = true;
    if (runs(pid, instance)) continue;
    RecoveryEntry e;
    // An unreadable or corrupt file is skipped and left in place.
    if (!ReadRecoveryFile(dir_ + "/" + n, &e)) continue;
    const bool ofProject = SamePath(e.projectPath, projectPath);
    const bool orphan = IsNonameFile(e.originalPath) || e.projectPath.empty() || !FileExists(e.projectPath);
    if (ofProject || (includeOrphans && orphan)) out.push_back(std::move(e));
  }
  // What a gone IDE left besides: its lock once its files are all handled,
  // and a temporary file a kill cut short.
  for (const std::string& n : names) {
    const bool isLock = EndsWith(n, ".lock") && n[0] != '.';
    // A temporary file is a dot name with ".rec." inside it.
    const bool isTemp = n.size() > 1 && n[0] == '.' && n.find(std::string(kSuffix) + ".") != std::string::npos;
    if (!isLock && !isTemp) continue;
    int pid = 0;
    std::string instance;
    if (!OwnerOfName(n, &pid, &instance) || runs(pid, instance)) continue;
    // A gone owner's lock is removed only once none of its .rec files remain; after that, discard
    // removes it.
    if (isLock && ownersWithFiles.count(std::to_string(pid) + "-" + instance)) continue;
    ::unlink((dir_ + "/" + n).c_str());
  }
  // Sorted by path key with the newest first within one path, so copies of one file come out
  // together, the latest at the front.
  std::sort(out.begin(), out.end(), [](const RecoveryEntry& a, const RecoveryEntry& b) {
    const std::string ka = PathKey(a.originalPath), kb = PathKey(b.originalPath);
    if (ka != kb) return ka < kb;
    return a.writtenAt > b.writtenAt;
  });
  return out;
}

void RecoveryStore::discard(const RecoveryEntry& e) const {
  // An entry not read from a file has no recoveryPath and nothing to delete.
  if (e.recoveryPath.empty()) return;
  ::unlink(e.recoveryPath.c_str());
  // The last file of a gone IDE takes its lock along.
  if (e.ownerInstance.empty() || ownerRunning(e.ownerPid, e.ownerInstance)) return;
  // The lock stays while any other file of the owner remains.
  const std::string prefix = std::to_string(e.ownerPid) + "-" + e.ownerInstance + "-";
  for (const std::string& n : DirNames(dir_))
    if (n.rfind(prefix, 0) == 0 && EndsWith(n, kSuffix)) return;
  ::unlink(lockPath(e.ownerPid, e.ownerInstance).c_str());
}

// Header lines come in a fixed order: magic, escaped path and project, times in nanoseconds,
// owner, text size and hash. A blank line ends the header, and the text follows unchanged.
std::string FormatRecoveryFile(const RecoveryEntry& e) {
  std::string s;
  s.reserve(e.text.size() + 256);
  s += kMagic;
  s += "\npath=" + Escape(e.originalPath);
  s += "\nproject=" + Escape(e.projectPath);
  s += "\nwritten=" + std::to_string(e.writtenAt);
  s += "\ndisktime=" + std::to_string(e.diskTimeAtLoad);
  s += "\npid=" + std::to_string(e.ownerPid);
  s += "\ninstance=" + e.ownerInstance;
  s += "\nsize=" + std::to_string(e.text.size());
  s += "\ncheck=" + Hex(Fnv1a(e.text), 16);
  s += "\n\n";
  s += e.text;
  return s;
}

bool ParseRecoveryFile(std::string_view bytes, RecoveryEntry* e) {
  // Escaped values hold no newline, so the first blank line is the header's end; a header longer
  // than 64 KiB is refused before parsing.
  const std::size_t end = bytes.find("\n\n");
  if (end == std::string_view::npos || end > kMaxHeader) return false;
  // The header keeps its last newline, so every line, the last one too, ends in one.
  std::string_view header = bytes.substr(0, end + 1);
  const std::string_view text = bytes.substr(end + 2);
  RecoveryEntry r;
  bool first = true;
  unsigned seen = 0;
  std::uint64_t size = 0, check = 0;
  while (!header.empty()) {
    const std::size_t nl = header.find('\n');
    const std::string_view line = header.substr(0, nl);
    header.remove_prefix(nl + 1);
    if (first) {
      if (line != kMagic) return false;
      first = false;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    static constexpr std::string_view kKeys[] = {"path", "project", "written", "disktime",
                                                  "pid",  "instance", "size",   "check"};
    const auto known = std::find(std::begin(kKeys), std::end(kKeys), key);
    if (known == std::end(kKeys)) continue;  // a later writer's addition within the same version
    // Each known key owns a bit by its place in kKeys. A repeated key fails, and all eight bits
    // (255) must be set at the end.
    const unsigned bit = 1u << (known - std::begin(kKeys));
    if (seen & bit) return false;
    seen |= bit;
    bool ok = true;
    if (key == "path") {
      ok = Unescape(value, &r.originalPath) && !r.originalPath.empty();
    } else if (key == "project") {
      ok = Unescape(value, &r.projectPath);
    } else if (key == "written") {
      ok = ParseNumber(value, &r.writtenAt) && r.writtenAt >= 0;
    } else if (key == "disktime") {
      ok = ParseNumber(value, &r.diskTimeAtLoad) && r.diskTimeAtLoad >= 0;
    } else if (key == "pid") {
      ok = ParseNumber(value, &r.ownerPid) && r.ownerPid > 0;
    } else if (key == "instance") {
      r.ownerInstance = std::string(value);
      ok = !value.empty() && std::all_of(value.begin(), value.end(),
                                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    } else if (key == "size") {
      ok = ParseNumber(value, &size);
    } else {
      // check must be exactly 16 hex digits, as FormatRecoveryFile writes it.
      ok = value.size() == 16 && ParseNumber(value, &check, 16);
    }
    if (!ok) return false;
  }
  // first still set means the magic line never came.
  if (first || seen != 255) return false;
  // The text after the blank line must have the stated size and hash, so a file cut short fails.
  if (text.size() != size || Fnv1a(text) != check) return false;
  r.text = std::string(text);
  *e = std::move(r);
  return true;
}

bool ReadRecoveryFile(const std::string& path, RecoveryEntry* e) {
  const auto bytes = ReadFileBytes(path);
  if (!bytes || !ParseRecoveryFile(*bytes, e)) return false;
  // recoveryPath comes from where the file was read, not from its header.
  e->recoveryPath = path;
  return true;
}

bool DiskNewerThanRecovery(const RecoveryEntry& e) {
  // An unnamed file with no folder in its name has nothing on disk to compare against; a missing
  // disk file also gives false below.
  if (IsNonameFile(e.originalPath) && e.originalPath.find_first_of("/\\") == std::string::npos) return false;
  const auto t = FileTime(e.originalPath);
  if (!t) return false;
  // Any other time counts: a copy put back with its old time is a change too.
  return *t != e.diskTimeAtLoad;
}

std::string RecoveryQuestion(const RecoveryEntry& e) {
  // writtenAt is in nanoseconds; the question shows local time to the second.
  const std::time_t secs = static_cast<std::time_t>(e.writtenAt / 1000000000);
  std::tm tm {};
  ::localtime_r(&secs, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  std::string q = "Recover unsaved changes of " + e.originalPath + " from " + when + "?";
  if (DiskNewerThanRecovery(e)) q += "\nThe file on disk was changed after this text was taken from it.";
  return q;
}

// Button 0 shows the differences and asks again; any other button recovers on Yes and declines
// otherwise.
RecoveryChoice AskRecovery(Prompts& prompts, const RecoveryEntry& e, const std::function<void()>& showDifferences) {
  for (;;) {
    const PromptChoice c =
        prompts.choose("Recovery", RecoveryQuestion(e), PromptIcon::Question, PromptButtons::YesNo, {"Show differences"});
    if (c.button != 0) return c.answer == PromptAnswer::Yes ? RecoveryChoice::Recover : RecoveryChoice::Decline;
    showDifferences();
  }
}

namespace {

// Three kept lines of context around each change, as unified diffs use.
constexpr int kContext = 3;
constexpr int kMaxEdits = 1000;             // beyond this the diff is not worth its wait
constexpr std::size_t kMaxLines = 200000;   // lines left between the common head and tail

enum class Op : char { kKeep, kDelete, kInsert };

// The shortest edit script from a to b (Myers), or false past kMaxEdits.
bool Myers(const std::vector<int>& a, const std::vector<int>& b, std::size_t lo, std::size_t aHi, std::size_t bHi,
           std::vector<Op>* ops) {
  // Greedy forward pass over a[lo, aHi) against b[lo, bHi): v[off + k] holds the furthest x on
  // diagonal k = x - y. Before each step d, a copy of v over k in [-d-1, d+1] is saved. Once (n,
  // m) is reached, the copies are walked back from the end, emitting each snake as keeps and one
  // insert or delete per step; the reversed result is appended to ops.
  const int n = static_cast<int>(aHi - lo), m = static_cast<int>(bHi - lo);
  // Steps are capped at kMaxEdits; past that no script is made and the caller prints a summary.
  const int maxD = std::min(n + m, kMaxEdits);
  const int off = maxD + 1;
  // Room for k from -maxD-1 to maxD+1, shifted by off so indices stay non-negative.
  std::vector<int> v(2 * maxD + 3, 0);
  std::vector<std::vector<int>> trace;  // v over k in [-d-1, d+1] before step d
  auto A = [&](int x) { return a[lo + x]; };
  auto B = [&](int y) { return b[lo + y]; };
  int found = -1;
  for (int d = 0; d <= maxD && found < 0; ++d) {
    trace.emplace_back(v.begin() + (off - d - 1), v.begin() + (off + d + 2));
    for (int k = -d; k <= d; k += 2) {
      // Moves down from diagonal k+1 (an insertion, x unchanged) or right from k-1 (a deletion,
      // x+1), whichever reaches further; the edge diagonals have only one choice.
      int x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1] : v[off + k - 1] + 1;
      // y follows from k; the loop below then follows the run of equal lines.
      int y = x - k;
      while (x < n && y < m && A(x) == B(y)) ++x, ++y;
      v[off + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return false;
  std::vector<Op> rev;
  int x = n, y = m;
  for (int d = found; d >= 0; --d) {
    const std::vector<int>& t = trace[d];
    // t starts at k = -d-1, so diagonal k is at index k + d + 1.
    auto at = [&](int k) { return t[k + d + 1]; };
    const int k = x - y;
    int prevK, prevX;
    if (d == 0) {
      // At d == 0 the path starts at (0, 0) and consists only of equal lines.
      prevK = 0, prevX = 0;
    } else {
      prevK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
      prevX = at(prevK);
    }
    const int prevY = prevX - prevK;
    while (x > prevX && y > prevY) rev.push_back(Op::kKeep), --x, --y;
    // Ending on the previous point's x means y moved, an insertion from b; otherwise x moved, a
    // deletion from a.
    if (d > 0) rev.push_back(x == prevX ? Op::kInsert : Op::kDelete);
    x = prevX, y = prevY;
  }
  ops->insert(ops->end(), rev.rbegin(), rev.rend());
  return true;
}

// Example: start 4 with count 3 gives "5,3", with count 1 gives "5", and with count 0 gives "4".
std::string Range(std::size_t start, std::size_t count) {
  // Unified diff: an empty range names the line before it.
  std::string s = std::to_string(count == 0 ? start : start + 1);
  if (count != 1) s.append(",").append(std::to_string(count));
  return s;
}

}  // namespace

// Unified diff from the disk text to the recovered one, or "" when they are equal. Lines become
// ids so equal lines compare as equal ints. The common head and tail are trimmed before Myers runs
// on the middle, and a middle that is too long or too changed gives a one-line summary.
std::string TextDiff(std::string_view diskText, std::string_view recoveredText) {
  if (diskText == recoveredText) return {};
  const std::vector<std::string_view> la = SplitLines(diskText), lb = SplitLines(recoveredText);
  // Lines as numbers, so the comparisons below are cheap.
  std::unordered_map<std::string_view, int> ids;
  std::vector<int> a, b;
  a.reserve(la.size());
  b.reserve(lb.size());
  for (auto l : la) a.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
  for (auto l : lb) b.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);

  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // The tail is bounded by what is left after the head, so head and tail never overlap.
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;

  std::string out = "--- disk\n+++ recovered\n";
  // Unequal texts that split into the same lines differ only in their line ends.
  if (head == a.size() && head == b.size()) return out + "The texts differ only in their line ends.\n";
  std::vector<Op> ops(head, Op::kKeep);
  if (a.size() - head - tail + b.size() - head - tail > kMaxLines ||
      !Myers(a, b, head, a.size() - tail, b.size() - tail, &ops))
    return out + "The whole file differs (" + std::to_string(a.size()) + " lines on disk, " +
           std::to_string(b.size()) + " recovered): too many changes to list.\n";
  ops.insert(ops.end(), tail, Op::kKeep);

  // Hunks: changes with up to 2 * kContext kept lines between them join.
  std::vector<std::size_t> ai(ops.size() + 1), bi(ops.size() + 1);  // line numbers before each op
  // ai[i] and bi[i] are the 0-based line numbers in each text before op i: a keep advances both, a
  // delete only ai, an insert only bi.
  for (std::size_t i = 0; i < ops.size(); ++i) {
    ai[i + 1] = ai[i] + (ops[i] != Op::kInsert);
    bi[i + 1] = bi[i] + (ops[i] != Op::kDelete);
  }
  std::size_t i = 0;
  while (i < ops.size()) {
    while (i < ops.size() && ops[i] == Op::kKeep) ++i;
    if (i == ops.size()) break;
    // Example: a change at op 10 opens the hunk at op 7. A later change joins when at most 6 kept
    // ops lie between, and the hunk ends 3 ops past its last change.
    const std::size_t start = i >= kContext ? i - kContext : 0;
    std::size_t end = i;  // one past the hunk's last change
    for (std::size_t j = i; j < ops.size(); ++j) {
      if (ops[j] != Op::kKeep) {
        end = j + 1;
      } else if (j - end >= 2 * kContext) {
        break;
      }
    }
    const std::size_t stop = std::min(ops.size(), end + kContext);
    out += "@@ -" + Range(ai[start], ai[stop] - ai[start]) + " +" + Range(bi[start], bi[stop] - bi[start]) + " @@\n";
    for (std::size_t j = start; j < stop; ++j) {
      // Kept and deleted lines are taken from the disk text at ai, inserted ones from the
      // recovered text at bi.
      if (ops[j] == Op::kKeep) out += ' ', out += la[ai[j]];
      else if (ops[j] == Op::kDelete) out += '-', out += la[ai[j]];
      else out += '+', out += lb[bi[j]];
      out += '\n';
    }
    // The search resumes after this hunk's trailing context; gaps of 7 or more keeps split hunks,
    // so the next hunk's leading context starts past it.
    i = stop;
  }
  return out;
}

}  // namespace tarvik::editor
