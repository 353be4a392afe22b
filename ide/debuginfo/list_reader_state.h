// Internal to the list reader: its state and its steps, shared by the files that
// implement them (list_reader.cpp: the walk of each module beside its sources;
// list_statements.cpp: include files, macros, conditional blocks, symbols;
// list_resync.cpp: the agreement between the list and the sources).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ide/debuginfo/evaluator.h"
#include "ide/debuginfo/list_lines.h"

namespace tarvik::listing {

// ---- source files

struct Src {
  std::string path;
  bool readable = false;
  std::string bytes;
  std::vector<uint32_t> off, len;
  bool indexed = false;
  std::unordered_map<std::string_view, std::vector<int>> index;  // line text -> line indexes

  int count() const { return int(off.size()); }
  std::string_view line(int i) const { return std::string_view(bytes).substr(off[size_t(i)], len[size_t(i)]); }
  void buildIndex() {
    if (indexed) return;
    indexed = true;
    index.reserve(off.size());
    for (int i = 0; i < count(); ++i) index[StripCr(line(i))].push_back(i);
  }
};

class Reader {
 public:
  Reader(const ListReadOptions& o, DebugInfo::Tables& t) : o_(o), t_(t) {}
  bool Run();

 private:
  static constexpr int kConfirm = 4;      // statements that must agree to take a place in a file
  static constexpr int kMaxCandidates = 32;  // places tried per look-ahead
  static constexpr size_t kMaxDepth = 64;    // include files within each other (the assemblers stop at 9)
  static constexpr size_t kMaxPending = 1024;

  struct Frame {
    int src = -1;
    int next = 0;         // 0-based index of the next line expected
    bool opaque = false;  // never read (REG) or unreadable: its end is found by the including file
  };
  struct Expansion {
    const MacroDef* def = nullptr;
    size_t next = 0;
  };
  struct Cond {
    bool parent = true;
    bool cond = true;
  };
  struct Pending {
    std::string name;
    int kind = 1;
  };

  bool Scan();
  bool Align();
  void RunModule(const Module& m);

  std::string_view Text(size_t k) const {
    const Stmt& s = stmts_[k];
    return std::string_view(t_.listText).substr(s.textOff, s.textLen);
  }

  int SrcFor(const std::string& path, bool open);
  std::string ResolvePath(const std::string& path) const;
  std::string ModuleSource(const Module& m);

  // The steps of each statement: defined and used in list_reader.cpp only, inline so
  // that the compiler folds them into the walk.
  inline void Statement(size_t k);
  inline bool InExpansion(size_t k);
  inline void AtSource(size_t k);
  inline void Matched(size_t k, int lineNo);
  inline void Unplaced(size_t k);
  inline void Place(size_t k, int line, int src, int callLine);
  void Include(size_t k, const StatementHead& h);
  void Call(size_t k, std::string_view name, int callLine, bool atSource);
  void CondDirective(size_t k, const StatementHead& h, Dir d);
  bool Defined(std::string_view name);
  void Symbols(size_t k, const StatementHead& h, NameInfo info);
  void AddSymbol(std::string name, uint32_t value, int kind, std::optional<int> number = std::nullopt);
  void Evidence();
  bool Truth() const { return conds_.empty() || (conds_.back().parent && conds_.back().cond); }

  int CollectMacro(int src, int line, const StatementHead& h);
  void SkipLines(int src, int from, int to);
  bool Resync(size_t k);
  int FindForward(int src, int from, size_t k);
  int RunFrom(size_t k, int src, int line, bool* conclusive) const;
  bool Confirmed(size_t k, int src, int line) const;
  int ExpectedFrame() const;
  int SourceRun(size_t k) const;
  bool ContinuesSource(size_t k) const;
  int TemplateRun(size_t k, const MacroDef& d) const;
  bool StopsRun(std::string_view text) const;
  const std::vector<MacroDef>* FindMacro(std::string_view name) const;
  bool Progress(int percent);

  const ListReadOptions& o_;
  DebugInfo::Tables& t_;
  std::vector<Stmt> stmts_;
  std::vector<Module> modules_;
  std::vector<std::unique_ptr<Src>> srcs_;
  std::vector<int> srcFile_;  // src -> index into the file list
  std::unordered_set<size_t> usedSources_;  // project sources a module has taken
  std::unordered_map<std::string, int> srcByPath_;
  int lastPercent_ = -1;
  bool cancelled_ = false;

  // per module
  size_t moduleEnd_ = 0;
  std::vector<Frame> frames_;
  std::vector<Expansion> exps_;
  bool fallback_ = false;  // inside the expansion of a macro whose body is not known
  int callLine_ = 0;
  int hiddenDepth_ = 1 << 20;  // lowest call depth seen without its expansion
  std::unordered_map<std::string, std::vector<MacroDef>> macros_;
  int defSrc_ = -1, defEnd_ = -1;  // the macro definition being listed: its file and the line of its end
  std::vector<Cond> conds_;
  std::vector<Pending> pending_;
  EquateTable equates_;
  size_t moduleSymbols_ = 0;  // the first symbol of the module
  bool ifdefSeen_ = false;
  std::unordered_set<std::string> defined_;
  long budget_ = 0;  // line comparisons left for look-aheads (a list far from its sources must not take forever)
  std::unordered_set<std::string> sections_;
};

}  // namespace tarvik::listing
