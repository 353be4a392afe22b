// Labels of a merged list file: the value of a label named on a command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvik {

struct ListLabel {
  std::string name;
  long value = 0;
};

// Every label defined on a list line with an address, in file order.
std::vector<ListLabel> ReadListLabels(const std::string& text);

// The label's value: the exact name first, then the name without regard to
// case, then the first label whose name contains the text (as Go to Label).
std::optional<long> FindListLabel(const std::vector<ListLabel>& labels, const std::string& name);

}  // namespace tarvik
