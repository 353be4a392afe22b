// The views' Qt windows on a stand-in main window with the four dock areas,
// over a debug session of the demo project on the simulated emulator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRegularExpression>
#include <QSpinBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "ide/session/tests/demo_fixture.h"
#include "ide/views/windows/growing_list.h"
#include "ide/views/windows/tests/windows_host.h"
#include "ide/views/windows/view_windows.h"
#include "platform/tests/qt_app.h"

namespace tarvik {
namespace {

// Returns the process-wide QApplication from the test platform; SetUpTestSuite calls it first so
// an application object exists before the session suite setup and before any widget is built.
QApplication& app() { return testing::App(); }

// Turns a dock panel number into a Qt dock area: 1 is the left panel, 2 the right, and every other
// number, 3 included, the bottom panel.
Qt::DockWidgetArea areaOf(int panel) {
  return panel == 1 ? Qt::LeftDockWidgetArea : panel == 2 ? Qt::RightDockWidgetArea : Qt::BottomDockWidgetArea;
}

using test::WindowsHost;

// Fixture for every test here: the demo debug session from DemoSessionTest, plus a fresh main
// window and a DebugViewsQt layer built on it for each test, with the scripted WindowsHost pointed
// at that layer.
class ViewWindows : public test::DemoSessionTest<WindowsHost> {
 protected:
  static void SetUpTestSuite() {
    app();
    DemoSessionTest::SetUpTestSuite();
  }

  // Base setup runs first; if it failed fatally there is no session to build views on, so the
  // window is not made. The label takes the central area so the views can only go to the side and
  // bottom panels. The window is shown at 1100 x 760 before the views exist, so docked views get
  // real panel sizes that the layout tests depend on.
  void SetUp() override {
    DemoSessionTest::SetUp();
    if (HasFatalFailure()) return;
    main = std::make_unique<QMainWindow>();
    main->setCentralWidget(new QLabel("editors"));
    main->resize(1100, 760);
    main->show();
    makeViews();
  }
  // The host's raw pointer is cleared before the views it points to are destroyed. The views go
  // before the main window, which still holds their dock widgets.
  void TearDown() override {
    host.views = nullptr;
    views.reset();
    main.reset();
    DemoSessionTest::TearDown();
  }
  // Drops any earlier layer, host pointer first, then builds a new one. The callback is how the
  // layer places a docked window: it adds it to the area for its panel number, docked and shown.
  // Turning off the empty-Watch prompt keeps Watch from opening the add-register dialog in tests
  // that do not answer it; only AnEmptyWatchAsksForRegistersOrGoes turns it back on.
  void makeViews() {
    host.views = nullptr;
    views.reset();
    views = std::make_unique<DebugViewsQt>(ctx, main.get(), [this](QDockWidget* w, int panel) {
      main->addDockWidget(areaOf(panel), w);
      w->setFloating(false);
      w->show();
    });
    views->windows.askWhenWatchEmpty = false;
    host.views = views.get();
  }
  // Yields nullptr for a view that is not open, which the close tests rely on.
  ViewDock* window(ViewKind k) { return views->windows.window(k); }
  Qt::DockWidgetArea area(ViewKind k) { return main->dockWidgetArea(window(k)); }

