/*
 * Path helpers for the tools. The text functions treat both '/' and '\\' as separators and hand
 * back '/'. The file-system queries go through stat, directory listings, /proc/self/exe and the
 * PATH variable. resolveCaseInsensitive and findProgram combine the two: they look for a name as
 * spelled first, then scan directories for entries that differ only in case, sorting the matches
 * so the pick does not depend on directory order.
 */
#include "tools/common/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kor {

static bool isSep(char c) { return c == '/' || c == '\\'; }

std::string toSlash(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool hasDriveLetter(std::string_view path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && isSep(path[0]); }

// Splits on any run of separators and drops the empty pieces, so "/a//b\\c/" gives {"a","b","c"}.
// Whether the path was absolute is checked by the caller, not here.
static std::vector<std::string> components(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSep(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !isSep(s[j])) ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string normalizePath(std::string_view path) {
    if (path.empty()) return {};
    bool abs = isAbsolutePath(path);
    std::vector<std::string> kept;
    for (auto& c : components(path)) {
        if (c == ".") continue;
        if (c == "..") {
            // ".." cancels the previous kept component unless that is itself "..". In a relative
            // path the leading ".." are kept: "../a/../../b" keeps "..", then "a", drops "a",
            // keeps "..", then "b", giving "../../b".
            if (!kept.empty() && kept.back() != "..") { kept.pop_back(); continue; }
            if (abs) continue; // "/.." is "/"
        }
        kept.push_back(std::move(c));
    }
    std::string out = abs ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    // A relative path that cancels out entirely ("a/..") becomes "." rather than "". An absolute
    // one keeps at least "/".
    return out.empty() ? "." : out;
}

std::string makeAbsolute(std::string_view path) {
    // A drive-letter path counts as absolute and only has its backslashes turned; it is not
    // normalized.
    if (hasDriveLetter(path)) return toSlash(path);
    if (isAbsolutePath(path)) return normalizePath(path);
    char buf[PATH_MAX];
    // When getcwd fails (for instance a directory deeper than PATH_MAX) the path is joined to "."
    // and the result stays relative.
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : ".";
    return normalizePath(cwd + "/" + std::string(path));
}

static size_t fileStart(std::string_view s) {
    // Returns the index just past the last separator: 0 when there is none, and size() when the
    // path ends in a separator.
    size_t i = s.size();
    while (i > 0 && !isSep(s[i - 1])) --i;
    return i;
}

// Keeps the trailing separator, so "src/a.c" gives "src/" and "a.c" gives "". A caller can
// therefore prepend the result directly to a file name.
std::string dirName(std::string_view path) { return toSlash(path.substr(0, fileStart(path))); }

std::string fileName(std::string_view path) { return std::string(path.substr(fileStart(path))); }

// Position of the extension's dot, or npos.
static size_t extensionDot(std::string_view s) {
    size_t start = fileStart(s);
    std::string_view name = s.substr(start);
    // Names made only of dots have no extension. Neither does a name whose only dot is its first
    // character (".profile"). "a.tar.gz" yields ".gz".
    if (name.find_first_not_of('.') == std::string_view::npos) return std::string_view::npos; // ".", ".."
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    return start + dot;
}

std::string baseName(std::string_view path) {
    size_t dot = extensionDot(path);
    // Only the extension is cut and the directory stays: "src\\a.c" gives "src/a".
    return toSlash(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string extensionOf(std::string_view path) {
    size_t dot = extensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string withExtension(std::string_view path, std::string_view ext) {
    return baseName(path) + std::string(ext);
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string d = toSlash(dir);
    // An empty dir returns name unchanged, leading separators included. Otherwise those separators
    // are stripped, so joinPath("/usr", "/bin") gives "/usr/bin" and not an absolute "/bin".
    if (d.empty()) return std::string(name);
    while (!name.empty() && isSep(name[0])) name.remove_prefix(1);
    if (d.back() != '/') d += '/';
    return d + std::string(name);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

static bool statPath(std::string_view path, struct stat& st) {
    std::string s = toSlash(path);
    // An empty path is reported as missing without calling stat.
    return !s.empty() && ::stat(s.c_str(), &st) == 0;
}

bool pathExists(std::string_view path) {
    struct stat st;
    return statPath(path, st);
}

bool isDirectory(std::string_view path) {
    struct stat st;
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool isRegularFile(std::string_view path) {
    struct stat st;
    return statPath(path, st) && S_ISREG(st.st_mode);
}

std::optional<std::string> resolveCaseInsensitive(std::string_view path) {
    if (path.empty() || hasDriveLetter(path)) return std::nullopt;
    std::string s = toSlash(path);
    // An existing path is returned as spelled (with '/' separators), without any directory scans.
    if (pathExists(s)) return s;
    std::string cur = isAbsolutePath(s) ? "/" : "";
    const std::vector<std::string> comps = components(s);
    for (size_t ci = 0; ci < comps.size(); ++ci) {
        const std::string& comp = comps[ci];
        // Inside the path only a directory can lead on.
        const bool needDir = ci + 1 < comps.size();
        std::string candidate = cur.empty() ? comp : joinPath(cur, comp);
        // "." and ".." are accepted untested. A component that exists as spelled needs no scan. An
        // inner component must be a directory to lead on.
        if (comp == "." || comp == ".." || (needDir ? isDirectory(candidate) : pathExists(candidate))) {
            cur = std::move(candidate);
            continue;
        }
        DIR* d = ::opendir(cur.empty() ? "." : cur.c_str());
        if (!d) return std::nullopt;
        std::vector<std::string> matches;
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != ".." && equalsIgnoreCase(n, comp)) matches.emplace_back(n);
        }
        ::closedir(d);
        if (matches.empty()) return std::nullopt;
        // Among the case-insensitive matches the first in sorted order wins. For an inner
        // component it must also be a directory; for the last component any matching entry will
        // do.
        std::sort(matches.begin(), matches.end());
        std::string pick;
        for (const auto& m : matches) {
            std::string full = cur.empty() ? m : joinPath(cur, m);
            if (!needDir || isDirectory(full)) { pick = std::move(full); break; }
        }
        if (pick.empty()) return std::nullopt;
        cur = std::move(pick);
    }
    // Catches paths where an accepted "." or ".." leads nowhere.
    if (!pathExists(cur)) return std::nullopt;
    return cur;
}

std::string executableDir() {
    char buf[PATH_MAX];
    // readlink does not add a terminator, so the returned length bounds the string. The trailing
    // '/' that dirName keeps is then dropped, except when the directory is the root "/".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string dir = dirName(std::string_view(buf, static_cast<size_t>(n)));
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::optional<int64_t> modificationTime(std::string_view path) {
    struct stat st;
    if (!statPath(path, st)) return std::nullopt;
    // Nanoseconds in one number: 2 s and 500 ns give 2000000500.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool isNewerThan(std::string_view a, std::string_view b) {
    auto ta = modificationTime(a), tb = modificationTime(b);
    // False when either file is missing.
    return ta && tb && *ta > *tb;
}

std::vector<std::string> pathDirectories() {
    std::vector<std::string> out;
    const char* env = std::getenv("PATH");
    if (!env) return out;
    std::string_view p = env;
    for (;;) {
        size_t c = p.find(':');
        std::string_view d = p.substr(0, c);
        // An empty PATH entry, including a leading or trailing colon, stands for the current
        // directory. "/bin::" gives {"/bin", ".", "."}.
        out.emplace_back(d.empty() ? "." : std::string(d));
        if (c == std::string_view::npos) break;
        p.remove_prefix(c + 1);
    }
    return out;
}

static bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findProgram(std::string_view name, const std::vector<std::string>& dirs) {
    std::string plain = fileName(name);
    // Drops a trailing ".exe" in any case. The size > 4 test keeps a name that is only ".exe" from
    // becoming empty.
    if (plain.size() > 4 && equalsIgnoreCase(std::string_view(plain).substr(plain.size() - 4), ".exe"))
        plain.resize(plain.size() - 4);
    if (plain.empty()) return std::nullopt;
    std::string lower = plain;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& dir : dirs) {
        // The lowercased name is tried first without reading the directory. After that, entries
        // equal to the name or to name + ".exe" in any case are checked in sorted order.
        std::string exact = joinPath(dir, lower);
        if (isExecutableFile(exact)) return exact;
        DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
        if (!d) continue;
        std::vector<std::string> matches;
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (equalsIgnoreCase(n, plain) || equalsIgnoreCase(n, plain + ".exe")) matches.emplace_back(n);
        }
        ::closedir(d);
        std::sort(matches.begin(), matches.end());
        for (const auto& m : matches) {
            std::string full = joinPath(dir, m);
            if (isExecutableFile(full)) return full;
        }
    }
    return std::nullopt;
}

} // namespace kor
