/*
 * Decides, before Qt is started, whether the platform Qt would pick can actually be reached.
 * ChooseDisplay reads the environment through a callback and tests each candidate with the
 * DisplayProbes functions. SystemDisplayProbes fills those functions with real checks: loading
 * libxcb and connecting to X, connecting to the Wayland socket, and for display-less platforms
 * finding and loading the plugin file and opening the DRM or framebuffer device it draws on. The
 * reason for each failed candidate is joined with "; " into DisplayChoice::reason.
 */
#include "extdebug/display_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tarvik::extdebug {

namespace {

// Empty fields are kept: "a;;b" gives "a", "", "b"; "a;" gives "a", ""; and an empty string gives
// one empty field, which callers skip.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  while (start <= s.size()) {
    const auto end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

void addReason(std::string& all, const std::string& one) {
  // Empty reasons are dropped, so the "; " separators never appear twice or at either end.
  if (one.empty()) return;
  if (!all.empty()) all += "; ";
  all += one;
}

}  // namespace

DisplayChoice ChooseDisplay(const std::function<std::string(const char*)>& env,
                            const DisplayProbes& probes) {
  DisplayChoice c;
  const std::string display = env("DISPLAY");
  const std::string wayland = env("WAYLAND_DISPLAY");
  const std::string runtime = env("XDG_RUNTIME_DIR");
  // The checks run in this order: variable set, server answers, plugin present. The first failure
  // appends its reason and ends the attempt.
  auto tryX = [&](std::string& reasons) {
    std::string why;
    if (display.empty()) {
      addReason(reasons, "DISPLAY is not set");
      return false;
    }
    if (!probes.x(display, why)) {
      addReason(reasons, "cannot open the display \"" + display + "\"" +
                             (why.empty() ? "" : " (" + why + ")"));
      return false;
    }
    if (!probes.plugin("xcb")) {
      addReason(reasons, "Qt has no platform plugin for X (xcb)");
      return false;
    }
    return true;
  };
  auto tryWayland = [&](std::string& reasons) {
    std::string why;
    if (wayland.empty()) {
      addReason(reasons, "WAYLAND_DISPLAY is not set");
      return false;
    }
    if (!probes.wayland(wayland, runtime, why)) {
      addReason(reasons, "cannot reach the Wayland display \"" + wayland + "\"" +
                             (why.empty() ? "" : " (" + why + ")"));
      return false;
    }
    if (!probes.plugin("wayland")) {
      addReason(reasons, "Qt has no platform plugin for Wayland");
      return false;
    }
    return true;
  };

  // Named by the user: Qt tries the entries in order ("wayland;xcb"), each with
  // its own options after ':'. The display-less ones need no check.
  const std::string named = env("QT_QPA_PLATFORM");
  // When QT_QPA_PLATFORM is set, only its entries are tried and DISPLAY or WAYLAND_DISPLAY alone
  // is not used as a fallback. A success returns no platform name, so Qt reads the variable
  // itself.
  if (!named.empty()) {
    std::string reasons;
    for (const std::string& entry : split(named, ';')) {
      // "wayland-egl:opt" gives the name "wayland-egl"; an entry without ':' is its own name.
      const std::string name = entry.substr(0, entry.find(':'));
      if (name.empty()) continue;
      if (name == "xcb") {
        if (tryX(reasons)) return {true, {}, {}};
      } else if (name.rfind("wayland", 0) == 0) {
        if (tryWayland(reasons)) return {true, {}, {}};
      } else {
        // Display-less, but its plugin may be missing or its device absent.
        std::string why;
        // "linuxfb:fb=/dev/fb1" gives the options "fb=/dev/fb1"; a bare "vnc" gives "".
        const std::string options = entry.size() > name.size() ? entry.substr(name.size() + 1) : "";
        // Without an `other` probe, display-less names are accepted unchecked. A failure with an
        // empty reason adds nothing.
        if (!probes.other || probes.other(name, options, why)) return {true, {}, {}};
        addReason(reasons, why);
      }
    }
    // Reached only when every entry failed, e.g. "QT_QPA_PLATFORM=xcb: DISPLAY is not set".
    c.reason = "QT_QPA_PLATFORM=" + named + ": " + reasons;
    return c;
  }
  if (display.empty() && wayland.empty()) {
    c.reason = "no display (neither DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set)";
    return c;
  }
  std::string reasons;
  // X is tried before Wayland when both are set. The platform is named so it can be passed as
  // "-platform". A failed X attempt keeps its reason in case Wayland fails too.
  if (!display.empty() && tryX(reasons)) return {true, "xcb", {}};
  if (!wayland.empty() && tryWayland(reasons)) return {true, "wayland", {}};
  c.reason = reasons;
  return c;
}

namespace {

// A device opens for reading and writing, as the plugin would open it.
bool deviceOpens(const std::string& path, std::string& why) {
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal. The descriptor is
  // closed again at once.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

// The first DRM card that opens (what eglfs and its kin draw on).
bool drmCardOpens(std::string& why) {
  // The reason from the first card that failed is kept. The first card that opens, in readdir
  // order, ends the search.
  std::string first;
  if (DIR* dir = ::opendir("/dev/dri")) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind("card", 0) != 0) continue;
      std::string w;
      if (deviceOpens("/dev/dri/" + name, w)) {
        ::closedir(dir);
        return true;
      }
      if (first.empty()) first = w;
    }
    ::closedir(dir);
  }
  why = first.empty() ? "no DRM device (/dev/dri/card*)" : "no DRM device opens (" + first + ")";
  return false;
}

