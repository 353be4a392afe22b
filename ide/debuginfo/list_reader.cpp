// Reading a list text into line entries, file stretches and symbols: the list's own lines
// and module headings, then the walk of each module's statements beside its source files.
// The rules that tie list lines to source lines are described in debug_info.cpp.
#include "ide/debuginfo/list_reader.h"

#include <algorithm>
#include <cstring>

#include "ide/debuginfo/list_reader_state.h"
#include "ide/workspace/paths.h"
#include "tools/common/readfile.h"

namespace tarvik {

namespace listing {

namespace {

// ---- the list's own lines, read once by Scan (kept here, where they fold into its loop)

// Parses a list line "%5ld  %04lX  bytes text"; false for any other line.
bool ParseStatementLine(std::string_view line, size_t lineOff, Stmt& st) {
  const size_t n = line.size();
  size_t i = 0;
  while (i < n && line[i] == ' ') ++i;
  // A number printed as "%5ld" has at most four leading blanks, so a fifth blank means the line is
  // not a statement line.
  if (i > 4) return false;  // "%5ld": at most four blanks before the number
  const size_t d0 = i;
  while (i < n && IsDigit(static_cast<unsigned char>(line[i]))) ++i;
  // The line needs at least one digit followed by exactly two blanks before the address column.
  if (i == d0 || i + 2 > n || line[i] != ' ' || line[i + 1] != ' ') return false;
  size_t p = i + 2;
  st = Stmt{};
  // Hex digits are counted up to nine, so that a run longer than eight fails the 4-to-8 range
  // check below instead of being cut short.
  size_t h = 0;
  while (p + h < n && h < 9 && IsHex(static_cast<unsigned char>(line[p + h]))) ++h;
  size_t field;
  // An address is taken only when it has 4 to 8 hex digits and is followed by a blank or the line
  // end; "0100 " gives the address 0x100.
  if (h >= 4 && h <= 8 && (p + h == n || line[p + h] == ' ')) {
    uint32_t v = 0;
    for (size_t k = 0; k < h; ++k) v = (v << 4) | uint32_t(HexValue(static_cast<unsigned char>(line[p + k])));
    st.address = v;
    st.hasAddress = true;
    field = p + h + 2;
  } else {
    // Without an address, the bytes field is taken to start where it would after a four-digit
    // address and two blanks.
    field = p + 6;
  }
  // A line that ends before the bytes field has empty text at the line's end; textLen stays 0 from
  // the reset above.
  if (field >= n) {
    st.textOff = uint32_t(lineOff + n);
    return true;
  }
  // Reads past the line end as 0, so the column tests below fail on short lines instead of reading
  // out of range.
  auto at = [&](size_t k) -> unsigned char { return field + k < n ? static_cast<unsigned char>(line[field + k]) : 0; };
  // " <0A>" marks a macro call and " [0A]" a conditional directive, both with the depth 0x0A = 10;
  // the closing sign must match the opening one.
  if (at(0) == ' ' && (at(1) == '<' || at(1) == '[') && at(4) == (at(1) == '<' ? '>' : ']') && IsHex(at(2)) &&
      IsHex(at(3))) {
    st.mark = at(1) == '<' ? kCallMark : kCondMark;
    st.depth = uint8_t(HexValue(at(2)) * 16 + HexValue(at(3)));
  } else {
    // Up to four " HH" groups are read, stopping at the first column that does not fit the
    // pattern.
    for (size_t b = 0; b < 4; ++b) {
      if (at(3 * b) != ' ' || !IsHex(at(3 * b + 1)) || !IsHex(at(3 * b + 2))) break;
      st.bytes[b] = uint8_t(HexValue(at(3 * b + 1)) * 16 + HexValue(at(3 * b + 2)));
      st.byteCount = uint8_t(b + 1);
    }
    // A two-byte block fill: " FFEE[  100]".
    if (st.byteCount == 1 && IsHex(at(3)) && IsHex(at(4)) && at(5) == '[') {
      st.bytes[1] = uint8_t(HexValue(at(3)) * 16 + HexValue(at(4)));
      st.byteCount = 2;
    }
  }
  // The statement text starts 12 columns into the field (four " HH" groups), or at the line end if
  // the line is shorter.
  const size_t text = std::min(field + 12, n);
  // Offsets count from the start of the whole list text, so Text(k) can slice listText directly.
  st.textOff = uint32_t(lineOff + text);
  st.textLen = uint32_t(n - text);
  return true;
}

// " -------  FILE NO #3 : util.l -------"
bool ParseMergeHeading(std::string_view line, std::string& name) {
  static constexpr std::string_view kHead = " -------  FILE NO #";
  static constexpr std::string_view kTail = " -------";
  // The tail is optional: the name is whatever follows " : ", with a trailing " -------" removed
  // when it is present.
  if (line.substr(0, kHead.size()) != kHead) return false;
  std::string_view rest = line.substr(kHead.size());
  size_t colon = rest.find(" : ");
  if (colon == npos) return false;
  rest = rest.substr(colon + 3);
  if (rest.size() >= kTail.size() && rest.substr(rest.size() - kTail.size()) == kTail)
    rest.remove_suffix(kTail.size());
  name = std::string(Trim(rest));
  return true;
}

// "                       Source File Name : main.src"
bool ParseSourceHeading(std::string_view line, std::string& name) {
  // The three words must come in order, with any number of blanks between them; a heading with an
  // empty name is refused.
  std::string_view t = Trim(line);
  static constexpr std::string_view kWords[] = {"Source", "File", "Name"};
  for (std::string_view w : kWords) {
    if (t.substr(0, w.size()) != w) return false;
    t = Trim(t.substr(w.size()));
  }
  if (t.empty() || t[0] != ':') return false;
  name = std::string(Trim(t.substr(1)));
  return !name.empty();
}

// Splits on blanks and tabs only; runs of separators give no empty words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

bool ParseHexValue(std::string_view s, uint32_t& v) {
  // A trailing "h" or "H" is allowed, and at most eight digits fit in 32 bits: "1Fh" gives 31,
  // while "h" alone is refused.
  if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) s.remove_suffix(1);
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (char c : s) {
    if (!IsHex(static_cast<unsigned char>(c))) return false;
    v = (v << 4) | uint32_t(HexValue(static_cast<unsigned char>(c)));
  }
  return true;
}

// Cuts at the first dot, so "a.b.src" gives "a".
std::string Stem(const std::string& fileName) {
  size_t dot = fileName.find('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

}  // namespace

bool Reader::Progress(int percent) {
  // Without a callback the read is never cancelled; the callback is called only when the percent
  // changes.
  if (!o_.progress || percent == lastPercent_) return true;
  lastPercent_ = percent;
  return o_.progress(percent);
}

// Pass 1: the statements, the module headings and (older chain) the constants sections.
bool Reader::Scan() {
  const std::string& text = t_.listText;
  const size_t size = text.size();
  // Reserves room for about one statement per 48 bytes of list text.
  stmts_.reserve(size / 48 + 16);
  // An unnamed module collects the statements that come before any heading; Align skips it when it
  // stays empty.
  modules_.push_back(Module{});
  bool inConstants = false;
  size_t pos = 0, nextCheck = 0;
  std::string name;
  while (pos < size) {
    if (pos >= nextCheck) {
      // Progress is checked once per 256 KiB of text; the scan fills 0 to 50 percent.
      nextCheck = pos + (1u << 18);
      if (!Progress(int(uint64_t(pos) * 50 / size))) return false;
    }
    const char* base = text.data();
    const void* hit = std::memchr(base + pos, '\n', size - pos);
    const size_t stop = hit ? size_t(static_cast<const char*>(hit) - base) : size;
    size_t len = stop - pos;
    // Drops the CR of a CR-LF line end, so that the column parsing sees the same line either way.
    if (len > 0 && base[stop - 1] == '\r') --len;
    std::string_view line(base + pos, len);
    Stmt st;
    // Statement lines are tried first; only the other lines can be headings or constants.
    if (ParseStatementLine(line, pos, st)) {
      stmts_.push_back(st);
    } else if (o_.asmFlag != 0) {
      Module& cur = modules_.back();
      if (ParseMergeHeading(line, name)) {
        // The current module ends at the statement count, so its statements are the range [first,
        // end).
        cur.end = stmts_.size();
        Module m;
        m.first = stmts_.size();
        m.listName = name;
        m.named = true;
        modules_.push_back(std::move(m));
      } else if (ParseSourceHeading(line, name)) {
        // A source heading starts a new module unless the current one has no source name and no
        // statements yet. A merge heading followed at once by a source heading therefore gives one
        // module with both names.
        if (!cur.sourceName.empty() || cur.first != stmts_.size()) {
          cur.end = stmts_.size();
          Module m;
          m.first = stmts_.size();
          modules_.push_back(std::move(m));
        }
        modules_.back().sourceName = name;
        modules_.back().named = true;
      }
    } else {
      std::vector<std::string_view> w = Words(line);
      // The second word of a line opens a constants section ("CONSTANTS") or closes it ("LABELS",
      // "PROGRAM").
      if (w.size() >= 2 && EqualNoCase(w[1], "CONSTANTS")) {
        inConstants = true;
      } else if (w.size() >= 2 && (EqualNoCase(w[1], "LABELS") || EqualNoCase(w[1], "PROGRAM"))) {
        inConstants = false;
      } else if (inConstants) {
        // Inside the section, words come in name/value pairs; an odd last word is ignored.
        for (size_t k = 0; k + 1 < w.size(); k += 2) {
          std::string_view v = w[k + 1];
          // A value such as "1F:3" gives the hex value 0x1F and the number 3. The number is kept
          // only when it has one to four decimal digits.
          size_t sep = v.find_first_of(":,.");
          uint32_t value = 0;
          // Pairs whose value is not hex add no symbol.
          if (!ParseHexValue(v.substr(0, sep), value)) continue;
          std::optional<int> number;
          if (sep != npos) {
            std::string_view d = v.substr(sep + 1);
            if (!d.empty() && d.size() <= 4 &&
                std::all_of(d.begin(), d.end(), [](char c) { return IsDigit(static_cast<unsigned char>(c)); }))
              number = std::stoi(std::string(d));
          }
          AddSymbol(std::string(w[k]), value, 2, number);
        }
      }
    }
    // A last line without a line end ends the loop.
    pos = hit ? stop + 1 : size;
  }
  // Closes the last module, which is still open at the end of the text.
  modules_.back().end = stmts_.size();
  return true;
}

bool Reader::Run() {
  if (!Scan()) return false;
  return Align();
}

bool Reader::Align() {
  // Sets the look-ahead budget: 64 comparisons per statement plus a fixed amount, so 1000
  // statements give 164000.
  budget_ = 64 * long(stmts_.size()) + 100000;
  size_t addressed = 0;
  // Only statements with an address become line entries in Place, so only those are counted.
  for (const Stmt& st : stmts_) addressed += st.hasAddress;
  t_.lines.reserve(addressed);
  size_t done = 0;
  const size_t total = stmts_.size();
  for (const Module& m : modules_) {
    // Skips modules with no statements and no heading, such as an empty leading module.
    if (m.first == m.end && !m.named) continue;
    RunModule(m);
    if (cancelled_) return false;
    done += m.end - m.first;
    // The walk fills the second half of the progress range, 50 to 100 percent.
    if (total && !Progress(50 + int(uint64_t(done) * 50 / total))) return false;
  }
  return true;
}

std::string Reader::ResolvePath(const std::string& path) const {
  // Paths with a drive letter are returned unchanged. Other paths are normalized, then looked up
  // without regard to case when the exact name is missing, and kept as normalized when neither is
  // found.
  if (path.empty() || HasDriveLetter(path)) return path;
  std::string p = NormalizePath(ToSlashes(path));
  if (FileExists(p)) return p;
  std::string found = FindFileNoCase(p);
  return found.empty() ? p : found;
}

// The source of a module: the project source its heading names (by name, or
// by stem: kasm56 names every source ".src"), else the file beside the list.
std::string Reader::ModuleSource(const Module& m) {
  auto base = [](const std::string& p) { return BaseName(ToSlashes(p)); };
  // A module with neither name takes the first project source, or an empty path when there is
  // none.
  if (m.sourceName.empty() && m.listName.empty()) return o_.sources.empty() ? std::string() : o_.sources.front();
  // Sources of one name in two directories: each module takes the next one not taken yet.
  auto pick = [&](auto&& matches) -> std::optional<std::string> {
    // Takes the first match not yet used by another module. When every match is taken, the first
    // match is shared.
    int first = -1;
    for (size_t i = 0; i < o_.sources.size(); ++i) {
      if (!matches(o_.sources[i])) continue;
      if (!usedSources_.count(i)) {
        usedSources_.insert(i);
        return o_.sources[i];
      }
      if (first < 0) first = int(i);
    }
    if (first >= 0) return o_.sources[size_t(first)];
    return std::nullopt;
  };
  // An exact base-name match is tried first, then the stem of the source name, then the stem of
  // the list name: "util.l" finds "util.src".
  if (!m.sourceName.empty())
    if (auto s = pick([&](const std::string& p) { return EqualNoCase(base(p), m.sourceName); })) return *s;
  for (const std::string& stem : {Stem(m.sourceName), Stem(m.listName)}) {
    if (stem.empty()) continue;
    if (auto s = pick([&](const std::string& p) { return EqualNoCase(Stem(base(p)), stem); })) return *s;
  }
  // The fallback path is made in the build directory, even if no such file exists.
  std::string name = !m.sourceName.empty() ? m.sourceName : Stem(m.listName) + ".src";
  return JoinPath(o_.baseDir, ToSlashes(name));
}

int Reader::SrcFor(const std::string& rawPath, bool open) {
  std::string path = ResolvePath(rawPath);
  // The "1"/"0" prefix keeps an opened entry and a not-opened entry of the same path apart, so a
  // REG entry never lacks the lines that an opened one has.
  std::string key = (open ? "1" : "0") + path;
  auto it = srcByPath_.find(key);
  if (it != srcByPath_.end()) return it->second;
  auto s = std::make_unique<Src>();
  s->path = path;
  // Paths with a drive letter are never taken as existing or read.
  bool exists = !path.empty() && !HasDriveLetter(path) && FileExists(path);
  if (open && exists && ReadRegularFileLimited(path, size_t(kMaxListFileBytes), &s->bytes)) {
    s->readable = true;
    SplitSourceLines(s->bytes, s->off, s->len);
  }
  // Files reached by other names (another case, "x/../") are one file.
  int id = -1;
  // Several Src entries can share one file id; the search scans the whole table, and the last
  // equal path wins.
  for (size_t i = 0; i < t_.files.size(); ++i)
    if (t_.files[i].path == path) id = int(i);
  if (id < 0) {
    id = int(t_.files.size());
    t_.files.push_back(SourceFileInfo{path, exists});
  }
  const int index = int(srcs_.size());
  srcs_.push_back(std::move(s));
  srcFile_.push_back(id);
  srcByPath_.emplace(std::move(key), index);
  return index;
}

void Reader::RunModule(const Module& m) {
  // Everything below is per-module state, reset before each module's walk.
  moduleEnd_ = m.end;
  frames_.clear();
  exps_.clear();
  fallback_ = false;
  callLine_ = 0;
  hiddenDepth_ = 1 << 20;
  macros_.clear();
  defSrc_ = defEnd_ = -1;
  conds_.clear();
  pending_.clear();
  equates_.clear();
  // Marks where this module's symbols begin, for Defined.
  moduleSymbols_ = t_.symbols.size();
  ifdefSeen_ = false;
  defined_.clear();
  sections_.clear();
  const int main = SrcFor(ModuleSource(m), true);
  // An unreadable main source becomes an opaque frame, so its statements are placed on unknown
  // lines.
  frames_.push_back(Frame{main, 0, !srcs_[size_t(main)]->readable});
  for (size_t k = m.first; k < m.end; ++k) {
    Statement(k);
    // Checks progress every 4096 statements, using the statement's index in the whole list.
    if (((k - m.first) & 4095) == 4095 && !stmts_.empty() && o_.progress) {
      // keeps a cancel responsive inside one large module
      if (!Progress(50 + int(uint64_t(k) * 50 / stmts_.size()))) {
        // Align sees this flag and stops, and Run returns false.
        cancelled_ = true;
        return;
      }
    }
  }
}

inline void Reader::Statement(size_t k) {
  // The expansion checks run only while a macro expansion is active or a body is unknown.
  if ((!exps_.empty() || fallback_) && InExpansion(k)) return;
  AtSource(k);
}

inline bool Reader::InExpansion(size_t k) {
  const Stmt& s = stmts_[k];
  const int src = frames_.back().src;
  // The body is unknown here, so each statement is a macro line of the call until the source is
  // confirmed again.
  if (fallback_) {
    if (ContinuesSource(k)) {
      fallback_ = false;
      return false;
    }
    Place(k, kMacroLine, src, callLine_);
    return true;
  }
  const Expansion& e = exps_.back();
  // The expansion ended early when the statement does not fit the next body line and the source is
  // confirmed from it.
  if (!Matches(e.def->body[e.next], Text(k)) && ContinuesSource(k)) {
    exps_.clear();  // the expansion ended early: the list goes on with the source
    return false;
  }
  Place(k, kMacroLine, src, callLine_);
  ++exps_.back().next;
  if (s.mark == kCallMark) {
    // A call inside an expansion is expanded in turn, with the outer call line kept.
    Call(k, ParseStatementHead(Text(k), false).name, callLine_, false);
  }
  while (!exps_.empty() && exps_.back().next >= exps_.back().def->body.size()) exps_.pop_back();
  return true;
}

inline void Reader::AtSource(size_t k) {
  const std::string_view text = Text(k);
  for (;;) {
    Frame& f = frames_.back();
    // The statements belong to a file that is never read. The list has gone back to the including
    // file only when the nearest readable outer frame is confirmed at its next line.
    if (f.opaque) {
      int a = int(frames_.size()) - 2;
      while (a >= 0 && frames_[size_t(a)].opaque) --a;
      if (a >= 0 && Confirmed(k, frames_[size_t(a)].src, frames_[size_t(a)].next)) {
        // Drops the opaque frames above that frame and tries the statement again there.
        frames_.resize(size_t(a) + 1);
        continue;
      }
      // Still inside the opaque file: the statement gets an unknown line, but its symbols are
      // kept.
      Place(k, kUnknownLine, f.src, kUnknownLine);
      const StatementHead h = ParseStatementHead(text);
      Symbols(k, h, Classify(h.name));  // a register file's constants, say
      return;
    }
    const Src& src = *srcs_[size_t(f.src)];
    // A file read to its end gives the statement back to the including file; in the main file the
    // statement is left unplaced.
    if (f.next >= src.count()) {
      if (frames_.size() > 1) {
        frames_.pop_back();
        continue;
      }
      Unplaced(k);
      return;
    }
    if (Same(text, src.line(f.next))) {
      // Line numbers are 1-based: ++f.next turns the 0-based index into the line's number.
      Matched(k, ++f.next);
      return;
    }
    // Resync may move a frame forward or drop inner frames, so the statement is tried again.
    if (Resync(k)) continue;
    Unplaced(k);
    return;
  }
}

inline void Reader::Unplaced(size_t k) {
  Place(k, kUnknownLine, frames_.back().src, kUnknownLine);
  const StatementHead h = ParseStatementHead(Text(k));
  Symbols(k, h, Classify(h.name));
}

inline void Reader::Matched(size_t k, int lineNo) {
  const Stmt& s = stmts_[k];
  const int src = frames_.back().src;
  // defEnd_ is the 0-based index of ENDM. The lines of the definition are placed but give no
  // symbols and run no directives.
  if (src == defSrc_ && lineNo - 1 <= defEnd_) {  // a line of a macro definition
    Place(k, lineNo, src, lineNo);
    return;
  }
  // Operands are parsed only for directives that need them.
  StatementHead h = ParseStatementHead(Text(k), false);
  const NameInfo info = Classify(h.name);
  if (NeedsOperands(info.dir)) h = ParseStatementHead(Text(k));
  // A labelled MACRO line collects its body from the source, so that later calls can be matched
  // line by line.
  if (info.dir == Dir::kMacro && !h.label.empty()) {
    defEnd_ = CollectMacro(src, lineNo - 1, h);
    defSrc_ = src;
    Place(k, lineNo, src, lineNo);
    return;
  }
  if (s.mark == kCondMark) CondDirective(k, h, info.dir);
  // A statement that has an address or bytes was assembled, so Evidence corrects conditions that
  // evaluated false.
  if (s.hasAddress || s.byteCount) Evidence();
  // Labels still waiting for an address are dropped at ORG, a section directive, CODE, DATA or a
  // known section name. They never take the address of the statement that follows.
  if (!pending_.empty() && (info.dir == Dir::kOrg || info.dir == Dir::kSection || h.name == "CODE" ||
                            h.name == "DATA" || sections_.count(std::string(h.name))))
    pending_.clear();
  Place(k, lineNo, src, lineNo);
  Symbols(k, h, info);
  // An include line is never treated as a macro call.
  if (info.dir == Dir::kInclude) {
    Include(k, h);
  } else if (s.mark == kCallMark) {
    Call(k, h.name, lineNo, true);
  }
}

inline void Reader::Place(size_t k, int line, int src, int callLine) {
  const Stmt& s = stmts_[k];
  // Only addressed statements give line entries; the others still pass their pending labels on
  // later.
  if (!s.hasAddress) return;
  const int file = srcFile_[size_t(src)];
  // A new file-table run starts whenever the file changes, recording the index of its first line
  // entry.
  if (t_.fileTable.empty() || t_.fileTable.back().file != file)
    t_.fileTable.push_back(FileTableEntry{t_.files[size_t(file)].path, int32_t(t_.lines.size()), file});
  LineEntry e;
  e.sourceLine = line;
  // Macro lines keep the line of their call; other lines use their own line.
  e.callLine = line == kMacroLine ? callLine : line;
  e.file = file;
  e.address = s.address;
  e.textOffset = s.textOff;
  e.textLength = s.textLen;
  e.byteCount = s.byteCount;
  e.bytes = s.bytes;
  t_.lines.push_back(e);
  if (!pending_.empty()) {
    // Labels waiting since unaddressed statements take this statement's address.
    for (Pending& p : pending_) AddSymbol(std::move(p.name), s.address, p.kind);
    pending_.clear();
  }
}

}  // namespace listing

bool ReadListText(const ListReadOptions& options, DebugInfo::Tables& t) {
  // Returns false only when the progress callback cancelled.
  listing::Reader r(options, t);
  return r.Run();
}

}  // namespace tarvik
