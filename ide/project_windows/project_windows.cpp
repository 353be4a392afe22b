/*
 * Keeps the project dialogs, the project tree dock and the include lists together for the main
 * window. Each dialog is built on the stack and run modally. A refresh runs rebuildIncludeTree
 * (the host hook, or a local scan), StoreIncludeTree and then BuildProjectTree, which hands the
 * nodes to TProjTreeF::build. tree_ is a QPointer, so it turns null once the dock deletes itself
 * on close.
 */
#include "ide/prompts/notices.h"
#include "ide/project_windows/project_windows.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>

#include "ide/debuginfo/include_tree.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/user_utilities.h"
#include "ide/project_windows/proj_form.h"
#include "ide/project_windows/proj_tree_window.h"
#include "ide/project_windows/send_prob_dialog.h"
#include "ide/project_windows/show_proj_dialog.h"
#include "ide/project_windows/user_util_dialog.h"

namespace tarvik {

void StoreIncludeTreeInProject(const IncludeTree& tree, ProjectSettings& p) {
  // Every source's range is zeroed first, so sources beyond the tree's count are left with empty
  // ranges.
  p.includes.clear();
  p.includeNames.clear();
  for (SourceFileEntry& s : p.sources) s.firstInclude = s.includeCount = 0;
  const size_t n = std::min(tree.sources.size(), p.sources.size());
  for (size_t s = 0; s < n; ++s) {
    // Breadth first, so that the include files of one file form one run.
    std::deque<std::pair<int, size_t>> pending;  // (tree index, list index)
    // Appends one run of children, queues each child with its list index and returns where the run
    // starts.
    auto block = [&](const std::vector<int>& kids) {
      size_t first = p.includes.size();
      for (int k : kids) {
        pending.emplace_back(k, p.includes.size());
        p.includes.push_back({tree.includes[static_cast<size_t>(k)].path, 0, 0});
      }
      return static_cast<int32_t>(first);
    };
    std::vector<int> own = tree.children(static_cast<int>(s), -1);
    p.sources[s].includeCount = static_cast<int32_t>(own.size());
    // A source without include files gets first 0 and count 0.
    p.sources[s].firstInclude = own.empty() ? 0 : block(own);
    while (!pending.empty()) {
      // If a source includes A and B and A includes C, A sits at 0 and B at 1, then C at 2, with
      // A's firstNested 2 and nestedCount 1.
      auto [t, at] = pending.front();
      pending.pop_front();
      std::vector<int> kids = tree.children(static_cast<int>(s), t);
      if (kids.empty()) continue;
      int32_t first = block(kids);
      p.includes[at].firstNested = first;
      p.includes[at].nestedCount = static_cast<int32_t>(kids.size());
    }
  }
  // Names are deduplicated case-insensitively, keeping the first spelling and the order of first
  // appearance.
  std::vector<std::string> seen;
  for (const IncludeFileEntry& inc : p.includes) {
    std::string up = ToUpper(inc.path);
    bool dup = false;
    for (const std::string& s : seen) dup = dup || s == up;
    if (!dup) {
      seen.push_back(up);
      p.includeNames.push_back(inc.path);
    }
  }
}

ProjectWindows::ProjectWindows(ProjectSettings& project, EnvironmentSettings& env, Prompts& prompts,
                               ProjectWindowsHost host, QWidget* mainWindow, std::string versionText)
    : QObject(mainWindow),
      project_(project),
      env_(env),
      prompts_(prompts),
      host_(std::move(host)),
      main_(mainWindow),
      version_(std::move(versionText)) {}

ProjectWindows::~ProjectWindows() {
  // The dock may already have deleted itself, in which case the QPointer is null.
  if (tree_) delete tree_.data();
}

void ProjectWindows::ShowWelcome() {
  TShowProjF dlg(*this, main_);
  dlg.exec();
}

bool ProjectWindows::ShowProjectManager(bool newProject) {
  TProjFormF dlg(*this, newProject, main_);
  return dlg.exec() == QDialog::Accepted;
}

void ProjectWindows::ShowUserUtilities() {
  TUserUtilF dlg(*this, main_);
  dlg.exec();
}

void ProjectWindows::ShowSendProblem() {
  TSendProbF dlg(*this, main_);
  dlg.exec();
}

bool ProjectWindows::RunUtility(const std::string& commandLine) {
  auto launch = UtilityLaunchFor(commandLine);
  // A command line that gives no launch returns false without a message.
  if (!launch) return false;
  std::string error;
  if (prompts_.startProgram(launch->program, launch->args, &error)) return true;
  // Uses a generic message when startProgram gave no error text.
  prompts_.message("Error", error.empty() ? "Cannot start \"" + launch->program + "\"" : error, PromptIcon::Error);
  return false;
}

TProjTreeF* ProjectWindows::projectWindow() const { return tree_.data(); }

void ProjectWindows::ToggleProjectWindow() {
  if (!tree_) {
    tree_ = new TProjTreeF(*this, main_);
    int panel = 0;
    // A remembered position from 1 to 3 wins; otherwise dockFlag docks left, else the window
    // floats as 4.
    if (projectWindowDock >= 1 && projectWindowDock <= 3) {
      panel = projectWindowDock;
    } else if (env_.dockFlag) {
      panel = 1;
      projectWindowDock = 1;
    } else {
      projectWindowDock = 4;
    }
    // Without a dockView hook, even a docked position floats.
    if (panel && host_.dockView) {
      host_.dockView(tree_, panel);
    } else {
      tree_->setFloating(true);
    }
    tree_->show();
    if (host_.setProjectFilesChecked) host_.setProjectFilesChecked(true);
    RefreshProjectWindow();
    return;
  }
  // With docking, a second toggle closes the window, which closeEvent may refuse; without docking,
  // it is brought to the front instead.
  if (env_.dockFlag) {
    tree_->close();
  } else {
    tree_->show();
    tree_->raise();
  }
}

void ProjectWindows::CloseProjectWindow() {
  if (!tree_) return;
  if (host_.setProjectFilesChecked) host_.setProjectFilesChecked(false);
  // Deleting directly skips closeEvent, so neither the debugger check nor the position recording
  // runs.
  delete tree_.data();
}

bool ProjectWindows::rebuildIncludeTree() {
  IncludeTree t;
  // The host's builder takes precedence; the project lists change only when the build succeeds.
  bool ok = host_.buildIncludeTree ? host_.buildIncludeTree(t) : BuildIncludeTree(project_, NotifyThrough(prompts_), t);
  if (ok) StoreIncludeTree(t);
  return ok;
}

void ProjectWindows::StoreIncludeTree(const IncludeTree& tree) { StoreIncludeTreeInProject(tree, project_); }

void ProjectWindows::RefreshProjectWindow() {
  // With no sources the tree keeps its old content.
  if (project_.sources.empty()) return;
  QDialog wait(main_);
  wait.setObjectName("WaitDlg");
  wait.setWindowTitle("Please wait");
  auto* label = new QLabel("Source initializing...", &wait);
  label->setObjectName("lbWait");
  (new QVBoxLayout(&wait))->addWidget(label);
  wait.show();
  label->setText("Source(inc) initializing...");
  // processEvents lets the wait dialog repaint before each blocking step; the dialog closes when
  // the function returns.
  QApplication::processEvents();
  rebuildIncludeTree();
  label->setText("Source(src) initializing...");
  QApplication::processEvents();
  BuildProjectTree();
}

void ProjectWindows::BuildProjectTree() {
  // Without an open window, a refresh still stores the include tree.
  if (!tree_ || project_.sources.empty()) return;
  tree_->build(BuildProjectTreeNodes(project_));
}

std::string ProjectWindows::SelectedProjectFile() const { return tree_ ? tree_->selectedFile() : ""; }

}  // namespace tarvik
