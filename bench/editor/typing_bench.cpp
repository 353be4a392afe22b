// The cost of typing in a 10,000-line source with crash recovery on: each
// keystroke sent to the editor as a key event (offscreen), timed with the
// recovery store enabled and without it, and the recovery write that follows
// a pause (the whole text kept), best of a few runs. Then the time to the
// first paint and the cost of a key at the file's end (the key and the paint
// that follows it) for the same source, for one line at the limit above
// which a text is shown cut, and for a 60 MB text of one line: opened from
// disk, and accepted from the recovery offer over its small file. Prints the
// figures.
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
#include "ide/build/editor/src_form.h"
#include "ide/prompts/scripted_prompts.h"

namespace {

struct Figures {
  double meanUs = 0, p99Us = 0, maxUs = 0;
};

// One key (the i-th letter) pressed and released in the editor; the time it
// took, in microseconds, with the events it caused run when `settle` is set.
double Key(QApplication& app, tarvik::editor::TSrcFormF* form, int i, bool settle) {
  const QChar c = QChar('a' + i % 26);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
  QElapsedTimer t;
  t.start();
  QApplication::sendEvent(form->NewEdit, &press);
  QApplication::sendEvent(form->NewEdit, &release);
  if (settle) app.processEvents();
  return t.nsecsElapsed() / 1e3;
}

Figures Summary(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  Figures f;
  for (double v : us) f.meanUs += v;
  f.meanUs /= static_cast<double>(us.size());
  f.p99Us = us[us.size() * 99 / 100];
  f.maxUs = us.back();
  return f;
}

// Types `keys` characters at the end of line 5000, one key event each, and
// returns the time each took to be handled.
Figures Type(QApplication& app, tarvik::editor::TSrcFormF* form, int keys) {
  form->NewEdit->setCursorPosition(5000, 0);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(keys));
  for (int i = 0; i < keys; ++i) {
    us.push_back(Key(app, form, i, false));
    if (i % 50 == 0) app.processEvents();
  }
  return Summary(std::move(us));
}

// Until the form's editor has painted once after `start`, with events run.
double UntilPainted(QApplication& app, tarvik::editor::TSrcFormF* form, QElapsedTimer& t) {
  struct Watch : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted = true;
      return false;
    }
  } watch;
  form->NewEdit->viewport()->installEventFilter(&watch);
  form->NewEdit->viewport()->update();
  while (!watch.painted && t.elapsed() < 120000) app.processEvents(QEventLoop::AllEvents, 5);
  form->NewEdit->viewport()->removeEventFilter(&watch);
  return t.nsecsElapsed() / 1e9;
}

// Types up to `keys` characters at the end of the text, each followed by the
// paint it causes; stops early once `budgetMs` has passed.
Figures TypeAtEnd(QApplication& app, tarvik::editor::TSrcFormF* form, int keys, qint64 budgetMs) {
  form->NewEdit->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
  app.processEvents();
  std::vector<double> us;
  QElapsedTimer total;
  total.start();
  for (int i = 0; i < keys && (i == 0 || total.elapsed() < budgetMs); ++i) us.push_back(Key(app, form, i, true));
  return Summary(std::move(us));
}

void PrintEnd(const char* what, double paintS, const Figures& f, bool typed) {
  std::printf("  %s: first paint %.3f s; key at the end (with its paint): mean %.1f us, max %.1f us%s\n", what,
              paintS, f.meanUs, f.maxUs, typed ? "" : " (the key was refused: read-only)");
}

