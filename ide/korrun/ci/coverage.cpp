#include "ide/korrun/ci/coverage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "ide/workspace/ini.h"

namespace tarvik {

namespace {

// Directives that put bytes into program memory that are not instructions:
// their lines are no code to run.
bool IsDataStatement(std::string_view statement) {
  static const std::set<std::string, std::less<>> kData = {
      "db", "byte", "dw", "word", "addr", "address", "dl", "long", "float", "double",
      "ascii", "asciz", "sdb", "blkb", "block", "blkw", "vector",
      // KOR4 table entries: data for ref, reset and interrupts
      "tjp", "tcall", "vent0", "vent1", "vent2", "vent3", "vent4", "vent5", "vent6", "vent7",
      "vent8", "vent9", "vent10", "vent11", "vent12", "vent13", "vent14", "vent15"};
  std::size_t end = 0;
  while (end < statement.size() && !std::isspace(static_cast<unsigned char>(statement[end]))) ++end;
  std::string word(statement.substr(0, end));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kData.count(word) > 0;
}

std::optional<std::uint64_t> AddCounts(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return *a + *b;
}

// The source line an entry counts for: its own, or for a statement of a
// macro expansion the line of the call; 0 when it has none.
int CountedLine(const LineEntry& e) {
  if (e.sourceLine > 0) return e.sourceLine;
  if (e.sourceLine == kMacroLine && e.callLine > 0) return e.callLine;
  return 0;
}

}  // namespace

void Coverage::add(const RunCounts& counts, DebugInfo& info) {
  auto countAt = [&](std::uint32_t a) {
    auto it = counts.at.find(a);
    return it == counts.at.end() ? RunCounts::Count{} : it->second;
  };
  const auto& lines = info.lines();
  const auto& files = info.files();
  // Every line with code, and the instructions of each line in list order.
  std::map<std::pair<std::string, int>, int> blocksOfLine;
  std::map<std::uint32_t, std::uint64_t> calledLabels;  // target -> calls
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineEntry& e = lines[i];
    const int line = CountedLine(e);
    if (e.byteCount == 0 || e.file < 0 || std::size_t(e.file) >= files.size() || line <= 0) continue;
    if (IsDataStatement(StatementSourceText(info.ListedText(int(i))))) continue;
    File& f = files_[files[std::size_t(e.file)].path];
    const RunCounts::Count c = countAt(e.address);
    int& block = blocksOfLine[{files[std::size_t(e.file)].path, line}];
    if (block == 0) f.lines[line] += c.exec;  // the line's first instruction
    else f.lines.emplace(line, 0);
    if (!counts.flowAt) {
      ++block;
      continue;
    }
    const InstructionFlow flow = counts.flowAt(e.address);
    if (flow.kind == InstructionFlow::Kind::Branch || flow.kind == InstructionFlow::Kind::Skip) {
      std::optional<std::uint64_t> taken, notTaken;
      if (c.exec) {
        taken = c.taken;
        notTaken = c.exec - std::min(c.exec, c.taken);
      }
      auto& t = f.branches[{line, block, 0}];
      t = AddCounts(t, taken);
      auto& n = f.branches[{line, block, 1}];
      n = AddCounts(n, notTaken);
    } else if (flow.kind == InstructionFlow::Kind::Call && flow.hasTarget) {
      calledLabels.emplace(flow.target, 0);
    }
    ++block;
  }
  for (const auto& [arc, a] : counts.arcs) calledLabels[arc.second] += a.calls;
  for (const auto& [target, calls] : calledLabels) {
    const std::string name = info.LabelAtAddress(target);
    const auto place = info.AddressToSource(target);
    if (name.empty() || !place || place->line <= 0) continue;  // an interrupt's entry, a computed call
    Function& fn = files_[place->file].functions[name];
    fn.line = place->line;
    fn.calls += calls;
  }
}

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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    const std::string key = colon == std::string::npos ? line : line.substr(0, colon);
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
      if (v.size() < 2 || !toU64(v[0], n1) || !toU64(v[1], count)) return bad("a DA line wants LINE,COUNT");
      f->lines[int(n1)] += count;
    } else if (key == "BRDA") {
      if (v.size() != 4 || !toU64(v[0], n1) || !toU64(v[1], n2) || !toU64(v[2], n3))
        return bad("a BRDA line wants LINE,BLOCK,BRANCH,TAKEN");
      std::optional<std::uint64_t> taken;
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
  if (!any && text.find_first_not_of(" \t\r\n") != std::string::npos) return bad("no SF record");
  return true;
}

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

bool AddToTracefile(const std::string& path, const RunCounts& counts, DebugInfo& info, std::string* error) {
  const DirectoryLock lock(path);
  Coverage cov;
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::ostringstream text;
    text << old.rdbuf();
    std::string why;
    if (!cov.addTracefile(text.str(), &why)) {
      *error = path + " is no coverage tracefile to add to (" + why + "); remove it or name another file";
      return false;
    }
  }
  cov.add(counts, info);
  std::string why;
  if (!WriteFileAtomic(path, cov.tracefile(), &why)) {
    *error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace tarvik
