// Opens a generated 100,000-line source with EditorManager::OpenSourceWindow
// and waits for the editor's first paint, offscreen; prints the times of the
// open and of the first paint, best of a few runs (target: under 0.5 s).
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/link/waiter.h"
#include "ide/session/testing/scripted_host.h"
#include "ide/prompts/scripted_prompts.h"

namespace {

class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  int lines = 100000;
  if (argc > 1) lines = std::max(1, std::atoi(argv[1]));

  char tmpl[] = "/tmp/editor-bench.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/big.src";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < lines; ++i) {
      if (i % 10 == 0) out << "; block " << i << "\r\n";
      else if (i % 10 == 1) out << "L" << i << ":\tld r4, #" << (i & 0xFF) << "H\t; load\r\n";
      else out << "\tcall next_pattern\t; step " << i << "\r\n";
    }
  }
  const auto bytes = std::filesystem::file_size(path);

  tarvik::ScriptedPrompts prompts;
  tarvik::EnvironmentSettings env;
  double bestOpen = 1e9, bestPaint = 1e9;
  for (int run = 0; run < 3; ++run) {
    tarvik::editor::EditorManager manager(prompts, env);
    PaintWatch watch;
    QElapsedTimer t;
    t.start();
    if (!manager.OpenSourceWindow(path)) {
      std::fprintf(stderr, "could not open %s\n", path.c_str());
      return 1;
    }
    const double opened = t.nsecsElapsed() / 1e9;
    tarvik::editor::TSrcFormF* form = manager.find(path);
    form->NewEdit->viewport()->installEventFilter(&watch);
    form->NewEdit->viewport()->update();
    while (!watch.painted && t.elapsed() < 30000) app.processEvents(QEventLoop::AllEvents, 5);
    const double painted = t.nsecsElapsed() / 1e9;
    if (!watch.painted) {
      std::fprintf(stderr, "no paint within 30 s\n");
      return 1;
    }
    bestOpen = std::min(bestOpen, opened);
    bestPaint = std::min(bestPaint, painted);
    form->setModified(false);
  }
  // The address gutter of the same file during a session (every line gets its
  // gutter text), as after a build or at a session's start.
  double bestGutter = 1e9;
  {
    tarvik::ScriptedHost host;
    tarvik::PollWaiter waiter;
    tarvik::EmulatorLink link(waiter);
    tarvik::DebugSession session;
    tarvik::DebugInfo info;
    tarvik::Debugger debugger(session, link, info, host);
    tarvik::ProjectSettings project;
    project.projectPath = dir + "/big.pjt";
    project.sources = {{path}};
    tarvik::editor::EditorManager manager(prompts, env);
    manager.setDebugger(&debugger);
    manager.setProject(&project);
    manager.OpenSourceWindow(path);
    session.debugActive = true;
    for (int run = 0; run < 3; ++run) {
      QElapsedTimer t;
      t.start();
      manager.rebuildLineMaps();
      bestGutter = std::min(bestGutter, t.nsecsElapsed() / 1e9);
    }
    session.debugActive = false;
  }
  std::printf("editor_bench: %d lines, %llu bytes\n", lines, static_cast<unsigned long long>(bytes));
  std::printf("  OpenSourceWindow:        %.3f s\n", bestOpen);
  std::printf("  open to first paint:     %.3f s (target < 0.5 s)\n", bestPaint);
  std::printf("  address gutter (session): %.3f s\n", bestGutter);
  std::filesystem::remove_all(dir);
  return 0;
}
