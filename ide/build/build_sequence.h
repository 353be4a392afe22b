// One build of the project from start to end, without windows: the command
// lines of each step, the decisions between them (which sources Make skips,
// whether the link runs), what the build window and the error window are told,
// and whether the build failed. It moves on when the runner reports a child's
// end, so it runs the same over QProcess in the IDE and over scripted runners.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ide/build/build_commands.h"
#include "ide/build/tool_runner.h"

namespace tarvik {

struct ProjectSettings;

// What a build tells the windows and the main window.
class BuildSink {
 public:
  virtual ~BuildSink() = default;
  // The build window: created (caption and first line) once per build.
  virtual void openBuildWindow(const std::string& caption) = 0;
  virtual void setCurrentFile(const std::string& file) = 0;
  virtual void addLine(const std::string& line) = 0;
  // A child's output as it arrives (may end inside a line).
  virtual void addOutput(std::string_view bytes) = 0;
  virtual void setProgress(bool running) = 0;
  virtual void setCloseEnabled(bool on) = 0;
  // The error window's entries; none closes it.
  virtual void showErrors(const std::vector<std::string>& entries) = 0;
  // Main window items by object name ("StartDebugging1", "Download1", "FileforDownload1").
  virtual void enableItem(const std::string& name, bool on) = 0;
  virtual void saveProjectIfWanted() = 0;
  // Saves the edited texts of the files the build reads; false (with the file
  // named) when one stays unsaved: the tools would build other text than the
  // editors show, so the build does not start.
  virtual bool saveBuildInputs(std::string* unsavedFile) {
    (void)unsavedFile;
    return true;
  }
  virtual void clearRebuildPending() = 0;
  // The build has ended (successfully or not).
  virtual void buildEnded() = 0;
};

// The status bar's one line once a build is over: "Build All succeeded",
// "Make failed: 2 errors", "Compile failed: kasm88 ended with status 3.".
// `errors` counts the error window's entries; `reasons` as failureReasons().
std::string BuildSummary(BuildKind kind, bool koraChain, bool failed, size_t errors,
                         const std::vector<std::string>& reasons);

struct BuildRequest {
  BuildKind kind = BuildKind::BuildAll;
  std::string binDir;        // the tools' directory (CurrDrvDir)
  std::string selectedFile;  // Compile: the file chosen in the project window
  // Make: the include files a source reads (at every depth); a source whose
  // object is older than one of them is assembled again.
  std::function<std::vector<std::string>(const std::string& source)> includesOf;
};

class BuildSequence : public ToolRunner::Client {
 public:
  BuildSequence(const ProjectSettings& project, ToolRunner& runner, BuildSink& sink);

  void start(const BuildRequest& request);
  bool done() const { return stage_ == Stage::Done; }
  bool buildFailed() const { return failed_; }
  // Why the build failed, one line per cause, as shown in the build window.
  const std::vector<std::string>& failureReasons() const { return reasons_; }
  // The whole output of the last child, as it was captured.
  const std::string& toolOutput() const { return output_; }
  // Every command this build started, in order.
  const std::vector<ToolCommand>& commands() const { return commands_; }
  // The directory the tools ran in (list files and "result_err.txt" are there).
  const std::string& workDir() const { return workDir_; }

  // ToolRunner::Client
  void toolOutput(std::string_view bytes) override;
  void toolFinished(const ToolResult& result) override;

 private:
  enum class Stage { Idle, Assembling, Linking, Kora, Done };

  void startKasm();
  void startKora();
  void nextSource();
  bool objectUpToDate(const std::string& src) const;
  void linkStep();
  void run(const ToolCommand& cmd, Stage stage);
  void finishAssemble(const ToolResult& r);
  void showOutputLead();
  void finishLink(const ToolResult& r);
  void finishKora(const ToolResult& r);
  void startFailed(const ToolResult& r);
  void checkStatus(const ToolResult& r, const std::vector<std::string>& moreOutput = {});
  void fail(const std::string& reason);
  void finishRun();
  void endBuild();

  const ProjectSettings& project_;
  ToolRunner& runner_;
  BuildSink& sink_;
  BuildRequest request_;
  Stage stage_ = Stage::Idle;
  bool failed_ = false;
  std::vector<std::string> reasons_;
  std::string output_;
  // The empty line between an assembly's command line and its output is shown.
  bool outputLead_ = false;
  std::vector<ToolCommand> commands_;
  std::string family_;
  std::string workDir_;
  std::string toolName_;  // of the running child, for messages
  std::vector<std::string> sources_;
  size_t next_ = 0;
  std::vector<std::string> files_;  // the sources of the "Files" list
  std::vector<std::string> list_;   // the whole "Files" list the link step wrote
  std::string hexPath_, mg2Path_;
  struct Stamp {
    bool exists = false;
    long long sec = 0, nsec = 0, ino = 0, size = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::string& path);
  Stamp hexBefore_, mg2Before_;
  std::string koraList1_, koraList2_, koraMsg_;
};

}  // namespace tarvik
