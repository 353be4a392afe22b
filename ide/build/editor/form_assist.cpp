/*
 * Attaches to one source window's QScintilla control: it sets up the line-number and message
 * columns, indents each new line, explains refused edits on a read-only window, and shows the
 * assembler's messages while typing. Each text change bumps a version and restarts a single-shot
 * timer. When the timer fires, the manager's one LiveChecker sends the changed texts of the
 * loaded, uncut windows to the worker and asks for a check of this window. The result is queued
 * back to the GUI thread, handed to each window whose checked path matches, and painted only if
 * its version is still current. Painting keeps marker handles with their messages for the gutter
 * tool tips and the status bar's count.
 */
#include "ide/build/editor/form_assist.h"

#include <Qsci/qsciscintilla.h>

#include <QEvent>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <filesystem>

#include "ide/build/editor/auto_indent.h"
#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"

namespace tarvik::editor {

namespace {

using SB = QsciScintillaBase;

constexpr int kLiveColumn = 12;  // pixels of the marks' column
const QColor kErrorColour(220, 0, 0);
const QColor kWarningColour(230, 140, 0);

// The gutter mark of a message: a disc with a cross for an error, a
// triangle with a bar for a warning.
QImage MarkImage(bool error) {
  QImage img(11, 11, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(error ? kErrorColour : kWarningColour);
  if (error) {
    p.drawEllipse(QRectF(0.5, 0.5, 10, 10));
    p.setPen(QPen(Qt::white, 1.6));
    p.drawLine(QPointF(3.5, 3.5), QPointF(7.5, 7.5));
    p.drawLine(QPointF(7.5, 3.5), QPointF(3.5, 7.5));
  } else {
    const QPointF tri[3] = {{5.5, 0.5}, {10.5, 10.5}, {0.5, 10.5}};
    p.drawPolygon(tri, 3);
    p.setPen(QPen(Qt::white, 1.4));
    p.drawLine(QPointF(5.5, 3.5), QPointF(5.5, 7));
    p.drawPoint(QPointF(5.5, 9));
  }
  return img;
}

// The open project's file, or an empty path when there is none or it is not open; it goes to the
// check beside the window's path.
std::string ProjectFileOf(EditorManager& m) {
  const ProjectSettings* p = m.project();
  return p && p->IsOpen() ? p->projectPath : std::string();
}

}  // namespace

// ---- the form's part

FormAssist::FormAssist(TSrcFormF& form, EditorManager& manager)
    : QObject(&form), form_(form), m_(manager), e_(form.NewEdit) {
  setObjectName("FormAssist");
  // Six margins: the classic gutter's 0 to 3, then the line numbers (4) and the message marks (5);
  // both new ones start at zero width and applySettings sizes them.
  e_->setMargins(6);
  e_->setMarginType(kLineNumberMargin, QsciScintilla::NumberMargin);
  e_->setMarginMarkerMask(kLineNumberMargin, 0);
  e_->setMarginSensitivity(kLineNumberMargin, false);
  e_->setMarginWidth(kLineNumberMargin, 0);
  e_->setMarginType(kLiveMargin, QsciScintilla::SymbolMargin);
  // Only the two message markers show in the live column; the line-number column's mask of 0 keeps
  // every marker out of it.
  e_->setMarginMarkerMask(kLiveMargin, (1 << kMarkerLiveError) | (1 << kMarkerLiveWarning));
  e_->setMarginSensitivity(kLiveMargin, false);
  e_->setMarginWidth(kLiveMargin, 0);
  e_->markerDefine(MarkImage(true), kMarkerLiveError);
  e_->markerDefine(MarkImage(false), kMarkerLiveWarning);
  e_->indicatorDefine(QsciScintilla::SquiggleIndicator, kIndicLiveError);
  e_->setIndicatorForegroundColor(kErrorColour, kIndicLiveError);
  e_->indicatorDefine(QsciScintilla::SquiggleIndicator, kIndicLiveWarning);
  e_->setIndicatorForegroundColor(kWarningColour, kIndicLiveWarning);

  // Single-shot and restarted on each change, so the check runs once typing has paused for
  // pauseMs.
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, [this] { LiveChecker::of(m_).submit(*this); });
  connect(e_, &QsciScintilla::textChanged, this, &FormAssist::textChanged);
  connect(e_, &QsciScintilla::linesChanged, this, &FormAssist::updateLineNumberWidth);
  connect(e_, &QsciScintillaBase::SCN_CHARADDED, this, &FormAssist::charAdded);
  connect(e_, &QsciScintillaBase::SCN_MODIFYATTEMPTRO, this, &FormAssist::readOnlyAttempt);
  // Key presses are caught on the control, tool-tip events on its viewport, where the mouse events
  // land.
  e_->installEventFilter(this);
  e_->viewport()->installEventFilter(this);
  applySettings();
}

FormAssist::~FormAssist() {
  // (The form is gone by now: its path is the one kept.)
  if (!sentPath.empty()) LiveChecker::of(m_).closed(sentPath);
}

void FormAssist::applySettings() {
  // -1 matches no digit count, so the column is resized for the new font even when the line count
  // needs the same digits.
  numberDigits_ = -1;
  e_->setMarginsFont(QFont("Monospace", 9));
  updateLineNumberWidth();
  updateLiveMarginWidth();
}

void FormAssist::updateLineNumberWidth() {
  if (!m_.env().workbench.lineNumbers) {
    numberDigits_ = 0;
    e_->setMarginWidth(kLineNumberMargin, 0);
    return;
  }
  // Room for one more digit than the lines need, never fewer than three.
  const int digits = std::max(3, static_cast<int>(std::to_string(std::max(1, e_->lines())).size()));
  // E.g. 50 lines give 3 digits and a column as wide as "9999"; 1500 lines give 4 and "99999"; the
  // width is set only when the digit count changes.
  if (digits == numberDigits_) return;
  numberDigits_ = digits;
  e_->setMarginWidth(kLineNumberMargin, QString(digits + 1, '9'));
}

void FormAssist::updateLiveMarginWidth() {
  // With the line numbers the column stays (the text does not move when a
  // message comes or goes); the classic gutter opens it for marks only.
  const bool shown = !marks_.empty() || m_.env().workbench.lineNumbers;
  e_->setMarginWidth(kLiveMargin, shown ? kLiveColumn : 0);
}

std::string FormAssist::checkedPath() const {
  // If absolute fails, the path as given is used. Normalizing makes "/p/src/../inc/x.inc" and
  // "/p/inc/x.inc" one key, and results are matched to windows by it.
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(form_.path(), ec);
  return (ec ? std::filesystem::path(form_.path()) : p).lexically_normal().string();
}

// ---- the new line's indentation

void FormAssist::charAdded(int ch) {
  const long eolMode = e_->SendScintilla(SB::SCI_GETEOLMODE);
  // Acts only on the last character of a line end in the control's end-of-line mode: '\n' for LF
  // and CRLF, '\r' alone for CR.
  if (!(ch == '\n' || (ch == '\r' && eolMode == SB::SC_EOL_CR))) return;
  if (e_->SendScintilla(SB::SCI_GETSELECTIONS) != 1) return;
  const long pos = e_->SendScintilla(SB::SCI_GETCURRENTPOS);
  const long line = e_->SendScintilla(SB::SCI_LINEFROMPOSITION, static_cast<unsigned long>(pos));
  const long lineStart = e_->SendScintilla(SB::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
  if (line == 0 || pos != lineStart) return;
  // A view straight into the control's buffer, empty when the range is empty or no pointer comes
  // back; both views are copied into strings before the text is changed below.
  auto range = [&](long from, long to) {
    const char* p = reinterpret_cast<const char*>(
        e_->SendScintilla(SB::SCI_GETRANGEPOINTER, static_cast<unsigned long>(from), to - from));
    return p && to > from ? std::string_view(p, static_cast<std::size_t>(to - from)) : std::string_view();
  };
  // At most 200 lines above the caret are given as context, ending at the end of the line above.
  constexpr long kLinesAbove = 200;
  const long from = e_->SendScintilla(SB::SCI_POSITIONFROMLINE, static_cast<unsigned long>(std::max(0L, line - kLinesAbove)));
  const long headEnd = e_->SendScintilla(SB::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line - 1));
  const long lineEnd = e_->SendScintilla(SB::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line));
  const std::string before(range(from, headEnd));
  const std::string after(range(lineStart, lineEnd));
  std::optional<std::string> indent;
  if (m_.isProjectFile(form_.path()) || IsLiveCheckedName(form_.path())) {
    indent = NewLineIndent(before, after, e_->tabWidth());
  } else {
    // Not a source: the line above's indentation, nothing read into it.
    const std::string_view head = std::string_view(before).substr(before.find_last_of("\r\n") + 1);
    // An all-blank line above is its own indent; an empty line above yields none and the new line
    // is left as it is.
    if (!head.empty()) indent = std::string(head.substr(0, std::min(head.find_first_not_of(" \t"), head.size())));
  }
  if (!indent) return;
  // The blanks the new line already starts with; they are replaced only when they differ from the
  // indent, so an equal indent makes no change.
  const long spaces = static_cast<long>(std::min(after.find_first_not_of(" \t"), after.size()));
  if (after.compare(0, static_cast<std::size_t>(spaces), *indent) != 0) {
    e_->SendScintilla(SB::SCI_SETTARGETRANGE, static_cast<unsigned long>(lineStart), lineStart + spaces);
    e_->SendScintilla(SB::SCI_REPLACETARGET, static_cast<unsigned long>(indent->size()), indent->data());
  }
  // E.g. above "    ld a,1" and an empty new line: indent "    ", spaces 0, four blanks inserted
  // at lineStart and the caret moved to lineStart + 4.
  e_->SendScintilla(SB::SCI_GOTOPOS, static_cast<unsigned long>(lineStart + static_cast<long>(indent->size())));
}

