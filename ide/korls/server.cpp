// korls: the requests it serves are in the table of Impl::Requests(); what a
// request needs of the project comes from the index (source_scan) and, for
// diagnostics, from the assembler itself (diagnostics).
#include "ide/korls/server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "ide/korls/device_registers.h"
#include "ide/korls/diagnostics.h"
#include "ide/korls/isa_info.h"
#include "ide/workspace/paths.h"
#include "tools/common/readfile.h"
#include "tools/asm/core/errors.h"
#include "tools/common/paths.h"

namespace korls {

using json = nlohmann::json;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- URIs

std::string UriToPath(const std::string& uri) {
  std::string s = uri;
  if (s.rfind("file://", 0) == 0) s.erase(0, 7);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  if (out.empty() || out[0] != '/') out = "/" + out;  // "untitled:x" and the like
  return fs::path(out).lexically_normal().string();
}

std::string PathToUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

bool ReadFileText(const std::string& path, std::string& text) {
  // Bounded, and never waiting on a FIFO a project might name.
  return tarvik::ReadRegularFileLimited(path, tarvik::kMaxSourceFileSize, &text);
}

bool Reserved(std::string_view name, const void* context) {
  const AsmKind k = *static_cast<const AsmKind*>(context);
  return IsMnemonic(k, name) || IsDirective(k, name);
}

json Pos(int line, int ch) { return {{"line", line}, {"character", ch}}; }
json Rng(int line, int s, int e) { return {{"start", Pos(line, s)}, {"end", Pos(line, e)}}; }
json Loc(const std::string& path, int line, int s, int e) { return {{"uri", PathToUri(path)}, {"range", Rng(line, s, e)}}; }

int LspSymbolKind(SymbolKind k) {
  switch (k) {
    case SymbolKind::Label: return 12;     // Function
    case SymbolKind::Constant: return 14;  // Constant
    case SymbolKind::Variable: return 13;  // Variable
    case SymbolKind::Register: return 8;   // Field
    case SymbolKind::Macro: return 6;      // Method
    case SymbolKind::Section: return 3;    // Namespace
    case SymbolKind::Extern:
    case SymbolKind::Global: return 20;    // Key
  }
  return 13;
}

struct RequestError {
  int code;
  std::string message;
};

}  // namespace

// ---------------------------------------------------------------- state

struct Server::Impl {
  explicit Impl(Server& s) : srv(s) {}
  Server& srv;

  struct Doc {
    std::string uri;
    std::string text;
    int version = 0;
    ProjectContext ctx;
    FileIndex index;
  };
  std::map<std::string, Doc> docs;  // by path

  struct DiskEntry {
    int64_t mtime = -1;  // nanoseconds: two saves within a second differ
    int64_t size = -1;
    AsmKind kind = AsmKind::Kasm88;  // whose mnemonics the index set apart
    FileIndex index;
  };
  std::map<std::string, DiskEntry> disk;

  std::map<std::string, Clock::time_point> pending;          // diagnostics to run, by path
  // What the last assembly of each file listed for its labelled lines, by line.
  std::map<std::string, std::map<int, std::string>> listedValues;
  std::map<std::string, std::set<std::string>> published;    // owner path -> uris it filled
  std::string projectOverride;
  std::string deviceDir;  // "" : the installation's include/dev
  std::string workspaceRoot;  // where the search for a project stops ("" : at /)

  // ---- index

  Doc* docOf(const std::string& path) {
    auto it = docs.find(path);
    return it == docs.end() ? nullptr : &it->second;
  }

  const FileIndex* indexOf(const std::string& path, AsmKind kind) {
    if (Doc* d = docOf(path)) return &d->index;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    DiskEntry& e = disk[path];
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (e.mtime != mtime || e.size != static_cast<int64_t>(st.st_size) || e.kind != kind) {
      std::string text;
      if (!ReadFileText(path, text)) return nullptr;
      e.index = IndexSource(text, &Reserved, &kind);
      e.mtime = mtime;
      e.size = static_cast<int64_t>(st.st_size);
      e.kind = kind;
    }
    return &e.index;
  }

  bool textOf(const std::string& path, std::string& text) {
    if (Doc* d = docOf(path)) {
      text = d->text;
      return true;
    }
    return ReadFileText(path, text);
  }

  // An include name as the assembler would find it: beside the including file,
  // in the project's directory, in the REG directory.
  std::string resolveInclude(const std::string& name, const std::string& from, const ProjectContext& ctx) {
    const std::string n = kor::toSlash(name);
    std::vector<std::string> tries;
    if (!n.empty() && n[0] == '/') tries.push_back(n);
    tries.push_back((fs::path(from).parent_path() / n).string());
    tries.push_back((fs::path(ctx.directory) / n).string());
    if (const char* reg = std::getenv("REG")) tries.push_back((fs::path(reg) / n).string());
    for (const std::string& t : tries) {
      const std::string norm = fs::path(t).lexically_normal().string();
      if (docOf(norm)) return norm;
      std::string real = tarvik::FindFileNoCase(norm);
      if (!real.empty()) return fs::path(real).lexically_normal().string();
    }
    return {};
  }

