// Performance > "Code Coverage": the window's half. The plain CodeCoverage
// switches the simulator's counting and turns the counts into line marks;
// here they become the editors' coverage bars.
#include <QAction>

#include <map>
#include <set>

#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/control/main_window.h"
#include "ide/link/emulator_link.h"
#include "ide/workspace/ini.h"

namespace tarvik {

namespace {

int MarkerOf(LineCoverage c) {
  switch (c) {
    case LineCoverage::Executed: return editor::kMarkerExecuted;
    case LineCoverage::NeverExecuted: return editor::kMarkerNeverExecuted;
    case LineCoverage::OneWay: return editor::kMarkerOneWay;
  }
  return editor::kMarkerExecuted;
}

}  // namespace

bool TTarvikF::codeCoverageOffered() const {
  return coverage_.available() && EqualsNoCase(link_.portSettings.portName, "SIM");
}

void TTarvikF::ToggleCodeCoverage() {
  coverage_.setOn(!coverage_.on() && codeCoverageOffered());
  if (QAction* a = action(cmd::kCodeCoverage)) a->setChecked(coverage_.on());
  editorMgr_->clearCoverage();
}

void TTarvikF::ShowCodeCoverage() {
  if (!coverage_.on() || !codeCoverageOffered()) {
    editorMgr_->clearCoverage();
    return;
  }
  std::map<std::string, std::map<int, int>> markers;
  for (const auto& [file, lines] : coverage_.marksAfterStop(info_))
    for (const auto& [line, c] : lines) markers[file][line - 1] = MarkerOf(c);
  editorMgr_->setCoverage(std::move(markers));
}

void TTarvikF::CodeCoverageBefore(const std::string& command) {
  // The counts start with the program: a new session, a download or a reset
  // drops them, and the end of the session its marks.
  static const std::set<std::string, std::less<>> kAfresh = {
      cmd::kStartDebugging, cmd::kDownload, cmd::kReset, cmd::kResetAndRun, cmd::kStopDebugging};
  if (!kAfresh.count(command) || !coverage_.on()) return;
  coverage_.restart();
  editorMgr_->clearCoverage();
}

}  // namespace tarvik
