// The memory window's dialogs: "Fill block", "Save memory" and "Select
// download file".
#include "ide/views/windows/view_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ide/views/windows/dialog_widgets.h"

namespace tarvik {

using namespace dialog_widgets;

// ------------------------------------------------------------ Fill block

FillBlockDialog::FillBlockDialog(ViewContext&, MemoryView& memory, QWidget* parent) : QDialog(parent), m_(memory) {
  // Each Fill outcome is handled in Ok, which keeps the dialog open on a bad field.
  setObjectName("TFillAddrF");
  setWindowTitle(q("Fill block - " + memory.spaceText()));
  auto* f = new QFormLayout(this);
  // The start and end fields take at most four characters and the value two, all forced to upper
  // case as typed.
  start = upperEdit("edStart", 4, this);
  end = upperEdit("edEnd", 4, this);
  value = upperEdit("edValue", 2, this);
  f->addRow("&Start address :", start);
  f->addRow("&End address :", end);
  f->addRow("&Fill value :", value);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  f->addRow(box);
  // accepted goes to Ok rather than accept, so a rejected field keeps the dialog open.
  connect(box, &QDialogButtonBox::accepted, this, &FillBlockDialog::Ok);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void FillBlockDialog::Ok() {
  // Fill receives the raw texts and checks them. A bad start, end or value moves focus to that
  // field and leaves the dialog open. Any other outcome closes it.
  switch (m_.Fill(s(start->text()), s(end->text()), s(value->text()))) {
    case MemoryView::Outcome::BadStart: start->setFocus(); return;
    case MemoryView::Outcome::BadEnd: end->setFocus(); return;
    case MemoryView::Outcome::BadValue: value->setFocus(); return;
    default: accept();
  }
}

// ----------------------------------------------------------- Save memory

SaveMemoryDialog::SaveMemoryDialog(ViewContext& ctx, MemoryView& memory, QWidget* parent)
    : QDialog(parent), ctx_(ctx), m_(memory) {
  setObjectName("TSaveMemF");
  setWindowTitle("Save memory");
  // The setup from the model picks the starting file type and may lock the type group.
  const MemoryView::SaveDialogSetup setup = memory.SaveSetup();
  auto* v = new QVBoxLayout(this);
  auto* f = new QFormLayout;
  // These address fields allow five characters, one more than in Fill block.
  start = upperEdit("edStart", 5, this);
  end = upperEdit("edEnd", 5, this);
  fileName = new QLineEdit(this);
  fileName->setObjectName("edFileName");
  auto* browse = button("&Browse", "btnBrowse", this);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(fileName);
  fileRow->addWidget(browse);
  f->addRow("&Start address:", start);
  f->addRow("&End address:", end);
  f->addRow("&File name:", fileRow);
  v->addLayout(f);
  auto* type = new QGroupBox("Save file type", this);
  type->setObjectName("rgType");
  auto* tv = new QHBoxLayout(type);
  hexOnly = new QRadioButton("&Hex only", type);
  hexAscii = new QRadioButton("Hex && &Ascii", type);
  tv->addWidget(hexOnly);
  tv->addWidget(hexAscii);
  (setup.withAscii ? hexAscii : hexOnly)->setChecked(true);
  type->setEnabled(!setup.typeFixed);
  v->addWidget(type);
  auto* buttons = new QHBoxLayout;
  auto* save = button("Sa&ve", "btnSave", this);
  auto* close = button("&Close", "btnClose", this);
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addWidget(close);
  v->addLayout(buttons);
  // Save is wired in place of accept, so a failed save leaves the dialog open.
  connect(save, &QPushButton::clicked, this, &SaveMemoryDialog::Save);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(browse, &QPushButton::clicked, this, [this] {
    // The model picks the filter and default extension from the type currently chosen. The dialog
    // opens in the project directory, or none when there is no project, with the current name as
    // default.
    const MemoryView::BrowseChoice choice = m_.Browse(hexAscii->isChecked());
    const std::string dir = ctx_.project ? ctx_.project->ProjectDir() : std::string();
    if (auto f = ctx_.prompts.saveFile("Save memory", choice.filter, dir, s(fileName->text()))) {
      std::string name = *f;
      // An extension is added only when the part after the last '/' has no dot: "/a.b/mem" becomes
      // "/a.b/mem.hex" for extension "hex", while "/a/mem.txt" stays. Without any '/', npos + 1
      // wraps to 0 and the whole name is searched.
      if (name.find('.', name.find_last_of('/') + 1) == std::string::npos) name += "." + choice.extension;
      fileName->setText(q(name));
    }
  });
}

void SaveMemoryDialog::Save() {
  // The dialog is disabled and the cursor set to wait while saving, so no second Save can start.
  // Both are undone before the outcome is handled.
  setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto r = m_.Save(s(start->text()), s(end->text()), s(fileName->text()), hexAscii->isChecked());
  QApplication::restoreOverrideCursor();
  setEnabled(true);
  switch (r) {
    case MemoryView::Outcome::BadStart: start->setFocus(); return;
    case MemoryView::Outcome::BadEnd: end->setFocus(); return;
    case MemoryView::Outcome::BadName:
    // A bad name and a kept name both return focus to the file name. Only Done closes the dialog;
    // any other outcome leaves it as it is.
    case MemoryView::Outcome::NameKept: fileName->setFocus(); return;
    case MemoryView::Outcome::Done: accept(); return;
    default: return;
  }
}

// ------------------------------------------------------ Select download file

SelectFileDialog::SelectFileDialog(ViewContext& ctx, MemoryView& memory, QWidget* parent)
    : QDialog(parent), ctx_(ctx), m_(memory) {
  setObjectName("TSelFileF");
  setWindowTitle("Select download file");
  auto* v = new QVBoxLayout(this);
  auto* opt = new QGroupBox("Address option", this);
  opt->setObjectName("rgOption");
  auto* oh = new QHBoxLayout(opt);
  startAddr = new QRadioButton("&Start addr", opt);
  offsetAddr = new QRadioButton("&Offset addr", opt);
  // The start option is checked first, matching the label's starting text; the toggle handler
  // renames the label when the option changes.
  startAddr->setChecked(true);
  oh->addWidget(startAddr);
  oh->addWidget(offsetAddr);
  v->addWidget(opt);
  auto* f = new QFormLayout;
  address = upperEdit("edAddress", 5, this);
  addressLabel = new QLabel("Start &address:", this);
  addressLabel->setBuddy(address);
  f->addRow(addressLabel, address);
  fileName = new QLineEdit(this);
  fileName->setObjectName("edFileName");
  auto* browse = button("&Browse...", "btnBrowse", this);
  auto* row = new QHBoxLayout;
  row->addWidget(fileName);
  row->addWidget(browse);
  f->addRow("&File name:", row);
  v->addLayout(f);
  auto* box = new QHBoxLayout;
  auto* ok = button("O&K", "btnOK", this);
  auto* cancel = button("Cancel", "btnCancel", this);
  box->addStretch(1);
  box->addWidget(ok);
  box->addWidget(cancel);
  v->addLayout(box);
  connect(offsetAddr, &QRadioButton::toggled, this,
          [this](bool on) { addressLabel->setText(on ? "Offset &address:" : "Start &address:"); });
  connect(browse, &QPushButton::clicked, this, [this] {
    const std::string dir = ctx_.project ? ctx_.project->ProjectDir() : std::string();
    if (auto f = ctx_.prompts.openFile("Select download file",
                                       "Hex files(*.hex)|*.hex|Obj files(*.obj)|*.obj|All files(*.*)|*.*", dir,
                                       s(fileName->text()))) {
      std::string name = *f;
      // The same rule as in Save memory appends ".Hex" when the file part has no dot.
      if (name.find('.', name.find_last_of('/') + 1) == std::string::npos) name += ".Hex";
      fileName->setText(q(name));
    }
  });
  connect(ok, &QPushButton::clicked, this, &SelectFileDialog::Ok);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SelectFileDialog::Ok() {
  // Only NoFile and BadStart keep the dialog open, each focusing its field; every other result
  // closes it.
  const auto r = m_.LoadFile(s(fileName->text()), s(address->text()), offsetAddr->isChecked());
  if (r == MemoryView::Outcome::NoFile) {
    fileName->setFocus();
    return;
  }
  if (r == MemoryView::Outcome::BadStart) {
    address->setFocus();
    return;
  }
  accept();
}

}  // namespace tarvik
