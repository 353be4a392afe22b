/*
 * Drives a build for one core. runKorasm reads the options into a BuildRequest, which picks the
 * assembler and linker names and collects the options forwarded to each, then takes the operand
 * names or the words of a -f list file. writeObjectList writes each name's object to the list file
 * $$ltmp$$.$$$ and chooses the sources to assemble. Each source is assembled in turn by a child
 * process located through findTool, and, unless -a was given, the linker then runs once over that
 * list. A bad option and every end after the file names are known pass through the finish lambda.
 */
#include "tools/korasm/korasm.h"

#include "tools/common/options.h"
#include "tools/common/paths.h"
#include "tools/common/textfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment, handed unchanged to each child by posix_spawn.
extern char** environ;

namespace kor::korasm {

namespace {

constexpr const char* kTitle = "KORASM Build Driver Ver. 1.02T(Win32)";
constexpr const char* kNotice = "Tarvik tool chain for the KOR4/KOR8 microcontrollers";
constexpr const char* kVersion = "Version 1.02T(Win32)";
// The object list is written in the current directory, given to the linker after -f, and removed
// by finish on every end that reaches it.
constexpr const char* kObjectList = "$$ltmp$$.$$$";

// The system's reason after a message, ": Permission denied"; nothing when unknown.
std::string reason(int error) { return error ? std::string(": ") + std::strerror(error) : ""; }

// Printed for --help, a bad option, or a missing core or file name.
const char* const kUsageLines[] = {
    "  KORASM [ options ] file[s]",
    " -a     : Assemble only ",
    " -b     : Generate binary file ",
    " -Bxxx  : Input lib names from file xxx",
    " -cx    : Code file format",
    "    -cs : Halvern Hex Format (default)",
    "    -ci : Extended Intel Hex Format",
    " -Cxx   : Fill blanks in binary file with hexadecimal xx (default FF)",
    " -exxx  : Set max number of errors (Default value 15)",
    " -Exxx  : Output error information into file xxx",
    " -fxxx  : Read input obj file names from xxx",
    " -g     : Generate debugging info file",
    " -Lxxx  : Linking with lib file xxx ",
    " -m     : Generate map file",
    " -M     : Generate merged list",
    " -oxxx  : Specify output file name xxx       ",
    " -O     : Allow linking overlay         ",
    " -Pxxx  : Set macro expanding level in list file(default value 64)",
    " -S     : Output KLO format debugging info file ",
    " -t     : Checking time stamp",
    " -V     : Display version",
    " -88    : set assembler:kasm88.exe, linker:klink88.exe ",
    " -86    : set assembler:kasm86.exe, linker:klink86.exe ",
    " -57    : set assembler:kasm57.exe, linker:klink57.exe ",
    " -56    : set assembler:kasm56.exe, linker:klink56.exe ",
};

void usage(std::ostream& out) {
  for (const char* l : kUsageLines) out << l << '\n';
  out.flush();
}

// Requires a regular file, so a directory with its execute bit set is not taken for a tool.
bool isExecutableFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Runs a program with an argument vector and waits. Returns its exit status,
// or -1 when it could not be started or ended by a signal (`why` says which).
int runChild(const std::string& path, const std::vector<std::string>& args, std::string& why) {
  // The pointers point into the strings of args, which must stay alive until posix_spawn returns;
  // the vector ends with the null that posix_spawn needs.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // No file actions are given, so the child shares this process's stdout and stderr. posix_spawn
  // returns its error number rather than setting errno, which is why rc is passed to strerror.
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    why = "cannot start " + path + ": " + std::strerror(rc);
    return -1;
  }
  int st = 0;
  // A signal that interrupts the wait gives EINTR; the wait is retried so that the child's status
  // is not lost.
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) {
      why = std::string("cannot wait for ") + path + ": " + std::strerror(errno);
      return -1;
    }
  }
  // A normal exit gives its status (0 to 255). For example, a linker that exits with 3 gives 3,
  // which runTool counts as a failure.
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // The killed tool in the tests prints "ended by signal 9"; any end that is not a signal reports
  // 0.
  why = path + " was ended by signal " + std::to_string(WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  return -1;
}

}  // namespace

