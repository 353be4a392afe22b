// The two exports of libtarvikdll.so. The library runs Qt inside a program
// that is not ours: it uses the host's widget application when the caller's
// thread runs it, makes one (kept to the end of the process) when there is
// none, and refuses, saying why on standard error, in every other case.
#include "extdebug/tarvikdll.h"

#include <dlfcn.h>

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extdebug/extdebug_dialog.h"
#include "ide/workspace/paths.h"
#include "platform/qt_prompts.h"

namespace {

using tarvik::TExtDebugF;

bool haveDisplay() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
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
  if (!haveDisplay()) {
    std::fprintf(stderr,
                 "tarvikdll: no display (neither DISPLAY, WAYLAND_DISPLAY nor "
                 "QT_QPA_PLATFORM is set); the configuration dialog cannot be shown\n");
    return false;
  }
  // Kept for the rest of the process: the library is never unloaded (-z nodelete).
  static int argc = 1;
  static char name[] = "tarvikdll";
  static char* argv[] = {name, nullptr};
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
