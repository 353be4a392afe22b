// file:// URIs as clients send them, and back: percent escapes, normalised paths.
#pragma once

#include <string>

namespace korls {

std::string UriToPath(const std::string& uri);
std::string PathToUri(const std::string& path);

}  // namespace korls
