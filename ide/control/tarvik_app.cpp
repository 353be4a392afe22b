#include "ide/control/tarvik_app.h"

#include <QApplication>
#include <QPointer>
#include <QAbstractButton>
#include <QLinearGradient>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ide/build/build_controller.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/error_window.h"
#include "ide/control/main_window.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/views/windows/view_windows.h"
#include "ide/workspace/first_use.h"
#include "ide/workspace/project.h"
#include "ide/project_windows/project_windows.h"
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QTreeWidget>
#include "ide/link/emulator_link.h"
#include "platform/event_loop_waiter.h"
#include "platform/help_window.h"
#include "platform/qt_prompts.h"

namespace tarvik {

const char* AppUsage() {
  return "Usage: Tarvik [project.pjt] [--screenshot FILE] [--no-splash]\n"
         "\n"
         "  project.pjt        open this project after start-up\n"
         "  --no-splash        start without the picture shown while the window is built\n"
         "  --screenshot FILE  save the main window as a PNG shortly after start-up and end\n"
         "  --exit-when-shown  print the time to the shown main window and end\n"
         "  --scene NAME       before the screenshot: \"debug\" (build, debug to a break\n"
         "                     point, views docked), \"build\" (build, first error\n"
         "                     selected), \"project\" (the Project Manager) or \"timer\"\n"
         "                     (the debug scene, then a timer run between two flags)\n"
         "  --help             show this text\n";
}

AppOptions ParseAppOptions(const std::vector<std::string>& args) {
  AppOptions o;
  for (const auto& a : args)
    if (a == "--help") {
      o.help = true;
      return o;
    }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--screenshot") {
      if (i + 1 >= args.size()) {
        o.error = "--screenshot needs a file name";
        return o;
      }
      o.screenshot = args[++i];
    } else if (a == "--scene") {
      if (i + 1 >= args.size()) {
        o.error = "--scene needs a name";
        return o;
      }
      o.scene = args[++i];
      if (o.scene != "debug" && o.scene != "build" && o.scene != "project" && o.scene != "timer") {
        o.error = "unknown scene " + o.scene;
        return o;
      }
    } else if (a == "--exit-when-shown") {
      o.exitWhenShown = true;
    } else if (a == "--no-splash") {
      o.splash = false;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      o.error = "unknown option " + a;
      return o;
    } else if (o.project.empty()) {
      o.project = a;
    } else {
      o.error = "more than one project given: " + a;
      return o;
    }
  }
  return o;
}

namespace {

// The debug scene: the demo built, halted at a break point on the call of
// next_pattern, one step into it, the register, memory, watch and
// disassembly views docked.
void debugScene(TTarvikF& w) {
  w.Command(cmd::kBuildAll);
  w.Command(cmd::kStartDebugging);
  if (!w.session.debugActive || w.project.sources.empty()) return;
  const std::string main = w.project.sources.front().path;
  w.editors().OpenSourceWindow(main);
  w.debugger().GutterClick(main, 12, 1000, kBreakColumn);
  w.Command(cmd::kCodeBreakpointRun);
  if (DebugViewsQt* v = w.views()) {
    // R4 and R5 in the watch: the demo's index and pattern.
    AddRegisterDialog add(v->windows.context());
    if (!add.groups.empty()) {
      add.SelectGroup(0);
      add.Add({4, 5});
      add.Ok(v->models.watch);
    }
  }
  for (ViewKind k : {ViewKind::Working, ViewKind::System, ViewKind::Memory, ViewKind::Watch, ViewKind::Disasm})
    w.OpenView(static_cast<int>(k));
  w.Command(cmd::kStepOver);
  w.Command(cmd::kStep);
  w.Command(cmd::kGotoReturn);
  w.Command(cmd::kStep);
  if (auto* mdi = w.findChild<QMdiArea*>("MdiArea"))
    if (QMdiSubWindow* sub = mdi->activeSubWindow()) sub->showMaximized();
}

// TIntro: the program's name and version while the main window is built. It
// is drawn here rather than loaded, and goes the moment the window shows, so
// it never makes the start longer than the start itself.
std::unique_ptr<QSplashScreen> ShowIntro() {
  QPixmap picture(520, 240);
  picture.fill(QColor(0, 64, 128));
  {
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, picture.height());
    g.setColorAt(0, QColor(0, 84, 160));
    g.setColorAt(1, QColor(0, 32, 80));
    p.fillRect(picture.rect(), g);
    p.setPen(QColor(255, 255, 255));
    QFont title("Sans Serif", 28, QFont::Bold);
    p.setFont(title);
    p.drawText(QRect(24, 40, picture.width() - 48, 56), Qt::AlignLeft | Qt::AlignVCenter, "VOKA Tarvik");
    p.setFont(QFont("Sans Serif", 11));
    p.drawText(QRect(26, 100, picture.width() - 52, 48), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               "KOR4 / KOR8 development and debugging environment");
    p.setPen(QColor(200, 220, 255));
    p.drawText(QRect(26, 190, 200, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString("Version  " + VersionText(TARVIK_VERSION)));
    p.drawRect(picture.rect().adjusted(0, 0, -1, -1));
  }
  auto intro = std::make_unique<QSplashScreen>(picture);
  intro->setObjectName("TIntro");
  intro->show();
  QCoreApplication::processEvents();
  return intro;
}

void buildScene(TTarvikF& w) {
  w.Command(cmd::kBuildAll);
  if (TErrorMsgF* e = w.build().errorWindow()) {
    if (QTreeWidgetItem* first = e->list()->topLevelItem(0)) {
      e->list()->setCurrentItem(first);
      e->activateSelected();
    }
  }
  w.Command(cmd::kTile);
}

// A scene for the README's pictures (debug, build, project, timer): run
// once the window has shown; `status` says whether its picture was written.
void scheduleScene(QApplication& app, TTarvikF& window, const AppOptions& opt, int& status) {
  if (opt.scene.empty()) return;
  QTimer::singleShot(300, &app, [&] {
    if (opt.scene == "debug") debugScene(window);
    else if (opt.scene == "build") buildScene(window);
    else if (opt.scene == "project" || opt.scene == "timer") {
      // The dialog is modal: its picture is taken while it is open.
      QTimer::singleShot(opt.screenshotDelayMs, &app, [&] {
        QWidget* dlg = QApplication::activeModalWidget();
        const bool ok = dlg && !opt.screenshot.empty() && window.SaveScreenshot(opt.screenshot, dlg);
        if (!ok) std::fprintf(stderr, "Tarvik: cannot write %s\n", opt.screenshot.c_str());
        status = ok ? 0 : 1;
        // A timer run measures inside the window's own loop: Pause, then Stop
        // closes the window, and only then can the program end.
        auto* pause = dlg ? dlg->findChild<QAbstractButton*>("sbStop") : nullptr;
        if (!pause) {
          QApplication::exit(status);
          return;
        }
        pause->click();
        QTimer::singleShot(200, &app, [&, dlg = QPointer<QWidget>(dlg)] {
          if (auto* stop = dlg ? dlg->findChild<QAbstractButton*>("sbEnd") : nullptr) stop->click();
          QTimer::singleShot(200, &app, [&] { QApplication::exit(status); });
        });
      });
      if (opt.scene == "project") {
        window.projectWindows().ShowProjectManager(false);
        return;
      }
      debugScene(window);
      if (!window.session.debugActive) return;
      // Trigger on "ld LED_PORT, r5", stop on "jr loop": one turn of the loop.
      const std::string main = window.project.sources.front().path;
      window.debugger().GutterClick(main, 13, 1000, kTriggerStopColumn);
      window.debugger().GutterClick(main, 16, 1000, kTriggerStopColumn);
      window.debugger().GutterClick(main, 16, 1000, kTriggerStopColumn);
      window.Command(cmd::kTimerRun);
    }
  });
}

// The picture of the main window after the delay (a scene's own later).
void scheduleScreenshot(QApplication& app, TTarvikF& window, const AppOptions& opt, int& status) {
  if (opt.screenshot.empty() || opt.scene == "project" || opt.scene == "timer") return;
  QTimer::singleShot(opt.screenshotDelayMs + (opt.scene.empty() ? 0 : 6000), &app, [&] {
    if (!window.SaveScreenshot(opt.screenshot)) {
      std::fprintf(stderr, "Tarvik: cannot write %s\n", opt.screenshot.c_str());
      status = 1;
    }
    // Ends without the close query: a screenshot run changes no settings.
    QApplication::exit(status);
  });
}

}  // namespace

