#include "ide/korrun/dap.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "ide/debuginfo/debug_info.h"
#include "ide/korrun/console_host.h"
#include "ide/korrun/dap_waiter.h"
#include "ide/korrun/location.h"
#include "ide/link/registers/register_access.h"
#include "ide/session/debugger.h"
#include "ide/session/startup.h"
#include "ide/views/disasm_view.h"
#include "ide/views/memory_spaces.h"
#include "ide/views/register_views.h"
#include "ide/views/view_context.h"
#include "ide/views/watch_view.h"
#include "ide/workspace/paths.h"

namespace tarvik {

using json = nlohmann::json;

// ---------------------------------------------------------------- helpers

namespace {

const char* const kRunning = "target is running";
const char* const kNoSession = "no debug session: send launch first";

std::string base64(const Bytes& data) {
  static const char* const digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= data[i + 2];
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < data.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? digits[v & 63] : '=';
  }
  return out;
}

std::optional<Bytes> unbase64(const std::string& text) {
  Bytes out;
  std::uint32_t v = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else if (c == '=')
      break;
    else
      return std::nullopt;
    v = (v << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((v >> bits) & 0xFF));
    }
  }
  return out;
}

std::string hexRef(std::uint32_t address) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", address);
  return b;
}

// "0x1F", "1FH", "1F": a hexadecimal number as the views take them.
std::optional<std::uint32_t> parseHex(std::string t) {
  t.erase(0, t.find_first_not_of(" \t"));
  t.erase(t.find_last_not_of(" \t") + 1);
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
    t = t.substr(2);
  else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H'))
    t.pop_back();
  if (t.empty() || t.size() > 8 ||
      !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(t, nullptr, 16));
}

std::string upperText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A request that cannot be answered with success: the message is the reply.
struct DapError {
  std::string message;
};

// The file as it lies on disk, absolute: editors open and compare it.
std::string diskPath(const std::string& file) {
  std::string real = FindFileNoCase(file);
  if (real.empty()) real = file;
  std::error_code ec;
  const auto abs = std::filesystem::absolute(real, ec);
  return ec ? real : abs.lexically_normal().string();
}

// The scopes' variable references.
enum Scope : int { kWorkingScope = 1, kSystemScope, kControlScope, kWatchScope, kSymbolScope };

}  // namespace

// ---------------------------------------------------------------- the session

// One debug session, started by launch: the same pieces as a --script run.
struct DapSession {
  explicit DapSession(std::unique_ptr<KorrunSession> s)
      : settings(std::move(s)),
        prompts(messages, settings->setup.answers),
        sink(prompts),
        link(waiter, &sink),
        host(session, prompts, waiter),
        d(session, link, info, host),
        ctx{link,    session, info, prompts, settings->setup.device, settings->setup.project,
            family()},
        working(ctx, ViewKind::Working),
        system(ctx, ViewKind::System),
        control(ctx, ViewKind::Control),
        watch(ctx),
        disasm(ctx) {}

  std::string family() const {
    std::string f =
        settings->setup.project ? settings->setup.project->family : settings->setup.startup.family;
    return f.empty() ? "KOR8" : f;
  }
  std::unique_ptr<KorrunSession> settings;
  std::ostringstream messages;  // the message boxes, one line each
  ConsolePrompts prompts;
  PromptMessageSink sink;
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
  // for its end, except an end of the session, which cancels it.
  bool launching = false, launchCancelled = false;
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

  // ---- output
  // Messages wait here until the server would block or has handled what it
  // read: a response and the stopped event of a short step leave in one write.
  std::string pendingOut;
  void send(json message) {
    message["seq"] = outSeq++;
    pendingOut += FrameDapMessage(message.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void flushOut() {
    if (pendingOut.empty()) return;
    out << pendingOut;
    out.flush();
    pendingOut.clear();
  }
  void respond(const json& req, json body = json::object()) {
    json r = {{"type", "response"},
              {"request_seq", req.value("seq", 0)},
              {"command", req.value("command", "")},
              {"success", true}};
    if (!body.empty()) r["body"] = std::move(body);
    send(std::move(r));
  }
  void fail(const json& req, const std::string& message) {
    json r = {{"type", "response"},
              {"request_seq", req.is_object() ? req.value("seq", 0) : 0},
              {"command", req.is_object() ? req.value("command", "") : ""},
              {"success", false},
              {"message", message},
              {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}};
    send(std::move(r));
  }
  void event(const std::string& name, json body = json::object()) {
    json e = {{"type", "event"}, {"event", name}};
    if (!body.empty()) e["body"] = std::move(body);
    send(std::move(e));
  }
  void output(const std::string& text, const char* category = "console") {
    event("output", {{"category", category}, {"output", text + "\n"}});
  }
  // The message boxes shown since the last call: output events. Returns the
  // stop messages among them (the text of the stopped event).
  std::string flushMessages() {
    if (!s) return {};
    std::string all = s->messages.str(), stops;
    s->messages.str("");
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("message: ", 0) == 0) line = line.substr(9);
      const std::size_t sep = line.find(": ");
      const std::string text = sep == std::string::npos ? line : line.substr(sep + 2);
      const bool stop = IsStopMessage(FlatStopText(text));
      if (stop) stops += (stops.empty() ? "" : " | ") + text;
      output(line, stop ? "console" : "stderr");
    }
    return stops;
  }
  // Stop messages come with " | " where the box broke its lines.
  static std::string FlatStopText(const std::string& flat) {
    std::string t = flat;
    for (std::size_t at; (at = t.find(" | ")) != std::string::npos;) t.replace(at, 3, "\r\n");
    return t;
  }

  // ---- state
  bool running() const {
    if (busy) return true;
    const DebugState st = s->session.debugState();
    return st == DebugState::FreeRunning || st == DebugState::Stepping ||
           st == DebugState::WaitingForBreak;
  }
  void needHalted() {
    if (!s || !s->session.debugActive) throw DapError{kNoSession};
    if (running()) throw DapError{kRunning};
  }
  std::uint32_t pc() const {
    return s->lastPC >= 0 ? static_cast<std::uint32_t>(s->lastPC) : s->session.currentPC;
  }

