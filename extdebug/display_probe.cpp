#include "extdebug/display_probe.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvik::extdebug {

namespace {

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
  if (!named.empty()) {
    std::string reasons;
    for (const std::string& entry : split(named, ';')) {
      const std::string name = entry.substr(0, entry.find(':'));
      if (name.empty()) continue;
      if (name == "xcb") {
        if (tryX(reasons)) return {true, {}, {}};
      } else if (name.rfind("wayland", 0) == 0) {
        if (tryWayland(reasons)) return {true, {}, {}};
      } else {
        return {true, {}, {}};
      }
    }
    c.reason = "QT_QPA_PLATFORM=" + named + ": " + reasons;
    return c;
  }
  if (display.empty() && wayland.empty()) {
    c.reason = "no display (neither DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set)";
    return c;
  }
  std::string reasons;
  if (!display.empty() && tryX(reasons)) return {true, "xcb", {}};
  if (!wayland.empty() && tryWayland(reasons)) return {true, "wayland", {}};
  c.reason = reasons;
  return c;
}

DisplayProbes SystemDisplayProbes(std::vector<std::string> pluginDirs) {
  DisplayProbes p;
  p.x = [](const std::string& name, std::string& why) {
    // Kept loaded: Qt's xcb plugin loads the same library right after.
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!xcb) {
      why = "libxcb.so.1 cannot be loaded";
      return false;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect) {
      why = "libxcb.so.1 lacks xcb_connect";
      return false;
    }
    void* c = connect(name.c_str(), nullptr);
    const int error = c ? hasError(c) : 1;
    if (c) disconnect(c);
    if (error == 5) why = "not a display name";  // XCB_CONN_CLOSED_PARSE_ERR
    else if (error == 6) why = "no such screen";  // XCB_CONN_CLOSED_INVALID_SCREEN
    else if (error != 0) why = "no X server answers there, or it refused the connection";
    return error == 0;
  };
  p.wayland = [](const std::string& name, const std::string& runtimeDir, std::string& why) {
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
  };
  p.plugin = [dirs = std::move(pluginDirs)](const std::string& platform) {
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
  };
  return p;
}

}  // namespace tarvik::extdebug
