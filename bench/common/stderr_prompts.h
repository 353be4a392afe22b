// The benchmarks' message boxes: "caption: text" lines on standard error,
// the text's own line breaks kept.
#pragma once

#include <iostream>

#include "ide/prompts/console_prompts.h"

namespace tarvik::bench {

class StderrPrompts : public ConsolePrompts {
 public:
  StderrPrompts() : ConsolePrompts(std::cerr, "", Breaks::Kept) {}
};

}  // namespace tarvik::bench
