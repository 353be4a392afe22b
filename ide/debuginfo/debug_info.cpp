// The debug-information tables and their lookups; the list itself is read by
// list_reader.cpp.
//
// How list lines are tied to source lines. The list numbers statements, not
// source lines: the numbers run on through include files and macro
// expansions, lines hidden by "list off" or by the macro level are missing,
// and nothing marks where an include file or an expansion ends. So the reader
// does not count numbers; it walks the source files alongside the list and
// ties each listed statement to the source line whose text it shows (a list
// line repeats its source line byte for byte from column 26, or 27 after a
// five-digit address or a six-digit statement number). The finer rules:
//  - A listed statement that equals the next line of the current file is that
//    line. Continuation lines of long data (13 blanks, then bytes), report
//    lines (" *** ERROR", " *** WARNING", "Unrecognized <c> ..."), notes,
//    headings and totals carry no statement number and are skipped.
//  - Modules: in our linker's merged list each module starts with
//    " -------  FILE NO #n : name.l -------" and its heading's
//    "Source File Name : name"; the project source of that name (or stem:
//    kasm56 calls every source ".src") is the module's file, each module
//    taking its own when two sources share a name. The older chain's list has
//    no headings and starts in the first project source; its "CONSTANTS"
//    section (ended by "LABELS" or "PROGRAM") gives name and value pairs.
//  - Lines of false conditional blocks and macro definitions are listed
//    without address like any other line, so they simply advance the file.
//  - INCLUDE: the included file is entered when its first lines are what the
//    list shows next (so an INCLUDE inside a false block, whose file is not
//    read, is not entered). Names are tried as the assemblers try them: as
//    written against the build directory, beside the including file, then in
//    the REG directory; any of them without regard to case. A file whose name
//    ends in "REG" is never opened, nor read when it cannot be: its
//    statements get line -2 until the list goes on with the including file.
//    A file is left when its last line has been listed.
//  - Macros: definitions are taken from the source (the lines between
//    "name macro" and "endm"), all of them, since one in a false block is
//    listed too. A call is the mark "<nn>" in the bytes column; its expansion
//    follows when the next listed statements fit the body with the parameters
//    as wildcards (a call whose expansion is hidden by the -P level, or that
//    failed, has none). When the body fits no better than the source going on,
//    the source must go on right after the body for the expansion to count.
//    Expansion statements, nested calls included, get line -1 (the call's line
//    kept beside it) and count no source line; the expansion ends after as
//    many statements as the body has lines. A call of a macro whose definition
//    is not known takes every following statement as expansion until the list
//    goes on with the source. The call's line stands for its expansion's code
//    when an address is asked for it.
//  - When a statement fits nowhere (lines hidden by "list off", a file changed
//    since the build) the reader looks ahead in the current file, then in the
//    files that include it, for the next place where this and the following
//    statements (up to four) agree with the source; a "list" line where they
//    part may have turned listing off and does not count against them. Lines
//    skipped there are still read for macro definitions. A statement that fits
//    nowhere gets -2.
//  - Symbols: a label on a statement with an address takes that address; on a
//    statement that shows a value but no address (equ, reg, bit...) the value
//    shown (a bit symbol: the address byte, and the bit number as its second
//    field); on a statement with neither (a label alone, a label on a macro
//    call or section switch) the address of the next line entry, unless org,
//    align or a section switch comes first. Labels inside expansions are local
//    to the expansion and are not symbols. Statements in conditional blocks
//    that were false make none: a block is taken as true when a statement in it
//    shows an address or bytes, otherwise as its condition evaluates with the
//    values listed so far. The kind comes from the mnemonic: equ/equal/setvar
//    2, equate/reg/bit 3, db/byte/ds/blkb 4, dw/word/addr/blkw 5, dl/long 6,
//    float 7, ascii/asciz/sdb 8, double 9, anything else 1.
#include "ide/debuginfo/debug_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "ide/debuginfo/list_reader.h"
#include "ide/workspace/paths.h"
#include "tools/common/readfile.h"

