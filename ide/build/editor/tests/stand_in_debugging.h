// The session as the editor sees it (EditorDebugging), for the editor's
// tests: on or off, halted or in another state, with the flags it keeps, the
// gutter clicks it was given and, while halted, values under the mouse.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ide/session/editor_debugging.h"

namespace tarvik::editor::doubles {

class StandInDebugging : public EditorDebugging {
 public:
  std::string applicationTitle() const override { return title; }
  bool sessionActive() const override { return active; }
  bool commandActive() const override { return commandRuns; }
  DebugState debugState() const override { return state ? *state : active ? Halted : Offline; }
  std::string currentFile() const override { return {}; }
  void setRebuildPending() override { ++rebuildsAsked; }
  std::vector<BtsFlag>& btsFlags() override { return flags; }
  void flagsChanged() override { ++listRebuilds; }
  void GutterClick(const std::string& file, int line, int lineCount, int column) override {
    if (onClick) clicks.push_back(onClick(file, line, lineCount, column));
  }
  DebugInfo& info() override { return noInfo; }
  std::optional<std::string> HoverValue(const std::string& word) override {
    asked.push_back(word);
    return hover ? hover(word) : std::nullopt;
  }

  std::string title = "t";
  bool active = false, commandRuns = false;
  std::optional<DebugState> state;  // unset: Halted while active, else Offline
  int rebuildsAsked = 0, listRebuilds = 0;
  std::vector<BtsFlag> flags;
  std::vector<std::string> clicks, asked;
  std::function<std::string(const std::string& file, int line, int lineCount, int column)> onClick;
  std::function<std::optional<std::string>(const std::string& word)> hover;
  DebugInfo noInfo;
};

}  // namespace tarvik::editor::doubles
