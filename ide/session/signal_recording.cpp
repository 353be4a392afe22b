#include "ide/session/signal_recording.h"

#include <algorithm>
#include <cctype>

namespace tarvik {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "30H", "0x30" or "48".
std::optional<std::uint32_t> Number(const std::string& t) {
  if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0]))) return std::nullopt;
  std::string digits = t;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  } else if (digits.back() == 'h' || digits.back() == 'H') {
    digits.pop_back();
    base = 16;
  }
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : digits) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : std::isxdigit(static_cast<unsigned char>(c)) ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                                                                 : 99;
    if (d >= base) return std::nullopt;
    v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
  }
  return v;
}

const SymbolEntry* FindSymbol(const DebugInfo* info, const std::string& name) {
  if (!info) return nullptr;
  const SymbolEntry* anyCase = nullptr;
  for (const SymbolEntry& s : info->symbols()) {
    if (s.name == name) return &s;
    if (!anyCase && Upper(s.name) == Upper(name)) anyCase = &s;
  }
  return anyCase;
}

// A register of the device by name or alias (bit fields of one-per-line groups are not).
const RegisterEntry* FindRegister(const RegisterModel* device, const std::string& name) {
  if (!device) return nullptr;
  const std::string up = Upper(name);
  for (const RegisterGroup& g : device->groups) {
    const bool fields = g.flags & kGroupOnePerLine;
    for (const RegisterEntry& e : g.entries)
      if ((Upper(e.name) == up || (!e.alias.empty() && Upper(e.alias) == up)) &&
          !(fields && e.mask != 0 && e.mask != 0xFF))
        return &e;
  }
  return nullptr;
}

bool IsConstant(const SymbolEntry& s) { return s.kind == 2 || s.kind == 3; }

}  // namespace

std::optional<SignalPlace> ResolveSignal(const std::string& what, const DebugInfo* info, const RegisterModel* device,
                                         bool kor4, std::string* error) {
  std::string t = what;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  t.erase(0, std::min(t.size(), t.find_first_not_of(" \t")));
  if (t.empty()) {
    *error = "no signal named";
    return std::nullopt;
  }
  SignalPlace p;
  int width = 0;  // ":N" given
  int bit = -1;
  // A suffix ":N" sets the width of a memory cell; ".B" picks a bit.
  if (const auto colon = t.rfind(':'); colon != std::string::npos && colon > 0 && t[colon - 1] == ']') {
    const auto n = Number(t.substr(colon + 1));
    if (!n || (*n != 4 && *n != 8 && *n != 16)) {
      *error = "width of " + what + " must be 4, 8 or 16 bits";
      return std::nullopt;
    }
    width = static_cast<int>(*n);
    t.resize(colon);
  }
  if (!FindRegister(device, t)) {
    const auto dot = t.rfind('.');
    if (dot != std::string::npos && dot + 1 < t.size() && dot > 0) {
      const auto n = Number(t.substr(dot + 1));
      if (!n || t.find_first_not_of("0123456789", dot + 1) != std::string::npos) {
        *error = "bit of " + what + " must be a number";
        return std::nullopt;
      }
      bit = static_cast<int>(*n);
      t.resize(dot);
    }
  }
  if (t.size() > 2 && t.front() == '[' && t.back() == ']') {
    const std::string inner = t.substr(1, t.size() - 2);
    std::optional<std::uint32_t> at = Number(inner);
    if (!at) {
      const SymbolEntry* s = FindSymbol(info, inner);
      if (!s) {
        *error = "unknown symbol " + inner;
        return std::nullopt;
      }
      if (!IsConstant(*s) && !kor4) {
        *error = inner + " is in program memory, which the program does not write";
        return std::nullopt;
      }
      at = s->numeric;
    }
    p.page = -1;
    p.address = *at;
    p.bits = width ? width : kor4 ? 4 : 8;
    if (!kor4 && p.bits == 4) p.bits = 8;
  } else if (width) {
    *error = "a width is given only for a memory cell ([NAME]:16)";
    return std::nullopt;
  } else if (const RegisterEntry* r = FindRegister(device, t)) {
    const int page = kor4 ? r->writePage : (r->readPage ? r->readPage : r->writePage);
    if (!page) {
      *error = r->name + " cannot be recorded";
      return std::nullopt;
    }
    p.page = page;
    p.address = r->address;
    p.bits = device->NibbleReadPage(r->readPage) ? 4 : 8;
  } else if (const SymbolEntry* s = FindSymbol(info, t); s && IsConstant(*s)) {
    // A constant names a register of the register file (the sources' "ld LED_PORT, r5").
    p.page = kor4 ? -1 : 0;
    p.address = s->numeric;
    p.bits = kor4 ? 4 : 8;
  } else {
    *error = s ? t + " is an address in program memory, not a register" : "unknown register or symbol " + t;
    return std::nullopt;
  }
  if (bit >= p.bits) {
    *error = "bit " + std::to_string(bit) + " of " + t + " does not exist (" + std::to_string(p.bits) + " bits)";
    return std::nullopt;
  }
  p.bit = bit;
  return p;
}

SignalRecording::SignalRecording(std::shared_ptr<SignalTap> tap, std::string device)
    : tap_(std::move(tap)), device_(std::move(device)) {
  generation_ = tap_->generation();
}