  // ---- dispatch
  void handleText(const std::string& body) {
    ++depth;
    handleBody(body);
    --depth;
  }
  void handleBody(const std::string& body) {
    json req;
    try {
      req = json::parse(body);
    } catch (const json::exception&) {
      output("korrun: a message that is not JSON was ignored", "stderr");
      return;
    }
    handle(req);
  }

  void handle(const json& req) {
    if (!req.is_object() || req.value("type", "") != "request" || !req.contains("command") ||
        !req["command"].is_string() || !req.contains("seq") || !req["seq"].is_number_integer()) {
      if (req.is_object() && req.contains("seq") && req["seq"].is_number_integer())
        fail(req, "a request needs \"type\": \"request\", a \"seq\" number and a \"command\"");
      else
        output("korrun: a message that is no request was ignored", "stderr");
      return;
    }
    const std::string command = req["command"];
    try {
      if (req.contains("arguments") && !req["arguments"].is_object())
        throw DapError{"the arguments of " + command + " must be an object"};
      dispatch(command, req);
    } catch (const DapError& e) {
      flushMessages();
      fail(req, e.message);
    } catch (const json::exception& e) {
      fail(req, "bad arguments of " + command + ": " + e.what());
    } catch (const std::exception& e) {
      fail(req, command + " failed: " + e.what());
    }
  }

  static json args(const json& req) {
    return req.contains("arguments") ? req["arguments"] : json::object();
  }

  void dispatch(const std::string& c, const json& req) {
    if (c == "initialize") return initialize(req);
    if (!initialized && c != "disconnect") throw DapError{"send initialize first"};
    if (busy) return whileBusy(c, req);
    if (c == "launch") return launch(req);
    if (c == "attach") throw DapError{"korrun starts its own session: use launch"};
    if (c == "disconnect" || c == "terminate") return end(req, c == "disconnect");
    if (c == "configurationDone") return configurationDone(req);
    if (c == "setExceptionBreakpoints") return respond(req, {{"breakpoints", json::array()}});
    if (c == "threads")
      return respond(req, {{"threads", json::array({{{"id", 1}, {"name", threadName()}}})}});
    if (c == "pause") return pause(req);
    static const std::set<std::string> sessionRequests = {
        "setBreakpoints", "setInstructionBreakpoints",
        "continue",       "next",
        "stepIn",         "stepOut",
        "gotoTargets",    "goto",
        "stackTrace",     "scopes",
        "variables",      "setVariable",
        "evaluate",       "readMemory",
        "writeMemory",    "disassemble"};
    if (!sessionRequests.count(c))
      throw DapError{"korrun does not serve the request \"" + c + "\""};
    if (!s || !s->session.debugActive) throw DapError{kNoSession};
    if (c == "setBreakpoints") return setBreakpoints(req);
    if (c == "setInstructionBreakpoints") return setInstructionBreakpoints(req);
    if (c == "continue") return cont(req);
    if (c == "next") return execute(req, "step", [this] { s->d.StepOver(); });
    if (c == "stepIn") return execute(req, "step", [this] { stepOnce(); });
    if (c == "stepOut") return execute(req, "step", [this] { stepOut(); });
    if (c == "gotoTargets") return gotoTargetsRequest(req);
    if (c == "goto") return gotoRequest(req);
    if (c == "stackTrace") return stackTrace(req);
    if (c == "scopes") return scopes(req);
    if (c == "variables") return variables(req);
    if (c == "setVariable") return setVariable(req);
    if (c == "evaluate") return evaluate(req);
    if (c == "readMemory") return readMemory(req);
    if (c == "writeMemory") return writeMemory(req);
    disassemble(req);
  }

  // Requests read inside a wait of the link.
  void whileBusy(const std::string& c, const json& req) {
    if (c == "pause") {
      pauseAsked = true;
      s->d.Stop();
      return respond(req);
    }
    if (c == "threads")
      return respond(req, {{"threads", json::array({{{"id", 1}, {"name", threadName()}}})}});
    if (c == "disconnect" || c == "terminate") {
      // The command in progress ends first; the session ends after it.
      if (pendingEnd == End::None) {
        pendingEnd = c == "disconnect" ? End::Disconnect : End::Terminate;
        pendingEndRequest = req;
        s->d.Stop();
        return;
      }
    }
    throw DapError{kRunning};
  }

  std::string threadName() const {
    if (s && !s->settings->setup.startup.device.empty()) return s->settings->setup.startup.device;
    return "target";
  }

  // ---- initialize, launch, configurationDone
  void initialize(const json& req) {
    if (initialized) throw DapError{"initialize was sent already"};
    initialized = true;
    respond(req, {{"supportsConfigurationDoneRequest", true},
                  {"supportsSetVariable", true},
                  {"supportsGotoTargetsRequest", true},
                  {"supportsReadMemoryRequest", true},
                  {"supportsWriteMemoryRequest", true},
                  {"supportsDisassembleRequest", true},
                  {"supportsInstructionBreakpoints", true},
                  {"supportsTerminateRequest", true},
                  {"supportsEvaluateForHovers", true},
                  {"supportsConditionalBreakpoints", false},
                  {"supportsHitConditionalBreakpoints", false},
                  {"supportsFunctionBreakpoints", false},
                  {"supportsStepBack", false},
                  {"supportsRestartRequest", false},
                  {"supportsSteppingGranularity", false},
                  {"exceptionBreakpointFilters", json::array()}});
  }

  static std::string textArg(const json& a, const char* name) {
    if (!a.contains(name) || a[name].is_null()) return {};
    if (a[name].is_string()) return a[name].get<std::string>();
    if (a[name].is_number_integer()) return std::to_string(a[name].get<long long>());
    throw DapError{std::string("launch: \"") + name + "\" must be a string"};
  }