namespace tarvik {

using namespace listing;

namespace {

constexpr const char* kNotFound = "List file not found!";

// The tables show nothing themselves: whoever loads them decides how the user hears of it.
void Tell(const Notify& notify, const std::string& caption, const std::string& text, NoticeKind kind) {
  if (notify) notify(caption, text, kind);
}

bool IsLabelKind(int kind) { return kind == 1 || (kind >= 4 && kind <= 9); }

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (EqualNoCase(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

enum class ReadResult { kOk, kTooLarge, kFailed };

// The shared reader, with the reason alone in `why` ("not a regular file",
// "Permission denied"): the callers name the file themselves.
ReadResult ReadBounded(const std::string& path, std::string& out, uint64_t limit, std::string& why) {
  std::string error;
  bool tooLarge = false;
  if (ReadRegularFileLimited(path, size_t(limit), &out, &error, &tooLarge)) return ReadResult::kOk;
  if (tooLarge) return ReadResult::kTooLarge;
  const size_t colon = error.rfind(": ");
  why = colon != std::string::npos ? error.substr(colon + 2) : std::strerror(EISDIR);  // "<path> is a directory"
  return ReadResult::kFailed;
}

// The list file as named, or its real name when only the case differs.
std::string FindList(const std::string& path) {
  if (path.empty()) return std::string();
  std::string p = ToSlashes(path);
  if (FileExists(p)) return p;
  if (HasDriveLetter(p)) return std::string();
  return FindFileNoCase(p);
}

}  // namespace

std::string StatementSourceText(std::string_view statement) {
  StatementHead h = ParseStatementHead(statement);
  if (h.commentLine) return std::string();
  size_t b = h.label.empty() ? 0 : h.labelEnd;
  size_t e = h.commentAt == std::string_view::npos ? statement.size() : h.commentAt;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (b < e && blank(statement[b])) ++b;
  while (e > b && blank(statement[e - 1])) --e;
  std::string out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i) {
    if (statement[i] == '\t') out += "    ";
    else out += statement[i];
  }
  return out;
}

DebugInfo::DebugInfo() = default;
DebugInfo::~DebugInfo() = default;

void DebugInfo::Clear() {
  loaded_ = false;
  noCase_ = false;
  listPath_.clear();
  listText_.clear();
  listText_.shrink_to_fit();
  lines_.clear();
  lines_.shrink_to_fit();
  fileTable_.clear();
  files_.clear();
  symbols_.clear();
  includeTree_ = IncludeTree{};
  byAddress_.clear();
  byAddress_.shrink_to_fit();
  sortedAddress_.clear();
  sortedAddress_.shrink_to_fit();
  placeOf_.clear();
  placeOf_.shrink_to_fit();
  symbolByName_.clear();
  labelByValue_.clear();
  symbolsIndexed_ = false;
  fileLines_.clear();
  firstEntryOfLine_.clear();
  lastIndex_ = -1;
  runEnd_ = -1;
}

bool DebugInfo::LoadDebugInfo(const ProjectSettings& project, bool wideAddress, const Notify& notify,
                              const ProgressFn& progress) {
  Clear();
  wide_ = wideAddress;
  try {
    if (progress && !progress(0)) return false;
    const std::string list = FindList(project.ListPath());
    if (list.empty()) {
      Tell(notify, "Warning", kNotFound, NoticeKind::Warning);
      return false;
    }
    IncludeTree tree;
    if (!BuildIncludeTree(project, notify, tree)) return false;
    std::vector<std::string> sources;
    for (const SourceFileEntry& s : project.sources) sources.push_back(s.path);
    if (!LoadList(list, sources, project.asmFlag, wideAddress, DirName(list), notify, progress)) {
      Clear();
      return false;
    }
    includeTree_ = std::move(tree);
    return true;
  } catch (const std::bad_alloc&) {
    Clear();
    Tell(notify, "Error", "Memory allocation error!", NoticeKind::Error);
    return false;
  }
}

bool DebugInfo::LoadListFile(const std::string& listPath, const std::vector<std::string>& sources, int asmFlag,
                             bool wideAddress, const Notify& notify, const ProgressFn& progress) {
  Clear();
  wide_ = wideAddress;
  try {
    if (progress && !progress(0)) return false;
    const std::string list = FindList(listPath);
    if (list.empty()) {
      Tell(notify, "Warning", kNotFound, NoticeKind::Warning);
      return false;
    }
    if (!LoadList(list, sources, asmFlag, wideAddress, DirName(AbsolutePath(list)), notify, progress)) {
      Clear();
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    Clear();
    Tell(notify, "Error", "Memory allocation error!", NoticeKind::Error);
    return false;
  }
}

bool DebugInfo::LoadList(const std::string& listPath, const std::vector<std::string>& sources, int asmFlag,
                         bool wideAddress, const std::string& baseDir, const Notify& notify,
                         const ProgressFn& progress) {
  Tables t;
  t.wide = wideAddress;
  t.noCase = asmFlag == 0;
  std::string why;
  switch (ReadBounded(listPath, t.listText, kMaxListFileBytes, why)) {
    case ReadResult::kOk: break;
    case ReadResult::kTooLarge:
      Tell(notify, "Warning",
           "List file " + listPath + " is larger than 64 MB (" + std::to_string(kMaxListFileBytes) +
               " bytes): the debug information was not loaded.",
           NoticeKind::Warning);
      return false;
    case ReadResult::kFailed:
      Tell(notify, "Warning", "Can not read list file " + listPath + ": " + why, NoticeKind::Warning);
      return false;
  }
  ListReadOptions o;
  for (const std::string& s : sources) o.sources.push_back(ToSlashes(s));
  o.asmFlag = asmFlag;
  o.wide = wideAddress;
  o.baseDir = baseDir;
  if (const char* reg = std::getenv("REG")) o.regDir = reg;
  o.progress = progress;
  if (!ReadListText(o, t)) return false;
  if (progress && !progress(100)) return false;
  Adopt(t);
  listPath_ = listPath;
  return true;
}

void DebugInfo::Adopt(Tables& t) {
  listText_ = std::move(t.listText);
  lines_ = std::move(t.lines);
  fileTable_ = std::move(t.fileTable);
  files_ = std::move(t.files);
  symbols_ = std::move(t.symbols);
  wide_ = t.wide;
  noCase_ = t.noCase;
  BuildIndexes();
  loaded_ = true;
}

void DebugInfo::BuildIndexes() {
  byAddress_.resize(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) byAddress_[i] = uint32_t(i);
  auto less = [this](uint32_t a, uint32_t b) { return lines_[a].address < lines_[b].address; };
  if (!std::is_sorted(byAddress_.begin(), byAddress_.end(), less))
    std::stable_sort(byAddress_.begin(), byAddress_.end(), less);
  sortedAddress_.resize(byAddress_.size());
  for (size_t i = 0; i < byAddress_.size(); ++i) sortedAddress_[i] = lines_[byAddress_[i]].address;
  // Program addresses are few and dense: a table answers the run-control
  // lookup without a search. Sparse or huge addresses keep the search.
  placeOf_.clear();
  if (!sortedAddress_.empty()) {
    const uint64_t top = sortedAddress_.back();
    if (top < (1u << 20) || top < 64 * uint64_t(sortedAddress_.size())) {
      placeOf_.assign(size_t(top) + 1, 0);
      for (size_t k = 0; k < sortedAddress_.size();) {
        const uint32_t a = sortedAddress_[k];
        int pick = -1;
        for (; k < sortedAddress_.size() && sortedAddress_[k] == a; ++k)
          if (pick < 0 || !lines_[size_t(pick)].byteCount) pick = int(byAddress_[k]);
        placeOf_[a] = pick + 1;
      }
    }
  }
  symbolByName_.clear();
  labelByValue_.clear();
  symbolsIndexed_ = false;
}

// ---- lookups

int DebugInfo::FirstIndexOf(uint32_t address) const {
  auto it = std::lower_bound(sortedAddress_.begin(), sortedAddress_.end(), address);
  if (it == sortedAddress_.end() || *it != address) return -1;
  return int(byAddress_[size_t(it - sortedAddress_.begin())]);
}

int DebugInfo::InstructionIndexOf(uint32_t address) const {
  size_t k = size_t(std::lower_bound(sortedAddress_.begin(), sortedAddress_.end(), address) - sortedAddress_.begin());
  int last = -1;
  for (; k < sortedAddress_.size() && sortedAddress_[k] == address; ++k) {
    const uint32_t i = byAddress_[k];
    if (lines_[i].byteCount) return int(i);
    last = int(i);
  }
  return last;
}

std::optional<SourcePlace> DebugInfo::AddressToSource(uint32_t address) {
  if (lines_.empty()) return std::nullopt;
  const int i = placeOf_.empty() ? InstructionIndexOf(address)
                                 : address < placeOf_.size() ? placeOf_[address] - 1 : -1;
  if (i < 0) return std::nullopt;
  lastIndex_ = i;
  const LineEntry& e = lines_[size_t(i)];
  SourcePlace p;
  p.file = files_[size_t(e.file)].path;
  p.line = e.sourceLine;
  p.callLine = e.callLine;
  p.fileExists = files_[size_t(e.file)].exists;
  p.index = i;
  p.text = SourceText(i);
  if (p.text.empty() && e.sourceLine > 0)
    if (auto t = LineOfFile(e.file, e.sourceLine)) p.text = StatementSourceText(*t);
  return p;
}

std::vector<int> DebugInfo::FilesMatching(const std::string& path) const {
  std::vector<int> ids;
  if (path.empty()) return ids;
  const std::string want = NormalizePath(ToSlashes(path));
  for (size_t i = 0; i < files_.size(); ++i)
    if (EqualNoCase(files_[i].path, want)) ids.push_back(int(i));
  if (ids.empty()) {
    const std::string base = BaseName(want);
    for (size_t i = 0; i < files_.size(); ++i)
      if (EqualNoCase(BaseName(files_[i].path), base)) ids.push_back(int(i));
  }
  return ids;
}

std::optional<std::string> DebugInfo::LineOfFile(int file, int line) const {
  if (file < 0 || size_t(file) >= files_.size() || line < 1) return std::nullopt;
  const std::string& path = files_[size_t(file)].path;
  if (hook_)
    if (auto t = hook_(path, line)) return t;
  auto it = fileLines_.find(file);
  if (it == fileLines_.end()) {
    std::vector<std::string> v;
    std::string bytes, why;
    if (files_[size_t(file)].exists && ReadBounded(path, bytes, kMaxListFileBytes, why) == ReadResult::kOk) {
      std::vector<uint32_t> off, len;
      SplitSourceLines(bytes, off, len);
      v.reserve(off.size());
      for (size_t k = 0; k < off.size(); ++k) v.emplace_back(bytes, off[k], len[k]);
    }
    it = fileLines_.emplace(file, std::move(v)).first;
  }
  if (size_t(line) > it->second.size()) return std::nullopt;
  return it->second[size_t(line) - 1];
}

int32_t DebugInfo::SourceToAddress(const std::string& file, int line, std::string* text) {
  if (text) text->clear();
  if (lines_.empty()) return -1;
  const std::vector<int> ids = FilesMatching(file);
  int best = -1;
  for (int id : ids) {
    auto& map = firstEntryOfLine_[id];
    if (map.empty()) {
      // A macro call's line generates the code of its expansion.
      for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].file == id && lines_[i].callLine > 0) map.emplace(lines_[i].callLine, int(i));
      map.emplace(0, -1);  // marks the map as built
    }
    auto it = map.find(line);
    if (it != map.end() && it->second >= 0 && (best < 0 || it->second < best)) best = it->second;
  }
  if (best >= 0) {
    lastIndex_ = best;
    const LineEntry& e = lines_[size_t(best)];
    if (text) {
      if (e.sourceLine > 0) *text = SourceText(best);
      else if (auto t = LineOfFile(e.file, line)) *text = StatementSourceText(*t);
    }
    return int32_t(e.address);
  }
  if (text && !ids.empty())
    if (auto t = LineOfFile(ids.front(), line)) *text = StatementSourceText(*t);
  return -1;
}

// The symbol indexes are made at the first symbol lookup: many sessions never make one.
void DebugInfo::IndexSymbols() const {
  if (symbolsIndexed_) return;
  symbolsIndexed_ = true;
  symbolByName_.reserve(symbols_.size());
  for (size_t i = 0; i < symbols_.size(); ++i) {
    const SymbolEntry& s = symbols_[i];
    symbolByName_.emplace(noCase_ ? UpperCase(s.name) : s.name, int(i));
    if (IsLabelKind(s.kind)) labelByValue_.emplace(s.numeric, int(i));
  }
}

std::optional<std::string> DebugInfo::SymbolValue(const std::string& name) const {
  if (symbols_.empty() || name.empty()) return std::nullopt;
  IndexSymbols();
  auto find = [this](const std::string& n) -> int {
    auto it = symbolByName_.find(noCase_ ? UpperCase(n) : n);
    return it == symbolByName_.end() ? -1 : it->second;
  };
  int i = find(name);
  if (i < 0) i = find(name + "::");
  if (i < 0) return std::nullopt;
  return symbols_[size_t(i)].value;
}

std::string DebugInfo::LabelAtAddress(uint32_t address) const {
  IndexSymbols();
  auto it = labelByValue_.find(address);
  return it == labelByValue_.end() ? std::string() : symbols_[size_t(it->second)].name;
}

int32_t DebugInfo::FindLabelAfter(const std::string& text, uint32_t address) const {
  for (const SymbolEntry& s : symbols_)
    if (IsLabelKind(s.kind) && s.numeric > address && ContainsNoCase(s.name, text)) return int32_t(s.numeric);
  return -1;
}

bool DebugInfo::NextLineAddress(uint32_t& address) const {
  if (lines_.empty()) return false;
  if (lastIndex_ >= 0 && size_t(lastIndex_) + 1 < lines_.size() && lines_[size_t(lastIndex_)].address == address) {
    const uint32_t next = lines_[size_t(lastIndex_) + 1].address;
    if (next > address && next <= address + 3) {
      address = next;
      return true;
    }
  }
  auto it = std::upper_bound(sortedAddress_.begin(), sortedAddress_.end(), address);
  if (it == sortedAddress_.end()) return false;
  address = *it;
  return true;
}

int DebugInfo::LineIndexOfAddress(uint32_t address) {
  const int n = int(lines_.size());
  if (n == 0) return -1;
  int start = -1;
  if (runEnd_ >= 0 && runEnd_ < n && lines_[size_t(runEnd_)].address == address) return runEnd_;
  if (runEnd_ >= 0 && runEnd_ + 1 < n && lines_[size_t(runEnd_) + 1].address == address) start = runEnd_ + 1;
  else start = FirstIndexOf(address);
  if (start < 0) return -1;
  int i = start;
  while (i + 1 < n && lines_[size_t(i) + 1].address == address) ++i;
  runEnd_ = i;
  lastIndex_ = i;
  return i;
}

// ---- row texts

std::string DebugInfo::HexText(uint32_t value) const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", wide_ ? 5 : 4, value);
  return buf;
}

