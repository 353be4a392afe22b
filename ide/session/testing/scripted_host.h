// A SessionHost for tests: editors are a table of files with their lines and
// marks, every call is logged, prompts are answered by ScriptedPrompts.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ide/session/debugger.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik {

class ScriptedHost : public SessionHost {
 public:
  ScriptedPrompts scripted;
  DebugSession* session = nullptr;  // for the state log
  std::vector<std::string> log;     // one line per call, e.g. "mark MAIN.SRC 12"

  // Editors: files that "exist" and can be opened, the open ones, the active
  // one with its caret, and the marks of each.
  std::set<std::string> existingFiles;  // empty: every file exists
  std::vector<std::string> openEditors;
  std::string activeFile;
  int caretLine = 0;
  std::map<std::string, EditorMarks> marks;  // by file
  std::string currentLineFile;
  int currentLine = -1;
  bool readOnly = false;
  bool rebuildResult = true;

  // Views.
  bool registerBarOk = true;
  bool viewsOk = true;
  int viewRefreshes = 0;
  int lastRefreshReason = -1;

  // Frame.
  std::string status;
  bool busy = false, dots = false, viewsEnabled = true, flagPopups = true;

  // Ticks waited (each waitTicks call adds its count); a hook runs on every
  // pump so that tests can press Stop in the middle of a command.
  std::uint64_t ticksWaited = 0;
  std::function<void()> onPump;

  Prompts& prompts() override { return scripted; }

  bool openSourceWindow(const std::string& file) override;
  void markCurrentLine(const std::string& file, int line) override;
  void removeCurrentLine(const std::string& file, bool scrollToTop) override;
  void removeAllCurrentLines() override;
  std::string activeEditorFile() override { return activeFile; }
  int activeEditorCaretLine() override { return caretLine; }
  void setEditorsReadOnly(bool on) override { readOnly = on; }
  void checkFilesOnDisk() override { log.push_back("check files"); }
  void writeBackups() override { log.push_back("backups"); }
  bool rebuildProject() override {
    log.push_back("rebuild");
    return rebuildResult;
  }
  void setEditingCommands(bool on) override { log.push_back(on ? "editing on" : "editing off"); }
  void enableFlagPopups(bool on) override { flagPopups = on; }
  void enableBuildMenus(bool) override {}
  void enableProjectMenus(bool) override {}
  void closeBuildMessages() override {}

  std::vector<EditorMarks> editorMarks() override;
  void setMark(const std::string& file, int line, int kind, bool on) override;
  void removeMarksOfKind(int kind) override;
  void showLine(const std::string& file, int line1) override;

  bool refreshRegisterBar() override { return registerBarOk; }
  bool refreshViews(std::uint32_t pc, int reason) override;
  void clearViews() override { log.push_back("clear views"); }
  void flagsChanged() override { log.push_back("flags changed"); }
  void informationBeep() override { log.push_back("beep"); }
  void waitTicks(std::uint32_t ticks, const std::function<bool()>& keepWaiting) override;
  void pumpEvents() override {
    if (onPump) onPump();
  }

  // FrameHost
  void applyDebugState() override;
  void enableViewMenus(bool on) override;
  void setBusyCursor(bool on) override { busy = on; }
  void setCommandStatus(const std::string& text) override { status = text; }
  void startDots(bool on) override { dots = on; }
  bool askRebuild() override { return true; }  // the Debugger asks itself
  void showCurrentLine() override {}
  void reportCommandError(const std::string& what) override { log.push_back("error " + what); }

  // The messages shown so far, "caption: text", in order.
  std::vector<std::string> messages() const;

  // run control
  bool registerBarSetUp = true;       // setupRegisterBar's answer
  std::vector<std::pair<int, int>> stops;  // (pc, stop code) of every UpdateAfterStop
  std::map<std::string, bool> items;  // enableItem calls, last value per item
  std::string downloadTime;
  bool setupRegisterBar() override { return registerBarSetUp; }
  void reopenViews() override { log.push_back("reopen views"); }
  void enableItem(const std::string& item, bool on) override { items[item] = on; }
  void setDownloadTime(const std::string& text) override { downloadTime = text; }
  void afterStop(int pc, int code) override { stops.emplace_back(pc, code); }
};

}  // namespace tarvik
