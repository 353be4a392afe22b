// Debug > "Step Back", "Step Back Line", "Run Back" and "Last Write...": the
// simulator keeps the target's past (as much as the Environment's budget
// allows) from the first stop of a session on SIM; these move it there.
#include <QLabel>
#include <QStatusBar>
#include <QString>

#include "ide/control/main_window.h"
#include "ide/link/emulator_link.h"
#include "ide/prompts/prompts.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/session/history_tap.h"
#include "ide/workspace/ini.h"

namespace tarvik {

bool TTarvikF::timeTravelOffered() const {
  return CurrentHistoryTap() && EqualsNoCase(link_.portSettings.portName, "SIM") && env.historyMB > 0;
}

void TTarvikF::keepHistory() {
  if (!session.debugActive || session.debugState() != DebugState::Halted || !timeTravelOffered()) return;
  const auto tap = CurrentHistoryTap();
  // A fresh simulator starts without one; an enabled one keeps what it has.
  if (!tap->enabled()) tap->enable(static_cast<std::size_t>(env.historyMB));
}

void TTarvikF::refreshTimeTravel() {
  for (const char* n : {cmd::kStepBack, cmd::kStepBackLine, cmd::kRunBack, cmd::kLastWrite}) refreshEnabled(n);
  showPast();
}

QString TTarvikF::pastText() const {
  if (!debugger_ || !timeTravelOffered()) return {};
  const auto past = debugger_->Past();
  if (!past || past->behind() == 0) return {};
  return QStringLiteral("Past: %1 instructions before now").arg(past->behind());
}

void TTarvikF::showPast() {
  if (!pastLabel_) return;
  const QString text = pastText();
  pastLabel_->setText(text);
  pastLabel_->setVisible(!text.isEmpty());
  // How far back the budget reaches: the oldest points go first.
  const auto past = text.isEmpty() ? std::nullopt : debugger_->Past();
  pastLabel_->setToolTip(past ? QStringLiteral("The earliest point kept: %1 instructions before now")
                                    .arg(past->latest - past->earliest)
                              : QString());
}

void TTarvikF::timeTravelled(const Outcome& o) {
  // A refused move is no error: the reason goes to the status bar, no box.
  if (o.kind == OutcomeKind::Refused && !o.message.empty())
    statusBar()->showMessage(QString::fromStdString(o.message), 10000);
  showPast();
}

void TTarvikF::StepBack() { timeTravelled(debugger_->StepBack()); }

void TTarvikF::StepBackLine() { timeTravelled(debugger_->StepBackOver()); }

void TTarvikF::RunBack() { timeTravelled(debugger_->RunBack()); }

void TTarvikF::LastWrite(const std::string& what) {
  std::string target = what;
  if (target.empty()) {
    const auto typed = prompts_.input("Last Write", "Register, bit or [symbol]:", lastWriteAsked_);
    if (!typed || typed->empty()) return;
    target = *typed;
  }
  lastWriteAsked_ = target;
  timeTravelled(debugger_->LastWrite(target));
}

}  // namespace tarvik
