// signals_screenshot: the Signals window over a made-up recording (a bit
// toggled by a loop and a port byte counting up), zoomed in with both cursors
// set, saved as a PNG:
//   signals_screenshot [--out FILE.png]
//   signals_screenshot --show 1
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// With --show the window stays up on the display to be tried by hand; what
// it asks for is printed, a removed row goes away.
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ide/views/windows/signals_window.h"

using namespace tarvik;

namespace {
SignalTimebase Clock10MHz() { return SignalTimebase{10000, 1}; }  // one clock a cycle
}  // namespace

int main(int argc, char** argv) {
  const char* out = "signals-window.png";
  bool show = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--out") == 0) {
      out = argv[i + 1];
    } else if (std::strcmp(argv[i], "--show") == 0) {
      show = std::strcmp(argv[i + 1], "0") != 0;
    } else {
      std::cerr << "usage: signals_screenshot [--out FILE.png] [--show 1]\n";
      return 2;
    }
  }
  if (!show && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  // 10 MHz, one clock a cycle. The bit: a blink loop toggling every 40
  // cycles, with a burst of fast toggles; the byte: a counter stepped every
  // 120 cycles by one instruction, once set by the debugger.
  SignalTrace led{"P0.3", "KOR8A", 1, {}};
  led.changes.push_back({0, 0, kSignalDebuggerWrite});
  std::uint32_t v = 0;
  for (std::uint64_t c = 40; c < 2400; c += 40) {
    if (c >= 1000 && c < 1200) {
      for (std::uint64_t k = c; k < c + 40; k += 3) led.changes.push_back({k, v ^= 1, 0x0142});
      continue;
    }
    led.changes.push_back({c, v ^= 1, 0x0120});
  }
  SignalTrace port{"[counter]", "KOR8A", 8, {}};
  port.changes.push_back({0, 0x00, kSignalDebuggerWrite});
  std::uint32_t n = 0;
  for (std::uint64_t c = 60; c < 2400; c += 120) port.changes.push_back({c, ++n & 0xFF, 0x0156});
  SignalTrace flag{"STATUS", "KOR8A", 16, {{0, 0x1200, kSignalDebuggerWrite}, {700, 0x1281, 0x0170}}};

  SignalsWindow w;
  w.setWindowTitle("Signals");
  w.resize(900, 230);
  w.show();
  QApplication::processEvents();
  w.setTraces({led, port, flag}, Clock10MHz(), 2400);
  w.model().setRange(0, 1400);
  w.model().setCursor(SignalsView::Cursor::A, 420);
  w.model().setCursor(SignalsView::Cursor::B, 660);
  w.model().selectedRow = 1;
  w.setLayoutState(w.layoutState());  // the readout follows the cursors
  if (show) {
    std::vector<SignalTrace> traces{led, port, flag};
    QObject::connect(&w, &SignalsWindow::addRequested,
                     [](const QString& t) { std::cout << "add " << t.toStdString() << std::endl; });
    QObject::connect(&w, &SignalsWindow::jumpRequested,
                     [](quint32 pc) { std::cout << "jump 0x" << std::hex << pc << std::dec << std::endl; });
    QObject::connect(&w, &SignalsWindow::exportRequested, [] { std::cout << "export" << std::endl; });
    QObject::connect(&w, &SignalsWindow::removeRequested, [&](int row) {
      std::cout << "remove " << row << std::endl;
      traces.erase(traces.begin() + row);
      w.setTraces(traces, Clock10MHz(), 2400);
    });
    w.resize(1000, 320);
    return app.exec();
  }
  w.addBox()->setText("P1.0");
  QApplication::processEvents();
  const QImage img = w.grab().toImage();
  if (!img.save(out)) {
    std::cerr << "cannot write " << out << "\n";
    return 1;
  }
  std::cout << out << "\n";
  return 0;
}