  // Built from the base fixture's link, session, line info, scripted host, device and project;
  // every dialog and window in these tests shares it.
  ViewContext ctx{link, session, info, host.scripted, &device, &project};
  std::unique_ptr<QMainWindow> main;
  std::unique_ptr<DebugViewsQt> views;
};

// Dock codes in these cases: 0 no kept place, 1 left, 2 right, 3 bottom, 4 floating. For example
// Disasm with code 0 and the flag set lands in its own right panel and keeps 2, while Stack's kept
// 4 with the flag set is docked left and kept as 1.
TEST_F(ViewWindows, DockCodeAndDockFlagPlaceTheWindow) {
  struct Case {
    ViewKind kind;
    int code;
    bool dockFlag;
    int expectDock;  // where the window is
    int expectCode;  // the code kept afterwards
    const char* form;
    const char* caption;
  };
  const Case cases[] = {
      {ViewKind::Memory, 1, true, 1, 1, "TMemoryF", "Memory"},
      {ViewKind::Working, 2, false, 2, 2, "TWorkRegF", "Working registers"},
      {ViewKind::Watch, 3, true, 3, 3, "TWatchF", "Watch"},
      // Not docked before: "Always Docking" takes the view's own panel.
      {ViewKind::Disasm, 0, true, 2, 2, "TDisasmF", "Disassembly"},
      {ViewKind::Stack, 4, true, 1, 1, "TStackF", "Stack"},
      {ViewKind::System, 0, true, 3, 3, "TSysRegF", "System registers"},
      // Without it the view floats.
      {ViewKind::History, 0, false, 4, 4, "THistoryF", "Run history"},
      {ViewKind::Control, 4, false, 4, 4, "TCtrlRegF", "Control registers"},
  };
  // Each case checks the form's object name and caption, the panel it lands in, that it floats
  // only for 4, and that the new code is kept both in the settings and in the project's desktop
  // table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    views->set.dockFlag = c.dockFlag;
    views->set.SetDockCode(c.kind, c.code);
    views->Open(c.kind);
    ASSERT_NE(window(c.kind), nullptr);
    EXPECT_EQ(window(c.kind)->objectName(), c.form);
    EXPECT_EQ(window(c.kind)->windowTitle(), c.caption);
    EXPECT_EQ(views->windows.currentDock(c.kind), c.expectDock);
    EXPECT_EQ(window(c.kind)->isFloating(), c.expectDock == 4);
    EXPECT_EQ(views->set.DockCode(c.kind), c.expectCode);
    EXPECT_EQ(project.desktop.where[static_cast<std::size_t>(DesktopIndex(c.kind))], c.expectCode);
  }
}

// A floating view without a kept place opens at the classic 360 x 220, or,
// with roomy views, at the size that shows its content: the disassembly's
// columns side by side, 16 rows of memory.
TEST_F(ViewWindows, RoomyFloatingViewsOpenAtTheSizeOfTheirContent) {
  // Each view is opened twice, once with classic sizing and once roomy.
  struct Case {
    ViewKind kind;
    bool roomy;
  } cases[] = {{ViewKind::Disasm, false}, {ViewKind::Disasm, true}, {ViewKind::Memory, false}, {ViewKind::Memory, true}};
  // With the flag off and no kept place, each view opens floating, so the default size rule
  // applies.
  views->set.dockFlag = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ViewName(c.kind)) + (c.roomy ? " roomy" : " classic"));
    // Clearing the kept place matters because the previous case closed the same view and may have
    // stored its bounds.
    project.desktop.place[static_cast<std::size_t>(DesktopIndex(c.kind))] = WindowPlace{};
    views->windows.roomy = c.roomy;
    views->Open(c.kind);
    QApplication::processEvents();
    ViewDock* w = window(c.kind);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isFloating());
    QTableWidget* l = w->list();
    // The content fits when the viewport is at least as wide as the whole header and at least 16
    // default rows high.
    const bool columns = l->viewport()->width() >= l->horizontalHeader()->length();
    const bool rows = l->viewport()->height() >= 16 * l->verticalHeader()->defaultSectionSize();
    if (c.roomy) {
      EXPECT_TRUE(columns) << l->viewport()->width() << " for " << l->horizontalHeader()->length();
      EXPECT_TRUE(rows) << l->viewport()->height();
    } else {
      // The classic 360 x 220 is too small to show both the columns and the 16 rows.
      EXPECT_EQ(w->height(), 220);  // as wide as 360 or the window's least width
      EXPECT_FALSE(columns && rows);
    }
    // Closing between cases makes the next case open a new window; processing events lets the
    // close finish.
    EXPECT_TRUE(w->close());
    QApplication::processEvents();
  }
}

TEST_F(ViewWindows, ViewClosedWhileDockedRightReopensRight) {
  views->set.SetDockCode(ViewKind::Memory, 3);
  views->Open(ViewKind::Memory);
  // The user drags it into the right panel, then closes it there.
  main->addDockWidget(Qt::RightDockWidgetArea, window(ViewKind::Memory));
  // The kept code follows the move at once, before any close, from 3 to 2.
  EXPECT_EQ(views->set.DockCode(ViewKind::Memory), 2);
  EXPECT_TRUE(window(ViewKind::Memory)->close());
  QApplication::processEvents();
  // The window is gone once events have run, yet its code 2 is kept so it can return to the right
  // panel.
  EXPECT_EQ(window(ViewKind::Memory), nullptr);
  EXPECT_FALSE(views->set.IsOpen(ViewKind::Memory));
  EXPECT_EQ(views->set.DockCode(ViewKind::Memory), 2);

  // The next session's start opens it where it was.
  views->reopenViews();
  ASSERT_NE(window(ViewKind::Memory), nullptr);
  EXPECT_EQ(area(ViewKind::Memory), Qt::RightDockWidgetArea);
}

