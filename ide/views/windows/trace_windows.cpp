// "Trace setting" and the "Trace run" window.
#include "ide/views/windows/view_dialogs.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "ide/views/windows/dialog_widgets.h"
#include "ide/views/windows/growing_list.h"

namespace tarvik {

using namespace dialog_widgets;

// ----------------------------------------------------------- Trace setting

TraceSetDialogQt::TraceSetDialogQt(ViewContext& ctx, TraceSetup& stored, QWidget* parent)
    : QDialog(parent), ctx_(ctx), stored_(stored), d_(TraceSetDialog::Show(stored)) {
  // The constructor builds three radio groups, the repeat counter and an offset edit paired with a
  // slider. It then copies the model's values onto them.
  setObjectName("TTraceSetF");
  setWindowTitle("Trace setting");
  auto* v = new QVBoxLayout(this);
  auto* groupsRow = new QHBoxLayout;
  // Object names count from 1 (prefix + "1"), while button ids count from 0 so checkedId matches
  // the model's index. Buttons from disabledFrom on are disabled, or all of them when enabled is
  // false.
  auto radioGroup = [&](const char* title, const char* prefix, std::initializer_list<const char*> captions,
                        QButtonGroup*& grp, bool enabled, int disabledFrom) {
    auto* box = new QGroupBox(title, this);
    auto* bv = new QVBoxLayout(box);
    grp = new QButtonGroup(this);
    int i = 0;
    for (const char* c : captions) {
      auto* r = new QRadioButton(c, box);
      r->setObjectName(QString("%1%2").arg(prefix).arg(i + 1));
      r->setEnabled(enabled && i < disabledFrom);
      grp->addButton(r, i++);
      bv->addWidget(r);
    }
    groupsRow->addWidget(box);
  };
  // When the data condition is off, disabledFrom is 1, which disables "RAM Data" and leaves only
  // "Address".
  radioGroup("Condition", "rbCondi", {"&Address", "RAM &Data"}, cond_, true,
             TraceSetDialog::kDataConditionEnabled ? 2 : 1);
  radioGroup("Clock", "rbSampl", {"&Time(10Mhz)", "&Instruction", "&Fetch"}, clock_, true, 3);
  radioGroup("Mode", "rbMode", {"&Read", "&Write", "R&ead && Write"}, mode_, TraceSetDialog::kModeButtonsEnabled, 3);
  v->addLayout(groupsRow);
  auto* f = new QFormLayout;
  counter = new QLineEdit(this);
  counter->setObjectName("edCounter");
  f->addRow("Re&peat counter :", counter);
  auto* off = new QHBoxLayout;
  auto* zx = new QLabel("0x", this);
  zx->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The offset edit takes at most four characters and upper-cases what is typed.
  offset = upperEdit("edOffset", 4, this);
  track = new QSlider(Qt::Horizontal, this);
  track->setObjectName("tbOffset");
  track->setRange(0, kTraceTrackMax);
  off->addWidget(zx);
  off->addWidget(offset);
  off->addWidget(track, 1);
  f->addRow("&Offset :", off);
  v->addLayout(f);
  auto* h = new QHBoxLayout;
  auto* ok = button(" O&K", "btnOK", this);
  auto* cancel = button("&Cancel", "btnCancel", this);
  h->addStretch(1);
  h->addWidget(ok);
  h->addWidget(cancel);
  v->addLayout(h);
  // The bar and the edit follow each other without echoing back.
  connect(track, &QSlider::valueChanged, this, [this](int pos) {
    // Sync moves the slider in code, and setValue emits valueChanged; this flag stops the model
    // from receiving its own value and Syncing again.
    if (syncing_) return;
    d_.TrackMoved(pos);
    Sync();
  });
  connect(offset, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (syncing_) return;
    d_.OffsetEdited(s(t.toUpper()));
    Sync();
  });
  connect(ok, &QPushButton::clicked, this, &TraceSetDialogQt::Ok);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  Sync();
}

void TraceSetDialogQt::Sync() {
  syncing_ = true;
  // An id with no button gives null, which leaves the current check as it is.
  if (auto* b = cond_->button(d_.condition)) b->setChecked(true);
  if (auto* b = clock_->button(d_.clock)) b->setChecked(true);
  if (auto* b = mode_->button(d_.mode)) b->setChecked(true);
  // Writing only changed text keeps the cursor in place while the user types.
  if (counter->text() != q(d_.counterText)) counter->setText(q(d_.counterText));
  if (offset->text() != q(d_.offsetText)) offset->setText(q(d_.offsetText));
  track->setValue(d_.trackPosition);
  syncing_ = false;
}

