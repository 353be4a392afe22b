// The working lists of "Add Source & Lib files": sources, libraries and
// objects as full paths, the mode shown, and the rules for adding, removing
// and moving entries. Only OK carries them back to the Project Manager.
#pragma once

#include <string>
#include <vector>

namespace tarvik {

enum class AddSourceMode { Source = 0, Library = 1, Object = 2, AllFiles = 3 };

inline constexpr const char* kPathHasSpaceText =
    "The path contains a space(s) !! \r\nPlease remove space from the directory or file name";
inline constexpr const char* kNotSourceFileText = "This file is not Tarvik Source file !!!";

class AddSourceLists {
 public:
  // Fills the lists from the Project Manager's entries ("Src - ...").
  explicit AddSourceLists(const std::vector<std::string>& entries = {});

  AddSourceMode mode() const { return mode_; }
  // False (nothing changes) when the mode is already shown.
  bool setMode(AddSourceMode m);
  // The file box filter of the mode.
  std::string filter() const;
  // What the list shows: file names of the mode's list, or in All Files mode
  // the full paths of all sources, then all libraries, then all objects.
  std::vector<std::string> shown() const;

  // Why a file may not be added: kPathHasSpaceText (information, no caption)
  // or kNotSourceFileText (caption "Error") for tool output in Source mode;
  // empty when it may.
  std::string refusal(const std::string& fullPath) const;
  // Adds a file of `directory` by name. False when the list already shows it.
  bool add(const std::string& directory, const std::string& name);
  // Removes the shown entry at `index`.
  void remove(int index);
  // Empties the mode's list (all three in All Files mode).
  void clear();
  // Moves the shown entry `from` to position `to`; nothing in All Files mode.
  bool move(int from, int to);

  // "Src - ", "Lib - ", "Obj - " entries for the Project Manager.
  std::vector<std::string> entries() const;

  const std::vector<std::string>& sources() const { return sources_; }
  const std::vector<std::string>& libraries() const { return libraries_; }
  const std::vector<std::string>& objects() const { return objects_; }

 private:
  std::vector<std::string>* listOf(AddSourceMode m);
  const std::vector<std::string>* listOf(AddSourceMode m) const;

  AddSourceMode mode_ = AddSourceMode::Source;
  std::vector<std::string> sources_, libraries_, objects_;
};

}  // namespace tarvik