// With the flag on, floating a docked view is undone once events run: Stack stays in the left
// panel and keeps code 1.
TEST_F(ViewWindows, DraggingOutOfThePanelsIsRefusedWithDockFlag) {
  views->set.SetDockCode(ViewKind::Stack, 1);
  views->Open(ViewKind::Stack);
  window(ViewKind::Stack)->setFloating(true);
  QApplication::processEvents();
  EXPECT_FALSE(window(ViewKind::Stack)->isFloating());
  EXPECT_EQ(area(ViewKind::Stack), Qt::LeftDockWidgetArea);
  EXPECT_EQ(views->set.DockCode(ViewKind::Stack), 1);

  // Without "Always Docking" it floats, and is kept as floating when closed.
  views->set.dockFlag = false;
  // With the flag off the same call leaves it floating; closing it then stores code 4 and the
  // floating bounds.
  window(ViewKind::Stack)->setFloating(true);
  QApplication::processEvents();
  EXPECT_TRUE(window(ViewKind::Stack)->isFloating());
  window(ViewKind::Stack)->setGeometry(100, 120, 300, 200);
  EXPECT_TRUE(window(ViewKind::Stack)->close());
  EXPECT_EQ(views->set.DockCode(ViewKind::Stack), 4);
  const WindowPlace* p = views->set.FloatingBounds(ViewKind::Stack);
  ASSERT_NE(p, nullptr);
  // The stored bounds hold the 300 x 200 size set just before the close.
  EXPECT_EQ(p->right - p->left, 300);
  EXPECT_EQ(p->bottom - p->top, 200);
}

// Memory, Disasm and Working get kept codes 3, 2 and 1; Memory is then moved left, so after saving
// and reading back the expected codes are 1, 2 and 1, and Watch, never opened, reads 0.
TEST_F(ViewWindows, DesktopKeysRoundTripThroughTheProject) {
  views->set.SetDockCode(ViewKind::Memory, 3);
  views->set.SetDockCode(ViewKind::Disasm, 2);
  views->set.SetDockCode(ViewKind::Working, 1);
  for (ViewKind k : {ViewKind::Memory, ViewKind::Disasm, ViewKind::Working}) views->Open(k);
  main->addDockWidget(Qt::LeftDockWidgetArea, window(ViewKind::Memory));  // moved by the user
  // StoreDesktop copies the open windows' places into the project's desktop before CloseProject
  // writes it.
  views->set.StoreDesktop();
  std::string error;
  ASSERT_EQ(CloseProject(project, &project.desktop, &error), SaveResult::kSaved) << error;

  ASSERT_TRUE(ReadProject(projectPath, project));
  EXPECT_EQ(project.desktop.where[static_cast<std::size_t>(DesktopIndex(ViewKind::Memory))], 1);
  EXPECT_EQ(project.desktop.where[static_cast<std::size_t>(DesktopIndex(ViewKind::Disasm))], 2);
  EXPECT_EQ(project.desktop.where[static_cast<std::size_t>(DesktopIndex(ViewKind::Working))], 1);
  EXPECT_EQ(project.desktop.where[static_cast<std::size_t>(DesktopIndex(ViewKind::Watch))], 0);

  // A fresh window layer on the project read back opens the same views there.
  host.views = nullptr;
  views.reset();
  main = std::make_unique<QMainWindow>();
  main->show();
  makeViews();
  views->reopenViews();
  EXPECT_EQ(area(ViewKind::Memory), Qt::LeftDockWidgetArea);
  EXPECT_EQ(area(ViewKind::Disasm), Qt::RightDockWidgetArea);
  EXPECT_EQ(area(ViewKind::Working), Qt::LeftDockWidgetArea);
  EXPECT_EQ(window(ViewKind::Watch), nullptr);
  EXPECT_EQ(window(ViewKind::Stack), nullptr);
}

// Runs the event loop until `done` holds (at most two seconds).
bool waitFor(const std::function<bool()>& done) {
  // Polls every 10 ms for up to 200 tries, and checks once more so a condition met on the last
  // wait still counts.
  for (int i = 0; i < 200 && !done(); ++i) QTest::qWait(10);
  return done();
}

// An empty Watch asks for registers once it is on screen and goes again when
// none were chosen; without a session nothing can be added and it goes at once.
TEST_F(ViewWindows, AnEmptyWatchAsksForRegistersOrGoes) {
  // Turns on the prompt that makeViews switched off, and records when the View menu's Watch entry
  // is unchecked.
  views->windows.askWhenWatchEmpty = true;
  bool unchecked = false;
  views->windows.onMenuCheck = [&](ViewKind k, bool on) {
    if (k == ViewKind::Watch && !on) unchecked = true;
  };
  // No session has started yet, so nothing can be added: the window closes without asking and its
  // menu entry is unchecked.
  views->Open(ViewKind::Watch);
  EXPECT_TRUE(waitFor([&] { return window(ViewKind::Watch) == nullptr; }));
  EXPECT_FALSE(views->set.IsOpen(ViewKind::Watch));
  EXPECT_TRUE(unchecked);

  start();
  struct Case { const char* what; bool choose; bool stays; } cases[] = {
      {"cancelled", false, false}, {"a register chosen", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    // The dialog runs modally, so a 5 ms timer finds it as the active modal widget and answers it;
    // ticks before it appears or after it closes do nothing, which keeps the count at one ask per
    // open.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* d = qobject_cast<AddRegisterDialogQt*>(QApplication::activeModalWidget());
      if (!d) return;
      ++asked;
      if (!c.choose) return d->reject();
      d->names->item(0)->setSelected(true);
      d->findChild<QPushButton*>("btnAdd")->click();
      d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    answer.start(5);
    views->Open(ViewKind::Watch);
    EXPECT_TRUE(waitFor([&] { return asked > 0; }));
    // A short extra wait lets a second ask show up if one were made.
    QTest::qWait(30);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window(ViewKind::Watch) != nullptr, c.stays);
    EXPECT_EQ(views->set.IsOpen(ViewKind::Watch), c.stays);
  }
  // Only the second case chose a register, so exactly one item is watched.
  EXPECT_EQ(views->models.watch.items().size(), 1u);
}

