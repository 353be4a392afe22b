// The inside of korrun --dap, shared by its files: the session a launch
// starts, the server's state, and one handler per request in a table. A
// handler returns its Reply; answer() writes the response.
//   dap.cpp              output, dispatch and the request table, input
//   dap_launch.cpp       initialize, launch and its cancel, configurationDone, the end
//   dap_run.cpp          continue, steps, pause, goto: commands and their stop
//   dap_breakpoints.cpp  source and instruction break points
//   dap_frames.cpp       stack, scopes, variables, setVariable, evaluate
//   dap_memory.cpp       readMemory, writeMemory, disassemble
// dap_arguments.h reads each request's arguments into a small struct.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ide/debuginfo/debug_info.h"
#include "ide/korrun/console_host.h"
#include "ide/korrun/dap.h"
#include "ide/korrun/dap_arguments.h"
#include "ide/korrun/dap_waiter.h"
#include "ide/korrun/korrun.h"
#include "ide/korrun/location.h"
#include "ide/session/startup.h"
#include "ide/workspace/paths.h"
#include "ide/link/registers/register_access.h"
#include "ide/session/debugger.h"
#include "ide/views/disasm_view.h"
#include "ide/views/memory_spaces.h"
#include "ide/views/register_views.h"
#include "ide/views/view_context.h"
#include "ide/views/watch_view.h"

namespace tarvik {

using json = nlohmann::json;

namespace dap {

inline constexpr const char* kRunning = "target is running";
inline constexpr const char* kNoSession = "no debug session: send launch first";

// What a request's handler answers: the body of a successful response, or
// the message of a failed one; answer() writes it. `then` runs once the
// response is out: the command the response announced, the events that
// follow it. Later(): the request is kept and answered when what it waits for
// ends (a disconnect read while a command runs).
class Reply {
 public:
  Reply(json body = json::object()) : body_(std::move(body)) {}
  static Reply Error(std::string message) {
    Reply r;
    r.error_ = std::move(message);
    return r;
  }
  // A request whose arguments could not be read: failed as the error, but
  // the message boxes shown before it stay for the next output.
  static Reply BadArguments(std::string message) {
    Reply r = Error(std::move(message));
    r.keepMessages_ = true;
    return r;
  }
  static Reply Later() {
    Reply r;
    r.later_ = true;
    return r;
  }
  Reply&& then(std::function<void()> next) && {
    then_ = std::move(next);
    return std::move(*this);
  }

  bool failed() const { return error_.has_value(); }
  bool later() const { return later_; }
  bool keepMessages() const { return keepMessages_; }
  const std::string& error() const { return *error_; }
  const json& body() const { return body_; }
  const std::function<void()>& next() const { return then_; }

 private:
  json body_;
  std::optional<std::string> error_;
  bool later_ = false, keepMessages_ = false;
  std::function<void()> then_;
};

// A request that cannot be answered with success, thrown by the handlers of
// dap_memory.cpp (and the helpers they call), which answer on their own:
// the message is the reply. The other handlers return a Reply.
struct DapError {
  std::string message;
};

std::string hexRef(std::uint32_t address);
// "0x1F", "1FH", "1F": a hexadecimal number as the views take them.
std::optional<std::uint32_t> parseHex(std::string t);
std::string upperText(std::string s);
// The file as it lies on disk, absolute: editors open and compare it.
std::string diskPath(const std::string& file);

// The scopes' variable references.
enum Scope : int { kWorkingScope = 1, kSystemScope, kControlScope, kWatchScope, kSymbolScope };

}  // namespace dap

// One debug session, started by launch: the same pieces as a --script run.
struct DapSession {
  explicit DapSession(std::unique_ptr<KorrunSession> s)
      : settings(std::move(s)),
        prompts(messages, settings->setup.answers),
        link(waiter),
        host(session, prompts, waiter),
        d(session, link, info, host),
        ctx{link,    session, info, prompts, settings->setup.device, settings->setup.project,
            family()},
        working(ctx, ViewKind::Working),
        system(ctx, ViewKind::System),
        control(ctx, ViewKind::Control),
        watch(ctx),
        disasm(ctx) {
    prompts.onShown = [this](const ConsolePrompts::Shown& box) { shown.push_back(box); };
  }

