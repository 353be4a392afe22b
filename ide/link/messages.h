// Message boxes of the link's operations, without a user-interface toolkit: the
// IDE shows them as message boxes, console programs print them to standard error.
#pragma once

#include <string>
#include <vector>

#include "ide/link/status.h"

namespace tarvik {

enum class MessageIcon { Information, Warning, Error, Question };

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void showMessage(const std::string& caption, const std::string& text,
                           MessageIcon icon) = 0;
};

class StderrMessageSink : public MessageSink {
 public:
  void showMessage(const std::string& caption, const std::string& text,
                   MessageIcon icon) override;
};

// Keeps every message (tests, and callers that show them later).
class RecordingMessageSink : public MessageSink {
 public:
  struct Message {
    std::string caption, text;
    MessageIcon icon;
  };
  void showMessage(const std::string& caption, const std::string& text,
                   MessageIcon icon) override {
    messages.push_back({caption, text, icon});
  }
  std::vector<Message> messages;
};

// Shows what an operation asks the user to be told whether or not it worked
// (Status::notices), as error messages with the given caption; true when it worked.
inline bool ShowNotices(MessageSink& sink, const std::string& caption, const Status& status) {
  for (const std::string& text : status.notices) sink.showMessage(caption, text, MessageIcon::Error);
  return status.ok();
}

}  // namespace tarvik
