#include "ide/debuginfo/include_tree.h"

#include <sys/stat.h>

#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ide/debuginfo/evaluator.h"
#include "ide/workspace/paths.h"
#include "tools/common/readfile.h"

namespace tarvik {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '?' || c == '$';
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file a name read from a source or a ".sit" file stands for: as written,
// else by matching names without regard to case. "" when there is no such
// regular file (drive letters never resolve).
std::string Locate(std::string_view name, const std::string& baseDir) {
  std::string s = ToSlashes(TrimView(name));
  if (s.empty() || HasDriveLetter(s)) return "";
  std::string full = NormalizePath(s[0] == '/' ? s : JoinPath(baseDir, s));
  if (IsRegularFile(full)) return full;
  std::string real = FindFileNoCase(full);
  return IsRegularFile(real) ? real : "";
}

// Never a device that reads forever nor a FIFO that blocks.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  return ReadRegularFileLimited(path, kMaxListFileSize, &bytes);
}

// The tree while it grows: a node per file met, children in order.
struct TreeBuilder {
  struct Node {
    std::string path;
    std::vector<int> kids;
  };
  std::vector<Node> nodes;
  std::vector<int> roots;  // the node of each project source

  explicit TreeBuilder(const std::vector<std::string>& sourcePaths) {
    for (const std::string& p : sourcePaths) {
      roots.push_back(static_cast<int>(nodes.size()));
      nodes.push_back({p, {}});
    }
  }
  int add(int parent, const std::string& path) {
    int id = static_cast<int>(nodes.size());
    nodes.push_back({path, {}});
    nodes[static_cast<std::size_t>(parent)].kids.push_back(id);
    return id;
  }

  // Depth-first, without recursion: a ".sit" can nest as deep as it likes.
  void flatten(IncludeTree& out) const {
    out.clear();
    std::unordered_set<std::string> seen;
    for (std::size_t s = 0; s < roots.size(); ++s) {
      const Node& root = nodes[static_cast<std::size_t>(roots[s])];
      IncludeTree::Source src;
      src.path = root.path;
      src.includeCount = static_cast<int>(root.kids.size());
      const int start = static_cast<int>(out.includes.size());
      struct Frame {
        int node;
        std::size_t next;
        int entry;
      };
      std::vector<Frame> stack{{roots[s], 0, -1}};
      while (!stack.empty()) {
        Frame& f = stack.back();
        const Node& n = nodes[static_cast<std::size_t>(f.node)];
        if (f.next < n.kids.size()) {
          int kid = n.kids[f.next++];
          const Node& k = nodes[static_cast<std::size_t>(kid)];
          IncludeFile e;
          e.path = k.path;
          e.source = static_cast<int>(s);
          e.parent = f.entry;
          e.includeCount = static_cast<int>(k.kids.size());
          int idx = static_cast<int>(out.includes.size());
          out.includes.push_back(std::move(e));
          if (seen.insert(UpperText(k.path)).second) out.includeNames.push_back(UpperText(k.path));
          stack.push_back({kid, 0, idx});
        } else {
          if (f.entry >= 0) {
            IncludeFile& e = out.includes[static_cast<std::size_t>(f.entry)];
            e.nestedTotal = static_cast<int>(out.includes.size()) - f.entry - 1;
            e.firstNested = e.nestedTotal > 0 ? f.entry + 1 : -1;
          }
          stack.pop_back();
        }
      }
      src.totalIncludes = static_cast<int>(out.includes.size()) - start;
      src.firstInclude = src.totalIncludes > 0 ? start : -1;
      out.sources.push_back(std::move(src));
    }
  }
};

// A statement as the assemblers split it: a name in column 1, or any name
// followed by ":" or "::", is the label; then the mnemonic (a leading "."
// allowed); the rest up to the comment is the operand.
struct Statement {
  std::string_view label;
  std::string mnemonic;  // upper case, without the dot
  std::string_view operand;
};