  std::string family() const {
    std::string f =
        settings->setup.project ? settings->setup.project->family : settings->setup.startup.family;
    return f.empty() ? "KOR8" : f;
  }
  std::unique_ptr<KorrunSession> settings;
  std::ostringstream messages;  // the message boxes, one line each
  std::vector<ConsolePrompts::Shown> shown;  // the same boxes, not yet output events
  void forgetMessages() {
    messages.str("");
    shown.clear();
  }
  ConsolePrompts prompts;
  DapWaiter waiter;
  EmulatorLink link;
  DebugSession session;
  DebugInfo info;
  ConsoleHost host;
  Debugger d;
  ViewContext ctx;
  RegisterViewModel working, system, control;
  WatchViewModel watch;
  DisasmViewModel disasm;
  int lastPC = -1;
};

struct DapServer::Impl {
  Impl(std::ostream& o, SimPortHook sim) : out(o), registerSim(std::move(sim)) {}
  using Reply = dap::Reply;

  // One entry of the request table: what a request needs before its handler
  // runs (Halted: a debug session whose target is not running).
  enum class Needs { Nothing, Initialized, Session, Halted };
  struct Handler {
    const char* command;
    Needs needs;
    Reply (Impl::*run)(const json& req);
  };
  static const std::vector<Handler>& Handlers();

  std::ostream& out;
  SimPortHook registerSim;
  DapFramer framer;
  int outSeq = 1;
  bool initialized = false, configured = false, finished = false;
  bool stopOnEntry = false;
  std::unique_ptr<DapSession> s;
  std::unique_ptr<DapSession> retired;  // ended, destroyed outside its own waits

  // A command of the session is executing: requests read meanwhile may only
  // pause it, ask for the thread, or end the session.
  bool busy = false;
  // Start Debugging of a launch is under way: requests read meanwhile wait
  // for its end, except an end of the session or a pause, which cancel it.
  bool launching = false, launchCancelled = false;
  std::optional<json> pendingPause;  // a pause that cancelled the launch, answered after it
  std::deque<std::string> deferred;  // requests read during the launch
  bool pauseAsked = false;
  enum class End { None, Terminate, Disconnect };
  End pendingEnd = End::None;
  json pendingEndRequest;

  // Break points: the source lines an editor set, per file, and the
  // instruction break points, each as the addresses their flags sit at.
  std::map<std::string, std::set<std::uint32_t>> sourceBreaks;
  std::set<std::uint32_t> instructionBreaks;
  std::map<int, std::pair<std::string, int>> gotoTargets;  // id -> file, 1-based line

  // ---- output (dap.cpp)
  // Messages wait here until the server would block or has handled what it
  // read: a response and the stopped event of a short step leave in one write.
  std::string pendingOut;
  void send(json message);
  void flushOut();
  void respond(const json& req, json body = json::object());
  void fail(const json& req, const std::string& message);
  // The one place a handler's reply becomes the response (or nothing yet,
  // for a request answered later), then what follows it.
  void answer(const json& req, const Reply& reply);
  void event(const std::string& name, json body = json::object());
  void output(const std::string& text, const char* category = "console");
  // The message boxes shown since the last call: output events. Returns the
  // stop messages among them (the text of the stopped event).
  std::string flushMessages();
  // Stop messages come with " | " where the box broke its lines.
  static std::string FlatStopText(const std::string& flat);

  // ---- state (dap.cpp)
  bool running() const;
  // The state a request needs; the reply that refuses it when it is not met.
  std::optional<Reply> unmet(Needs needs) const;
  std::uint32_t pc() const;

  // ---- dispatch (dap.cpp)
  void handleText(const std::string& body);
  void handleBody(const std::string& body);
  void handle(const json& req);
  static json args(const json& req);
  // The arguments of a request read into their struct; false with the reply
  // that fails the request.
  template <class A>
  static bool readArgs(const json& req, A& into, Reply& failure);
  Reply dispatch(const std::string& c, const json& req);
  // Requests read inside a wait of the link.
  Reply whileBusy(const std::string& c, const json& req);
  std::string threadName() const;
  Reply threads(const json& req);
  Reply setExceptionBreakpoints(const json& req);
  Reply attach(const json& req);