bool SignalRecording::add(const std::string& what, const DebugInfo* info, const RegisterModel* device,
                          std::string* error) {
  for (const auto& t : traces_)
    if (t.text == what) return true;
  const auto place = ResolveSignal(what, info, device, tap_->kor4(), error);
  if (!place) return false;
  Source src;
  src.parts = tap_->follow(place->page, place->address, place->bits, error);
  if (src.parts.empty()) return false;
  src.bit = place->bit;
  signals::Trace t;
  t.text = what;
  t.device = device_;
  t.width = place->bit >= 0 ? 1 : place->bits;
  const std::size_t index = traces_.size();
  traces_.push_back(std::move(t));
  sources_.push_back(src);
  for (const TapPart& part : src.parts) byCell_[part.cell].push_back(index);
  // A cell followed before has its value already; the new trace starts with it.
  bool known = true;
  for (const TapPart& part : src.parts)
    known = known && part.cell < static_cast<int>(cellValue_.size()) && cellValue_[part.cell] >= 0;
  if (known) traces_[index].changes.push_back({lastCycle_, valueOf(src), signals::kDebuggerWrite});
  return true;
}

void SignalRecording::remove(std::size_t index) {
  if (index >= traces_.size()) return;
  traces_.erase(traces_.begin() + static_cast<long>(index));
  sources_.erase(sources_.begin() + static_cast<long>(index));
  byCell_.clear();
  for (std::size_t i = 0; i < sources_.size(); ++i)
    for (const TapPart& part : sources_[i].parts) byCell_[part.cell].push_back(i);
}

std::uint32_t SignalRecording::valueOf(const Source& s) const {
  std::uint32_t v = 0;
  for (const TapPart& part : s.parts) {
    const int c = part.cell < static_cast<int>(cellValue_.size()) ? cellValue_[part.cell] : -1;
    v |= static_cast<std::uint32_t>(c < 0 ? 0 : c) << part.shift;
  }
  return s.bit >= 0 ? (v >> s.bit) & 1u : v;
}

void SignalRecording::update() {
  if (tap_->generation() != generation_) return;  // someone else restarted the log: nothing of ours is in it
  // Up to what was logged when the call began: a core that runs on must not keep it here.
  const std::size_t end = tap_->size();
  while (readAt_ < end) {
    buf_.clear();
    const std::size_t before = readAt_;
    if (tap_->read(&readAt_, std::min<std::size_t>(end - readAt_, 1u << 16), &buf_)) lost_ = true;
    if (readAt_ == before) break;
    for (const TapWrite& w : buf_) {
      // An earlier cycle than one already seen: the target went back in time
      // (the simulator's history). What was recorded from there on is a
      // future that will be lived again: the traces keep what came before.
      if (w.cycle < lastCycle_) wentBack(w.cycle);
      if (w.cell >= cellValue_.size()) cellValue_.resize(w.cell + 1u, -1);
      cellValue_[w.cell] = w.value;
      lastCycle_ = std::max(lastCycle_, w.cycle);
      const auto it = byCell_.find(w.cell);
      if (it == byCell_.end()) continue;
      for (std::size_t i : it->second) {
        auto& changes = traces_[i].changes;
        const std::uint32_t v = valueOf(sources_[i]);
        // Parts written by one instruction (a word) make one change.
        if (!changes.empty() && changes.back().cycle == w.cycle) {
          changes.back().value = v;
          if (changes.size() > 1 && changes[changes.size() - 2].value == v) changes.pop_back();
          continue;
        }
        if (!changes.empty() && changes.back().value == v) continue;
        changes.push_back({w.cycle, v, w.pc == UINT32_MAX ? signals::kDebuggerWrite : w.pc});
        if (++changes_ > kMaxChanges) dropOldest();
      }
    }
  }
}

void SignalRecording::wentBack(std::uint64_t cycle) {
  changes_ = 0;
  for (auto& t : traces_) {
    auto& ch = t.changes;
    // The changes the instructions from `cycle` on made; the first change (the value
    // recording began with) stays, at its cycle or no later than the new present.
    auto from = std::lower_bound(ch.begin(), ch.end(), cycle,
                                 [](const signals::Change& c, std::uint64_t x) { return c.cycle < x; });
    if (from == ch.begin() && from != ch.end()) {
      from->cycle = cycle;
      ++from;
    }
    ch.erase(from, ch.end());
    changes_ += ch.size();
  }
  lastCycle_ = cycle;
}

void SignalRecording::dropOldest() {
  lost_ = true;
  // The cut: the cycle below which half of all changes lie, found on their cycles' median.
  std::vector<std::uint64_t> cycles;
  cycles.reserve(changes_);
  for (const auto& t : traces_)
    for (const auto& c : t.changes) cycles.push_back(c.cycle);
  auto mid = cycles.begin() + static_cast<long>(cycles.size() / 2);
  std::nth_element(cycles.begin(), mid, cycles.end());
  const std::uint64_t cut = *mid;
  changes_ = 0;
  for (auto& t : traces_) {
    auto& ch = t.changes;
    auto keep = std::lower_bound(ch.begin(), ch.end(), cut,
                                 [](const signals::Change& c, std::uint64_t x) { return c.cycle < x; });
    if (keep != ch.begin()) {
      // The value in force at the cut becomes the first change.
      signals::Change at = *std::prev(keep);
      at.cycle = cut;
      at.pc = signals::kDebuggerWrite;
      keep = ch.erase(ch.begin(), std::prev(keep));
      *keep = at;
      if (keep + 1 != ch.end() && (keep + 1)->cycle == cut) ch.erase(keep);
    }
    ch.shrink_to_fit();
    changes_ += ch.size();
  }
}

namespace {
std::shared_ptr<SignalTap>& TapSlot() {
  static std::shared_ptr<SignalTap> tap;
  return tap;
}
}  // namespace

void SetSignalTap(std::shared_ptr<SignalTap> tap) { TapSlot() = std::move(tap); }
std::shared_ptr<SignalTap> CurrentSignalTap() { return TapSlot(); }

}  // namespace tarvik
