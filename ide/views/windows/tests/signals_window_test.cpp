// The Signals window offscreen: the add box, the keys and the wheel, cursors
// and double-clicks at known places, the pop-up, the saved layout, and that
// the waveforms land where the model says.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "ide/views/windows/signals_window.h"
#include "platform/tests/qt_app.h"

namespace tarvik {
namespace {

using Cursor = SignalsView::Cursor;

std::vector<SignalTrace> Recording() {
  SignalTrace bit;
  bit.text = "P0.3";
  bit.width = 1;
  bit.changes = {{0, 0}, {100, 1, 0x0123}, {300, 0, kSignalDebuggerWrite}, {500, 1, 0x0456}};
  SignalTrace bus;
  bus.text = "PORT";
  bus.width = 8;
  bus.changes = {{0, 0x00}, {200, 0x3F, 0x0200}};
  return {bit, bus};
}

const SignalTimebase kTb100ns{10000, 1};

class SignalsWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::App(); }
  void SetUp() override {
    w.resize(900, 300);
    w.show();
    QApplication::processEvents();
    w.setTraces(Recording(), kTb100ns, 1000);
    QApplication::processEvents();
    ASSERT_EQ(w.model().t0(), 0u);
    ASSERT_EQ(w.model().t1(), 1050u);  // fitted: the end and a margin
    ASSERT_EQ(w.model().width(), w.canvas()->width() - w.canvas()->waveLeft());
  }
  SignalsView& m() { return w.model(); }
  SignalsWindow w;
};

TEST_F(SignalsWindowTest, AddBoxAsksForTheSignal) {
  QSignalSpy spy(&w, &SignalsWindow::addRequested);
  EXPECT_EQ(w.addBox()->placeholderText(), "Register, bit (P0.3) or [symbol]");
  w.addBox()->setFocus();
  QTest::keyClicks(w.addBox(), " P0.3 ");
  QTest::keyClick(w.addBox(), Qt::Key_Return);
  EXPECT_TRUE(w.addBox()->text().isEmpty());  // ready for the next one
  w.addBox()->setText("[counter]");
  QTest::mouseClick(w.addButton(), Qt::LeftButton);
  w.addBox()->setText("   ");
  QTest::mouseClick(w.addButton(), Qt::LeftButton);  // nothing to add
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[0][0].toString(), "P0.3");
  EXPECT_EQ(spy[1][0].toString(), "[counter]");
}

TEST_F(SignalsWindowTest, KeysZoomPanAndFit) {
  // Each key against the view before it: the span scaled, t0 moved by a part
  // of the old span, or an end pinned (1050: the fitted recording).
  struct Step {
    int key;
    double spanFactor;
    double shift;  // of the old span
    std::optional<std::uint64_t> t0 = std::nullopt, t1 = std::nullopt;
  };
  const Step steps[] = {
      {Qt::Key_Plus, 0.5, 0.25},  // around the middle
      {Qt::Key_Equal, 0.5, 0.25},
      {Qt::Key_Left, 1, -0.25},
      {Qt::Key_Home, 1, 0, 0},
      {Qt::Key_Right, 1, 0.25},
      {Qt::Key_End, 1, 0, std::nullopt, 1050},
      {Qt::Key_Minus, 2, 0, std::nullopt, 1050},  // would pass the end: held there
      {Qt::Key_F, 0, 0, 0, 1050},
  };
  w.canvas()->setFocus();
  for (const Step& s : steps) {
    const double t0 = static_cast<double>(m().t0()), span = static_cast<double>(m().span());
    QTest::keyClick(w.canvas(), static_cast<Qt::Key>(s.key));
    SCOPED_TRACE(s.key);
    if (s.spanFactor) {
      EXPECT_NEAR(static_cast<double>(m().span()), span * s.spanFactor, 1.0);
    }
    if (s.t0) {
      EXPECT_EQ(m().t0(), *s.t0);
    } else if (!s.t1) {
      EXPECT_NEAR(static_cast<double>(m().t0()), t0 + s.shift * span, 1.0);
    }
    if (s.t1) {
      EXPECT_EQ(m().t1(), *s.t1);
    }
  }
}

