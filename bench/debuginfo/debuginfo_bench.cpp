// Generates, in a temporary directory, 20 source modules and the merged list
// our linker writes for them (100,000 list lines: comments, instructions,
// labels, equates, long data with continuation lines, macro calls with their
// expansions), then times:
//  - loading the list (LoadListFile, sources read and matched), best and
//    median of several rounds, beside `wc -l` on the same file run as a child
//    process (best and median);
//  - 100,000 AddressToSource lookups of addresses spread over the program.
// Wall times suffer on a shared machine; the CPU times beside them (this
// process's, and the child's user + system time for `wc -l`) are steadier.
// Usage: debuginfo_bench [--lines N] [--rounds R] [--keep]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ide/debuginfo/debug_info.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What the loader wants the user told goes to standard error.
void ToStderr(const std::string& caption, const std::string& text, tarvik::NoticeKind) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

struct Program {
  std::string list;
  std::vector<std::pair<std::string, std::string>> sources;  // name, text
  std::vector<uint32_t> addresses;
  long listLines = 0;
};

// One module's source and list text, in the assemblers' columns.
class ModuleWriter {
 public:
  ModuleWriter(Program& p, int module, uint32_t& address) : p_(p), module_(module), address_(address) {}

  void Heading(const std::string& name) {
    Raw(" -------  FILE NO #" + std::to_string(module_ + 1) + " : " + name + ".l -------");
    Raw("Sun Dec 13 06:06:13 2026                              ");
    Raw("     KOR8 Assembler Ver. 2.15T(Win32)                             ");
    Raw("    --------------------------------------------------------------------");
    Raw("                       Source File Name : " + name + ".src");
    Raw("                       Output File Name : " + name + ".o");
    Raw("                       List File Name   : " + name + ".l");
  }
  // A source line and its list line (bytes: the code; value: shown without address).
  void Line(const std::string& text, std::vector<int> bytes, bool hasAddress = true, bool fromSource = true) {
    if (fromSource) source_ += text + "\n";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5ld  ", ++number_);
    std::string l = buf;
    if (hasAddress) {
      std::snprintf(buf, sizeof buf, "%04X  ", address_);
      l += buf;
      p_.addresses.push_back(address_);
    } else {
      l += "      ";
    }
    size_t shown = std::min<size_t>(bytes.size(), 4);
    for (size_t i = 0; i < shown; ++i) {
      std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
      l += buf;
    }
    l.append(3 * (4 - shown), ' ');
    l += text;
    Raw(l);
    for (size_t i = 4; i < bytes.size(); i += 4) {
      std::string c = "             ";
      for (size_t k = i; k < bytes.size() && k < i + 4; ++k) {
        std::snprintf(buf, sizeof buf, " %02X", bytes[k]);
        c += buf;
      }
      Raw(c);
    }
    if (hasAddress) address_ += uint32_t(bytes.size());
  }
  void Call(const std::string& text) {
    source_ += text + "\n";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%5ld         <01>       ", ++number_);
    Raw(buf + text);
  }
  void Raw(const std::string& l) {
    p_.list += l;
    p_.list += '\n';
    ++p_.listLines;
  }
  std::string& source() { return source_; }

 private:
  Program& p_;
  int module_;
  uint32_t& address_;
  long number_ = 0;
  std::string source_;
};

Program Generate(long targetLines, int modules) {
  Program p;
  uint32_t address = 0x100;
  const long perModule = targetLines / modules;
  for (int m = 0; m < modules; ++m) {
    const std::string name = "mod" + std::to_string(m);
    const long stop = p.listLines + perModule;
    ModuleWriter w(p, m, address);
    w.Heading(name);
    w.Line("; module " + name, {}, false);
    w.Line("twice   macro   r", {}, false);
    w.Line("        inc     r", {}, false);
    w.Line("        inc     r", {}, false);
    w.Line("        endm", {}, false);
    w.Line("LIMIT" + std::to_string(m) + "  equ     " + std::to_string(m) + "0H", {0x00, m * 16 % 256}, false);
    for (long n = 0; p.listLines < stop - 8; ++n) {
      switch (n % 10) {
        case 0: w.Line("; step " + std::to_string(n), {}, false); break;
        case 1: w.Line("l" + std::to_string(m) + "_" + std::to_string(n) + ":  nop", {0xFF}); break;
        case 2: w.Line("        ld      r2, #5          ; load", {0x2C, 0x05}); break;
        case 3: w.Line("        call    l" + std::to_string(m) + "_" + std::to_string(n - 2), {0xF6, 0x01, 0x00}); break;
        case 4:
          w.Line("t" + std::to_string(m) + "_" + std::to_string(n) + ":  db      1,2,3,4,5,6,7,8,9",
                 {1, 2, 3, 4, 5, 6, 7, 8, 9});
          break;
        case 5:
          w.Call("        twice   r3");
          w.Line("        inc     r3", {0x3E}, true, false);
          w.Line("        inc     r3", {0x3E}, true, false);
          break;
        case 6: w.Line("", {}, false); break;
        case 7: w.Line("        and     r4, #7", {0x56, 0xC4, 0x07}); break;
        case 8: w.Line("        jr      l" + std::to_string(m) + "_" + std::to_string(n - 7), {0x8B, 0xF1}); break;
        default: w.Line("        ld      r7, r4          ; copy", {0x78, 0xC4}); break;
      }
    }
    w.Line("        end", {}, false);
    w.Raw("");
    w.Raw("");
    w.Raw("Total 5000 Lines Assembled - 0 Errors, 0 Warnings");
    w.Raw("Total code size 0x1000");
    w.Raw("");
    w.Raw("");
    p.sources.emplace_back(name + ".src", w.source());
  }
  return p;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double wall = 0, cpu = 0;
};

