// Runs one child process at a time for a build: a program with its argument
// vector, standard output and error captured together and handed on as they
// arrive. The IDE's runner sits on QProcess; tests use scripted ones.
#pragma once

#include <string>
#include <string_view>

#include "ide/build/build_commands.h"

namespace tarvik {

struct ToolResult {
  enum class Kind {
    Exited,         // the program ended by itself; exitCode holds its status
    FailedToStart,  // it could not be started; error says why
    Crashed,        // it ended on a signal it did not ask for
    Killed,         // we stopped it (the build window was closed)
  };
  Kind kind = Kind::Exited;
  int exitCode = 0;
  std::string error;

  bool ok() const { return kind == Kind::Exited && exitCode == 0; }
};

class ToolRunner {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    // Every byte the child writes, in order, nothing dropped.
    virtual void toolOutput(std::string_view bytes) = 0;
    // Once per start, after the last toolOutput.
    virtual void toolFinished(const ToolResult& result) = 0;
  };
  virtual ~ToolRunner() = default;
  // Starts the command in `workDir`. The client hears of the end (or of a
  // failed start) later, never from inside start().
  virtual void start(const ToolCommand& command, const std::string& workDir, Client* client) = 0;
  // Ends the running child, if any; its client then hears Killed.
  virtual void kill() = 0;
  virtual bool running() const = 0;
};

}  // namespace tarvik
