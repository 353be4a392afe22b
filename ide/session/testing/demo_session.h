// Test support: the demo project of the sample installation, built by our own
// tool chain in a scratch folder, and the pieces that start a debug session on
// it over the simulated emulator ("SIM"). The simulator itself is not linked
// here: the caller passes its port registration in (see demo_fixture.h).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "ide/session/debugger.h"
#include "ide/session/startup.h"

namespace tarvik {
class ScriptedHost;
}

namespace tarvik::test {

// The source tree (KOR_SOURCE_DIR, else ".") and its sample installation.
std::string SourceDir();
std::string SampleRoot();

// A scratch folder with the demo project built in <dir>/demo.
struct DemoBuild {
  std::filesystem::path dir;
  std::string error;  // empty when the project built
  bool ok() const { return error.empty(); }
  std::filesystem::path demoDir() const { return dir / "demo"; }
  std::string projectFile() const { return (dir / "demo/demo.pjt").string(); }
  void remove();
};

// Copies the demo project of sourceDir's sample installation into a fresh
// /tmp/<tag>.XXXXXX and builds it with binDir's korasm.
DemoBuild BuildDemo(const std::string& tag, const std::string& sourceDir, const std::string& binDir);
// The same with KOR_SOURCE_DIR and KOR_BIN_DIR.
DemoBuild BuildDemo(const std::string& tag);

// Registers a fresh simulated emulator for a device under "SIM"
// (korsim::registerFreshSimPort in programs that link the simulator).
using RegisterSim = std::function<void(int model, const std::string& root, const std::string& device)>;

// TARVIK_ROOT at the sample installation; settings kept in configHome, not the user's.
void UseSampleInstallation(const std::string& root, const std::filesystem::path& configHome);

// Reads the project and its device description, registers a fresh SIM port
// for the device and points the link at it. Returns "" or what failed.
std::string OpenDemoProject(const std::string& projectFile, const std::string& root, const RegisterSim& registerSim,
                            ProjectSettings& project, RegisterModel& device, EmulatorLink& link);

// The start-up settings the IDE takes from a project.
StartupSettings ProjectStartup(const ProjectSettings& project, const std::string& root);

// Gives the debugger the project, its device and its start-up settings, and
// the host the session it logs.
void WireDebugger(Debugger& d, ScriptedHost& host, DebugSession& session, ProjectSettings& project,
                  RegisterModel& device, const std::string& root);

// Starts a session below the Debugger: opens the link, resets and downloads
// the image, loads the debug information and leaves the session halted at the
// start address (in *pc). Returns "" or what failed.
std::string StartDemoDirect(EmulatorLink& link, const ProjectSettings& project, RegisterModel& device,
                            const std::string& root, DebugInfo& info, Prompts& prompts, DebugSession& session,
                            int* pc = nullptr);

}  // namespace tarvik::test
