// Output of the hex image, and of the binary image made of the same pieces.
#pragma once

#include "tools/common/hexrec.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kor::link::internal {

// Hex records with the linker's flush rules, plus the pieces of the binary image.
class HexBuilder {
 public:
  static constexpr size_t kRecordMax = 32;  // code bytes per record
  bool intel = false;
  bool banks = true;  // write extended address records
  bool keepPieces = false;
  std::string text;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pieces;

  void add(uint32_t addr, uint8_t b, uint8_t a) {
    if (!code_.empty() &&
        (code_.size() >= kRecordMax || addr != start_ + code_.size() || (addr & 0xFFFF) == 0))
      flush();
    if (code_.empty()) start_ = addr;
    code_.push_back(b);
    attr_.push_back(a);
  }
  void flush() {
    if (code_.empty()) return;
    unsigned bank = (start_ >> 16) & 0xF;
    if (banks && bank != bank_) {
      text += hex::formatBank(bank);
      text += '\n';
    }
    bank_ = bank;
    text += hex::formatRecord(intel ? hex::kData : hex::kCode, start_ & 0xFFFF, code_);
    text += '\n';
    if (!intel) {
      text += hex::formatRecord(hex::kAttr, start_ & 0xFFFF, attr_);
      text += '\n';
    }
    if (keepPieces) pieces.emplace_back(start_ & 0xFFFF, code_);
    code_.clear();
    attr_.clear();
  }
  void finish() {
    flush();
    text += hex::kEndLine;
    text += '\n';
  }

 private:
  std::vector<uint8_t> code_, attr_;
  uint32_t start_ = 0;
  unsigned bank_ = 0;
};

// The binary image of the pieces: gaps and everything below the lowest piece hold `fill`.
std::string binaryImage(std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& pieces, uint8_t fill);

}  // namespace kor::link::internal
