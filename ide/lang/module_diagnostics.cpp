#include "ide/lang/module_diagnostics.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>

#include "ide/lang/diagnostics.h"
#include "ide/lang/symbol_index.h"
#include "tools/asm/core/errors.h"
#include "tools/common/paths.h"

namespace korls {

namespace fs = std::filesystem;

namespace {

// The line of macro `h`'s body that expanded into `shown` at the call `call`:
// the body line that reads the same once the arguments replace the parameters
// (the `nth` such line, or the last there is), else the first with the same
// name, else the macro's own line.
int MacroLineOf(DocumentStore& store, const Hit& h, const std::string& call, const LineFields& callFields,
                const std::string& shown, int nth) {
  std::string body;
  if (!store.textOf(h.path, body)) return h.def.line;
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

// Points `d` at the body line of the macro called on `call` that made message
// `m` (whose statement the expansion shows), when `call` is such a call. `nth`
// counts the messages of the call that read the same statement so far.
void AddMacroBodyLine(DocumentStore& store, const std::string& path, const ProjectContext& ctx,
                      const std::string& call, const AsmMessage& m, int& nth, Diagnostic& d) {
  const AsmKind kind = ctx.assembler;
  const LineFields f = ScanLine(call);
  const LineFields shown = ScanLine(m.statement);
  if (!f.name || IsReservedWord(kind, f.name->text) || !shown.name || shown.name->text == f.name->text) return;
  for (const Hit& h : Definitions(store, path, ctx, f.name->text)) {
    if (h.def.kind != SymbolKind::Macro) continue;
    const int at = MacroLineOf(store, h, call, f, m.statement, nth++);
    Diagnostic::Related body;
    body.location.path = h.path;
    body.location.line = at;
    body.message = "in the expansion of macro " + h.def.name;
    d.related.push_back(std::move(body));
    return;
  }
}

// The values the list gave the definitions of every file read.
void RecordListedValues(DocumentStore& store, const std::string& path, const FileIndex& index, AsmKind kind,
                        const AsmRun& run, const std::function<std::string(const std::string&, int)>& lineText) {
  for (const std::string& file : run.filesRead) {
    auto& values = store.listedValues(file);
    values.clear();
    const FileIndex* x = file == path ? &index : store.indexOf(file, kind);
    if (!x) continue;
    for (const Definition& d : x->definitions) {
      auto it = run.listed.find(lineText(file, d.line));
      if (it != run.listed.end() && it->second.count == 1 && !it->second.value.empty()) values[d.line] = it->second.value;
    }
  }
}

}  // namespace

std::string OwnerOf(DocumentStore& store, const std::string& path) {
  const Document* doc = store.find(path);
  if (!doc) return path;
  const ProjectContext& ctx = doc->ctx;
  if (std::find(ctx.modules.begin(), ctx.modules.end(), path) != ctx.modules.end()) return path;
  std::vector<std::string> candidates;
  for (const auto& [p, d] : store.documents())
    if (p != path) candidates.push_back(p);
  candidates.insert(candidates.end(), ctx.modules.begin(), ctx.modules.end());
  for (const std::string& c : candidates) {
    std::vector<std::string> reach;
    const Document* cd = store.find(c);
    store.withIncludes(c, cd ? cd->ctx : ctx, reach);
    if (std::find(reach.begin() + 1, reach.end(), path) != reach.end()) return c;
  }
  return path;
}

std::optional<std::map<std::string, std::vector<Diagnostic>>> CheckModule(DocumentStore& store,
                                                                          const std::string& path,
                                                                          bool keepDirectory) {
  Document* doc = store.find(path);
  ProjectContext ctx;
  FileIndex ownIndex;
  if (doc) {
    ctx = doc->ctx;
  } else {
    ctx = store.contextOf(path);
    const FileIndex* x = store.indexOf(path, ctx.assembler);
    if (!x) return std::nullopt;
    ownIndex = *x;
  }
  const FileIndex& index = doc ? doc->index : ownIndex;
  const AsmKind kind = ctx.assembler;
  // Relative include names are tried from the current directory first, as
  // in a build, which runs in the project's directory.
  const fs::path before = fs::current_path();
  std::error_code ec;
  if (!keepDirectory) fs::current_path(ctx.directory, ec);
  const AsmRun run = Assemble(
      kind, path, ctx.asmOptions,
      [&store](const std::string& p) -> const std::string* {
        const Document* d = store.find(p);
        return d ? &d->text : nullptr;
      },
      keepDirectory ? ctx.directory : std::string());
  if (!keepDirectory) fs::current_path(before, ec);
  std::map<std::string, std::vector<Diagnostic>> byFile;
  byFile[path];
  std::map<std::string, std::vector<std::string_view>> lineCache;
  std::map<std::string, std::string> texts;
  auto lineText = [&](const std::string& file, int line) -> std::string {
    auto it = lineCache.find(file);
    if (it == lineCache.end()) {
      std::string& t = texts[file];
      store.textOf(file, t);
      it = lineCache.emplace(file, SplitLines(t)).first;
    }
    return line >= 0 && static_cast<size_t>(line) < it->second.size() ? std::string(it->second[line]) : std::string();
  };
  // The include line of `path` through which `file` was read.
  auto includeLineFor = [&](const std::string& file) -> const IncludeLine* {
    for (const IncludeLine& inc : index.includes) {
      const std::string p = store.resolveInclude(inc.name, path, ctx);
      if (p.empty()) continue;
      std::vector<std::string> reach;
      store.withIncludes(p, ctx, reach);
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
            Definitions(store, file, ctx, w.text).empty()) {
          s = w.start;
          e = w.end;
          break;
        }
    Diagnostic d;
    d.line = line;
    d.start = s;
    d.end = e;
    d.error = m.error;
    d.source = ProgramOf(kind);
    d.message = m.text;
    d.code = m.number;
    if (file == path) {
      // A statement from a macro expansion: point into the macro's body as well.
      AddMacroBodyLine(store, path, ctx, text, m, sameStatement[{line, m.number, m.statement}], d);
      byFile[path].push_back(std::move(d));
      continue;
    }
    byFile[file].push_back(d);
    if (const IncludeLine* inc = includeLineFor(file)) {
      Diagnostic at = d;
      at.line = inc->line;
      at.start = inc->start;
      at.end = inc->end;
      at.message = "In " + kor::fileName(file) + " line " + std::to_string(line + 1) + ": " + m.text;
      at.related = {{{file, line, s, e}, m.text}};
      byFile[path].push_back(std::move(at));
    }
  }
  RecordListedValues(store, path, index, kind, run, lineText);
  return byFile;
}

}  // namespace korls
