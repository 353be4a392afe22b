// The problem-report package of "Sending problem": the list of files that
// reproduce a problem, the "BTSList.Dat" file of the B.T.S flags, and one
// archive made with `tar -czf` in the project's "Send" folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ide/workspace/project.h"

namespace tarvik {

inline constexpr const char* kSendFolder = "Send";
inline constexpr const char* kBtsListFile = "BTSList.Dat";
inline constexpr const char* kSendQuestionCaption = "For Sending Problem";
inline constexpr const char* kSendQuestionText =
    " For Sending problem,\r\nall source files are included in a file that will be sent to us. "
    "However, your source program must be protected and used for only problem analysis. But, if "
    "you don't want to open us your source program, please click No.\r\n\r\nContinue ?";

// One B.T.S flag as the report stores it.
struct BtsListEntry {
  std::string sourceFile;
  int lineNo = 0;        // 1-based line of the source file
  int kind = 1;          // 1 break point, 2 trigger point, 3 stop point
  std::uint32_t address = 0;
  std::string instruction;  // the line's source text
};

// Writes "BTSList.Dat": a section "BTSList<n>" per flag with "Source_File",
// "Line_No", "Flag_Type" (B, T or S), "Address" (four hex digits) and
// "Instrction" (the key is spelled so: the readers of the file look for it).
bool WriteBtsList(const std::string& path, const std::vector<BtsListEntry>& flags,
                  std::string* error = nullptr);

// Where the files of the report are.
struct ProblemReportSources {
  const ProjectSettings* project = nullptr;
  bool projectFiles = true;  // the user agreed to send the project's own files
  std::string btsList;       // the BTSList.Dat just written
  std::string envFile;       // the user's "voka.env"
  std::string chosenFile;    // the register or definition file of the dialog
  std::string deviceDir;     // device description files
  std::string binDir;        // korasm and the assemblers
  std::string systemDir;     // emulator system files
};

struct ProblemFileList {
  std::vector<std::string> files;    // exist; each once, in the order of the package
  std::vector<std::string> missing;  // named by the package but not found
};

// The package in order: the project's sources, libraries, objects and
// include files (when agreed), BTSList.Dat, the environment file, the project
// file, the chosen file, the device description, korasm and the assembler
// (AsmFlag 1) or the assembler alone (AsmFlag 0), and the emulator system
// files of the project's versions ("s120"/"i120" names first, else "Eos"/"Eid").
ProblemFileList ProblemReportFiles(const ProblemReportSources& src);

// "<project name up to its first '.'>.tar.gz".
std::string ProblemArchiveName(const std::string& projectPath);

// Runs a program with arguments (never a shell); returns its exit status, or
// -1 when it could not start or did not exit normally. *output gets what it
// wrote to standard output and error.
using ProgramRunner =
    std::function<int(const std::vector<std::string>& argv, std::string* output)>;
int RunProgram(const std::vector<std::string>& argv, std::string* output);

struct ArchiveResult {
  bool ok = false;
  std::string archive;  // full path of the archive
  std::string error;    // why it failed
};

// Packs `files` into sendDir/archiveName with one `tar -czhf` run (a symbolic
// link goes in as the file it points to). The archive is written under a
// temporary name and renamed only after tar exited with 0 and a listing of it
// (a second run) holds every file, so a failed run leaves an earlier archive
// as it was and names what is lacking.
ArchiveResult CreateProblemArchive(const std::string& sendDir, const std::string& archiveName,
                                   const std::vector<std::string>& files,
                                   const ProgramRunner& run = RunProgram);

// Writes [Project] "Version" ("VOKA <version> PRJ") into the project file.
bool StampProjectVersion(const std::string& projectPath, std::string* error = nullptr);

// The status line after a package was made: "Send file : <archive>", then the
// files that were left out because they do not exist.
std::string ProblemReportStatus(const ArchiveResult& r, const std::vector<std::string>& missing);

}  // namespace tarvik
