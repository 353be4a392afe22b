// Identity constants of the emulator firmware: what the emulator answers to the
// identity query (command 0x40) and what the debugger compares it with.
// Shared by the link and by the simulated emulator; settings may override them
// for real hardware (see EmulatorIdentity).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "ide/link/model_caps.h"  // the models and their capabilities

namespace tarvik {

// Caption of every message box the link and its callers show: "VOKA Tarvik-" + model.
std::string applicationTitle(int model);

namespace identity {

// Product tag: the product name followed by '-', exactly 8 characters (reply t+3 .. t+10).
inline constexpr std::string_view kProductTag = "KORSIM1-";
// Model names in the identity reply (t+11 ..); Dorn's is one character longer.
inline constexpr std::array<std::string_view, 4> kModelNames = {"A100", "B200", "C300", "D400U"};
// Model numbers (t+12 .. t+14) that select the emulator kind: Belo -> 1, Cirro -> 2, else 0.
inline constexpr std::string_view kBeloNumber = "200";
inline constexpr std::string_view kCirroNumber = "300";
// Emulator sub-version (t+30 .. t+31).
inline constexpr std::string_view kSubVersion = "08";
// EOS family text and version before any EOS was loaded.
inline constexpr std::string_view kDefaultEosFamily = "KOR8";
inline constexpr std::string_view kDefaultEosVersion = "V0.00";

// Length of the identity text; on a serial line the ';' answer to the start
// byte comes in front of it.
inline constexpr std::size_t kTextLength = 32;
inline constexpr std::size_t kDornTextLength = 33;
constexpr std::size_t TextLength(int model) {
  return Capabilities(model).longModelName ? kDornTextLength : kTextLength;
}

// The identity reply text without any leading ';':
//   "~00" + tag + model name + ' ' + family(4) + ' ' + version("Vd.dd") + " sub" + subversion
// e.g. "~00KORSIM1-B200 KOR8 V1.00 sub08" (32 characters). Dorn's five-character
// name takes the blank's place and a blank ends its 33 characters.
// Defined here so that the simulated emulator answers with the very text the
// debugger parses, without linking the link.
inline std::string makeIdentityText(int model, std::string_view eosFamily = kDefaultEosFamily,
                                    std::string_view eosVersion = kDefaultEosVersion,
                                    std::string_view productTag = kProductTag,
                                    std::string_view subVersion = kSubVersion) {
  auto fixed = [](std::string_view s, std::size_t n) {
    std::string out(s.substr(0, n));
    out.resize(n, ' ');
    return out;
  };
  const std::string_view name =
      kModelNames[static_cast<std::size_t>(model >= 0 && model < 4 ? model : int{kModelBelo})];
  // The version text sits at fixed offsets (t+16 on), so the name takes 5 places.
  std::string text = "~00" + fixed(productTag, 8) + fixed(name, 5) + fixed(eosFamily, 4) + " " +
                     fixed(eosVersion, 5) + " sub" + fixed(subVersion, 2);
  text.resize(TextLength(model), ' ');
  return text;
}

}  // namespace identity

// The constants the debugger compares the emulator's answers with; defaults are the
// values above, settings may replace them for firmware that answers differently.
struct EmulatorIdentity {
  std::string productTag{identity::kProductTag};
  std::array<std::string, 4> modelNames{std::string(identity::kModelNames[0]),
                                        std::string(identity::kModelNames[1]),
                                        std::string(identity::kModelNames[2]),
                                        std::string(identity::kModelNames[3])};
  std::string beloNumber{identity::kBeloNumber};
  std::string cirroNumber{identity::kCirroNumber};
};

}  // namespace tarvik
