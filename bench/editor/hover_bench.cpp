// What the editor does when the mouse stops on a name, and on Ctrl+click:
//  - the demo project halted on the simulated emulator ("SIM"): the tool
//    tip's text for a symbol, "[symbol]", a register with bit fields and a
//    mnemonic, the session's reads included (goal: 50 ms);
//  - Go to Definition in a generated project of 20 modules of 5,000 lines
//    and an include file: with nothing read yet, after the warm-up a window
//    does once it opens, and as the index keeps them (goal: 50 ms).
// Run from the source tree (or with KOR_SOURCE_DIR set); the tool chain is
// taken from beside this program. Not a test.
//   hover_bench [--runs N] [--modules M] [--lines L]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ide/build/editor/editor_navigation.h"
#include "ide/session/testing/demo_session.h"
#include "ide/session/testing/scripted_host.h"
#include "sim/inproc.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Figures {
  double median = 0, worst = 0;
};
Figures Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? Figures{} : Figures{v[v.size() / 2], v.back()};
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The column of `text` on the line that holds it.
bool Place(const std::string& fileText, const std::string& text, int& line, int& column) {
  const auto at = fileText.find(text);
  if (at == std::string::npos) return false;
  line = static_cast<int>(std::count(fileText.begin(), fileText.begin() + static_cast<long>(at), '\n'));
  const auto start = fileText.rfind('\n', at);
  column = static_cast<int>(at - (start == std::string::npos ? 0 : start + 1));
  return true;
}

int HoverOnSim(int runs, const std::string& binDir) {
  using namespace tarvik;
  const std::string root = test::SampleRoot();
  test::DemoBuild demo = test::BuildDemo("hover_bench", test::SourceDir(), binDir);
  if (!demo.ok()) {
    std::fprintf(stderr, "hover_bench: the demo did not build: %s\n", demo.error.c_str());
    return 1;
  }
  test::UseSampleInstallation(root, demo.dir / "config");
  PollWaiter waiter;
  EmulatorLink link(waiter);
  ProjectSettings project;
  RegisterModel device;
  DebugSession session;
  DebugInfo info;
  ScriptedHost host;
  Debugger d(session, link, info, host);
  const std::string opened = test::OpenDemoProject(demo.projectFile(), root, korsim::registerFreshSimPort, project,
                                                   device, link);
  if (!opened.empty()) {
    std::fprintf(stderr, "hover_bench: %s\n", opened.c_str());
    return 1;
  }
  test::WireDebugger(d, host, session, project, device, root);
  d.StartDebugging();
  if (session.debugState() != Halted) {
    std::fprintf(stderr, "hover_bench: the session did not start halted\n");
    return 1;
  }
  const std::string mainPath = (demo.demoDir() / "main.src").string();
  std::string mainText = ReadAll(mainPath) + "\t\tld FLAGS, [pattern]\n";  // a register and [symbol] to hover
  tarvik::editor::EditorNavigation nav;
  nav.setProject(demo.projectFile());
  nav.syncOpen({{mainPath, mainText}});
  struct Case {
    const char* what;
    const char* at;
    int offset;
  } cases[] = {
      {"symbol (equ)", "LED_PORT, r5", 2},
      {"symbol (label)", "loop\n", 1},
      {"[symbol] (db)", "[pattern]", 3},
      {"register with bits", "FLAGS, [", 1},
      {"mnemonic", "call    next", 1},
  };
  std::printf("hover on SIM, halted (%d runs each): the session's read and the tool tip's text\n", runs);
  bool ok = true;
  for (const Case& c : cases) {
    int line = 0, column = 0;
    if (!Place(mainText, c.at, line, column)) {
      std::fprintf(stderr, "hover_bench: no \"%s\" in main.src\n", c.at);
      ok = false;
      continue;
    }
    std::vector<double> ms;
    std::string tip;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = Clock::now();
      tip = nav.HoverText(mainPath, line, column + c.offset, &d);
      ms.push_back(Ms(t0, Clock::now()));
    }
    const Figures f = Of(ms);
    const std::string first = tip.substr(0, tip.find('\n'));
    std::printf("  %-20s median %7.3f ms  worst %7.3f ms  %s  \"%s\"\n", c.what, f.median, f.worst,
                f.median <= 50 ? "(goal 50 ms: met)" : "(goal 50 ms: MISSED)", first.c_str());
    ok = ok && !tip.empty();
  }
  d.StopDebugging();
  link.CloseLink();
  demo.remove();
  return ok ? 0 : 1;
}

