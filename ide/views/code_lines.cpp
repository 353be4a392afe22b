#include "ide/views/code_lines.h"

#include <cctype>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace tarvik {

namespace {

// Directives that put bytes into program memory that are not instructions:
// their lines are no code to run.
bool IsDataStatement(std::string_view statement) {
  static const std::set<std::string, std::less<>> kData = {
      "db", "byte", "dw", "word", "addr", "address", "dl", "long", "float", "double",
      "ascii", "asciz", "sdb", "blkb", "block", "blkw", "vector",
      // KOR4 table entries: data for ref, reset and interrupts
      "tjp", "tcall", "vent0", "vent1", "vent2", "vent3", "vent4", "vent5", "vent6", "vent7",
      "vent8", "vent9", "vent10", "vent11", "vent12", "vent13", "vent14", "vent15"};
  std::size_t end = 0;
  while (end < statement.size() && !std::isspace(static_cast<unsigned char>(statement[end]))) ++end;
  std::string word(statement.substr(0, end));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kData.count(word) > 0;
}

// The source line an entry counts for: its own, or for a statement of a
// macro expansion the line of the call; 0 when it has none.
int CountedLine(const LineEntry& e) {
  if (e.sourceLine > 0) return e.sourceLine;
  if (e.sourceLine == kMacroLine && e.callLine > 0) return e.callLine;
  return 0;
}

}  // namespace

std::vector<CodeInstruction> CodeInstructions(DebugInfo& info) {
  const auto& lines = info.lines();
  const auto& files = info.files();
  std::vector<CodeInstruction> out;
  std::map<std::pair<std::string, int>, int> blocksOfLine;  // (file, line) -> instructions so far
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineEntry& e = lines[i];
    const int line = CountedLine(e);
    if (e.byteCount == 0 || e.file < 0 || std::size_t(e.file) >= files.size() || line <= 0) continue;
    if (IsDataStatement(StatementSourceText(info.ListedText(int(i))))) continue;
    const std::string& path = files[std::size_t(e.file)].path;
    int& block = blocksOfLine[{path, line}];
    out.push_back({path, line, block, e.address});
    ++block;
  }
  return out;
}

}  // namespace tarvik
