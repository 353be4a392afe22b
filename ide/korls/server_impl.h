// The inside of the server, shared by its files:
//   server.cpp                dispatch, the request table, the one place a
//                             failure becomes an answer, initialize and the
//                             document notifications
//   requests.cpp              the language requests: parameters in, the
//                             index's answer out as JSON
//   diagnostics_schedule.cpp  when a module is checked, and what is published
//   lsp_json.h                the protocol's shapes of ranges, locations,
//                             diagnostics
// What the requests know comes from korls_index (document_store, symbol_index,
// hover, cross_references, completion, rename, module_diagnostics).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide/lang/document_store.h"
#include "ide/korls/server.h"

namespace korls {

using json = nlohmann::json;

// A request that cannot be answered with a result: its error code and text.
struct RequestError {
  int code;
  std::string message;
};

// What a handler returns: the result, or the error to answer instead.
struct Reply {
  Reply(json r) : result(std::move(r)) {}
  Reply(RequestError e) : error(std::move(e)) {}
  json result;
  std::optional<RequestError> error;
};

struct Server::Impl {
  explicit Impl(Server& s) : srv(s) {}
  Server& srv;
  DocumentStore store;

  // ---- the request table (server.cpp)
  enum class Needs { Nothing, Initialized, OpenDocument };
  // A request's parameters, and with Needs::OpenDocument its document.
  struct Call {
    const json& params;
    std::string path;
    Document* doc = nullptr;
  };
  using Handler = Reply (Impl::*)(const Call& call);
  struct Request {
    const char* method;
    Needs needs;
    Handler handler;
  };
  static const std::vector<Request>& Requests();
  // The request's answer; every failure of a handler is turned into an error here.
  json answer(const json& id, const std::string& method, const json& params);
  void notification(const std::string& method, const json& params);

  Reply initialize(const Call& c);
  Reply shutdown(const Call& c);
  Reply flush(const Call& c);

  void didOpen(const json& p);
  void didChange(const json& p);
  void didClose(const json& p);
  void didSave(const json& p);

  // ---- the language requests (requests.cpp)
  DocumentPosition at(const Call& c);
  Reply definition(const Call& c);
  Reply references(const Call& c);
  Reply hover(const Call& c);
  Reply documentSymbol(const Call& c);
  Reply workspaceSymbol(const Call& c);
  Reply completion(const Call& c);
  Reply signatureHelp(const Call& c);
  Reply prepareRename(const Call& c);
  Reply rename(const Call& c);

  // ---- diagnostics (diagnostics_schedule.cpp)
  std::map<std::string, Server::Clock::time_point> pending;  // diagnostics to run, by path
  std::map<std::string, std::set<std::string>> published;    // owner path -> uris it filled
  void schedule(const std::string& path, Server::Clock::duration after);
  // Documents that include `path` are checked again after a pause too.
  void scheduleIncluders(const std::string& path);
  void runDiagnostics(const std::string& module);
  // Clears what `path`'s module published (it was closed).
  void unpublish(const std::string& path);
  void notify(const std::string& method, json params);
};

}  // namespace korls
