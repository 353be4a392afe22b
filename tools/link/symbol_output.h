// Output of the symbol tables: the symbol information file (".sit") and the COFF
// debug file (".dbg"). The replay feeds each its debugging records with the
// address they stand at; both collect their file in memory.
#pragma once

#include "tools/common/objfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kor::link::internal {

namespace obj = kor::obj;

class SitWriter {
 public:
  // The final value of a public, by name.
  using GlobalValue = std::function<uint32_t(const std::string&)>;

  void start();
  // Takes one debugging record (source file, line, macro call, symbol); `at` is the
  // current address, `memberStart` the start of the current section member. Returns
  // false for a symbol of an unknown type, which is left out.
  bool record(const obj::Record& r, uint32_t at, uint32_t memberStart, const GlobalValue& global);
  // The code of a statement ended: the line entry waiting for it gets its bytes.
  void code(const std::vector<uint8_t>& bytes);
  std::string take() { return std::move(text_); }

 private:
  static constexpr size_t kCodeField = 37;
  std::string text_;
  size_t pending_ = std::string::npos;
};

// COFF debug file collected in memory.
class CoffBuilder {
 public:
  // Takes one compiler debugging record of the replay; `at` is the current address.
  // Records of other kinds are ignored.
  void record(const obj::Record& r, uint32_t at);

  void line(uint32_t addr, uint16_t ln) {
    uint8_t e[6];
    obj::set32(e, addr);
    e[4] = uint8_t(ln);
    e[5] = uint8_t(ln >> 8);
    lines_.insert(lines_.end(), e, e + 6);
    ++lineCount_;
  }
  size_t symbolIndex() const { return symCount_; }
  void symbol(const std::string& name, uint32_t value, int16_t scnum, uint16_t type,
              uint8_t sclass, const std::vector<uint8_t>* aux = nullptr) {
    uint8_t e[18] = {};
    nameField(e, name);
    obj::set32(e + 8, value);
    e[12] = uint8_t(uint16_t(scnum));
    e[13] = uint8_t(uint16_t(scnum) >> 8);
    e[14] = uint8_t(type);
    e[15] = uint8_t(type >> 8);
    e[16] = sclass;
    e[17] = aux ? 1 : 0;
    syms_.insert(syms_.end(), e, e + 18);
    ++symCount_;
    if (aux) {
      std::vector<uint8_t> a(18, 0);
      std::copy_n(aux->begin(), std::min<size_t>(18, aux->size()), a.begin());
      syms_.insert(syms_.end(), a.begin(), a.end());
      ++symCount_;
    }
  }
  std::vector<uint8_t> fileAux(const std::string& name) {
    std::vector<uint8_t> a(18, 0);
    if (name.size() <= 18) {
      std::copy(name.begin(), name.end(), a.begin());
    } else {
      obj::set32(a.data() + 4, addString(name));
    }
    return a;
  }
  std::string build(uint32_t time) const {
    std::string f;
    auto p16 = [&](uint16_t v) { f += char(v & 0xFF); f += char(v >> 8); };
    auto p32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f += char((v >> (8 * i)) & 0xFF); };
    uint32_t linePtr = 60;
    uint32_t symPtr = linePtr + uint32_t(lines_.size());
    p16(obj::kMagic);
    p16(1);
    p32(time);
    p32(symPtr);
    p32(uint32_t(symCount_));
    p16(0);
    p16(0);
    f.append(".text\0\0\0", 8);
    for (int i = 0; i < 5; ++i) p32(0);  // addresses, size, data, relocations
    p32(linePtr);
    p16(0);
    p16(uint16_t(lineCount_));
    p32(0);
    f.append(lines_.begin(), lines_.end());
    f.append(syms_.begin(), syms_.end());
    if (!strings_.empty()) {
      p32(uint32_t(strings_.size() + 4));
      f += strings_;
    }
    return f;
  }

 private:
  uint32_t addString(const std::string& s) {
    uint32_t off = uint32_t(strings_.size() + 4);
    strings_ += s;
    strings_ += '\0';
    return off;
  }
  void nameField(uint8_t* e, const std::string& name) {
    if (name.size() <= 8) {
      std::memcpy(e, name.data(), name.size());
    } else {
      obj::set32(e + 4, addString(name));
    }
  }
  std::vector<uint8_t> lines_, syms_;
  std::string strings_;
  size_t lineCount_ = 0, symCount_ = 0;
};

}  // namespace kor::link::internal