// ---- the read-only notice

void FormAssist::readOnlyAttempt() {
  // A cut window explains itself with its own note, a debug session with the fixed notice;
  // otherwise the refusal passes silently.
  if (form_.isCut()) emit m_.note(QString::fromStdString(form_.cutNote()));
  else if (m_.sessionActive()) emit m_.note(kReadOnlyWhileDebugging);
}

// ---- the live check

void FormAssist::textChanged() {
  // Counted before any return, so every change, even during loading, outdates a result for the
  // text before it.
  ++version_;
  if (!form_.isLoaded()) return;
  // Cut windows and files neither in the project nor of a checked kind are never checked; each
  // change here pushes the pending check pauseMs further out.
  if (form_.isCut() || !(m_.isProjectFile(form_.path()) || IsLiveCheckedName(form_.path()))) return;
  timer_->start(pauseMs);
}

void FormAssist::clearLive() {
  timer_->stop();
  ++version_;  // a result under way is for a text the build has judged
  paint({});
}

void FormAssist::apply(const LiveResult& r) {
  if (r.version != version_) return;  // typed on since: a newer check comes
  paint(r.diagnostics);
  emit liveApplied();
}

void FormAssist::paint(const std::vector<LiveMessage>& diagnostics) {
  if (diagnostics.empty() && marks_.empty() && count_.isEmpty()) return;  // clean, as it was
  const long length = e_->SendScintilla(SB::SCI_GETLENGTH);
  for (int indicator : {kIndicLiveError, kIndicLiveWarning}) {
    e_->SendScintilla(SB::SCI_SETINDICATORCURRENT, static_cast<unsigned long>(indicator));
    e_->SendScintilla(SB::SCI_INDICATORCLEARRANGE, 0UL, length);
  }
  e_->markerDeleteAll(kMarkerLiveError);
  e_->markerDeleteAll(kMarkerLiveWarning);
  // A mark's tool tip still showing goes with the mark.
  if (QToolTip::isVisible() &&
      std::any_of(marks_.begin(), marks_.end(), [](const auto& m) { return m.second == QToolTip::text(); }))
    QToolTip::hideText();
  marks_.clear();
  struct LineMark {
    bool error = false;
    QString text;
  };
  std::map<int, LineMark> byLine;
  const int lines = e_->lines();
  for (const LiveMessage& d : diagnostics) {
    // Messages for lines the text no longer has are dropped.
    if (d.line < 0 || d.line >= lines) continue;
    const long lineStart = e_->SendScintilla(SB::SCI_POSITIONFROMLINE, static_cast<unsigned long>(d.line));
    const long lineEnd = e_->SendScintilla(SB::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(d.line));
    // Columns are offsets clamped into the line. E.g. a line at 100..120 with start 5 and end 3:
    // start 105, end 100 + max(5, 3) = 105, so end <= start and the whole line is underlined.
    long start = std::min(lineStart + std::max(0, d.start), lineEnd);
    long end = std::min(lineStart + std::max(d.start, d.end), lineEnd);
    if (end <= start) {  // nothing to underline: the whole line
      start = lineStart;
      end = lineEnd;
    }
    e_->SendScintilla(SB::SCI_SETINDICATORCURRENT, static_cast<unsigned long>(d.error ? kIndicLiveError : kIndicLiveWarning));
    // An empty line has lineStart == lineEnd: no squiggle, but it still gets a mark.
    if (end > start) e_->SendScintilla(SB::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(start), end - start);
    LineMark& m = byLine[d.line];
    // Any error on a line makes its mark an error; its messages are joined one per tool-tip line.
    m.error |= d.error;
    if (!m.text.isEmpty()) m.text += '\n';
    m.text += QString::fromStdString(d.message);
  }
  // One mark a line (an error's over a warning's); the mark's handle keeps
  // its messages while edits move it.
  for (const auto& [line, m] : byLine)
    marks_.emplace_back(e_->markerAdd(line, m.error ? kMarkerLiveError : kMarkerLiveWarning), m.text);
  updateLiveMarginWidth();
  count_ = QString::fromStdString(LiveCountText(diagnostics));
  // The status bar shows the active window's count, which may belong to another window.
  LiveChecker::of(m_).countChanged();
}