Statement SplitStatement(std::string_view line) {
  Statement st;
  if (!line.empty() && line[0] == '*') return st;  // a comment line
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      line = line.substr(0, i);
      break;
    }
  }
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto readName = [&](std::size_t from) {
    std::size_t j = from;
    while (j < n && IsNameChar(line[j])) ++j;
    return j;
  };
  auto colons = [&](std::size_t j) {
    std::size_t k = j;
    while (k < n && k < j + 2 && line[k] == ':') ++k;
    return k;
  };
  if (n > 0 && !IsBlank(line[0])) {
    std::size_t j = readName(0);
    st.label = line.substr(0, j);
    i = colons(j);
  }
  while (i < n && IsBlank(line[i])) ++i;
  std::size_t from = i;
  bool dotted = i < n && line[i] == '.';
  std::size_t j = readName(dotted ? i + 1 : i);
  if (st.label.empty() && !dotted && j > from && j < n && line[j] == ':') {
    // An indented label.
    st.label = line.substr(from, j - from);
    i = colons(j);
    while (i < n && IsBlank(line[i])) ++i;
    from = i;
    dotted = i < n && line[i] == '.';
    j = readName(dotted ? i + 1 : i);
  }
  st.mnemonic = UpperText(line.substr(dotted ? from + 1 : from, j - (dotted ? from + 1 : from)));
  st.operand = TrimView(line.substr(j));
  return st;
}

// The file name of an INCLUDE operand: in double or single quotes, in angle
// brackets, or the first word.
std::string_view IncludeName(std::string_view op) {
  op = TrimView(op);
  if (op.empty()) return op;
  char close = op[0] == '"' ? '"' : op[0] == '\'' ? '\'' : op[0] == '<' ? '>' : 0;
  if (close) {
    op.remove_prefix(1);
    std::size_t e = op.find(close);
    return op.substr(0, e);
  }
  std::size_t e = 0;
  while (e < op.size() && !IsBlank(op[e])) ++e;
  return op.substr(0, e);
}

std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> r;
  for (;;) {
    std::size_t c = s.find(',');
    r.push_back(TrimView(s.substr(0, c)));
    if (c == std::string_view::npos) break;
    s.remove_prefix(c + 1);
  }
  return r;
}

class Scanner {
 public:
  Scanner(TreeBuilder& tree, std::string projectDir) : tree_(tree), projectDir_(std::move(projectDir)) {}

  // One project source: its own equates and conditional state, as each
  // source is assembled on its own.
  void scanSource(const std::string& path, int node) {
    equates_.clear();
    conds_.clear();
    open_.clear();
    ended_ = false;
    scanFile(path, node, 0);
  }

 private:
  struct Cond {
    bool active;
    bool enclosingActive;
  };
  struct FileId {
    dev_t dev;
    ino_t ino;
  };

  bool active() const { return conds_.empty() || conds_.back().active; }

  // A file's text, read once however many sources include it.
  const std::string* text(const std::string& path) {
    auto it = texts_.find(path);
    if (it == texts_.end()) {
      std::string bytes;
      if (!ReadWholeFile(path, bytes)) return nullptr;
      if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);  // a UTF-8 mark
      it = texts_.emplace(path, std::move(bytes)).first;
    }
    return &it->second;
  }

  void scanFile(const std::string& path, int node, int depth) {
    const std::string* bytes = text(path);
    if (!bytes) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    open_.push_back({st.st_dev, st.st_ino});
    const std::string dir = DirName(path);
    std::string_view all(*bytes);
    while (!all.empty() && !ended_) {
      std::size_t nl = all.find('\n');
      std::string_view line = all.substr(0, nl);
      all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
      statement(SplitStatement(line), dir, node, depth);
    }
    open_.pop_back();
  }

  void statement(const Statement& st, const std::string& dir, int node, int depth) {
    const std::string& m = st.mnemonic;
    if (m.empty()) return;
    if (m == "IF") {
      bool enclosing = active();
      conds_.push_back({enclosing && EvaluateText(std::string(st.operand), equates_) != 0, enclosing});
      return;
    }
    if (m == "IFDEF" || m == "IFNDEF") {
      bool enclosing = active();
      bool defined = equates_.contains(UpperText(TrimView(st.operand)));
      conds_.push_back({enclosing && (defined == (m == "IFDEF")), enclosing});
      return;
    }
    if (m == "ELSE") {
      if (!conds_.empty()) conds_.back().active = conds_.back().enclosingActive && !conds_.back().active;
      return;
    }
    if (m == "ENDIF") {
      if (!conds_.empty()) conds_.pop_back();
      return;
    }
    if (!active()) return;
    if (m == "INCLUDE") {
      include(st.operand, dir, node, depth);
    } else if (m == "EQU" || m == "EQUAL" || m == "EQUATE" || m == "SETVAR") {
      if (!st.label.empty())
        equates_.set(UpperText(st.label), EvaluateText(std::string(st.operand), equates_));
    } else if (m == "DEFVAR") {
      defvar(st.operand);
    } else if (m == "END") {
      ended_ = true;  // the assembler reads no further
    }
  }

  void include(std::string_view operand, const std::string& dir, int node, int depth) {
    std::string_view name = IncludeName(operand);
    if (name.empty() || IsRegisterFileName(std::string(name))) return;
    std::string path = Locate(name, dir);
    if (path.empty() && !projectDir_.empty()) path = Locate(name, projectDir_);
    if (path.empty()) return;  // a file that does not exist is skipped
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    // A file that includes itself, directly or through others, is not
    // entered again: it would never end.
    for (const FileId& f : open_)
      if (f.dev == st.st_dev && f.ino == st.st_ino) return;
    if (depth + 1 > kMaxIncludeDepth) return;
    int kid = tree_.add(node, path);
    scanFile(path, kid, depth + 1);
  }

  // "DEFVAR =value,name,..." gives each name the value; without "=" the
  // names start at 0.
  void defvar(std::string_view op) {
    std::int32_t value = 0;
    if (!op.empty() && op[0] == '=') {
      std::size_t comma = op.find(',');
      value = EvaluateText(std::string(op.substr(1, comma == std::string_view::npos ? op.npos : comma - 1)),
                           equates_);
      if (comma == std::string_view::npos) return;
      op.remove_prefix(comma + 1);
    }
    for (std::string_view name : SplitCommas(op))
      if (!name.empty()) equates_.set(UpperText(name), value);
  }

  TreeBuilder& tree_;
  std::string projectDir_;
  EquateTable equates_;
  std::vector<Cond> conds_;
  std::vector<FileId> open_;
  bool ended_ = false;
  std::unordered_map<std::string, std::string> texts_;
};