  void launch(const json& req) {
    if (s) throw DapError{"a debug session is running already"};
    const json a = args(req);
    std::string cwd = textArg(a, "cwd");
    auto path = [&](const std::string& p) {
      if (p.empty() || cwd.empty() || std::filesystem::path(p).is_absolute()) return p;
      return (std::filesystem::path(cwd) / p).lexically_normal().string();
    };
    const std::string project = path(textArg(a, "project")), device = textArg(a, "device");
    std::string image = path(textArg(a, "image"));
    if (project.empty() && device.empty())
      throw DapError{"launch needs \"project\" (a .pjt file) or \"device\" with \"lst\""};
    if (image.empty()) {
      if (project.empty()) throw DapError{"launch needs \"image\" (the .hex file)"};
      image = std::filesystem::path(project).replace_extension(".hex").string();
    }
    std::vector<std::string> words;
    auto add = [&](const char* option, const std::string& value) {
      if (!value.empty()) {
        words.push_back(option);
        words.push_back(value);
      }
    };
    add("--project", project);
    add("--device", device);
    add("--lst", path(textArg(a, "lst")));
    add("--port", textArg(a, "port"));
    add("--baud", textArg(a, "baud"));
    add("--model", textArg(a, "model"));
    add("--root", path(textArg(a, "root")));
    words.push_back(image);
    words.push_back("--script");
    words.push_back("-");
    stopOnEntry = a.value("stopOnEntry", false);

    std::ostringstream err;
    auto settings = PrepareKorrunSession(words, registerSim, err);
    if (!settings) throw DapError{cleanError(err.str())};
    s = std::make_unique<DapSession>(std::move(settings));
    wireSession();
    const ScriptSetup& setup = s->settings->setup;
    if (setup.configureLink) setup.configureLink(s->link);
    s->d.project = setup.project;
    s->d.device = setup.device;
    s->d.startup = setup.startup;
    s->d.run = setup.run;
    s->d.dataBreak = setup.dataBreak;
    if (setup.loadDebugInfo)
      s->d.loadDebugInfo = [this] { return s->settings->setup.loadDebugInfo(s->info, s->prompts); };
    launching = true;
    launchCancelled = false;
    s->d.StartDebugging(setup.image);  // requests read meanwhile wait for its end
    launching = false;
    if (launchCancelled) return cancelledLaunch(req);
    flushMessages();
    if (!s->session.debugActive) {
      s->link.setCommandActive(false);
      s->link.CloseLink();
      retired = std::move(s);
      throw DapError{"Start Debugging did not start a debug session (the messages above say why)"};
    }
    respond(req);
    event("initialized");
  }

  // A disconnect, a terminate or the end of the input while Start Debugging
  // ran: the download stops at its next frame (as for the IDE's Cancel), the
  // launch is answered, then the request that ended it.
  void cancelLaunch() {
    if (launchCancelled || !s) return;
    launchCancelled = true;
    s->link.setCommandActive(false);
  }

  void cancelledLaunch(const json& req) {
    launchCancelled = false;
    s->messages.str("");  // the failures the cancel caused
    if (s->session.debugActive) s->d.StopDebugging();
    s->link.setCommandActive(false);
    s->link.CloseLink();
    retired = std::move(s);
    fail(req, "launch cancelled: the debug session was ended while it started");
    if (pendingEnd != End::None) {
      const json endReq = pendingEndRequest;
      const bool disconnect = pendingEnd == End::Disconnect;
      pendingEnd = End::None;
      respond(endReq);
      event("terminated");
      if (disconnect) finished = true;
    }
    if (inputEnded) finished = true;
  }

  // Whole requests read while the launch runs: an end of the session cancels
  // it, the rest wait for its end.
  void takeDuringLaunch() {
    for (;;) {
      std::string body, error;
      const DapFramer::Result r = framer.Next(body, error);
      if (r == DapFramer::Result::None) break;
      if (r == DapFramer::Result::Error) {
        output("korrun: " + error, "stderr");
        continue;
      }
      json req = json::parse(body, nullptr, false);
      const std::string command =
          req.is_object() && req.contains("command") && req["command"].is_string()
              ? req["command"].get<std::string>()
              : "";
      if ((command == "disconnect" || command == "terminate") && pendingEnd == End::None) {
        pendingEnd = command == "disconnect" ? End::Disconnect : End::Terminate;
        pendingEndRequest = req;
        cancelLaunch();
        continue;
      }
      deferred.push_back(std::move(body));
    }
  }

  static std::string cleanError(const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    for (std::size_t at; (at = t.find("korrun: ")) != std::string::npos;) t.erase(at, 8);
    for (std::size_t at; (at = t.find('\n')) != std::string::npos;) t.replace(at, 1, "; ");
    return t.empty() ? "the session could not be prepared" : t;
  }

  void wireSession() {
    s->waiter.inputFd = inputFd;
    s->waiter.onInput = [this] { readInput(); };
    s->waiter.beforeBlock = [this] {
      flushOut();
      // A cancelled launch: every exchange of the start-up ends at once.
      if (launchCancelled && s) s->link.setCommandActive(false);
    };
    // The bus's thread notices a removal: the server wakes and ends the
    // session (endIfGone) on its own thread, also while the target runs free.
    s->link.onDeviceRemoved = [w = &s->waiter] { w->wake(); };
    s->host.onStop = [this](int pc, int) { s->lastPC = pc; };
  }

  void configurationDone(const json& req) {
    if (!s) throw DapError{kNoSession};
    if (configured) throw DapError{"configurationDone was sent already"};
    configured = true;
    respond(req);
    if (stopOnEntry) return stopped("entry", {});
    runOn("breakpoint");
  }

  // ---- execution
  // Runs one command of the session with the requests still read; ends in
  // exactly one stopped or terminated event (or, for a free run, none until
  // the pause that stops it).
  void execute(const json& req, const char* reason, const std::function<void()>& command,
               json body = json::object()) {
    needHalted();
    respond(req, std::move(body));
    runCommand(reason, command);
  }

