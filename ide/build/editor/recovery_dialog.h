// The recovery offer as the user sees it: "Recover unsaved changes of FILE
// from TIME?" with Yes, No and "Show differences", the last showing the kept
// text against the file on disk and asking again.
#pragma once

#include "ide/build/editor/editor_manager.h"

class QWidget;

namespace tarvik::editor {

RecoveryChoice AskRecoveryDialog(const RecoveryEntry& entry, QWidget* parent);

}  // namespace tarvik::editor
