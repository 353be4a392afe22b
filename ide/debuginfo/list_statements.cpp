// What a listed statement does to the list reader: include files it enters, macros it
// defines and expands, conditional blocks, and the symbols its label defines.
#include <algorithm>

#include "ide/debuginfo/list_reader_state.h"
#include "ide/workspace/paths.h"

namespace tarvik::listing {

// ---- include files

void Reader::Include(size_t k, const StatementHead& h) {
  // The name is the first string operand, as written (the assemblers apply no escapes to it).
  std::string_view ops = h.operands;
  // A line with no complete quoted name enters no file.
  size_t q1 = ops.find('"');
  if (q1 == npos) return;
  size_t q2 = ops.find('"', q1 + 1);
  if (q2 == npos) return;
  const std::string written(ops.substr(q1 + 1, q2 - q1 - 1));
  const std::string name = ToSlashes(written);
  if (name.empty()) return;
  // Records whether any statement follows in this module.
  const bool more = k + 1 < moduleEnd_;
  // A file that cannot be read is taken as entered only when the list does
  // not go on with the including file at once (it may sit in a false block).
  const bool parentGoesOn = SourceRun(k + 1) > 0;
  // The includer's path, for names relative to its directory.
  const std::string includer = srcs_[size_t(frames_.back().src)]->path;

  std::vector<std::string> tries;
  const bool absolute = !name.empty() && name[0] == '/';
  if (absolute) tries.push_back(name);
  else if (!o_.baseDir.empty()) tries.push_back(JoinPath(o_.baseDir, name));
  // Candidate order: the absolute name, or the name under the build directory; the includer's
  // directory (for bare names without "\", "/" or ":" only); then the register directory.
  if (written.find_first_of("\\/:") == std::string::npos && !includer.empty())
    tries.push_back(JoinPath(DirName(includer), name));
  if (!o_.regDir.empty()) tries.push_back(JoinPath(ToSlashes(o_.regDir), name));
  // With no directories known, the name is tried as written.
  if (tries.empty()) tries.push_back(name);

  std::string upper = UpperCase(BaseName(name));
  // A base name ending in "REG" in any case, such as "io.reg", is a register file.
  if (upper.size() >= 3 && upper.compare(upper.size() - 3, 3, "REG") == 0) {
    // Past kMaxDepth frames the register file is not entered. A frame is pushed only when more
    // statements follow and the list does not go on with the includer.
    if (frames_.size() >= kMaxDepth) return;
  // Register definition files are never opened: their statements are passed over.
    if (more && !parentGoesOn) frames_.push_back(Frame{SrcFor(tries.front(), false), 0, true});
    // Returns here, so the candidate paths below are never read for a register file.
    return;
  }
  int best = -1, bestRun = 0;
  bool anyReadable = false;
  // Each readable candidate is scored by how many following statements match its first lines; the
  // longest run wins.
  for (const std::string& p : tries) {
    if (HasDriveLetter(p)) continue;
    int id = SrcFor(p, true);
    if (!srcs_[size_t(id)]->readable) continue;
    anyReadable = true;
    bool conclusive = false;
    int run = RunFrom(k + 1, id, 0, &conclusive);
    if (run > bestRun) best = id, bestRun = run;
  }
  // The include is entered when its run is at least as long as the includer's own; a tie goes to
  // the include.
  if (best >= 0 && bestRun >= SourceRun(k + 1)) {
    frames_.push_back(Frame{best, 0, false});
  } else if (!anyReadable && more && !parentGoesOn) {
    frames_.push_back(Frame{SrcFor(tries.front(), false), 0, true});
  }
}

// ---- macros

int Reader::CollectMacro(int src, int line, const StatementHead& h) {
  const Src& s = *srcs_[size_t(src)];
  std::vector<std::string_view> params;
  std::string_view ops = h.operands;
  // Parameters are split at commas and trimmed, and empty ones are dropped: "a, ,b" gives a and b.
  while (!ops.empty()) {
    size_t c = ops.find(',');
    std::string_view p = Trim(ops.substr(0, c));
    if (!p.empty()) params.push_back(p);
    if (c == npos) break;
    ops.remove_prefix(c + 1);
  }
  MacroDef def;
  // The body starts on the line after the MACRO line.
  int l = line + 1;
  for (; l < s.count(); ++l) {
    std::string_view text = s.line(l);
    StatementHead b = ParseStatementHead(text, false);
    const Dir d = Classify(b.name).dir;
    // Returns the 0-based index of the ENDM line, or the line count when there is none; Matched
    // keeps it as defEnd_.
    if (d == Dir::kEndm) break;
    if (d == Dir::kMacro) continue;  // refused inside a definition, not part of the body
    def.body.push_back(MakeTemplate(text, params));
  }
  // Definitions of one name are all kept; Call picks the one that fits the list best.
  macros_[std::string(h.label)].push_back(std::move(def));
  return l;
}

void Reader::SkipLines(int src, int from, int to) {
  const Src& s = *srcs_[size_t(src)];
  // Lines passed over by a resync are scanned only for macro definitions, so that later calls can
  // still be expanded; each body is skipped as it is collected.
  for (int l = from; l < to && l < s.count(); ++l) {
    std::string_view text = s.line(l);
    StatementHead h = ParseStatementHead(text, false);
    if (Classify(h.name).dir == Dir::kMacro && !h.label.empty()) l = CollectMacro(src, l, ParseStatementHead(text));
  }
}

const std::vector<MacroDef>* Reader::FindMacro(std::string_view name) const {
  if (name.empty()) return nullptr;
  auto it = macros_.find(std::string(name));
  // An exact match wins; otherwise the first name equal without regard to case is used.
  if (it != macros_.end()) return &it->second;
  for (const auto& [n, defs] : macros_)
    if (EqualNoCase(n, name)) return &defs;
  return nullptr;
}

int Reader::TemplateRun(size_t k, const MacroDef& d) const {
  int n = 0;
  // Compares at most kConfirm body lines and stops after a statement marked as a call.
  while (n < kConfirm && size_t(n) < d.body.size() && k + size_t(n) < moduleEnd_) {
    const size_t j = k + size_t(n);
    if (!Matches(d.body[size_t(n)], Text(j))) break;
    ++n;
    if (stmts_[j].mark == kCallMark) break;
  }
  return n;
}

void Reader::Call(size_t k, std::string_view name, int callLine, bool atSource) {
  // The call depth comes from the " <HH>" marker.
  const int depth = stmts_[k].depth;
  const std::vector<MacroDef>* defs = FindMacro(name);
  // Unknown macro: when the source is not confirmed after the call line, the following lines are
  // taken as its expansion.
  if (!defs) {
    if (atSource && k + 1 < moduleEnd_ && !ContinuesSource(k + 1)) {
      fallback_ = true;
      callLine_ = callLine;
    }
    return;
  }
  const MacroDef* best = nullptr;
  int bestRun = 0;
  bool anyBody = false;
  // Bodies of zero lines are ignored; the definition with the longest matching run is taken.
  for (const MacroDef& d : *defs) {
    if (d.body.empty()) continue;
    anyBody = true;
    int run = TemplateRun(k + 1, d);
    if (run > bestRun) best = &d, bestRun = run;
  }
  if (!best) {
    // A known body that matches nothing means this level's expansions are not listed, so its depth
    // is recorded as hidden.
    if (anyBody) hiddenDepth_ = std::min(hiddenDepth_, depth);
    return;
  }
  if (atSource) {
    // The body may begin like the source goes on: the longer agreement wins,
    // a tie goes by what the macro level showed before.
    const int srcRun = SourceRun(k + 1);
    // The longer agreement wins: a body run of 3 against a source run of 1 shows the expansion.
    bool shown = bestRun > srcRun;
    if (bestRun == srcRun) {
      // When the whole body fitted, the source must go on right after it.
      const size_t after = k + 1 + best->body.size();
      bool nested = false;
      for (size_t j = k + 1; j < after && j < moduleEnd_; ++j) nested = nested || stmts_[j].mark == kCallMark;
      const int fi = ExpectedFrame();
      // A whole body without nested calls is shown only when the source is confirmed right after
      // it, or the module ends there. Otherwise the tie goes to whether this depth is below the
      // hidden depth.
      if (bestRun == int(best->body.size()) && !nested && fi >= 0)
        shown = after >= moduleEnd_ || Confirmed(after, frames_[size_t(fi)].src, frames_[size_t(fi)].next);
      else
        shown = depth < hiddenDepth_;
    }
    if (!shown) {
      hiddenDepth_ = std::min(hiddenDepth_, depth);
      return;
    }
    // Lines of this expansion are placed on the calling line.
    callLine_ = callLine;
  } else if (depth >= hiddenDepth_ && bestRun < kConfirm && bestRun < int(best->body.size())) {
    // A nested call at or beyond the hidden depth is not expanded unless its body matched kConfirm
    // lines or the whole body.
    return;
  }
  exps_.push_back(Expansion{best, 0});
}

// ---- conditional blocks and symbols

void Reader::CondDirective(size_t, const StatementHead& h, Dir d) {
  switch (d) {
    // parent records whether the enclosing block is live; a nonzero value counts as true.
    case Dir::kIf: conds_.push_back(Cond{Truth(), EvaluateText(std::string(h.operands), equates_) != 0}); break;
    case Dir::kIfdef: conds_.push_back(Cond{Truth(), Defined(Trim(h.operands))}); break;
    case Dir::kIfndef: conds_.push_back(Cond{Truth(), !Defined(Trim(h.operands))}); break;
    case Dir::kElse:
      // An ELSE or ENDIF without an open block is ignored.
      if (!conds_.empty()) conds_.back().cond = !conds_.back().cond;
      break;
    case Dir::kEndif:
      if (!conds_.empty()) conds_.pop_back();
      break;
    default: break;
  }
}

// Whether this module defined the name before (labels, constants, labels
// still waiting for their address). The set is kept from the first IFDEF on.
bool Reader::Defined(std::string_view name) {
  // The first IFDEF or IFNDEF collects the module's symbols and waiting labels; AddSymbol and
  // Symbols keep the set current afterwards.
  if (!ifdefSeen_) {
    ifdefSeen_ = true;
    for (size_t i = moduleSymbols_; i < t_.symbols.size(); ++i) defined_.insert(t_.symbols[i].name);
    for (const Pending& p : pending_) defined_.insert(p.name);
  }
  std::string n(name);
  // A public label is stored with "::", so both spellings are looked up.
  return defined_.count(n) || defined_.count(n + "::");
}

void Reader::Evidence() {
  // Code listed inside a block taken as false shows the evaluation was wrong, so every open block
  // is treated as true.
  if (Truth()) return;
  for (Cond& c : conds_) c.parent = c.cond = true;
}

void Reader::AddSymbol(std::string name, uint32_t value, int kind, std::optional<int> number) {
  if (ifdefSeen_) defined_.insert(name);
  SymbolEntry& e = t_.symbols.emplace_back();
  static const char kHex[] = "0123456789ABCDEF";
  char buf[8];
  int n = 0;
  // Hex digits are made from the lowest digit up, padded to at least 4 digits (5 when wide): 0x1F
  // gives "001F". Eight digits always fit the buffer.
  for (uint32_t v = value; v || n < (o_.wide ? 5 : 4); v >>= 4) buf[n++] = kHex[v & 15];
  e.value.assign(size_t(n), '0');
  // Reverses the digits into e.value, highest digit first.
  for (int i = 0; i < n; ++i) e.value[size_t(i)] = buf[n - 1 - i];
  e.name = std::move(name);
  e.numeric = value;
  e.number = number;
  e.kind = kind;
}

void Reader::Symbols(size_t k, const StatementHead& h, NameInfo info) {
  const Stmt& s = stmts_[k];
  // Statements in a false block define no symbols.
  if (!Truth()) return;
  if (info.dir == Dir::kSection && !h.label.empty()) sections_.insert(std::string(h.label));
  // A GLOBAL line with an address gives each comma-separated name that address.
  if (info.dir == Dir::kGlobal && s.hasAddress) {
    std::string_view ops = h.operands;
    while (!ops.empty()) {
      size_t c = ops.find(',');
      std::string_view n = Trim(ops.substr(0, c));
      if (!n.empty()) AddSymbol(std::string(n), s.address, 1);
      if (c == npos) break;
      ops.remove_prefix(c + 1);
    }
  }
  // Labels of MACRO and section lines are not symbols.
  if (h.label.empty() || info.dir == Dir::kMacro || info.dir == Dir::kSection) return;
  std::string name;
  name.reserve(h.label.size() + 2);
  name = h.label;
  if (h.publicLabel) name += "::";
  if (s.hasAddress) {
    AddSymbol(std::move(name), s.address, info.kind);
  } else if (s.byteCount) {
    uint32_t value = 0;
    std::optional<int> number;
    // A bit symbol with two bytes takes the first byte as its value and the second as its number:
    // bytes 12 05 give value 0x12 and number 5.
    if (info.dir == Dir::kBit && s.byteCount >= 2) {
      value = s.bytes[0];
      number = s.bytes[1];
    } else {
      // Other bytes are read high byte first: 01 00 gives 0x100.
      for (int b = 0; b < s.byteCount; ++b) value = (value << 8) | s.bytes[size_t(b)];
    }
    // Equates are stored in upper case for later IF evaluation.
    equates_.set(UpperCase(h.label), int32_t(value));
    AddSymbol(std::move(name), value, info.kind, number);
  } else {
    // The waiting list is cleared once it reaches kMaxPending.
    if (pending_.size() >= kMaxPending) pending_.clear();
    if (ifdefSeen_) defined_.insert(name);
    // A label with neither address nor bytes waits for the next addressed statement in Place.
    pending_.push_back(Pending{std::move(name), info.kind});
  }
}

}  // namespace tarvik::listing