int DefinitionInBigProject(int runs, int modules, int lines) {
  char tmpl[] = "/tmp/hover_bench.XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::ofstream pjt(dir / "big.pjt");
  pjt << "[Project]\nVer=VOKA 1.00 PRJ\n\n[Project Information]\nFamily=KOR8\nDevice=88C9001\nAsmFlag=1\n"
         "AsmFile=kasm88\nLinkFile=klink88\n\n[SourceFiles]\nCount="
      << modules << "\n";
  for (int m = 0; m < modules; ++m) pjt << "Src" << m << "=./m" << m << ".src,0,0,0,0\n";
  pjt << "\n[IncludeFiles]\nCount=0\n";
  pjt.close();
  {
    std::ofstream inc(dir / "big.inc");
    for (int i = 0; i < 500; ++i) inc << "CONST_" << i << "\tequ\t" << i << "\n";
  }
  const int labels = lines / 5;
  for (int m = 0; m < modules; ++m) {
    std::ofstream out(dir / ("m" + std::to_string(m) + ".src"));
    out << "\tinclude \"big.inc\"\n";
    const int next = (m + modules - 1) % modules;  // m0 calls into the last module
    out << "\textern\tlab_" << next << "_" << labels - 1 << "\n";
    out << "\tglobal\tlab_" << m << "_" << labels - 1 << "\n";
    for (int i = 0; i < labels; ++i) {
      out << "lab_" << m << "_" << i << ":\tld\tr4, #CONST_" << (i % 500) << "\n";
      out << "\tcall\tlab_" << next << "_" << labels - 1 << "\n";
      out << "\tinc\tr4 ; step " << i << "\n";
      out << "\tdjnz\tr5, lab_" << m << "_" << i << "\n";
      out << "\tnop\n";
    }
  }
  const std::string m0 = (dir / "m0.src").string();
  const std::string text = ReadAll(m0);
  int callLine = 0, callColumn = 0, constLine = 0, constColumn = 0;
  Place(text, "\tcall\tlab_", callLine, callColumn);
  Place(text, "#CONST_", constLine, constColumn);
  callColumn += 6;
  constColumn += 1;
  std::printf("go to definition, %d modules of %d lines and an include file (%d runs):\n", modules, lines + 3, runs);
  bool ok = true;
  enum Index { kCold, kWarmed, kLookedUp };
  auto measure = [&](const char* what, int line, int column, Index index) {
    std::vector<double> ms;
    std::size_t found = 0;
    for (int r = 0; r < runs; ++r) {
      tarvik::editor::EditorNavigation fresh;
      tarvik::editor::EditorNavigation& nav = fresh;
      nav.setProject((dir / "big.pjt").string());
      nav.syncOpen({{m0, text}});
      if (index == kWarmed) nav.warm();  // as a window does once it is up
      if (index == kLookedUp) nav.Definition(m0, line, column);  // the index kept from an earlier look-up
      const auto t0 = Clock::now();
      found = nav.Definition(m0, line, column).size();
      ms.push_back(Ms(t0, Clock::now()));
    }
    const Figures f = Of(ms);
    std::printf("  %-38s median %8.3f ms  worst %8.3f ms  %s  (%zu found)\n", what, f.median, f.worst,
                f.median <= 50 ? "(goal 50 ms: met)" : "(goal 50 ms: MISSED)", found);
    ok = ok && found == 1;
  };
  measure("label of another module, nothing read", callLine, callColumn, kCold);
  measure("the same after the window's warm-up", callLine, callColumn, kWarmed);
  measure("the same, again", callLine, callColumn, kLookedUp);
  measure("equ of the include file, again", constLine, constColumn, kLookedUp);
  // What the warm-up itself takes, once, when a window of the project opens.
  std::vector<double> warmMs;
  for (int r = 0; r < runs; ++r) {
    tarvik::editor::EditorNavigation nav;
    nav.setProject((dir / "big.pjt").string());
    nav.syncOpen({{m0, text}});
    const auto t0 = Clock::now();
    nav.warm();
    warmMs.push_back(Ms(t0, Clock::now()));
  }
  std::printf("  %-38s median %8.3f ms  (once, after a window opens)\n", "warm-up: every file read and indexed",
              Of(warmMs).median);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21, modules = 20, lines = 5000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--runs") runs = std::max(1, value());
    else if (a == "--modules") modules = std::max(1, value());
    else if (a == "--lines") lines = std::max(5, value());
    else {
      std::fprintf(stderr, "usage: hover_bench [--runs N] [--modules M] [--lines L]\n");
      return 2;
    }
  }
  const std::string self = fs::absolute(argv[0]).string();
  const std::string binDir = self.substr(0, self.rfind('/') + 1);
  const int a = HoverOnSim(runs, binDir);
  const int b = DefinitionInBigProject(std::max(3, runs / 4), modules, lines);
  return a || b;
}
