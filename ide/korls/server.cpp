// korls: messages in, the request table, the one place where a handler's
// failure becomes the JSON-RPC error answer, and the document notifications.
#include "ide/korls/server.h"

#include <algorithm>
#include <exception>

#include "ide/korls/lsp_params.h"
#include "ide/korls/server_impl.h"

namespace korls {

// Every request korls serves, and what it needs before its handler runs (the
// server initialized; an open document named by textDocument.uri).
const std::vector<Server::Impl::Request>& Server::Impl::Requests() {
  // Built once, on first use. find_if takes the first entry with a matching name. Only initialize
  // needs Nothing, so every other request sent before initialize is refused.
  static const std::vector<Request> table = {
      {"initialize", Needs::Nothing, &Impl::initialize},
      {"shutdown", Needs::Initialized, &Impl::shutdown},
      {"korls/flush", Needs::Initialized, &Impl::flush},
      {"textDocument/definition", Needs::OpenDocument, &Impl::definition},
      {"textDocument/references", Needs::OpenDocument, &Impl::references},
      {"textDocument/hover", Needs::OpenDocument, &Impl::hover},
      {"textDocument/documentSymbol", Needs::OpenDocument, &Impl::documentSymbol},
      {"textDocument/completion", Needs::OpenDocument, &Impl::completion},
      {"textDocument/signatureHelp", Needs::OpenDocument, &Impl::signatureHelp},
      {"textDocument/prepareRename", Needs::OpenDocument, &Impl::prepareRename},
      {"textDocument/rename", Needs::OpenDocument, &Impl::rename},
      {"workspace/symbol", Needs::Initialized, &Impl::workspaceSymbol},
  };
  return table;
}

// Checks run in a fixed order: initialized, then shutting down, then known method, then the open
// document, then the handler. An unknown method sent before initialize is therefore answered
// ServerNotInitialized, not MethodNotFound.
json Server::Impl::answer(const json& id, const std::string& method, const json& params) {
  const auto& table = Requests();
  const auto r = std::find_if(table.begin(), table.end(), [&](const Request& e) { return method == e.method; });
  const bool known = r != table.end();
  Reply reply = [&]() -> Reply {
    if (!srv.initialized_ && !(known && r->needs == Needs::Nothing))
      return RequestError{rpc::kServerNotInitialized, "the server is not initialized"};
    // After shutdown only another shutdown is served; even a second initialize is refused.
    if (srv.shutdown_ && method != "shutdown") return RequestError{rpc::kInvalidRequest, "the server is shutting down"};
    if (!known) return RequestError{rpc::kMethodNotFound, "unknown method " + method};
    // The library throws on a missing or mistyped field: bad parameters. Any
    // other exception is a fault of the server's own, answered as such.
    try {
      // Call holds a reference to params, which lives in the caller for the whole handler call.
      Call call{params, {}, nullptr};
      if (r->needs == Needs::OpenDocument) {
        call.path = lsp::TextDocumentIdentifier::From(params).path;
        call.doc = store.find(call.path);
        // A document that is not open is answered InvalidParams naming its path, and the handler
        // never runs.
        if (!call.doc) return RequestError{rpc::kInvalidParams, "document not open: " + call.path};
      }
      return (this->*(r->handler))(call);
    } catch (const json::exception& e) {
      return RequestError{rpc::kInvalidParams, std::string("bad parameters: ") + e.what()};
    } catch (const std::exception& e) {
      return RequestError{rpc::kInternalError, e.what()};
    }
  }();
  // The id is echoed back unchanged, on the error answer as on the result.
  if (reply.error)
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", reply.error->code}, {"message", reply.error->message}}}};
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(reply.result)}};
}

// ---------------------------------------------------------------- lifecycle

Reply Server::Impl::initialize(const Call& c) {
  const lsp::InitializeParams p = lsp::InitializeParams::From(c.params);
  // Each option overrides the store's setting only when the client gave one; a debounce has
  // already been clamped to 0..10000 ms by From.
  if (p.project) store.projectOverride = *p.project;
  if (p.deviceDir) store.deviceDir = *p.deviceDir;
  if (p.debounceMs) srv.debounce_ = std::chrono::milliseconds(*p.debounceMs);
  if (p.workspaceRoot) store.workspaceRoot = *p.workspaceRoot;
  // A second initialize before shutdown is accepted too, and applies its options again.
  srv.initialized_ = true;
  // Columns are counted in bytes: exact with a client that counts in UTF-8,
  // and the same as UTF-16 units on the ASCII lines sources are made of.
  json result = {{"capabilities",
                  {{"textDocumentSync", {{"openClose", true}, {"change", 1}, {"save", {{"includeText", false}}}}},
                   {"definitionProvider", true},
                   {"referencesProvider", true},
                   {"hoverProvider", true},
                   {"documentSymbolProvider", true},
                   {"workspaceSymbolProvider", true},
                   {"renameProvider", {{"prepareProvider", true}}},
                   {"completionProvider", {{"triggerCharacters", json::array({"\""})}}},
                   {"signatureHelpProvider", {{"triggerCharacters", json::array({" ", ","})}}}}},
                 {"serverInfo", {{"name", "korls"}, {"version", "1.0"}}}};
  // The UTF-8 encoding is announced only when the client listed it; otherwise the field is left
  // out.
  if (p.utf8) result["capabilities"]["positionEncoding"] = "utf-8";
  return result;
}