// Disassembly and run history were filled for the rows that fitted before
// the panel laid them out: once laid out they fill the panel.
TEST_F(ViewWindows, DisassemblyAndHistoryFillTheirPanel) {
  start();
  // Three steps give the run history some rows.
  for (int i = 0; i < 3; ++i) d.SingleStep();
  views->set.SetDockCode(ViewKind::Disasm, 2);
  views->set.SetDockCode(ViewKind::History, 3);
  for (ViewKind k : {ViewKind::Disasm, ViewKind::History}) {
    SCOPED_TRACE(static_cast<int>(k));
    views->Open(k);
    auto* list = static_cast<GrowingList*>(window(k)->list());
    // The demo is short: the whole line table fits the right panel.
    const int table = static_cast<int>(info.lines().size());
    // The rows that should fill the panel: the visible rows, capped for disassembly by the line
    // table and for history by 32768 so only the visible rows count.
    const auto fits = [&] { return std::min(list->VisibleRows(), k == ViewKind::Disasm ? table : 1 << 15); };
    EXPECT_TRUE(waitFor([&] { return list->rowCount() >= fits(); }))
        << list->rowCount() << " rows for " << list->VisibleRows() << " (table " << table << ")";
    // The right panel is as high as the window: far more than the few rows
    // that fitted before the layout.
    if (k == ViewKind::Disasm) {
      EXPECT_GT(list->rowCount(), 10);
    }
  }
}

// The memory window: Alt+M shows "Hidden Memory" in the space box, the
// address field follows the top visible row, and View > Memory on the open
// window keeps the space and the address.
TEST_F(ViewWindows, MemorySpaceBoxAndAddressField) {
  // Memory is docked in the bottom panel; the session starts after it opens, so its list fills on
  // start.
  views->set.SetDockCode(ViewKind::Memory, 3);
  views->Open(ViewKind::Memory);
  start();
  auto* combo = window(ViewKind::Memory)->findChild<QComboBox*>("cbMemory");
  auto* address = window(ViewKind::Memory)->findChild<QLineEdit*>("edSaddr");
  auto* list = window(ViewKind::Memory)->list();
  ASSERT_TRUE(combo && address);
  views->models.memory.SelectSpace("Program");
  views->windows.Sync(ViewKind::Memory);
  // Enter in the address field jumps the list to that address and leaves the typed text in place.
  address->setText("0100");
  QTest::keyClick(address, Qt::Key_Return);
  EXPECT_EQ(address->text(), "0100");
  QScrollBar* bar = list->verticalScrollBar();
  // Scrolling one step past the bottom adds a row and scrolls to it, so the top row moves and the
  // address field must now show that row's address.
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // a row more, scrolled to
  const int top = static_cast<GrowingList*>(list)->TopRow();
  ASSERT_GT(top, 0);
  EXPECT_EQ(address->text(), list->item(top, 0)->text());

  // Opening an already open Memory view keeps its space and its first row.
  views->Open(ViewKind::Memory);
  EXPECT_EQ(combo->currentText(), "Program");
  EXPECT_EQ(views->models.memory.rows().front().caption, "0100");

  // The scripted host answers the hidden bank prompt; after a Sync the space box shows the hidden
  // space and the address restarts at 0000.
  host.scripted.expectInput(std::string("0C"));
  ASSERT_TRUE(views->models.memory.AskHiddenBank());
  views->windows.Sync(ViewKind::Memory);
  EXPECT_EQ(combo->currentText(), "Hidden Memory");
  EXPECT_EQ(address->text(), "0000");
}

