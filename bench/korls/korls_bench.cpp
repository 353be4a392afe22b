// korls figures, the server driven in-process as an editor drives it:
//   - diagnostics: didChange of a 10,000-line file to its publishDiagnostics
//     (the debounce pause excluded: the change is flushed at once);
//   - definition on a generated project of 20 modules x 5,000 lines (the shape
//     build_bench generates): the first request, which indexes the project,
//     then the following ones;
//   - peak RSS of the process after both.
//
//   korls_bench [--lines N] [--modules M] [--module-lines L] [--runs R] [--keep]
//
// Targets: diagnostics within 50 ms, definition within 5 ms after the first
// index, peak RSS under 100 MB.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ide/korls/server.h"

using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* kInstructions[] = {
    "ld r5, #12H", "add r1, r2", "ld r3, 20H", "inc r4", "ld 21H, r4", "sub 20H, 21H",
    "and r5, #0FH", "nop", "ldw rr2, rr4", "xor r6, r7", "push 25H", "pop r9",
};

// One module: instructions, labels, equ names and comments, calling the next.
std::string Module(int k, int modules, int lines) {
  std::ostringstream s;
  s << "; generated module " << k << "\n\tglobal\tf" << k << "\n";
  if (k + 1 < modules) s << "\textern\tf" << k + 1 << "\n";
  s << "f" << k << ":\n";
  int n = 4;
  for (int i = 0; n < lines - 3; ++i, ++n) {
    switch (i % 5) {
      case 0: s << "\t" << kInstructions[(i / 5) % 12] << "\t\t; step " << i << "\n"; break;
      case 1: s << "c" << i << "\tequ\t" << i % 200 << "\n"; break;
      case 2: s << "l" << i << ":\n"; break;
      default: s << "; comment line " << i << " of module " << k << "\n"; break;
    }
  }
  if (k + 1 < modules) s << "\tcall\tf" << k + 1 << "\n";
  else s << "\tret\n";
  s << "\tret\n\tend\n";
  return s.str();
}

std::string ModuleName(int k) {
  std::ostringstream s;
  s << "m" << k << ".src";
  return s.str();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value below which a share `q` of the samples lie.
double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int lines = 10000, modules = 20, moduleLines = 5000, runs = 9;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    auto next = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (!std::strcmp(argv[i], "--lines")) lines = next();
    else if (!std::strcmp(argv[i], "--modules")) modules = next();
    else if (!std::strcmp(argv[i], "--module-lines")) moduleLines = next();
    else if (!std::strcmp(argv[i], "--runs")) runs = next();
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
    else {
      std::printf("Usage: korls_bench [--lines N] [--modules M] [--module-lines L] [--runs R] [--keep]\n");
      return std::strcmp(argv[i], "--help") && std::strcmp(argv[i], "-h") ? 2 : 0;
    }
  }
  if (lines < 10 || modules < 2 || moduleLines < 10 || runs < 1) {
    std::fprintf(stderr, "korls_bench: the sizes are too small\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / "korls_bench" / std::to_string(::getpid());
  fs::create_directories(dir);
  std::ostringstream pjt;
  pjt << "[Project Information]\nFamily=KOR8\nDevice=88C9001\nAsmFile=kasm88\n\n[SourceFiles]\nCount=" << modules
      << "\n";
  for (int k = 0; k < modules; ++k) {
    std::ofstream(dir / ModuleName(k)) << Module(k, modules, moduleLines);
    pjt << "Src" << k << "=./m" << k << ".src,0,0,0,0\n";
  }
  std::ofstream(dir / "bench.pjt") << pjt.str();
  const std::string big = Module(0, 1, lines);
  // The large file stands apart: no project above it.
  const fs::path bigDir = fs::temp_directory_path() / "korls_bench" / (std::to_string(::getpid()) + "_big");
  fs::create_directories(bigDir);

  int published = 0;
  json lastResult;
  korls::Server server([&](const json& m) {
    if (m.value("method", "") == "textDocument/publishDiagnostics") ++published;
    if (m.contains("result")) lastResult = m["result"];
  });
  int id = 0;
  auto request = [&](const std::string& method, const json& params) {
    server.Handle({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}});
  };
  auto notify = [&](const std::string& method, const json& params) {
    server.Handle({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  };
  request("initialize", json::object());

  // Diagnostics of the large file (outside the project: the file alone).
  const std::string bigUri = korls::PathToUri((bigDir / "big.src").string());
  notify("textDocument/didOpen", {{"textDocument", {{"uri", bigUri}, {"version", 1}, {"text", big}}}});
  server.Flush();
  std::vector<double> diag;
  for (int r = 0; r < runs; ++r) {
    std::string text = big;
    text.append("; edit ").append(std::to_string(r)).append("\n");
    const int before = published;
    const auto t0 = Clock::now();
    notify("textDocument/didChange", {{"textDocument", {{"uri", bigUri}, {"version", r + 2}}},
                                      {"contentChanges", json::array({{{"text", text}}})}});
    server.Flush();
    diag.push_back(Ms(Clock::now() - t0));
    if (published == before) {
      std::fprintf(stderr, "korls_bench: no diagnostics were published\n");
      return 1;
    }
  }

  // Definition across the project: from a call in the middle module to the next one.
  const int k = (modules - 1) / 2;
  const fs::path mod = dir / ModuleName(k);
  std::ifstream in(mod);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string uri = korls::PathToUri(mod.string());
  notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}});
  int callLine = 0;
  {
    int l = 0;
    for (size_t at = 0; at < text.size(); ++l) {
      size_t e = text.find('\n', at);
      if (text.compare(at, 5, "\tcall") == 0) callLine = l;
      at = e == std::string::npos ? text.size() : e + 1;
    }
  }
  std::vector<double> defs;
  double first = 0;
  for (int r = 0; r <= runs * 10; ++r) {
    const auto t0 = Clock::now();
    request("textDocument/definition",
            {{"textDocument", {{"uri", uri}}}, {"position", {{"line", callLine}, {"character", 7}}}});
    const double ms = Ms(Clock::now() - t0);
    if (r == 0) first = ms;
    else defs.push_back(ms);
  }
  if (!lastResult.is_array() || lastResult.size() != 1 ||
      lastResult[0]["uri"] != korls::PathToUri((dir / ModuleName(k + 1)).string())) {
    std::fprintf(stderr, "korls_bench: the definition was not found: %s\n", lastResult.dump().c_str());
    return 1;
  }
  server.Flush();
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);

  std::printf("korls diagnostics, %d-line file: median %.1f ms, worst %.1f ms (target 50 ms)\n", lines,
              Quantile(diag, 0.5), Quantile(diag, 1));
  std::printf("korls definition, %d modules x %d lines: first (indexing) %.1f ms, then median %.3f ms, "
              "90%% %.3f ms, worst %.3f ms (target 5 ms)\n",
              modules, moduleLines, first, Quantile(defs, 0.5), Quantile(defs, 0.9), Quantile(defs, 1));
  std::printf("korls peak RSS: %.1f MB (target 100 MB)\n", static_cast<double>(u.ru_maxrss) / 1024.0);
  if (!keep) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(bigDir, ec);
    fs::remove(dir.parent_path(), ec);  // when no other run uses it
  }
  else std::printf("project kept in %s\n", dir.c_str());
  return 0;
}