int RunTarvik(int argc, char** argv, const std::function<void()>& registerPorts,
              const SimPortPreparer& prepareSimPort, const SimCounting& simCounting) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> args(argv + 1, argv + argc);
  AppOptions opt = ParseAppOptions(args);
  if (opt.help) {
    std::fputs(AppUsage(), stdout);
    return 0;
  }
  if (!opt.error.empty()) {
    std::fprintf(stderr, "Tarvik: %s\n%s", opt.error.c_str(), AppUsage());
    return 2;
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fputs("Tarvik: no display (DISPLAY is not set); run it under a desktop or xvfb-run\n", stderr);
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Tarvik");
  EventLoopWaiter waiter;
  QtPrompts prompts(nullptr, InstallationRoot() + "/help");
  EmulatorLink link(waiter);
  if (registerPorts) registerPorts();

  StartOptions so;
  so.paths = EnvironmentPaths::Defaults();
  so.helpDir = InstallationRoot() + "/help";
  // A read-only installation's demo projects are built and saved in the
  // user's copies (made here on first use): a project named inside it opens its copy.
  const DemoCopies demos = PrepareDemoProjects(so.paths.installRoot);
  if (!demos.error.empty()) std::fprintf(stderr, "Tarvik: %s\n", demos.error.c_str());
  so.projectArgument = UserCopyOf(so.paths.installRoot, opt.project);
  so.prepareSimPort = prepareSimPort;
  so.simCounting = simCounting;
  std::unique_ptr<QSplashScreen> intro;
  if (opt.splash) intro = ShowIntro();
  TTarvikF window(prompts, link, so);
  // A scene changes nothing the user keeps: the project is saved without asking.
  if (!opt.scene.empty()) window.env.autoSave = true;
  prompts.setParent(&window);
  // Without a window manager (Xvfb) maximising does nothing: fill the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) window.setGeometry(screen->availableGeometry());
  window.showMaximized();
  // The picture goes as the window shows. Not QSplashScreen::finish: it spins
  // the event loop until the window is exposed, which would run the start-up
  // message (the Welcome dialog) before the rest of the set-up below.
  intro.reset();
  // F1: the help page of the focused window, else the contents.
  HelpKey helpKey(prompts, 100);
  app.installEventFilter(&helpKey);

  if (opt.exitWhenShown) {
    // Two turns of the event loop: the start-up message has opened the project by then.
    QTimer::singleShot(0, &app, [&] {
      QTimer::singleShot(0, &app, [&] {
      auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started).count() / 1000.0;
      std::printf("main window shown after %.1f ms\n", ms);
      std::fflush(stdout);
      QApplication::exit(0);
      });
    });
  }
  int status = 0;
  scheduleScene(app, window, opt, status);
  scheduleScreenshot(app, window, opt, status);
  int rc = app.exec();
  return status ? status : rc;
}

}  // namespace tarvik
