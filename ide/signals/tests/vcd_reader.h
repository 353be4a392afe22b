// A small VCD reader for the tests: each variable's value changes, keyed by
// "scope.name", so dumps written by different programs compare by content.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::signals::testing {

// Values as "0", "1", "x" or binary without leading zeros ("1010"); a
// vector of only x is "x".
using Changes = std::vector<std::pair<std::uint64_t, std::string>>;

struct VcdDump {
  std::map<std::string, Changes> vars;  // "scope.name" -> changes (same value twice kept once)
  std::map<std::string, int> widths;
  std::vector<std::uint64_t> times;  // every #time in order
};

inline std::string NormaliseValue(std::string v) {
  for (char& c : v)
    if (c == 'X') c = 'x';
  if (v.find_first_not_of('x') == std::string::npos) return "x";
  const std::size_t one = v.find_first_not_of('0');
  return one == std::string::npos ? "0" : v.substr(one);
}

inline VcdDump ReadVcd(const std::string& text) {
  VcdDump dump;
  std::istringstream in(text);
  std::vector<std::string> scope;
  std::map<std::string, std::vector<std::string>> byId;  // id -> names
  std::uint64_t now = 0;
  auto set = [&](const std::string& id, const std::string& value) {
    for (const std::string& name : byId[id]) {
      Changes& c = dump.vars[name];
      const std::string v = NormaliseValue(value);
      if (!c.empty() && c.back().first == now) c.pop_back();
      if (c.empty() || c.back().second != v) c.emplace_back(now, v);
    }
  };
  std::string tok;
  while (in >> tok) {
    if (tok == "$scope") {
      std::string kind, name;
      in >> kind >> name >> tok;
      scope.push_back(name);
    } else if (tok == "$upscope") {
      in >> tok;
      if (!scope.empty()) scope.pop_back();
    } else if (tok == "$var") {
      std::string type, id, name;
      int width = 0;
      in >> type >> width >> id >> name;
      while (in >> tok && tok != "$end") {
      }
      std::string full;
      for (const std::string& s : scope) full += s + ".";
      byId[id].push_back(full + name);
      dump.widths[full + name] = width;
    } else if (tok == "$comment" || tok == "$date" || tok == "$version" || tok == "$timescale") {
      while (in >> tok && tok != "$end") {
      }
    } else if (tok[0] == '#') {
      now = std::stoull(tok.substr(1));
      dump.times.push_back(now);
    } else if (tok[0] == 'b' || tok[0] == 'B') {
      std::string id;
      in >> id;
      set(id, tok.substr(1));
    } else if (tok[0] == '0' || tok[0] == '1' || tok[0] == 'x' || tok[0] == 'X' || tok[0] == 'z') {
      set(tok.substr(1), tok.substr(0, 1));
    }
    // $dumpvars, $end, $enddefinitions: nothing to note.
  }
  // A change back to what an earlier same-time entry replaced may repeat its predecessor.
  for (auto& [name, c] : dump.vars) {
    Changes merged;
    for (auto& ch : c)
      if (merged.empty() || merged.back().second != ch.second) merged.push_back(ch);
    c = merged;
  }
  return dump;
}

}  // namespace tarvik::signals::testing