// Project sources as files: relative names against the project directory,
// other letter case found; a name that cannot be resolved stays as written.
std::vector<std::string> SourcePaths(const std::vector<std::string>& sources, const std::string& projectDir) {
  std::vector<std::string> r;
  for (const std::string& s : sources) {
    std::string p = Locate(s, projectDir);
    r.push_back(p.empty() ? s : p);
  }
  return r;
}

// "MODULE name, path": the path is what follows the ", " after the name; the
// name is the path's file name without extension, which tells the two apart
// when a name holds ", " itself.
std::string_view ModulePath(std::string_view rest) {
  std::size_t at = rest.find(", ");
  for (std::size_t p = at; p != std::string_view::npos; p = rest.find(", ", p + 1)) {
    std::string_view name = rest.substr(0, p), path = TrimView(rest.substr(p + 2));
    std::string file = BaseName(ToSlashes(path));
    std::size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    if (file == name) return path;
  }
  return at == std::string_view::npos ? TrimView(rest) : TrimView(rest.substr(at + 2));
}

std::string FileNameUpper(const std::string& path) { return UpperText(BaseName(ToSlashes(path))); }

}  // namespace

void IncludeTree::clear() {
  sources.clear();
  includes.clear();
  includeNames.clear();
}

std::vector<int> IncludeTree::children(int source, int parent) const {
  std::vector<int> r;
  if (source < 0 || static_cast<std::size_t>(source) >= sources.size()) return r;
  int first, end;
  if (parent < 0) {
    first = sources[static_cast<std::size_t>(source)].firstInclude;
    end = first + sources[static_cast<std::size_t>(source)].totalIncludes;
  } else {
    if (static_cast<std::size_t>(parent) >= includes.size()) return r;
    first = parent + 1;
    end = first + includes[static_cast<std::size_t>(parent)].nestedTotal;
  }
  if (first < 0) return r;
  for (int i = first; i < end && static_cast<std::size_t>(i) < includes.size();
       i += 1 + includes[static_cast<std::size_t>(i)].nestedTotal)
    r.push_back(i);
  return r;
}

bool IsRegisterFileName(const std::string& name) {
  std::string_view n = TrimView(name);
  while (!n.empty() && (n.front() == '"' || n.front() == '\'')) n.remove_prefix(1);
  while (!n.empty() && (n.back() == '"' || n.back() == '\'')) n.remove_suffix(1);
  n = TrimView(n);
  return n.size() >= 3 && Upper(n[n.size() - 3]) == 'R' && Upper(n[n.size() - 2]) == 'E' &&
         Upper(n[n.size() - 1]) == 'G';
}

bool ScanIncludeTree(const std::vector<std::string>& sources, const Notify& notify, IncludeTree& out,
                     const std::string& projectDir) {
  std::vector<std::string> paths = SourcePaths(sources, projectDir);
  TreeBuilder tree(paths);
  Scanner scanner(tree, projectDir);
  bool complete = true;
  for (std::size_t s = 0; s < paths.size(); ++s) {
    if (paths[s].size() > kMaxScannedSourcePath) {
      if (notify) notify(kLongPathCaption, kLongPathText, NoticeKind::Warning);
      complete = false;
      break;
    }
    scanner.scanSource(paths[s], tree.roots[s]);
  }
  tree.flatten(out);
  return complete;
}

