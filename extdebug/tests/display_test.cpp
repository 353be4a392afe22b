// Which platform the library asks Qt for, and when it refuses instead: the
// decision over fake probes, then a host program on a display nobody serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "extdebug/display_probe.h"

namespace tarvik::extdebug {
namespace {

// Each case gives the environment and the fake probe results; an empty expected platform means the
// library passes no -platform and leaves QT_QPA_PLATFORM to Qt.
TEST(DisplayChoice, ReachableDisplaysOnly) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool xUp, waylandUp, waylandPlugin;
    bool usable;
    const char* platform;  // when usable
    const char* reason;    // part of the reason when not
  } cases[] = {
      {"x up", {{"DISPLAY", ":0"}}, true, false, false, true, "xcb", ""},
      {"x down", {{"DISPLAY", ":97"}}, false, false, false, false, "", "cannot open the display \":97\""},
      {"nothing set", {}, true, true, true, false, "", "no display"},
      {"x down, wayland up",
       {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, true, true, true, "wayland", ""},
      {"wayland up without its plugin",
       {{"WAYLAND_DISPLAY", "wayland-0"}}, false, true, false, false, "", "no platform plugin for Wayland"},
      {"wayland down", {{"WAYLAND_DISPLAY", "wayland-9"}}, false, false, true, false, "",
       "cannot reach the Wayland display \"wayland-9\""},
      {"named offscreen", {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":97"}}, false, false, false,
       true, "", ""},
      {"named xcb, x down", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":97"}}, false, false, false,
       false, "", "QT_QPA_PLATFORM=xcb: cannot open the display \":97\""},
      {"named xcb without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}}, true, false, false, false, "",
       "DISPLAY is not set"},
      {"named list falls through", {{"QT_QPA_PLATFORM", "wayland;xcb:nograb"}, {"DISPLAY", ":0"}},
       true, false, false, true, "", ""},
      {"named plugin missing", {{"QT_QPA_PLATFORM", "bogus"}}, true, false, false, false, "",
       "QT_QPA_PLATFORM=bogus: Qt has no platform plugin \"bogus\""},
      {"named device missing", {{"QT_QPA_PLATFORM", "eglfs"}, {"DISPLAY", ":0"}}, true, false, false,
       false, "", "\"eglfs\" needs a display device"},
      {"unusable falls through", {{"QT_QPA_PLATFORM", "bogus;offscreen"}}, false, false, false, true,
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayProbes probes;
    // The X probe answers xUp for any display name; the Wayland probe answers waylandUp for any
    // socket.
    probes.x = [&](const std::string&, std::string&) { return c.xUp; };
    probes.wayland = [&](const std::string&, const std::string&, std::string&) {
      return c.waylandUp;
    };
    // The xcb plugin is always present, while any other name, Wayland among them, is present only
    // when waylandPlugin is set.
    probes.plugin = [&](const std::string& p) { return p == "xcb" || c.waylandPlugin; };
    // Only "offscreen" passes. For eglfs the reason is longer than the table's text, and every
    // other name gets the missing-plugin reason.
    probes.other = [&](const std::string& p, const std::string&, std::string& why) {
      if (p == "offscreen") return true;
      why = p == "eglfs" ? "\"eglfs\" needs a display device: no DRM device (/dev/dri/card*)"
                         : "Qt has no platform plugin \"" + p + "\"";
      return false;
    };
    const DisplayChoice d = ChooseDisplay(
        [&](const char* n) {
          auto it = c.env.find(n);
          return it == c.env.end() ? std::string() : it->second;
        },
        probes);
    EXPECT_EQ(d.usable, c.usable) << d.reason;
    if (c.usable) EXPECT_EQ(d.platform, c.platform);
    else EXPECT_NE(d.reason.find(c.reason), std::string::npos) << d.reason;
  }
}

TEST(DisplayChoice, SystemProbesOnNothing) {
  // The environment argument is left out here. With a plugin directory that does not exist, the
  // real probes find no plugin at all.
  const DisplayProbes probes = SystemDisplayProbes({"/nonexistent"});
  std::string why;
  // With no such Wayland socket, the probe fails and fills in a reason.
  EXPECT_FALSE(probes.wayland("no-such-wayland-socket", "/nonexistent", why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(probes.plugin("xcb"));
  EXPECT_FALSE(probes.other("offscreen", "", why));
  // Without any plugin, even offscreen fails, with the exact missing-plugin reason.
  EXPECT_EQ(why, "Qt has no platform plugin \"offscreen\"");
}

// A plugin file that is there but does not load.
TEST(DisplayChoice, SystemProbesOnBrokenPlugins) {
  const std::string dir = testing::TempDir() + "display-probe-plugins";
  std::filesystem::create_directories(dir);
  // The plugin file is named libqbroken.so for the platform name "broken", and its content is
  // plain text.
  std::ofstream(dir + "/libqbroken.so") << "not a library";
  // Every environment variable reads as empty for these probes.
  const DisplayProbes probes = SystemDisplayProbes({dir}, [](const char*) { return std::string(); });
  std::string why;
  EXPECT_FALSE(probes.other("broken", "", why));
  // rfind at position 0 tests that the reason starts with this phrase.
  EXPECT_EQ(why.rfind("the platform plugin \"broken\" cannot be loaded", 0), 0u) << why;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::extdebug
