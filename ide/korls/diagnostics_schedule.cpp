// When diagnostics run: a file is checked at once when opened or saved and
// after a pause when changed; its module is assembled once however many of
// its files are due, and what it published before and no longer has is
// cleared.
#include <algorithm>

#include "ide/korls/lsp_json.h"
#include "ide/lang/module_diagnostics.h"
#include "ide/korls/server_impl.h"

namespace korls {

void Server::Impl::schedule(const std::string& path, Server::Clock::duration after) {
  const Clock::time_point due = Clock::now() + after;
  auto it = pending.find(path);
  if (it == pending.end() || it->second < due) pending[path] = due;
}

void Server::Impl::scheduleIncluders(const std::string& path) {
  for (const auto& [other, od] : store.documents())
    if (other != path) {
      std::vector<std::string> reach;
      store.withIncludes(other, od.ctx, reach);
      if (std::find(reach.begin(), reach.end(), path) != reach.end()) schedule(other, srv.debounce_);
    }
}

void Server::Impl::notify(const std::string& method, json params) {
  srv.send_({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void Server::Impl::runDiagnostics(const std::string& module) {
  auto byFile = CheckModule(store, module);
  if (!byFile) return;
  std::set<std::string> now;
  for (const auto& [file, diags] : *byFile) {
    const Document* fileDoc = store.find(file);
    const std::string fileUri = store.uriOf(file);
    now.insert(fileUri);
    json list = json::array();
    for (const Diagnostic& d : diags) list.push_back(lsp::DiagnosticJson(d));
    json params = {{"uri", fileUri}, {"diagnostics", std::move(list)}};
    if (fileDoc) params["version"] = fileDoc->version;
    notify("textDocument/publishDiagnostics", std::move(params));
  }
  for (const std::string& uri : published[module])
    if (!now.count(uri)) notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
  published[module] = std::move(now);
}

void Server::Impl::unpublish(const std::string& path) {
  for (const std::string& u : published[path])
    notify("textDocument/publishDiagnostics", {{"uri", u}, {"diagnostics", json::array()}});
  published.erase(path);
}

std::optional<Server::Clock::time_point> Server::NextDue() const {
  std::optional<Clock::time_point> r;
  for (const auto& [p, t] : impl_->pending)
    if (!r || t < *r) r = t;
  return r;
}

void Server::RunDue(Clock::time_point now) {
  std::vector<std::string> due;
  for (const auto& [p, t] : impl_->pending)
    if (t <= now) due.push_back(p);
  for (const std::string& p : due) impl_->pending.erase(p);
  // One run per module, however many of its files changed.
  std::set<std::string> owners;
  for (const std::string& p : due) owners.insert(OwnerOf(impl_->store, p));
  for (const std::string& o : owners) impl_->runDiagnostics(o);
}

void Server::Flush() { RunDue(Clock::time_point::max()); }

}  // namespace korls