QString FormAssist::messagesAt(int line) const {
  if (line < 0) return {};
  // Looked up by the marker's current line, so a mark moved by inserted lines still finds its
  // messages.
  for (const auto& [handle, text] : marks_)
    if (e_->markerLine(handle) == line) return text;
  return {};
}

QString FormAssist::toolTipAt(const QPoint& pos) const {
  // classic sums margins 0 to 3 and all adds the line-number and live columns; only a point over
  // those two columns can have a tip.
  int classic = 0, all = 0;
  for (int m = 0; m < e_->margins(); ++m) {
    if (m < kLineNumberMargin) classic += e_->marginWidth(m);
    all += e_->marginWidth(m);
  }
  if (pos.x() < classic || pos.x() >= all) return {};
  // x is set to all, the text's left edge, so the row under the mouse maps to a position on that
  // line.
  const long at = e_->SendScintilla(SB::SCI_POSITIONFROMPOINT, static_cast<unsigned long>(all), static_cast<long>(pos.y()));
  return messagesAt(static_cast<int>(e_->SendScintilla(SB::SCI_LINEFROMPOSITION, static_cast<unsigned long>(at))));
}

bool FormAssist::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && watched == e_) {
    // Enter and the indentation it brings are one change: one undo takes both.
    auto* k = static_cast<QKeyEvent*>(e);
    // Only a plain Enter (keypad allowed) on an editable control with no completion list open,
    // since that list takes Enter itself; other combinations go to the control.
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
        (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !e_->isReadOnly() && !e_->isListActive()) {
      e_->SendScintilla(SB::SCI_BEGINUNDOACTION);
      e_->SendScintilla(SB::SCI_NEWLINE);
      e_->SendScintilla(SB::SCI_ENDUNDOACTION);
      // Returning true keeps the control from inserting a second line end.
      return true;
    }
  }
  if (e->type() == QEvent::ToolTip && watched == e_->viewport()) {
    auto* help = static_cast<QHelpEvent*>(e);
    // An empty tip falls through, so other handlers can show theirs.
    const QString tip = toolTipAt(help->pos());
    if (!tip.isEmpty()) {
      QToolTip::showText(help->globalPos(), tip, e_->viewport());
      return true;
    }
  }
  return QObject::eventFilter(watched, e);
}

