// Identity of the simulated emulator: model names, product tag and the
// identity text it answers to command 40. The link shares these values
// (ide/link/identity.h) and may override them for real hardware; when that
// header is not part of the tree the defaults below stand alone.
#pragma once

#include <cstdint>
#include <string>

#if __has_include("ide/link/identity.h")
#include "ide/link/identity.h"
#define KORSIM_HAVE_LINK_IDENTITY 1
#endif

namespace korsim {

enum class Model : uint8_t { Ardo = 0, Belo = 1, Cirro = 2, Dorn = 3 };

// Product tag: the product name followed by '-', 8 characters.
inline constexpr const char* kProductTag = "KORSIM1-";
// Sub-version reported in characters 30-31 of the identity.
inline constexpr const char* kSubVersion = "08";

// Model name slot of the identity (Dorn's takes five characters).
inline const char* modelName(Model m) {
  switch (m) {
    case Model::Ardo: return "A100";
    case Model::Belo: return "B200";
    case Model::Cirro: return "C300";
    case Model::Dorn: return "D400U";
  }
  return "B200";
}

// "~00" + tag + model + ' ' + family(4) + " V" + d + "." + dd + " sub" + sub:
// 32 characters, 33 for Dorn whose model name is one character longer.
// `version` is the loaded EOS version as three digits (100 for 1.00).
inline std::string identityText(Model m, const std::string& family, unsigned version) {
  std::string fam = (family + "    ").substr(0, 4);
  char ver[8];
  unsigned v = version % 1000;
  ver[0] = char('0' + v / 100);
  ver[1] = '.';
  ver[2] = char('0' + (v / 10) % 10);
  ver[3] = char('0' + v % 10);
  ver[4] = 0;
  std::string s = std::string("~00") + kProductTag + modelName(m);
  if (m != Model::Dorn) s += ' ';
  s += fam + " V" + ver + " sub" + kSubVersion;
  if (m == Model::Dorn) s += ' ';
  return s;
}

}  // namespace korsim
