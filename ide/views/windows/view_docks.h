// The dock window of each view over its model; ViewWindowsQt makes them.
#pragma once

#include "ide/views/windows/view_windows.h"

namespace tarvik {

// A new, not yet placed dock window for the view.
ViewDock* NewViewDock(ViewWindowsQt& owner, ViewModels& models, ViewKind kind);
// The memory window's (memory_dock.cpp).
ViewDock* NewMemoryDock(ViewWindowsQt& owner, MemoryView& model);
// "Add Register" on the watch's window: the dialog, then the window redrawn.
// Another view's window does nothing.
void AddWatchRegisters(ViewDock& dock);

}  // namespace tarvik
