// What the main window's source files share: the View menu's debug-view
// items and small text helpers.
#pragma once

#include <QString>

#include <array>
#include <string>

#include "ide/session/command_table.h"
#include "ide/views/view_common.h"
#include "ide/workspace/paths.h"

namespace tarvik::mainwindow {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// The View menu's debug-view items, in ViewKind order, from the views' own
// table (ViewMenuItem).
struct ViewItem {
  const char* action;
  ViewKind kind;
};
inline const std::array<ViewItem, kViewKinds> kViewItems = [] {
  std::array<ViewItem, kViewKinds> items{};
  for (int k = 0; k < kViewKinds; ++k)
    items[static_cast<std::size_t>(k)] = {ViewMenuItem(static_cast<ViewKind>(k)),
                                          static_cast<ViewKind>(k)};
  return items;
}();

// The file name without its directory and without anything from its first ".".
inline std::string baseNameNoExt(const std::string& path) {
  std::string b = BaseName(path);
  size_t dot = b.find('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

}  // namespace tarvik::mainwindow