// Opens `path` in a fresh editor, waits for its first paint, then types up to
// `keys` keys at the end; prints both. False when the file does not open.
bool OpenAndTypeAtEnd(QApplication& app, tarvik::ScriptedPrompts& prompts, tarvik::EnvironmentSettings& env,
                      const std::string& path, int keys, const char* what) {
  tarvik::editor::EditorManager manager(prompts, env);
  QElapsedTimer t;
  t.start();
  if (!manager.OpenSourceWindow(path)) return false;
  tarvik::editor::TSrcFormF* form = manager.find(path);
  const double paint = UntilPainted(app, form, t);
  const std::size_t before = form->textBytes().size();
  const Figures f = TypeAtEnd(app, form, keys, 60000);
  PrintEnd(what, paint, f, form->textBytes().size() != before);
  form->setModified(false);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  int lines = 10000, keys = 2000;
  if (argc > 1) lines = std::max(1, std::atoi(argv[1]));
  if (argc > 2) keys = std::max(100, std::atoi(argv[2]));

  char tmpl[] = "/tmp/typing-bench.XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/big.src";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < lines; ++i) {
      if (i % 10 == 0) out << "; block " << i << "\n";
      else if (i % 10 == 1) out << "L" << i << ":\tld r4, #" << (i & 0xFF) << "H\t; load\n";
      else out << "\tcall next_pattern\t; step " << i << "\n";
    }
  }
  const auto bytes = std::filesystem::file_size(path);

  tarvik::ScriptedPrompts prompts;
  tarvik::EnvironmentSettings env;
  Figures off, on;
  double bestWrite = 1e9;
  for (int run = 0; run < 3; ++run) {
    for (bool recovery : {false, true}) {
      tarvik::editor::EditorManager manager(prompts, env);
      if (recovery) manager.EnableRecovery(dir + "/recovery");
      if (!manager.OpenSourceWindow(path)) {
        std::fprintf(stderr, "could not open %s\n", path.c_str());
        return 1;
      }
      tarvik::editor::TSrcFormF* form = manager.find(path);
      const Figures f = Type(app, form, keys);
      Figures& best = recovery ? on : off;
      if (run == 0 || f.meanUs < best.meanUs) best = f;
      if (recovery) {
        // What the timer does once typing pauses: the changed text kept.
        form->NewEdit->insert("x");
        QElapsedTimer t;
        t.start();
        manager.WriteRecovery();
        bestWrite = std::min(bestWrite, t.nsecsElapsed() / 1e6);
      }
      form->setModified(false);
    }
  }
  std::printf("typing_bench: %d lines, %llu bytes, %d keys\n", lines, static_cast<unsigned long long>(bytes), keys);
  std::printf("  per key, recovery off:  mean %.1f us, p99 %.1f us, max %.1f us\n", off.meanUs, off.p99Us, off.maxUs);
  std::printf("  per key, recovery on:   mean %.1f us, p99 %.1f us, max %.1f us\n", on.meanUs, on.p99Us, on.maxUs);
  std::printf("  recovery write after a pause (whole text): %.2f ms\n", bestWrite);
  if (!OpenAndTypeAtEnd(app, prompts, env, path, 200, "10,000 lines")) return 1;

  // One line just at the limit above which a text is shown cut: the most a
  // key may cost in an editable window.
  {
    const std::string atLimitPath = dir + "/limit.src";
    std::ofstream(atLimitPath, std::ios::binary) << std::string(tarvik::editor::TSrcFormF::kLongLineLimit, 'x');
    if (!OpenAndTypeAtEnd(app, prompts, env, atLimitPath, 50, "one line at the limit")) return 1;
  }

  // One line of 60 MB: from disk, and as a recovered text.
  const std::string longPath = dir + "/long.src";
  const std::string longText = "; " + std::string(60u << 20, 'x');
  {
    std::ofstream(longPath, std::ios::binary) << longText;
    if (!OpenAndTypeAtEnd(app, prompts, env, longPath, 200, "60 MB one line, from disk")) return 1;
  }
  {
    std::ofstream(longPath, std::ios::binary) << "; small\n";
    const std::string recoveryDir = dir + "/recovery-long";
    {
      // A store of an IDE that is gone (another pid) holds the text.
      tarvik::editor::RecoveryStore other(recoveryDir, 999999);
      other.write(longPath, "", tarvik::editor::FileTime(longPath).value_or(0), longText);
    }
    tarvik::editor::EditorManager manager(prompts, env);
    manager.EnableRecovery(recoveryDir);
    manager.askRecovery = [](const tarvik::editor::RecoveryEntry&) { return tarvik::editor::RecoveryChoice::Recover; };
    QElapsedTimer t;
    t.start();
    if (manager.OfferRecovery("", true) != 1) return 1;
    tarvik::editor::TSrcFormF* form = manager.find(longPath);
    const double paint = UntilPainted(app, form, t);
    const Figures f = TypeAtEnd(app, form, 200, 60000);
    PrintEnd("60 MB one line, recovered over its file", paint, f, form->textBytes().size() != longText.size());
    form->setModified(false);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
