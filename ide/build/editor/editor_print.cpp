/*
 * Prints a source window through QsciPrinter, which calls formatPage for each page. formatPage
 * draws the layout's header and footer blocks with their rule lines and shrinks the text area to
 * the space between them. printSource prints twice: first a scratch printer with the same page,
 * layout, magnification and wrap only counts the pages it formats into pageCount_, then the real
 * pass prints with that count available for $PAGECOUNT$. PrintLayout::Default gives the standard
 * items, and ExpandPrintFields fills in their fields.
 */
#include "ide/build/editor/editor_print.h"

#include <Qsci/qsciscintilla.h>

#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>

namespace tarvik::editor {

PrintLayout PrintLayout::Default() {
  PrintLayout l;
  const auto right = Qt::AlignRight, centre = Qt::AlignHCenter;
  l.header = {
      {SourcePrinter::headerRightFirst(), 1, right},
      {"Page: $PAGENUM$ of $PAGECOUNT$", 2, right},
      {"$TITLE$", 1, centre},
      {"Print Date: $DATE$. Time: $TIME$", 2, centre, "Sans Serif", 6},
  };
  l.footer = {
      {"$PAGENUM$/$PAGECOUNT$", 2, right},
      {SourcePrinter::footerMaker(), 1, right, "Sans Serif", 6},
  };
  return l;
}

QString ExpandPrintFields(const QString& text, int page, int pageCount, const QString& title, const QDateTime& when) {
  // The title is substituted last, so a title that contains "$PAGENUM$" is printed as written. The
  // date is yyyy-MM-dd and the time is HH:mm:ss.
  QString t = text;
  t.replace("$PAGENUM$", QString::number(page));
  t.replace("$PAGECOUNT$", QString::number(pageCount));
  t.replace("$DATE$", when.date().toString("yyyy-MM-dd"));
  t.replace("$TIME$", when.time().toString("HH:mm:ss"));
  t.replace("$TITLE$", title);
  return t;
}

// Applying the default layout here also sets the page margins from it.
SourcePrinter::SourcePrinter(PrinterMode mode) : QsciPrinter(mode) { setLayout(layout_); }

void SourcePrinter::setLayout(const PrintLayout& layout) {
  layout_ = layout;
  setPageMargins(layout.margins, QPageLayout::Millimeter);
}

namespace {

QFont FontOf(const PrintItem& item) {
  QFont f(item.family, std::max(1, item.pointSize));
  f.setBold(item.bold);
  f.setItalic(item.italic);
  return f;
}

// The heights of a block's two lines: the tallest font on each (an empty
// line keeps the height of the normal font so the block does not collapse).
std::array<int, 2> LineHeights(const std::vector<PrintItem>& items, QPaintDevice* device) {
  const int normal = QFontMetrics(QFont("Sans Serif", 9), device).height();
  std::array<int, 2> h = {0, 0};
  for (const PrintItem& i : items)
    if (i.line == 1 || i.line == 2)
      h[static_cast<size_t>(i.line - 1)] = std::max(h[static_cast<size_t>(i.line - 1)], QFontMetrics(FontOf(i), device).height());
  if (items.empty()) return {0, 0};
  for (int& x : h) x = x ? x : normal;
  return h;
}

}  // namespace

void SourcePrinter::formatPage(QPainter& painter, bool drawing, QRect& area, int pagenr) {
  ++pagesFormatted_;
  // The count is never below the page number, so during the counting pass, where pageCount_ is 0,
  // page 3 reads "3 of 3".
  const int count = std::max(pageCount_, pagenr);
  const auto hh = LineHeights(layout_.header, painter.device());
  const auto fh = LineHeights(layout_.footer, painter.device());
  const int gap = QFontMetrics(QFont("Sans Serif", 9), painter.device()).height() / 2;
  // The header starts at the area's top and the footer ends at its bottom. Each block is as tall
  // as its two lines together.
  const QRect header(area.left(), area.top(), area.width(), hh[0] + hh[1]);
  const QRect footer(area.left(), area.bottom() - fh[0] - fh[1], area.width(), fh[0] + fh[1]);
  auto drawBlock = [&](const std::vector<PrintItem>& items, const QRect& block, const std::array<int, 2>& h) {
    for (const PrintItem& i : items) {
      if (i.line != 1 && i.line != 2) continue;
      const QRect r(block.left(), block.top() + (i.line == 2 ? h[0] : 0), block.width(), h[static_cast<size_t>(i.line - 1)]);
      painter.setFont(FontOf(i));
      painter.drawText(r, (i.align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                       ExpandPrintFields(i.text, pagenr, count, title_, when_));
    }
  };
  auto rule = [&](int y) {
    if (!layout_.ruleLines) return;
    // The shadow is drawn one pixel right and down, before the line itself, so the line is painted
    // over it.
    if (layout_.shadowColor.isValid()) {
      painter.setPen(layout_.shadowColor);
      painter.drawLine(area.left() + 1, y + 1, area.right() + 1, y + 1);
    }
    painter.setPen(layout_.lineColor);
    painter.drawLine(area.left(), y, area.right(), y);
  };
  if (drawing) {
    painter.save();
    painter.setPen(Qt::black);
    drawBlock(layout_.header, header, hh);
    painter.setPen(Qt::black);
    drawBlock(layout_.footer, footer, fh);
    if (!layout_.header.empty()) rule(header.bottom() + 2);
    if (!layout_.footer.empty()) rule(footer.top() - 2);
    painter.restore();
  }
  // The area shrinks even when nothing is drawn, so the formatting pass and the drawing pass split
  // pages the same way. The gap is half a 9-point line.
  if (!layout_.header.empty()) area.setTop(header.bottom() + gap);
  if (!layout_.footer.empty()) area.setBottom(footer.top() - gap);
}

bool SourcePrinter::printSource(QsciScintilla* editor, const QString& title) {
  title_ = title;
  when_ = QDateTime::currentDateTime();
  setDocName(title);
  // Lay the pages out once on a scratch PDF of the same page to learn their count.
  {
    QTemporaryDir dir;
    QsciPrinter* self = this;
    // The counter copies the page layout, magnification and wrap mode so its page breaks match the
    // real print. The temporary directory and its PDF are removed when the block ends.
    SourcePrinter counter(QPrinter::ScreenResolution);
    counter.layout_ = layout_;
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
  // The counter is reset so the real pass counts its own pages from zero.
  pagesFormatted_ = 0;
  // An empty document counts as printed even though no page is produced.
  return printRange(editor) > 0 || editor->length() == 0;
}

}  // namespace tarvik::editor
