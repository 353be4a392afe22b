/*
 * Path helpers for the IDE. DirName, BaseName, JoinPath and NormalizePath work on slash-separated
 * text and never touch the disk. FileExists, DirExists and ListMatching check and list through the
 * file system. Other helpers find the places the IDE starts from: program directory, installation
 * root, user configuration directory and serial ports. Case-insensitive lookup and host-path
 * conversion go to the tools' shared kor functions, so the IDE and the tools resolve the same
 * names.
 */
#include "ide/workspace/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ide/workspace/ini.h"
#include "tools/common/paths.h"

namespace tarvik {

// The host-path rules are the tools' own, so the IDE finds exactly the files they name.
std::string ToSlashes(std::string_view path) { return kor::toSlash(path); }

bool HasDriveLetter(std::string_view path) { return kor::hasDriveLetter(path); }

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With no slash the result is "" (not "."), so JoinPath with it leaves a bare name as it is; "/x"
// gives "/".
std::string DirName(const std::string& path) {
  auto s = path.find_last_of('/');
  if (s == std::string::npos) return "";
  if (s == 0) return "/";
  return path.substr(0, s);
}

std::string BaseName(const std::string& path) {
  auto s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // An absolute name ignores dir: JoinPath("/a", "/b") gives "/b".
  if (!name.empty() && name[0] == '/') return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string NormalizePath(const std::string& path) {
  bool abs = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // Using i <= size also handles the text after the last slash. Empty parts from "//" or a
  // trailing '/' are skipped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string c = path.substr(i, j - i);
    if (c.empty() || c == ".") {
    } else if (c == "..") {
      // ".." removes the previous part unless there is none or that part is itself "..". Relative
      // paths keep the surplus and absolute ones drop it at the root: "a/../../b" gives "../b",
      // and "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!abs)
        parts.push_back("..");
    } else {
      parts.push_back(c);
    }
    i = j + 1;
  }
  if (parts.empty()) return abs ? "/" : ".";
  std::string r;
  for (const std::string& c : parts) {
    if (abs || !r.empty()) r.push_back('/');
    r.append(c);
  }
  return r;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return NormalizePath(path);
  char buf[PATH_MAX];
  // Without a current directory the path stays relative and is only normalized.
  if (!::getcwd(buf, sizeof buf)) return NormalizePath(path);
  return NormalizePath(JoinPath(buf, path));
}

namespace {

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> r;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return r;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") r.push_back(n);
  }
  ::closedir(d);
  return r;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  std::string ua = ToUpper(a), ub = ToUpper(b);
  if (ua != ub) return ua < ub;
  return a < b;  // a stable order for names that differ only in case
}

}  // namespace

std::string FindFileNoCase(const std::string& path) {
  return kor::resolveCaseInsensitive(path).value_or(std::string());
}

bool WildcardMatchNoCase(std::string_view p, std::string_view n) {
  // Iterative match with one back-track point for the last '*'.
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  // For pattern "5*.dev" against "57C01.DEV", '*' first matches nothing. Each later mismatch moves
  // mark one character on and retries the pattern from just after the '*'.
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || up(p[pi]) == up(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing '*'s match an empty rest, so "a*" matches "a"; an empty pattern matches only an empty
  // name.
  return pi == p.size();
}

std::vector<std::string> ListMatching(const std::string& dir, std::string_view pattern) {
  std::vector<std::string> r;
  // The directory itself is found case-insensitively; an unresolved directory gives an empty list.
  // Only entries that are not directories are kept, and they are sorted without regard to case.
  std::string real = FindFileNoCase(dir);
  if (real.empty()) return r;
  for (const std::string& n : ListDir(real))
    if (WildcardMatchNoCase(pattern, n) && FileExists(JoinPath(real, n))) r.push_back(n);
  std::sort(r.begin(), r.end(), LessNoCase);
  return r;
}

std::string ProgramDir() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so one byte is kept free and buf[n] is set by hand. A failed
  // or empty read gives ".".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return DirName(buf);
}

std::string InstallationRoot() {
  if (const char* r = std::getenv("TARVIK_ROOT"); r && *r) {
    // Trailing slashes are removed, but "/" alone is kept.
    std::string s = r;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
  // This is the parent of the program's directory: an executable at /opt/t/bin/ide gives /opt/t.
  return DirName(ProgramDir());
}

// XDG_CONFIG_HOME counts only when it is absolute. Otherwise the result is HOME/.config/tarvik, or
// ./.config/tarvik when HOME is unset or empty.
std::string UserConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/')
    return JoinPath(x, "tarvik");
  const char* h = std::getenv("HOME");
  return JoinPath(JoinPath(h && *h ? h : ".", ".config"), "tarvik");
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  if (DirExists(path)) return true;
  std::string parent = DirName(path);
  // parent != path stops the recursion at "/", whose DirName is itself. A single relative name has
  // an empty parent and is created directly.
  if (!parent.empty() && parent != path && !DirExists(parent) && !MakeDirs(parent)) return false;
  // A failed mkdir still counts as success when the directory exists by then, for example if
  // another process created it in between.
  return ::mkdir(path.c_str(), 0777) == 0 || DirExists(path);
}

// The whole source is held in memory, so a file over ReadFileBytes' size limit cannot be copied.
bool CopyFileAtomic(const std::string& from, const std::string& to, std::string* error) {
  std::string bytes;
  if (!ReadFileBytes(from, &bytes, error)) return false;
  return WriteFileAtomic(to, bytes, error);
}

std::vector<std::string> FindSerialPorts() {
  std::vector<std::string> usb, uart;
  for (const std::string& n : ListDir("/dev")) {
    // USB and ACM adapters come first, then the ttyS nodes that have a UART; n.size() > 4 skips a
    // bare "ttyS".
    if (n.rfind("ttyUSB", 0) == 0 || n.rfind("ttyACM", 0) == 0) usb.push_back("/dev/" + n);
    else if (n.rfind("ttyS", 0) == 0 && n.size() > 4) {
      // Most ttyS nodes have no UART; the kernel lists a real one with a
      // non-zero port type in sysfs.
      std::string type;
      std::string t = "/sys/class/tty/" + n + "/type";
      if (ReadFileBytes(t, &type) && Trim(type) != "0" && !Trim(type).empty())
        uart.push_back("/dev/" + n);
    }
  }
  // Shorter names sort first, so numbers order by value within a prefix: ttyUSB2 comes before
  // ttyUSB10.
  auto byNumber = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  };
  std::sort(usb.begin(), usb.end(), byNumber);
  std::sort(uart.begin(), uart.end(), byNumber);
  usb.insert(usb.end(), uart.begin(), uart.end());
  return usb;
}

// Only a USB or ACM port becomes the default; with none found, the literal "SIM" is returned.
std::string DefaultPortName() {
  for (const std::string& p : FindSerialPorts())
    if (p.find("ttyUSB") != std::string::npos || p.find("ttyACM") != std::string::npos) return p;
  return "SIM";
}

}  // namespace tarvik
