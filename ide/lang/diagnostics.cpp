#include "ide/lang/diagnostics.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "ide/lang/source_scan.h"
#include "tools/asm/core/assembler.h"
#include "tools/common/paths.h"

namespace korls {

namespace {

// Open documents first, the disk after; remembers what was read, so that a
// message naming a file by its base name finds its path.
class OverlayFiles : public kasm::SourceFiles {
 public:
  OverlayFiles(const Overlay& overlay, std::vector<std::string>& read, const std::string& workDir)
      : overlay_(overlay), read_(read) {
    if (!workDir.empty()) {
      std::error_code ec;
      from_ = std::filesystem::current_path(ec).lexically_normal().string();
      to_ = std::filesystem::path(workDir).lexically_normal().string();
      if (ec || from_ == to_) from_.clear();
    }
  }
  bool read(const std::string& given, std::string& bytes, std::string& sysError) override {
    std::string path = given;
    if (!from_.empty() && path.size() > from_.size() && path.compare(0, from_.size(), from_) == 0 &&
        path[from_.size()] == '/')
      path = to_ + path.substr(from_.size());
    const std::string norm = std::filesystem::path(path).lexically_normal().string();
    if (overlay_) {
      if (const std::string* text = overlay_(norm)) {
        bytes = *text;
        read_.push_back(norm);
        return true;
      }
    }
    if (!host_.read(path, bytes, sysError)) return false;
    read_.push_back(norm);
    return true;
  }

 private:
  const Overlay& overlay_;
  std::vector<std::string>& read_;
  std::string from_, to_;  // the process's directory, read as this one
  kasm::HostFiles host_;
};

// "-m 32", "-m32": the options of the project that change what is reported.
kasm::Options OptionsFrom(const std::string& text) {
  kasm::Options o;
  o.maxErrors = 9999;  // an editor shows every message, not the first fifteen
  if (const char* reg = std::getenv("REG")) o.regDir = std::string(reg);
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() < 2 || (w[0] != '-' && w[0] != '/') || (w[1] != 'm' && w[1] != 'M')) continue;
    std::string v = w.size() > 2 ? w.substr(2) : (i + 1 < words.size() ? words[++i] : "");
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (end && *end == 0 && n > 0 && n < 10000) o.macroLevel = static_cast<int>(n);
  }
  return o;
}

int NumberOfText(const kasm::Target& t, bool error, const std::string& text) {
  for (int n = 1; n < 256; ++n) {
    const char* m = error ? t.errorText(n) : t.warningText(n);
    if (m && text == m) return n;
  }
  return 0;
}

// " main.src 12: ld r1, #x" -> main.src, 12, the statement.
bool ParseWhere(const std::string& s, std::string& file, long& line, std::string& statement) {
  if (s.size() < 2 || s[0] != ' ') return false;
  for (size_t colon = s.find(':'); colon != std::string::npos; colon = s.find(':', colon + 1)) {
    size_t d = colon;
    while (d > 0 && std::isdigit(static_cast<unsigned char>(s[d - 1]))) --d;
    if (d == colon || d < 2 || s[d - 1] != ' ') continue;
    file = s.substr(1, d - 2);
    line = std::strtol(s.c_str() + d, nullptr, 10);
    statement = colon + 2 <= s.size() ? s.substr(colon + 2) : std::string();
    return true;
  }
  return false;
}

// A list line: "   21  0020   31 C0      main:       srp ..." (line number,
// address, bytes, then the source from column 25), or for an `equ` the value
// in the bytes' place: "    5         00 E0      LED_PORT    equ ...".
void ReadListLine(std::string_view l, std::unordered_map<std::string, ListedValue>& listed) {
  constexpr size_t kText = 25;
  if (l.size() <= kText || !std::isdigit(static_cast<unsigned char>(l[4]))) return;
  const std::string_view text = l.substr(kText);
  if (!ScanLine(text).label) return;
  auto hex = [](std::string_view f) {
    std::string h;
    for (char c : f)
      if (c != ' ') {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
        h += c;
      }
    return h;
  };
  std::string v = hex(l.substr(7, 4));
  if (v.empty() && l.substr(7, 4) == "    ") v = hex(l.substr(14, 11));
  ListedValue& e = listed[std::string(text)];
  ++e.count;
  if (!v.empty()) e.value = (std::isalpha(static_cast<unsigned char>(v[0])) ? "0" : "") + v + "H";
}

}  // namespace

