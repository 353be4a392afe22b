// What korls holds of the project: the documents the editor has open (their
// text, project and index), an index of every other file read from disk (kept
// while its time and size stay the same), the way the assembler finds an
// include, and what the last assembly listed beside each labelled line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ide/lang/project_context.h"
#include "ide/lang/source_scan.h"

namespace korls {

struct Document {
  std::string uri;
  std::string text;
  int version = 0;
  ProjectContext ctx;
  FileIndex index;
};

// A file's definitions, mentions and includes, with the mnemonics and
// directives of assembler `kind` set apart.
FileIndex IndexText(std::string_view text, AsmKind kind);

// A place in an open document, with the text of its line ("" past the end).
struct DocumentPosition {
  std::string path;
  Document* doc = nullptr;
  int line = 0, character = 0;
  std::string text;
};

// A range on one line of a file.
struct Location {
  std::string path;
  int line = 0, start = 0, end = 0;
};

class DocumentStore {
 public:
  // What the client chose at initialize.
  std::string projectOverride;
  std::string deviceDir;      // "" : the installation's include/dev
  std::string workspaceRoot;  // where the search for a project stops ("" : at /)

  // Opens (or reopens) the document at `uri`; returns its path.
  std::string open(const std::string& uri, std::string text, int version);
  void close(const std::string& path) { docs_.erase(path); }
  // Full synchronisation: `text` is the whole new text.
  void change(Document& doc, std::string text, int version);

  Document* find(const std::string& path);
  const std::map<std::string, Document>& documents() const { return docs_; }
  DocumentPosition positionIn(Document& doc, const std::string& path, int line, int character);

  // The context a file that is not open would have.
  ProjectContext contextOf(const std::string& path) const;
  // The URI the editor knows a file by: an open document's own, else file://.
  std::string uriOf(const std::string& path);

  // The index of an open document, else of the file on disk (nullptr when it
  // is not a regular file or cannot be read).
  const FileIndex* indexOf(const std::string& path, AsmKind kind);
  bool textOf(const std::string& path, std::string& text);

  // An include name as the assembler would find it: beside the including file,
  // in the project's directory, in the REG directory ("" when none is there).
  std::string resolveInclude(const std::string& name, const std::string& from, const ProjectContext& ctx);
  // A file and everything it includes, in the order met.
  void withIncludes(const std::string& path, const ProjectContext& ctx, std::vector<std::string>& out);
  // The file with its includes, then every module of the project with theirs.
  std::vector<std::string> projectFiles(const std::string& path, const ProjectContext& ctx);

  // What the last assembly of each file listed for its labelled lines, by line.
  std::map<int, std::string>& listedValues(const std::string& path) { return listed_[path]; }
  const std::map<int, std::string>* findListedValues(const std::string& path) const;

 private:
  struct DiskEntry {
    int64_t mtime = -1;  // nanoseconds: two saves within a second differ
    int64_t size = -1;
    AsmKind kind = AsmKind::Kasm88;  // whose mnemonics the index set apart
    FileIndex index;
  };
  std::map<std::string, Document> docs_;  // by path
  std::map<std::string, DiskEntry> disk_;
  std::map<std::string, std::map<int, std::string>> listed_;
};

}  // namespace korls
