// The benchmarks' message boxes: "caption: text" lines on standard error.
#pragma once

#include <cstdio>
#include <string>

#include "ide/prompts/prompts.h"

namespace tarvik::bench {

class StderrPrompts : public WindowlessPrompts {
 public:
  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon,
                       PromptButtons buttons) override {
    std::string flat;
    for (char c : text)
      if (c != '\r') flat += c;
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), flat.c_str());
    return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
  }
};

}  // namespace tarvik::bench