bool ReadIncludeTreeFromSymbolInfo(const std::string& sitPath, const std::vector<std::string>& sources,
                                   IncludeTree& out, const std::string& projectDir) {
  std::vector<std::string> paths = SourcePaths(sources, projectDir);
  TreeBuilder tree(paths);
  if (!IsRegularFile(sitPath)) {
    out.clear();
    return false;
  }
  std::string sitText;
  if (!ReadWholeFile(sitPath, sitText)) {
    out.clear();
    return false;
  }
  std::istringstream in(sitText);
  std::unordered_map<std::string, int> sourceByPath, sourceByName;
  for (std::size_t s = paths.size(); s-- > 0;) {  // the first of equal names wins
    sourceByPath[UpperText(paths[s])] = static_cast<int>(s);
    sourceByName[FileNameUpper(paths[s])] = static_cast<int>(s);
  }
  std::unordered_map<std::string, std::string> resolved;  // each name is looked up once
  // Our assembler names a file when the first statement with debugging
  // records comes from it, so the include files at the top of a source are
  // named before the source itself, right after the previous source. Include
  // files entered from the current source stay open to doubt until the reading
  // returns to it: when another source comes first, they were its own. Those
  // met before any source wait in a node of no source.
  const int waiting = static_cast<int>(tree.nodes.size());
  tree.nodes.push_back({"", {}});
  std::vector<int> chain{waiting};  // nodes from the source to the current file
  std::vector<std::string> chainKeys{""};
  std::size_t settled = 0;  // the source's own include files before those in doubt
  auto root = [&]() -> TreeBuilder::Node& { return tree.nodes[static_cast<std::size_t>(chain.front())]; };
  std::string line;
  while (std::getline(in, line)) {
    std::string_view v = TrimView(line);
    if (v.size() < 7 || UpperText(v.substr(0, 7)) != "MODULE ") continue;
    std::string_view written = ModulePath(TrimView(v.substr(7)));
    if (written.empty()) continue;
    // A register definition file is never entered; the line that returns
    // from it names the current file again and changes nothing.
    if (IsRegisterFileName(std::string(written))) continue;
    auto it = resolved.find(std::string(written));
    if (it == resolved.end()) {
      std::string p = Locate(written, projectDir);
      it = resolved.emplace(std::string(written), p.empty() ? ToSlashes(written) : p).first;
    }
    const std::string& path = it->second;
    const std::string key = UpperText(path);
    int source = -1;
    if (auto byPath = sourceByPath.find(key); byPath != sourceByPath.end()) {
      source = byPath->second;
    } else if (HasDriveLetter(path)) {
      // A source named with a drive letter cannot be found; its file name still tells which it is.
      if (auto byName = sourceByName.find(FileNameUpper(path)); byName != sourceByName.end())
        source = byName->second;
    }
    if (source >= 0) {
      const int node = tree.roots[static_cast<std::size_t>(source)];
      if (node != chain.front()) {
        std::vector<int>& from = root().kids;
        std::vector<int>& to = tree.nodes[static_cast<std::size_t>(node)].kids;
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(settled), from.end());
        from.resize(settled);
      }
      chain.assign(1, node);
      chainKeys.assign(1, key);
      settled = root().kids.size();
      continue;
    }
    std::size_t back = chainKeys.size();
    while (back > 1 && chainKeys[back - 1] != key) --back;
    if (back > 1) {  // the current file or one that includes it: return there
      chain.resize(back);
      chainKeys.resize(back);
      continue;
    }
    chain.push_back(tree.add(chain.back(), path));
    chainKeys.push_back(key);
  }
  tree.flatten(out);
  return true;
}

bool BuildIncludeTree(const ProjectSettings& project, const Notify& notify, IncludeTree& out) {
  std::vector<std::string> sources;
  for (const SourceFileEntry& s : project.sources) sources.push_back(s.path);
  const std::string dir = project.projectPath.empty() ? std::string() : DirName(ToSlashes(project.projectPath));
  if (project.asmFlag == 0 && !project.dependency && !project.projectPath.empty()) {
    std::string sit = Locate(project.SymbolInfoPath(), "");
    if (!sit.empty() && ReadIncludeTreeFromSymbolInfo(sit, sources, out, dir)) return true;
  }
  return ScanIncludeTree(sources, notify, out, dir);
}

}  // namespace tarvik