// A close is refused both while a command is active on the link and while the target runs free,
// and the window stays open and visible; once halted it closes.
TEST_F(ViewWindows, ClosingIsRefusedWhileACommandOrTheTargetRuns) {
  views->Open(ViewKind::Disasm);
  link.setCommandActive(true);
  EXPECT_FALSE(window(ViewKind::Disasm)->close());
  link.setCommandActive(false);
  session.set(DebugState::FreeRunning);
  EXPECT_FALSE(window(ViewKind::Disasm)->close());
  ASSERT_NE(window(ViewKind::Disasm), nullptr);
  EXPECT_TRUE(window(ViewKind::Disasm)->isVisible());
  EXPECT_TRUE(views->set.IsOpen(ViewKind::Disasm));

  session.set(DebugState::Halted);
  EXPECT_TRUE(window(ViewKind::Disasm)->close());
  EXPECT_FALSE(views->set.IsOpen(ViewKind::Disasm));
}

// Counts strongly red pixels in a widget's rendered image: red above 180 with green and blue below
// 80, which leaves room for smoothed text edges.
int redPixels(QWidget* w) {
  const QImage img = w->grab().toImage();
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() > 180 && c.green() < 80 && c.blue() < 80) ++n;
    }
  return n;
}

TEST_F(ViewWindows, ChangedRegisterValuesAreDrawnRed) {
  views->set.SetDockCode(ViewKind::Working, 1);
  views->Open(ViewKind::Working);
  start();
  QTableWidget* list = window(ViewKind::Working)->list();
  EXPECT_EQ(list->objectName(), "lvWorking");
  ASSERT_GT(list->rowCount(), 0);
  // The register bar: each panel as wide as its text plus its padding.
  QLabel* pc = views->registerBarWidget()->panel(0);
  EXPECT_EQ(pc->objectName(), "pnlDef1");
  EXPECT_EQ(pc->text().toStdString(), "PC:" + HexAddress(session.currentPC));
  EXPECT_EQ(pc->minimumWidth(), pc->fontMetrics().horizontalAdvance(pc->text()) + 16);
  for (int i = 1; i < RegisterBar::kPanelCount; ++i) {
    QLabel* p = views->registerBarWidget()->panel(i);
    EXPECT_EQ(p->isVisibleTo(views->registerBarWidget()), views->bar.panel(i).visible) << i;
    if (views->bar.panel(i).visible) {
      EXPECT_EQ(p->minimumWidth(), p->fontMetrics().horizontalAdvance(p->text()) + 12) << i;
    }
  }

  // Step until a working register changes.
  bool sawRed = false;
  // At most 12 steps; after each one every row's value text and red colour must match the
  // working-register model, and the loop ends at the first red row.
  for (int i = 0; i < 12 && !sawRed; ++i) {
    d.SingleStep();
    const auto& rows = views->models.working.rows();
    for (int r = 0; r < list->rowCount(); ++r) {
      const bool red = rows[static_cast<std::size_t>(r)].red();
      EXPECT_EQ(list->item(r, 1)->foreground().color() == QColor(Qt::red), red) << "row " << r;
      EXPECT_EQ(list->item(r, 1)->text().toStdString(), rows[static_cast<std::size_t>(r)].value);
      sawRed = sawRed || red;
    }
  }
  ASSERT_TRUE(sawRed) << "no working register changed in 12 steps";
  QApplication::processEvents();
  // The red must also reach the screen, not only the item's colour.
  EXPECT_GT(redPixels(list->viewport()), 0);

  // Stop Debugging empties the list: nothing red is left.
  d.StopDebugging();
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_EQ(redPixels(list->viewport()), 0);
}

// The list starts at 0000 and holds more than 8 rows after selecting the Program space.
TEST_F(ViewWindows, ScrollingPastTheEndsGrowsTheMemoryList) {
  views->set.SetDockCode(ViewKind::Memory, 3);
  views->Open(ViewKind::Memory);
  start();
  auto* list = static_cast<GrowingList*>(window(ViewKind::Memory)->list());
  EXPECT_EQ(list->objectName(), "lvMemory");
  views->models.memory.SelectSpace("Program");
  views->windows.Sync(ViewKind::Memory);
  const int rows = list->rowCount();
  ASSERT_GT(rows, 8);
  EXPECT_EQ(list->item(0, 0)->text(), "0000");
  const QString last = list->item(rows - 1, 0)->text();

  // The scroll bar's line-down at the bottom reads one row more.
  list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  // The added row's address is the last one plus 16, one row of 16 bytes: after 00F0 comes 0100.
  // Its first byte shows as two hex digits.
  list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  ASSERT_EQ(list->rowCount(), rows + 1);
  EXPECT_EQ(list->item(rows, 0)->text().toInt(nullptr, 16), last.toInt(nullptr, 16) + 16);
  EXPECT_EQ(list->item(rows, 1)->text().size(), 2);

  // The Down key on the last row does the same.
  list->setFocus();
  // Down on the last row grows the list by one more row and moves the current row onto it.
  list->setCurrentCell(list->rowCount() - 1, 0);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->rowCount(), rows + 2);
  EXPECT_EQ(list->currentRow(), rows + 1);

  // Above address 0 there is nothing to add.
  list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  list->setCurrentCell(0, 0);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->rowCount(), rows + 2);
  EXPECT_EQ(list->item(0, 0)->text(), "0000");
}

