// The programming menu's dialogs as the main window opens them: each modal,
// freed when closed.
#pragma once

#include <functional>
#include <string>

#include "ide/session/startup.h"

class QWidget;

namespace tarvik {

class EmulatorLink;
class Prompts;
class RegisterModel;
struct EnvironmentSettings;
struct ProjectSettings;

struct ProgrammingHost {
  EmulatorLink& link;
  Prompts& prompts;
  EnvironmentSettings& env;
  ProjectSettings& project;  // IsOpen() false without a project
  bool& programDownloaded;
  StartupSettings startup;           // what a download needs (system files, clock)
  RegisterModel* device = nullptr;   // the project's device description, if loaded
  std::string appTitle;
  std::string binDir;                // where romcast and the converter are looked for first
  // The project changed in memory ("System..." OK).
  std::function<void()> projectChanged;
};

// False when the dialog is not part of this build.
bool ShowOtpDialog(QWidget* parent, ProgrammingHost& host);
bool ShowPromDialog(QWidget* parent, ProgrammingHost& host);
void ShowRomCodeGeneration(QWidget* parent, ProgrammingHost& host);
void ShowSourceConversion(QWidget* parent, ProgrammingHost& host);
void ShowSystemVersions(QWidget* parent, ProgrammingHost& host);

}  // namespace tarvik
