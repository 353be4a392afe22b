/*
 * Runs the language server's checks of edited assembler files on a worker thread. update, close
 * and check only record the latest text or request per path in the pending maps under mu_, then
 * wake the worker. loop sleeps until a check is pending and hands the maps to work, which swaps
 * them out and releases mu_. Under workMu_ it feeds the texts into the document store, groups the
 * requested paths by owning module, assembles each module once and delivers one deduplicated
 * result per path. runPending does the same on the caller's thread; the destructor sets stop_,
 * which work also reads between modules.
 */
#include "ide/build/editor/live_check.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

#include "ide/lang/module_diagnostics.h"
#include "ide/lang/uri.h"

namespace tarvik::editor {

// Only work reaches the document store, and only while holding workMu_.
struct LiveCheck::Store {
  korls::DocumentStore docs;
};

// Errors are the messages with error set and warnings are the rest. Each count gets a plural s
// unless it is 1, and is left out when 0: 2 errors and 1 warning give "2 errors, 1 warning", 0 and
// 3 give "3 warnings".
std::string LiveCountText(const std::vector<LiveMessage>& diagnostics) {
  const auto errors = std::count_if(diagnostics.begin(), diagnostics.end(), [](const auto& d) { return d.error; });
  const auto warnings = static_cast<long>(diagnostics.size()) - errors;
  auto count = [](long n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  std::string text;
  if (errors) text = count(errors, "error");
  if (warnings) text += (text.empty() ? "" : ", ") + count(warnings, "warning");
  return text;
}

// The extension is what follows the last dot, and only when that dot comes after the last slash or
// backslash, so "dir.v/file" has none; it is compared lower-cased, so "MAIN.ASM" passes.
bool IsLiveCheckedName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : {"src", "asm", "s", "inc", "h", "def", "mac"})
    if (ext == e) return true;
  return false;
}

LiveCheck::LiveCheck(std::function<void(LiveResult)> deliver)
    : deliver_(std::move(deliver)), store_(std::make_unique<Store>()) {
  thread_ = std::thread([this] { loop(); });
}

LiveCheck::~LiveCheck() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LiveCheck::update(const std::string& path, int version, std::string text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    texts_[path] = Text{version, std::move(text), false};
  }
  wake_.notify_all();
}

// Records a closed marker so work closes the store's document, and drops any pending check of the
// path, which would have no text left to read.
void LiveCheck::close(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    texts_[path] = Text{0, {}, true};
    checks_.erase(path);
  }
  wake_.notify_all();
}

void LiveCheck::check(const std::string& path, const std::string& projectFile) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    checks_[path] = projectFile;
  }
  wake_.notify_all();
}

// Wakes only for a pending check or stop_; texts handed in alone wait for the next check. work
// returns with mu_ locked again, as the wait needs.
void LiveCheck::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !checks_.empty(); });
    if (stop_) return;
    work(lock);
  }
}

void LiveCheck::runPending() {
  std::unique_lock<std::mutex> lock(mu_);
  work(lock);
}

// Swapping the pending maps out empties them for callers, so update and check never wait for an
// assembly running here without mu_.
void LiveCheck::work(std::unique_lock<std::mutex>& lock) {
  std::map<std::string, Text> texts;
  std::map<std::string, std::string> checks;
  texts.swap(texts_);
  checks.swap(checks_);
  lock.unlock();
  {
    std::lock_guard<std::mutex> own(workMu_);
    korls::DocumentStore& store = store_->docs;
    // The project decides each document's assembler: a change of project
    // opens every document again under it.
    std::string project = store.projectOverride;
    // Only the first pending check in path order decides the project for this round.
    if (!checks.empty()) project = checks.begin()->second;
    if (project != store.projectOverride) {
      store.projectOverride = project;
      // The documents are copied before being reopened, because open works on the same store whose
      // documents are walked.
      std::vector<std::pair<std::string, korls::Document>> docs(store.documents().begin(), store.documents().end());
      for (auto& [path, doc] : docs) store.open(doc.uri, std::move(doc.text), doc.version);
    }
    // A closed path is closed, a known one changed in place and an unknown one opened, all before
    // any check runs.
    for (auto& [path, t] : texts) {
      if (t.closed) {
        store.close(path);
      } else if (korls::Document* d = store.find(path)) {
        store.change(*d, std::move(t.text), t.version);
      } else {
        store.open(korls::PathToUri(path), std::move(t.text), t.version);
      }
    }
    // One assembly per module, however many of its files asked.
    std::map<std::string, std::vector<std::string>> byOwner;
    // Paths with the same owner land in one list, so CheckModule runs once for all of them.
    for (const auto& [path, projectFile] : checks) byOwner[korls::OwnerOf(store, path)].push_back(path);
    for (const auto& [owner, paths] : byOwner) {
      {
        // stop_ is read under mu_ between modules, so the destructor waits for at most the module
        // under way.
        std::lock_guard<std::mutex> peek(mu_);
        if (stop_) break;
      }
      const auto byFile = korls::CheckModule(store, owner, true);
      for (const std::string& path : paths) {
        LiveResult r;
        r.path = path;
        const korls::Document* d = store.find(path);
        // The version is the store's, that is, of the latest text applied, so the caller can
        // compare it with its window; a path no longer in the store reports 0.
        r.version = d ? d->version : 0;
        if (byFile) {
          auto it = byFile->find(path);
          if (it != byFile->end())
            for (const korls::Diagnostic& m : it->second)
              r.diagnostics.push_back({m.line, m.start, m.end, m.error, m.message});
        }
        // A message the assembler gave twice for one place is shown once.
        auto key = [](const LiveMessage& d) { return std::tie(d.line, d.start, d.end, d.error, d.message); };
        auto& ds = r.diagnostics;
        // Sorting on the whole key puts equal messages side by side for unique, and leaves the
        // result ordered by line, then column.
        std::stable_sort(ds.begin(), ds.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
        ds.erase(std::unique(ds.begin(), ds.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
                 ds.end());
        deliver_(std::move(r));
      }
    }
  }
  // mu_ is locked again before returning, as loop's wait and runPending's unique_lock expect.
  lock.lock();
}

}  // namespace tarvik::editor