// Scrolling up past the first history row inserts one before it, numbered one less and masked to
// 15 bits: after 0000 the new top row reads 7FFF.
TEST_F(ViewWindows, RunHistoryGrowsBeforeItsFirstRow) {
  views->set.SetDockCode(ViewKind::History, 3);
  views->Open(ViewKind::History);
  start();
  for (int i = 0; i < 3; ++i) d.SingleStep();
  auto* list = static_cast<GrowingList*>(window(ViewKind::History)->list());
  const int rows = list->rowCount();
  ASSERT_GT(rows, 0);
  ASSERT_EQ(rows, static_cast<int>(views->models.history.rows().size()));
  const int first = list->item(0, 0)->text().toInt(nullptr, 16);
  list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  ASSERT_EQ(list->rowCount(), rows + 1);
  EXPECT_EQ(list->item(0, 0)->text().toInt(nullptr, 16), (first - 1) & 0x7FFF);
}

TEST_F(ViewWindows, StackByteSwapExchangesTheColumns) {
  views->set.SetDockCode(ViewKind::Stack, 1);
  views->Open(ViewKind::Stack);
  start();
  // Swapping exchanges the H and L columns and renames the header; a second click restores both.
  for (int i = 0; i < 3; ++i) d.SingleStep();  // into the call: a return address on the stack
  QTableWidget* list = window(ViewKind::Stack)->list();
  ASSERT_GT(list->rowCount(), 0);
  const QString high = list->item(0, 1)->text(), low = list->item(0, 2)->text();
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "H");
  auto* swap = window(ViewKind::Stack)->findChild<QCheckBox*>("chkbStackSwap");
  ASSERT_NE(swap, nullptr);
  swap->click();
  EXPECT_TRUE(swap->isChecked());
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "L");
  EXPECT_EQ(list->item(0, 1)->text(), low);
  EXPECT_EQ(list->item(0, 2)->text(), high);
  swap->click();
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "H");
  EXPECT_EQ(list->item(0, 1)->text(), high);

  // It follows the view menus.
  views->windows.EnableViewControls(false);
  EXPECT_FALSE(swap->isEnabled());
  views->windows.EnableViewControls(true);
  EXPECT_TRUE(swap->isEnabled());
  // A device without a stack definition offers no "Byte swap".
  const int stack = device.stackGroup;
  device.stackGroup = -1;
  views->windows.Sync(ViewKind::Stack);
  EXPECT_FALSE(swap->isEnabled());
  device.stackGroup = stack;
}

TEST_F(ViewWindows, AddRegisterDialogAddsWatchColumns) {
  views->set.SetDockCode(ViewKind::Watch, 3);
  views->Open(ViewKind::Watch);
  start();
  // Selecting items 4 and 5 and pressing Add lists both; pressing Add again with the same
  // selection adds nothing, so the count stays 2.
  AddRegisterDialogQt dlg(ctx, views->models.watch);
  ASSERT_GT(dlg.groups->count(), 0);
  ASSERT_GT(dlg.names->count(), 5);
  const QString r4 = dlg.names->item(4)->text(), r5 = dlg.names->item(5)->text();
  dlg.names->item(4)->setSelected(true);
  dlg.names->item(5)->setSelected(true);
  dlg.findChild<QPushButton*>("btnAdd")->click();
  ASSERT_EQ(dlg.chosen->count(), 2);
  dlg.findChild<QPushButton*>("btnAdd")->click();  // already listed: nothing more
  EXPECT_EQ(dlg.chosen->count(), 2);
  dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(link.commandActive());

  // Watch columns are PC first, then the chosen registers in order; after a step the list has one
  // row per model row and the newest row shows the current PC.
  views->windows.Sync(ViewKind::Watch);
  QTableWidget* list = window(ViewKind::Watch)->list();
  ASSERT_EQ(list->columnCount(), 3);
  EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "PC");
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), r4);
  EXPECT_EQ(list->horizontalHeaderItem(2)->text(), r5);
  d.SingleStep();
  EXPECT_EQ(list->rowCount(), static_cast<int>(views->models.watch.rows().size()));
  EXPECT_EQ(list->item(list->rowCount() - 1, 0)->text().toStdString(), HexAddress(session.currentPC));
}

