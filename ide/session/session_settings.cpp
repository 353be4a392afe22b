/*
 * Builds the settings a debug session starts with from the open project and the environment
 * settings. Run settings take the project's counts and intervals forced into range, and always
 * take the environment's beep flag and Step Over limit. Start-up settings copy the device, clock,
 * supply and flash options only from an open project. They then take the system-file versions
 * after DetermineSystemVersions has had the chance to write them into the project.
 */
#include "ide/session/session_settings.h"

#include <algorithm>

#include "ide/link/identity.h"
#include "ide/workspace/sysversions.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

RunSettings RunSettingsFromProject(const ProjectSettings& p, const EnvironmentSettings& env) {
  RunSettings r;
  if (p.IsOpen()) {
    // A count below 1 becomes 1 and a negative interval becomes 0, so 0 or -3 steps give 1 step.
    r.stepCount = static_cast<std::uint32_t>(std::max<std::int32_t>(p.singleStepCnt, 1));
    r.stepInterval = static_cast<std::uint32_t>(std::max<std::int32_t>(p.singleStepInterval, 0));
    // Pass, trigger and stop counts are held to 1..255, so 300 gives 255 and 0 gives 1.
    r.breakPassCount = std::clamp<int>(p.breakPointCnt, 1, 255);
    r.breakInterval = static_cast<std::uint32_t>(std::max<std::int32_t>(p.breakPointInterval, 0));
    r.samplingClock = p.samplClk;
    r.triggerCount = std::clamp<int>(p.triggerCnt, 1, 255);
    r.stopCount = std::clamp<int>(p.stopCnt, 1, 255);
  }
  r.beepFlag = env.beepFlag;
  r.stepOverLimit = env.stepOverLimit;
  return r;
}

StartupSettings StartupSettingsFromProject(ProjectSettings& project, const EnvironmentSettings& env,
                                           const RegisterModel* device, int model,
                                           Prompts* prompts) {
  StartupSettings ss;
  ss.systemDir = env.SystemDir();
  if (project.IsOpen()) {
    ss.family = project.family;
    ss.device = project.device;
    ss.clockKHz = project.clockValue;
    ss.targetVcc = project.targetVcc;
    ss.flashDebug = project.flashDebug;
    ss.flashSpeed = project.flashSpeed;
  }
  // Without a device, both prefixes are empty strings.
  SystemFilePrefixes prefixes{device ? device->eosPrefix : std::string(),
                              device ? device->eidPrefix : std::string()};
  ProjectMessages msgs;
  DetermineSystemVersions(model, ss.systemDir, project, prefixes, &msgs);
  if (prompts)
    for (const ProjectMessage& m : msgs)
      prompts->message(m.caption.empty() ? applicationTitle(model) : m.caption, m.text, PromptIcon::Warning);
  // This is read after DetermineSystemVersions so that versions it filled into the project are
  // used; empty ones leave the defaults.
  if (!project.eosVer.empty()) ss.eosVer = project.eosVer;
  if (!project.eidVer.empty()) ss.eidVer = project.eidVer;
  return ss;
}

}  // namespace tarvik
