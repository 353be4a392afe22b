// EditorManager: printing a window, its preview, the printer and page setup,
// and printing to a PDF file.
#include "ide/build/editor/editor_manager.h"

#include <Qsci/qsciscintilla.h>

#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "ide/build/editor/editor_print.h"
#include "ide/build/editor/page_setup.h"
#include "ide/build/editor/src_form.h"

namespace tarvik::editor {

// ---------------------------------------------------------------- printing

QPrinter* EditorManager::printer() {
  // The printer is always a SourcePrinter created here, which the static_casts in the other
  // methods rely on.
  if (!printer_) printer_ = std::make_unique<SourcePrinter>(QPrinter::HighResolution);
  return printer_.get();
}

bool EditorManager::Print(TSrcFormF* form) {
  // Without a form the active window is printed. With no window at all, nothing happens.
  if (!form) form = activeForm();
  if (!form) return false;
  auto* p = static_cast<SourcePrinter*>(printer());
  QPrintDialog dlg(p, form);
  if (dlg.exec() != QDialog::Accepted) return false;
  return p->printSource(form->NewEdit, QString::fromStdString(form->path()));
}

void EditorManager::PrintPreview(TSrcFormF* form) {
  if (!form) form = activeForm();
  if (!form) return;
  auto* p = static_cast<SourcePrinter*>(printer());
  QPrintPreviewDialog dlg(p, form);
  // The preview is painted again whenever it needs its pages. The dialog is modal inside this
  // call, so the captured form outlives it.
  connect(&dlg, &QPrintPreviewDialog::paintRequested, &dlg, [form](QPrinter* pr) {
    static_cast<SourcePrinter*>(pr)->printSource(form->NewEdit, QString::fromStdString(form->path()));
  });
  dlg.exec();
}

void EditorManager::PrinterSetup() {
  QPageSetupDialog dlg(printer(), activeForm());
  if (dlg.exec() != QDialog::Accepted) return;
  // Page Setup shows the margins chosen here.
  auto* p = static_cast<SourcePrinter*>(printer());
  PrintLayout l = p->layout();
  // The margins chosen in the printer dialog are copied in millimetres into the print layout.
  l.margins = p->pageLayout().margins(QPageLayout::Millimeter);
  p->setLayout(l);
}

bool EditorManager::PageSetup() {
  auto* p = static_cast<SourcePrinter*>(printer());
  TPageSetupF dlg(p->layout(), prompts_, activeForm());
  if (dlg.exec() != QDialog::Accepted) return false;
  p->setLayout(dlg.result());
  return true;
}

bool EditorManager::PrintToPdf(TSrcFormF* form, const std::string& pdfPath) {
  if (!form) return false;
  // A separate printer is used, so the shared printer keeps its own output device and file name.
  SourcePrinter p(QPrinter::HighResolution);
  p.setLayout(static_cast<SourcePrinter*>(printer())->layout());  // as Page Setup left it
  p.setOutputFormat(QPrinter::PdfFormat);
  p.setOutputFileName(QString::fromStdString(pdfPath));
  const bool ok = p.printSource(form->NewEdit, QString::fromStdString(form->path()));
  // Success also requires that the PDF file now exists.
  return ok && FileExists(pdfPath);
}

}  // namespace tarvik::editor