  void runCommand(const char* reason, const std::function<void()>& command) {
    busy = true;
    pauseAsked = false;
    s->prompts.failed = false;
    command();
    busy = false;
    settle(reason);
  }

  void settle(const char* reason) {
    if (endIfGone()) {
      pauseAsked = false;
      if (pendingEnd != End::None) {
        const json req = pendingEndRequest;
        const bool disconnect = pendingEnd == End::Disconnect;
        pendingEnd = End::None;
        end(req, disconnect);
      }
      return;
    }
    const std::string stops = flushMessages();
    if (s->prompts.failed && linkLost()) {
      lose("the emulator does not answer: the debug session ended");
    } else if (!s->session.debugActive) {
      event("terminated");
    } else if (pendingEnd == End::None && s->session.debugState() != DebugState::FreeRunning) {
      stopped(pauseAsked ? "pause" : reason, stops);
    }
    pauseAsked = false;
    if (pendingEnd != End::None) {
      const json req = pendingEndRequest;
      const bool disconnect = pendingEnd == End::Disconnect;
      pendingEnd = End::None;
      end(req, disconnect);
    }
  }

  void stopped(const std::string& reason, const std::string& text) {
    json body = {{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}};
    std::string t = text;
    if (t.empty()) t = SourceAt(s->info, s->settings->setup.baseFile, pc());
    body["text"] = t;
    body["description"] = reason == "breakpoint" ? "Paused on breakpoint"
                          : reason == "pause"    ? "Paused"
                          : reason == "entry"    ? "Paused on entry"
                          : reason == "goto"     ? "Skipped to the line"
                                                 : "Paused after a step";
    if (reason == "breakpoint") {
      const std::uint32_t at = pc();
      if (s->d.FindFlagAt(at, kBreakPoint) >= 0)
        body["hitBreakpointIds"] = json::array({breakId(at)});
    }
    event("stopped", body);
  }

  // The emulator went away (the USB device left, the serial port hung up):
  // the session ends as the IDE ends it, the reason as output, then
  // terminated. True when it did.
  bool endIfGone() {
    if (!s) return false;
    const std::string why = s->d.EndIfEmulatorGone();
    if (why.empty()) return false;
    flushMessages();  // a hang-up's message box, and what the command showed before it
    if (why == kDeviceRemovedText) output(why, "stderr");
    s->link.setCommandActive(false);
    s->link.CloseLink();
    retired = std::move(s);
    configured = false;
    event("terminated");
    return true;
  }

  // The link answered no probe after a failed command.
  bool linkLost() {
    if (!s->link.portOpen()) return true;
    ActiveScope active(s->link);
    return s->link.ReadMemory(pc(), 0x04, 1).size() != 1;
  }

  void lose(const std::string& why) {
    output("korrun: " + why, "stderr");
    if (s->session.debugActive) s->d.StopDebugging();
    s->link.setCommandActive(false);
    s->link.CloseLink();
    event("terminated");
  }

  bool anyBreakFlag() const {
    return std::any_of(s->d.flags.begin(), s->d.flags.end(),
                       [](const BtsFlag& f) { return f.kind == kBreakPoint; });
  }

  // Code Breakpoint Run with a pass count of 1 when a break point is set,
  // otherwise Run.
  void runOn(const char* reason) {
    if (anyBreakFlag()) {
      s->d.run.breakPassCount = 1;
      runCommand(reason, [this] { s->d.CodeBreakpointRun(); });
    } else {
      runCommand(reason, [this] { s->d.Run(); });
    }
  }

  void cont(const json& req) {
    needHalted();
    respond(req, {{"allThreadsContinued", true}});
    runOn("breakpoint");
  }

  void stepOnce() {
    s->d.run.stepCount = 1;
    s->d.SingleStep();
  }

  // Go to Return stops on the return instruction; one step more shows the
  // caller's line, as editors expect of a step out.
  void stepOut() {
    s->d.GotoReturn();
    const std::string i = s->session.currentInstruction;
    if (!pauseAsked && s->session.debugActive && s->session.debugState() == DebugState::Halted &&
        (i.rfind("RET", 0) == 0 || i.rfind("IRET", 0) == 0))
      stepOnce();
  }

  void pause(const json& req) {
    if (!s || !s->session.debugActive) throw DapError{kNoSession};
    respond(req);
    if (s->session.debugState() == DebugState::FreeRunning) {
      pauseAsked = true;
      runCommand("pause", [this] { s->d.Stop(); });
    } else {
      stopped("pause", {});
    }
  }

  void end(const json& req, bool disconnect) {
    if (s) {
      if (s->session.debugState() == DebugState::FreeRunning) {
        s->d.Stop();
        s->messages.str("");  // the stop's own messages: the session is ending
      }
      if (s->session.debugActive) s->d.StopDebugging();
      flushMessages();
      s->link.setCommandActive(false);
      s->link.CloseLink();
      // Its waiter may be the one reading this request: the session goes
      // once the wait has returned.
      retired = std::move(s);
      configured = false;  // a new launch configures its session again
      respond(req);
      event("terminated");
    } else {
      respond(req);
    }
    if (disconnect) finished = true;
  }

  // ---- break points
  std::string projectFile(const std::string& path) {
    static const ProjectSettings none;
    const ProjectSettings* p = s->settings->setup.project;
    return FindProjectFile(p ? *p : none, s->info, path);
  }

  static int breakId(std::uint32_t address) { return static_cast<int>(address) + 1; }

  bool referenced(std::uint32_t address) const {
    if (instructionBreaks.count(address)) return true;
    for (const auto& [file, set] : sourceBreaks)
      if (set.count(address)) return true;
    return false;
  }

  void dropUnreferenced(const std::set<std::uint32_t>& before) {
    for (std::uint32_t a : before) {
      if (referenced(a)) continue;
      const int i = s->d.FindFlagAt(a, kBreakPoint);
      if (i >= 0) s->d.DeleteFlag(i);
    }
  }

