#include "platform/qt_prompts.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace tarvik {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// A prompt shows the normal cursor even when a command set the hourglass.
class NormalCursor {
 public:
  NormalCursor() : on_(QApplication::overrideCursor() != nullptr) {
    if (on_) QApplication::setOverrideCursor(Qt::ArrowCursor);
  }
  ~NormalCursor() {
    if (on_) QApplication::restoreOverrideCursor();
  }
  NormalCursor(const NormalCursor&) = delete;
  NormalCursor& operator=(const NormalCursor&) = delete;

 private:
  bool on_;
};
}  // namespace

int TitleRoom(const QString& title) {
  // Title bars use a bold face of about the program's size; the frame's
  // buttons and borders take the rest.
  QFont f = QApplication::font();
  f.setBold(true);
  return QFontMetrics(f).horizontalAdvance(title) + 140;
}

QString ToQtFilter(const std::string& filter) {
  QStringList parts = q(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    out << parts[i] + " (" + patterns + ")";
  }
  if (parts.size() % 2 == 1 && !parts.back().isEmpty()) out << parts.back();
  return out.join(";;");
}

QtPrompts::QtPrompts(QWidget* parent, std::string helpDir)
    : parent_(parent), helpDir_(std::move(helpDir)) {}

QWidget* QtPrompts::dialogParent() const {
  if (const void* o = owner()) return static_cast<QWidget*>(const_cast<void*>(o));
  // A modal window that named no owner still must not have its prompts
  // opened behind it.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return parent_;
}

PromptAnswer QtPrompts::message(const std::string& caption, const std::string& text,
                                PromptIcon icon, PromptButtons buttons) {
  return choose(caption, text, icon, buttons, {}).answer;
}

