/*
 * Keeps the open documents by path, each with its project context and an index rebuilt on every
 * open or change, and a cache of indexes of files on disk that is rebuilt when the file's
 * modification time, size or assembler kind differs from what was stored. Includes are resolved in
 * the assembler's search order, and withIncludes and projectFiles walk them depth first to gather
 * a project's files. listedValues hands out a per-file map of listed values, created on demand,
 * while findListedValues only reads it.
 */
#include "ide/lang/document_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ide/lang/uri.h"
#include "ide/workspace/paths.h"
#include "tools/common/paths.h"
#include "tools/common/readfile.h"

namespace korls {

namespace fs = std::filesystem;

namespace {

bool ReadFileText(const std::string& path, std::string& text) {
  // Bounded, and never waiting on a FIFO a project might name.
  return tarvik::ReadRegularFileLimited(path, tarvik::kMaxSourceFileSize, &text);
}

// The context is the AsmKind that IndexText passes, so the index can tell the reserved words of
// that assembler.
bool Reserved(std::string_view name, const void* context) {
  return IsReservedWord(*static_cast<const AsmKind*>(context), name);
}

}  // namespace

FileIndex IndexText(std::string_view text, AsmKind kind) { return IndexSource(text, &Reserved, &kind); }

std::string DocumentStore::open(const std::string& uri, std::string text, int version) {
  const std::string path = UriToPath(uri);
  Document& d = docs_[path];
  d.uri = uri;
  d.text = std::move(text);
  d.version = version;
  // The project context is worked out again on every open; change keeps it, so a document's
  // project and assembler stay as they were until it is reopened.
  d.ctx = contextOf(path);
  d.index = IndexText(d.text, d.ctx.assembler);
  return path;
}

void DocumentStore::change(Document& d, std::string text, int version) {
  d.text = std::move(text);
  d.version = version;
  d.index = IndexText(d.text, d.ctx.assembler);
}

Document* DocumentStore::find(const std::string& path) {
  auto it = docs_.find(path);
  return it == docs_.end() ? nullptr : &it->second;
}

DocumentPosition DocumentStore::positionIn(Document& doc, const std::string& path, int line, int character) {
  DocumentPosition a;
  a.path = path;
  a.doc = &doc;
  a.line = line;
  a.character = character;
  const auto lines = SplitLines(doc.text);
  // A line past the end, or a negative one, leaves text empty.
  if (a.line >= 0 && static_cast<size_t>(a.line) < lines.size()) a.text = std::string(lines[static_cast<size_t>(a.line)]);
  return a;
}

ProjectContext DocumentStore::contextOf(const std::string& path) const {
  return ResolveProject(path, projectOverride, workspaceRoot);
}

std::string DocumentStore::uriOf(const std::string& path) {
  const Document* d = find(path);
  return d ? d->uri : PathToUri(path);
}

const FileIndex* DocumentStore::indexOf(const std::string& path, AsmKind kind) {
  if (Document* d = find(path)) return &d->index;
  struct stat st {};
  // A missing path or a non-regular one returns nullptr before any cache entry is made.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  DiskEntry& e = disk_[path];
  // Seconds and nanoseconds folded into one count: 2 s and 5 ns give 2000000005.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // A failed read returns with the entry's old stamps, so the next call tries the file again.
  if (e.mtime != mtime || e.size != static_cast<int64_t>(st.st_size) || e.kind != kind) {
    std::string text;
    if (!ReadFileText(path, text)) return nullptr;
    e.index = IndexText(text, kind);
    e.mtime = mtime;
    e.size = static_cast<int64_t>(st.st_size);
    e.kind = kind;
  }
  return &e.index;
}

bool DocumentStore::textOf(const std::string& path, std::string& text) {
  if (Document* d = find(path)) {
    text = d->text;
    return true;
  }
  return ReadFileText(path, text);
}

std::string DocumentStore::resolveInclude(const std::string& name, const std::string& from, const ProjectContext& ctx) {
  const std::string n = kor::toSlash(name);
  std::vector<std::string> tries;
  if (!n.empty() && n[0] == '/') tries.push_back(n);
  tries.push_back((fs::path(from).parent_path() / n).string());
  tries.push_back((fs::path(ctx.directory) / n).string());
  if (const char* reg = std::getenv("REG")) tries.push_back((fs::path(reg) / n).string());
  // Tried in order: the name itself when absolute, beside the including file, in the project
  // directory, then under REG; an open document at the normalised path wins over the disk.
  for (const std::string& t : tries) {
    const std::string norm = fs::path(t).lexically_normal().string();
    if (find(norm)) return norm;
    std::string real = tarvik::FindFileNoCase(norm);
    if (!real.empty()) return fs::path(real).lexically_normal().string();
  }
  return {};
}

void DocumentStore::withIncludes(const std::string& path, const ProjectContext& ctx, std::vector<std::string>& out) {
  // out is also the visited set, so a cycle or a file included twice is walked once, at its first
  // place.
  if (std::find(out.begin(), out.end(), path) != out.end()) return;
  out.push_back(path);
  const FileIndex* x = indexOf(path, ctx.assembler);
  if (!x) return;
  const std::vector<IncludeLine> includes = x->includes;  // indexOf may rehash the cache
  for (const IncludeLine& inc : includes) {
    const std::string p = resolveInclude(inc.name, path, ctx);
    if (!p.empty()) withIncludes(p, ctx, out);
  }
}

std::vector<std::string> DocumentStore::projectFiles(const std::string& path, const ProjectContext& ctx) {
  std::vector<std::string> files;
  withIncludes(path, ctx, files);
  for (const std::string& m : ctx.modules) withIncludes(m, ctx, files);
  return files;
}

const std::map<int, std::string>* DocumentStore::findListedValues(const std::string& path) const {
  auto it = listed_.find(path);
  return it == listed_.end() ? nullptr : &it->second;
}

}  // namespace korls
