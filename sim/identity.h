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

#ifdef KORSIM_HAVE_LINK_IDENTITY
inline const std::string kProductTag{tarvik::identity::kProductTag};
inline const std::string kSubVersion{tarvik::identity::kSubVersion};
inline std::string modelName(Model m) { return std::string(tarvik::identity::kModelNames[int(m) & 3]); }
#else
inline const std::string kProductTag = "KORSIM1-";
inline const std::string kSubVersion = "08";
inline std::string modelName(Model m) {
  static const char* names[] = {"A100", "B200", "C300", "D400U"};
  return names[int(m) & 3];
}
#endif

// "~00" + tag + model + ' ' + family(4) + " V" + d + "." + dd + " sub" + sub:
// 32 characters; Dorn's model name takes the blank's place and a blank ends
// its 33-character answer. `version` is the loaded EOS version as three
// digits (100 for 1.00).
inline std::string identityText(Model m, const std::string& family, unsigned version) {
  std::string fam = (family + "    ").substr(0, 4);
  const unsigned v = version % 1000;
  const char ver[] = {char('0' + v / 100), '.', char('0' + (v / 10) % 10), char('0' + v % 10), 0};
  std::string name = modelName(m);
  std::string s = "~00" + kProductTag + name;
  if (name.size() < 5) s += ' ';
  s += fam + " V" + ver + " sub" + kSubVersion;
  if (m == Model::Dorn) s += ' ';
  return s;
}

}  // namespace korsim
