#include "ide/lang/uri.h"

#include <cctype>
#include <filesystem>

namespace korls {

std::string UriToPath(const std::string& uri) {
  std::string s = uri;
  if (s.rfind("file://", 0) == 0) s.erase(0, 7);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape is decoded only when two hex digits follow the '%'. For example, "%20" becomes a
    // space. A lone or malformed '%' is kept as written.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  if (out.empty() || out[0] != '/') out = "/" + out;  // "untitled:x" and the like
  // lexical normalisation folds "a/./b/../c" to "a/c" without touching the disk.
  return std::filesystem::path(out).lexically_normal().string();
}

std::string PathToUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    // Every other byte is escaped in upper-case hex, one escape per byte. For example, a space
    // becomes "%20" and each byte of a multi-byte character gets its own escape.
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

}  // namespace korls