// When PATH is unset, searchPath stays empty and only the tool directory is searched.
Environment processEnvironment() {
  Environment e;
  e.toolDir = executableDir();
  if (const char* p = std::getenv("PATH")) e.searchPath = p;
  return e;
}

// The tool directory wins over every PATH entry. Entries are split at ':' and tried in order, and
// the first executable match is returned.
std::string findTool(const Environment& env, const std::string& name) {
  if (!env.toolDir.empty()) {
    std::string p = joinPath(env.toolDir, name);
    if (isExecutableFile(p)) return p;
  }
  size_t i = 0;
  const std::string& sp = env.searchPath;
  // The <= bound lets a trailing or final entry be read. For "/a:/b" (size 5): i=0 gives "/a", i=3
  // finds no colon, so j=5 and the entry is "/b", then i=6 ends the loop. ".::/x" tries only "/x".
  while (i <= sp.size()) {
    size_t j = sp.find(':', i);
    if (j == std::string::npos) j = sp.size();
    std::string dir = sp.substr(i, j - i);
    if (!dir.empty() && dir != ".") {
      std::string p = joinPath(dir, name);
      if (isExecutableFile(p)) return p;
    }
    i = j + 1;
  }
  return {};
}

namespace {

// What the command line asks for: the core's tools, the options passed on to
// them and the files.
struct BuildRequest {
  // These defaults are never used on their own, because runKorasm still demands a core option.
  std::string asmName = "kasm88", linkName = "klink88";
  std::vector<std::string> asmOpts, linkOpts;
  // resultFile (from -s) makes finish write the .mg3 file; outputBase names that file and comes
  // from -o or, failing that, the first object.
  bool coreGiven = false, assembleOnly = false, timeCheck = false, resultFile = false;
  std::string listFile, outputBase;
};

enum class OptionsRead { Ok, Bad, Version };

// Reads the options up to the first bad one or -V; the operands stay in the scanner.
OptionsRead readOptions(OptionScanner& sc, BuildRequest& r) {
  for (OptionScanner::Item it; sc.next(it);) {
    if (it.kind != OptionScanner::Kind::Option) return OptionsRead::Bad;
    const std::string& v = it.value;
    switch (it.letter) {
      case '8':
      case '5': {
        // The core comes from the letter and the first character of its value: -88 gives letter
        // '8' and value "8", so "88"; -57 gives "57"; -89 gives an empty core, so Bad.
        char c = v.empty() ? 0 : v[0];
        std::string core = it.letter == '8' ? (c == '8' ? "88" : c == '6' ? "86" : "")
                                            : (c == '7' ? "57" : c == '6' ? "56" : "");
        if (core.empty()) return OptionsRead::Bad;
        r.asmName = "kasm" + core;
        r.linkName = "klink" + core;
        r.coreGiven = true;
        break;
      }
      case 'a': r.assembleOnly = true; break;
      case 't': r.timeCheck = true; break;
      case 'f': r.listFile = v; break;
      case 'o':
        // -o goes only to the linker and also becomes the base name of the result file.
        r.linkOpts.insert(r.linkOpts.end(), {"-o", v});
        r.outputBase = v;
        break;
      case 's':
        r.resultFile = true;
        r.asmOpts.push_back("-s");
        r.linkOpts.push_back("-s");
        break;
      case 'S':
        r.asmOpts.push_back("-S");
        r.linkOpts.push_back("-S");
        break;
      case 'e': r.asmOpts.insert(r.asmOpts.end(), {"-e", v}); break;
      case 'E': r.asmOpts.insert(r.asmOpts.end(), {"-E", v}); break;
      // The assembler receives -P under the name -m, so "-P3" becomes "-m 3".
      case 'P': r.asmOpts.insert(r.asmOpts.end(), {"-m", v}); break;
      case 'd': r.asmOpts.push_back("-d"); break;
      case 'M': r.linkOpts.push_back("-M"); break;
      case 'm': r.linkOpts.push_back("-m"); break;
      case 'b': r.linkOpts.push_back("-b"); break;
      case 'g': r.linkOpts.push_back("-g"); break;
      case 'O': r.linkOpts.push_back("-O"); break;
      case 'L': r.linkOpts.insert(r.linkOpts.end(), {"-L", v}); break;
      case 'B': r.linkOpts.insert(r.linkOpts.end(), {"-B", v}); break;
      case 'C': r.linkOpts.insert(r.linkOpts.end(), {"-C", v}); break;
      // Only "s" and "i" are accepted, forwarded joined as -cs or -ci; -cx is a usage error.
      case 'c':
        if (v != "s" && v != "i") return OptionsRead::Bad;
        r.linkOpts.push_back("-c" + v);
        break;
      // Any options after -V are not read.
      case 'V': return OptionsRead::Version;
    }
  }
  return OptionsRead::Ok;
}

// The file names of -f's list file; false (after the message) when it cannot be read.
bool readListFile(const std::string& listFile, std::vector<std::string>& names, std::ostream& out) {
  std::string bytes, err;
  std::string real = listFile;
  // The case-insensitive match is tried only when the exact name does not exist.
  if (!pathExists(real))
    if (auto r = resolveCaseInsensitive(real)) real = *r;
  if (!readFileBytes(real, bytes, err)) {
    // The name is printed twice, the second time with the reason; an errno of 0 is reported as
    // ENOENT, as in "nolist\nnolist No such file or directory".
    out << listFile << '\n' << listFile << ' ' << std::strerror(errno ? errno : ENOENT) << '\n';
    return false;
  }
  // The file's words replace any names given as operands; the tests expect spaces, tabs and CR LF
  // to separate them.
  names = splitWords(bytes);
  return true;
}

// Writes the linker's object list and returns the sources to assemble (with -t
// only those newer than their object); false (after the message) when the
// list cannot be written.
bool writeObjectList(const std::vector<std::string>& names, BuildRequest& r,
                     std::vector<std::string>& sources, std::ostream& out) {
  // errno is cleared and captured right after the open, so a stale value or a later call cannot
  // change the reason printed.
  errno = 0;
  std::ofstream lst(kObjectList, std::ios::trunc);
  int why = lst.is_open() ? 0 : errno;
  for (const std::string& name : names) {
    std::string src = toSlash(name);
    std::string ext = extensionOf(src);
    // A name with no extension is a source: "b" becomes "b.src" and object "b.o"; "sub/three.asm"
    // keeps its extension and gets object "sub/three.o".
    if (ext.empty()) src += ".src";
    std::string object = withExtension(src, ".o");
    lst << object << '\n';
    // The first object names the result file when there is no -o: for "a", that is a.o, so finish
    // writes a.mg3.
    if (r.outputBase.empty()) r.outputBase = object;
    // An object name, in any letter case, is listed for the linker but never assembled.
    if (equalsIgnoreCase(ext, ".o")) continue;
    // -t skips a source only when both files exist and the object is newer; if either is missing,
    // the source is assembled.
    if (r.timeCheck && pathExists(object) && pathExists(src) && isNewerThan(object, src)) continue;
    sources.push_back(src);
  }
  lst.flush();
  // Writes to a stream that failed to open do nothing, so the single check after the loop covers
  // both a failed open and a failed write.
  if (!lst) {
    if (!why) why = errno;
    out << "Cannot open file " << kObjectList << "." << reason(why) << '\n';
    return false;
  }
  return true;
}

// Runs an assembler or linker found beside korasm or on PATH; true when it succeeded.
bool runTool(const Environment& env, std::ostream& out, const std::string& name,
             std::vector<std::string> argv) {
  std::string path = findTool(env, name);
  if (path.empty()) {
    out << "Cannot find " << name << " beside korasm or on PATH.\n";
    out.flush();
    return false;
  }
  // argv is a copy, so inserting the program name as argv[0] leaves the caller's option vector
  // unchanged.
  argv.insert(argv.begin(), name);
  // The children write to the same console: ours must come first.
  out.flush();
  // Both the C++ stream and C stdio are flushed, so buffered banner text reaches the shared
  // descriptors before the child writes; on a pipe it could otherwise follow the child's output.
  std::fflush(stdout);
  std::string why;
  int st = runChild(path, argv, why);
  if (!why.empty()) {
    out << why << '\n';
    out.flush();
  }
  // A nonzero exit, a signal, or a tool that could not be found or started counts as failure.
  return st == 0;
}

}  // namespace

