#include "ide/control/workbench_layout.h"

#include <algorithm>

namespace tarvik {

namespace {
// Documents past the ninth are listed without a mnemonic, as menus do.
constexpr int kNumberedDocuments = 9;

std::string shownAmpersands(const std::string& title) {
  std::string r;
  for (char c : title) {
    if (c == '&') r += '&';
    r += c;
  }
  return r;
}
}  // namespace

std::vector<WindowListItem> WindowListItems(const std::vector<std::string>& titles, int active) {
  std::vector<WindowListItem> items;
  items.reserve(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    std::string caption = shownAmpersands(titles[i]);
    if (n <= kNumberedDocuments) caption = "&" + std::to_string(n) + " " + caption;
    items.push_back({caption, static_cast<int>(i) == active});
  }
  return items;
}

std::string DocumentTitle(const std::string& name, bool modified) { return modified ? name + "*" : name; }

int PanelOpeningSize(const PanelOpening& p) {
  // The classic rule: a panel opens at the size the project kept, else at the
  // fallback, and later views share it as it is.
  int size = 0;
  if (p.first) size = p.kept > 1 ? p.kept : p.fallback;
  // Roomy: a size the user kept for the panel stays his; otherwise the panel
  // grows (never shrinks) to what the view needs, as far as the limit allows.
  if (!p.roomy || p.content <= 0 || (p.first && p.kept > 1)) return size;
  const int now = p.first ? size : p.current;
  const int wanted = p.limit > 0 ? std::min(p.content, p.limit) : p.content;
  if (wanted <= now) return size;
  return wanted;
}

}  // namespace tarvik