std::string DebugInfo::AddressText(int index) const { return HexText(lines_.at(size_t(index)).address); }

std::string DebugInfo::BytesText(int index) const {
  const LineEntry& e = lines_.at(size_t(index));
  std::string s;
  char buf[4];
  for (int b = 0; b < e.byteCount; ++b) {
    std::snprintf(buf, sizeof buf, "%02X", e.bytes[size_t(b)]);
    if (b) s += ' ';
    s += buf;
  }
  return s;
}

std::string_view DebugInfo::ListedText(int index) const {
  const LineEntry& e = lines_.at(size_t(index));
  return std::string_view(listText_).substr(e.textOffset, e.textLength);
}

std::string DebugInfo::SourceText(int index) const {
  const LineEntry& e = lines_.at(size_t(index));
  if (e.sourceLine == kMacroLine) return "<macro>";
  return StatementSourceText(ListedText(index));
}

const std::string& DebugInfo::FilePathOf(int index) const {
  return files_.at(size_t(lines_.at(size_t(index)).file)).path;
}

std::vector<std::pair<int, int>> DebugInfo::FileRanges(const std::string& path) const {
  std::vector<std::pair<int, int>> r;
  const std::vector<int> ids = FilesMatching(path);
  for (size_t k = 0; k < fileTable_.size(); ++k) {
    if (std::find(ids.begin(), ids.end(), fileTable_[k].file) == ids.end()) continue;
    int end = k + 1 < fileTable_.size() ? fileTable_[k + 1].firstLine : int(lines_.size());
    r.emplace_back(fileTable_[k].firstLine, end);
  }
  return r;
}

}  // namespace tarvik
