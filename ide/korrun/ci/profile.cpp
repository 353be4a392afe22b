/*
 * Builds a cycle profile from one run's counts and writes it. The constructor splits counted
 * addresses into functions, each starting at a call target, at the run's entry, or at the lowest
 * counted address when that lies before every other start. It then charges each address's cycles
 * to its function and source line, and each call arc to both caller and callee. callgrind() and
 * table() only read that result, and WriteProfile picks one of them by the path it is given.
 */
#include "ide/korrun/ci/profile.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <unordered_map>

#include "ide/workspace/ini.h"

namespace tarvik {

namespace {

// Names a start that has no label by its address, with at least four upper-case hex digits: 0x1A
// becomes "0x001A".
std::string HexName(std::uint32_t a) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", unsigned(a));
  return b;
}

}  // namespace

Profile::Profile(const RunCounts& counts, DebugInfo& info) {
  std::unordered_map<std::uint32_t, Line> lineCache;
  // Looks up each address only once; the returned reference stays valid because unordered_map
  // elements keep their place when the map rehashes.
  auto lineOf = [&](std::uint32_t a) -> const Line& {
    auto it = lineCache.find(a);
    if (it != lineCache.end()) return it->second;
    Line l{"???", 0};
    if (auto p = info.AddressToSource(a)) {
      l.file = p->file;
      l.line = p->line > 0 ? p->line : p->callLine > 0 ? p->callLine : 0;
    }
    return lineCache.emplace(a, l).first->second;
  };

  std::set<std::uint32_t> starts;
  for (const auto& [arc, a] : counts.arcs) starts.insert(arc.second);
  if (counts.entry != UINT32_MAX) starts.insert(counts.entry);
  // The lowest counted address starts a function of its own when it comes before every other
  // start, so no counted address falls before the first function.
  if (!counts.at.empty() && (starts.empty() || counts.at.begin()->first < *starts.begin()))
    starts.insert(counts.at.begin()->first);
  std::map<std::uint32_t, int> indexOf;
  for (std::uint32_t s : starts) {
    Function f;
    f.start = s;
    f.name = info.LabelAtAddress(s);
    if (f.name.empty()) f.name = HexName(s);
    f.place = lineOf(s);
    // The set is walked in address order, so function indices follow address order.
    indexOf[s] = int(functions_.size());
    functions_.push_back(std::move(f));
  }
  auto functionOf = [&](std::uint32_t a) {
    // upper_bound finds the first start past the address, so the one before it is the last start
    // at or below it. With starts 0x100 and 0x200, address 0x1F0 maps to index 0. An address
    // before every start also maps to 0.
    auto it = indexOf.upper_bound(a);
    return it == indexOf.begin() ? 0 : std::prev(it)->second;
  };
  for (const auto& [a, c] : counts.at) {
    // Addresses with no cycles leave no self entry.
    if (!c.cycles) continue;
    Function& f = functions_[std::size_t(functionOf(a))];
    const Line& l = lineOf(a);
    f.self[{l.file, l.line}] += c.cycles;
    f.exclusive += c.cycles;
    total_ += c.cycles;
  }
  for (const auto& [arc, a] : counts.arcs) {
    Function& caller = functions_[std::size_t(functionOf(arc.first))];
    // Cannot throw, because every arc target was put into starts.
    const int callee = indexOf.at(arc.second);
    caller.calls.push_back(Call{callee, lineOf(arc.first), a.calls, a.inclusive});
    functions_[std::size_t(callee)].timesCalled += a.calls;
    functions_[std::size_t(callee)].inclusive += a.inclusive;
  }
  // A function nobody called (where the run began) holds what it called.
  for (Function& f : functions_) {
    // A called function keeps the inclusive total summed from its incoming arcs.
    if (f.timesCalled) continue;
    f.inclusive = f.exclusive;
    for (const Call& c : f.calls) f.inclusive += c.inclusive;
  }
}

std::string Profile::callgrind(const std::string& command) const {
  std::ostringstream o;
  o << "# callgrind format\nversion: 1\ncreator: korrun\n";
  if (!command.empty()) o << "cmd: " << command << "\n";
  o << "positions: line\nevents: Cycles\nsummary: " << total_ << "\n";
  for (const Function& f : functions_) {
    o << "\nfl=" << f.place.file << "\nfn=" << f.name << "\n";
    // fl= already names the function's file, so fi= appears only when a line's file differs from
    // the last one named.
    std::string current = f.place.file;
    auto inFile = [&](const std::string& file) {
      if (file != current) o << "fi=" << file << "\n";
      current = file;
    };
    for (const auto& [where, cycles] : f.self) {
      inFile(where.first);
      o << where.second << " " << cycles << "\n";
    }
    for (const Call& c : f.calls) {
      const Function& callee = functions_[std::size_t(c.callee)];
      inFile(c.site.file);
      // Each call is written as the callee's file and name, then the call count with the callee's
      // first line, then the calling line with its inclusive cycles.
      o << "cfi=" << callee.place.file << "\ncfn=" << callee.name << "\ncalls=" << c.calls << " "
        << callee.place.line << "\n"
        << c.site.line << " " << c.inclusive << "\n";
    }
  }
  o << "\ntotals: " << total_ << "\n";
  return o.str();
}

void Profile::table(std::ostream& out, std::size_t rows) const {
  std::vector<const Function*> order;
  for (const Function& f : functions_) order.push_back(&f);
  // A stable sort keeps equal exclusive counts in address order.
  std::stable_sort(order.begin(), order.end(),
                   [](const Function* a, const Function* b) { return a->exclusive > b->exclusive; });
  char b[256];
  std::snprintf(b, sizeof b, "profile: %llu cycles in %zu functions\n", (unsigned long long)total_,
                functions_.size());
  out << b;
  std::snprintf(b, sizeof b, "%14s %6s %14s %10s  %s\n", "exclusive", "%", "inclusive", "calls", "function");
  out << b;
  for (std::size_t i = 0; i < order.size() && i < rows; ++i) {
    const Function& f = *order[i];
    // The share stays 0 when nothing was counted, which avoids dividing by zero.
    const double share = total_ ? 100.0 * double(f.exclusive) / double(total_) : 0;
    std::snprintf(b, sizeof b, "%14llu %6.1f %14llu %10llu  ", (unsigned long long)f.exclusive, share,
                  (unsigned long long)f.inclusive, (unsigned long long)f.timesCalled);
    out << b << f.name;
    if (f.place.line > 0) {
      // Only the last part of the path is shown.
      const std::size_t slash = f.place.file.rfind('/');
      out << " (" << (slash == std::string::npos ? f.place.file : f.place.file.substr(slash + 1)) << ":"
          << f.place.line << ")";
    }
    out << "\n";
  }
  if (order.size() > rows) out << "(" << order.size() - rows << " more)\n";
}

bool WriteProfile(const std::string& path, const RunCounts& counts, DebugInfo& info, std::ostream& out,
                  std::string* error) {
  const Profile profile(counts, info);
  // "-" prints the table and writes no file.
  if (path == "-") {
    profile.table(out);
    return true;
  }
  std::string why;
  if (!WriteFileAtomic(path, profile.callgrind("korrun"), &why)) {
    *error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace tarvik
