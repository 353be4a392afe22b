/*
 * Gathers coverage in memory from run counts and debug info, and reads and writes it as LCOV
 * tracefile text (TN, SF, DA, BRDA, FN, FNDA records). Coverage::add maps per-instruction counts
 * onto source lines, conditional branches and called labels. addTracefile merges an existing
 * tracefile's records into the same per-file tables, and tracefile writes them back out with fresh
 * totals. AddToTracefile ties these together under a lock on the tracefile's folder: it reads the
 * old file (an absent one is fine), adds the new run, then replaces the file atomically, so
 * parallel processes add in turn.
 */
#include "ide/korrun/ci/coverage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "ide/korrun/ci/reports.h"
#include "ide/views/code_lines.h"
#include "tools/common/readfile.h"
#include "ide/workspace/ini.h"

namespace tarvik {

namespace {

// An absent count means unknown, so the other side is returned unchanged: AddCounts(3, nullopt)
// gives 3, and it stays nullopt only when both sides are absent.
std::optional<std::uint64_t> AddCounts(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return *a + *b;
}

}  // namespace

void Coverage::add(const RunCounts& counts, DebugInfo& info) {
  auto countAt = [&](std::uint32_t a) {
    auto it = counts.at.find(a);
    return it == counts.at.end() ? RunCounts::Count{} : it->second;
  };
  // Each target is listed once; a call with a known target starts at zero calls, so a function
  // that is never called still appears with 0.
  std::map<std::uint32_t, std::uint64_t> calledLabels;  // target -> calls
  for (const CodeInstruction& ci : CodeInstructions(info)) {
    File& f = files_[ci.file];
    const RunCounts::Count c = countAt(ci.address);
    // Only block 0 adds its count, so a line of three instructions entered twice counts 2, not 6;
    // the other instructions only make sure the line is listed, at 0 if it is new.
    if (ci.block == 0) f.lines[ci.line] += c.exec;  // the line's first instruction
    else f.lines.emplace(ci.line, 0);
    // Without flowAt, only line counts are gathered.
    if (!counts.flowAt) continue;
    const InstructionFlow flow = counts.flowAt(ci.address);
    if (IsConditional(flow)) {
      const BranchWays ways = BranchWaysOf(c);
      // Branch 0 of a (line, block) holds the taken count and branch 1 the not-taken count;
      // repeated adds accumulate through AddCounts.
      auto& t = f.branches[{ci.line, ci.block, 0}];
      t = AddCounts(t, ways.taken);
      auto& n = f.branches[{ci.line, ci.block, 1}];
      n = AddCounts(n, ways.notTaken);
    } else if (flow.kind == InstructionFlow::Kind::Call && flow.hasTarget) {
      calledLabels.emplace(flow.target, 0);
    }
  }
  // arc.second is the call target; calls from every arc into it are summed onto any zero entry
  // made above.
  for (const auto& [arc, a] : counts.arcs) calledLabels[arc.second] += a.calls;
  for (const auto& [target, calls] : calledLabels) {
    const std::string name = info.LabelAtAddress(target);
    const auto place = info.AddressToSource(target);
    if (name.empty() || !place || place->line <= 0) continue;  // an interrupt's entry, a computed call
    // Calls accumulate, so repeated adds and tracefile merges sum per file and label name.
    Function& fn = files_[place->file].functions[name];
    fn.line = place->line;
    fn.calls += calls;
  }
}

// f points at the record opened by the latest SF and is cleared by end_of_record; records add onto
// existing counts, so reading a file and then calling add() sums both. Errors name the 1-based
// line.
bool Coverage::addTracefile(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::string line;
  File* f = nullptr;
  int number = 0;
  auto bad = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  auto toU64 = [](const std::string& s, std::uint64_t& v) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::strtoull(s.c_str(), nullptr, 10);
    return true;
  };
  // Splits on every comma and keeps empty fields: "5,,x" gives {"5","","x"}. A name containing a
  // comma therefore yields more than two fields, which FN and FNDA refuse.
  auto fields = [](const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t comma; (comma = s.find(',', start)) != std::string::npos; start = comma + 1)
      out.push_back(s.substr(start, comma - start));
    out.push_back(s.substr(start));
    return out;
  };
  bool any = false;
  while (std::getline(in, line)) {
    ++number;
    // Tolerates CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    const std::string key = colon == std::string::npos ? line : line.substr(0, colon);
    // A line without a colon uses the whole line as its key, with an empty value.
    const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (key == "end_of_record") {
      f = nullptr;
      continue;
    }
    if (key == "TN") continue;
    if (key == "SF") {
      f = &files_[value];
      any = true;
      continue;
    }
    if (!f) return bad("\"" + key + "\" outside a file record");
    const std::vector<std::string> v = fields(value);
    std::uint64_t n1 = 0, n2 = 0, n3 = 0, count = 0;
    if (key == "DA") {
      // Fields after the second are ignored.
      if (v.size() < 2 || !toU64(v[0], n1) || !toU64(v[1], count)) return bad("a DA line wants LINE,COUNT");
      f->lines[int(n1)] += count;
    } else if (key == "BRDA") {
      if (v.size() != 4 || !toU64(v[0], n1) || !toU64(v[1], n2) || !toU64(v[2], n3))
        return bad("a BRDA line wants LINE,BLOCK,BRANCH,TAKEN");
      std::optional<std::uint64_t> taken;
      // "-" stays unknown unless another record for the same branch gives a count.
      if (v[3] != "-") {
        if (!toU64(v[3], count)) return bad("a BRDA line wants a count or -");
        taken = count;
      }
      auto& t = f->branches[{int(n1), int(n2), int(n3)}];
      t = AddCounts(t, taken);
    } else if (key == "FN") {
      if (v.size() != 2 || !toU64(v[0], n1)) return bad("an FN line wants LINE,NAME");
      f->functions[v[1]].line = int(n1);
    } else if (key == "FNDA") {
      if (v.size() != 2 || !toU64(v[0], count)) return bad("an FNDA line wants COUNT,NAME");
      f->functions[v[1]].calls += count;
    } else if (key == "LF" || key == "LH" || key == "BRF" || key == "BRH" || key == "FNF" || key == "FNH") {
      // Totals: counted afresh.
    } else {
      return bad("unknown record \"" + key + "\"");
    }
  }
  // Text of only whitespace is accepted as an empty tracefile; any other text needs at least one
  // SF.
  if (!any && text.find_first_not_of(" \t\r\n") != std::string::npos) return bad("no SF record");
  return true;
}

