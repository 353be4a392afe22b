// The workbench's choices that need no window: the Window menu's list of
// open documents, a document's title while modified, and the size a dock
// panel opens at. The main window applies them to its Qt windows.
#pragma once

#include <string>
#include <vector>

namespace tarvik {

// One item of the Window menu's list of open documents.
struct WindowListItem {
  std::string caption;  // "&1 main.src", ..., "&9 ...", then the title alone
  bool checked = false;  // the active document
  bool operator==(const WindowListItem&) const = default;
};

// The items for the documents' titles in their order; `active` is the index
// of the active one (-1: none). A "&" of a title is shown, not a mnemonic.
std::vector<WindowListItem> WindowListItems(const std::vector<std::string>& titles, int active);

// A document's tab or window title: its name, and "*" while it is modified.
std::string DocumentTitle(const std::string& name, bool modified);

// How wide (left and right panels) or high (bottom panel) a dock panel
// becomes when a view is docked into it; 0 leaves the panel as it is.
struct PanelOpening {
  bool first = false;   // the panel showed no view before this one
  int kept = 0;         // what the project kept for the panel (<= 1: nothing)
  int current = 0;      // the panel's size now (when not first)
  int fallback = 150;   // a first view without a kept size
  int content = 0;      // what the view needs to show its content (0: unknown)
  int limit = 0;        // the most the panel may take (0: no limit)
  bool roomy = false;   // views open at sizes that show their content
};
int PanelOpeningSize(const PanelOpening& p);

}  // namespace tarvik