// Opens and closes a connection to the X display.
bool XDisplayAnswers(const std::string& name, std::string& why) {
  // Kept loaded: Qt's xcb plugin loads the same library right after.
  void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!xcb) {
    why = "libxcb.so.1 cannot be loaded";
    return false;
  }
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  // The symbols are looked up by name because the library is loaded at run time, not linked.
  auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  if (!connect || !hasError || !disconnect) {
    why = "libxcb.so.1 lacks xcb_connect";
    return false;
  }
  void* c = connect(name.c_str(), nullptr);
  // A null connection counts as a failure. Any nonzero code without its own message below gets the
  // general reason.
  const int error = c ? hasError(c) : 1;
  if (c) disconnect(c);
  if (error == 5) why = "not a display name";  // XCB_CONN_CLOSED_PARSE_ERR
  else if (error == 6) why = "no such screen";  // XCB_CONN_CLOSED_INVALID_SCREEN
  else if (error != 0) why = "no X server answers there, or it refused the connection";
  return error == 0;
}

// A relative name is joined to the runtime directory, so "wayland-0" becomes
// "<runtimeDir>/wayland-0". ChooseDisplay only calls this with a non-empty name.
bool WaylandSocketConnects(const std::string& name, const std::string& runtimeDir, std::string& why) {
  std::string path = name;
  if (path[0] != '/') {
    if (runtimeDir.empty()) {
      why = "XDG_RUNTIME_DIR is not set";
      return false;
    }
    path = runtimeDir + "/" + name;
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path of exactly its size is refused.
  if (path.size() >= sizeof a.sun_path) {
    why = "socket path too long";
    return false;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok) why = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

// A platform without a display server: its plugin loads and its device opens.
bool PlatformUsable(const std::vector<std::string>& dirs, const std::function<std::string(const char*)>& env,
                    const std::string& platform, const std::string& options, std::string& why) {
  // Lowercased for the file name: "EGLFS" looks for libqeglfs.so. The first directory in `dirs`
  // holding a readable file wins.
  std::string key = platform;
  for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string file;
  for (const std::string& d : dirs) {
    const std::string f = d + "/libq" + key + ".so";
    if (::access(f.c_str(), R_OK) == 0) {
      file = f;
      break;
    }
  }
  if (file.empty()) {
    why = "Qt has no platform plugin \"" + platform + "\"";
    return false;
  }
  // Loaded as Qt would load it (and kept: Qt takes the same one next).
  if (!::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
    const char* e = ::dlerror();
    why = "the platform plugin \"" + platform + "\" cannot be loaded" + (e ? std::string(" (") + e + ")" : "");
    return false;
  }
  std::string w;
  auto option = [&](const std::string& name) -> std::string {
    // "linuxfb:fb=/dev/fb1:size=800x600": the value of one option, "" when absent.
    for (const std::string& o : split(options, ':'))
      if (o.rfind(name + "=", 0) == 0) return o.substr(name.size() + 1);
    return {};
  };
  // `env` may be empty, and then QT_QPA_FB_DRM counts as unset. Any value other than "" or "0"
  // makes linuxfb draw through DRM.
  const std::string fbDrm = env ? env("QT_QPA_FB_DRM") : "";
  // The plugins Qt ends the process for when their device is missing.
  const bool needsDrm = key == "eglfs" || key == "minimalegl" ||
                        (key == "linuxfb" && !fbDrm.empty() && fbDrm != "0");
  if (needsDrm && !drmCardOpens(w)) {
    why = "\"" + platform + "\" needs a display device: " + w;
    return false;
  }
  // linuxfb without DRM opens its "fb=" option, or /dev/fb0 when none is given. Other display-less
  // platforms, such as offscreen or vnc, need only the plugin to load.
  if (key == "linuxfb" && !needsDrm) {
    const std::string fb = option("fb").empty() ? "/dev/fb0" : option("fb");
    if (!deviceOpens(fb, w)) {
      why = "\"" + platform + "\" needs a framebuffer: " + w;
      return false;
    }
  }
  return true;
}

bool PluginInstalled(const std::vector<std::string>& dirs, const std::string& platform) {
  // Any platform other than "xcb" is looked up as Wayland. A file name that merely begins with the
  // prefix counts, so libqwayland-egl.so is a match.
  const std::string prefix = platform == "xcb" ? "libqxcb" : "libqwayland";
  for (const std::string& d : dirs) {
    DIR* dir = ::opendir(d.c_str());
    if (!dir) continue;
    bool found = false;
    while (dirent* e = ::readdir(dir))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) found = true;
    ::closedir(dir);
    if (found) return true;
  }
  return false;
}

}  // namespace

DisplayProbes SystemDisplayProbes(std::vector<std::string> pluginDirs,
                                  std::function<std::string(const char*)> env) {
  DisplayProbes p;
  p.x = XDisplayAnswers;
  p.wayland = WaylandSocketConnects;
  // `other` takes a copy of pluginDirs before `plugin` moves them away. Doing these in the
  // opposite order would leave `other` with an empty list.
  p.other = [dirs = pluginDirs, env](const std::string& platform, const std::string& options,
                                      std::string& why) { return PlatformUsable(dirs, env, platform, options, why); };
  p.plugin = [dirs = std::move(pluginDirs)](const std::string& platform) { return PluginInstalled(dirs, platform); };
  return p;
}

}  // namespace tarvik::extdebug
