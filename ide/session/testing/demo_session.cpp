/*
 * Test helpers for the demo project of the sample installation: BuildDemo copies it into a scratch
 * folder and assembles it with korasm, UseSampleInstallation points the environment at the sample
 * tree, and OpenDemoProject reads the project and device and aims the link at a freshly registered
 * SIM port. ProjectStartup turns the project into StartupSettings, which both WireDebugger (for
 * the Debugger) and StartDemoDirect (starting a session without it) use.
 */
#include "ide/prompts/notices.h"
#include "ide/session/testing/demo_session.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "ide/session/testing/scripted_host.h"

namespace tarvik::test {

namespace fs = std::filesystem;

std::string SourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

std::string SampleRoot() { return SourceDir() + "/sample"; }

void DemoBuild::remove() {
  // An empty dir means nothing was created or it was already removed, so a second call does
  // nothing; removal errors are swallowed through ec.
  if (dir.empty()) return;
  std::error_code ec;
  fs::remove_all(dir, ec);
  dir.clear();
}

DemoBuild BuildDemo(const std::string& tag, const std::string& sourceDir, const std::string& binDir) {
  DemoBuild b;
  std::string tmpl = "/tmp/" + tag + ".XXXXXX";
  // mkdtemp overwrites the trailing XXXXXX in the buffer, so tmpl then holds the real folder path.
  if (!::mkdtemp(tmpl.data())) {
    b.error = "cannot make a scratch folder " + tmpl;
    return b;
  }
  b.dir = tmpl;
  std::error_code ec;
  fs::copy(sourceDir + "/sample/Projects/demo", b.demoDir(), fs::copy_options::recursive, ec);
  // dir is already set here, so the caller can still remove() the scratch folder after a failed
  // copy.
  if (ec) {
    b.error = "cannot copy the demo project from " + sourceDir + ": " + ec.message();
    return b;
  }
  // The build runs inside the copied demo folder with output name demo; only a nonzero exit status
  // is reported, and korasm's stdout is discarded.
  const std::string cmd = "cd '" + b.demoDir().string() + "' && '" + binDir +
                          "/korasm' -88 -M -o demo main.src util.src > /dev/null";
  if (std::system(cmd.c_str()) != 0) b.error = "the demo project did not build: " + cmd;
  return b;
}

DemoBuild BuildDemo(const std::string& tag) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  if (!bin) {
    DemoBuild b;
    b.error = "KOR_BIN_DIR is not set";
    return b;
  }
  return BuildDemo(tag, SourceDir(), bin);
}

void UseSampleInstallation(const std::string& root, const fs::path& configHome) {
  ::setenv("TARVIK_ROOT", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
}

std::string OpenDemoProject(const std::string& projectFile, const std::string& root, const RegisterSim& registerSim,
                            ProjectSettings& project, RegisterModel& device, EmulatorLink& link) {
  if (!ReadProject(projectFile, project)) return "cannot read " + projectFile;
  if (!LoadDeviceDescription(device, root + "/include/dev", project.device, kModelBelo))
    return "cannot load the device description of " + project.device;
  // The SIM port is registered before the link's model and port name are set, so opening the link
  // later finds this fresh simulator.
  registerSim(kModelBelo, root, project.device);
  link.setModel(kModelBelo);
  link.portSettings.portName = "SIM";
  link.portSettings.baudRate = 115200;
  return "";
}

StartupSettings ProjectStartup(const ProjectSettings& project, const std::string& root) {
  StartupSettings s;
  s.systemDir = root + "/System";
  s.family = project.family;
  s.device = project.device;
  s.clockKHz = project.clockValue;
  s.eosVer = project.eosVer;
  s.eidVer = project.eidVer;
  return s;
}

void WireDebugger(Debugger& d, ScriptedHost& host, DebugSession& session, ProjectSettings& project,
                  RegisterModel& device, const std::string& root) {
  host.session = &session;
  d.project = &project;
  d.device = &device;
  d.startup = ProjectStartup(project, root);
}

std::string StartDemoDirect(EmulatorLink& link, const ProjectSettings& project, RegisterModel& device,
                            const std::string& root, DebugInfo& info, Prompts& prompts, DebugSession& session,
                            int* pc) {
  if (const Status opened = link.OpenLink(); !opened)
    return "the link did not open: " + opened.detail;
  const SessionResult r = Startup(link, prompts, ProjectStartup(project, root), &device).StartSession(project.HexPath(), true);
  if (!r.ok) return "the session did not start";
  if (!info.LoadDebugInfo(project, false, NotifyThrough(prompts))) return "no debug information for " + project.projectPath;
  // Clears the link's commandActive flag so the session is left idle and halted.
  link.setCommandActive(false);
  session.debugActive = true;
  session.set(DebugState::Halted);
  session.currentPC = static_cast<std::uint16_t>(r.pc);
  if (pc) *pc = r.pc;
  return "";
}

}  // namespace tarvik::test