  json flagBreakpoint(std::uint32_t address) {
    json b = {
        {"id", breakId(address)}, {"verified", true}, {"instructionReference", hexRef(address)}};
    const int i = s->d.FindFlagAt(address, kBreakPoint);
    if (i >= 0) {
      const BtsFlag& f = s->d.flags[static_cast<std::size_t>(i)];
      b["line"] = f.lineIndex + 1;
      b["source"] = {{"name", std::filesystem::path(f.file).filename().string()},
                     {"path", diskPath(f.file)}};
    }
    return b;
  }

  // A refused flag: the session's own message when it showed one.
  json refused(const std::string& why) {
    flushMessages();
    return {{"verified", false}, {"message", why}};
  }

  void setBreakpoints(const json& req) {
    needHalted();
    const json a = args(req);
    const json& source = a.at("source");
    const std::string path = source.value("path", "");
    if (path.empty()) throw DapError{"setBreakpoints: the source has no path"};
    std::vector<int> lines;
    if (a.contains("breakpoints"))
      for (const json& b : a["breakpoints"]) lines.push_back(b.at("line").get<int>());
    else if (a.contains("lines"))
      for (const json& l : a["lines"]) lines.push_back(l.get<int>());
    const std::string file = projectFile(path);
    const std::string key = upperText(ToSlashes(file));
    const std::set<std::uint32_t> before = sourceBreaks[key];
    std::set<std::uint32_t> now;
    json result = json::array();
    std::vector<json> moved;
    for (int line : lines) {
      s->prompts.failed = false;
      const std::int32_t address = line >= 1 ? FirstCodeAddress(s->info, file, line) : -1;
      if (address < 0) {
        json b = refused("no code on line " + std::to_string(line) + " or after it in " +
                         std::filesystem::path(path).filename().string());
        b["line"] = line;
        result.push_back(b);
        continue;
      }
      const auto at = static_cast<std::uint32_t>(address);
      if (!s->d.AddFlagAtLine(file, line - 1, INT_MAX, kBreakPoint) ||
          s->d.FindFlagAt(at, kBreakPoint) < 0) {
        std::string shown = s->messages.str();
        json b = refused(shown.empty()
                             ? "the emulator refused the break point"
                             : "the emulator refused the break point: " + FlatMessageText(shown));
        b["line"] = line;
        result.push_back(b);
        moved.push_back(b);
        continue;
      }
      now.insert(at);
      json b = flagBreakpoint(at);
      if (b.value("line", line) != line) moved.push_back(b);
      result.push_back(b);
    }
    sourceBreaks[key] = now;
    dropUnreferenced(before);
    flushMessages();
    respond(req, {{"breakpoints", result}});
    for (const json& b : moved)
      if (b.contains("id")) event("breakpoint", {{"reason", "changed"}, {"breakpoint", b}});
  }

  void setInstructionBreakpoints(const json& req) {
    needHalted();
    const json a = args(req);
    const std::set<std::uint32_t> before = instructionBreaks;
    instructionBreaks.clear();
    json result = json::array();
    for (const json& b : a.at("breakpoints")) {
      const auto base = parseHex(b.at("instructionReference").get<std::string>());
      const long offset = b.value("offset", 0L);
      if (!base || static_cast<long>(*base) + offset < 0) {
        result.push_back({{"verified", false},
                          {"message", "not an address: " + b["instructionReference"].dump()}});
        continue;
      }
      const auto at = static_cast<std::uint32_t>(static_cast<long>(*base) + offset);
      s->prompts.failed = false;
      if (!s->d.AddFlagAtAddress(at, kBreakPoint) || s->d.FindFlagAt(at, kBreakPoint) < 0) {
        const std::string shown = s->messages.str();
        result.push_back(refused("no break point at " + hexRef(at) +
                                 (shown.empty() ? "" : ": " + FlatMessageText(shown))));
        continue;
      }
      instructionBreaks.insert(at);
      result.push_back(flagBreakpoint(at));
    }
    dropUnreferenced(before);
    flushMessages();
    respond(req, {{"breakpoints", result}});
  }

  // ---- goto (Skip to Cursor)
  void gotoTargetsRequest(const json& req) {
    needHalted();
    const json a = args(req);
    const std::string path = a.at("source").value("path", "");
    const int line = a.at("line").get<int>();
    const std::string file = projectFile(path);
    json targets = json::array();
    std::string text;
    const std::int32_t address = s->info.SourceToAddress(file, line, &text);
    if (address >= 0) {
      const int id = static_cast<int>(gotoTargets.size()) + 1;
      gotoTargets[id] = {file, line};
      targets.push_back(
          {{"id", id},
           {"label", std::filesystem::path(path).filename().string() + ":" + std::to_string(line) +
                         " (" + hexRef(static_cast<std::uint32_t>(address)) + ")"},
           {"line", line},
           {"instructionPointerReference", hexRef(static_cast<std::uint32_t>(address))}});
    }
    respond(req, {{"targets", targets}});
  }

  void gotoRequest(const json& req) {
    needHalted();
    const int id = args(req).at("targetId").get<int>();
    const auto it = gotoTargets.find(id);
    if (it == gotoTargets.end())
      throw DapError{"no goto target " + std::to_string(id) + ": ask gotoTargets first"};
    const auto [file, line] = it->second;
    execute(req, "goto", [this, file = file, line = line] {
      s->host.activeFile = file;
      s->host.caretLine = line - 1;
      s->d.SkipToCursor();
    });
  }

  // ---- stack, scopes, variables
  void stackTrace(const json& req) {
    needHalted();
    const std::uint32_t at = pc();
    json frame = {
        {"id", 1}, {"instructionPointerReference", hexRef(at)}, {"line", 0}, {"column", 0}};
    if (auto place = s->info.AddressToSource(at)) {
      // Inside a macro expansion the call's line; without the source no line.
      const SourceLine shown = ShownLine(*place);
      std::string name = place->text.empty() ? hexRef(at) : place->text;
      if (!shown.note.empty()) name += " " + shown.note;
      frame["name"] = name;
      if (shown.line >= 1) {
        frame["line"] = shown.line;
        frame["column"] = 1;
        frame["source"] = {{"name", std::filesystem::path(place->file).filename().string()},
                           {"path", diskPath(place->file)}};
      } else {
        frame["presentationHint"] = "subtle";
      }
    } else {
      frame["name"] = hexRef(at);
      frame["presentationHint"] = "subtle";
    }
    const int start = args(req).value("startFrame", 0);
    respond(req, {{"stackFrames", start > 0 ? json::array() : json::array({frame})},
                  {"totalFrames", 1}});
  }

