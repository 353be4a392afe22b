// Test fixture: records what the debug information asks its caller to tell
// the user, in the order it was asked.
#pragma once

#include <string>
#include <vector>

#include "ide/link/status.h"

namespace tarvik::fixtures {

struct RecordedNotice {
  std::string caption;
  std::string text;
  NoticeKind kind;
};

struct NoticeLog {
  std::vector<RecordedNotice> calls;
  // The callback to hand to the loader; the log must outlive the call.
  Notify sink() {
    return [this](const std::string& caption, const std::string& text, NoticeKind kind) {
      calls.push_back({caption, text, kind});
    };
  }
};

}  // namespace tarvik::fixtures
