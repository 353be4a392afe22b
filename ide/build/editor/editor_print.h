// Printing a source window: QsciPrinter with this program's header and
// footer (title, page numbers, date and time).
#pragma once

#include <Qsci/qsciprinter.h>

#include <QDateTime>
#include <QString>

class QsciScintilla;

namespace tarvik::editor {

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

 private:
  QString title_;
  QDateTime when_;
  int pageCount_ = 0;
  int pagesFormatted_ = 0;
};

}  // namespace tarvik::editor
