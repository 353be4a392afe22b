// The two exports of libtarvikdll.so. The library runs Qt inside a program
// that is not ours: it uses the host's widget application when the caller's
// thread runs it, makes one (kept to the end of the process) when there is
// none, and refuses, saying why on standard error, in every other case.
#include "extdebug/tarvikdll.h"

#include <dlfcn.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "extdebug/display_probe.h"
#include "extdebug/extdebug_dialog.h"
#include "ide/workspace/paths.h"
#include "platform/qt_prompts.h"

namespace {

using tarvik::TExtDebugF;

// Where Qt looks for its platform plugins: its own folder, QT_PLUGIN_PATH and
// QT_QPA_PLATFORM_PLUGIN_PATH.
std::vector<std::string> platformPluginDirs() {
  std::vector<std::string> dirs{QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() +
                                "/platforms"};
  for (const char* var : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"}) {
    const char* v = std::getenv(var);
    const std::string list = v ? v : "";
    std::string::size_type start = 0;
    while (start < list.size()) {
      auto end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      const std::string d = list.substr(start, end - start);
      if (!d.empty())
        dirs.push_back(std::string(var) == "QT_PLUGIN_PATH" ? d + "/platforms" : d);
      start = end + 1;
    }
  }
  return dirs;
}

bool ensureApplication() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app) {
    if (!qobject_cast<QApplication*>(app)) {
      std::fprintf(stderr,
                   "tarvikdll: the program's application object has no windows; "
                   "the configuration dialog cannot be shown\n");
      return false;
    }
    if (app->thread() != QThread::currentThread()) {
      std::fprintf(stderr,
                   "tarvikdll: called from a thread other than the one that runs the "
                   "program's windows; call it from that thread\n");
      return false;
    }
    return true;
  }
  // Qt aborts the host when its platform cannot reach the display: try it first.
  const auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const tarvik::extdebug::DisplayChoice display = tarvik::extdebug::ChooseDisplay(
      env, tarvik::extdebug::SystemDisplayProbes(platformPluginDirs(), env));
  if (!display.usable) {
    std::fprintf(stderr, "tarvikdll: %s; the configuration dialog cannot be shown\n",
                 display.reason.c_str());
    return false;
  }
  // Kept for the rest of the process: the library is never unloaded (-z nodelete).
  static int argc = 1;
  static char name[] = "tarvikdll";
  static char option[] = "-platform";
  static std::string platform = display.platform;
  static char* argv[] = {name, nullptr, nullptr, nullptr};
  if (!platform.empty()) {
    argv[1] = option;
    argv[2] = platform.data();
    argc = 3;
  }
  static QApplication* own = new QApplication(argc, argv);
  (void)own;
  return true;
}

// The library's own installation: the parent of its directory when that is lib/ or bin/.
std::string ownRoot() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Belo_Config_View), &info) == 0 || !info.dli_fname)
    return {};
  return tarvik::extdebug::RootOfBinaryDir(tarvik::DirName(tarvik::AbsolutePath(info.dli_fname)));
}

tarvik::extdebug::Installation installation() {
  const char* env = std::getenv("TARVIK_ROOT");
  return tarvik::extdebug::FindInstallation(tarvik::UserConfigDir(), ownRoot(),
                                            env ? std::string(env) : std::string());
}

// Test runs close the dialog themselves and read the messages from standard error.
class StderrPrompts : public tarvik::WindowlessPrompts {
 public:
  tarvik::PromptAnswer message(const std::string& caption, const std::string& text,
                               tarvik::PromptIcon, tarvik::PromptButtons) override {
    std::fprintf(stderr, "tarvikdll message [%s] %s\n", caption.c_str(), text.c_str());
    return tarvik::PromptAnswer::Ok;
  }
};

const char* testAutoClose() {
  const char* v = std::getenv("TARVIK_DLL_TEST_AUTOCLOSE");
  return v && *v ? v : nullptr;
}

template <typename F>
void withPrompts(F&& f) {
  const tarvik::extdebug::Installation inst = installation();
  if (testAutoClose()) {
    StderrPrompts prompts;
    f(prompts, inst);
  } else {
    tarvik::QtPrompts prompts(nullptr, tarvik::JoinPath(inst.root, "help"));
    f(prompts, inst);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void Belo_Config_View(void) {
  if (!ensureApplication()) return;
  withPrompts([](tarvik::Prompts& prompts, const tarvik::extdebug::Installation& inst) {
    TExtDebugF dialog(TExtDebugF::Variant::Library, prompts, inst);
    if (!dialog.installationFound()) return;
    if (const char* mode = testAutoClose()) {
      const bool ok = std::string(mode) == "ok";
      QTimer::singleShot(0, &dialog, [&dialog, ok] {
        if (ok) dialog.BitBtn2Click();
        if (dialog.isVisible()) {
          if (ok) std::fprintf(stderr, "tarvikdll: OK did not close the dialog\n");
          dialog.reject();
        }
      });
    }
    dialog.exec();
  });
}

extern "C" __attribute__((visibility("default"))) void Belo_Config_Set(void) {
  if (!ensureApplication()) return;
  withPrompts([](tarvik::Prompts& prompts, const tarvik::extdebug::Installation& inst) {
    TExtDebugF dialog(TExtDebugF::Variant::Library, prompts, inst);
    if (!dialog.installationFound()) return;
    dialog.ApplyStored();
  });
}