  RegisterViewModel* registers(int ref) {
    RegisterViewModel* m = ref == kWorkingScope   ? &s->working
                           : ref == kSystemScope  ? &s->system
                           : ref == kControlScope ? &s->control
                                                  : nullptr;
    return m && m->group() >= 0 ? m : nullptr;
  }

  void scopes(const json& req) {
    needHalted();
    json list = json::array();
    for (int ref : {kWorkingScope, kSystemScope, kControlScope})
      if (RegisterViewModel* m = registers(ref))
        list.push_back({{"name", m->caption()},
                        {"variablesReference", ref},
                        {"presentationHint", "registers"},
                        {"expensive", false}});
    list.push_back({{"name", "Watch"}, {"variablesReference", kWatchScope}, {"expensive", false}});
    list.push_back({{"name", "Symbols"},
                    {"variablesReference", kSymbolScope},
                    {"namedVariables", s->info.symbols().size()},
                    {"expensive", true}});
    respond(req, {{"scopes", list}});
  }

  static const char* symbolKind(int kind) {
    static const char* const names[] = {"byte", "label", "EQU",   "EQUATE", "DB",
                                        "DW",   "DL",    "Float", "ASCII",  "Double"};
    return kind >= 0 && kind <= 9 ? names[kind] : "symbol";
  }

  void variables(const json& req) {
    needHalted();
    const json a = args(req);
    const int ref = a.at("variablesReference").get<int>();
    json vars = json::array();
    if (RegisterViewModel* m = registers(ref)) {
      m->Opened();
      bool ok;
      {
        ActiveScope active(s->link);
        ok = m->Refresh(pc(), kAfterSetPC);
      }
      if (!ok) throw DapError{"Register read error..."};
      for (const RegisterRow& r : m->rows())
        vars.push_back({{"name", r.name},
                        {"value", r.value},
                        {"type", r.type.empty() ? "register" : r.type},
                        {"evaluateName", r.name},
                        {"variablesReference", 0}});
    } else if (ref == kWatchScope) {
      ActiveScope active(s->link);
      for (const WatchItem& w : s->watch.items())
        vars.push_back({{"name", w.displayName.empty() ? w.name : w.displayName},
                        {"value", s->watch.ItemValue(w)},
                        {"evaluateName", w.name},
                        {"variablesReference", 0}});
    } else if (ref == kSymbolScope) {
      const auto& symbols = s->info.symbols();
      const std::size_t start = a.value("start", 0u);
      const std::size_t count = a.value("count", 0u);
      const std::size_t stop = count ? std::min(symbols.size(), start + count) : symbols.size();
      for (std::size_t i = start; i < stop; ++i)
        vars.push_back({{"name", symbols[i].name},
                        {"value", symbols[i].value},
                        {"type", symbolKind(symbols[i].kind)},
                        {"evaluateName", symbols[i].name},
                        {"variablesReference", 0}});
    } else {
      throw DapError{"no variables under reference " + std::to_string(ref)};
    }
    flushMessages();
    respond(req, {{"variables", vars}});
  }

  RegisterModel& device() {
    if (!s->settings->setup.device)
      throw DapError{"registers need the device description (project or device)"};
    return *s->settings->setup.device;
  }

  // The value of a register by name, read now.
  std::optional<std::string> readRegister(const std::string& name) {
    RegisterModel* dev = s->settings->setup.device;
    if (!dev) return std::nullopt;
    const auto [group, entry] = dev->FindRegister(name);
    if (group < 0) return std::nullopt;
    RegisterAccess access(s->link, *dev, s->family());
    ActiveScope active(s->link);
    if (!access.ReadGroupValues(group, entry, 1))
      throw DapError{"the register " + name + " could not be read"};
    return dev->Entry(group, entry)->value;
  }

  void setVariable(const json& req) {
    needHalted();
    const json a = args(req);
    const int ref = a.at("variablesReference").get<int>();
    if (!registers(ref)) throw DapError{"only registers can be changed here"};
    const std::string name = a.at("name").get<std::string>();
    const std::string text = a.at("value").get<std::string>();
    const auto value = parseHex(text);
    if (!value || *value > 0xFF)
      throw DapError{"\"" + text + "\" is no byte value (hexadecimal, 00 to FF)"};
    RegisterModel& dev = device();
    const auto [group, entry] = dev.FindRegister(name);
    if (group < 0) throw DapError{"no register named \"" + name + "\""};
    RegisterAccess access(s->link, dev, s->family());
    bool ok;
    {
      ActiveScope active(s->link);
      ok = access.WriteRegisterChecked(group, entry, static_cast<std::uint8_t>(*value));
    }
    flushMessages();
    if (!ok) throw DapError{"Register write error... (" + name + ")"};
    respond(req, {{"value", dev.Entry(group, entry)->value}});
  }

  void evaluate(const json& req) {
    if (!s || !s->session.debugActive) throw DapError{kNoSession};
    std::string name = args(req).at("expression").get<std::string>();
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (const auto v = s->info.SymbolValue(name))
      return respond(req, {{"result", *v}, {"variablesReference", 0}});
    if (running()) throw DapError{kRunning};
    if (const auto v = readRegister(name))
      return respond(req, {{"result", *v}, {"variablesReference", 0}});
    throw DapError{"no symbol or register named \"" + name + "\""};
  }

