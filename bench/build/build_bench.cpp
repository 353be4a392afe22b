// Build All through the IDE's build code (the build controller, its windows and
// the QProcess runner) on a generated project, timed beside a shell script that
// runs the same korasm command lines one after another.
//
//   build_bench [--modules N] [--lines L] [--runs R] [--bin DIR] [--keep]
//
// Prints both times (best of R runs each, default 6, interleaved) and their ratio; the
// target is a ratio of at most 1.10. Exits 1 when a build fails.
#include <QApplication>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ide/build/build_controller.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
#include "ide/prompts/scripted_prompts.h"

using namespace tarvik;

namespace {

const char* kInstructions[] = {
    "ld r5, #12H", "add r1, r2", "ld r3, 20H", "inc r4", "ld 21H, r4", "sub 20H, 21H",
    "and r5, #0FH", "nop", "ldw rr2, rr4", "xor r6, r7", "push 25H", "pop r9",
};

// One module of `lines` lines: instructions, a label now and then, symbol
// definitions and comments, calling the next module.
std::string Module(int k, int modules, int lines) {
  std::string s;
  s += "; generated module " + std::to_string(k) + "\n";
  s += "\tglobal\tf" + std::to_string(k) + "\n";
  if (k + 1 < modules) s += "\textern\tf" + std::to_string(k + 1) + "\n";
  s += "f" + std::to_string(k) + ":\n";
  int n = 4;
  for (int i = 0; n < lines - 3; ++i, ++n) {
    switch (i % 5) {
      case 0:
        s += "\t" + std::string(kInstructions[(i / 5) % 12]) + "\t\t; step " + std::to_string(i) + "\n";
        break;
      case 1: s += "c" + std::to_string(i) + "\tequ\t" + std::to_string(i % 200) + "\n"; break;
      case 2: s += "l" + std::to_string(i) + ":\n"; break;
      default: s += "; comment line " + std::to_string(i) + " of module " + std::to_string(k) + "\n"; break;
    }
  }
  if (k + 1 < modules) s += "\tcall\tf" + std::to_string(k + 1) + "\n";
  else s += "\tret\n";
  s += "\tret\n\tend\n";
  return s;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// CPU time the IDE's own process spent (the tools are its children, not counted).
double SelfCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  int modules = 20, lines = 5000, runs = 6;
  std::string bin = ProgramDir();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--modules") modules = std::max(1, std::atoi(next().c_str()));
    else if (a == "--lines") lines = std::max(10, std::atoi(next().c_str()));
    else if (a == "--runs") runs = std::max(1, std::atoi(next().c_str()));
    else if (a == "--bin") bin = next();
    else if (a == "--keep") keep = true;
    else {
      std::printf("usage: build_bench [--modules N] [--lines L] [--runs R] [--bin DIR] [--keep]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char tmpl[] = "/tmp/build-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    ::mkdir((dir + "/xdg").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (dir + "/xdg").c_str(), 1);
  }
  QApplication app(argc, argv);

  ProjectSettings project;
  project.projectPath = dir + "/bench.pjt";
  project.family = "KOR8";
  project.device = "88C9001";
  project.asmOption = " ";
  project.linkOptions = " -cs";
  for (int k = 0; k < modules; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "m%02d.src", k);
    std::string path = dir + "/" + name;
    std::ofstream(path) << Module(k, modules, lines);
    project.sources.push_back({path});
  }
  EnvironmentSettings env;
  env.currDrvDir = bin;
  ScriptedPrompts prompts;
  BuildController build(project, env, prompts, BuildHooks{});

  // First build: checks the project and gives the command lines of the script.
  if (!build.BuildProject(BuildKind::BuildAll)) {
    std::fprintf(stderr, "the IDE's Build All failed:\n%s\n", build.toolOutput().c_str());
    for (const auto& r : build.failureReasons()) std::fprintf(stderr, "%s\n", r.c_str());
    return 1;
  }
  const std::string script = dir + "/build_all.sh";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\ncd " << Quote(dir) << " || exit 1\n";
    for (const auto& c : build.commands()) {
      s << Quote(c.program);
      for (const auto& a : c.args) s << ' ' << Quote(a);
      // The output goes nowhere: the script does the least it can (a file
      // rewritten 21 times costs more than the IDE's pipe).
      s << " > /dev/null 2>&1 || exit 1\n";
    }
  }
  ::chmod(script.c_str(), 0755);

  std::vector<double> ide, sh, cpu;
  // Interleaved, each going first every other time, so that neither gains
  // from the files the other just wrote.
  auto runScript = [&] {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(Quote(script).c_str());
    sh.push_back(Seconds(std::chrono::steady_clock::now() - t0));
    return rc == 0;
  };
  auto runIde = [&] {
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = SelfCpu();
    bool ok = build.BuildProject(BuildKind::BuildAll);
    ide.push_back(Seconds(std::chrono::steady_clock::now() - t0));
    cpu.push_back(SelfCpu() - c0);
    return ok;
  };
  for (int r = 0; r < runs; ++r) {
    bool ok = r % 2 ? runIde() && runScript() : runScript() && runIde();
    if (!ok) {
      std::fprintf(stderr, "a Build All failed (run %d)\n", r + 1);
      return 1;
    }
  }
  const double bestIde = *std::min_element(ide.begin(), ide.end());
  const double bestSh = *std::min_element(sh.begin(), sh.end());
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::printf("project: %d modules, %d lines (%s)\n", modules, modules * lines, dir.c_str());
  std::printf("korasm runs per Build All: %zu\n", build.commands().size());
  std::printf("IDE Build All:   %.3f s (best of %d)\n", bestIde, runs);
  std::printf("shell script:    %.3f s (best of %d)\n", bestSh, runs);
  std::printf("ratio:           %.3f (target <= 1.10)\n", bestIde / bestSh);
  std::printf("medians:         %.3f s / %.3f s, ratio %.3f\n", median(ide), median(sh),
              median(ide) / median(sh));
  std::printf("IDE's own CPU per Build All: %.3f s (least of %d)\n", *std::min_element(cpu.begin(), cpu.end()), runs);
  std::printf("all runs, IDE / shell:");
  for (int r = 0; r < runs; ++r) std::printf(" %.3f/%.3f", ide[r], sh[r]);
  std::printf("\n");
  build.CloseBuildWindows();
  if (!keep) std::system(("rm -rf " + Quote(dir)).c_str());
  return 0;
}