PromptChoice QtPrompts::choose(const std::string& caption, const std::string& text, PromptIcon icon,
                               PromptButtons buttons, const std::vector<std::string>& own) {
  NormalCursor cursor;
  QMessageBox box(dialogParent());
  box.setWindowTitle(q(caption));
  QString t = q(text);
  t.replace("\r\n", "\n");
  box.setText(t);
  switch (icon) {
    case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
    case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case PromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
    case PromptIcon::None: break;
  }
  switch (buttons) {
    case PromptButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case PromptButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case PromptButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case PromptButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  std::vector<QAbstractButton*> ownButtons;
  for (const std::string& label : own) ownButtons.push_back(box.addButton(q(label), QMessageBox::ActionRole));
  // A message box sizes itself by its text: a spacer across its grid (added
  // last, as every change above lays the grid out anew) keeps the whole
  // caption readable.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(TitleRoom(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  const int clicked = box.exec();
  for (std::size_t i = 0; i < ownButtons.size(); ++i)
    if (box.clickedButton() == ownButtons[i]) return {PromptAnswer::Cancel, static_cast<int>(i)};
  switch (clicked) {
    case QMessageBox::Yes: return {PromptAnswer::Yes, -1};
    case QMessageBox::No: return {PromptAnswer::No, -1};
    case QMessageBox::Ok: return {PromptAnswer::Ok, -1};
    default: return {buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Cancel, -1};
  }
}

std::optional<std::string> QtPrompts::input(const std::string& caption, const std::string& label,
                                            const std::string& initial) {
  NormalCursor cursor;
  QInputDialog dlg(dialogParent());
  dlg.setWindowTitle(q(caption));
  dlg.setLabelText(q(label));
  dlg.setInputMode(QInputDialog::TextInput);
  dlg.setTextValue(q(initial));
  // The box is narrow by itself; its title ("Change working register
  // value(Hex value)") must not be cut. Its layout fixes its width from its
  // parts, so the edit is the part made wide enough.
  if (auto* edit = dlg.findChild<QLineEdit*>()) edit->setMinimumWidth(TitleRoom(dlg.windowTitle()) - 24);
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.textValue().toStdString();
}

std::optional<std::string> QtPrompts::openFile(const std::string& title, const std::string& filter,
                                               const std::string& dir, const std::string& fileName) {
  NormalCursor cursor;
  QString start = q(dir);
  if (!fileName.empty() && fileName.find('*') == std::string::npos) start += "/" + q(fileName);
  QString f = QFileDialog::getOpenFileName(dialogParent(), q(title), start, ToQtFilter(filter));
  if (f.isEmpty()) return std::nullopt;
  return f.toStdString();
}

std::optional<std::string> QtPrompts::saveFile(const std::string& title, const std::string& filter,
                                               const std::string& dir, const std::string& fileName) {
  NormalCursor cursor;
  QString start = q(dir);
  if (!fileName.empty()) start += "/" + q(fileName);
  QString f = QFileDialog::getSaveFileName(dialogParent(), q(title), start, ToQtFilter(filter));
  if (f.isEmpty()) return std::nullopt;
  return f.toStdString();
}

std::optional<std::uint32_t> QtPrompts::color(const std::string& caption, std::uint32_t initial) {
  NormalCursor cursor;
  QColor c = QColorDialog::getColor(QColor(initial & 0xFF, (initial >> 8) & 0xFF, (initial >> 16) & 0xFF),
                                    dialogParent(), q(caption));
  if (!c.isValid()) return std::nullopt;
  return static_cast<std::uint32_t>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

std::optional<FontChoice> QtPrompts::font(const std::string& caption, const FontChoice& initial,
                                          bool fixedPitchOnly) {
  NormalCursor cursor;
  QFont f(q(initial.family), initial.pointSize);
  f.setBold(initial.bold);
  f.setItalic(initial.italic);
  f.setUnderline(initial.underline);
  f.setStrikeOut(initial.strikeOut);
  bool ok = false;
  QFontDialog::FontDialogOptions opts;
  if (fixedPitchOnly) opts |= QFontDialog::MonospacedFonts;
  QFont r = QFontDialog::getFont(&ok, f, dialogParent(), q(caption), opts);
  if (!ok) return std::nullopt;
  FontChoice c;
  c.family = r.family().toStdString();
  c.pointSize = r.pointSize() > 0 ? r.pointSize() : initial.pointSize;
  c.bold = r.bold();
  c.italic = r.italic();
  c.underline = r.underline();
  c.strikeOut = r.strikeOut();
  return c;
}

void QtPrompts::beep() { QApplication::beep(); }

bool QtPrompts::startProgram(const std::string& program, const std::vector<std::string>& args,
                             std::string* error) {
  QStringList a;
  for (const auto& s : args) a << q(s);
  if (QProcess::startDetached(q(program), a)) return true;
  if (error) *error = "Cannot start \"" + program + "\"";
  return false;
}

bool QtPrompts::openDocument(const std::string& path, std::string* error) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(q(path)))) return true;
  if (error) *error = "Cannot open \"" + path + "\"";
  return false;
}

QtPrompts::~QtPrompts() { delete helpWindow_.data(); }

void QtPrompts::help(int context) {
  // Asked from a modal dialog, Help belongs to that dialog: a window outside
  // it would open behind it and take no input until it closed. As its child
  // window Help shows above it and can be used and closed while it is open.
  QWidget* owner = QApplication::activeModalWidget();
  // Over a dialog that stays on top, Help has to stay on top as well.
  Qt::WindowFlags flags = Qt::Window;
  if (owner && (owner->windowFlags() & Qt::WindowStaysOnTopHint)) flags |= Qt::WindowStaysOnTopHint;
  if (helpWindow_ && helpWindow_->parentWidget() != owner) {
    const QRect where = helpWindow_->geometry();
    helpWindow_->setParent(owner, flags);
    helpWindow_->setGeometry(where);
  }
  if (!helpWindow_) {
    helpWindow_ = new HelpWindow(helpDir_, owner);
    helpWindow_->setWindowFlags(flags);
    helpWindow_->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the program even while Help is open.
    helpWindow_->setAttribute(Qt::WA_QuitOnClose, false);
  }
  // Shown (and so laid out) before the page is set: a topic's anchor can only
  // be scrolled to in a browser that has its size.
  helpWindow_->show();
  helpWindow_->showContext(context);
  helpWindow_->raise();
  helpWindow_->activateWindow();
}

}  // namespace tarvik
