// The agreement between the list and the sources: where they part (lines under "list
// off", a file changed since the build), the reader looks ahead for the next place where
// a few statements agree.
#include "ide/debuginfo/list_reader_state.h"

namespace tarvik::listing {

// ---- agreement between the list and the sources

bool Reader::StopsRun(std::string_view text) const {
  const Dir d = Classify(ParseStatementHead(text, false).name).dir;
  return d == Dir::kInclude || d == Dir::kList;
}

// Statements from k that show lines `line`... of src, up to kConfirm. The run
// is conclusive when it could go no further for a reason that is not a
// disagreement: the file or the module ended, or an include, list directive or
// macro call puts other statements next.
int Reader::RunFrom(size_t k, int src, int line, bool* conclusive) const {
  const Src& s = *srcs_[size_t(src)];
  int n = 0;
  *conclusive = false;
  while (n < kConfirm) {
    if (k + size_t(n) >= moduleEnd_ || line + n >= s.count()) {
      *conclusive = true;
      break;
    }
    const size_t j = k + size_t(n);
    const std::string_view text = Text(j);
    if (!Same(text, s.line(line + n))) {
      // A "list" line that turned listing off is not listed itself.
      *conclusive = n > 0 && StopsRun(s.line(line + n));
      break;
    }
    ++n;
    if (stmts_[j].mark == kCallMark || StopsRun(text)) {
      *conclusive = true;
      break;
    }
  }
  return n;
}

bool Reader::Confirmed(size_t k, int src, int line) const {
  bool conclusive = false;
  int run = RunFrom(k, src, line, &conclusive);
  return run >= 1 && (run >= kConfirm || conclusive);
}

// The frame whose next line the list should show next (files already read to
// their end are left); -1 when that is not known.
int Reader::ExpectedFrame() const {
  for (int i = int(frames_.size()) - 1; i >= 0; --i) {
    const Frame& f = frames_[size_t(i)];
    if (f.opaque) continue;
    if (f.next >= srcs_[size_t(f.src)]->count()) continue;
    return i;
  }
  return -1;
}

int Reader::SourceRun(size_t k) const {
  int i = ExpectedFrame();
  if (i < 0) return 0;
  bool conclusive = false;
  return RunFrom(k, frames_[size_t(i)].src, frames_[size_t(i)].next, &conclusive);
}

bool Reader::ContinuesSource(size_t k) const {
  int i = ExpectedFrame();
  return i >= 0 && Confirmed(k, frames_[size_t(i)].src, frames_[size_t(i)].next);
}

int Reader::FindForward(int src, int from, size_t k) {
  Src& s = *srcs_[size_t(src)];
  s.buildIndex();
  auto it = s.index.find(StripCr(Text(k)));
  if (it == s.index.end()) return -1;
  const std::vector<int>& at = it->second;
  int tried = 0;
  for (auto p = std::lower_bound(at.begin(), at.end(), from); p != at.end() && tried < kMaxCandidates; ++p, ++tried) {
    if ((budget_ -= kConfirm) < 0) return -1;
    if (Confirmed(k, src, *p)) return *p;
  }
  return -1;
}

bool Reader::Resync(size_t k) {
  for (int i = int(frames_.size()) - 1; i >= 0; --i) {
    const Frame f = frames_[size_t(i)];
    if (f.opaque) continue;
    int l = FindForward(f.src, f.next, k);
    if (l < 0) continue;
    SkipLines(f.src, f.next, l);
    frames_.resize(size_t(i) + 1);
    frames_[size_t(i)].next = l;
    return true;
  }
  return false;
}

}  // namespace tarvik::listing
