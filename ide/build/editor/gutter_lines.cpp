#include "ide/build/editor/gutter_lines.h"

#include <Qsci/qsciscintilla.h>

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace tarvik::editor {

GutterLines::GutterLines(QsciScintilla* editor) : QWidget(editor->viewport()), editor_(editor) {
  setObjectName("GutterLines");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  editor->viewport()->installEventFilter(this);
  setGeometry(editor->viewport()->rect());
  raise();
  show();
}

int GutterLines::gutterWidth() const {
  int w = 0;
  for (int m = 0; m < std::min(editor_->margins(), kClassicMargins); ++m) w += editor_->marginWidth(m);
  return w;
}

void GutterLines::paintEvent(QPaintEvent*) {
  const int w = gutterWidth();
  if (w < kShadowFromRight.front()) return;
  QPainter p(this);
  for (int fromRight : kShadowFromRight) {
    p.setPen(shadow());
    p.drawLine(w - fromRight, 0, w - fromRight, height() - 1);
    p.setPen(highlight());
    p.drawLine(w - fromRight + 1, 0, w - fromRight + 1, height() - 1);
  }
}

bool GutterLines::eventFilter(QObject* watched, QEvent* e) {
  // The sheet covers the whole text area; the editor repaints it with the
  // margins, so a gutter that grows or shrinks moves the lines along.
  if (watched == editor_->viewport() && e->type() == QEvent::Resize) setGeometry(editor_->viewport()->rect());
  return QWidget::eventFilter(watched, e);
}

}  // namespace tarvik::editor
