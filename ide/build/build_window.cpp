#include "ide/build/build_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "ide/prompts/prompts.h"

namespace tarvik {

TShowCompF::TShowCompF(Prompts& prompts, QWidget* parent) : QWidget(parent), prompts_(prompts) {
  setObjectName("TShowCompF");
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("ResultMemo");
  memo_->setReadOnly(true);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setFont(QFont("Monospace"));
  // The memo shows no caret.
  memo_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  memo_->installEventFilter(this);
  layout->addWidget(memo_);

  auto* panel = new QHBoxLayout;
  panel->addStretch();
  close_ = new QPushButton("&Close", this);
  close_->setObjectName("BitBtn2");
  close_->setDefault(true);
  help_ = new QPushButton("&Help", this);
  help_->setObjectName("BitBtn1");
  panel->addWidget(close_);
  panel->addWidget(help_);
  layout->addLayout(panel);

  timer_ = new QTimer(this);
  timer_->setObjectName("Timer1");
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] {
    flushPartial();
    flush();
    QTextCursor c(memo_->document());
    c.movePosition(QTextCursor::End);
    c.insertText(". ");
  });
  // Lines reach the memo a few times a second at most: a tool that writes
  // fast must not make the window lay out and repaint for every line.
  flushTimer_ = new QTimer(this);
  flushTimer_->setSingleShot(true);
  flushTimer_->setInterval(100);
  connect(flushTimer_, &QTimer::timeout, this, &TShowCompF::flush);
  connect(close_, &QPushButton::clicked, this, &TShowCompF::closeWindow);
  connect(help_, &QPushButton::clicked, this, [this] { prompts_.help(helpContext()); });
  setProperty("helpContext", helpContext());
  resize(640, 400);
}

void TShowCompF::flushPartial() {
  if (partial_.empty()) return;
  pending_.push_back(std::move(partial_));
  partial_.clear();
  if (!flushTimer_->isActive()) flushTimer_->start();
}

void TShowCompF::addLine(const std::string& line) {
  flushPartial();
  pending_.push_back(line);
  if (!flushTimer_->isActive()) flushTimer_->start();
}

void TShowCompF::flush() {
  flushTimer_->stop();
  if (pending_.empty()) return;
  std::string all;
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (i) all += '\n';
    all += pending_[i];
  }
  pending_.clear();
  const QString text = QString::fromLocal8Bit(all.data(), static_cast<int>(all.size()));
  if (!started_) memo_->setPlainText(text);
  else memo_->appendPlainText(text);
  started_ = true;
  if (fitToLines_) fitWidth(text);
}

void TShowCompF::setFitToLines(bool on) {
  fitToLines_ = on;
  if (on) fitWidth(memo_->toPlainText());
}

void TShowCompF::fitWidth(const QString& lines) {
  const QFontMetrics fm(memo_->font());
  for (const QString& line : lines.split('\n')) longestLine_ = std::max(longestLine_, fm.horizontalAdvance(line));
  // The memo's text area holds the longest line; the rest of the window
  // (the memo's frame, margins and scroll bar, the layout, a document
  // frame) stays as wide as it is.
  const int textArea = memo_->viewport()->width() - 2 * static_cast<int>(memo_->document()->documentMargin());
  if (longestLine_ <= textArea) return;
  QWidget* outer = qobject_cast<QMdiSubWindow*>(parentWidget()) ? parentWidget() : this;
  // A tab or a maximized window has the whole area already.
  if (outer->isMaximized()) return;
  if (auto* frame = qobject_cast<QMdiSubWindow*>(outer); frame && frame->mdiArea() &&
                                                        frame->mdiArea()->viewMode() == QMdiArea::TabbedView)
    return;
  int room = 0;
  if (auto* frame = qobject_cast<QMdiSubWindow*>(outer); frame && frame->mdiArea())
    room = frame->mdiArea()->viewport()->width() - frame->x();
  else if (const QScreen* screen = outer->screen())
    room = screen->availableGeometry().right() - outer->x();
  const int wanted = outer->width() + longestLine_ - textArea;
  const int width = room > 0 ? std::min(wanted, std::max(room, outer->width())) : wanted;
  if (width > outer->width()) outer->resize(width, outer->height());
}

void TShowCompF::showEnd() {
  flushPartial();
  flush();
  memo_->moveCursor(QTextCursor::End);
  memo_->moveCursor(QTextCursor::StartOfLine);
  memo_->ensureCursorVisible();
  memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
  memo_->horizontalScrollBar()->setValue(0);
}

int TShowCompF::helpContext() const {
  const QString cap = windowTitle();
  return cap == "Make..." ? 125 : cap == "Compile..." ? 241 : 240;
}

void TShowCompF::changeEvent(QEvent* e) {
  // F1 anywhere in the window opens the same page as its help button.
  if (e->type() == QEvent::WindowTitleChange) setProperty("helpContext", helpContext());
  QWidget::changeEvent(e);
}

void TShowCompF::addOutput(std::string_view bytes) {
  // Whole lines go in with one call per piece of output: a tool that writes
  // thousands of lines must not cost thousands of appends.
  size_t lastNl = bytes.rfind('\n');
  if (lastNl == std::string_view::npos) {
    partial_.append(bytes);
    return;
  }
  std::string text;
  text.swap(partial_);
  text.append(bytes.substr(0, lastNl));
  partial_.assign(bytes.substr(lastNl + 1));
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'))) clean += text[i];
  addLine(clean);
}

void TShowCompF::setProgress(bool running) {
  if (running) {
    if (!timer_->isActive()) timer_->start();
  } else {
    // A run is over: what it wrote without a line end shows as its last line.
    flushPartial();
    timer_->stop();
  }
}

void TShowCompF::setCloseEnabled(bool on) {
  close_->setEnabled(on);
  if (on) close_->setFocus();
}

std::string TShowCompF::text() {
  flush();
  std::string t = memo_->toPlainText().toLocal8Bit().toStdString();
  if (!partial_.empty()) t += "\n" + partial_;
  return t;
}

void TShowCompF::closeWindow() {
  if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget())) frame->close();
  else close();
}

void TShowCompF::closeEvent(QCloseEvent* e) {
  timer_->stop();
  if (!closed_) {
    closed_ = true;
    if (onClose) onClose();
  }
  e->accept();
}

bool TShowCompF::eventFilter(QObject* o, QEvent* e) {
  if (o == memo_ && e->type() == QEvent::FocusIn) memo_->setCursorWidth(0);
  return QWidget::eventFilter(o, e);
}

}  // namespace tarvik
