// The package version, for the --version of every console program of the
// package (the tool chain keeps its own historic version texts).
#pragma once

#include <ostream>
#include <string_view>

namespace kor {

inline constexpr std::string_view kPackageVersion = KOR_PACKAGE_VERSION;

// "korrun (tarvik) 1.0.0": the program's name, the package and its version.
inline void PrintPackageVersion(std::ostream& out, std::string_view program) {
  out << program << " (tarvik) " << kPackageVersion << '\n';
}

}  // namespace kor
