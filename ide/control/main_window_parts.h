// What the main window's source files share: the View menu's debug-view
// items and small text helpers.
#pragma once

#include <QString>

#include <string>

#include "ide/session/command_table.h"
#include "ide/views/view_common.h"
#include "ide/workspace/paths.h"

namespace tarvik::mainwindow {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

struct ViewItem {
  const char* action;
  ViewKind kind;
};
inline constexpr ViewItem kViewItems[] = {
    {cmd::kWatch, ViewKind::Watch},
    {cmd::kWorkingRegisters, ViewKind::Working},
    {cmd::kSystemRegisters, ViewKind::System},
    {cmd::kControlRegisters, ViewKind::Control},
    {cmd::kStackRegisters, ViewKind::Stack},
    {cmd::kMemory, ViewKind::Memory},
    {cmd::kDisassembly, ViewKind::Disasm},
    {cmd::kRunHistory, ViewKind::History},
};

// The file name without its directory and without anything from its first ".".
inline std::string baseNameNoExt(const std::string& path) {
  std::string b = BaseName(path);
  size_t dot = b.find('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

}  // namespace tarvik::mainwindow
