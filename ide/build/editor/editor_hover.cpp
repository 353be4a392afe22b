// The index's headers come before Qt's, whose "emit" they would not survive.
#include "ide/build/editor/editor_navigation.h"

#include "ide/build/editor/editor_hover.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"

namespace tarvik::editor {

using SB = QsciScintillaBase;

EditorMouse::EditorMouse(TSrcFormF& form, EditorManager& manager) : QObject(&form), form_(form), m_(manager) {
  QsciScintilla* ed = form.NewEdit;
  ed->SendScintilla(SB::SCI_SETMOUSEDWELLTIME, static_cast<unsigned long>(kDwellMs));
  connect(ed, &SB::SCN_DWELLSTART, this, [this](int position, int x, int y) { dwellAt(position, x, y); });
  connect(ed, &SB::SCN_DWELLEND, this, [] { QToolTip::hideText(); });
  ed->viewport()->installEventFilter(this);
  ed->installEventFilter(this);
  // The project's files indexed once the window is up, not on the first hover.
  QTimer::singleShot(0, this, [this] { m_.navigation().warm(); });

  form.PopupMenu1->addSeparator();
  QAction* def = form.PopupMenu1->addAction(QStringLiteral("Go to &Definition"));
  def->setObjectName(QStringLiteral("GoToDefinition1"));
  QAction* refs = form.PopupMenu1->addAction(QStringLiteral("Find &References"));
  refs->setObjectName(QStringLiteral("FindReferences1"));
  // The name under the caret (or where the pop-up was asked for) as a signal.
  QAction* signal = form.PopupMenu1->addAction(QStringLiteral("Add to Si&gnals"));
  signal->setObjectName(QStringLiteral("AddToSignals1"));
  connect(form.PopupMenu1, &QMenu::aboutToShow, this, [this, signal] {
    EditorDebugging* d = m_.debugger();
    signal->setEnabled(d && d->canAddSignal() && !signalWord().empty());
  });
  connect(signal, &QAction::triggered, this, [this] {
    const std::string word = signalWord();
    rightClicked_ = -1;
    if (EditorDebugging* d = m_.debugger(); d && !word.empty()) d->addSignal(word);
  });
  connect(def, &QAction::triggered, this, [this] {
    const auto [line, column] = popupPlace();
    rightClicked_ = -1;
    m_.GoToDefinition(&form_, line, column);
  });
  connect(refs, &QAction::triggered, this, [this] {
    const auto [line, column] = popupPlace();
    rightClicked_ = -1;
    m_.FindReferences(&form_, line, column);
  });
}

std::pair<int, int> EditorMouse::placeOf(long position) const {
  int line = 0, index = 0;
  form_.NewEdit->lineIndexFromPosition(static_cast<int>(position), &line, &index);
  return {line, index};
}

std::string EditorMouse::signalWord() const {
  const auto [line, column] = popupPlace();
  const std::string text = form_.NewEdit->text(line).toStdString();
  return HoverWord(text, column).value_or(std::string());
}

std::pair<int, int> EditorMouse::popupPlace() const {
  if (rightClicked_ >= 0) return placeOf(rightClicked_);
  int line = 0, index = 0;
  form_.NewEdit->getCursorPosition(&line, &index);
  return {line, index};
}

void EditorMouse::dwellAt(long position, int x, int y) {
  lastTip_.clear();
  // No tip over an open menu (the pop-up opened where the mouse rests).
  if (position >= 0 && !QApplication::activePopupWidget()) {
    const auto [line, column] = placeOf(position);
    lastTip_ = QString::fromStdString(m_.HoverText(&form_, line, column));
  }
  if (lastTip_.isEmpty()) {
    QToolTip::hideText();
    return;
  }
  // Columns of the forms' table line up in a fixed-width font.
  const QString html = QStringLiteral("<pre style=\"margin:0\">") + lastTip_.toHtmlEscaped() + QStringLiteral("</pre>");
  QWidget* vp = form_.NewEdit->viewport();
  QToolTip::showText(vp->mapToGlobal(QPoint(x, y)), html, vp);
}

bool EditorMouse::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) rightClicked_ = -1;
  // The window is read only for a press: the editor's own events while the
  // window is being destroyed come here too, when it is no window any more.
  if (e->type() != QEvent::MouseButtonPress) return QObject::eventFilter(watched, e);
  QsciScintilla* ed = form_.NewEdit;
  if (watched == ed->viewport()) {
    auto* me = static_cast<QMouseEvent*>(e);
    const QPoint p = me->position().toPoint();
    const long position = ed->SendScintilla(SB::SCI_POSITIONFROMPOINTCLOSE, static_cast<unsigned long>(p.x()),
                                            static_cast<long>(p.y()));
    QToolTip::hideText();
    if (me->button() == Qt::RightButton) {
      rightClicked_ = position;
    } else if (me->button() == Qt::LeftButton && (me->modifiers() & Qt::ControlModifier) && position >= 0) {
      const auto [line, column] = placeOf(position);
      m_.GoToDefinition(&form_, line, column);
      return true;  // not a selection of its own
    }
  }
  return QObject::eventFilter(watched, e);
}

}  // namespace tarvik::editor
