/*
 * Turns a korrun location's text into a Location and maps between source lines and addresses
 * through a DebugInfo. ParseLocation only classifies the text. FindProjectFile resolves a
 * FILE:LINE's file name against the project and the debug information, and FirstCodeAddress and
 * CodeLabelAddress turn lines and labels into addresses. ShownLine and SourceAt describe a stop's
 * pc as text.
 */
#include "ide/korrun/location.h"

#include <algorithm>
#include <cctype>

#include "ide/debuginfo/debug_info.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"

namespace tarvik {

namespace {

bool allOf(const std::string& s, int (*pred)(int)) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!pred(c)) return false;
  return true;
}

std::optional<std::uint32_t> hexValue(const std::string& digits) {
  // At most eight hex digits are accepted, so the value always fits in 32 bits and stoul stays
  // within range.
  if (!allOf(digits, std::isxdigit) || digits.size() > 8) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
}

}  // namespace

std::optional<Location> ParseLocation(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Location> {
    if (error) *error = "\"" + text + "\": " + why;
    return std::nullopt;
  };
  if (text.empty()) return fail("no location given");
  Location loc;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos && colon > 0 && allOf(text.substr(colon + 1), std::isdigit)) {
    const std::string number = text.substr(colon + 1);
    if (number.size() > 9 || std::stol(number) < 1) return fail("line numbers start at 1");
    loc.kind = Location::Kind::Line;
    loc.file = text.substr(0, colon);
    loc.line = static_cast<int>(std::stol(number));
    return loc;
  }
  const unsigned char first = static_cast<unsigned char>(text[0]);
  // "0x" alone is too short for this test; its '0' is a digit, so the next test refuses it as not
  // a hex address.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    auto v = hexValue(text.substr(2));
    if (!v) return fail("not a hex address");
    loc.address = *v;
    return loc;
  }
  if (std::isdigit(first)) {
    std::string digits = text;
    // One trailing H is dropped and the rest is read as hex, never decimal: "0CAFEH" is 0xCAFE and
    // "12" is 0x12.
    if (digits.back() == 'H' || digits.back() == 'h') digits.pop_back();
    auto v = hexValue(digits);
    if (!v) return fail("not a hex address");
    loc.address = *v;
    return loc;
  }
  if (std::isalpha(first) || first == '_') {
    loc.kind = Location::Kind::Label;
    loc.label = text;
    return loc;
  }
  return fail("neither FILE:LINE, an address nor a label");
}

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string FindProjectFile(const ProjectSettings& project, const DebugInfo& info,
                            const std::string& name) {
  const std::string want = upper(ToSlashes(name));
  // A path matches when, upper-cased with '/', it equals the name, or its path relative to the
  // open project equals the name (with or without "./"), or it ends with the name right after a
  // '/'. For example "main.src" matches "C:/work/SRC/Main.src" by the last test.
  auto matches = [&](const std::string& path) {
    const std::string p = upper(ToSlashes(path));
    if (p == want) return true;
    if (project.IsOpen()) {
      const std::string rel = upper(MakeRelativePath(project.projectPath, path));
      if (rel == want || rel == "./" + want) return true;
    }
    return p.size() > want.size() && p.compare(p.size() - want.size(), want.size(), want) == 0 &&
           p[p.size() - want.size() - 1] == '/';
  };
  // Project sources are tried before debug-information files, and the first match in either list
  // wins.
  for (const auto& src : project.sources)
    if (matches(src.path)) return src.path;
  for (const auto& f : info.files())
    if (matches(f.path)) return f.path;
  return name;
}

std::int32_t FirstCodeAddress(DebugInfo& info, const std::string& file, int line1) {
  // The last line worth trying is the highest source or call line among the file's line entries; a
  // file with no entries leaves it at 0, and the result is -1.
  int last = 0;
  for (const auto& [first, end] : info.FileRanges(file))
    for (int i = first; i < end; ++i) {
      const LineEntry& e = info.lines()[static_cast<std::size_t>(i)];
      last = std::max({last, e.sourceLine, e.callLine});
    }
  for (int l = line1; l <= last; ++l) {
    std::string text;
    const std::int32_t a = info.SourceToAddress(file, l, &text);
    // The first line from line1 whose text holds more than blanks and tabs gives the address
    // SourceToAddress returned for it. Blank lines are skipped, so a flag on a blank line moves
    // down to the next statement.
    if (text.find_first_not_of(" \t") != std::string::npos) return a;
  }
  return -1;
}

SourceLine ShownLine(const SourcePlace& place) {
  if (place.line >= 1) return {place.line, ""};
  if (place.line == kMacroLine && place.callLine >= 1) return {place.callLine, "(macro)"};
  return {0, "(source not found)"};
}

std::string SourceAt(DebugInfo& info, const std::string& baseFile, std::uint32_t pc) {
  auto place = info.AddressToSource(pc);
  if (!place) return "(no source)";
  std::string file = ToSlashes(place->file);
  if (!baseFile.empty()) {
    std::string rel = MakeRelativePath(baseFile, file);
    // A relative path of the form "./x" is shortened to "x".
    if (rel.rfind("./", 0) == 0) rel = rel.substr(2);
    file = rel;
  }
  const SourceLine shown = ShownLine(*place);
  std::string text = place->text;
  // A statement of a macro expansion: the expanded statement, as the list shows it.
  if (place->line == kMacroLine && place->index >= 0) {
    const std::string listed = StatementSourceText(info.ListedText(place->index));
    if (!listed.empty()) text = listed;
  }
  std::string where = file;
  if (shown.line >= 1) where += ":" + std::to_string(shown.line);
  if (!shown.note.empty()) where += " " + shown.note;
  return where + ": " + text;
}

std::optional<std::uint32_t> CodeLabelAddress(const DebugInfo& info, const std::string& name) {
  // Only symbols of kind 1 whose name matches exactly, case included, are taken; the first in
  // symbol order wins.
  for (const SymbolEntry& s : info.symbols())
    if (s.kind == 1 && s.name == name) return s.numeric;
  return std::nullopt;
}

}  // namespace tarvik
