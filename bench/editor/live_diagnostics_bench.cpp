// The assembler's messages while typing, in a 10,000-line source (offscreen):
//   - the time from the last keystroke to the messages shown (the squiggles
//     and marks painted), the pause before the check included and apart:
//     an error typed at line 5,000, then fixed, best and median of a few runs;
//   - keystroke-to-paint with the live check on: keys typed at a typist's
//     pace with no pause before the check, so that checks run on the worker
//     and their results reach the window while keys come in.
// Goals: the check after the pause within 300 ms; a key and its paint within
// 16 ms. Prints the figures. Not a test.
//
//   live_diagnostics_bench [lines] [keys]
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/form_assist.h"
#include "ide/build/editor/src_form.h"
#include "ide/prompts/scripted_prompts.h"

namespace {

using SB = QsciScintillaBase;

const char* kInstructions[] = {
    "ld r5, #12H", "add r1, r2", "ld r3, 20H", "inc r4", "ld 21H, r4", "sub 20H, 21H",
    "and r5, #0FH", "nop", "ldw rr2, rr4", "xor r6, r7", "push 25H", "pop r9",
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Sends one key (press and release) and runs the events it causes, its paint
// among them; microseconds.
double KeyAndPaint(QApplication& app, QsciScintilla* e, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QElapsedTimer t;
  t.start();
  QApplication::sendEvent(e, &press);
  QApplication::sendEvent(e, &release);
  app.processEvents();
  return t.nsecsElapsed() / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  int lines = 10000, keys = 300;
  if (argc > 1) lines = std::max(100, std::atoi(argv[1]));
  if (argc > 2) keys = std::max(50, std::atoi(argv[2]));

  char tmpl[] = "/tmp/live-diag-bench.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/big.src";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < lines - 1; ++i) {
      if (i % 20 == 0) out << "; block " << i << "\n";
      else if (i % 20 == 1) out << "L" << i << ":\t" << kInstructions[i % 12] << "\t; step\n";
      else if (i % 20 == 2) out << "C" << i << "\tequ " << (i & 0xFF) << "\n";
      else out << "\t" << kInstructions[i % 12] << "\n";
    }
    out << "\tend\n";
  }

  tarvik::ScriptedPrompts prompts;
  tarvik::EnvironmentSettings env;
  env.workbench.lineNumbers = true;
  tarvik::editor::EditorManager manager(prompts, env);
  if (!manager.OpenSourceWindow(path)) {
    std::fprintf(stderr, "could not open %s\n", path.c_str());
    return 1;
  }
  tarvik::editor::TSrcFormF* form = manager.find(path);
  form->resize(800, 600);
  form->show();
  QsciScintilla* e = form->NewEdit;
  tarvik::editor::FormAssist* assist = form->assist();
  bool applied = false;
  QObject::connect(assist, &tarvik::editor::FormAssist::liveApplied, [&] { applied = true; });
  auto waitApplied = [&](QElapsedTimer& t) {
    while (!applied && t.elapsed() < 60000) app.processEvents(QEventLoop::AllEvents, 1);
    return t.nsecsElapsed() / 1e6;
  };

  // An error typed and fixed at line 5,000: each a keystroke, then the wait;
  // with the pause, and with none (the check's own time).
  const int line = lines / 2 + 3;  // an instruction: "\tinc r4"
  std::vector<double> totals, checks;
  int shownErrors = 0, runs = 0;
  const int defaultPause = assist->pauseMs;
  for (int pause : {defaultPause, 0}) {
    assist->pauseMs = pause;
    for (int run = 0; run < 7; ++run) {
      for (bool error : {true, false}) {
        e->setCursorPosition(line, 1);
        applied = false;
        QElapsedTimer t;
        t.start();
        // "x" before the mnemonic makes it none; Backspace takes it away.
        if (error) {
          KeyAndPaint(app, e, Qt::Key_X, "x");
        } else {
          e->setCursorPosition(line, 2);
          KeyAndPaint(app, e, Qt::Key_Backspace, QString());
        }
        (pause ? totals : checks).push_back(waitApplied(t));
        if (error && pause) {
          ++runs;
          if (!assist->countText().isEmpty()) ++shownErrors;
        }
      }
    }
  }
  std::printf("live_diagnostics_bench: %d lines, %llu bytes\n", lines,
              static_cast<unsigned long long>(std::filesystem::file_size(path)));
  std::printf("  last key to messages shown: median %.1f ms, worst %.1f ms (the %d ms pause included; goal 300 ms); "
              "the error shown %d of %d times\n",
              Median(totals), *std::max_element(totals.begin(), totals.end()), defaultPause, shownErrors, runs);
  std::printf("  the check itself (no pause), key to messages shown: median %.1f ms, worst %.1f ms\n",
              Median(checks), *std::max_element(checks.begin(), checks.end()));

  // Keys at a typist's pace (one each 40 ms) with the check starting at once
  // after each: checks run and come back while keys come in. The same keys
  // with no check at all, for comparison (the machine's own noise).
  int appliedDuring = 0;
  QObject::connect(assist, &tarvik::editor::FormAssist::liveApplied, [&] { ++appliedDuring; });
  for (bool live : {true, false}) {
    assist->pauseMs = live ? 0 : 1000000;
    e->setCursorPosition(line, 0);
    appliedDuring = 0;
    std::vector<double> us;
    for (int i = 0; i < keys; ++i) {
      us.push_back(KeyAndPaint(app, e, Qt::Key_A + i % 26, QString(QChar('a' + i % 26))));
      QElapsedTimer gap;
      gap.start();
      while (gap.elapsed() < 40) app.processEvents(QEventLoop::AllEvents, 5);
    }
    std::sort(us.begin(), us.end());
    double mean = 0;
    for (double v : us) mean += v;
    mean /= static_cast<double>(us.size());
    if (live)
      std::printf("  key to paint with the live check on (%d keys, %d results shown meanwhile): ", keys, appliedDuring);
    else
      std::printf("  key to paint without it (%d keys): ", keys);
    std::printf("mean %.2f ms, median %.2f ms, p99 %.2f ms, max %.2f ms (goal 16 ms)\n", mean / 1e3,
                us[us.size() / 2] / 1e3, us[us.size() * 99 / 100] / 1e3, us.back() / 1e3);
  }
  form->setModified(false);
  std::filesystem::remove_all(dir);
  return 0;
}
