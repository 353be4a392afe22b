// ccrunapp: the emulator configuration dialog as a program of its own. OK
// prepares the emulator and starts the C-compiler environment named in the
// dialog; closing the dialog ends the program.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extdebug/extdebug_dialog.h"
#include "ide/workspace/paths.h"
#include "platform/qt_prompts.h"

namespace {

// Printed for --help and appended to every argument error.
const char* const kUsage =
    "Usage: ccrunapp [--help]\n"
    "\n"
    "Shows the emulator configuration (emulator model, target device, CPU clock,\n"
    "port, baud rate, target supply) and the C-compiler program. OK prepares the\n"
    "emulator (system files of the device, supply and clock), then starts the\n"
    "C-compiler program and ends. The settings are kept in\n"
    "~/.config/tarvik/Dorod.env; TARVIK_ROOT names the installation.\n"
    "\n"
    "  --screenshot FILE   save a picture of the dialog once shown, then exit\n"
    "  -h, --help          show this help and exit\n";

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot;
  // Arguments are checked before QApplication is created, so --help and bad options are answered
  // without starting Qt.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // --screenshot takes the next argument as its file. As the last argument it falls through to
    // the error below.
    if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
      screenshot = argv[++i];
      continue;
    }
    // A trailing --screenshot is reported as missing its file, and anything else as an unknown
    // option; both exit with 2.
    std::fprintf(stderr, "ccrunapp: %s %s\n%s",
                 std::strcmp(argv[i], "--screenshot") ? "unknown option" : "missing file after",
                 argv[i], kUsage);
    return 2;
  }
  QApplication app(argc, argv);
  const char* env = std::getenv("TARVIK_ROOT");
  // TARVIK_ROOT is passed as an empty string when it is unset.
  const tarvik::extdebug::Installation inst = tarvik::extdebug::FindInstallation(
      tarvik::UserConfigDir(), tarvik::extdebug::RootOfBinaryDir(tarvik::ProgramDir()),
      env ? std::string(env) : std::string());
  tarvik::QtPrompts prompts(nullptr, tarvik::JoinPath(inst.root, "help"));
  tarvik::TExtDebugF dialog(tarvik::TExtDebugF::Variant::Program, prompts, inst);
  // The dialog has already shown the "Cannot find" message while reading settings, so the program
  // exits with 1 without showing it.
  if (!dialog.installationFound()) return 1;
  // The dialog keeps a reference to `prompts`, so `prompts` is created first and only then given
  // the dialog as its parent.
  prompts.setParent(&dialog);
  int status = 0;
  if (!screenshot.empty()) {
    // The lambda captures locals by reference, which stay valid because exec() does not return
    // before reject() runs here.
    QTimer::singleShot(300, &dialog, [&] {
      if (!dialog.grab().save(QString::fromStdString(screenshot))) {
        std::fprintf(stderr, "ccrunapp: cannot write %s\n", screenshot.c_str());
        status = 1;
      }
      dialog.reject();
    });
  }
  dialog.exec();
  // 0 whether the dialog was accepted or cancelled; only a failed screenshot gives 1.
  return status;
}
