// Small helpers of the project windows: text between std::string and Qt, and
// a widget named (for its form's field name) where it is made.
#pragma once

#include <QString>
#include <string>

namespace tarvik::project_windows {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

}  // namespace tarvik::project_windows