// "Add Expression..." beside the other adds of the Watch's pop-up menu: a
// refused expression keeps the dialog open with the reason and the caret at
// the fault; an accepted one becomes a column read at every stop.
TEST_F(ViewWindows, AddExpressionDialogRefusesWithTheReasonOrAddsAColumn) {
  views->set.SetDockCode(ViewKind::Watch, 3);
  views->Open(ViewKind::Watch);
  start();
  // The Watch pop-up menu must begin with the three adds in this order.
  auto* menu = window(ViewKind::Watch)->findChild<QMenu*>("pmWatch");
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  QAction* addExpression = nullptr;
  for (QAction* a : menu->actions()) {
    texts << a->text();
    if (a->text() == "Add Expression...") addExpression = a;
  }
  EXPECT_EQ(texts.mid(0, 3), (QStringList{"Add Register", "Add Variable", "Add Expression..."}));
  ASSERT_NE(addExpression, nullptr);

  // Each text is tried in turn in the same dialog. A refused one leaves it open with the reason,
  // and the caret sits one before the reported column: column 11 gives 10, column 3 gives 2.
  struct Typed {
    const char* text;
    const char* problem;  // "" when accepted
    int caret;
  } const typed[] = {
      {"pattern+(1", "column 11: MISSING ')'", 10},
      {"  nowhere*2", "column 3: unknown symbol nowhere", 2},
      {"[pattern]", "", -1},
  };
  int shown = 0;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<AddExpressionDialogQt*>(QApplication::activeModalWidget());
    if (!dlg) return;
    // Stopping the timer at once keeps the answers to one pass, inside the one shown dialog.
    answer.stop();
    ++shown;
    for (const Typed& t : typed) {
      SCOPED_TRACE(t.text);
      dlg->expression->setText(t.text);
      dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      if (*t.problem) {
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_FALSE(dlg->problem->isHidden());
        EXPECT_EQ(dlg->problem->text().toStdString(), t.problem);
        EXPECT_EQ(dlg->expression->cursorPosition(), t.caret);
      } else {
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
      }
    }
  });
  answer.start(5);
  // Triggering the action returns only after the dialog is done, so the answers above have all run
  // by the next line.
  addExpression->trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(link.commandActive());

  QTableWidget* list = window(ViewKind::Watch)->list();
  ASSERT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "[pattern]");
  EXPECT_EQ(list->item(list->rowCount() - 1, 1)->text(), "01");  // the table's first byte
  // The expression column is read again at the stop, giving a second row with the same byte, and
  // the watch is stored in the project as an expression.
  d.SingleStep();
  EXPECT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->item(1, 1)->text(), "01");
  ASSERT_EQ(project.watches.size(), 1u);
  EXPECT_TRUE(project.watches[0].expression);
}

TEST_F(ViewWindows, FillDialogStaysOpenOnABadAddress) {
  views->Open(ViewKind::Memory);
  start();
  views->models.memory.SelectSpace("Program");
  FillBlockDialog dlg(ctx, views->models.memory);
  EXPECT_EQ(dlg.windowTitle(), "Fill block - Program");
  dlg.start->setText("G0");
  dlg.end->setText("10");
  dlg.value->setText("AA");
  // The scripted host is told to expect a message before Ok, so the invalid start address is
  // reported through it and the dialog is not accepted.
  host.scripted.expectMessage();
  dlg.Ok();
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  ASSERT_FALSE(host.scripted.calls.empty());
  EXPECT_EQ(host.scripted.calls.back().text, "Invalid address...");
  // The fields limit input to four hex digits for addresses and two for the value.
  EXPECT_EQ(dlg.start->maxLength(), 4);
  EXPECT_EQ(dlg.value->maxLength(), 2);
}

TEST_F(ViewWindows, TraceSettingKeepsTheOffsetAndTheBarTogether) {
  TraceSetup stored = TraceSetupFromProject(project);
  TraceSetDialogQt dlg(ctx, stored);
  dlg.offset->clear();
  // Typing past 7FFF clamps the offset to 7FFF and moves the bar to its maximum; moving the bar to
  // 20 writes 3FFF back into the field.
  QTest::keyClicks(dlg.offset, "9000");
  EXPECT_EQ(dlg.offset->text(), "7FFF");
  EXPECT_EQ(dlg.track->value(), kTraceTrackMax);
  dlg.track->setValue(20);
  EXPECT_EQ(dlg.offset->text(), "3FFF");
  EXPECT_EQ(dlg.track->value(), 20);
  dlg.counter->setText("3");
  // Ok writes the offset and repeat count both into the setup passed in and into the project.
  dlg.Ok();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(stored.offset, 0x3FFF);
  EXPECT_EQ(stored.repeatCount, 3);
  EXPECT_EQ(TraceSetupFromProject(project).offset, 0x3FFF);
}

