/*
 * Turns the text of a merged list file into labels. Each line with a decimal line number, a hex
 * address and a statement starting in the statement column gives a label: the statement's first
 * word is the name and the address is its value. FindListLabel then looks a name up in that vector
 * with three passes, each looser than the one before.
 */
#include "ide/korrun/listlabels.h"

#include <cctype>

namespace tarvik {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool allHex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

std::vector<ListLabel> ReadListLabels(const std::string& text) {
  std::vector<ListLabel> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "%5ld  %04lX  " + 12 columns of bytes + the statement (one column more
    // for five-digit addresses).
    if (line.size() < 26) continue;
    // Columns 0..4 hold the line number and columns 7..11 the address, both trimmed; for example "
    // 12  0040  ..." gives "12" and "0040".
    const std::string number = trim(line.substr(0, 5));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string addr = trim(line.substr(7, 5));
    if (!allHex(addr)) continue;
    const std::size_t textCol = addr.size() == 5 ? 26 : 25;
    if (line.size() <= textCol) continue;
    const std::string stmt = line.substr(textCol);
    // A statement that starts with a blank has no label, and ';' or '*' in the statement column
    // begins a comment, so none of these gives a name.
    if (stmt.empty() || stmt[0] == ' ' || stmt[0] == '\t' || stmt[0] == ';' || stmt[0] == '*')
      continue;
    // The name ends at a blank or ';', and every trailing colon is removed: "loop:: nop" gives
    // "loop".
    std::size_t end = stmt.find_first_of(" \t;");
    std::string name = stmt.substr(0, end);
    while (!name.empty() && name.back() == ':') name.pop_back();
    if (name.empty()) continue;
    out.push_back({name, std::stol(addr, nullptr, 16)});
  }
  return out;
}

std::optional<long> FindListLabel(const std::vector<ListLabel>& labels, const std::string& name) {
  // Each pass returns its first match in file order. For example, searching "oop" among main_loop
  // and loop finds no exact or case-blind match, then finds main_loop by containment before loop.
  for (const auto& l : labels)
    if (l.name == name) return l.value;
  const std::string want = lower(name);
  for (const auto& l : labels)
    if (lower(l.name) == want) return l.value;
  for (const auto& l : labels)
    if (lower(l.name).find(want) != std::string::npos) return l.value;
  return std::nullopt;
}

}  // namespace tarvik
