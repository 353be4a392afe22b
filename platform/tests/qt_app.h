// One QApplication for a window test program, created on first use with a
// private runtime directory (the offscreen platform wants one).
#pragma once

#include <QApplication>
#include <cstdlib>
#include <string>

namespace tarvik::testing {

inline QApplication& App() {
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static std::string runtimeDir = [] {
      char tmpl[] = "/tmp/tarvik-xdg-XXXXXX";
      const char* d = ::mkdtemp(tmpl);
      return std::string(d ? d : "/tmp");
    }();
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    static int argc = 1;
    static char name[] = "tarvik-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace tarvik::testing
