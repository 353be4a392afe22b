// The IDE's entry point for building: the three build commands, the build
// window and the error window, and one-off tool runs for the library dialogs.
// The main window supplies what only it can do through BuildHooks.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ide/build/build_sequence.h"
#include "ide/build/tool_runner.h"

class QDockWidget;
class QEventLoop;
class QWidget;

namespace tarvik {

struct EnvironmentSettings;
struct ProjectSettings;
class Prompts;
class QProcessRunner;
class TErrorMsgF;
class TShowCompF;

struct BuildHooks {
  // "&Compile/Assemble", "&Make", "Build &All" and their buttons.
  std::function<void(bool on)> enableBuildMenus;
  // One menu item (and its button) by object name: "StartDebugging1", "Download1",
  // "FileforDownload1".
  std::function<void(const std::string& name, bool on)> enableItem;
  std::function<void()> saveProjectIfWanted;
  // Saves the modified editor windows of the files the build reads; false with
  // the file that stayed unsaved (the build then does not start).
  std::function<bool(std::string* unsavedFile)> saveBuildInputs;
  // Make: the include files a source reads, at every depth.
  std::function<std::vector<std::string>(const std::string& source)> includesOf;
  std::function<void()> clearRebuildPending;
  std::function<void()> clearProgramDownloaded;
  // Every source window rebuilds its line-to-address map at the next debug refresh.
  std::function<void()> rebuildLineMaps;
  // Compile: the file selected in the project window (full path), "" for none.
  std::function<std::string()> selectedFile;
  // Opens (or brings forward) the file's editor with the caret on the line,
  // the line highlighted as located, scrolled so that line - 5 is on top.
  std::function<void(const std::string& path, int line)> openFileAtLine;
  // Places the windows: the build window as a document child, the error
  // window in the bottom dock panel. Without them they show on their own.
  std::function<void(QWidget* buildWindow)> showBuildWindow;
  std::function<void(QDockWidget* errorWindow)> showErrorWindow;
  // The one-line pass/fail summary of a build that ended (BuildSummary), for
  // the status bar.
  std::function<void(const std::string& summary)> showSummary;
  // After every build: kBuildFailedHint when it failed, "" when it succeeded.
  // The status bar shows the hint, and so do the Debug items and buttons the
  // failure disabled, so that a key that does nothing still says why.
  std::function<void(const std::string& hint)> showFailure;
};

inline constexpr const char* kBuildFailedHint = "Build failed: fix the errors and build again";

class BuildController : public QObject, private BuildSink {
  Q_OBJECT
 public:
  BuildController(const ProjectSettings& project, const EnvironmentSettings& env, Prompts& prompts,
                  BuildHooks hooks, QObject* parent = nullptr);
  ~BuildController() override;

  // A build command from start to end (the user interface stays alive while
  // the tools run). True when the build succeeded; false when it failed, when
  // no project is open, or when a build was already running.
  bool BuildProject(BuildKind kind);
  bool building() const { return building_; }
  // Set by the last build when a tool could not start, reported errors,
  // ended with a failure or was stopped; the debugger refuses to start on it.
  bool buildFailed() const { return buildFailed_; }
  const std::vector<std::string>& failureReasons() const { return sequence_.failureReasons(); }
  // The commands the last build started, in order.
  const std::vector<ToolCommand>& commands() const { return sequence_.commands(); }
  // The whole output of the last tool run.
  const std::string& toolOutput() const { return sequence_.toolOutput(); }
  // The last build's summary line ("" before the first build).
  const std::string& summary() const { return summary_; }

  void CloseBuildWindows();
  // Start Debugging closes the error window.
  void CloseErrorWindow();
  TShowCompF* buildWindow() const;
  TErrorMsgF* errorWindow() const;
  // The error window's double click on an entry.
  void ActivateEntry(const std::string& entry);

  // Runs one tool and waits for it (the library dialogs): the result, and the
  // whole output in *output.
  ToolResult RunTool(const ToolCommand& command, const std::string& workDir, std::string* output);
  // The tools' directory: the environment's bin directory, else our own.
  std::string binDir() const;

 private:
  // BuildSink
  void openBuildWindow(const std::string& caption) override;
  void setCurrentFile(const std::string& file) override;
  void addLine(const std::string& line) override;
  void addOutput(std::string_view bytes) override;
  void setProgress(bool running) override;
  void setCloseEnabled(bool on) override;
  void showErrors(const std::vector<std::string>& entries) override;
  void enableItem(const std::string& name, bool on) override;
  void saveProjectIfWanted() override;
  bool saveBuildInputs(std::string* unsavedFile) override;
  void clearRebuildPending() override;
  void buildEnded() override;

  const ProjectSettings& project_;
  const EnvironmentSettings& env_;
  Prompts& prompts_;
  BuildHooks hooks_;
  std::unique_ptr<QProcessRunner> runner_;
  BuildSequence sequence_;
  QPointer<TShowCompF> window_;
  std::vector<QPointer<TShowCompF>> windows_;
  QPointer<TErrorMsgF> errors_;
  QEventLoop* loop_ = nullptr;
  bool building_ = false;
  bool buildFailed_ = false;
  size_t errorCount_ = 0;  // entries of the error window from the last build
  std::string summary_;
};

}  // namespace tarvik
