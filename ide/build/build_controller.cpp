/*
 * Runs one build at a time for the IDE and hosts the windows it shows. BuildProject fills a
 * BuildRequest and starts the BuildSequence. Unless the sequence has already ended, it then spins
 * a nested QEventLoop that buildEnded quits. Afterwards it reports the summary and the failure
 * hint and re-enables the menus through the hooks. As the sequence's BuildSink, it sends text to
 * the newest build window and error entries to a single error window it creates on demand. RunTool
 * uses the same runner for one tool and refuses while a build or another run is active.
 */
#include "ide/build/build_controller.h"

#include <QEventLoop>

#include "ide/build/build_messages.h"
#include "ide/build/build_window.h"
#include "ide/build/error_window.h"
#include "ide/build/qprocess_runner.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

// sequence_ is given *runner_, so runner_ must stay declared before sequence_ for the runner to
// exist when the sequence is built.
BuildController::BuildController(const ProjectSettings& project, const EnvironmentSettings& env,
                                 Prompts& prompts, BuildHooks hooks, QObject* parent)
    : QObject(parent),
      project_(project),
      env_(env),
      prompts_(prompts),
      hooks_(std::move(hooks)),
      runner_(std::make_unique<QProcessRunner>()),
      sequence_(project, *runner_, *this) {}

// Quitting an active loop lets a BuildProject still inside loop.exec() return; clearing onClose
// keeps a window that outlives the controller from calling back into it.
BuildController::~BuildController() {
  if (loop_) loop_->quit();
  for (auto& w : windows_)
    if (w) w->onClose = nullptr;
}

TShowCompF* BuildController::buildWindow() const { return window_; }
TErrorMsgF* BuildController::errorWindow() const { return errors_; }

std::string BuildController::binDir() const {
  return env_.currDrvDir.empty() ? ProgramDir() : env_.currDrvDir;
}

