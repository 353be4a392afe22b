// views_screenshot: a halted debug session of the demo project on the
// simulated emulator, with the debug views docked around a source pane and
// the register bar on top, saved as a PNG. Run under a display (Xvfb):
//   views_screenshot --out docs/screenshot-views.png [--source DIR] [--bin DIR]
// DIR defaults: the source tree of KOR_SOURCE_DIR (else "."), the programs of
// KOR_BIN_DIR (else the folder of this program's build, "bin").
#include <unistd.h>

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "ide/session/testing/demo_session.h"
#include "ide/views/windows/tests/windows_host.h"
#include "ide/views/windows/view_windows.h"
#include "sim/inproc.h"

using namespace tarvik;

namespace {

std::string env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

struct Options {
  std::string out = "screenshot-views.png";
  std::string source = env("KOR_SOURCE_DIR", ".");
  std::string bin;
};

// False after the usage line.
bool ParseOptions(int argc, char** argv, Options& o) {
  o.bin = env("KOR_BIN_DIR", (std::filesystem::path(argv[0]).parent_path().parent_path() / "bin").string());
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--out") o.out = argv[i + 1];
    else if (a == "--source") o.source = argv[i + 1];
    else if (a == "--bin") o.bin = argv[i + 1];
    else {
      std::cerr << "usage: views_screenshot --out FILE.png [--source DIR] [--bin DIR]\n";
      return false;
    }
  }
  o.out = std::filesystem::absolute(o.out).string();
  return true;
}

// A stand-in for the IDE's frame: the demo's main source in the middle.
void ShowSource(QMainWindow& main, const test::DemoBuild& demo) {
  main.setWindowTitle("VOKA Tarvik-Belo - demo");
  main.resize(1280, 800);
  auto* src = new QPlainTextEdit(&main);
  src->setObjectName("main.src");
  QFile f(QString::fromStdString((demo.demoDir() / "main.src").string()));
  if (f.open(QIODevice::ReadOnly)) src->setPlainText(QString::fromUtf8(f.readAll()));
  src->setReadOnly(true);
  src->setFont(QFont("Monospace", 9));
  main.setCentralWidget(src);
}

// The register bar on top, and the views the demo desktop keeps: registers
// and stack left, the disassembly right, memory, watch and run history at the
// bottom.
void PlaceViews(QMainWindow& main, DebugViewsQt& views) {
  auto* bar = new QToolBar("pnlDefReg", &main);
  bar->setObjectName("pnlDefReg");
  bar->addWidget(views.registerBarWidget());
  main.addToolBar(bar);
  const std::pair<ViewKind, int> desk[] = {
      {ViewKind::Working, 1}, {ViewKind::Stack, 1},  {ViewKind::Disasm, 2},
      {ViewKind::Memory, 3},  {ViewKind::Watch, 3}, {ViewKind::History, 3}};
  for (auto [kind, panel] : desk) views.set.SetDockCode(kind, panel);
}

// A few registers in the watch; the memory window on the program and its
// pattern table.
void FillViews(ViewContext& ctx, DebugViewsQt& views, EmulatorLink& link) {
  AddRegisterDialog add(ctx);
  if (!add.groups.empty()) {
    add.SelectGroup(0);
    add.Add({4, 5, 6, 7});
    link.setCommandActive(false);
    add.Ok(views.models.watch);
  }
  views.windows.Sync(ViewKind::Watch);
  views.models.memory.SelectSpace("Program");
  views.models.memory.EnterStartAddress("0020");
  views.windows.Sync(ViewKind::Memory);
}

void SizeDocks(QMainWindow& main, DebugViewsQt& views) {
  for (QDockWidget* w : main.findChildren<QDockWidget*>())
    if (main.dockWidgetArea(w) == Qt::BottomDockWidgetArea) main.resizeDocks({w}, {230}, Qt::Vertical);
  main.resizeDocks({views.windows.window(ViewKind::Watch), views.windows.window(ViewKind::Memory)},
                   {330, 640}, Qt::Horizontal);
  main.resizeDocks({views.windows.window(ViewKind::Disasm)}, {430}, Qt::Horizontal);
  main.resizeDocks({views.windows.window(ViewKind::Working)}, {170}, Qt::Horizontal);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;

  // The demo project, built by our own tool chain in a scratch folder.
  test::DemoBuild demo = test::BuildDemo("viewshot", o.source, o.bin);
  if (!demo.ok()) {
    std::cerr << "views_screenshot: " << demo.error << "\n";
    demo.remove();
    return 1;
  }
  const std::string root = o.source + "/sample";
  ::setenv("TARVIK_ROOT", root.c_str(), 1);

  ProjectSettings project;
  RegisterModel device;
  DebugSession session;
  DebugInfo info;
  PollWaiter waiter;
  test::WindowsHost host;
  host.scripted.onFailure = [](const std::string& what) { std::cerr << "prompt: " << what << "\n"; };
  EmulatorLink link{waiter};
  const std::string opened =
      test::OpenDemoProject(demo.projectFile(), root, korsim::registerFreshSimPort, project, device, link);
  if (!opened.empty()) {
    std::cerr << "views_screenshot: " << opened << "\n";
    demo.remove();
    return 1;
  }
  Debugger d{session, link, info, host};
  test::WireDebugger(d, host, session, project, device, root);
  ViewContext ctx{link, session, info, host.scripted, &device, &project};

  QMainWindow main;
  ShowSource(main, demo);
  DebugViewsQt views(ctx, &main, [&main](QDockWidget* w, int panel) {
    const auto area = panel == 1 ? Qt::LeftDockWidgetArea
                      : panel == 2 ? Qt::RightDockWidgetArea
                                   : Qt::BottomDockWidgetArea;
    main.addDockWidget(area, w);
    w->setFloating(false);
    w->show();
  });
  views.windows.askWhenWatchEmpty = false;
  host.views = &views;
  PlaceViews(main, views);
  main.show();
  app.processEvents();

  d.StartDebugging();
  if (!session.debugActive) {
    std::cerr << "views_screenshot: the session did not start\n";
    link.CloseLink();
    demo.remove();
    return 1;
  }
  FillViews(ctx, views, link);
  // Seven steps stop after "inc r4": R4 has just changed.
  for (int i = 0; i < 7; ++i) d.SingleStep();
  app.processEvents();
  SizeDocks(main, views);
  app.processEvents();
  views.windows.SyncAll();
  app.processEvents();

  const bool saved = main.grab().save(QString::fromStdString(o.out), "PNG");
  host.views = nullptr;
  link.CloseLink();
  demo.remove();
  if (!saved) {
    std::cerr << "views_screenshot: cannot write " << o.out << "\n";
    return 1;
  }
  std::cout << o.out << "\n";
  return 0;
}
