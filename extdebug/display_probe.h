// Whether the library may start its own Qt application: Qt aborts the whole
// process when the platform it is asked for cannot reach its display, and the
// process is a host program that is not ours. So the display is opened here
// first, and the library says why on standard error instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvik::extdebug {

struct DisplayProbes {
  // Opens and closes a connection to the X display `name`; false with the reason.
  std::function<bool(const std::string& name, std::string& why)> x;
  // Connects to the Wayland compositor's socket `name` (relative names under
  // `runtimeDir`); false with the reason.
  std::function<bool(const std::string& name, const std::string& runtimeDir, std::string& why)>
      wayland;
  // True when Qt has a platform plugin for `platform` ("xcb", "wayland").
  std::function<bool(const std::string& platform)> plugin;
  // Whether Qt can create a platform that needs no display server (offscreen,
  // minimal, eglfs, linuxfb, vnc...), `options` being what follows its name
  // after ':': its plugin is there and loads, and the device it draws on opens.
  // Qt aborts the process when it cannot; false with the reason.
  std::function<bool(const std::string& platform, const std::string& options, std::string& why)> other;
};

struct DisplayChoice {
  bool usable = false;
  std::string platform;  // for "-platform"; empty: left to Qt (QT_QPA_PLATFORM names it)
  std::string reason;    // why not, when not usable
};

// Picks the platform from the environment (QT_QPA_PLATFORM, DISPLAY,
// WAYLAND_DISPLAY, XDG_RUNTIME_DIR) as Qt would, and checks that it can be reached.
DisplayChoice ChooseDisplay(const std::function<std::string(const char*)>& env,
                            const DisplayProbes& probes);

// The real probes: libxcb loaded at run time (as Qt's own plugin loads it), a
// Unix socket connect, and the plugin files in `pluginDirs` (each a "platforms"
// folder), loaded, with the DRM or framebuffer device the plugin would open.
// `env` is read for the framebuffer plugin's device choice (QT_QPA_FB_DRM).
DisplayProbes SystemDisplayProbes(std::vector<std::string> pluginDirs,
                                  std::function<std::string(const char*)> env = {});

}  // namespace tarvik::extdebug
