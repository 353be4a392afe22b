// The command line: options, the usage text, and the name lists read with -f and -B.
#include "tools/link/linker_internal.h"

#include "tools/common/options.h"
#include "tools/common/paths.h"
#include "tools/common/textfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kor::link::internal {

// The usage text after the program-name lines of the target.
const char* const kUsageBody =
    " -b      : Generate "
    "Binary File         \n -Bxxx   : Read Input Libraries from File xxx\n -cx     : Code File "
    "Format\n       -cs : Halvern Hex Format (default)\n       -ci : Extended Intel Hex Format\n "
    "-Cxx    : Fill Blanks in Binary File with Hexadecimal xx (default FF)\n -fxxx   : Read Input "
    "Obj Files From xxx    \n -g      : Generate Debug Info File \n -Lxxx   : Library File Name    "
    "        \n -m      : Generate Map File\n -M      : Generated Merged List File   \n -oxxx   : "
    "Specified Output File\n -O      : Allow Overlay                \n -q      : Quiet Mode      \n "
    "-S      : Output KLO Format Debugging Info File\n -V      : Display Version\n";


// Formats into a 1024-byte buffer; a longer result uses the returned length n to size a second
// buffer, with the argument list started again because the first vsnprintf consumed it. A negative
// n gives an empty string.
std::string fmt(const char* f, ...) {
  va_list a;
  va_start(a, f);
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, f, a);
  va_end(a);
  if (n < 0) return {};
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::string s(size_t(n) + 1, '\0');
  va_start(a, f);
  std::vsnprintf(s.data(), s.size(), f, a);
  va_end(a);
  s.resize(size_t(n));
  return s;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int Linker::parseOptions(const std::vector<std::string>& args) {
  // The first argument is the program name and is skipped; letters followed by ':' in the option
  // string take a value.
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  OptionScanner sc(words, "bVmMqOgSf:o:L:c:B:C:s");
  bool libListSeen = false;
  for (OptionScanner::Item it; sc.next(it);) {
    // Any item the scanner does not report as an option prints the usage and ends with 1.
    if (it.kind != OptionScanner::Kind::Option) {
      usage();
      return 1;
    }
    switch (it.letter) {
      case 'b': optBinary_ = true; break;
      case 'm': optMap_ = true; break;
      case 'M': optMerged_ = true; break;
      case 'q': optQuiet_ = true; break;
      case 'O': optOverlay_ = true; break;
      case 'g': optDebug_ = true; break;
      case 'S': optSit_ = true; break;
      case 's': optCapture_ = true; break;
      case 'V':
        print(fmt(" %s\n", target_.versionText));
        // Returns 0 at once, so options after -V are not read.
        return 0;
      case 'f': objListFile_ = it.value; break;
      case 'o': outputName_ = it.value; break;
      case 'B':
        libListFile_ = it.value;
        libListSeen = true;
        break;
      case 'L':
        // -L after -B is refused with an error; -L names given before -B are kept, and the -B
        // file's names are added after them.
        if (libListSeen) {
          error("Cannot read library after library list file assigned. Add this lib into lib "
                "list file use -B\n");
          break;
        }
        if (libNames_.size() > kMaxLibraries)
          fatal(fmt("Too many libraries. MAX number is %zu. \nUse -B to let the linker read from "
                    "file\n", kMaxLibraries));
        libNames_.push_back(it.value);
        break;
      case 'c':
        if (it.value == "s") intel_ = false;
        else if (it.value == "i") intel_ = true;
        else {
          usage();
          return 1;
        }
        break;
      case 'C': {
        // One to eight hex digits are taken, but only the low byte is kept, so "1FF" fills with
        // FF.
        bool ok = !it.value.empty() && it.value.size() <= 8;
        for (char ch : it.value) ok = ok && isHexDigit(ch);
        if (!ok) {
          print(fmt("Invalid Value:%s; Use Hexdecimal!", it.value.c_str()));
          print("\n");
          usage();
          return 1;
        }
        fill_ = uint8_t(std::stoul(it.value, nullptr, 16));
        break;
      }
    }
  }
  for (const auto& w : sc.operands()) objNames_.push_back(w);
  // -2 means linking goes on; 0 and 1 are exit codes for the caller to return.
  return -2;  // go on
}

// Separators become slashes; a path that does not exist is retried without regard to case, and
// failing that the slash form is returned and the later open reports the error.
std::string Linker::findInput(const std::string& name) {
  std::string p = toSlash(name);
  if (pathExists(p)) return p;
  if (auto r = resolveCaseInsensitive(p)) return *r;
  return p;
}

std::vector<std::string> Linker::readNameList(const std::string& path) {
  std::string bytes, e;
  if (!readFileBytes(findInput(path), bytes, e))
    fatal(fmt("Cannot open file %s.", path.c_str()), std::strerror(errno));
  // Names are the words of the file, split by splitWords.
  return splitWords(bytes);
}

}  // namespace kor::link::internal