// ---- the manager's checker

LiveChecker& LiveChecker::of(EditorManager& m) {
  // Found among direct children only; the first call creates it as a child of the manager, which
  // owns it from then on.
  if (auto* c = m.findChild<LiveChecker*>(QString(), Qt::FindDirectChildrenOnly)) return *c;
  return *new LiveChecker(m);
}

LiveChecker::LiveChecker(EditorManager& m) : QObject(&m), m_(m) {
  // A guarded pointer, so results arriving after the checker is destroyed are dropped.
  QPointer<LiveChecker> self(this);
  check_ = std::make_unique<LiveCheck>([self](LiveResult r) {
    // From the worker: the result goes to the window on the GUI thread.
    QMetaObject::invokeMethod(
        self.data(),
        [self, r = std::move(r)] {
          if (!self) return;
          // Every window whose checked path matches gets the result; apply drops it where the
          // version has moved on.
          for (TSrcFormF* f : self->m_.forms())
            if (FormAssist* a = f->assist(); a && a->checkedPath() == r.path) a->apply(r);
        },
        Qt::QueuedConnection);
  });
  connect(&m, &EditorManager::activeChanged, this, [this] { countChanged(); });
}

LiveChecker::~LiveChecker() { check_.reset(); }

void LiveChecker::submit(FormAssist& form) {
  // Every window's text as it is now, so that a module reads the includes
  // open beside it as they are typed.
  for (TSrcFormF* f : m_.forms()) {
    FormAssist* a = f->assist();
    // Windows without an assist, still loading or cut send nothing.
    if (!a || !f->isLoaded() || f->isCut()) continue;
    const std::string path = a->checkedPath();
    // A changed path closes the old one and sends the text anew; the first send always goes, since
    // sentPath is empty and sentVersion is -1 while versions start at 1.
    if (path != a->sentPath && !a->sentPath.empty()) check_->close(a->sentPath);  // renamed
    else if (a->sentVersion == a->version()) continue;
    check_->update(path, a->version(), f->shownBytes());
    a->sentVersion = a->version();
    a->sentPath = path;
  }
  // The check itself is asked only for the window whose timer fired, with the project file as
  // context.
  check_->check(form.checkedPath(), ProjectFileOf(m_));
}

void LiveChecker::closed(const std::string& path) { check_->close(path); }

void LiveChecker::countChanged() {
  TSrcFormF* f = m_.activeForm();
  // An empty text hides the status-bar label.
  emit m_.liveCount(f && f->assist() ? f->assist()->countText() : QString());
}

LiveCountLabel::LiveCountLabel(EditorManager* m, QWidget* parent) : QLabel(parent) {
  setObjectName("LiveCountPanel");
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Sunken);
  setStyleSheet("color: #c00000");
  hide();
  connect(m, &EditorManager::liveCount, this, [this](const QString& text) {
    setText(text);
    setVisible(!text.isEmpty());
  });
}

void EditorManager::clearLiveErrors() {
  for (TSrcFormF* f : forms())
    if (f->assist()) f->assist()->clearLive();
}

}  // namespace tarvik::editor
