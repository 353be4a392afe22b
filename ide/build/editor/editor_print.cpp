#include "ide/build/editor/editor_print.h"

#include <Qsci/qsciscintilla.h>

#include <QPainter>
#include <QTemporaryDir>

namespace tarvik::editor {

SourcePrinter::SourcePrinter(PrinterMode mode) : QsciPrinter(mode) {}

void SourcePrinter::formatPage(QPainter& painter, bool drawing, QRect& area, int pagenr) {
  ++pagesFormatted_;
  QFont normal("Sans Serif", 9);
  QFont small("Sans Serif", 6);
  const QFontMetrics fm(normal, painter.device());
  const int lineH = fm.height();
  const QString count = QString::number(std::max(pageCount_, pagenr));
  const QString page = QString::number(pagenr);
  const QRect header(area.left(), area.top(), area.width(), 2 * lineH);
  const QRect footer(area.left(), area.bottom() - 2 * lineH, area.width(), 2 * lineH);
  if (drawing) {
    painter.save();
    painter.setPen(Qt::black);
    const QRect h1(header.left(), header.top(), header.width(), lineH);
    const QRect h2(header.left(), header.top() + lineH, header.width(), lineH);
    painter.setFont(normal);
    painter.drawText(h1, Qt::AlignRight | Qt::AlignVCenter, headerRightFirst());
    painter.drawText(h2, Qt::AlignRight | Qt::AlignVCenter, "Page: " + page + " of " + count);
    painter.drawText(h1, Qt::AlignHCenter | Qt::AlignVCenter, title_);
    painter.setFont(small);
    painter.drawText(h2, Qt::AlignHCenter | Qt::AlignVCenter,
                     "Print Date: " + when_.date().toString("yyyy-MM-dd") +
                         ". Time: " + when_.time().toString("HH:mm:ss"));
    painter.drawLine(header.left(), header.bottom() + 2, header.right(), header.bottom() + 2);
    const QRect f1(footer.left(), footer.top(), footer.width(), lineH);
    const QRect f2(footer.left(), footer.top() + lineH, footer.width(), lineH);
    painter.drawLine(footer.left(), footer.top() - 2, footer.right(), footer.top() - 2);
    painter.drawText(f1, Qt::AlignRight | Qt::AlignVCenter, footerMaker());
    painter.setFont(normal);
    painter.drawText(f2, Qt::AlignRight | Qt::AlignVCenter, page + "/" + count);
    painter.restore();
  }
  area.setTop(header.bottom() + lineH / 2);
  area.setBottom(footer.top() - lineH / 2);
}

bool SourcePrinter::printSource(QsciScintilla* editor, const QString& title) {
  title_ = title;
  when_ = QDateTime::currentDateTime();
  setDocName(title);
  // Lay the pages out once on a scratch PDF of the same page to learn their count.
  {
    QTemporaryDir dir;
    QsciPrinter* self = this;
    SourcePrinter counter(QPrinter::ScreenResolution);
    counter.setPageLayout(self->pageLayout());
    counter.setOutputFormat(QPrinter::PdfFormat);
    counter.setOutputFileName(dir.path() + "/count.pdf");
    counter.setMagnification(magnification());
    counter.setWrapMode(wrapMode());
    counter.title_ = title;
    counter.when_ = when_;
    counter.printRange(editor);
    pageCount_ = counter.pagesFormatted_;
  }
  pagesFormatted_ = 0;
  return printRange(editor) > 0 || editor->length() == 0;
}

}  // namespace tarvik::editor
