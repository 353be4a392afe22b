/*
 * Turns the simulator's run counts into per-line marks. LineCoverageOf walks CodeInstructions in
 * list order and looks each address up in the counts. A line's first instruction sets Executed or
 * NeverExecuted, and a later conditional on that line can lower the mark to OneWay. CodeCoverage
 * keeps the counting hooks and the checked state: setOn and restart switch counting, and
 * marksAfterStop reads the counts and passes them to LineCoverageOf.
 */
#include "ide/views/coverage_marks.h"

#include "ide/views/code_lines.h"

namespace tarvik {

CoverageMarks LineCoverageOf(const RunCounts& counts, DebugInfo& info) {
  CoverageMarks marks;
  bool anyRan = false;
  for (const CodeInstruction& ci : CodeInstructions(info)) {
    const auto it = counts.at.find(ci.address);
    const RunCounts::Count c = it == counts.at.end() ? RunCounts::Count{} : it->second;
    anyRan = anyRan || c.exec > 0;
    auto& line = marks[ci.file];
    // The line's first instruction decides, as in the lcov tracefile.
    if (ci.block == 0) line[ci.line] = c.exec ? LineCoverage::Executed : LineCoverage::NeverExecuted;
    if (!counts.flowAt || !c.exec || !IsConditional(counts.flowAt(ci.address))) continue;
    const BranchWays ways = BranchWaysOf(c);
    // Both optionals are set here because runs of zero were skipped above; once OneWay is set, no
    // later instruction of the line resets it.
    if (*ways.taken == 0 || *ways.notTaken == 0) line[ci.line] = LineCoverage::OneWay;
  }
  if (!anyRan) marks.clear();
  return marks;
}

void CodeCoverage::setOn(bool on) {
  if (!available()) on = false;
  on_ = on;
  if (available()) counting_.setCounting(on);
}

void CodeCoverage::restart() {
  if (!available()) return;
  counting_.setCounting(false);
  if (on_) counting_.setCounting(true);
}

CoverageMarks CodeCoverage::marksAfterStop(DebugInfo& info, std::string* error) {
  if (!on_ || !available()) return {};
  RunCounts counts;
  std::string why;
  if (!counting_.read(&counts, &why)) {
    if (error) *error = why;
    return {};
  }
  return LineCoverageOf(counts, info);
}

}  // namespace tarvik
