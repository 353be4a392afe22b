#include "ide/link/identity.h"

namespace tarvik {

std::string applicationTitle(int model) {
  std::string title = "VOKA Tarvik-";
  if (model >= 0 && model < static_cast<int>(kModelTitles.size()))
    title += kModelTitles[static_cast<std::size_t>(model)];
  return title;
}

namespace identity {

std::string makeIdentityText(int model, std::string_view eosFamily, std::string_view eosVersion,
                             std::string_view productTag, std::string_view subVersion) {
  auto fixed = [](std::string_view s, std::size_t n) {
    std::string out(s.substr(0, n));
    out.resize(n, ' ');
    return out;
  };
  std::string name(model >= 0 && model < 4 ? kModelNames[static_cast<std::size_t>(model)]
                                           : kModelNames[1]);
  // The version text sits at fixed offsets (t+16 on), so the name takes 5 places:
  // a 4-character name is followed by a space, Dorn's 5th character takes its place.
  std::string text = "~00" + fixed(productTag, 8) + fixed(name, 5) + fixed(eosFamily, 4) + " " +
                     fixed(eosVersion, 5) + " sub" + fixed(subVersion, 2);
  return text;
}

}  // namespace identity
}  // namespace tarvik