TEST_F(SignalsWindowTest, WheelZoomsAroundTheMouseAndShiftPans) {
  const QPoint at = w.pointAt(0, 500);
  auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
    QWheelEvent e(QPointF(at), QPointF(w.canvas()->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.canvas(), &e);
  };
  wheel(120, Qt::NoModifier);
  EXPECT_EQ(m().span(), 525u);
  EXPECT_NEAR(static_cast<double>(m().xToCycle(at.x() - w.canvas()->waveLeft())), 500.0, 2.0);
  const std::uint64_t t0 = m().t0();
  wheel(-120, Qt::ShiftModifier);  // towards the end by an eighth
  EXPECT_NEAR(static_cast<double>(m().t0()), static_cast<double>(t0) + 525 / 8.0, 1.0);
  wheel(-120, Qt::NoModifier);
  EXPECT_EQ(m().span(), 1050u);
}

TEST_F(SignalsWindowTest, ClicksSetTheCursorsAndDoubleClickJumpsToTheWriter) {
  // The bit's edge at 100, clicked 2 pixels off: cursor A snaps to it.
  QTest::mouseClick(w.canvas(), Qt::LeftButton, Qt::NoModifier, w.pointAt(0, 100) + QPoint(2, 0));
  EXPECT_EQ(m().cursor(Cursor::A), 100u);
  QTest::mouseClick(w.canvas(), Qt::RightButton, Qt::NoModifier, w.pointAt(1, 200));
  EXPECT_EQ(m().cursor(Cursor::B), 200u);
  EXPECT_EQ(w.statusLabel()->text(), "A: 10.000 us  B: 20.000 us  B-A: 10.000 us (100 cycles, 100.000 kHz)");
  QTest::mouseClick(w.canvas(), Qt::LeftButton, Qt::ShiftModifier, w.pointAt(0, 500));
  EXPECT_EQ(m().cursor(Cursor::B), 500u);
  EXPECT_EQ(m().cursor(Cursor::A), 100u);

  QSignalSpy jump(&w, &SignalsWindow::jumpRequested);
  const struct {
    int row;
    std::uint64_t cycle;
    int dx;
    std::optional<quint32> pc;
  } clicks[] = {
      {0, 100, 1, 0x0123}, {0, 500, -2, 0x0456}, {1, 200, 0, 0x0200},
      {0, 300, 0, std::nullopt},  // written by the debugger
      {0, 400, 0, std::nullopt},  // no edge there
      {1, 100, 0, std::nullopt},  // the edge at 100 is in the other row
  };
  for (const auto& c : clicks) {
    jump.clear();
    QTest::mouseDClick(w.canvas(), Qt::LeftButton, Qt::NoModifier, w.pointAt(c.row, c.cycle) + QPoint(c.dx, 0));
    if (c.pc) {
      ASSERT_EQ(jump.count(), 1) << c.cycle;
      EXPECT_EQ(jump[0][0].value<quint32>(), *c.pc);
    } else {
      EXPECT_EQ(jump.count(), 0) << c.cycle;
    }
  }
}

TEST_F(SignalsWindowTest, NamesSelectRemoveAndThePopup) {
  QSignalSpy remove(&w, &SignalsWindow::removeRequested);
  QSignalSpy vcd(&w, &SignalsWindow::exportRequested);
  QTest::keyClick(w.canvas(), Qt::Key_Delete);  // nothing selected
  EXPECT_EQ(remove.count(), 0);
  QTest::mouseClick(w.canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(10, w.pointAt(1, 0).y()));
  EXPECT_EQ(m().selectedRow, 1);
  QTest::keyClick(w.canvas(), Qt::Key_Delete);
  ASSERT_EQ(remove.count(), 1);
  EXPECT_EQ(remove[0][0].toInt(), 1);

  m().zoomIn(0);
  QMenu* menu = w.popupMenu();
  QStringList texts;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts << a->text();
  EXPECT_EQ(texts, QStringList({"Remove", "Fit All", "Export as VCD..."}));
  for (QAction* a : menu->actions()) a->trigger();
  EXPECT_EQ(remove.count(), 2);
  EXPECT_EQ(vcd.count(), 1);
  EXPECT_EQ(m().span(), 1050u);  // fitted again

  w.clear();
  menu = w.popupMenu();
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator()) {
      EXPECT_EQ(a->isEnabled(), a->text() == "Fit All") << a->text().toStdString();
    }
  }
}