  // ---- initialize, launch, configurationDone, the end (dap_launch.cpp)
  Reply initialize(const json& req);
  Reply launch(const json& req);
  void cancelLaunch();
  Reply cancelledLaunch();
  void takeDuringLaunch();
  void wireSession();
  Reply configurationDone(const json& req);
  Reply disconnect(const json& req);
  Reply terminate(const json& req);
  // Ends the session; answers a request kept for it (end) or the request
  // itself (endSession).
  void end(const json& req, bool disconnect);
  Reply endSession(bool disconnect);

  // ---- execution (dap_run.cpp)
  // Answers the request, then runs the command.
  Reply execute(const char* reason, std::function<Outcome()> command, json body = json::object());
  void runCommand(const char* reason, const std::function<Outcome()>& command);
  // The one event a command's outcome ends in: stopped, terminated, or none
  // for a free run.
  void settle(const char* reason, const Outcome& outcome);
  void takePendingEnd();
  void stopped(const std::string& reason, const std::string& text);
  bool endIfGone();
  void emulatorGone(const Outcome& gone);
  static bool answersNoMore(const Status& status);
  void lose(const std::string& why);
  bool anyBreakFlag() const;
  void runOn(const char* reason);
  Reply cont(const json& req);
  Reply next(const json& req);
  Reply stepIn(const json& req);
  // Going back in time (a launch with historyMb on SIM): one instruction
  // back, back to the latest break point, back to the last write of
  // arguments.what (korrun's own request).
  Reply stepBack(const json& req);
  Reply reverseContinue(const json& req);
  Reply lastWrite(const json& req);
  Reply stepOut(const json& req);
  Outcome stepOnce();
  Outcome returnAndStep();
  Reply pause(const json& req);
  Reply gotoTargetsRequest(const json& req);
  Reply gotoRequest(const json& req);

  // ---- break points (dap_breakpoints.cpp)
  std::string projectFile(const std::string& path);
  static int breakId(std::uint32_t address);
  bool referenced(std::uint32_t address) const;
  void dropUnreferenced(const std::set<std::uint32_t>& before);
  json flagBreakpoint(std::uint32_t address);
  json refused(const std::string& why);
  Reply setBreakpoints(const json& req);
  Reply setInstructionBreakpoints(const json& req);

  // ---- stack, scopes, variables (dap_frames.cpp)
  Reply stackTrace(const json& req);
  RegisterViewModel* registers(int ref);
  Reply scopes(const json& req);
  static const char* symbolKind(int kind);
  Reply variables(const json& req);
  RegisterModel* device();  // the session's device description, if any
  static constexpr const char* kNoDevice =
      "registers need the device description (project or device)";
  // The value of a register by name, read now: none when there is no such
  // register; false with *error when it could not be read.
  bool readRegister(const std::string& name, std::optional<std::string>& value, std::string* error);
  Reply setVariable(const json& req);
  Reply evaluate(const json& req);

  // ---- memory and disassembly (dap_memory.cpp)
  std::optional<MemorySpace> memoryStart(const std::string& reference, long long offset, long long& start,
                                         Reply& failure);
  std::optional<Bytes> groupBytes(const MemorySpace& m, long long start, long long count, Reply& failure);
  Reply readMemory(const json& req);
  Reply writeMemory(const json& req);
  Reply disassemble(const json& req);

  // ---- input (dap.cpp)
  int inputFd = -1;
  bool inputEnded = false;
  int depth = 0;  // requests being handled, the nested ones counted
  void feed(std::string_view bytes);
  // The next whole request's body from the framer; false when none is complete.
  bool nextBody(std::string& body);
  // Reads what the input holds now (it is readable).
  void readInput();
};

template <class A>
bool DapServer::Impl::readArgs(const json& req, A& into, Reply& failure) {
  // The JSON library throws on a missing or mistyped field; the readers of
  // dap_arguments.h throw DapError for a value they refuse. Both end here.
  try {
    into = A::From(args(req));
    return true;
  } catch (const dap::DapError& e) {
    failure = dap::Reply::Error(e.message);
  } catch (const json::exception& e) {
    failure = dap::Reply::BadArguments("bad arguments of " + req.value("command", std::string()) + ": " +
                                  e.what());
  }
  return false;
}

}  // namespace tarvik
