/*
 * Builds the binary image: the pieces, stably sorted by address in the caller's vector, are copied
 * into a string as long as the highest piece end, with gaps left as `fill`; where pieces overlap,
 * the one later in sorted order wins.
 */
#include "tools/link/hex_output.h"

#include <algorithm>

namespace kor::link::internal {

std::string binaryImage(std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& p, uint8_t fill) {
  std::stable_sort(p.begin(), p.end(), [](auto& a, auto& b) { return a.first < b.first; });
  size_t end = 0;
  for (auto& [a, bytes] : p) end = std::max(end, size_t(a) + bytes.size());
  std::string img(end, char(fill));
  for (auto& [a, bytes] : p) std::copy(bytes.begin(), bytes.end(), img.begin() + a);
  return img;
}

}  // namespace kor::link::internal
