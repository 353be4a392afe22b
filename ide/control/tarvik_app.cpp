#include "ide/control/tarvik_app.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ide/control/main_window.h"
#include "ide/link/emulator_link.h"
#include "platform/event_loop_waiter.h"
#include "platform/qt_prompts.h"

namespace tarvik {

const char* AppUsage() {
  return "Usage: Tarvik [project.pjt] [--screenshot FILE]\n"
         "\n"
         "  project.pjt        open this project after start-up\n"
         "  --screenshot FILE  save the main window as a PNG shortly after start-up and end\n"
         "  --exit-when-shown  print the time to the shown main window and end\n"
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
    } else if (a == "--exit-when-shown") {
      o.exitWhenShown = true;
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

int RunTarvik(int argc, char** argv, const std::function<void()>& registerPorts) {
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
  PromptsMessageSink sink(prompts);
  EmulatorLink link(waiter, &sink);
  if (registerPorts) registerPorts();

  StartOptions so;
  so.paths = EnvironmentPaths::Defaults();
  so.helpDir = InstallationRoot() + "/help";
  so.projectArgument = opt.project;
  TTarvikF window(prompts, link, so);
  prompts.setParent(&window);
  // Without a window manager (Xvfb) maximising does nothing: fill the screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) window.setGeometry(screen->availableGeometry());
  window.showMaximized();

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
  if (!opt.screenshot.empty()) {
    QTimer::singleShot(opt.screenshotDelayMs, &app, [&] {
      if (!window.SaveScreenshot(opt.screenshot)) {
        std::fprintf(stderr, "Tarvik: cannot write %s\n", opt.screenshot.c_str());
        status = 1;
      }
      // Ends without the close query: a screenshot run changes no settings.
      QApplication::exit(status);
    });
  }
  int rc = app.exec();
  return status ? status : rc;
}

}  // namespace tarvik