Reply Server::Impl::shutdown(const Call&) {
  // Only sets the flag; a later exit then returns status 0 instead of 1.
  srv.shutdown_ = true;
  return json(nullptr);
}

Reply Server::Impl::flush(const Call&) {
  // Flush sends every pending diagnostic through send_ before this null result is returned and
  // sent, so the client receives them before the answer.
  srv.Flush();
  return json(nullptr);
}

// ---------------------------------------------------------------- notifications

void Server::Impl::notification(const std::string& method, const json& params) {
  // Errors cannot be answered; a bad notification is dropped.
  try {
    // exit is honoured in any state, even before initialize; other notifications are ignored
    // before initialize or after shutdown, as are unknown methods.
    if (method == "exit") srv.exit_ = true;
    else if (!srv.initialized_ || srv.shutdown_) return;
    else if (method == "textDocument/didOpen") didOpen(params);
    else if (method == "textDocument/didChange") didChange(params);
    else if (method == "textDocument/didClose") didClose(params);
    else if (method == "textDocument/didSave") didSave(params);
  } catch (const std::exception&) {
  }
}

void Server::Impl::didOpen(const json& params) {
  const lsp::DidOpenParams p = lsp::DidOpenParams::From(params);
  // store.open returns the path used as the pending key; a zero delay makes the next RunDue check
  // it.
  schedule(store.open(p.uri, p.text, p.version), Clock::duration::zero());
}

void Server::Impl::didChange(const json& params) {
  const lsp::DidChangeParams p = lsp::DidChangeParams::From(params);
  const std::string path = UriToPath(p.uri);
  Document* d = store.find(path);
  // A change to a document that is not open, or one with no content changes, is ignored; without a
  // version the document's last version plus one is used.
  if (!d || !p.text) return;
  store.change(*d, *p.text, p.version.value_or(d->version + 1));
  // schedule keeps the later due time, so typing pushes the run back: with a 200 ms debounce, a
  // second change 150 ms after the first moves the run to 350 ms after the first.
  schedule(path, srv.debounce_);
  scheduleIncluders(path);
}

void Server::Impl::didClose(const json& params) {
  const std::string path = lsp::TextDocumentIdentifier::From(params).path;
  store.close(path);
  // Dropping the pending entry keeps RunDue from checking a closed document; unpublish then sends
  // empty lists for the URIs published under this path.
  pending.erase(path);
  unpublish(path);
}

void Server::Impl::didSave(const json& params) {
  const std::string path = lsp::TextDocumentIdentifier::From(params).path;
  // A save of a document that is not open is ignored. If a debounced run is already pending later,
  // schedule keeps that later time, so the save does not bring it forward.
  if (store.find(path)) schedule(path, Clock::duration::zero());
}

// ---------------------------------------------------------------- Server

Server::Server(Sink send) : impl_(std::make_unique<Impl>(*this)), send_(std::move(send)) {}
Server::~Server() = default;

void Server::HandleBody(std::string_view body) {
  json message;
  try {
    message = json::parse(body);
  } catch (const json::exception& e) {
    // The id cannot be read from unparsable text, so the parse error goes out with a null id.
    send_({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", rpc::kParseError}, {"message", e.what()}}}});
    return;
  }
  Handle(message);
}

void Server::Handle(const json& message) {
  auto fail = [&](const json& id, int code, const std::string& text) {
    send_({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
  };
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    // A response to a request of ours (none are sent) is dropped; anything else is invalid.
    if (message.is_object() && message.contains("id") && (message.contains("result") || message.contains("error"))) return;
    json id = message.is_object() && message.contains("id") ? message["id"] : json(nullptr);
    // Any id that is not a string or an integer is replaced by null in the error.
    if (!id.is_string() && !id.is_number_integer()) id = nullptr;
    fail(id, rpc::kInvalidRequest, "not a request or notification");
    return;
  }
  const std::string method = message["method"].get<std::string>();
  // Missing params become an empty object, so a handler's required fields throw and are answered
  // as bad parameters.
  const json params = message.contains("params") ? message["params"] : json::object();
  // A message without an id is a notification and is never answered.
  if (!message.contains("id")) return impl_->notification(method, params);
  const json id = message["id"];
  // An id such as 1.5 or null is refused with InvalidRequest and a null id.
  if (!id.is_string() && !id.is_number_integer()) return fail(nullptr, rpc::kInvalidRequest, "bad request id");
  // answer always builds exactly one message, result or error, so each well-formed request gets
  // one reply.
  send_(impl_->answer(id, method, params));
}

}  // namespace korls
