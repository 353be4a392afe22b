// Printing a source window: QsciPrinter with this program's header and
// footer (title, page numbers, date and time), laid out by a PrintLayout that
// the "Page Setup" dialog edits.
#pragma once

#include <Qsci/qsciprinter.h>

#include <QColor>
#include <QDateTime>
#include <QMarginsF>
#include <QString>

#include <vector>

class QsciScintilla;

namespace tarvik::editor {

// One text of the header or footer. The text may hold the fields $PAGENUM$,
// $PAGECOUNT$, $TIME$, $DATE$ and $TITLE$.
struct PrintItem {
  QString text;
  int line = 1;  // 1 or 2
  Qt::Alignment align = Qt::AlignLeft;
  QString family = "Sans Serif";
  int pointSize = 9;
  bool bold = false;
  bool italic = false;
  bool operator==(const PrintItem&) const = default;
};

struct PrintLayout {
  std::vector<PrintItem> header, footer;
  QMarginsF margins{20, 15, 15, 15};  // left, top, right, bottom, in millimetres
  bool inches = false;                // the unit the dialog shows
  bool ruleLines = true;              // a line under the header and over the footer
  QColor lineColor = Qt::black;
  QColor shadowColor;                 // invalid: no shadow under the lines
  // The program's own: the service name, page numbers, title, date and time.
  static PrintLayout Default();
  bool operator==(const PrintLayout&) const = default;
};

// The text with its fields filled in.
QString ExpandPrintFields(const QString& text, int page, int pageCount, const QString& title, const QDateTime& when);

class SourcePrinter : public QsciPrinter {
 public:
  explicit SourcePrinter(PrinterMode mode = QPrinter::ScreenResolution);
  // Prints the whole text with `title` in the header; the page count is found
  // by laying the pages out once first. False when nothing could be printed.
  bool printSource(QsciScintilla* editor, const QString& title);

  void formatPage(QPainter& painter, bool drawing, QRect& area, int pagenr) override;

  // The header's and footer's fixed texts.
  static QString headerRightFirst() { return "Tarvik Source File Print Service"; }
  static QString footerMaker() { return "Tarvik"; }
  int pageCount() const { return pageCount_; }
  int pagesFormatted() const { return pagesFormatted_; }

  const PrintLayout& layout() const { return layout_; }
  // Takes the header, footer and margins (the page's margins follow).
  void setLayout(const PrintLayout& layout);

 private:
  PrintLayout layout_ = PrintLayout::Default();
  QString title_;
  QDateTime when_;
  int pageCount_ = 0;
  int pagesFormatted_ = 0;
};

}  // namespace tarvik::editor
