/*
 * Context help, from F1 to page. HelpIndex reads context.map into a number-to-page map. PageFor
 * turns an entry into the path of an existing file, keeping any "#anchor". HelpWindow shows that
 * path in a text browser. HelpContextOf finds a widget's context by walking its parents, and
 * HelpKey catches F1 and hands the context to Prompts::help.
 */
#include "platform/help_window.h"

#include <QDialog>
#include <QKeyEvent>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <fstream>

#include <sys/stat.h>

#include "ide/prompts/prompts.h"

namespace tarvik {

namespace {
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

bool HelpIndex::Load(const std::string& dir) {
  dir_ = dir;
  // A reload always drops the old map, so a missing file leaves no entries at all.
  pages_.clear();
  std::ifstream in(dir + "/context.map");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // stoi throws on text that is not a number or is out of int range; the empty catch skips that
    // line.
    try {
      size_t used = 0;
      std::string num = trim(line.substr(0, eq));
      int ctx = std::stoi(num, &used);
      // Rejects keys with trailing text, such as "12abc=page.html".
      if (used != num.size()) continue;
      std::string page = trim(line.substr(eq + 1));
      // Pages stay inside the help folder.
      if (page.empty() || page.find("..") != std::string::npos || page[0] == '/') continue;
      // A repeated number replaces the earlier page.
      pages_[ctx] = page;
    } catch (...) {
    }
  }
  return true;
}

std::string HelpIndex::PageFor(int context) const {
  auto it = pages_.find(context);
  if (it == pages_.end()) return {};
  std::string page = it->second, fragment;
  // For "topic.html#sec" only "topic.html" is checked, and the result is "<dir>/topic.html#sec".
  if (size_t hash = page.find('#'); hash != std::string::npos) {
    fragment = page.substr(hash);
    page.erase(hash);
  }
  std::string path = dir_ + "/" + page;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return path + fragment;
}

HelpWindow::HelpWindow(const std::string& helpDir, QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("HelpWindow");
  setWindowTitle("Tarvik Help");
  // The result is ignored: with no map every context is unmapped, and showContext shows the note
  // instead.
  index_.Load(helpDir);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("HelpBrowser");
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(640, 480);
}

bool HelpWindow::showContext(int context) {
  std::string page = index_.PageFor(context);
  if (page.empty()) {
    current_.clear();
    browser_->setHtml(QString("<p>No help page for topic %1.</p>").arg(context));
    return false;
  }
  current_ = page;
  std::string file = page, fragment;
  if (size_t hash = file.find('#'); hash != std::string::npos) {
    // hash + 1 drops the '#', because setFragment takes the anchor without it.
    fragment = file.substr(hash + 1);
    file.erase(hash);
  }
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(file));
  if (!fragment.empty()) url.setFragment(QString::fromStdString(fragment));
  browser_->setSource(url);
  return true;
}

int HelpContextOf(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    bool ok = false;
    const int ctx = w->property("helpContext").toInt(&ok);
    // Zero, negative and non-numeric properties count as none, and the walk stops at the window
    // edge.
    if (ok && ctx > 0) return ctx;
    if (w->isWindow()) break;
  }
  return 0;
}

HelpKey::HelpKey(Prompts& prompts, int fallbackContext, QObject* parent)
    : QObject(parent), prompts_(prompts), fallback_(fallbackContext) {}

bool HelpKey::eventFilter(QObject* watched, QEvent* e) {
  // Only F1 without modifiers on a widget is taken; every other event passes through.
  if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->key() != Qt::Key_F1 ||
      static_cast<QKeyEvent*>(e)->modifiers() != Qt::NoModifier || !watched->isWidgetType())
    return QObject::eventFilter(watched, e);
  const auto* w = static_cast<QWidget*>(watched);
  int ctx = HelpContextOf(w);
  // In a dialog without a context F1 goes on to the dialog; any other window uses the fallback.
  if (ctx == 0 && !qobject_cast<const QDialog*>(w->window())) ctx = fallback_;
  if (ctx == 0) return QObject::eventFilter(watched, e);
  prompts_.help(ctx);
  // Returning true consumes the key, so the focused widget never sees F1.
  return true;
}

}  // namespace tarvik
