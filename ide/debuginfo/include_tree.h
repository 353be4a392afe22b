// Which include files each project source uses: read from the MODULE lines of
// the symbol information file (".sit") of the Kora chain, or found by scanning
// the sources as the assemblers read them (conditional blocks, INCLUDE, EQU,
// DEFVAR).
#pragma once

#include <string>
#include <vector>

#include "ide/link/status.h"
#include "ide/workspace/project.h"

namespace tarvik {

// Layout of the tree: `includes` lists every include entry of every source in
// depth-first order (an entry's own include files follow it directly, their
// own ones within them), source after source. So the entries of source s are
// includes[firstInclude, firstInclude + totalIncludes), and those nested below
// include i are includes[i + 1, i + 1 + nestedTotal). Counts named
// includeCount are direct ones; `parent` links give the same tree.
struct IncludeFile {
  std::string path;        // full path as resolved
  int source = -1;         // index of the project source this belongs to
  int parent = -1;         // index (into includes) of the including include file, -1 when the project source includes it
  int includeCount = 0;    // number of its own include files
  int firstNested = -1;    // index of its first own include file (the next entry), -1 when none
  int nestedTotal = 0;     // entries below it at every depth
};

struct IncludeTree {
  struct Source {
    std::string path;
    int includeCount = 0;   // include files the source itself names
    int firstInclude = -1;  // index of its first entry in includes, -1 when none
    int totalIncludes = 0;  // its entries at every depth
  };
  std::vector<Source> sources;            // one per project source, in project order
  std::vector<IncludeFile> includes;      // depth-first, in order met
  std::vector<std::string> includeNames;  // upper-case, no duplicates (the project window's list)

  void clear();
  // Indexes of the include files that `parent` names (-1: the source itself).
  std::vector<int> children(int source, int parent = -1) const;
};

inline constexpr const char* kLongPathCaption = "WARNING";
inline constexpr const char* kLongPathText = "File Path is so long. Please remake your path name";
// Project source paths longer than this stop the scan.
inline constexpr std::size_t kMaxScannedSourcePath = 199;
// Include files nested deeper than this below a source are not entered.
inline constexpr int kMaxIncludeDepth = 64;

// A register definition file ("...REG", any case): never entered or opened.
// `name` may carry blanks or quotes around it.
bool IsRegisterFileName(const std::string& name);

// The include tree of the open project: from the ".sit" MODULE lines when the
// project uses the Kora chain (AsmFlag 0) with "Dependency" off and the file
// exists, otherwise by scanning the project sources. false when the scan
// stopped (too long a path: the warning goes to `notify`).
bool BuildIncludeTree(const ProjectSettings& project, const Notify& notify, IncludeTree& out);

// The scan on its own. Relative source names are taken against `projectDir`,
// which is also where an include is looked for when the including file's
// directory does not hold it.
bool ScanIncludeTree(const std::vector<std::string>& sources, const Notify& notify, IncludeTree& out,
                     const std::string& projectDir = "");

// The ".sit" reading on its own; false (and an empty tree) when the file
// cannot be read. Relative names are taken against `projectDir`.
bool ReadIncludeTreeFromSymbolInfo(const std::string& sitPath, const std::vector<std::string>& sources,
                                   IncludeTree& out, const std::string& projectDir = "");

}  // namespace tarvik
