// What a debug session takes from the project and the settings: the start-up
// (device, clock, supply, flash options, system-file versions) and the run
// settings. Shared by the IDE and korrun so both start a session alike.
#pragma once

#include "ide/link/registers/register_model.h"
#include "ide/session/debugger.h"
#include "ide/session/startup.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/project.h"

namespace tarvik {

// The step and pass counts, intervals and timer settings of the project (the
// defaults without one), with the settings' beep and Step Over limit.
RunSettings RunSettingsFromProject(const ProjectSettings& project, const EnvironmentSettings& env);

// The start-up settings of the project on emulator `model`. The system-file
// versions are the ones the project fixed, else the newest files of the
// installation (DetermineSystemVersions, which may fill them into `project`).
// With `prompts` (a project being opened), missing system files are told:
// "Cannot find EOS file..." / "Cannot find EID file..." under the application
// title with a warning icon; the project keeps its old versions.
StartupSettings StartupSettingsFromProject(ProjectSettings& project, const EnvironmentSettings& env,
                                           const RegisterModel* device, int model,
                                           Prompts* prompts = nullptr);

}  // namespace tarvik
