// korrun --dap: initialize, launch (Start Debugging, and its cancel when the
// session ends while it runs), configurationDone, and the end of the session.

#include <algorithm>
#include <filesystem>

#include "ide/korrun/dap_server.h"
#include "ide/session/history_tap.h"

namespace tarvik {

using namespace dap;

namespace {

std::string textArg(const json& a, const char* name) {
  if (!a.contains(name) || a[name].is_null()) return {};
  if (a[name].is_string()) return a[name].get<std::string>();
  if (a[name].is_number_integer()) return std::to_string(a[name].get<long long>());
  throw DapError{std::string("launch: \"") + name + "\" must be a string"};
}

}  // namespace

LaunchArguments LaunchArguments::From(const json& a) {
  LaunchArguments r;
  r.cwd = textArg(a, "cwd");
  auto path = [&](const std::string& p) {
    if (p.empty() || r.cwd.empty() || std::filesystem::path(p).is_absolute()) return p;
    return (std::filesystem::path(r.cwd) / p).lexically_normal().string();
  };
  r.project = path(textArg(a, "project"));
  r.device = textArg(a, "device");
  r.image = path(textArg(a, "image"));
  r.lst = path(textArg(a, "lst"));
  r.port = textArg(a, "port");
  r.baud = textArg(a, "baud");
  r.model = textArg(a, "model");
  r.root = path(textArg(a, "root"));
  r.stopOnEntry = a.value("stopOnEntry", false);
  if (const auto h = a.find("historyMb"); h != a.end() && h->is_number_integer())
    r.historyMb = std::clamp<long>(h->get<long>(), 0, 65536);
  return r;
}

// ---- initialize, launch, configurationDone
Reply DapServer::Impl::initialize(const json&) {
  if (initialized) return Reply::Error("initialize was sent already");
  initialized = true;
  return json{{"supportsConfigurationDoneRequest", true},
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
                {"supportsSteppingGranularity", true},
                {"exceptionBreakpointFilters", json::array()}};
}

Reply DapServer::Impl::launch(const json& req) {
  if (s) return Reply::Error("a debug session is running already");
  LaunchArguments a;
  if (Reply bad; !readArgs(req, a, bad)) return bad;
  const std::string &project = a.project, &device = a.device;
  std::string image = a.image;
  if (project.empty() && device.empty())
    return Reply::Error("launch needs \"project\" (a .pjt file) or \"device\" with \"lst\"");
  if (image.empty()) {
    if (project.empty()) return Reply::Error("launch needs \"image\" (the .hex file)");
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
  add("--lst", a.lst);
  add("--port", a.port);
  add("--baud", a.baud);
  add("--model", a.model);
  add("--root", a.root);
  words.push_back(image);
  words.push_back("--script");
  words.push_back("-");
  stopOnEntry = a.stopOnEntry;

  std::string why;
  auto settings = PrepareKorrunSession(words, registerSim, &why);
  if (!settings) return Reply::Error(why);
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
  // Requests read meanwhile wait for its end.
  const Outcome started = s->d.StartDebugging(setup.image);
  launching = false;
  if (launchCancelled) return cancelledLaunch();
  flushMessages();
  if (!started.stopped()) {
    s->link.setCommandActive(false);
    s->link.CloseLink();
    retired = std::move(s);
    return Reply::Error(started.message.empty()
                            ? "Start Debugging did not start a debug session (the messages above say why)"
                            : FlatMessageText(started.message));
  }
  // The past is kept on the simulated emulator unless the launch turns it
  // off ("historyMb": 0); the client learns then that it may step back.
  const auto history = CurrentHistoryTap();
  const bool back = a.historyMb > 0 && setup.simulated && history;
  if (back) history->enable(static_cast<std::size_t>(a.historyMb));
  return Reply().then([this, back] {
    if (back) event("capabilities", {{"capabilities", {{"supportsStepBack", true}}}});
    event("initialized");
  });
}

// A disconnect, a terminate, a pause or the end of the input while Start
// Debugging ran: the download stops at its next frame (as for the IDE's
// Cancel), the launch is answered, then the request that ended it.
void DapServer::Impl::cancelLaunch() {
  if (launchCancelled || !s) return;
  launchCancelled = true;
  s->link.setCommandActive(false);
}

Reply DapServer::Impl::cancelledLaunch() {
  launchCancelled = false;
  s->forgetMessages();  // the failures the cancel caused
  if (s->session.debugActive) s->d.StopDebugging();
  s->link.setCommandActive(false);
  s->link.CloseLink();
  retired = std::move(s);
  return Reply::Error("launch cancelled: the debug session was ended while it started").then([this] {
    if (pendingPause) {
      // Nothing runs any more: the pause is done, and the session it would
      // have paused has ended.
      const json pauseReq = *pendingPause;
      pendingPause.reset();
      respond(pauseReq);
      if (pendingEnd == End::None) event("terminated");
    }
    if (pendingEnd != End::None) {
      const json endReq = pendingEndRequest;
      const bool disconnect = pendingEnd == End::Disconnect;
      pendingEnd = End::None;
      respond(endReq);
      event("terminated");
      if (disconnect) finished = true;
    }
    if (inputEnded) finished = true;
  });
}

// Whole requests read while the launch runs: an end of the session cancels
// it, the rest wait for its end.
void DapServer::Impl::takeDuringLaunch() {
  for (std::string body; nextBody(body);) {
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
    // A pause is the user's stop of a start-up that takes too long.
    if (command == "pause" && !pendingPause) {
      pendingPause = req;
      cancelLaunch();
      continue;
    }
    deferred.push_back(std::move(body));
  }
}

void DapServer::Impl::wireSession() {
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

Reply DapServer::Impl::configurationDone(const json&) {
  if (!s) return Reply::Error(kNoSession);
  if (configured) return Reply::Error("configurationDone was sent already");
  configured = true;
  return Reply().then([this] {
    if (stopOnEntry) return stopped("entry", {});
    runOn("breakpoint");
  });
}

Reply DapServer::Impl::disconnect(const json&) { return endSession(true); }

Reply DapServer::Impl::terminate(const json&) { return endSession(false); }

void DapServer::Impl::end(const json& req, bool disconnect) { answer(req, endSession(disconnect)); }

Reply DapServer::Impl::endSession(bool disconnect) {
  const bool had = s != nullptr;
  if (s) {
    if (s->session.debugState() == DebugState::FreeRunning) {
      s->d.Stop();
      s->forgetMessages();  // the stop's own messages: the session is ending
    }
    if (s->session.debugActive) s->d.StopDebugging();
    flushMessages();
    s->link.setCommandActive(false);
    s->link.CloseLink();
    // Its waiter may be the one reading this request: the session goes
    // once the wait has returned.
    retired = std::move(s);
    configured = false;  // a new launch configures its session again
  }
  return Reply().then([this, had, disconnect] {
    if (had) event("terminated");
    if (disconnect) finished = true;
  });
}

}  // namespace tarvik