  // ---- memory
  MemorySpace space(const std::string& reference, std::uint32_t& address) {
    const std::size_t colon = reference.rfind(':');
    const std::string name = colon == std::string::npos ? "Program" : reference.substr(0, colon);
    const auto a = parseHex(colon == std::string::npos ? reference : reference.substr(colon + 1));
    if (!a) throw DapError{"\"" + reference + "\" is no memory reference (0x1234 or SPACE:0x1234)"};
    address = *a;
    MemorySpace m = ResolveMemorySpace(name, s->settings->setup.device, s->link.model());
    if (m.kind == SpaceKind::None) throw DapError{"no memory space \"" + name + "\""};
    return m;
  }

  // The space and the first address of a memory request.
  MemorySpace memoryStart(const json& a, long long& start) {
    std::uint32_t address;
    MemorySpace m = space(a.at("memoryReference").get<std::string>(), address);
    start = static_cast<long long>(address) + a.value("offset", 0LL);
    return m;
  }

  // The registers of a register-group space as bytes, from start on up to
  // the first address without a readable register.
  Bytes groupBytes(const MemorySpace& m, long long start, long long count) {
    RegisterModel& dev = device();
    RegisterAccess access(s->link, dev, s->family());
    {
      ActiveScope active(s->link);
      if (!access.ReadGroup(m.group)) throw DapError{"Register read error..."};
    }
    const RegisterGroup& g = dev.groups[static_cast<std::size_t>(m.group)];
    Bytes data;
    for (long long a = start; a < start + count && a >= 0 && a <= 0xFFFF; ++a) {
      const int e = EntryAt(g, static_cast<std::uint32_t>(a));
      const auto v = e < 0 ? std::nullopt : parseHex(g.entries[static_cast<std::size_t>(e)].value);
      if (!v || *v > 0xFF) break;
      data.push_back(static_cast<std::uint8_t>(*v));
    }
    return data;
  }

  void readMemory(const json& req) {
    needHalted();
    const json a = args(req);
    long long start;
    const MemorySpace m = memoryStart(a, start);
    const long long count = a.at("count").get<long long>();
    if (count < 0 || count > 65536) throw DapError{"readMemory: count must be 0 to 65536"};
    Bytes data;
    long long unreadable = 0;
    if (m.isGroup()) {
      data = groupBytes(m, start, count);
      unreadable = count - static_cast<long long>(data.size());
    } else if (start < static_cast<long long>(m.first) || start > static_cast<long long>(m.last)) {
      unreadable = count;
    } else {
      const long long n = std::min<long long>(count, static_cast<long long>(m.last) - start + 1);
      ActiveScope active(s->link);
      for (long long done = 0; done < n;) {
        const auto part = static_cast<std::size_t>(std::min<long long>(240, n - done));
        Bytes b = s->link.ReadMemory(static_cast<std::uint32_t>(start + done), m.code, part);
        if (b.size() != part) {
          flushMessages();
          throw DapError{"Memory read error..."};
        }
        data.insert(data.end(), b.begin(), b.end());
        done += static_cast<long long>(part);
      }
      unreadable = count - n;
    }
    json body = {{"address", hexRef(static_cast<std::uint32_t>(std::max<long long>(start, 0)))},
                 {"data", base64(data)}};
    if (unreadable) body["unreadableBytes"] = unreadable;
    respond(req, body);
  }

  void writeMemory(const json& req) {
    needHalted();
    const json a = args(req);
    long long start;
    const MemorySpace m = memoryStart(a, start);
    const auto data = unbase64(a.at("data").get<std::string>());
    if (!data) throw DapError{"writeMemory: data is not base64"};
    if (start < static_cast<long long>(m.first) ||
        start + static_cast<long long>(data->size()) - 1 > static_cast<long long>(m.last))
      throw DapError{"writeMemory: the bytes do not fit in " + m.name};
    bool ok = true;
    if (m.isGroup()) {
      RegisterModel& dev = device();
      RegisterAccess access(s->link, dev, s->family());
      ActiveScope active(s->link);
      const RegisterGroup& g = dev.groups[static_cast<std::size_t>(m.group)];
      for (std::size_t i = 0; ok && i < data->size(); ++i) {
        const int e = EntryAt(g, static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(i));
        if (e < 0)
          throw DapError{"writeMemory: no register at " +
                         hexRef(static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(i)) +
                         " in " + m.name};
        ok = access.WriteRegisterChecked(m.group, e, (*data)[i]);
      }
    } else {
      ActiveScope active(s->link);
      for (std::size_t done = 0; ok && done < data->size();) {
        const std::size_t n = std::min<std::size_t>(240, data->size() - done);
        const Bytes part(data->begin() + static_cast<long>(done),
                         data->begin() + static_cast<long>(done + n));
        const auto at = static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(done);
        ok = m.kind == SpaceKind::Program || m.kind == SpaceKind::Hidden
                 ? s->link.WriteMemory(part, at, m.code)
                 : s->link.WriteExternal(part, at);
        done += n;
      }
    }
    flushMessages();
    if (!ok) throw DapError{"Memory write error..."};
    if (m.kind == SpaceKind::Program) s->session.programMemoryEdited = true;
    respond(req, {{"offset", 0}, {"bytesWritten", data->size()}});
  }

