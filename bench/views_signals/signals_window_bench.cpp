// signals_window_bench: the Signals window over a recording of a bit toggling every
// 3 cycles and a byte changing every 3 cycles, a million changes each, all in
// view; the widget is 1200 x 300 and painted into an image offscreen.
//   signals_window_bench [--changes N] [--runs N]
// Prints medians in ms: the whole redraw (goal: 50 ms at most), the model's
// columns for both rows alone, and setTraces (which copies the recording).
#include <QApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "ide/views/windows/signals_window.h"

using namespace tarvik;

namespace {

double MedianMs(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  long changes = 1000000;
  int runs = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--changes")) changes = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "usage: signals_window_bench [--changes N] [--runs N]\n");
      return 2;
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  SignalTrace bit{"P0.3", "KOR8A", 1, {}};
  SignalTrace byte{"[counter]", "KOR8A", 8, {}};
  bit.changes.reserve(static_cast<std::size_t>(changes));
  byte.changes.reserve(static_cast<std::size_t>(changes));
  for (long i = 0; i < changes; ++i) {
    const std::uint64_t c = 3 * static_cast<std::uint64_t>(i);
    bit.changes.push_back({c, static_cast<std::uint32_t>(i & 1), 0x0120});
    byte.changes.push_back({c + 1, static_cast<std::uint32_t>(i & 0xFF), 0x0130});
  }
  const std::vector<SignalTrace> traces{bit, byte};
  const SignalTimebase tb{10000, 1};

  SignalsWindow w;
  w.resize(1200, 300);
  w.show();
  QApplication::processEvents();
  const double setMs = MedianMs(std::max(3, runs / 4), [&] { w.setTraces(traces, tb); });
  w.model().fitAll();
  QApplication::processEvents();
  QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);

  struct View {
    const char* name;
    std::uint64_t t0, t1;
  } views[] = {
      {"all in view", w.model().t0(), w.model().t1()},
      {"a tenth in view", 3 * static_cast<std::uint64_t>(changes) * 4 / 10,
       3 * static_cast<std::uint64_t>(changes) / 2},
      {"800 cycles in view", 1500000, 1500800},
  };
  views[1].t1 = views[1].t0 + 3 * static_cast<std::uint64_t>(changes) / 10;
  std::printf("signals_window_bench: %ld changes of a bit and %ld of a byte, window %dx%d, waveform area %d px, median of %d\n",
              changes, changes, w.width(), w.height(), w.model().width(), runs);
  for (const View& v : views) {
    w.model().setRange(v.t0, v.t1);
    std::size_t inView = 0;
    for (const auto& t : traces)
      for (const auto& c : t.changes) inView += c.cycle >= w.model().t0() && c.cycle < w.model().t1();
    const double redraw = MedianMs(runs, [&] {
      img.fill(Qt::white);
      w.render(&img);
    });
    const double cols = MedianMs(runs, [&] {
      for (int r = 0; r < w.model().rows(); ++r) {
        const auto c = w.model().columns(r);
        if (c.empty()) std::abort();
      }
    });
    std::printf("  %-20s %8zu changes in view: redraw %7.2f ms (goal <= 50)  columns() of both rows %6.3f ms\n",
                v.name, inView, redraw, cols);
  }
  // The same recording handed over by move: copies made first, off the clock.
  std::vector<std::vector<SignalTrace>> copies(static_cast<std::size_t>(std::max(3, runs / 4)), traces);
  std::size_t next = 0;
  const double moveMs = MedianMs(static_cast<int>(copies.size()), [&] { w.setTraces(std::move(copies[next++]), tb); });
  std::printf("  setTraces (copies the recording): %.2f ms; moved in: %.2f ms\n", setMs, moveMs);
  return 0;
}
