/*
 * Builds the korasm and klib command lines and the file names the library dialogs need, without
 * running anything. Each command locates its program in binDir and carries its arguments and a
 * display string made of the program and the same arguments. PlanLibraryRuns breaks one library
 * operation into an ordered list of KlibRun steps; the caller writes each step's ObjFiles list in
 * its workDir first, when writesObjFiles is set. Result and module list names are built from the
 * library path up to its first dot, and an existing file of that name in another case is
 * preferred. ParseModuleList and LibraryResultHasError read klib's output back.
 */
#include "ide/build/library_build.h"

#include <cctype>
#include <sstream>

#include "ide/workspace/paths.h"

namespace tarvik {

namespace {

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// When FindFileNoCase gives an empty result, the path built by the caller is kept, so callers
// always get a name to read or write.
std::string FoundOrAsIs(const std::string& path) {
  std::string real = FindFileNoCase(path);
  return real.empty() ? path : real;
}

}  // namespace

std::string LibraryCoreForDevice(const std::string& device) {
  // A name shorter than two characters yields what is there, and anything but "57" or "86", the
  // empty string included, selects "88".
  std::string two = device.substr(0, 2);
  if (two == "57" || two == "86") return two;
  return "88";
}

ToolCommand CompileModulesCommand(const std::string& binDir, const std::string& core) {
  ToolCommand c;
  c.program = FindProgram(binDir, "korasm");
  c.args = {"-" + core, "-a", "-s", "-f", "ObjFiles"};
  c.display = c.program + " -" + core + " -a -s -f ObjFiles";
  return c;
}

std::string ModuleMessageFile(const std::string& source) {
  // The name is built from the source path up to its first dot plus ".mg1".
  return FoundOrAsIs(PathUpToFirstDot(ToSlashes(source)) + ".mg1");
}

namespace {

ToolCommand Klib(const std::string& binDir, std::vector<std::string> args) {
  ToolCommand c;
  c.program = FindProgram(binDir, "klib");
  c.display = c.program;
  // The display is built before the arguments are moved into c.args, so it still sees them.
  for (const auto& a : args) c.display += " " + a;
  c.args = std::move(args);
  return c;
}

}  // namespace

std::vector<KlibRun> PlanLibraryRuns(const std::string& binDir, LibraryOption option,
                                     const std::string& library,
                                     const std::vector<std::string>& objects,
                                     const std::vector<std::string>& modules) {
  std::vector<KlibRun> runs;
  const std::string libDir = DirName(ToSlashes(library));
  switch (option) {
    case LibraryOption::Add:
    case LibraryOption::New: {
      // Only the first group gets -n; later groups use -a, adding to the library the first run
      // created.
      bool create = option == LibraryOption::New;
      size_t i = 0;
      while (i < objects.size()) {
        const std::string dir = DirName(ToSlashes(objects[i]));
        KlibRun r;
        r.workDir = dir;
        // Groups join consecutive objects only, comparing directories case-insensitively. Example:
        // a/x.o, A/y.o, b/z.o, a/w.o give three runs: {x.o, y.o} run in a, {z.o}, then {w.o}.
        while (i < objects.size() && Upper(DirName(ToSlashes(objects[i]))) == Upper(dir))
          r.objFiles.push_back(BaseName(ToSlashes(objects[i++])));
        r.command = Klib(binDir, {create ? "-n" : "-a", "-f", "ObjFiles", library});
        create = false;
        runs.push_back(std::move(r));
      }
      break;
    }
    case LibraryOption::Delete: {
      KlibRun r;
      r.workDir = libDir;
      // Delete runs in the library's directory with the object list taken as module names.
      r.objFiles = objects;  // module names
      r.command = Klib(binDir, {"-d", "-f", "ObjFiles", library});
      runs.push_back(std::move(r));
      break;
    }
    case LibraryOption::Replace:
      // Objects and modules pair by index up to the shorter list; the extra entries are ignored.
      for (size_t i = 0; i < objects.size() && i < modules.size(); ++i) {
        KlibRun r;
        r.workDir = DirName(ToSlashes(objects[i]));
        // Replace names the object right after -f, so no ObjFiles list is written for it.
        r.writesObjFiles = false;
        r.command = Klib(binDir, {"-r", "-f", BaseName(ToSlashes(objects[i])), modules[i], library});
        runs.push_back(std::move(r));
      }
      break;
  }
  return runs;
}

ToolCommand ModuleListCommand(const std::string& binDir, const std::string& library) {
  return Klib(binDir, {"-l", "-f", library});
}

std::string LibraryResultFile(const std::string& library) {
  return FoundOrAsIs(PathUpToFirstDot(ToSlashes(library)) + ".Lmg");
}

std::string LibraryModuleListFile(const std::string& library) {
  return FoundOrAsIs(PathUpToFirstDot(ToSlashes(library)) + ".lmg");
}

std::vector<std::array<std::string, 5>> ParseModuleList(const std::vector<std::string>& lines) {
  std::vector<std::array<std::string, 5>> rows;
  // The first four lines are skipped as headers.
  for (size_t i = 4; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::array<std::string, 5> row;
    size_t n = 0;
    while (n < 5 && in >> row[n]) ++n;
    // The first line with fewer than five words, such as a blank trailer, ends the table.
    if (n < 5) break;
    rows.push_back(row);
  }
  return rows;
}

bool LibraryResultHasError(const std::vector<std::string>& lines) {
  for (const auto& l : lines)
    if (l.compare(0, 7, "error :") == 0) return true;
  return false;
}

}  // namespace tarvik