  // A file and everything it includes, in the order met.
  void withIncludes(const std::string& path, const ProjectContext& ctx, std::vector<std::string>& out) {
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

  std::vector<std::string> projectFiles(const std::string& path, const ProjectContext& ctx) {
    std::vector<std::string> files;
    withIncludes(path, ctx, files);
    for (const std::string& m : ctx.modules) withIncludes(m, ctx, files);
    return files;
  }

  struct Hit {
    std::string path;
    Definition def;
  };

  // Where `name` is defined: in the file or its includes, else anywhere in the
  // project, else where it is declared extern or global.
  std::vector<Hit> definitions(const std::string& path, const ProjectContext& ctx, const std::string& name) {
    std::vector<std::string> local;
    withIncludes(path, ctx, local);
    const std::vector<std::string> all = projectFiles(path, ctx);
    std::vector<Hit> hits;
    auto collect = [&](const std::vector<std::string>& files, bool declarations) {
      for (const std::string& f : files)
        if (const FileIndex* x = indexOf(f, ctx.assembler))
          for (const Definition& d : x->definitions) {
            const bool decl = d.kind == SymbolKind::Extern || d.kind == SymbolKind::Global;
            if (d.name == name && decl == declarations) hits.push_back({f, d});
          }
    };
    collect(local, false);
    if (hits.empty()) collect(all, false);
    if (hits.empty()) collect(all, true);
    return hits;
  }

  // The files in which `name` means the same symbol as in `path`: the whole
  // project for a name made global, declared extern or defined in an include;
  // else the defining module and its includes.
  std::vector<std::string> scopeOf(const std::string& path, const ProjectContext& ctx, const std::string& name) {
    const std::vector<std::string> all = projectFiles(path, ctx);
    std::set<std::string> modules(ctx.modules.begin(), ctx.modules.end());
    modules.insert(path);
    for (const std::string& f : all)
      if (const FileIndex* x = indexOf(f, ctx.assembler))
        for (const Definition& d : x->definitions)
          if (d.name == name &&
              (d.kind == SymbolKind::Extern || d.kind == SymbolKind::Global || !modules.count(f)))
            return all;
    std::vector<Hit> defs = definitions(path, ctx, name);
    std::vector<std::string> local;
    withIncludes(defs.empty() ? path : defs.front().path, ctx, local);
    return local;
  }

  std::vector<std::pair<std::string, Mention>> references(const std::string& path, const ProjectContext& ctx,
                                                         const std::string& name) {
    std::vector<std::pair<std::string, Mention>> r;
    for (const std::string& f : scopeOf(path, ctx, name))
      if (const FileIndex* x = indexOf(f, ctx.assembler))
        for (const Mention& m : x->mentions)
          if (m.name == name) r.push_back({f, m});
    return r;
  }

  // ---- documents

  void openDoc(const std::string& uri, std::string text, int version) {
    const std::string path = UriToPath(uri);
    Doc& d = docs[path];
    d.uri = uri;
    d.text = std::move(text);
    d.version = version;
    d.ctx = ResolveProject(path, projectOverride, workspaceRoot);
    d.index = IndexSource(d.text, &Reserved, &d.ctx.assembler);
  }

  void schedule(const std::string& path, Clock::duration after) {
    const Clock::time_point due = Clock::now() + after;
    auto it = pending.find(path);
    if (it == pending.end() || it->second < due) pending[path] = due;
  }

  // ---- diagnostics

  // The file the assembler is run on for `path`: the file itself when it is a
  // module of its project or included by none; else a module (an open one
  // first) that includes it, so that an include file is checked where it is used.
  std::string ownerOf(const std::string& path) {
    const Doc* doc = docOf(path);
    if (!doc) return path;
    const ProjectContext& ctx = doc->ctx;
    if (std::find(ctx.modules.begin(), ctx.modules.end(), path) != ctx.modules.end()) return path;
    std::vector<std::string> candidates;
    for (const auto& [p, d] : docs)
      if (p != path) candidates.push_back(p);
    candidates.insert(candidates.end(), ctx.modules.begin(), ctx.modules.end());
    for (const std::string& c : candidates) {
      std::vector<std::string> reach;
      const Doc* cd = docOf(c);
      withIncludes(c, cd ? cd->ctx : ctx, reach);
      if (std::find(reach.begin() + 1, reach.end(), path) != reach.end()) return c;
    }
    return path;
  }

  void runDiagnostics(const std::string& path) {
    Doc* doc = docOf(path);
    ProjectContext ctx;
    FileIndex ownIndex;
    if (doc) {
      ctx = doc->ctx;
    } else {
      ctx = ResolveProject(path, projectOverride, workspaceRoot);
      const FileIndex* x = indexOf(path, ctx.assembler);
      if (!x) return;
      ownIndex = *x;
    }
    const FileIndex& index = doc ? doc->index : ownIndex;
    const std::string uri = doc ? doc->uri : PathToUri(path);
    const AsmKind kind = ctx.assembler;
    // Relative include names are tried from the current directory first, as
    // in a build, which runs in the project's directory.
    const fs::path before = fs::current_path();
    std::error_code ec;
    fs::current_path(ctx.directory, ec);
    const AsmRun run = Assemble(kind, path, ctx.asmOptions, [this](const std::string& p) -> const std::string* {
      const Doc* d = docOf(p);
      return d ? &d->text : nullptr;
    });
    fs::current_path(before, ec);
    std::map<std::string, json> byFile;
    byFile[path] = json::array();
    std::map<std::string, std::vector<std::string_view>> lineCache;
    std::map<std::string, std::string> texts;
    auto lineText = [&](const std::string& file, int line) -> std::string {
      auto it = lineCache.find(file);
      if (it == lineCache.end()) {
        std::string& t = texts[file];
        textOf(file, t);
        it = lineCache.emplace(file, SplitLines(t)).first;
      }
      return line >= 0 && static_cast<size_t>(line) < it->second.size() ? std::string(it->second[line]) : std::string();
    };
    // The include line of `path` through which `file` was read.
    auto includeLineFor = [&](const std::string& file) -> const IncludeLine* {
      for (const IncludeLine& inc : index.includes) {
        const std::string p = resolveInclude(inc.name, path, ctx);
        if (p.empty()) continue;
        std::vector<std::string> reach;
        withIncludes(p, ctx, reach);
        if (std::find(reach.begin(), reach.end(), file) != reach.end()) return &inc;
      }
      return nullptr;
    };
    // How many messages of one macro call so far read the same statement with the
    // same number: the n-th comes from the n-th body line that expands to it.
    std::map<std::tuple<int, int, std::string>, int> sameStatement;
    for (const AsmMessage& m : run.messages) {
      const std::string file = m.file.empty() ? path : m.file;
      const int line = m.line < 0 ? 0 : m.line;
      const std::string text = lineText(file, line);
      const std::pair<int, int> columns = m.fatal ? std::pair<int, int>{0, static_cast<int>(text.size())}
                                                  : MessageColumns(kind, m.error, m.number, text);
      auto [s, e] = columns;
      // An undefined symbol: the first operand name the project does not define.
      if (m.error && m.number == TargetOf(kind).errorNumber(kasm::Err::UndefinedSymbolInOperand))
        for (const Word& w : ScanLine(text).operandNames)
          if (!IsRegisterName(kind, w.text) && !IsConditionName(kind, w.text) &&
              definitions(file, ctx, w.text).empty()) {
            s = w.start;
            e = w.end;
            break;
          }
      json d = {{"range", Rng(line, s, e)},
                {"severity", m.error ? 1 : 2},
                {"source", ProgramOf(kind)},
                {"message", m.text}};
      if (m.number) d["code"] = m.number;
      if (file == path) {
        // A statement from a macro expansion: point into the macro's body as well.
        const LineFields f = ScanLine(text);
        const LineFields shown = ScanLine(m.statement);
        if (f.name && !Reserved(f.name->text, &kind) && shown.name && shown.name->text != f.name->text) {
          for (const Hit& h : definitions(path, ctx, f.name->text)) {
            if (h.def.kind != SymbolKind::Macro) continue;
            const int nth = sameStatement[{line, m.number, m.statement}]++;
            const int at = MacroLineOf(h, text, f, m.statement, nth);
            d["relatedInformation"] = json::array(
                {{{"location", Loc(h.path, at, 0, 0)}, {"message", "in the expansion of macro " + h.def.name}}});
            break;
          }
        }
        byFile[path].push_back(std::move(d));
        continue;
      }
      json related = json::array({{{"location", Loc(file, line, s, e)}, {"message", m.text}}});
      byFile[file].push_back(d);
      if (const IncludeLine* inc = includeLineFor(file)) {
        json at = d;
        at["range"] = Rng(inc->line, inc->start, inc->end);
        at["message"] = "In " + kor::fileName(file) + " line " + std::to_string(line + 1) + ": " + m.text;
        at["relatedInformation"] = related;
        byFile[path].push_back(std::move(at));
      }
    }
    // The values the list gave the definitions of every file read.
    for (const std::string& file : run.filesRead) {
      auto& values = listedValues[file];
      values.clear();
      const FileIndex* x = file == path ? &index : indexOf(file, kind);
      if (!x) continue;
      for (const Definition& d : x->definitions) {
        auto it = run.listed.find(lineText(file, d.line));
        if (it != run.listed.end() && it->second.count == 1 && !it->second.value.empty())
          values[d.line] = it->second.value;
      }
    }
    std::set<std::string> now;
    for (auto& [file, diags] : byFile) {
      const Doc* fileDoc = docOf(file);
      const std::string fileUri = file == path ? uri : fileDoc ? fileDoc->uri : PathToUri(file);
      now.insert(fileUri);
      json params = {{"uri", fileUri}, {"diagnostics", std::move(diags)}};
      if (fileDoc) params["version"] = fileDoc->version;
      notify("textDocument/publishDiagnostics", std::move(params));
    }
    for (const std::string& uri : published[path])
      if (!now.count(uri)) notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
    published[path] = std::move(now);
  }

  // The line of macro `h`'s body that expanded into `shown` at the call `call`:
  // the body line that reads the same once the arguments replace the parameters
  // (the `nth` such line, or the last there is), else the first with the same
  // name, else the macro's own line.
  int MacroLineOf(const Hit& h, const std::string& call, const LineFields& callFields, const std::string& shown,
                  int nth) {
    std::string body;
    if (!textOf(h.path, body)) return h.def.line;
    const auto lines = SplitLines(body);
    if (h.def.line >= static_cast<int>(lines.size())) return h.def.line;
    const LineFields head = ScanLine(lines[static_cast<size_t>(h.def.line)]);
    std::vector<std::string> args;
    {
      std::string a;
      for (int i = callFields.name->end; i < callFields.codeEnd; ++i) {
        const char c = call[static_cast<size_t>(i)];
        if (c == ',') {
          args.push_back(a);
          a.clear();
        } else if (c != ' ' && c != '\t') {
          a += c;
        }
      }
      args.push_back(a);
    }
    auto squeeze = [](std::string_view t) {
      std::string r;
      const LineFields lf = ScanLine(t);
      for (int i = 0; i < lf.codeEnd; ++i)
        if (t[static_cast<size_t>(i)] != ' ' && t[static_cast<size_t>(i)] != '\t') r += t[static_cast<size_t>(i)];
      return r;
    };
    const std::string want = squeeze(shown);
    const LineFields shownFields = ScanLine(shown);
    int byName = -1, same = -1;
    for (int l = h.def.line + 1; l < h.def.endLine && l < static_cast<int>(lines.size()); ++l) {
      const std::string_view bl = lines[static_cast<size_t>(l)];
      std::string expanded;
      for (size_t i = 0; i < bl.size();) {
        auto w = IsNameStart(static_cast<unsigned char>(bl[i])) ? WordAt(bl, static_cast<int>(i)) : std::nullopt;
        if (!w) {
          expanded += bl[i++];
          continue;
        }
        std::string t = w->text;
        for (size_t p = 0; p < head.operandNames.size() && p < args.size(); ++p)
          if (head.operandNames[p].text == t) t = args[p];
        expanded += t;
        i = static_cast<size_t>(w->end);
      }
      if (squeeze(expanded) == want) {
        same = l;
        if (nth-- == 0) return l;
      }
      const LineFields bf = ScanLine(bl);
      if (byName < 0 && bf.name && shownFields.name && EqualNoCase(bf.name->text, shownFields.name->text)) byName = l;
    }
    return same >= 0 ? same : byName >= 0 ? byName : h.def.line;
  }

  void notify(const std::string& method, json params) {
    srv.send_({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  // ---- position helpers

  struct At {
    std::string path;
    Doc* doc = nullptr;
    int line = 0, character = 0;
    std::string text;  // the line
  };

  At at(const json& params) {
    At a;
    a.path = UriToPath(params.at("textDocument").at("uri").get<std::string>());
    a.doc = docOf(a.path);
    if (!a.doc) throw RequestError{rpc::kInvalidParams, "document not open: " + a.path};
    a.line = params.at("position").at("line").get<int>();
    a.character = params.at("position").at("character").get<int>();
    const auto lines = SplitLines(a.doc->text);
    if (a.line >= 0 && static_cast<size_t>(a.line) < lines.size()) a.text = std::string(lines[static_cast<size_t>(a.line)]);
    return a;
  }

  // ---- requests

  using Handler = json (Impl::*)(const json& params);
  struct Request {
    const char* method;
    Handler handler;
  };
  static const std::vector<Request>& Requests();

  json initialize(const json& params) {
    if (params.is_object() && params.contains("initializationOptions") && params["initializationOptions"].is_object()) {
      const json& o = params["initializationOptions"];
      if (o.contains("project") && o["project"].is_string()) projectOverride = o["project"].get<std::string>();
      if (o.contains("deviceDir") && o["deviceDir"].is_string()) deviceDir = o["deviceDir"].get<std::string>();
      if (o.contains("debounceMs") && o["debounceMs"].is_number_integer())
        srv.debounce_ = std::chrono::milliseconds(std::clamp<int64_t>(o["debounceMs"].get<int64_t>(), 0, 10000));
    }
    if (params.is_object()) {
      if (params.contains("rootUri") && params["rootUri"].is_string())
        workspaceRoot = UriToPath(params["rootUri"].get<std::string>());
      else if (params.contains("rootPath") && params["rootPath"].is_string())
        workspaceRoot = fs::path(params["rootPath"].get<std::string>()).lexically_normal().string();
      else if (params.contains("workspaceFolders") && params["workspaceFolders"].is_array() &&
               !params["workspaceFolders"].empty() && params["workspaceFolders"][0].is_object() &&
               params["workspaceFolders"][0].contains("uri") && params["workspaceFolders"][0]["uri"].is_string())
        workspaceRoot = UriToPath(params["workspaceFolders"][0]["uri"].get<std::string>());
    }
    srv.initialized_ = true;
    // Columns are counted in bytes: exact with a client that counts in UTF-8,
    // and the same as UTF-16 units on the ASCII lines sources are made of.
    bool utf8 = false;
    if (params.is_object() && params.contains("capabilities") && params["capabilities"].is_object()) {
      const json& c = params["capabilities"];
      if (c.contains("general") && c["general"].is_object() && c["general"].contains("positionEncodings") &&
          c["general"]["positionEncodings"].is_array())
        for (const json& e : c["general"]["positionEncodings"])
          if (e == "utf-8") utf8 = true;
    }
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
    if (utf8) result["capabilities"]["positionEncoding"] = "utf-8";
    return result;
  }

  json shutdown(const json&) {
    srv.shutdown_ = true;
    return nullptr;
  }

  json flush(const json&) {
    srv.Flush();
    return nullptr;
  }

  json definition(const json& params) {
    At a = at(params);
    auto w = WordAt(a.text, a.character);
    json r = json::array();
    if (!w) return r;
    // On an include line, the included file.
    for (const IncludeLine& inc : a.doc->index.includes)
      if (inc.line == a.line) {
        const std::string p = resolveInclude(inc.name, a.path, a.doc->ctx);
        if (!p.empty()) r.push_back(Loc(p, 0, 0, 0));
        return r;
      }
    for (const Hit& h : definitions(a.path, a.doc->ctx, w->text)) r.push_back(Loc(h.path, h.def.line, h.def.start, h.def.end));
    return r;
  }

  json referencesRequest(const json& params) {
    At a = at(params);
    auto w = WordAt(a.text, a.character);
    json r = json::array();
    if (!w) return r;
    bool withDecl = true;
    if (params.contains("context") && params["context"].contains("includeDeclaration"))
      withDecl = params["context"]["includeDeclaration"].get<bool>();
    std::set<std::tuple<std::string, int, int>> defs;
    if (!withDecl)
      for (const Hit& h : definitions(a.path, a.doc->ctx, w->text)) defs.insert({h.path, h.def.line, h.def.start});
    for (const auto& [f, m] : references(a.path, a.doc->ctx, w->text))
      if (!defs.count({f, m.line, m.start})) r.push_back(Loc(f, m.line, m.start, m.end));
    return r;
  }

  // The value of an `equ` (or `reg`) whose operand is numbers and names of
  // other such constants joined by + and -; nullopt for anything else.
  std::optional<int64_t> constantValue(const std::string& path, const ProjectContext& ctx, const Definition& d,
                                       int depth = 0) {
    if (depth > 8 || (d.kind != SymbolKind::Constant && d.kind != SymbolKind::Register)) return std::nullopt;
    const LineFields f = ScanLine(d.statement);
    if (!f.name || f.operandStart < 0) return std::nullopt;
    std::string expr = d.statement.substr(static_cast<size_t>(f.operandStart),
                                          static_cast<size_t>(f.codeEnd - f.operandStart));
    if (const size_t comma = expr.find(','); comma != std::string::npos) expr.resize(comma);
    int64_t total = 0;
    int sign = 1;
    bool wantTerm = true;
    for (size_t i = 0; i < expr.size();) {
      const unsigned char c = static_cast<unsigned char>(expr[i]);
      if (c == ' ' || c == '\t') { ++i; continue; }
      if (wantTerm && (c == '-' || c == '+')) { sign = c == '-' ? -sign : sign; ++i; continue; }
      if (!wantTerm && (c == '-' || c == '+')) { sign = c == '-' ? -1 : 1; wantTerm = true; ++i; continue; }
      if (!wantTerm) return std::nullopt;
      size_t e = i;
      while (e < expr.size() && IsNameChar(static_cast<unsigned char>(expr[e]))) ++e;
      if (e == i) return std::nullopt;
      const std::string term = expr.substr(i, e - i);
      int64_t v = 0;
      if (std::isdigit(c)) {
        std::string digits = Lower(term);
        int radix = 10;
        switch (digits.back()) {
          case 'h': radix = 16; digits.pop_back(); break;
          case 'b': radix = 2; digits.pop_back(); break;
          case 'o': case 'q': radix = 8; digits.pop_back(); break;
          case 'd': radix = 10; digits.pop_back(); break;
          default: break;
        }
        char* end = nullptr;
        v = std::strtoll(digits.c_str(), &end, radix);
        if (digits.empty() || *end) return std::nullopt;
      } else {
        const std::vector<Hit> hits = definitions(path, ctx, term);
        if (hits.empty()) return std::nullopt;
        auto inner = constantValue(hits.front().path, ctx, hits.front().def, depth + 1);
        if (!inner) return std::nullopt;
        v = *inner;
      }
      total += sign * v;
      sign = 1;
      wantTerm = false;
      i = e;
    }
    if (wantTerm) return std::nullopt;
    return total;
  }

  json hover(const json& params) {
    At a = at(params);
    auto w = WordAt(a.text, a.character);
    if (!w) return nullptr;
    const AsmKind kind = a.doc->ctx.assembler;
    const LineFields f = ScanLine(a.text);
    std::string md;
    const bool isName = f.name && f.name->start == w->start;
    if (isName && IsMnemonic(kind, w->text)) {
      md = MnemonicHover(kind, w->text);
    } else if (isName && IsDirective(kind, w->text)) {
      const char* d = DirectiveDescription(w->text);
      md = "**" + Lower(w->text) + "** (directive)" + (d ? std::string("\n\n") + d : std::string());
    } else if (!isName && IsRegisterName(kind, w->text)) {
      md = "**" + w->text + "**: register of the " + FamilyOf(kind) + " core";
    } else {
      const std::vector<Hit> hits = definitions(a.path, a.doc->ctx, w->text);
      if (hits.empty())
        for (const DeviceRegister& r : DeviceRegisters(deviceDir, a.doc->ctx.device))
          if (EqualNoCase(r.name, w->text)) {
            md = DescribeRegister(r, a.doc->ctx.device);
            break;
          }
      for (const Hit& h : hits) {
        if (!md.empty()) md += "\n\n---\n\n";
        md += "**" + h.def.name + "** (" + KindName(h.def.kind) + ")";
        if (auto v = constantValue(h.path, a.doc->ctx, h.def)) {
          // Hexadecimal as the sources write it: "0E0H".
          char x[32];
          std::snprintf(x, sizeof x, "%0*llX", *v > 255 || *v < 0 ? 4 : 2,
                        static_cast<unsigned long long>(*v) & (*v < 0 ? 0xFFFFFFFFull : ~0ull));
          md += " = " + std::to_string(*v) + " (" + (std::isalpha(static_cast<unsigned char>(x[0])) ? "0" : "") + x + "H)";
        } else if (auto f = listedValues.find(h.path); f != listedValues.end()) {
          if (auto l = f->second.find(h.def.line); l != f->second.end()) md += " = " + l->second;
        }
        if (!h.def.section.empty()) md += ", section " + h.def.section;
        md += "\n\n```asm\n" + h.def.statement + "\n```\n\n" + kor::fileName(h.path) + " line " +
              std::to_string(h.def.line + 1);
      }
    }
    if (md.empty()) return nullptr;
    return {{"contents", {{"kind", "markdown"}, {"value", md}}}, {"range", Rng(a.line, w->start, w->end)}};
  }

  json documentSymbol(const json& params) {
    const std::string path = UriToPath(params.at("textDocument").at("uri").get<std::string>());
    Doc* d = docOf(path);
    if (!d) throw RequestError{rpc::kInvalidParams, "document not open: " + path};
    json r = json::array();
    for (const Definition& def : d->index.definitions) {
      if (def.kind == SymbolKind::Extern || def.kind == SymbolKind::Global) continue;
      json range = def.endLine > def.line ? json{{"start", Pos(def.line, 0)}, {"end", Pos(def.endLine, 0)}}
                                          : Rng(def.line, def.start, def.end);
      r.push_back({{"name", def.name},
                   {"detail", def.statement},
                   {"kind", LspSymbolKind(def.kind)},
                   {"range", range},
                   {"selectionRange", Rng(def.line, def.start, def.end)}});
    }
    return r;
  }

  json workspaceSymbol(const json& params) {
    const std::string q = Lower(params.value("query", std::string()));
    json r = json::array();
    std::set<std::string> done;
    std::vector<std::pair<std::string, ProjectContext>> roots;
    for (auto& [p, d] : docs) roots.push_back({p, d.ctx});
    if (roots.empty() && !projectOverride.empty()) {
      ProjectContext c = ResolveProject(projectOverride, projectOverride);
      if (!c.modules.empty()) roots.push_back({c.modules.front(), c});
    }
    for (const auto& [p, ctx] : roots)
      for (const std::string& f : projectFiles(p, ctx)) {
        if (!done.insert(f).second) continue;
        if (const FileIndex* x = indexOf(f, ctx.assembler))
          for (const Definition& d : x->definitions) {
            if (d.kind == SymbolKind::Extern || d.kind == SymbolKind::Global) continue;
            if (!q.empty() && Lower(d.name).find(q) == std::string::npos) continue;
            r.push_back({{"name", d.name}, {"kind", LspSymbolKind(d.kind)}, {"location", Loc(f, d.line, d.start, d.end)}});
            if (r.size() >= 1000) return r;
          }
      }
    return r;
  }

  json completion(const json& params) {
    At a = at(params);
    const AsmKind kind = a.doc->ctx.assembler;
    const int col = std::min<int>(a.character, static_cast<int>(a.text.size()));
    const std::string before = a.text.substr(0, static_cast<size_t>(col));
    json items = json::array();
    auto add = [&](const std::string& label, int itemKind, const std::string& detail) {
      items.push_back({{"label", label}, {"kind", itemKind}, {"detail", detail}});
    };
    const LineFields f = ScanLine(before);
    // Inside the quotes of an include: the files beside the document.
    if (f.name && EqualNoCase(f.name->text, "include") && std::count(before.begin(), before.end(), '"') % 2 == 1) {
      std::error_code ec;
      for (fs::directory_iterator it(fs::path(a.path).parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string ext = Lower(it->path().extension().string());
        if (ext == ".inc" || ext == ".h" || ext == ".src" || ext == ".asm" || ext == ".def")
          add(it->path().filename().string(), 17, "file");
      }
      return {{"isIncomplete", false}, {"items", items}};
    }
    const ProjectContext& ctx = a.doc->ctx;
    auto word = WordAt(before, col);
    const bool nameField = !f.name || (word && f.name->start == word->start && f.operandStart < 0 &&
                                       !(f.label && f.label->start == word->start));
    if (f.codeEnd < col) return {{"isIncomplete", false}, {"items", items}};  // in a comment
    std::set<std::string> seen;
    std::vector<std::string> files = projectFiles(a.path, ctx);
    if (nameField) {
      for (const std::string& m : Mnemonics(kind)) add(m, 14, "instruction");
      for (const std::string& d : Directives(kind)) {
        const char* t = DirectiveDescription(d);
        add(d, 14, t ? t : "directive");
      }
      for (const std::string& file : files)
        if (const FileIndex* x = indexOf(file, kind))
          for (const Definition& d : x->definitions)
            if (d.kind == SymbolKind::Macro && seen.insert(d.name).second) add(d.name, 15, d.statement);
    } else {
      for (const std::string& r : RegisterNames(kind)) add(r, 5, "register");
      for (const DeviceRegister& r : DeviceRegisters(deviceDir, ctx.device))
        if (seen.insert(r.name).second) add(r.name, 5, r.bit ? "bit of " + r.owner : r.group);
      std::vector<std::string> local;
      withIncludes(a.path, ctx, local);
      for (const std::string& file : files) {
        const bool inScope = std::find(local.begin(), local.end(), file) != local.end();
        if (const FileIndex* x = indexOf(file, kind))
          for (const Definition& d : x->definitions) {
            if (d.kind == SymbolKind::Macro || d.kind == SymbolKind::Extern) continue;
            // Other modules' symbols only when they made them global.
            if (!inScope && d.kind != SymbolKind::Global) continue;
            if (!seen.insert(d.name).second) continue;
            const int k = d.kind == SymbolKind::Constant ? 21 : d.kind == SymbolKind::Label ? 3
                        : d.kind == SymbolKind::Section ? 9 : 6;
            add(d.name, k, d.statement);
          }
      }
    }
    return {{"isIncomplete", false}, {"items", items}};
  }

  json signatureHelp(const json& params) {
    At a = at(params);
    const AsmKind kind = a.doc->ctx.assembler;
    const int col = std::min<int>(a.character, static_cast<int>(a.text.size()));
    const LineFields f = ScanLine(a.text);
    if (!f.name || col < f.name->end || col > f.codeEnd || !IsMnemonic(kind, f.name->text)) return nullptr;
    int commas = 0;
    for (int i = f.name->end; i < col; ++i)
      if (a.text[static_cast<size_t>(i)] == ',') ++commas;
    json sigs = json::array();
    for (const FormText& ft : MnemonicForms(kind, f.name->text)) {
      json ps = json::array();
      const size_t sp = ft.syntax.find(' ');
      if (sp != std::string::npos) {
        std::string rest = ft.syntax.substr(sp + 1);
        for (size_t at = 0; at <= rest.size();) {
          size_t c = rest.find(", ", at);
          if (c == std::string::npos) c = rest.size();
          ps.push_back({{"label", rest.substr(at, c - at)}});
          at = c + 2;
        }
      }
      sigs.push_back({{"label", ft.syntax},
                      {"documentation", std::to_string(ft.bytes) + (ft.bytes == 1 ? " byte, " : " bytes, ") +
                                            std::to_string(ft.cycles) + (ft.cycles == 1 ? " cycle" : " cycles")},
                      {"parameters", ps}});
    }
    if (sigs.empty()) return nullptr;
    return {{"signatures", sigs}, {"activeSignature", 0}, {"activeParameter", commas}};
  }

  bool renamable(const At& a, std::optional<Word>& w) {
    w = WordAt(a.text, a.character);
    if (!w) return false;
    const AsmKind kind = a.doc->ctx.assembler;
    if (IsMnemonic(kind, w->text) || IsDirective(kind, w->text) || IsRegisterName(kind, w->text)) return false;
    return !definitions(a.path, a.doc->ctx, w->text).empty();
  }

  json prepareRename(const json& params) {
    At a = at(params);
    std::optional<Word> w;
    if (!renamable(a, w)) return nullptr;
    return Rng(a.line, w->start, w->end);
  }

  json rename(const json& params) {
    At a = at(params);
    const std::string to = params.at("newName").get<std::string>();
    std::optional<Word> w;
    if (!renamable(a, w)) throw RequestError{rpc::kRequestFailed, "nothing to rename here"};
    const AsmKind kind = a.doc->ctx.assembler;
    bool ok = !to.empty() && IsNameStart(static_cast<unsigned char>(to[0]));
    for (char c : to) ok = ok && IsNameChar(static_cast<unsigned char>(c));
    if (!ok || IsMnemonic(kind, to) || IsDirective(kind, to) || IsRegisterName(kind, to))
      throw RequestError{rpc::kInvalidParams, "\"" + to + "\" is not a name a symbol can have"};
    json changes = json::object();
    for (const auto& [f, m] : references(a.path, a.doc->ctx, w->text)) {
      const std::string uri = docOf(f) ? docOf(f)->uri : PathToUri(f);
      changes[uri].push_back({{"range", Rng(m.line, m.start, m.end)}, {"newText", to}});
    }
    return {{"changes", changes}};
  }

  // ---- notifications

  void didOpen(const json& p) {
    const json& td = p.at("textDocument");
    openDoc(td.at("uri").get<std::string>(), td.at("text").get<std::string>(), td.value("version", 0));
    schedule(UriToPath(td.at("uri").get<std::string>()), Clock::duration::zero());
  }

  void didChange(const json& p) {
    const json& td = p.at("textDocument");
    const std::string path = UriToPath(td.at("uri").get<std::string>());
    Doc* d = docOf(path);
    if (!d) return;
    const json& changes = p.at("contentChanges");
    if (!changes.is_array() || changes.empty()) return;
    // Full synchronisation: the last change holds the whole text.
    d->text = changes.back().at("text").get<std::string>();
    d->version = td.value("version", d->version + 1);
    d->index = IndexSource(d->text, &Reserved, &d->ctx.assembler);
    schedule(path, srv.debounce_);
    // Documents that include this one see the change too.
    for (auto& [other, od] : docs)
      if (other != path) {
        std::vector<std::string> reach;
        withIncludes(other, od.ctx, reach);
        if (std::find(reach.begin(), reach.end(), path) != reach.end()) schedule(other, srv.debounce_);
      }
  }

  void didClose(const json& p) {
    const std::string uri = p.at("textDocument").at("uri").get<std::string>();
    const std::string path = UriToPath(uri);
    docs.erase(path);
    pending.erase(path);
    for (const std::string& u : published[path]) notify("textDocument/publishDiagnostics", {{"uri", u}, {"diagnostics", json::array()}});
    published.erase(path);
  }

  void didSave(const json& p) {
    const std::string path = UriToPath(p.at("textDocument").at("uri").get<std::string>());
    if (docOf(path)) schedule(path, Clock::duration::zero());
  }
};

const std::vector<Server::Impl::Request>& Server::Impl::Requests() {
  static const std::vector<Request> table = {
      {"initialize", &Impl::initialize},
      {"shutdown", &Impl::shutdown},
      {"korls/flush", &Impl::flush},
      {"textDocument/definition", &Impl::definition},
      {"textDocument/references", &Impl::referencesRequest},
      {"textDocument/hover", &Impl::hover},
      {"textDocument/documentSymbol", &Impl::documentSymbol},
      {"textDocument/completion", &Impl::completion},
      {"textDocument/signatureHelp", &Impl::signatureHelp},
      {"textDocument/prepareRename", &Impl::prepareRename},
      {"textDocument/rename", &Impl::rename},
      {"workspace/symbol", &Impl::workspaceSymbol},
  };
  return table;
}

// ---------------------------------------------------------------- Server

Server::Server(Sink send) : impl_(std::make_unique<Impl>(*this)), send_(std::move(send)) {}
Server::~Server() = default;

void Server::HandleBody(std::string_view body) {
  json message;
  try {
    message = json::parse(body);
  } catch (const json::exception& e) {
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
    if (!id.is_string() && !id.is_number_integer()) id = nullptr;
    fail(id, rpc::kInvalidRequest, "not a request or notification");
    return;
  }
  const std::string method = message["method"].get<std::string>();
  const json params = message.contains("params") ? message["params"] : json::object();
  const bool isRequest = message.contains("id");
  if (isRequest) {
    const json id = message["id"];
    if (!id.is_string() && !id.is_number_integer()) {
      fail(nullptr, rpc::kInvalidRequest, "bad request id");
      return;
    }
    if (!initialized_ && method != "initialize") {
      fail(id, rpc::kServerNotInitialized, "the server is not initialized");
      return;
    }
    if (shutdown_ && method != "shutdown") {
      fail(id, rpc::kInvalidRequest, "the server is shutting down");
      return;
    }
    for (const Impl::Request& r : Impl::Requests()) {
      if (method != r.method) continue;
      try {
        json result = (impl_.get()->*r.handler)(params);
        send_({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
      } catch (const RequestError& e) {
        fail(id, e.code, e.message);
      } catch (const json::exception& e) {
        fail(id, rpc::kInvalidParams, std::string("bad parameters: ") + e.what());
      } catch (const std::exception& e) {
        fail(id, rpc::kInternalError, e.what());
      }
      return;
    }
    fail(id, rpc::kMethodNotFound, "unknown method " + method);
    return;
  }
  // Notifications: errors cannot be answered; a bad one is dropped.
  try {
    if (method == "exit") exit_ = true;
    else if (!initialized_ || shutdown_) return;
    else if (method == "textDocument/didOpen") impl_->didOpen(params);
    else if (method == "textDocument/didChange") impl_->didChange(params);
    else if (method == "textDocument/didClose") impl_->didClose(params);
    else if (method == "textDocument/didSave") impl_->didSave(params);
  } catch (const std::exception&) {
  }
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
  for (const std::string& p : due) owners.insert(impl_->ownerOf(p));
  for (const std::string& o : owners) impl_->runDiagnostics(o);
}

void Server::Flush() { RunDue(Clock::time_point::max()); }

}  // namespace korls
