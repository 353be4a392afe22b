// What the views' dialogs build the same way: the string conversions, edits
// that keep their text in upper case, and buttons that never take Return.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <string>

namespace tarvik::dialog_widgets {

inline QString q(const std::string& s) { return QString::fromStdString(s); }
inline std::string s(const QString& t) { return t.toStdString(); }

inline QLineEdit* upperEdit(const char* name, int maxLength, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setMaxLength(maxLength);
  QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString& t) {
    if (t != t.toUpper()) e->setText(t.toUpper());
  });
  return e;
}

inline QPushButton* button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

}  // namespace tarvik::dialog_widgets