TEST_F(SignalsWindowTest, RowsScrollWhenTheyDoNotFit) {
  // Twenty bits, each with one edge at cycle 100 written from its own address.
  std::vector<SignalTrace> many;
  for (int i = 0; i < 20; ++i)
    many.push_back({"b" + std::to_string(i), "dev", 1, {{0, 0}, {100, 1, 0x1000u + i}}});
  w.setTraces(many, kTb100ns, 1000);
  const int visible = w.canvas()->visibleRows();
  ASSERT_LT(visible, 20);
  EXPECT_TRUE(w.rowsBar()->isVisible());
  EXPECT_EQ(w.rowsBar()->maximum(), 20 - visible);

  const QPoint names(10, w.pointAt(0, 0).y());
  QWheelEvent down(QPointF(names), QPointF(w.canvas()->mapToGlobal(names)), QPoint(), QPoint(0, -240), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w.canvas(), &down);
  EXPECT_EQ(w.topRow(), 2);
  EXPECT_EQ(m().span(), 1050u);  // the wheel over the names does not zoom

  // The rows under the mouse are the scrolled ones.
  QSignalSpy jump(&w, &SignalsWindow::jumpRequested);
  QTest::mouseDClick(w.canvas(), Qt::LeftButton, Qt::NoModifier, w.pointAt(3, 100));
  ASSERT_EQ(jump.count(), 1);
  EXPECT_EQ(jump[0][0].value<quint32>(), 0x1003u);
  QTest::mouseClick(w.canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(10, w.pointAt(2, 0).y()));
  EXPECT_EQ(m().selectedRow, 2);

  // Moving the selection down keeps it in sight.
  for (int i = 0; i < 19; ++i) QTest::keyClick(w.canvas(), Qt::Key_Down);
  EXPECT_EQ(m().selectedRow, 19);
  EXPECT_EQ(w.topRow(), 20 - visible);
  for (int i = 0; i < 19; ++i) QTest::keyClick(w.canvas(), Qt::Key_Up);
  EXPECT_EQ(w.topRow(), 0);

  w.setTraces(Recording(), kTb100ns, 1000);
  EXPECT_FALSE(w.rowsBar()->isVisible());
}

TEST_F(SignalsWindowTest, LayoutStateRoundTrip) {
  m().setRange(100, 400);
  m().setCursor(Cursor::A, 150);
  w.setNameColumnWidth(120);
  const QString state = w.layoutState();
  EXPECT_EQ(state, "100,400,150,-,120");

  SignalsWindow other;
  other.resize(900, 300);
  other.show();
  EXPECT_TRUE(other.setLayoutState(state));
  other.setTraces(Recording(), kTb100ns, 1000);  // the restored view, not fit all
  EXPECT_EQ(other.layoutState(), state);
  for (const char* bad : {"", "junk", "100,400,150,-", "100,400,150,-,x", "100,400,150,-,5", "400,100,-,-,120"})
    EXPECT_FALSE(other.setLayoutState(bad)) << bad;
  EXPECT_EQ(other.layoutState(), state);
}

TEST_F(SignalsWindowTest, WaveformsArePaintedWhereTheModelSays) {
  QImage img(w.canvas()->size(), QImage::Format_RGB32);
  w.canvas()->render(&img);
  const QRgb wave = qRgb(0, 140, 60);
  // The bit: low rail before 100, high rail between 100 and 300.
  const int top = w.pointAt(0, 0).y() - SignalsWindow::kRowHeight / 2;
  const int hi = top + 5, lo = top + SignalsWindow::kRowHeight - 6;
  const int x50 = w.pointAt(0, 50).x(), x200 = w.pointAt(0, 200).x();
  EXPECT_EQ(img.pixel(x50, lo), wave);
  EXPECT_NE(img.pixel(x50, hi), wave);
  EXPECT_EQ(img.pixel(x200, hi), wave);
  EXPECT_NE(img.pixel(x200, lo), wave);
  // The bus: both rails along a value.
  const int busTop = top + SignalsWindow::kRowHeight;
  const int x800 = w.pointAt(1, 800).x();  // clear of the value text in the middle of the run
  EXPECT_EQ(img.pixel(x800, busTop + 5), wave);
  EXPECT_EQ(img.pixel(x800, busTop + SignalsWindow::kRowHeight - 6), wave);
}

}  // namespace
}  // namespace tarvik
