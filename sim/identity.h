// Identity of the simulated emulator: model names, product tag and the
// identity text it answers to the identity query. The values and the text's
// layout are the link's own (ide/link/identity.h), so both ends agree.
#pragma once

#include <cstdint>
#include <string>

#include "ide/link/identity.h"

namespace korsim {

enum class Model : uint8_t { Ardo = 0, Belo = 1, Cirro = 2, Dorn = 3 };

inline const std::string kProductTag{tarvik::identity::kProductTag};
inline const std::string kSubVersion{tarvik::identity::kSubVersion};
inline std::string modelName(Model m) { return std::string(tarvik::identity::kModelNames[int(m) & 3]); }

// The identity text for the loaded EOS: `version` is its version as three
// digits (100 for V1.00). 32 characters, Dorn 33.
inline std::string identityText(Model m, const std::string& family, unsigned version) {
  const unsigned v = version % 1000;
  const char ver[] = {'V', char('0' + v / 100), '.', char('0' + (v / 10) % 10), char('0' + v % 10), 0};
  return tarvik::identity::makeIdentityText(int(m), family, ver);
}

}  // namespace korsim
