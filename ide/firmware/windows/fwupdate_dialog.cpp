/*
 * Builds the firmware update window around a FirmwareUpdate and routes its callbacks into widgets:
 * memo lines append to a read-only text box, panel texts go to three status-bar labels, and gauge
 * updates set the progress bar and show or hide the panel holding it. The first show event hands
 * over to update_.FormShow, and FormClose runs update_.FormClose exactly once, whether reached
 * through done() or the destructor. The Update button asks Prompts for a file and runs the whole
 * update inside the click handler, with the button disabled meanwhile.
 */
#include "ide/firmware/windows/fwupdate_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "ide/link/emulator_link.h"
#include "ide/prompts/notices.h"

namespace tarvik {

TFwupdateF::TFwupdateF(EmulatorLink& link, Prompts& prompts, std::string systemDir, QWidget* parent)
    : QDialog(parent), prompts_(prompts), update_(link), systemDir_(std::move(systemDir)) {
  setObjectName("FwupdateF");
  setWindowTitle(fwtext::kCaption);
  setSizeGripEnabled(false);
  resize(460, 320);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QToolBar(this);
  bar->setObjectName("ToolBar1");
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  update_button_ = new QToolButton(bar);
  update_button_->setObjectName("ToolButton1");
  update_button_->setText("Update");
  auto* close = new QToolButton(bar);
  close->setObjectName("ToolButton2");
  close->setText("Close");
  bar->addWidget(update_button_);
  bar->addWidget(close);
  layout->addWidget(bar);
  connect(update_button_, &QToolButton::clicked, this, [this] { ToolButton1Click(); });
  connect(close, &QToolButton::clicked, this, [this] { ToolButton2Click(); });

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo");
  memo_->setReadOnly(true);
  layout->addWidget(memo_, 1);

  panel1_ = new QWidget(this);
  panel1_->setObjectName("Panel1");
  auto* panelLayout = new QHBoxLayout(panel1_);
  gauge_ = new QProgressBar(panel1_);
  gauge_->setObjectName("Gauge");
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  panelLayout->addWidget(gauge_);
  // Stays hidden until a Gauge arrives with visible set; onGauge below is the only thing that
  // shows it again.
  panel1_->hide();
  layout->addWidget(panel1_);

  auto* status = new QStatusBar(this);
  status->setObjectName("StatusBar");
  status->setSizeGripEnabled(false);
  const int widths[3] = {150, 120, 150};
  for (int i = 0; i < 3; ++i) {
    // The labels start with whatever texts update_ holds at construction, so the dialog and the
    // update object agree before any file is chosen.
    panels_[i] = new QLabel(QString::fromStdString(update_.panels()[static_cast<std::size_t>(i)]), status);
    panels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    panels_[i]->setMinimumWidth(widths[i]);
    status->addWidget(panels_[i]);
  }
  layout->addWidget(status);

  update_.onMemo = [this](const std::string& line) { memo_->appendPlainText(QString::fromStdString(line)); };
  update_.onPanel = [this](int i, const std::string& text) {
    // Indices outside 0..2 are ignored rather than indexing past panels_.
    if (i >= 0 && i < 3) panels_[i]->setText(QString::fromStdString(text));
  };
  update_.onGauge = [this](const FirmwareUpdate::Gauge& g) {
    gauge_->setRange(0, static_cast<int>(g.maximum));
    gauge_->setValue(static_cast<int>(g.position));
    panel1_->setVisible(g.visible);
  };
  // Captions and texts from the update, such as the OK and Failed results, become prompts instead
  // of widgets.
  update_.onMessage = NotifyThrough(prompts_);
}

// Closing here as well means a dialog destroyed without done() still ends the update; closed_
// turns a second call into a no-op.
TFwupdateF::~TFwupdateF() { FormClose(); }

void TFwupdateF::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // shown_ keeps FormShow to the first show, so hiding and showing the window again does not start
  // it over.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TFwupdateF::FormShow() {
  // Each FormShow points the file chooser back at the system directory.
  initialDir_ = systemDir_;
  update_.FormShow();
}

void TFwupdateF::FormClose() {
  if (closed_) return;
  closed_ = true;
  update_.FormClose();
}

// QDialog's close, accept and reject all arrive here, so the Close button also runs FormClose
// before the window goes.
void TFwupdateF::done(int result) {
  FormClose();
  QDialog::done(result);
}

void TFwupdateF::ToolButton1Click() {
  // A click that lands while an update is running, delivered by event processing inside its waits,
  // is dropped.
  if (update_.running()) return;
  std::optional<std::string> path = prompts_.openFile(fwtext::kCaption, fwtext::kFilter, initialDir_, "");
  if (!path || path->empty()) return;
  // A name typed without its extension means the binary file.
  std::filesystem::path p(*path);
  // The error_code overload keeps exists() from throwing on an unreadable path; a failure counts
  // as not existing.
  std::error_code ec;
  // A chosen "fw" with no extension and no file of that exact name becomes "fw." plus kDefaultExt;
  // a name that exists as typed is kept.
  if (!p.has_extension() && !std::filesystem::exists(p, ec))
    p += std::string(".") + fwtext::kDefaultExt;
  update_button_->setEnabled(false);
  update_.Update(p.string());
  // If Close was pressed during the update, closed_ is already set and the button is left
  // disabled.
  if (!closed_) update_button_->setEnabled(true);
}

void TFwupdateF::ToolButton2Click() { close(); }

void ShowFirmwareUpdate(EmulatorLink& link, Prompts& prompts, const std::string& systemDir, QWidget* parent,
                        const std::string& caption) {
  // The dialog lives on the stack: exec() blocks until it is done, then the destructor runs
  // FormClose.
  TFwupdateF dialog(link, prompts, systemDir, parent);
  if (!caption.empty()) dialog.setWindowTitle(QString::fromStdString(caption));
  dialog.exec();
}

}  // namespace tarvik
