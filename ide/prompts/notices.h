// What the link's operations ask the user to be told, shown through Prompts:
// the link reports (Status::notices, the helpers' Notify), its callers tell.
#pragma once

#include <string>

#include "ide/link/status.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

inline PromptIcon NoticeIcon(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Information: return PromptIcon::Information;
    case NoticeKind::Warning: return PromptIcon::Warning;
    case NoticeKind::Error: return PromptIcon::Error;
  }
  return PromptIcon::Information;
}

// A helper's messages as message boxes of `prompts` (which must outlive the helper).
inline Notify NotifyThrough(Prompts& prompts) {
  return [&prompts](const std::string& caption, const std::string& text, NoticeKind kind) {
    prompts.message(caption, text, NoticeIcon(kind), PromptButtons::Ok);
  };
}

// Shows what an operation asks the user to be told whether or not it worked
// (Status::notices), as error messages with the given caption; true when it worked.
inline bool ShowNotices(Prompts& prompts, const std::string& caption, const Status& status) {
  for (const std::string& text : status.notices)
    prompts.message(caption, text, PromptIcon::Error, PromptButtons::Ok);
  return status.ok();
}

}  // namespace tarvik
