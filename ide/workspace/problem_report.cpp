/*
 * Builds the problem-report package. ProblemReportFiles walks the project, its tools and the
 * emulator system files in package order; it keeps each file that resolves once, under its
 * absolute real name, and lists the names that do not resolve. WriteBtsList stores the flags as an
 * INI file. CreateProblemArchive runs tar through a ProgramRunner (RunProgram by default, which
 * spawns without a shell and captures output through a pipe) into a ".part" name. It then lists
 * that archive with a second run, checks every member, and only then renames it over the target.
 * StampProjectVersion and ProblemReportStatus cover the project's version key and the status text.
 */
#include "ide/workspace/problem_report.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "tools/common/output.h"

// Handed to posix_spawnp so the child gets the IDE's own environment, including the PATH used to
// find "tar".
extern char** environ;

namespace tarvik {
namespace {

// At least four uppercase hex digits, zero-padded: 0x1A3 gives "01A3", while 0x12345 gives all
// five digits "12345".
std::string Hex4(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

// Kind 2 gives "T" and kind 3 gives "S"; kind 1, or any value outside 1 to 3, is written as "B".
const char* FlagLetter(int kind) {
  switch (kind) {
    case 2: return "T";
    case 3: return "S";
    default: return "B";
  }
}

// The real name of a file the package names, or "" when there is none.
std::string Existing(const std::string& path) {
  // An empty name, or a name with a drive letter, counts as not found. The absolute result lets
  // ProblemReportFiles see two spellings of one file as the same entry.
  if (path.empty() || HasDriveLetter(path)) return "";
  std::string real = FindFileNoCase(ToSlashes(path));
  return !real.empty() && FileExists(real) ? AbsolutePath(real) : "";
}

// The members of `want` that a verbose tar listing does not hold as files, with
// why; "" when all are there. A listing line is "type+mode owner size date time
// name", followed by " -> target" for a symbolic link and " link to target" for
// a hard link (whose content is in the archive under its first name).
std::string MissingMembers(const std::string& listing, const std::vector<std::string>& want) {
  // Maps each member name to the first character of its mode column: '-' for a file, 'l' for a
  // symbolic link, 'h' for a hard link, 'd' for a directory.
  std::unordered_map<std::string, char> got;
  std::string::size_type start = 0;
  while (start < listing.size()) {
    auto end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    std::string::size_type pos = 0;
    // Skips the five leading columns. Each step finds the next blank and then moves past the whole
    // run of blanks, so columns padded for alignment still parse. Afterwards pos is the start of
    // the name, or npos when the line has fewer columns.
    for (int field = 0; field < 5 && pos != std::string::npos; ++field) {
      pos = line.find(' ', pos);
      if (pos != std::string::npos) pos = line.find_first_not_of(' ', pos);
    }
    // Blank lines, such as the one after the final newline, and short lines add nothing.
    if (line.empty() || pos == std::string::npos) continue;
    std::string name = line.substr(pos);
    const char type = line[0];
    // Only the part before the first link marker is the member's own name.
    if (type == 'l') name = name.substr(0, name.find(" -> "));
    if (type == 'h') name = name.substr(0, name.find(" link to "));
    // emplace keeps the first entry when a name is listed twice.
    got.emplace(name, type);
  }
  std::string lacking;
  for (const std::string& w : want) {
    auto it = got.find(w);
    std::string why;
    // Only plain files ('-') and hard links ('h') count as present. For example, if "a/y" was
    // listed as a directory, the result reads "/a/y (not a file)", joined to other entries with ",
    // ".
    if (it == got.end()) why = "/" + w;
    else if (it->second == 'l') why = "/" + w + " (only as a link)";
    else if (it->second != '-' && it->second != 'h') why = "/" + w + " (not a file)";
    if (why.empty()) continue;
    lacking += (lacking.empty() ? "" : ", ") + why;
  }
  return lacking;
}

}  // namespace

// Sections are numbered from BTSList0 in vector order. An empty vector still saves an INI file,
// one with no sections. Both the result and *error come from IniFile::Save.
bool WriteBtsList(const std::string& path, const std::vector<BtsListEntry>& flags, std::string* error) {
  IniFile f;
  for (size_t i = 0; i < flags.size(); ++i) {
    const BtsListEntry& e = flags[i];
    std::string sec = "BTSList" + std::to_string(i);
    f.Set(sec, "Source_File", e.sourceFile);
    f.SetInt(sec, "Line_No", e.lineNo);
    f.Set(sec, "Flag_Type", FlagLetter(e.kind));
    f.Set(sec, "Address", Hex4(e.address));
    f.Set(sec, "Instrction", e.instruction);
  }
  return f.Save(path, error);
}

// add ignores empty names. A name that does not resolve goes to missing exactly as given. A
// resolved name is kept only the first time its absolute real path appears, so the earliest place
// in the order wins.
ProblemFileList ProblemReportFiles(const ProblemReportSources& src) {
  ProblemFileList r;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& path) {
    if (path.empty()) return;
    std::string real = Existing(path);
    if (real.empty()) {
      r.missing.push_back(path);
      return;
    }
    if (seen.insert(real).second) r.files.push_back(real);
  };
  const ProjectSettings* p = src.project;
  // The project's own files are included only when a project exists and the user agreed to send
  // them.
  if (p && src.projectFiles) {
    for (const SourceFileEntry& s : p->sources) add(s.path);
    for (const std::string& s : p->libraries) add(s);
    for (const std::string& s : p->objects) add(s);
    std::unordered_set<std::string> includes;
    // A relative include name is taken against the project's directory. The includes set drops
    // repeats of the same text before add, which also drops repeats of the same real file.
    for (const IncludeFileEntry& inc : p->includes) {
      std::string path = ToSlashes(inc.path);
      if (!path.empty() && path[0] != '/' && !HasDriveLetter(path))
        path = ResolveRelativePath(p->projectPath, path);
      if (includes.insert(path).second) add(path);
    }
  }
  // These four are always tried. When a field is empty, add ignores it, so nothing is listed as
  // missing for it.
  add(src.btsList);
  add(src.envFile);
  if (p) add(p->projectPath);
  add(src.chosenFile);
  if (p && !p->device.empty()) {
    std::string dev = JoinPath(src.deviceDir, p->device + ".dev");
    add(dev);
  }
  if (p) {
    // A name holding a '/' is used as given; a bare name is looked for in binDir.
    auto tool = [&](const std::string& name) {
      if (name.empty()) return std::string();
      std::string n = ToSlashes(name);
      return n.find('/') != std::string::npos ? n : JoinPath(src.binDir, n);
    };
    // With AsmFlag 1, korasm goes in ahead of the assembler.
    if (p->asmFlag == 1) add(JoinPath(src.binDir, "korasm"));
    add(tool(Trim(p->asmFile)));
    if (!p->family.empty()) {
      // Takes the last character of the family. For a family ending in '4' with eosVer "105",
      // "s1204105.Dat" is tried first and "Eos4105.Dat" second.
      std::string digit(1, p->family.back());
      auto system = [&](const char* first, const char* second, const std::string& ver) {
        std::string a = JoinPath(src.systemDir, std::string(first) + digit + ver + ".Dat");
        // When the first name does not resolve, the second is added whether or not it exists, so
        // only the second name can appear under missing.
        add(!Existing(a).empty() ? a : JoinPath(src.systemDir, std::string(second) + digit + ver + ".Dat"));
      };
      system("s120", "Eos", p->eosVer);
      system("i120", "Eid", p->eidVer);
    }
  }
  return r;
}

// The base name up to its first '.': "/w/demo.v1.prj" gives "demo.tar.gz". A name that is empty or
// starts with '.' gives "problem.tar.gz".
std::string ProblemArchiveName(const std::string& projectPath) {
  std::string name = BaseName(ToSlashes(projectPath));
  name = name.substr(0, name.find('.'));
  if (name.empty()) name = "problem";
  return name + ".tar.gz";
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  int fds[2];
  // With O_CLOEXEC, neither pipe end survives exec on its own. Only the dup2 copies on descriptors
  // 1 and 2 reach the program.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (output) *output = std::strerror(errno);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // Standard input reads from /dev/null, so a program that asks for input sees end of file and
  // does not wait.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers. The strings stay owned by argv and outlive the
  // call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    if (output) *output = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  std::string out;
  char buf[4096];
  // All output is drained before waitpid, so a child that fills the pipe cannot block both sides.
  // EINTR is retried; any other read error ends the read.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = out;
  // A program killed by a signal reports -1, the same as one that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ArchiveResult CreateProblemArchive(const std::string& sendDir, const std::string& archiveName,
                                   const std::vector<std::string>& files, const ProgramRunner& run) {
  ArchiveResult r;
  // An absolute path, so error texts and the rename name the archive in full.
  r.archive = JoinPath(AbsolutePath(sendDir), archiveName);
  if (files.empty()) {
    r.error = "there are no files to pack";
    return r;
  }
  // The archive replaces a regular file only, the one a link leads to; a
  // device, pipe or folder of that name is left alone.
  const kor::OutputTarget target = kor::classifyOutputTarget(r.archive);
  if (target.kind == kor::OutputTarget::Kind::Refused || target.kind == kor::OutputTarget::Kind::Stream) {
    r.error = "cannot write " + r.archive + ": " +
              (target.kind == kor::OutputTarget::Kind::Refused ? target.reason : "not a regular file");
    return r;
  }
  // The temporary file sits next to the final file, so rename replaces the final file in one step
  // within the same directory.
  std::string temp = target.path + ".part";
  ::unlink(temp.c_str());
  // Members keep their full names (without the leading "/"), so whoever
  // unpacks the report sees where each file came from.
  // -h: a source that is a symbolic link goes in as the file it points to; the
  // receiver has no use for the link itself.
  std::vector<std::string> argv = {"tar", "-czhf", temp, "-C", "/", "--"};
  std::vector<std::string> members;
  for (const std::string& f : files) {
    std::string abs = AbsolutePath(f);
    // For example, "/home/u/p/a.c" becomes "home/u/p/a.c". members keeps these names so the
    // listing can be checked against them.
    members.push_back(abs.size() > 1 && abs[0] == '/' ? abs.substr(1) : abs);
    argv.push_back(members.back());
  }
  std::string output;
  // A negative status means tar did not start or did not exit normally. The runner's own text,
  // such as "cannot start tar: ...", then becomes the message.
  int status = run(argv, &output);
  if (status != 0) {
    ::unlink(temp.c_str());
    std::string text = Trim(output);
    r.error = status < 0 ? (text.empty() ? "cannot run tar" : text)
                         : "tar failed (exit status " + std::to_string(status) + ")" +
                               (text.empty() ? "" : ": " + text);
    return r;
  }
  // The report claims every listed file: read the archive back before saying so.
  std::string listing;
  // Literal quoting prints names with blanks or special characters unescaped, so they compare
  // equal to members.
  status = run({"tar", "--quoting-style=literal", "-tvzf", temp}, &listing);
  std::string lacking = status == 0 ? MissingMembers(listing, members) : "";
  if (status != 0 || !lacking.empty()) {
    ::unlink(temp.c_str());
    r.error = status != 0 ? "cannot read the archive back: " + Trim(listing)
                          : "the archive lacks " + lacking;
    return r;
  }
  // Until this succeeds, any earlier archive at the target stays as it was.
  if (::rename(temp.c_str(), target.path.c_str()) != 0) {
    r.error = "cannot rename " + temp + " to " + r.archive + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return r;
  }
  r.ok = true;
  return r;
}

bool StampProjectVersion(const std::string& projectPath, std::string* error) {
  IniFile f;
  std::string err;
  if (!f.Load(projectPath, &err)) {
    // An empty loader message is reported as the file not being found.
    if (error) *error = err.empty() ? "cannot find " + projectPath : err;
    return false;
  }
  f.Set("Project", "Version", kProjectVersionText);
  return f.Save(projectPath, error);
}

std::string ProblemReportStatus(const ArchiveResult& r, const std::vector<std::string>& missing) {
  // Lines are separated with "\r\n". The names left out follow on one line, separated by blanks,
  // as they were given.
  std::string s = r.ok ? "Send file : " + r.archive : "Not sent: " + r.error;
  if (!missing.empty()) {
    s += "\r\nLeft out (not found):";
    for (const std::string& m : missing) s += " " + m;
  }
  return s;
}

}  // namespace tarvik
