// Host paths: names may arrive with '\' or '/' (sources, project and list
// files written on Windows); every path these helpers return uses '/'.
//
// Output names are derived in ONE place, baseName()/withExtension(), so that
// every tool and the IDE agree on which files belong together: the base is
// the path up to the last dot of the file name. A dot in a directory name
// never counts, and a leading dot of the file name (".hidden") is part of the
// name, not an extension.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kor {

// Every '\' becomes '/'. Nothing else changes.
std::string toSlash(std::string_view path);

// toSlash, then lexical clean-up: repeated '/' folded, "." components
// dropped, "x/.." folded where x is a plain name. No file-system access.
// "" stays "", and a path that reduces to nothing becomes ".".
std::string normalizePath(std::string_view path);

// "C:\x", "c:/x", "C:x": a Windows drive-letter path, which cannot be
// resolved here and is reported missing.
bool hasDriveLetter(std::string_view path);

// Absolute: begins with a separator of either kind.
bool isAbsolutePath(std::string_view path);

// Prefixes the current directory to a relative path; returns normalizePath
// of the result. Drive-letter paths are returned as toSlash(path).
std::string makeAbsolute(std::string_view path);

// Directory part including its trailing '/' ("a/b/c.src" -> "a/b/"),
// "" when the path has no separator.
std::string dirName(std::string_view path);

// File-name part after the last separator ("a\b\c.src" -> "c.src").
std::string fileName(std::string_view path);

// The path up to the last dot of the file name, '/' separators
// ("dir.x/prog" -> "dir.x/prog", "a/b.c.src" -> "a/b.c", "x" -> "x",
// ".hidden" -> ".hidden", "a\p.src" -> "a/p").
std::string baseName(std::string_view path);

// The extension including its dot (".src"), "" when there is none.
std::string extensionOf(std::string_view path);
inline bool hasExtension(std::string_view path) { return !extensionOf(path).empty(); }

// baseName(path) + ext, ext given with its dot (".o").
std::string withExtension(std::string_view path, std::string_view ext);

// dir + "/" + name with exactly one '/' between them ("" dir -> name).
std::string joinPath(std::string_view dir, std::string_view name);

// ASCII case-insensitive comparison (names from Windows projects).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The path of an existing file or directory for `path`: the path itself
// (with '/') when it exists as written, else the first match found by
// comparing each missing component case-insensitively with the entries of
// its directory (sorted, so the choice is stable). nullopt when nothing
// matches or the path has a drive letter.
std::optional<std::string> resolveCaseInsensitive(std::string_view path);

// Existence tests; they accept both separators, they do not fold case.
bool pathExists(std::string_view path);      // file, directory or other
bool isDirectory(std::string_view path);
bool isRegularFile(std::string_view path);

// Directory of the running program, without trailing '/' ("" if unknown).
std::string executableDir();

// Modification time in nanoseconds since the epoch; nullopt if missing.
std::optional<int64_t> modificationTime(std::string_view path);

// True when both exist and `a` was modified strictly after `b`.
bool isNewerThan(std::string_view a, std::string_view b);

// Directories of the PATH environment variable, in order ("" entries mean
// the current directory and are returned as ".").
std::vector<std::string> pathDirectories();

// Finds a program by a name that may carry ".exe" and any case ("KASM88.EXE",
// "Kasm88") in the given directories, in order: first the lower-case name
// without ".exe" as written, then a case-insensitive match of the name with
// or without ".exe". Only executable regular files count. nullopt if none.
std::optional<std::string> findProgram(std::string_view name,
                                       const std::vector<std::string>& dirs);

} // namespace kor
