// Lookup of short names (mnemonics) without regard to case: a name of at most 8
// characters is lower-cased and packed into one word, and an open-addressed table maps
// the word to the name's index.  Every statement of both passes asks for its name, so
// this replaces a search of the table by a hash and a compare or two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kasm {

class ShortNameIndex {
 public:
  static constexpr size_t kMaxLength = 8;

  // Indexes names 0..count-1 (nameOf(i) gives name i).  A name that cannot be packed
  // (empty or too long) is left out; complete() then says so.
  template <class NameOf>
  ShortNameIndex(size_t count, NameOf nameOf) {
    size_t slots = 16;
    while (slots < 4 * count) slots *= 2;
    slots_.assign(slots, Slot{});
    for (size_t i = 0; i < count; ++i) {
      uint64_t key = 0;
      if (!pack(nameOf(i), key)) {
        complete_ = false;
        continue;
      }
      size_t s = slotOf(key);
      while (slots_[s].index >= 0) s = (s + 1) & (slots_.size() - 1);
      slots_[s] = Slot{key, static_cast<int32_t>(i)};
    }
  }

  // True when every name was indexed.
  bool complete() const { return complete_; }

  // Index of `name`, or -1 (also for a name that cannot be packed: see packable()).
  int find(std::string_view name) const {
    uint64_t key = 0;
    if (!pack(name, key)) return -1;
    for (size_t s = slotOf(key);; s = (s + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[s];
      if (slot.index < 0) return -1;
      if (slot.key == key) return slot.index;
    }
  }

  static bool packable(std::string_view name) { return !name.empty() && name.size() <= kMaxLength; }

 private:
  struct Slot {
    uint64_t key = 0;
    int32_t index = -1;
  };

  // Lower-cased bytes, first byte lowest; no name holds a 0 byte, so lengths differ too.
  static bool pack(std::string_view name, uint64_t& key) {
    if (!packable(name)) return false;
    key = 0;
    for (size_t i = 0; i < name.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (c == 0) return false;
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      key |= uint64_t{c} << (8 * i);
    }
    return true;
  }
  size_t slotOf(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & (slots_.size() - 1);
  }

  std::vector<Slot> slots_;
  bool complete_ = true;
};

}  // namespace kasm
