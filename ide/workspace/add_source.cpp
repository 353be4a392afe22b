/*
 * Keeps three path lists (sources, libraries, objects), parsed from the Project Manager's entries,
 * plus a mode that picks which list the dialog shows and edits. listOf maps a mode to its list and
 * gives null for All Files; each editing method branches on that null, treating All Files as
 * sources, then libraries, then objects in one sequence. Indices and duplicate checks use the form
 * that shown() gives for the mode, and entries() turns the three lists back into Project Manager
 * lines.
 */
#include "ide/workspace/add_source.h"

#include <algorithm>
#include <cctype>

#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project_form.h"

namespace tarvik {

AddSourceLists::AddSourceLists(const std::vector<std::string>& entries) {
  for (const std::string& e : entries) {
    ListedFile f = ParseFileListEntry(e);
    // Entries that parse to an empty path are dropped.
    if (f.path.empty()) continue;
    (f.kind == ListedKind::Source ? sources_ : f.kind == ListedKind::Library ? libraries_ : objects_)
        .push_back(f.path);
  }
}

std::vector<std::string>* AddSourceLists::listOf(AddSourceMode m) {
  switch (m) {
    case AddSourceMode::Source: return &sources_;
    case AddSourceMode::Library: return &libraries_;
    case AddSourceMode::Object: return &objects_;
    case AddSourceMode::AllFiles: break;
  }
  return nullptr;
}

const std::vector<std::string>* AddSourceLists::listOf(AddSourceMode m) const {
  // The const overload reuses the non-const one, which only picks a pointer and changes nothing.
  return const_cast<AddSourceLists*>(this)->listOf(m);
}

bool AddSourceLists::setMode(AddSourceMode m) {
  if (m == mode_) return false;
  mode_ = m;
  return true;
}

std::string AddSourceLists::filter() const {
  switch (mode_) {
    case AddSourceMode::Source:
      return "Source Files(*.src)|*.src|Source files(*.asm)|*.asm|All Files(*.*)|*.*";
    case AddSourceMode::Library: return "Library Files(*.lib)|*.lib";
    case AddSourceMode::Object: return "Object Files(*.o)|*.o";
    case AddSourceMode::AllFiles: return "All Project Source Files|*.Src;*.asm;*.o;*.lib";
  }
  return "";
}

std::vector<std::string> AddSourceLists::shown() const {
  if (mode_ == AddSourceMode::AllFiles) {
    std::vector<std::string> r = sources_;
    r.insert(r.end(), libraries_.begin(), libraries_.end());
    r.insert(r.end(), objects_.begin(), objects_.end());
    return r;
  }
  std::vector<std::string> r;
  // Single-mode lists show only file names, for example "/p/q/main.asm" shows as "main.asm".
  for (const std::string& p : *listOf(mode_)) r.push_back(BaseName(ToSlashes(p)));
  return r;
}

std::string AddSourceLists::refusal(const std::string& fullPath) const {
  // A space anywhere in the path refuses the file, in every mode, before the extension is checked.
  if (fullPath.find(' ') != std::string::npos) return kPathHasSpaceText;
  if (mode_ == AddSourceMode::Source) {
    std::string name = BaseName(ToSlashes(fullPath));
    size_t dot = name.rfind('.');
    // The extension is the text after the last dot, upper-cased; "x.lst" gives "LST" and is
    // refused, and a name with no dot has an empty extension and passes.
    std::string ext = dot == std::string::npos ? "" : ToUpper(name.substr(dot + 1));
    for (const char* bad : {"LST", "L", "O", "LIB", "MG1", "MG2", "MG3", "PJT", "SIT", "HEX", "ARJ", "$$$"})
      if (ext == bad) return kNotSourceFileText;
  }
  return "";
}

bool AddSourceLists::add(const std::string& directory, const std::string& name) {
  std::string full = JoinPath(directory, name);
  // Duplicates are matched against what the list shows: the bare name in a single mode, so the
  // same name from another directory counts as already there, and the full path in All Files.
  std::string text = mode_ == AddSourceMode::AllFiles ? full : name;
  std::vector<std::string> now = shown();
  if (std::find(now.begin(), now.end(), text) != now.end()) return false;
  std::vector<std::string>* list = listOf(mode_);
  if (!list) {
    // All Files: the first character after the name's first "." decides.
    size_t dot = name.find('.');
    // In All Files, "x.src" gives 's' and goes to sources, and "x.lib" gives 'l' and goes to
    // libraries; any other letter, or no dot, goes to objects.
    char c = dot != std::string::npos && dot + 1 < name.size()
                 ? static_cast<char>(std::tolower(static_cast<unsigned char>(name[dot + 1])))
                 : 0;
    list = c == 's' ? &sources_ : c == 'l' ? &libraries_ : &objects_;
  }
  list->push_back(full);
  return true;
}

void AddSourceLists::remove(int index) {
  if (index < 0) return;
  size_t i = static_cast<size_t>(index);
  if (std::vector<std::string>* list = listOf(mode_)) {
    // An index past the end of the list is ignored.
    if (i < list->size()) list->erase(list->begin() + static_cast<long>(i));
    return;
  }
  // In All Files, the index walks the joined sequence; with 2 sources and 1 library, index 2
  // becomes 0 after subtracting 2 and removes libraries[0].
  for (std::vector<std::string>* list : {&sources_, &libraries_, &objects_}) {
    if (i < list->size()) {
      list->erase(list->begin() + static_cast<long>(i));
      return;
    }
    i -= list->size();
  }
}

void AddSourceLists::clear() {
  if (std::vector<std::string>* list = listOf(mode_)) {
    list->clear();
    return;
  }
  sources_.clear();
  libraries_.clear();
  objects_.clear();
}

bool AddSourceLists::move(int from, int to) {
  std::vector<std::string>* list = listOf(mode_);
  // All Files (null list), equal positions and negative positions are refused.
  if (!list || from == to || from < 0 || to < 0) return false;
  int n = static_cast<int>(list->size());
  if (from >= n || to >= n) return false;
  // Copies the value, erases it, then inserts it at `to` in the shortened list: A,B,C with
  // move(0,2) becomes B,C,A.
  std::string v = (*list)[static_cast<size_t>(from)];
  list->erase(list->begin() + from);
  list->insert(list->begin() + to, std::move(v));
  return true;
}

std::vector<std::string> AddSourceLists::entries() const {
  return FileListEntries(sources_, libraries_, objects_);
}

}  // namespace tarvik
