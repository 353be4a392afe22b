// What the Project Manager decides, without its window: the file-list entries,
// the clock edit, the checks of OK and the project model built from the form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide/workspace/project.h"

namespace tarvik {

// ---- file list ("Src - ", "Lib - ", "Obj - " and the full path)
inline constexpr const char* kSrcPrefix = "Src - ";
inline constexpr const char* kLibPrefix = "Lib - ";
inline constexpr const char* kObjPrefix = "Obj - ";
inline constexpr std::size_t kEntryPrefixLength = 6;

enum class ListedKind { Source, Library, Object };
struct ListedFile {
  ListedKind kind = ListedKind::Source;
  std::string path;
};
// Sources first, then libraries, then objects, each in the given order.
std::vector<std::string> FileListEntries(const std::vector<std::string>& sources,
                                         const std::vector<std::string>& libraries,
                                         const std::vector<std::string>& objects);
// The prefix decides the kind ("Src" sources, "Lib" libraries, anything else
// objects); the six-character prefix is removed.
ListedFile ParseFileListEntry(const std::string& entry);

// ---- tools
enum class ToolChoice { None = -1, Kasm = 0, Kora = 1 };
struct ToolNames {
  std::string assembler;
  std::string linker;
};
// KASM: the assembler and linker of the device's family digits; KORA: the
// single-file assembler and no linker.
ToolNames ToolNamesFor(ToolChoice choice, std::string_view device);

// ---- clock (MHz in the edit, kHz in the project)
inline constexpr int kMinClockKHz = 391;
inline constexpr int kMaxClockKHz = 80000;
inline constexpr const char* kClockRangeMessage = "CPU clock must remain between 0.391 and 80.000 MHz!!!";
// "%7.3f" of the value in MHz.
std::string ClockEditText(double mhz);
std::string ClockEditTextKHz(int khz);
// The period of 1/f: "%7.3f us" when at least 1 us, else "%7.3f ns".
// Empty for a value that is not a positive frequency.
std::string ClockPeriodText(std::string_view editText);
// The edit's value; nullopt when it is empty, "." or not a number.
std::optional<double> ClockValueMHz(std::string_view editText);
// kHz of the edit, truncated (a value typed with three decimals is taken as typed).
std::optional<int> ClockKHz(std::string_view editText);
// The spin button and the Up/Down keys: +-0.001 MHz, from 0.001 when empty;
// Down stops at 0.392, Up at 80. nullopt when nothing changes.
std::optional<std::string> StepClock(std::string_view editText, bool up);
// Characters the clock edit accepts: digits, "." and Backspace.
bool ClockKeyAccepted(char c);

// ---- OK
// The form as the dialog holds it.
struct ProjectForm {
  std::string projectName;  // the name edit: a path, or a bare name
  std::vector<std::string> fileList;  // lbSrcFile entries
  std::string family;
  std::string device;
  ToolChoice tool = ToolChoice::Kasm;
  std::string asmFile, linkFile, asmOption, linkOption;
  bool externalClock = false;
  std::string clockText;  // edFreq
  int targetVcc = 0;      // 0 5 V, 1 3.3 V
  bool flashDebug = false;
  bool lowSpeedDownload = false;
  bool dependency = true;
};

enum class FormField { None, ProjectName, FileList, Family, Device, Clock };
struct FormCheck {
  bool ok = true;
  std::string message;   // shown with caption "Warning"
  FormField focus = FormField::None;
  std::optional<std::string> clockText;  // a new text for the clock edit
};

// The checks of OK outside a session, in their order. A clock edit left empty
// with an external clock is set to " 5.000" and the checks go on: the new text
// comes back in clockText of an ok result too.
FormCheck CheckProjectForm(const ProjectForm& form);
// The check of OK during a session (only the clock): the range.
FormCheck CheckSessionClock(std::string_view clockText);

// The project file the name edit stands for: a name without a directory is
// placed in the projects directory.
std::string ProjectPathFor(const std::string& nameEdit, const std::string& projectsDir);

// Builds the model from a checked form into `p` (which holds the current
// project for a modify, an empty one for a new project). Sources that do not
// exist are created holding one blank; `openFiles` gives the open flags.
// False with *error when a source cannot be created.
bool ApplyProjectForm(const ProjectForm& form, const std::string& projectPath, bool newProject,
                      const std::vector<std::string>& openFiles, ProjectSettings& p,
                      std::string* error);

// The settings a new project starts with (timer, data breakpoint 0, trace).
void SetNewProjectDefaults(ProjectSettings& p);

// The form filled from a project (modify), and the form of a new project.
ProjectForm FormFromProject(const ProjectSettings& p);
ProjectForm NewProjectForm();

}  // namespace tarvik
