// The assembler's messages while the user types, as the language server
// finds them (the module that checks a file, assembled in-process with the
// open windows' texts served from memory), on a thread of its own: a check
// of a 10,000-line module takes longer than a keystroke may wait.
//
// The windows hand in their texts and ask for checks; the worker takes the
// latest of each, runs one check per module however many of its files asked,
// and hands each result back with the text version it was made from (the
// caller drops a result whose window has changed since).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::editor {

// One of the assembler's messages on the checked file: its line and columns
// [start, end) from 0.
struct LiveMessage {
  int line = 0, start = 0, end = 0;
  bool error = true;  // else a warning
  std::string message;
};

struct LiveResult {
  std::string path;  // as asked for
  int version = 0;   // of the text the check read
  std::vector<LiveMessage> diagnostics;
};

// "2 errors", "1 error, 1 warning", "" for none.
std::string LiveCountText(const std::vector<LiveMessage>& diagnostics);

// Whether the editor checks a file as the user types: a project's file, or a
// name an assembler source or include has.
bool IsLiveCheckedName(const std::string& path);

class LiveCheck {
 public:
  // `deliver` runs on the worker thread, once per checked path.
  explicit LiveCheck(std::function<void(LiveResult)> deliver);
  ~LiveCheck();  // waits for a check under way
  LiveCheck(const LiveCheck&) = delete;
  LiveCheck& operator=(const LiveCheck&) = delete;

  // An open window's text (absolute path); replaces what was handed in before.
  void update(const std::string& path, int version, std::string text);
  void close(const std::string& path);
  // Checks `path` once the texts handed in before are taken; `projectFile` is
  // the open project's file ("" for none: the project is looked for upward).
  void check(const std::string& path, const std::string& projectFile);

  // The same work on the calling thread (a caller without a worker): takes
  // what was handed in and runs the checks asked for.
  void runPending();

 private:
  struct Text {
    int version = 0;
    std::string text;
    bool closed = false;
  };
  void loop();
  // Takes the pending work under the lock and does it without it.
  void work(std::unique_lock<std::mutex>& lock);

  std::function<void(LiveResult)> deliver_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::map<std::string, Text> texts_;          // pending texts by path
  std::map<std::string, std::string> checks_;  // pending checks: path -> project file
  bool stop_ = false;
  // The worker's own (under workMu_): the language server's document store.
  struct Store;
  std::mutex workMu_;
  std::unique_ptr<Store> store_;
  std::thread thread_;
};

}  // namespace tarvik::editor
