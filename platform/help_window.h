// Context help: HTML pages under the installation's help/ folder and a map
// "context.map" of lines "number=page.html".
#pragma once

#include <map>
#include <string>

#include <QWidget>

class QTextBrowser;

namespace tarvik {

class Prompts;

class HelpIndex {
 public:
  // Reads <dir>/context.map; false when it is missing or unreadable.
  bool Load(const std::string& dir);
  // Full path of the page for a context, or "" when none is mapped or the page is missing.
  std::string PageFor(int context) const;
  const std::string& dir() const { return dir_; }
  const std::map<int, std::string>& entries() const { return pages_; }

 private:
  std::string dir_;
  std::map<int, std::string> pages_;
};

class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HelpWindow(const std::string& helpDir, QWidget* parent = nullptr);
  // Shows the page of a context; false (and a short note in the window) when none exists.
  bool showContext(int context);
  std::string currentPage() const { return current_; }

 private:
  HelpIndex index_;
  QTextBrowser* browser_;
  std::string current_;
};

// The help context of a widget: its own "helpContext" property, else the one
// of the nearest parent within the same window; 0 when none has one.
int HelpContextOf(const QWidget* w);

// F1 anywhere in the program (installed on the application): the page of the
// focused widget's context. A dialog without one keeps the key for its own
// handler; any other window falls back to `fallbackContext` (the contents).
class HelpKey : public QObject {
 public:
  HelpKey(Prompts& prompts, int fallbackContext, QObject* parent = nullptr);
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  Prompts& prompts_;
  int fallback_;
};

}  // namespace tarvik
