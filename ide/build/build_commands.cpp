/*
 * Builds the command lines a build runs for the korasm and kora tools, each one a program path, an
 * argument vector and a display string, along with helpers for list files and modification times.
 * FindProgram finds each tool, first in the installation's bin directory and then on PATH. Option
 * text is split into separate arguments with SplitCommandLine, while the display string keeps the
 * raw text. Link options should go through FilterLinkOptions before they reach LinkCommand or
 * CompileLinkCommand.
 */
#include "ide/build/build_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "tools/common/readfile.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

namespace {

std::string StripTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool IsExecutable(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::string BuildCaption(BuildKind kind, bool koraChain) {
  switch (kind) {
    case BuildKind::Make: return "Make...";
    case BuildKind::BuildAll: return koraChain ? "Build..." : "Build All...";
    case BuildKind::Compile: return "Compile...";
  }
  return "Build...";
}

// An option is '-' plus one letter. MOaft are always dropped, and Ccgmo are also dropped when
// compile is set. A dropped option's text up to the next '-' is skipped, except the character just
// before that '-'. For example, "-O2 -x" gives " -x". A dropped option with no later '-' discards
// the rest of the string. A kept option copies its two characters, and its argument then follows
// one character at a time.
std::string FilterLinkOptions(const std::string& options, bool compile) {
  auto dropped = [compile](char letter) {
    static const std::string always = "MOaft";
    static const std::string forCompile = "Ccgmo";
    return always.find(letter) != std::string::npos ||
           (compile && forCompile.find(letter) != std::string::npos);
  };
  std::string out;
  const size_t n = options.size();
  size_t i = 0;
  while (i < n) {
    if (options[i] == '-' && i + 1 < n) {
      char letter = options[i + 1];
      if (!dropped(letter)) {
        out += options.substr(i, 2);
        i += 2;
        continue;
      }
      size_t next = options.find('-', i + 2);
      if (next == std::string::npos) break;  // the rest belongs to the dropped option
      if (next > i + 2) out += options[next - 1];
      i = next;
      continue;
    }
    out += options[i++];
  }
  return out;
}

// The cut is made at the first dot after the last '/' or '\', so dots in directory names survive:
// "d.v1/app.tar.gz" gives "d.v1/app".
std::string PathUpToFirstDot(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find('.', start);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string NameUpToFirstDot(const std::string& path) {
  std::string p = PathUpToFirstDot(path);
  size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Within binDir, the plain name and then name.exe are tried, each first exactly and then through
// FindFileNoCase. PATH entries are checked only by exact name. If nothing is found, the returned
// path is not checked: it is binDir/name, or ./name when binDir is empty.
std::string FindProgram(const std::string& binDir, const std::string& name) {
  const std::string dir = StripTrailingSlash(ToSlashes(binDir));
  std::vector<std::string> names = {name, name + ".exe"};
  for (const auto& n : names) {
    if (dir.empty()) break;
    std::string p = dir + "/" + n;
    if (IsExecutable(p)) return p;
    std::string real = FindFileNoCase(p);
    if (!real.empty() && IsExecutable(real)) return real;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    size_t pos = 0;
    // Using <= lets an empty entry after a trailing ':' be reached (it is skipped below); the loop
    // ends once pos moves past the last entry.
    while (pos <= all.size()) {
      size_t end = all.find(':', pos);
      if (end == std::string::npos) end = all.size();
      std::string d = all.substr(pos, end - pos);
      pos = end + 1;
      // An empty entry or "." would take the program from the current directory.
      if (d.empty() || d == ".") continue;
      for (const auto& n : names) {
        std::string p = d + "/" + n;
        if (IsExecutable(p)) return p;
      }
    }
  }
  return (dir.empty() ? std::string(".") : dir) + "/" + name;
}

std::vector<std::string> OptionWords(const std::string& text) { return SplitCommandLine(text); }

namespace {

void AddWords(std::vector<std::string>& args, const std::string& text) {
  for (auto& w : OptionWords(text)) args.push_back(std::move(w));
}

}  // namespace

ToolCommand AssembleCommand(const std::string& binDir, const std::string& family,
                            const std::string& asmOption, const std::string& source, bool make) {
  ToolCommand c;
  c.program = FindProgram(binDir, "korasm");
  c.args = {"-" + family};
  if (make) c.args.insert(c.args.end(), {"-M", "-a", "-t"});
  else c.args.push_back("-a");
  AddWords(c.args, asmOption);
  c.args.push_back(source);
  c.display = c.program + " -" + family + (make ? " -M -a -t " : " -a ") + asmOption + " " + source;
  return c;
}

ToolCommand LinkCommand(const std::string& binDir, const std::string& family,
                        const std::string& filteredOptions, const std::string& projectPath,
                        const std::string& libFiles) {
  ToolCommand c;
  c.program = FindProgram(binDir, "korasm");
  // The output name is the project file's base name up to its first dot plus ".hex", so
  // "proj/app.prj" gives "-oapp.hex".
  const std::string out = "-o" + NameUpToFirstDot(projectPath) + ".hex";
  c.args = {"-" + family, "-M", "-s"};
  AddWords(c.args, filteredOptions);
  c.args.push_back(out);
  c.args.push_back("-fFiles");
  std::string lib;
  if (!libFiles.empty()) {
    // The library list is passed as one argument with no splitting, unlike the filtered options
    // above.
    lib = " -B" + libFiles;
    c.args.push_back("-B" + libFiles);
  }
  c.display = c.program + " -" + family + "  -M -s " + filteredOptions + " " + out + " -fFiles" + lib;
  return c;
}

ToolCommand CompileLinkCommand(const std::string& binDir, const std::string& family,
                               const std::string& filteredOptions) {
  ToolCommand c;
  c.program = FindProgram(binDir, "korasm");
  c.args = {"-" + family, "-M", "-a", "-s"};
  AddWords(c.args, filteredOptions);
  c.args.insert(c.args.end(), {"-f", "Files"});
  c.display = c.program + " -" + family + "  -M -a -s " + filteredOptions + " -f Files";
  return c;
}

ToolCommand KoraCommand(const std::string& binDir, const std::string& firstSource,
                        const std::string& asmOption) {
  ToolCommand c;
  c.program = FindProgram(binDir, "kora");
  // Only the base name of the first source is passed; its directory is dropped.
  c.args = {BaseName(ToSlashes(firstSource)), "/NOPAGED"};
  AddWords(c.args, asmOption);
  c.display = c.program + " " + BaseName(ToSlashes(firstSource)) + " /NOPAGED " + asmOption;
  return c;
}

bool WriteLinesFile(const std::string& path, const std::vector<std::string>& lines,
                    std::string* error) {
  std::string text;
  // Every line gets a newline, including the last, so SplitLines reads back the same list.
  for (const auto& l : lines) text += l + '\n';
  return WriteFileAtomic(path, text, error);
}

// One trailing '\r' is stripped from each line, so CRLF files read the same as LF files. A final
// newline does not add an empty line, and empty text gives an empty list, but "a\n\nb" gives three
// lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

bool ReadLinesFile(const std::string& path, std::vector<std::string>* lines) {
  std::string bytes;
  // On a read failure or a file over kMaxListFileSize, *lines is left untouched.
  if (!ReadFileLimited(path, kMaxListFileSize, &bytes)) return false;
  *lines = SplitLines(bytes);
  return true;
}

// Returns true only when both files exist and a's modification time is strictly later, comparing
// seconds first and then nanoseconds; equal times give false.
bool FileIsNewer(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0) return false;
  // A missing source is assembled, so that the assembler names it.
  if (::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
  return sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec;
}

}  // namespace tarvik
