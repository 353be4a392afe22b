// The B.T.S flags a project keeps between runs of the IDE: a small text file
// beside the project ("<project>.flags"), written whole on every change and
// read back when the project opens.
//
//   TARVIK-FLAGS 1
//   Break 12 ./main.src
//   Trigger 30 ./lib/util.src
//
// After the header line, one flag a line: its kind (Break, Trigger, Stop), its
// 1-based line and its file, relative to the project's folder where it lies
// below it. Every line ends with a line feed. A file that deviates anywhere is
// refused whole: a flag read from a damaged file could stop the target where
// the user never set one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ide/session/bts_flag.h"

namespace tarvik {

inline constexpr const char* kKeptFlagsHeader = "TARVIK-FLAGS 1";
inline constexpr std::size_t kMaxKeptFlagsFileSize = std::size_t{256} << 10;
inline constexpr std::size_t kMaxKeptFlags = 10000;
inline constexpr int kMaxKeptFlagLine = 1000000;  // 1-based

// The file a project keeps its flags in when it names none yet.
std::string KeptFlagsPathFor(const std::string& projectPath);

// The file's text for these flags (file, line and kind are kept; a flag of the
// same file, line and kind as an earlier one is written once).
std::string FormatKeptFlags(const std::vector<BtsFlag>& flags, const std::string& projectPath);
// The flags of a file's text, with absolute file names; false with *error
// ("line N: why") when the text is not such a file.
bool ParseKeptFlags(std::string_view text, const std::string& projectPath, std::vector<BtsFlag>* flags,
                    std::string* error);

// Written atomically (a temporary file renamed over it). False with *error.
bool WriteKeptFlags(const std::string& path, const std::vector<BtsFlag>& flags,
                    const std::string& projectPath, std::string* error);
// Reads a regular file of at most kMaxKeptFlagsFileSize bytes and parses it.
// False with *error naming the file.
bool ReadKeptFlags(const std::string& path, const std::string& projectPath, std::vector<BtsFlag>* flags,
                   std::string* error);

// What the project keeps now. During a session the flags are the list; without
// one, a file open in an editor has its marks as its flags (they moved with its
// text), and the listed flags count for the other files.
std::vector<BtsFlag> FlagsToKeep(const std::vector<BtsFlag>& flags, const std::vector<EditorMarks>& editors,
                                 bool sessionActive);

// The notice for kept flags dropped at a session start because their lines
// hold no code any more; one line each ("main.src line 5 (Break)").
std::string DroppedFlagsNotice(const std::vector<BtsFlag>& dropped);

class Debugger;
class Prompts;
struct ProjectSettings;

// What the IDE does with an open project's kept flags: reads them back when
// the project opens, writes them whenever they may have changed (a flag set
// is never lost to a killed IDE), and once more when the project closes. With
// keeping off it reads and writes nothing.
class FlagKeeper {
 public:
  FlagKeeper(Debugger& debugger, Prompts& prompts) : d_(debugger), prompts_(prompts) {}

  // The project opened, before its editors: with `keep`, the file its project
  // file names is read and its flags restored; a file refused is told of once.
  void Open(ProjectSettings& project, bool keep);
  // The flags or marks may have changed: the file is written when its text
  // would change. The first time, the project file gets the key that names it.
  void Changed();
  // The project closes (before its flags go): written once more, then nothing.
  void Close();
  // The workbench choice changed while a project is open.
  void SetKeeping(bool on);
  bool keeping() const { return keeping_ && project_; }
  // The file written or read (empty while none is).
  std::string path() const;

 private:
  Debugger& d_;
  Prompts& prompts_;
  ProjectSettings* project_ = nullptr;
  bool keeping_ = false;
  std::string lastText_;       // what the file holds as far as we know
  bool writeFailTold_ = false;  // a failed write is told once per project
};

}  // namespace tarvik
