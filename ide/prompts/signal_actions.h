// SIGINT and SIGTERM as they were before a console program's run took them
// over (to stop the target first), put back on every way out of the run.
#pragma once

#include <csignal>

namespace tarvik {

class SignalActions {
 public:
  SignalActions() {
    ::sigaction(SIGINT, nullptr, &int_);
    ::sigaction(SIGTERM, nullptr, &term_);
  }
  ~SignalActions() {
    ::sigaction(SIGINT, &int_, nullptr);
    ::sigaction(SIGTERM, &term_, nullptr);
  }
  SignalActions(const SignalActions&) = delete;
  SignalActions& operator=(const SignalActions&) = delete;

 private:
  struct sigaction int_ {}, term_ {};
};

}  // namespace tarvik