AsmRun Assemble(AsmKind kind, const std::string& path, const std::string& asmOptions, const Overlay& overlay,
                const std::string& workDir) {
  AsmRun run;
  const kasm::Target& target = TargetOf(kind);
  OverlayFiles files(overlay, run.filesRead, workDir);
  kasm::Outputs out;
  try {
    // Of the list only the labelled lines are kept, read as the pieces come:
    // a large source's list never sits in memory.
    std::string partial;
    auto take = [&](std::string_view line) { ReadListLine(line, run.listed); };
    out = kasm::assembleSource(target, OptionsFrom(asmOptions), files, path, 0, [&](std::string_view piece) {
      size_t at = 0;
      for (size_t nl; (nl = piece.find('\n', at)) != std::string_view::npos; at = nl + 1) {
        if (partial.empty()) {
          take(piece.substr(at, nl - at));
        } else {
          partial.append(piece.substr(at, nl - at));
          take(partial);
          partial.clear();
        }
      }
      partial.append(piece.substr(at));
    });
  } catch (const std::exception& e) {
    run.messages.push_back({true, true, 0, std::string("assembler failed: ") + e.what(), path, 0, {}});
    return run;
  }
  auto pathOf = [&](const std::string& display) -> std::string {
    if (display == kor::fileName(path)) return path;
    for (const std::string& p : run.filesRead)
      if (kor::fileName(p) == display) return p;
    return {};
  };
  std::istringstream in(out.console);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Each pass reports its messages again. A message is one error of one statement
  // (two lines of one macro call may give the same text, each is its own): keep as
  // many of each as the pass that gave the most.
  using Key = std::tuple<std::string, int, bool, int, std::string, std::string>;
  std::map<Key, int> inThisPass, kept;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind(" pass ", 0) == 0) {
      inThisPass.clear();
      continue;
    }
    bool error;
    if (l.rfind(" Error ", 0) == 0) error = true;
    else if (l.rfind(" Warning ", 0) == 0) error = false;
    else continue;
    const size_t sep = l.find(" : ");
    if (sep == std::string::npos) continue;
    AsmMessage m;
    m.error = error;
    m.text = l.substr(sep + 3);
    m.number = NumberOfText(target, error, m.text);
    std::string display;
    long line = 0;
    if (ParseWhere(lines[i - 1], display, line, m.statement)) {
      m.file = pathOf(display);
      m.line = line > 0 ? static_cast<int>(line - 1) : 0;
    }
    const Key key{m.file, m.line, m.error, m.number, m.text, m.statement};
    if (++inThisPass[key] <= kept[key]) continue;
    ++kept[key];
    run.messages.push_back(std::move(m));
  }
  if (out.fatal) {
    // The fatal message is the console's last line.
    AsmMessage m;
    m.fatal = true;
    m.text = lines.empty() ? "fatal error" : lines.back();
    while (!m.text.empty() && m.text[0] == ' ') m.text.erase(0, 1);
    m.file = path;
    m.line = 0;
    run.messages.push_back(std::move(m));
  }
  return run;
}

std::pair<int, int> MessageColumns(AsmKind kind, bool error, int number, const std::string& lineText) {
  const LineFields f = ScanLine(lineText);
  // The code of the line without the spaces around it.
  int b = 0, e = f.codeEnd;
  while (b < e && (lineText[static_cast<size_t>(b)] == ' ' || lineText[static_cast<size_t>(b)] == '\t')) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(lineText[static_cast<size_t>(e - 1)]))) --e;
  if (b >= e) return {0, static_cast<int>(lineText.size())};
  if (!error) return {b, e};
  const kasm::Target& t = TargetOf(kind);
  auto is = [&](kasm::Err x) { return number == t.errorNumber(x); };
  using kasm::Err;
  if ((is(Err::DuplicatedLabel) || is(Err::LabelValueChanged) || is(Err::ExternLabelDefinedAlready)) && f.label)
    return {f.label->start, f.label->end};
  if (is(Err::UndefinedMnemonic) && f.name) return {f.name->start, f.name->end};
  if (is(Err::MissingLabel) && f.name) return {f.name->start, f.name->end};
  if (f.operandStart >= 0 && f.operandStart < e) return {f.operandStart, e};
  return {b, e};
}

}  // namespace korls