  // ---- disassembly: the rows of the disassembly view, one per address
  void disassemble(const json& req) {
    if (!s || !s->session.debugActive) throw DapError{kNoSession};
    const json a = args(req);
    const auto base = parseHex(a.at("memoryReference").get<std::string>());
    if (!base) throw DapError{"disassemble: no address in the memory reference"};
    const long long start = static_cast<long long>(*base) + a.value("offset", 0LL);
    const long long count = a.at("instructionCount").get<long long>();
    if (count < 0 || count > 100000)
      throw DapError{"disassemble: instructionCount must be 0 to 100000"};
    DisasmViewModel& view = s->disasm;
    if (view.rowCount() == 0)
      view.FillDisasmRows(0, static_cast<int>(s->info.lines().size()) - 1, true);
    // One row per address: the entry AddressToSource names (the one with code).
    std::vector<std::pair<std::uint32_t, int>> rows;
    for (int r = 0; r < view.rowCount(); ++r) {
      const int entry = view.entryOfRow(r);
      const LineEntry& e = s->info.lines()[static_cast<std::size_t>(entry)];
      if (e.byteCount == 0) continue;
      if (!rows.empty() && rows.back().first == e.address) continue;
      rows.push_back({e.address, r});
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(
        std::unique(rows.begin(), rows.end(), [](auto& x, auto& y) { return x.first == y.first; }),
        rows.end());
    const auto first =
        std::lower_bound(rows.begin(), rows.end(),
                         std::make_pair(static_cast<std::uint32_t>(std::max(start, 0LL)), -1));
    long long origin =
        static_cast<long long>(first - rows.begin()) + a.value("instructionOffset", 0LL);
    // No addresses below 0: a window that reaches past them starts at 0.
    if (!rows.empty() && origin < 0 && static_cast<long long>(rows.front().first) + origin < 0)
      origin = -static_cast<long long>(rows.front().first);
    json list = json::array();
    for (long long k = 0; k < count; ++k) {
      const long long i = origin + k;
      if (i < 0 || i >= static_cast<long long>(rows.size())) {
        // Outside the program: a placeholder per missing address, as the count asks.
        long long addr = start + k;
        if (!rows.empty() && i < 0) {
          addr = static_cast<long long>(rows.front().first) + i;
        } else if (!rows.empty()) {
          const LineEntry& last =
              s->info.lines()[static_cast<std::size_t>(view.entryOfRow(rows.back().second))];
          addr = static_cast<long long>(last.address) + std::max<int>(last.byteCount, 1) +
                 (i - static_cast<long long>(rows.size()));
        }
        list.push_back({{"address", hexRef(static_cast<std::uint32_t>(addr))},
                        {"instruction", "??"},
                        {"presentationHint", "invalid"}});
        continue;
      }
      const DisasmRow row = view.row(rows[static_cast<std::size_t>(i)].second);
      json ins = {{"address", hexRef(rows[static_cast<std::size_t>(i)].first)},
                  {"instructionBytes", row.code},
                  {"instruction", row.instruction}};
      if (!row.label.empty()) ins["symbol"] = row.label;
      if (auto place = s->info.AddressToSource(rows[static_cast<std::size_t>(i)].first)) {
        const int line = ShownLine(*place).line;
        if (line >= 1) {
          ins["line"] = line;
          ins["location"] = {{"name", std::filesystem::path(place->file).filename().string()},
                             {"path", diskPath(place->file)}};
        }
      }
      list.push_back(ins);
    }
    respond(req, {{"instructions", list}});
  }

  // ---- input
  int inputFd = -1;
  bool inputEnded = false;
  int depth = 0;  // requests being handled, the nested ones counted

  void feed(std::string_view bytes) {
    framer.Feed(bytes);
    for (;;) {
      std::string body, error;
      const DapFramer::Result r = framer.Next(body, error);
      if (r == DapFramer::Result::None) break;
      if (r == DapFramer::Result::Error) {
        output("korrun: " + error, "stderr");
        continue;
      }
      handleText(body);
      // Requests that came while a launch ran, in their order.
      while (!deferred.empty() && !finished) {
        const std::string next = std::move(deferred.front());
        deferred.pop_front();
        handleText(next);
      }
      if (finished) break;
    }
    flushOut();
  }

  // Reads what the input holds now (it is readable).
  void readInput() {
    char buf[65536];
    const ssize_t n = ::read(inputFd, buf, sizeof buf);
    if (n <= 0) {
      inputEnded = true;
      if (s) s->waiter.inputClosed = true;
      if (launching) {
        cancelLaunch();
        return;
      }
      // The client is gone: a running command ends as a Stop would end it.
      if (busy && s) {
        pendingEnd = End::Disconnect;
        pendingEndRequest = {{"seq", 0}, {"command", "disconnect"}};
        s->d.Stop();
      }
      return;
    }
    if (depth > 0 && !busy) {
      // A request waits in the link: what comes meanwhile is handled after it.
      framer.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      if (launching) takeDuringLaunch();
      return;
    }
    feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
};

DapServer::DapServer(std::ostream& out, SimPortHook registerSim)
    : impl_(std::make_unique<Impl>(out, std::move(registerSim))) {}

DapServer::~DapServer() {
  if (impl_->s) {
    impl_->s->link.setCommandActive(false);
    impl_->s->link.CloseLink();
  }
}

void DapServer::Feed(std::string_view bytes) { impl_->feed(bytes); }

bool DapServer::finished() const { return impl_->finished; }

int DapServer::Serve(int inFd) {
  Impl& m = *impl_;
  m.inputFd = inFd;
  DapWaiter idle;  // the wait between requests: the input alone
  idle.inputFd = inFd;
  idle.onInput = [&m] { m.readInput(); };
  idle.beforeBlock = [&m] { m.flushOut(); };
  while (!m.finished && !m.inputEnded) {
    // While a session lives its waiter reads the input (a free run's pause).
    if (m.s)
      m.s->waiter.waitFor(1000, -1);
    else
      idle.waitFor(1000, -1);
    // A removal while the target ran free woke the wait.
    if (m.endIfGone()) m.flushOut();
    m.retired.reset();
  }
  if (!m.finished && m.s) {
    // The client went away without a disconnect: leave the target halted.
    m.end(json{{"seq", 0}, {"command", "disconnect"}}, true);
  }
  m.flushOut();
  return kKorrunOk;
}

int RunDap(std::istream& in, std::ostream& out, std::ostream& err, const SimPortHook& registerSim) {
  (void)err;
  DapServer server(out, registerSim);
  if (&in == &std::cin) {
    // A client that closes its end must not kill the server in a write.
    std::signal(SIGPIPE, SIG_IGN);
    return server.Serve(STDIN_FILENO);
  }
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  server.Feed(all);
  return kKorrunOk;
}

}  // namespace tarvik
