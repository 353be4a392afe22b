// The dock window of each view over its model; ViewWindowsQt makes them.
#pragma once

#include <functional>
#include <string>

#include "ide/views/windows/view_windows.h"

class QMenu;

namespace tarvik {

// A new, not yet placed dock window for the view.
ViewDock* NewViewDock(ViewWindowsQt& owner, ViewModels& models, ViewKind kind);
// The memory window's (memory_dock.cpp).
ViewDock* NewMemoryDock(ViewWindowsQt& owner, MemoryView& model);
// "Add Register" on the watch's window: the dialog, then the window redrawn.
// Another view's window does nothing.
void AddWatchRegisters(ViewDock& dock);
// "Last Write" at the end of a view's pop-up: `text` names the clicked entry
// as the debugger's Last Write reads it ("" for nothing: disabled); shown
// only when the owner has a handler.
void AddLastWriteItem(QMenu* menu, ViewWindowsQt& owner, std::function<std::string()> text);

}  // namespace tarvik