int runKorasm(const std::vector<std::string>& args, std::ostream& out, const Environment& env) {
  // args[0] is dropped; empty args give no words instead of a begin past end.
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (wantsHelp(words)) {
    usage(out);
    return 0;
  }
  out << ' ' << kTitle << '\n' << ' ' << kNotice << '\n' << '\n';
  out.flush();

  BuildRequest r;
  int status = 0;

  // Every end after the options: the result file of -s, and the object list removed.
  auto finish = [&](int st) {
    if (r.resultFile && !r.outputBase.empty()) {
      std::string mg3 = withExtension(r.outputBase, ".mg3");
      errno = 0;
      std::ofstream f(mg3, std::ios::trunc);
      if (f) f << -st << '\n';
      if (f) f.flush();
      if (!f) out << "Cannot open file " << mg3 << "." << reason(errno) << '\n';
    }
    ::unlink(kObjectList);
    out.flush();
    return st;
  };

  // A letter followed by ':' takes a value, either joined ("-P3") or as the next word ("-e 5").
  OptionScanner sc(words, "atVMmbgo:f:e:E:SsOL:B:8:5:P:c:C:d");
  switch (readOptions(sc, r)) {
    case OptionsRead::Ok: break;
    case OptionsRead::Bad:
      usage(out);
      // A bad option still writes the result file when -s and -o came before it, as in the "-cx"
      // test.
      return finish(1);
    case OptionsRead::Version:
      out << ' ' << kTitle << '\n' << ' ' << kVersion << '\n';
      out.flush();
      // -V returns without finish, which writes no result file; no list has been written yet
      // either.
      return 0;
  }
  std::vector<std::string> names = sc.operands();
  if (!r.coreGiven || (names.empty() && r.listFile.empty())) {
    usage(out);
    // This returns without finish, so even with -s no result file is written.
    return 1;
  }
  if (!r.listFile.empty() && !readListFile(r.listFile, names, out)) return finish(1);

  std::vector<std::string> sources;
  if (!writeObjectList(names, r, sources, out)) return finish(-1);

  // Sources are assembled in order; the first failure stops the build before the link, and
  // finish(-1) writes "1".
  for (const std::string& src : sources) {
    std::vector<std::string> a = r.asmOpts;
    a.push_back(src);
    if (!runTool(env, out, r.asmName, a)) return finish(-1);
  }
  if (!r.assembleOnly) {
    // The linker gets -q first, then the forwarded options, then the list, as in klink57 -q -M -s
    // -o prog.hex -f $$ltmp$$.$$$.
    std::vector<std::string> l = {"-q"};
    l.insert(l.end(), r.linkOpts.begin(), r.linkOpts.end());
    l.insert(l.end(), {"-f", kObjectList});
    // A failed link still goes through finish, so the list is removed and the result file records
    // "1".
    if (!runTool(env, out, r.linkName, l)) status = -1;
  }
  return finish(status);
}

}  // namespace kor::korasm
