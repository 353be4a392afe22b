#include "ide/korprog/serial.h"

#include "ide/workspace/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ide/korprog/image.h"

namespace tarvik {

namespace {

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ',') out.push_back(cur), cur.clear();
    else cur += c;
  }
  out.push_back(cur);
  return out;
}

std::optional<std::uint64_t> number(const std::string& t, int base) {
  if (t.empty() || t[0] == '-' || t[0] == '+') return std::nullopt;
  std::string s = t;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2), base = 16;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, base);
  if (errno || s.empty() || *end) return std::nullopt;
  return v;
}

}  // namespace

std::optional<SerialSpec> SerialSpec::Parse(const std::string& text, std::string* error) {
  const std::vector<std::string> f = splitCommas(text);
  if (f.size() < 3 || f.size() > 5) {
    *error = "--serial needs ADDR,WIDTH,START[,STEP][,FORMAT]";
    return std::nullopt;
  }
  SerialSpec s;
  const auto addr = number(f[0], 16), width = number(f[1], 10), start = number(f[2], 10);
  if (!addr || *addr > 0xFFFF) {
    *error = "--serial: ADDR must be a hexadecimal address up to FFFF";
    return std::nullopt;
  }
  if (!width || *width < 1 || *width > 8 || *addr + *width - 1 > 0xFFFF) {
    *error = "--serial: WIDTH must be 1 to 8 bytes inside the program memory";
    return std::nullopt;
  }
  if (!start) {
    *error = "--serial: START must be a number";
    return std::nullopt;
  }
  s.address = static_cast<std::uint32_t>(*addr);
  s.width = static_cast<int>(*width);
  s.start = *start;
  std::size_t i = 3;
  if (f.size() > i) {
    if (const auto step = number(f[i], 10)) {
      if (*step == 0) {
        *error = "--serial: STEP must be 1 or more";
        return std::nullopt;
      }
      s.step = *step;
      ++i;
    }
  }
  if (f.size() > i) {
    const std::string& fmt = f[i++];
    if (fmt == "le") s.format = Format::Le;
    else if (fmt == "be") s.format = Format::Be;
    else if (fmt == "bcd") s.format = Format::Bcd;
    else if (fmt == "ascii") s.format = Format::Ascii;
    else {
      *error = "--serial: FORMAT must be le, be, bcd or ascii, not \"" + fmt + "\"";
      return std::nullopt;
    }
  }
  if (i != f.size()) {
    *error = "--serial needs ADDR,WIDTH,START[,STEP][,FORMAT]";
    return std::nullopt;
  }
  if (!s.Encode(s.start)) {
    *error = "--serial: START does not fit in " + f[1] + " bytes";
    return std::nullopt;
  }
  return s;
}

std::optional<std::vector<std::uint8_t>> SerialSpec::Encode(std::uint64_t n) const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width));
  const std::uint64_t base = format == Format::Bcd ? 100 : format == Format::Ascii ? 16 : 256;
  // Digits (bytes, BCD pairs or hex characters) from the least significant.
  for (int i = 0; i < width; ++i) {
    const auto d = static_cast<std::uint8_t>(n % base);
    n /= base;
    std::uint8_t b = d;
    if (format == Format::Bcd) b = static_cast<std::uint8_t>((d / 10) << 4 | d % 10);
    if (format == Format::Ascii) b = static_cast<std::uint8_t>(d < 10 ? '0' + d : 'A' + d - 10);
    // Little-endian puts the least significant first; the others last.
    out[format == Format::Le ? static_cast<std::size_t>(i) : static_cast<std::size_t>(width - 1 - i)] = b;
  }
  if (n != 0) return std::nullopt;
  return out;
}

std::string DefaultSerialStatePath(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path dir = ".";
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) dir = x;
  else if (const char* h = std::getenv("HOME"); h && *h) dir = fs::path(h) / ".local" / "state";
  fs::path file = name.empty() ? fs::path("default") : fs::path(name);
  file += ".serial";
  return (dir / "tarvik" / "serial" / file).string();
}

template <class F>
bool SerialCounter::locked(F&& change, std::string* error) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // The state file itself is replaced by each write; the lock lives beside it.
  const std::string lockPath = path_ + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot lock the serial state " + lockPath + ": " + std::strerror(errno);
    return false;
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = "cannot lock the serial state " + lockPath + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
  }
  State st;
  st.next = spec_.start;
  bool ok = true;
  if (std::ifstream in(path_); in) {
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "next") {
        const auto n = number(value, 10);
        if (!n) ok = false;
        else st.next = *n;
      } else if (key == "free") {
        std::istringstream s(value);
        std::string item;
        while (std::getline(s, item, ','))
          if (const auto n = number(item, 10)) st.free.push_back(*n);
          else if (!item.empty()) ok = false;
      }
    }
    if (!ok) *error = "the serial state " + path_ + " cannot be read: fix or remove it";
  }
  if (ok && change(st)) {
    std::ostringstream out;
    out << "# korprog serial numbers: the next one, and those handed back by parts that failed\n";
    out << "next=" << st.next << "\n";
    if (!st.free.empty()) {
      out << "free=";
      for (std::size_t i = 0; i < st.free.size(); ++i) out << (i ? "," : "") << st.free[i];
      out << "\n";
    }
    ok = WriteFileAtomic(path_, out.str(), error);
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

std::optional<std::uint64_t> SerialCounter::Take(std::string* error) {
  std::uint64_t taken = 0;
  bool fits = true;
  const bool ok = locked(
      [&](State& st) {
        if (!st.free.empty()) {
          const auto it = std::min_element(st.free.begin(), st.free.end());
          taken = *it;
          st.free.erase(it);
        } else {
          taken = st.next;
          st.next += spec_.step;
        }
        fits = spec_.Encode(taken).has_value();
        return fits;
      },
      error);
  if (ok && !fits) {
    *error = "serial number " + std::to_string(taken) + " does not fit in " + std::to_string(spec_.width) +
             " bytes";
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return taken;
}

bool SerialCounter::GiveBack(std::uint64_t n, std::string* error) {
  return locked(
      [&](State& st) {
        if (std::find(st.free.begin(), st.free.end(), n) == st.free.end()) st.free.push_back(n);
        return true;
      },
      error);
}

}  // namespace tarvik
