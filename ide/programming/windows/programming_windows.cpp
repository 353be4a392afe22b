/*
 * Opens the programming menu's dialogs for the main window. Each dialog is built on the stack from
 * the ProgrammingHost and given a help callback that forwards its help number to host.prompts. It
 * then runs modally with exec and is freed on return. The OTP and PROM dialogs exist only when
 * TARVIK_PROG_MODELS is set; otherwise their entry points return false at once.
 */
#include "ide/programming/windows/programming_windows.h"

#include "ide/link/registers/register_model.h"
#include "ide/programming/windows/rom_windows.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"
#if TARVIK_PROG_MODELS
#include "ide/programming/session_services.h"
#include "ide/programming/windows/prog_windows.h"
#endif

namespace tarvik {

#if TARVIK_PROG_MODELS
namespace {

template <class Model, class Window>
void RunProgrammingDialog(QWidget* parent, ProgrammingHost& host, int help) {
  // Startup, services, context and model are locals declared before the window, so they outlive
  // it. The window keeps a reference to the model, which is built over ctx. The project is passed
  // as null when none is open.
  Startup startup(host.link, host.prompts, host.startup, host.device);
  SessionProgrammingServices services(startup, host.link, host.project.IsOpen() ? &host.project : nullptr,
                                      host.programDownloaded);
  ProgrammingContext ctx{host.link, host.prompts, services, host.env,
                         host.project.IsOpen() ? &host.project : nullptr,
                         host.env.InstallRoot()};
  Model model(ctx);
  Window w(model, parent);
  w.onHelp = [&host, help] { host.prompts.help(help); };
  w.exec();
}

}  // namespace

bool ShowOtpDialog(QWidget* parent, ProgrammingHost& host) {
  RunProgrammingDialog<OtpModel, TOTPprogF>(parent, host, 219);
  return true;
}

bool ShowPromDialog(QWidget* parent, ProgrammingHost& host) {
  RunProgrammingDialog<PromModel, TPROMprogF>(parent, host, 324);
  return true;
}
#else
bool ShowOtpDialog(QWidget*, ProgrammingHost&) { return false; }
bool ShowPromDialog(QWidget*, ProgrammingHost&) { return false; }
#endif

void ShowRomCodeGeneration(QWidget* parent, ProgrammingHost& host) {
  SpawnRunner runner;
  TRomGenF w(host.prompts, runner, host.project, host.env.DeviceDir(), FindRomcast(host.binDir),
             host.appTitle, parent);
  w.onHelp = [&host] { host.prompts.help(220); };
  w.exec();
}

void ShowSourceConversion(QWidget* parent, ProgrammingHost& host) {
  SpawnRunner runner;
  TSrcCnvF w(host.prompts, runner, host.binDir, parent);
  w.onHelp = [&host] { host.prompts.help(221); };
  w.exec();
}

void ShowSystemVersions(QWidget* parent, ProgrammingHost& host) {
  // With no device description loaded, the prefixes stay at their defaults. projectChanged runs
  // only after OK, and only if the host set it.
  SystemFilePrefixes prefixes;
  if (host.device) {
    prefixes.eos = host.device->eosPrefix;
    prefixes.eid = host.device->eidPrefix;
  }
  TRosFpgaF w(host.env.emulator, host.env.SystemDir(), host.project, prefixes, parent);
  w.onHelp = [&host] { host.prompts.help(303); };
  if (w.exec() == QDialog::Accepted && host.projectChanged) host.projectChanged();
}

}  // namespace tarvik
