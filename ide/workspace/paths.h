// File names of the installation and of files written on Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

// Backslashes become slashes; nothing else changes.
std::string ToSlashes(std::string_view path);
// "C:..." — a drive letter, which cannot be resolved here.
bool HasDriveLetter(std::string_view path);
bool FileExists(const std::string& path);
bool DirExists(const std::string& path);
std::string DirName(const std::string& path);   // "" for a bare name
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
// The path made absolute against the current directory, then normalized.
std::string AbsolutePath(const std::string& path);
// Drops "." components and folds "x/.." pairs (no file system access).
std::string NormalizePath(const std::string& path);

// The real name of `path`: itself when it exists as written, otherwise the
// entry of each directory level whose name matches without regard to case.
// Empty when nothing matches (or the path holds a drive letter).
std::string FindFileNoCase(const std::string& path);

// Names in `dir` that match `pattern` ('?' one character, '*' any run) without
// regard to case, sorted without regard to case. Plain files only.
std::vector<std::string> ListMatching(const std::string& dir, std::string_view pattern);
bool WildcardMatchNoCase(std::string_view pattern, std::string_view name);

// Directory of the running program.
std::string ProgramDir();
// TARVIK_ROOT when set, else the parent of the directory of the running program.
std::string InstallationRoot();
// $XDG_CONFIG_HOME/tarvik, else $HOME/.config/tarvik.
std::string UserConfigDir();
// Creates the directory and its parents; true when it exists afterwards.
bool MakeDirs(const std::string& path);
// Copies a file through a temporary name; false with *error on failure.
bool CopyFileAtomic(const std::string& from, const std::string& to, std::string* error);

// Serial ports found on this machine: USB serial adapters first
// (/dev/ttyUSB*, /dev/ttyACM*), then /dev/ttyS* that have a UART behind them.
std::vector<std::string> FindSerialPorts();
// The first USB serial port found, else "SIM" (the built-in simulated emulator).
std::string DefaultPortName();

}  // namespace tarvik
