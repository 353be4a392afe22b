// korrun --dap: the framing's messages in, one handler per request (the
// table below), responses and events out. The handlers live in the
// dap_*.cpp files named in dap_server.h.
#include "ide/korrun/dap.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>

#include "ide/korrun/dap_server.h"
#include "ide/session/command_table.h"
#include "ide/workspace/paths.h"

namespace tarvik {

using namespace dap;

// ---------------------------------------------------------------- helpers

namespace dap {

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

std::string diskPath(const std::string& file) {
  std::string real = FindFileNoCase(file);
  if (real.empty()) real = file;
  std::error_code ec;
  const auto abs = std::filesystem::absolute(real, ec);
  return ec ? real : abs.lexically_normal().string();
}

}  // namespace dap

// ---------------------------------------------------------------- the requests

// Every request korrun serves, and what it needs before its handler runs
// (initialize itself is answered before the table is consulted).
const std::vector<DapServer::Impl::Handler>& DapServer::Impl::Handlers() {
  static const std::vector<Handler> table = {
      {"disconnect", Needs::Nothing, &Impl::disconnect},
      {"launch", Needs::Initialized, &Impl::launch},
      {"attach", Needs::Initialized, &Impl::attach},
      {"terminate", Needs::Initialized, &Impl::terminate},
      {"configurationDone", Needs::Initialized, &Impl::configurationDone},
      {"setExceptionBreakpoints", Needs::Initialized, &Impl::setExceptionBreakpoints},
      {"threads", Needs::Initialized, &Impl::threads},
      {"pause", Needs::Session, &Impl::pause},
      {"setBreakpoints", Needs::Halted, &Impl::setBreakpoints},
      {"setInstructionBreakpoints", Needs::Halted, &Impl::setInstructionBreakpoints},
      {"continue", Needs::Halted, &Impl::cont},
      {"next", Needs::Halted, &Impl::next},
      {"stepIn", Needs::Halted, &Impl::stepIn},
      {"stepOut", Needs::Halted, &Impl::stepOut},
      {"stepBack", Needs::Halted, &Impl::stepBack},
      {"reverseContinue", Needs::Halted, &Impl::reverseContinue},
      {"lastWrite", Needs::Halted, &Impl::lastWrite},
      {"gotoTargets", Needs::Halted, &Impl::gotoTargetsRequest},
      {"goto", Needs::Halted, &Impl::gotoRequest},
      {"stackTrace", Needs::Halted, &Impl::stackTrace},
      {"scopes", Needs::Halted, &Impl::scopes},
      {"variables", Needs::Halted, &Impl::variables},
      {"setVariable", Needs::Halted, &Impl::setVariable},
      {"evaluate", Needs::Session, &Impl::evaluate},
      {"readMemory", Needs::Halted, &Impl::readMemory},
      {"writeMemory", Needs::Halted, &Impl::writeMemory},
      {"disassemble", Needs::Session, &Impl::disassemble},
  };
  return table;
}

// ---- output
void DapServer::Impl::send(json message) {
  message["seq"] = outSeq++;
  pendingOut += FrameDapMessage(message.dump(-1, ' ', false, json::error_handler_t::replace));
}
void DapServer::Impl::flushOut() {
  if (pendingOut.empty()) return;
  out << pendingOut;
  out.flush();
  pendingOut.clear();
}
void DapServer::Impl::respond(const json& req, json body) {
  json r = {{"type", "response"},
            {"request_seq", req.value("seq", 0)},
            {"command", req.value("command", "")},
            {"success", true}};
  if (!body.empty()) r["body"] = std::move(body);
  send(std::move(r));
}
void DapServer::Impl::fail(const json& req, const std::string& message) {
  json r = {{"type", "response"},
            {"request_seq", req.is_object() ? req.value("seq", 0) : 0},
            {"command", req.is_object() ? req.value("command", "") : ""},
            {"success", false},
            {"message", message},
            {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}};
  send(std::move(r));
}
void DapServer::Impl::answer(const json& req, const Reply& reply) {
  if (reply.failed()) {
    if (!reply.keepMessages()) flushMessages();
    fail(req, reply.error());
  } else if (!reply.later()) {
    respond(req, reply.body());
  }
  if (reply.next()) reply.next()();
}
void DapServer::Impl::event(const std::string& name, json body) {
  json e = {{"type", "event"}, {"event", name}};
  if (!body.empty()) e["body"] = std::move(body);
  send(std::move(e));
}
void DapServer::Impl::output(const std::string& text, const char* category) {
  event("output", {{"category", category}, {"output", text + "\n"}});
}
// The message boxes shown since the last call: output events. Returns the
// stop messages among them (the text of the stopped event).
std::string DapServer::Impl::flushMessages() {
  if (!s) return {};
  std::string stops;
  const std::vector<ConsolePrompts::Shown> boxes = std::move(s->shown);
  s->forgetMessages();
  for (const ConsolePrompts::Shown& box : boxes) {
    const std::string text = box.text + box.answer;
    const bool stop = IsStopMessage(FlatStopText(text));
    if (stop) stops += (stops.empty() ? "" : " | ") + text;
    output(box.line(), stop ? "console" : "stderr");
  }
  return stops;
}
// Stop messages come with " | " where the box broke its lines.
std::string DapServer::Impl::FlatStopText(const std::string& flat) {
  std::string t = flat;
  for (std::size_t at; (at = t.find(" | ")) != std::string::npos;) t.replace(at, 3, "\r\n");
  return t;
}

// ---- state
bool DapServer::Impl::running() const {
  if (busy) return true;
  const DebugState st = s->session.debugState();
  return st == DebugState::FreeRunning || st == DebugState::Stepping ||
         st == DebugState::WaitingForBreak;
}
std::optional<Reply> DapServer::Impl::unmet(Needs needs) const {
  const bool session = s && s->session.debugActive;
  if ((needs == Needs::Session || needs == Needs::Halted) && !session) return Reply::Error(kNoSession);
  if (needs == Needs::Halted && running()) return Reply::Error(kRunning);
  return std::nullopt;
}
std::uint32_t DapServer::Impl::pc() const {
  return s->lastPC >= 0 ? static_cast<std::uint32_t>(s->lastPC) : s->session.currentPC;
}

// ---- dispatch
void DapServer::Impl::handleText(const std::string& body) {
  ++depth;
  handleBody(body);
  --depth;
}

void DapServer::Impl::handleBody(const std::string& body) {
  json req;
  try {
    req = json::parse(body);
  } catch (const json::exception&) {
    output("korrun: a message that is not JSON was ignored", "stderr");
    return;
  }
  handle(req);
}

void DapServer::Impl::handle(const json& req) {
  if (!req.is_object() || req.value("type", "") != "request" || !req.contains("command") ||
      !req["command"].is_string() || !req.contains("seq") || !req["seq"].is_number_integer()) {
    if (req.is_object() && req.contains("seq") && req["seq"].is_number_integer())
      fail(req, "a request needs \"type\": \"request\", a \"seq\" number and a \"command\"");
    else
      output("korrun: a message that is no request was ignored", "stderr");
    return;
  }
  const std::string command = req["command"];
  if (req.contains("arguments") && !req["arguments"].is_object())
    return answer(req, Reply::Error("the arguments of " + command + " must be an object"));
  try {
    answer(req, dispatch(command, req));
  } catch (const DapError& e) {  // an argument reader called outside readArgs
    flushMessages();
    fail(req, e.message);
  } catch (const json::exception& e) {
    fail(req, "bad arguments of " + command + ": " + e.what());
  } catch (const std::exception& e) {
    fail(req, command + " failed: " + e.what());
  }
}

json DapServer::Impl::args(const json& req) {
  return req.contains("arguments") ? req["arguments"] : json::object();
}

Reply DapServer::Impl::dispatch(const std::string& c, const json& req) {
  // Also a repeated initialize while a command runs is answered as such.
  if (c == "initialize") return initialize(req);
  const auto& table = Handlers();
  const auto h = std::find_if(table.begin(), table.end(),
                              [&c](const Handler& e) { return c == e.command; });
  const bool known = h != table.end();
  if (!initialized && !(known && h->needs == Needs::Nothing)) return Reply::Error("send initialize first");
  if (busy) return whileBusy(c, req);
  if (!known) return Reply::Error("korrun does not serve the request \"" + c + "\"");
  if (auto refused = unmet(h->needs)) return std::move(*refused);
  return (this->*(h->run))(req);
}

Reply DapServer::Impl::threads(const json&) {
  return json{{"threads", json::array({{{"id", 1}, {"name", threadName()}}})}};
}

Reply DapServer::Impl::setExceptionBreakpoints(const json&) {
  return json{{"breakpoints", json::array()}};
}

Reply DapServer::Impl::attach(const json&) {
  return Reply::Error("korrun starts its own session: use launch");
}

// Requests read inside a wait of the link.
Reply DapServer::Impl::whileBusy(const std::string& c, const json& req) {
  if (c == "pause") {
    pauseAsked = true;
    RunCommand(s->d, cmd::kStop);
    return {};
  }
  if (c == "threads")
    return threads(req);
  if (c == "disconnect" || c == "terminate") {
    // The command in progress ends first; the session ends after it.
    if (pendingEnd == End::None) {
      pendingEnd = c == "disconnect" ? End::Disconnect : End::Terminate;
      pendingEndRequest = req;
      s->d.Stop();
      return Reply::Later();
    }
  }
  return Reply::Error(kRunning);
}

std::string DapServer::Impl::threadName() const {
  if (s && !s->settings->setup.startup.device.empty()) return s->settings->setup.startup.device;
  return "target";
}


bool DapServer::Impl::nextBody(std::string& body) {
  for (;;) {
    body.clear();
    std::string error;
    const DapFramer::Result r = framer.Next(body, error);
    if (r == DapFramer::Result::None) return false;
    if (r != DapFramer::Result::Error) return true;
    // Damaged framing is said and skipped; the reader finds the next request.
    output("korrun: " + error, "stderr");
  }
}

void DapServer::Impl::feed(std::string_view bytes) {
  framer.Feed(bytes);
  for (std::string body; nextBody(body);) {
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
void DapServer::Impl::readInput() {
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