TEST_F(ViewWindows, RealTimeWatchWindowShowsItsSamples) {
  start();
  RealTimeWatchModel* running = nullptr;
  int pumps = 0;
  std::int64_t now = 0;
  RealtimeClock clock;
  // A fake clock: each time read moves 125 ms on, waits return at once, and the 12th event pump
  // presses Stop, so the Run click below returns after a bounded loop.
  clock.timeOfDayMs = [&] { return now += 125; };
  clock.wait = [](int) {};
  // "Stop" pressed while the loop lets events run.
  clock.processEvents = [&] {
    if (++pumps >= 12 && running) running->Stop();
  };
  RealTimeWatchModel model(ctx, clock);
  running = &model;
  model.resultPC = session.currentPC;
  RealTimeWatchWindow w(ctx, model);
  w.show();
  auto* segment = w.findChild<QComboBox*>("cbSegment");
  ASSERT_NE(segment, nullptr);
  ASSERT_GT(segment->count(), 0);
  EXPECT_GT(w.findChild<QComboBox*>("cbAddress")->count(), 0);
  w.findChild<QSpinBox*>("seCount")->setValue(3);
  auto* run = w.findChild<QPushButton*>("btnRun");
  ASSERT_TRUE(run->isEnabled());
  run->click();
  auto* list = w.findChild<QTableWidget*>("lvWatch");
  EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "No");
  EXPECT_EQ(list->horizontalHeaderItem(2)->text(), "Time(sec)");
  ASSERT_GT(model.sampleCount(), 3);
  // More than three samples were taken but only the newest three are listed; the top row's number
  // equals the sample count.
  ASSERT_EQ(list->rowCount(), 3);  // "Max count": the newest three, newest on top
  EXPECT_EQ(list->item(0, 0)->text().toInt(), model.sampleCount());
  // Values show as two hex digits and times as seconds with three decimals.
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{2}$").match(list->item(0, 1)->text()).hasMatch());
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d{3}$").match(list->item(0, 2)->text()).hasMatch());
  EXPECT_TRUE(run->isEnabled());
  EXPECT_FALSE(w.findChild<QPushButton*>("btnStop")->isEnabled());
  EXPECT_FALSE(link.commandActive());
  // Closing leaves the watch mode, and no command is left active.
  w.findChild<QPushButton*>("btnClose")->click();
  EXPECT_FALSE(model.watchModeEntered());
}

TEST_F(ViewWindows, TraceRunWindowRunsBrowsesAndCloses) {
  start();
  // A trigger point at 0x24 lets TraceCommand report that the trace window can open; the trace
  // offset is set to 0x10.
  ASSERT_TRUE(d.AddFlagAtAddress(0x24, kTriggerPoint));  // loop: call next_pattern
  ASSERT_EQ(TraceCommand(ctx, d.flags), TraceCommandResult::Open);
  project.traceOffset = 0x10;
  int closes = 0;
  TraceRunWindow::Hooks hooks;
  // The shown hook locks the views, and carryOut counts closes, checks the request asks for a
  // target reset with status Ready, and resets.
  hooks.shown = [&] { session.viewsLocked = true; };
  hooks.carryOut = [&](const TraceCloseRequest& r) {
    ++closes;
    EXPECT_TRUE(r.resetTarget);
    EXPECT_EQ(r.status, "Ready");
    d.Reset();
  };
  // A second call returns the window already open rather than a new one.
  QPointer<TraceRunWindow> w = views->OpenTraceWindow(hooks);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->objectName(), "TTraceRunF");
  EXPECT_EQ(views->OpenTraceWindow(hooks), w.data());  // one at a time
  // The first run starts once the window is on screen.
  for (int i = 0; i < 50 && w->list()->rowCount() == 0; ++i) QTest::qWait(20);
  GrowingList* list = w->list();
  ASSERT_GT(list->rowCount(), 0);
  EXPECT_EQ(list->item(0, 0)->text(), "0000");
  EXPECT_EQ(list->item(0, 1)->text(), "0024");
  EXPECT_EQ(list->item(0, 3)->text(), "loop");
  EXPECT_TRUE(w->findChild<QPushButton*>("btnRun")->isEnabled());
  EXPECT_FALSE(w->findChild<QPushButton*>("btnStop")->isEnabled());
  EXPECT_EQ(session.debugState(), DebugState::Halted);

  // Scrolling past the last row reads the next recorded entry.
  const int rows = list->rowCount();
  // Growth is checked only while fewer than 0x11 rows, one more than the offset set above, are
  // listed.
  if (rows < 0x11) {
    list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(list->rowCount(), rows + 1);
  }

  w->findChild<QPushButton*>("btnClose")->click();
  QApplication::processEvents();
  // Flushing deferred deletes destroys the window, so the QPointer is null by the next checks, and
  // the views are unlocked with the target halted.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(w);
  EXPECT_FALSE(session.viewsLocked);
  EXPECT_FALSE(link.commandActive());
  EXPECT_EQ(session.debugState(), DebugState::Halted);
}

}  // namespace
}  // namespace tarvik
