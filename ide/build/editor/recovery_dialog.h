// The recovery offer as the user sees it: "Recover unsaved changes of FILE
// from TIME?" with Yes, No and "Show differences" (asked through the prompts),
// the last showing the kept text against the file on disk in a window of its
// own and asking again.
#pragma once

#include "ide/build/editor/editor_manager.h"

class QWidget;

namespace tarvik::editor {

RecoveryChoice AskRecoveryDialog(const RecoveryEntry& entry, Prompts& prompts, QWidget* parent);

}  // namespace tarvik::editor