// The nested event loop keeps the menus live, so building_ refuses a second build started while
// one runs; on refusal nothing is reset or shown.
bool BuildController::BuildProject(BuildKind kind) {
  if (building_ || !project_.IsOpen()) return false;
  building_ = true;
  if (hooks_.enableBuildMenus) hooks_.enableBuildMenus(false);
  CloseBuildWindows();
  BuildRequest req;
  req.kind = kind;
  req.binDir = binDir();
  if (kind == BuildKind::Compile && hooks_.selectedFile) req.selectedFile = hooks_.selectedFile();
  req.includesOf = hooks_.includesOf;
  // showErrors sets the count; a build that never reaches it (unsaved input, unknown core) keeps
  // 0, so the summary falls back to the reasons.
  errorCount_ = 0;
  sequence_.start(req);
  // start can end the build before it returns, through the same buildEnded, while loop_ is still
  // null; nothing would then quit exec, so it is skipped.
  if (!sequence_.done()) {
    // The tools run while the user interface keeps working; the sequence
    // ends the loop when its last step is over.
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  buildFailed_ = sequence_.buildFailed();
  summary_ = BuildSummary(kind, project_.asmFlag == 0, buildFailed_, errorCount_, sequence_.failureReasons());
  if (hooks_.showSummary) hooks_.showSummary(summary_);
  if (hooks_.showFailure) hooks_.showFailure(buildFailed_ ? kBuildFailedHint : "");
  if (hooks_.clearProgramDownloaded) hooks_.clearProgramDownloaded();
  if (hooks_.rebuildLineMaps) hooks_.rebuildLineMaps();
  if (env_.beepFlag) prompts_.beep();
  if (hooks_.enableBuildMenus) hooks_.enableBuildMenus(true);
  building_ = false;
  return !buildFailed_;
}

void BuildController::CloseBuildWindows() {
  for (auto& w : windows_)
    if (w) w->closeWindow();
  windows_.clear();
}

void BuildController::CloseErrorWindow() {
  if (errors_) errors_->close();
}

void BuildController::ActivateEntry(const std::string& entry) {
  auto loc = ParseErrorEntry(entry);
  if (!loc) return;
  const std::string path = ResolveErrorFile(project_, loc->fileName);
  if (path.empty() || !hooks_.openFileAtLine) return;
  hooks_.openFileAtLine(path, loc->line);
}

// ---- BuildSink

void BuildController::openBuildWindow(const std::string& caption) {
  auto* w = new TShowCompF(prompts_);
  w->setWindowTitle(QString::fromStdString(caption));
  // Only a running child is killed; closing the window after the build is over does nothing more.
  w->onClose = [this] {
    // Closing the window ends the child and with it the build.
    if (runner_->running()) runner_->kill();
  };
  // window_ is the newest window and receives all text; windows_ keeps every one opened so
  // CloseBuildWindows can close them all, with QPointer turning deleted ones into null.
  window_ = w;
  windows_.push_back(w);
  if (hooks_.showBuildWindow) hooks_.showBuildWindow(w);
  else w->show();
}

void BuildController::setCurrentFile(const std::string& file) {
  if (window_) window_->setCurrentFile(file);
}

void BuildController::addLine(const std::string& line) {
  if (window_) window_->addLine(line);
}

void BuildController::addOutput(std::string_view bytes) {
  if (window_) window_->addOutput(bytes);
}

void BuildController::setProgress(bool running) {
  if (window_) window_->setProgress(running);
}

void BuildController::setCloseEnabled(bool on) {
  if (window_) window_->setCloseEnabled(on);
}

void BuildController::showErrors(const std::vector<std::string>& entries) {
  // Each call replaces the earlier entries, so the count and the window hold those of the latest
  // call; an empty list closes the window instead of showing it empty.
  errorCount_ = entries.size();
  if (entries.empty()) {
    CloseErrorWindow();
    return;
  }
  if (!errors_) {
    auto* e = new TErrorMsgF;
    e->onActivate = [this](const std::string& entry) { ActivateEntry(entry); };
    errors_ = e;
    e->setEntries(entries);
    if (hooks_.showErrorWindow) hooks_.showErrorWindow(e);
    else e->show();
  } else {
    errors_->setEntries(entries);
    errors_->show();
  }
  errors_->raise();
}

void BuildController::enableItem(const std::string& name, bool on) {
  if (hooks_.enableItem) hooks_.enableItem(name, on);
}

void BuildController::saveProjectIfWanted() {
  if (hooks_.saveProjectIfWanted) hooks_.saveProjectIfWanted();
}

bool BuildController::saveBuildInputs(std::string* unsavedFile) {
  // A missing hook lets every build start; *unsavedFile is read only after the hook reported
  // failure.
  if (!hooks_.saveBuildInputs || hooks_.saveBuildInputs(unsavedFile)) return true;
  prompts_.message("Build", "The build did not start: \"" + *unsavedFile +
                   "\" has changes that are not saved.\r\nSave the file, or undo its changes, and build again.",
                   PromptIcon::Warning);
  return false;
}

void BuildController::clearRebuildPending() {
  if (hooks_.clearRebuildPending) hooks_.clearRebuildPending();
}

void BuildController::buildEnded() {
  // The window shows everything once the build is over, scrolled to its end
  // (the linker's "Linking Status" line).
  if (window_) window_->showEnd();
  if (loop_) loop_->quit();
}

// ---- one-off runs

namespace {

struct WaitingClient : ToolRunner::Client {
  std::string* output = nullptr;
  ToolResult result;
  bool done = false;
  QEventLoop* loop = nullptr;
  void toolOutput(std::string_view b) override {
    if (output) output->append(b);
  }
  void toolFinished(const ToolResult& r) override {
    result = r;
    done = true;
    if (loop) loop->quit();
  }
};

}  // namespace

ToolResult BuildController::RunTool(const ToolCommand& command, const std::string& workDir,
                                    std::string* output) {
  std::string sink;
  WaitingClient c;
  c.output = output ? output : &sink;
  if (output) output->clear();
  // The runner serves builds too, so a run during a build or during another run gets a
  // FailedToStart result and starts nothing.
  if (building_ || runner_->running()) {
    c.result.kind = ToolResult::Kind::FailedToStart;
    c.result.error = "a build is running";
    return c.result;
  }
  QEventLoop loop;
  c.loop = &loop;
  runner_->start(command, workDir, &c);
  // toolFinished may already have come during start; done then skips exec, which nothing else
  // would quit.
  if (!c.done) loop.exec();
  return c.result;
}

}  // namespace tarvik
