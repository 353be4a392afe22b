// The SessionHost of the IDE: what the debugger asks of the program is passed
// on to the editor windows, the debug views, the flag list, the download
// window and the main window's frame (state, cursor, status, dots).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ide/session/debugger.h"

namespace tarvik {

class TTarvikF;

class IdeSessionHost : public SessionHost {
 public:
  explicit IdeSessionHost(TTarvikF& window) : w_(window) {}

  Prompts& prompts() override;

  // ---- editors
  bool openSourceWindow(const std::string& file) override;
  void markCurrentLine(const std::string& file, int line) override;
  void removeCurrentLine(const std::string& file, bool scrollToTop) override;
  void removeAllCurrentLines() override;
  std::string activeEditorFile() override;
  int activeEditorCaretLine() override;
  void setEditorsReadOnly(bool on) override;
  void checkFilesOnDisk() override;
  void writeBackups() override;
  bool rebuildProject() override;
  void setEditingCommands(bool on) override;
  void enableFlagPopups(bool on) override;
  void enableBuildMenus(bool on) override;
  void enableProjectMenus(bool on) override;
  void closeBuildMessages() override;
  std::vector<EditorMarks> editorMarks() override;
  void setMark(const std::string& file, int line, int kind, bool on) override;
  void removeMarksOfKind(int kind) override;
  void showLine(const std::string& file, int line1) override;

  // ---- views
  bool refreshRegisterBar() override;
  bool refreshViews(std::uint32_t pc, int reason) override;
  void clearViews() override;
  bool setupRegisterBar() override;
  void reopenViews() override;
  void flagsChanged() override;

  void setTimeStamp(const std::string& text) override;
  void informationBeep() override;
  void waitTicks(std::uint32_t ticks, const std::function<bool()>& keepWaiting) override;
  void pumpEvents() override;
  void enableItem(const std::string& item, bool on) override;
  void setDownloadTime(const std::string& text) override;
  void downloadProgress(int percent) override;
  void afterStop(int pc, int code) override;

  // ---- FrameHost: the main window's own
  void applyDebugState() override;
  void enableViewMenus(bool on) override;
  void setBusyCursor(bool on) override;
  void setCommandStatus(const std::string& text) override;
  void startDots(bool on) override;
  bool askRebuild() override;
  void showCurrentLine() override {}
  void reportCommandError(const std::string& what) override;

 private:
  TTarvikF& w_;
};

}  // namespace tarvik
