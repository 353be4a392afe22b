/*
 * Builds the message-box caption; a model index outside kModelTitles leaves the bare prefix.
 */
#include "ide/link/identity.h"

namespace tarvik {

std::string applicationTitle(int model) {
  std::string title = "VOKA Tarvik-";
  if (model >= 0 && model < static_cast<int>(kModelTitles.size()))
    title += kModelTitles[static_cast<std::size_t>(model)];
  return title;
}

}  // namespace tarvik