// One run of `wc -l file` as a child process, its output dropped.
Timing WcRun(const std::string& file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char a0[] = "wc", a1[] = "-l";
  std::string f = file;
  char* argv[] = {a0, a1, f.data(), nullptr};
  const auto t0 = Clock::now();
  pid_t pid;
  Timing t{-1, -1};
  if (posix_spawnp(&pid, "wc", &fa, nullptr, argv, environ) == 0) {
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    t.wall = Seconds(Clock::now() - t0);
    t.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  }
  posix_spawn_file_actions_destroy(&fa);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  long lines = 100000;
  int rounds = 9;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: debuginfo_bench [--lines N] [--rounds R] [--keep]\n"
                  "Times loading a generated merged list of N lines (default 100000) in 20 modules and\n"
                  "100,000 address lookups, beside `wc -l` on the same file.\n");
      return 0;
    }
    if (a == "--lines" && i + 1 < argc) lines = std::atol(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "unknown argument %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  char tmpl[] = "/tmp/debuginfo_bench.XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  Program p = Generate(lines, 20);
  std::vector<std::string> sources;
  for (const auto& [name, text] : p.sources) {
    std::ofstream(dir / name, std::ios::binary) << text;
    sources.push_back((dir / name).string());
  }
  const std::string listPath = (dir / "prog.lst").string();
  std::ofstream(listPath, std::ios::binary) << p.list;

  tarvik::DebugInfo d;
  std::vector<double> load, loadCpu, wc, wcCpu;
  for (int r = 0; r < rounds; ++r) {
    const Timing w = WcRun(listPath);
    if (w.wall < 0) {
      std::fprintf(stderr, "cannot run wc\n");
      return 1;
    }
    wc.push_back(w.wall);
    wcCpu.push_back(w.cpu);
    const auto t0 = Clock::now();
    const double c0 = CpuSeconds();
    if (!d.LoadListFile(listPath, sources, 1, false, ToStderr)) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    loadCpu.push_back(CpuSeconds() - c0);
    load.push_back(Seconds(Clock::now() - t0));
  }
  const long placed = std::count_if(d.lines().begin(), d.lines().end(),
                                    [](const tarvik::LineEntry& e) { return e.sourceLine > 0; });

  std::mt19937 rng(7);
  std::vector<uint32_t> queries(100000);
  for (uint32_t& q : queries) q = p.addresses[rng() % p.addresses.size()];
  std::vector<double> lookup, lookupCpu;
  long found = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    const double c0 = CpuSeconds();
    for (uint32_t q : queries) found += d.AddressToSource(q).has_value();
    lookupCpu.push_back(CpuSeconds() - c0);
    lookup.push_back(Seconds(Clock::now() - t0));
  }

  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  std::printf("list: %ld lines, %zu bytes, %zu modules; %zu line entries (%ld on a source line), %d rounds\n",
              p.listLines, p.list.size(), p.sources.size(), d.lines().size(), placed, rounds);
  std::printf("load:    wall best %7.2f ms  median %7.2f ms  cpu best %7.2f ms  = %8.0f lines/s (wall best)\n",
              best(load) * 1e3, Median(load) * 1e3, best(loadCpu) * 1e3, double(p.listLines) / best(load));
  std::printf("wc -l:   wall best %7.2f ms  median %7.2f ms  cpu best %7.2f ms  (child process)\n", best(wc) * 1e3,
              Median(wc) * 1e3, best(wcCpu) * 1e3);
  std::printf("load / wc -l: wall best %.1f, wall median %.1f\n", best(load) / best(wc), Median(load) / Median(wc));
  const double n = double(queries.size());
  std::printf("lookups: %zu AddressToSource per round: wall best %.2f ms = %.0f lookups/s = %.0f ns each; "
              "cpu best %.0f ns each (%ld found)\n",
              queries.size(), best(lookup) * 1e3, n / best(lookup), best(lookup) * 1e9 / n, best(lookupCpu) * 1e9 / n,
              found / rounds);
  if (keep) std::printf("files kept in %s\n", dir.c_str());
  else fs::remove_all(dir);
  return 0;
}
