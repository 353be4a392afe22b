// What the main window's source files share: the View menu's debug-view
// items and small text helpers.
#pragma once

#include <QString>

#include <string>

#include "ide/views/view_common.h"
#include "ide/workspace/paths.h"

namespace tarvik::mainwindow {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

struct ViewItem {
  const char* action;
  ViewKind kind;
};
inline constexpr ViewItem kViewItems[] = {
    {"Watch1", ViewKind::Watch},         {"WorkingRegisters1", ViewKind::Working},
    {"SystemRegisters1", ViewKind::System}, {"ControlRegisters1", ViewKind::Control},
    {"StackRegisters1", ViewKind::Stack}, {"Memory1", ViewKind::Memory},
    {"Disassembly1", ViewKind::Disasm},  {"Trace1", ViewKind::History},
};

// The file name without its directory and without anything from its first ".".
inline std::string baseNameNoExt(const std::string& path) {
  std::string b = BaseName(path);
  size_t dot = b.find('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

}  // namespace tarvik::mainwindow