void TraceSetDialogQt::Ok() {
  // With nothing checked, checkedId is -1, which is stored as 0.
  d_.condition = std::max(0, cond_->checkedId());
  d_.clock = std::max(0, clock_->checkedId());
  d_.mode = std::max(0, mode_->checkedId());
  d_.counterText = s(counter->text());
  d_.offsetText = s(offset->text());
  // Rejected input leaves the dialog open.
  if (d_.Ok(ctx_, stored_)) accept();
}

// --------------------------------------------------------------- Trace run

TraceRunWindow::TraceRunWindow(ViewContext& ctx, TraceRunModel& model, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Tool), ctx_(ctx), m_(model), hooks_(std::move(hooks)) {
  // The owner's state-change hook is handed to the model.
  m_.stateChanged = hooks_.stateChanged;
  setObjectName("TTraceRunF");
  setWindowTitle("Trace run");
  auto* v = new QVBoxLayout(this);
  auto* panel = new QHBoxLayout;
  run_ = button("&Run", "btnRun", this);
  stop_ = button("Sto&p", "btnStop", this);
  setup_ = button("&Setup", "btnSetup", this);
  close_ = button("&Close", "btnClose", this);
  for (auto* b : {run_, stop_, setup_, close_}) panel->addWidget(b);
  panel->addStretch(1);
  v->addLayout(panel);
  list_ = new GrowingList(this);
  list_->setObjectName("lvTrace");
  list_->SetColumns({"Offset", "Addr", "Code", "Label", "Instruction"}, {54, m_.addressColumnWidth(), 78, 80, 250});
  v->addWidget(list_);
  resize(600, 360);
  connect(run_, &QPushButton::clicked, this, &TraceRunWindow::RunTrace);
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (hooks_.stop) hooks_.stop();
  });
  connect(setup_, &QPushButton::clicked, this, [this] {
    // The setup dialog edits a copy; the model keeps its old setup unless the user accepts.
    TraceSetup stored = CurrentTraceSetup(ctx_, m_.setup);
    TraceSetDialogQt d(ctx_, stored, this);
    if (d.exec() == QDialog::Accepted) m_.setup = stored;
  });
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  ConnectTraceList(
      list_, m_.list(), "TracePopup",
      {{"Search Offset", [](TraceList& l) { l.SearchOffset(); }},
       {"Search Addr", [](TraceList& l) { l.SearchAddress(true); }},
       {"Search Addr Back", [](TraceList& l) { l.SearchAddress(false); }},
       {"Search Label", [](TraceList& l) { l.SearchLabel(true); }},
       {"Search Label Back", [](TraceList& l) { l.SearchLabel(false); }},
       {"Search Instruction", [](TraceList& l) { l.SearchInstruction(true); }},
       {"Search Instruction Back", [](TraceList& l) { l.SearchInstruction(false); }},
       {TraceRunModel::kSearchNextCaption, [](TraceList& l) { l.SearchNext(); }, QKeySequence(Qt::CTRL | Qt::Key_F3)}},
      [this] { Sync(); });
  syncButtons();
}

void TraceRunWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Only the first show calls the shown hook and schedules a run; later shows do nothing extra.
  if (started_) return;
  started_ = true;
  if (hooks_.shown) hooks_.shown();
  // The first run starts once the window is on screen.
  QTimer::singleShot(0, this, &TraceRunWindow::RunTrace);
}

void TraceRunWindow::RunTrace() {
  // The list model learns how many rows fit before each run.
  m_.list().visibleRows = list_->VisibleRows();
  // The buttons go to the running state before Run, and Sync afterwards sets them from the model's
  // flags.
  run_->setEnabled(false);
  setup_->setEnabled(false);
  close_->setEnabled(false);
  stop_->setEnabled(true);
  m_.Run();
  Sync();
}

void TraceRunWindow::syncButtons() {
  run_->setEnabled(m_.runEnabled);
  stop_->setEnabled(m_.stopEnabled);
  setup_->setEnabled(m_.setupEnabled);
  close_->setEnabled(m_.closeEnabled);
}

void TraceRunWindow::Sync() {
  SyncTraceList(list_, m_.list());
  syncButtons();
}

void TraceRunWindow::closeEvent(QCloseEvent* e) {
  // The model returns no request when the window must stay open, and the close event is then
  // ignored.
  auto request = m_.Close();
  if (!request) {
    e->ignore();
    return;
  }
  // The owner carries out the request before the model is marked closed.
  if (hooks_.carryOut) hooks_.carryOut(*request);
  m_.Closed();
  e->accept();
}

}  // namespace tarvik