// Writes one record per file, in map order, with all FN lines before the FNDA lines. Totals are
// recomputed from the tables: lines {3:2, 4:0} give LF:2 LH:1, and a branch counts as hit only if
// its count is known and above zero.
std::string Coverage::tracefile(const std::string& testName) const {
  std::ostringstream o;
  for (const auto& [path, f] : files_) {
    o << "TN:" << testName << "\n";
    o << "SF:" << path << "\n";
    std::size_t hit = 0;
    for (const auto& [name, fn] : f.functions) o << "FN:" << fn.line << "," << name << "\n";
    for (const auto& [name, fn] : f.functions) {
      o << "FNDA:" << fn.calls << "," << name << "\n";
      hit += fn.calls > 0;
    }
    o << "FNF:" << f.functions.size() << "\nFNH:" << hit << "\n";
    hit = 0;
    for (const auto& [key, taken] : f.branches) {
      const auto& [line, block, branch] = key;
      o << "BRDA:" << line << "," << block << "," << branch << ",";
      if (taken) o << *taken;
      else o << "-";
      o << "\n";
      hit += taken && *taken > 0;
    }
    o << "BRF:" << f.branches.size() << "\nBRH:" << hit << "\n";
    hit = 0;
    for (const auto& [line, count] : f.lines) {
      o << "DA:" << line << "," << count << "\n";
      hit += count > 0;
    }
    o << "LF:" << f.lines.size() << "\nLH:" << hit << "\n";
    o << "end_of_record\n";
  }
  return o.str();
}

namespace {

// Holds an exclusive lock on the tracefile's directory: test cases run in
// parallel processes add to one file, one after the other. (The file itself
// is replaced by a rename, so its own lock would not hold.)
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    // "a/b.info" gives "a", "/x.info" gives "/", and "x.info" gives ".". If the open fails, no
    // lock is taken and the caller proceeds without one.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

bool ReadTracefile(const std::string& path, Coverage* coverage, std::string* error) {
  struct stat st {};
  // Any stat failure other than ENOENT falls through to the limited read, which reports its own
  // error.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // Absent (or a link to nothing): made by the first run. Its folder must hold it.
    return CheckReportTarget(path, false, error);
  }
  std::string text, why;
  if (!ReadRegularFileLimited(path, kMaxTracefileSize, &text, &why)) {
    *error = why;
    return false;
  }
  if (!coverage->addTracefile(text, &why)) {
    *error = path + " is no coverage tracefile to add to (" + why + "); remove it or name another file";
    return false;
  }
  return true;
}

bool AddToTracefile(const std::string& path, const RunCounts& counts, DebugInfo& info, std::string* error) {
  // The lock is held across the read, the add and the replace, so no other process can write
  // between this read and the rename.
  const DirectoryLock lock(path);
  Coverage cov;
  if (!ReadTracefile(path, &cov, error)) return false;
  cov.add(counts, info);
  std::string why;
  if (!WriteFileAtomic(path, cov.tracefile(), &why)) {
    *error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace tarvik
