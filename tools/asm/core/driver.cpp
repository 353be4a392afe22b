// The console program around the core: options, file names, outputs, exit status.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "tools/asm/core/assembler.h"
#include "tools/common/options.h"
#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/common/textfile.h"

namespace kasm {

namespace {

std::string usageText(const Target& t) {
  // The usage text is a format string taking one int, given 64 here; anything longer than 1023
  // characters is cut off.
  char buf[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, t.usage, 64);
#pragma GCC diagnostic pop
  return buf;
}

bool parseCount(const std::string& s, int& out) {
  const char* b = s.data();
  const char* e = b + s.size();
  long v = 0;
  auto [p, ec] = std::from_chars(b, e, v);
  // The whole string must be a decimal number from 0 to 1000000; "12x", "-1" and "" are all
  // rejected.
  if (ec != std::errc() || p != e || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

// The options into `o` and the file operands into `files`; an exit status when the program
// ends here (help, version, a bad option).
std::optional<int> readOptions(const Target& t, const std::vector<std::string>& args, std::ostream& out, Options& o,
                               std::vector<std::string>& files) {
  // Help is checked before the options are scanned, so it works even next to options that would
  // otherwise be rejected.
  if (kor::wantsHelp(args)) {
    out << usageText(t);
    out << "  -s    : Send console messages to <source>.mg1\n"
           "  -d    : Append to the error information file\n"
           "  -l    : Library module: the module name is the object file's base name\n";
    return 0;
  }
  // In this letter list, a letter followed by ':' takes a value (E, e, m); the others are flags.
  kor::OptionScanner sc(args, "lVSE:e:m:sd");
  auto usage = [&]() {
    out << usageText(t);
    out.flush();
    return 1;
  };
  for (kor::OptionScanner::Item it; sc.next(it);) {
    if (it.kind != kor::OptionScanner::Kind::Option) return usage();
    switch (it.letter) {
      case 'e':
        if (!parseCount(it.value, o.maxErrors)) return usage();
        // An error limit of 0 is stored as 9999.
        if (o.maxErrors == 0) o.maxErrors = 9999;
        break;
      case 'E':
        // A value starting with '-' is refused, so "-E" followed by another option is not taken as
        // a file name.
        if (it.value.empty() || it.value[0] == '-') return usage();
        o.errFile = it.value;
        break;
      case 'm':
        if (!parseCount(it.value, o.macroLevel)) return usage();
        break;
      case 'S': o.debug = true; break;
      case 'V':
        out << t.versionText;
        out.flush();
        return 0;
      case 's': o.capture = true; break;
      case 'd': o.append = true; break;
      case 'l': o.libMode = true; break;
      default: return usage();
    }
  }
  files = sc.operands();
  // At least one file operand is required, and only the first one is assembled.
  if (files.empty() || files[0].empty()) return usage();
  return std::nullopt;
}

// The source and the outputs named after it.
struct Paths {
  std::string source, list, object, capture;
};

Paths pathsFor(const std::string& operand) {
  Paths p;
  // The operand is made absolute. An operand with no extension gets ".src", and each output reuses
  // the source's path with its own extension; for example, "prog" gives prog.src, prog.l, prog.o
  // and prog.mg1.
  p.source = kor::makeAbsolute(operand);
  if (!kor::hasExtension(p.source)) p.source += ".src";
  p.list = kor::withExtension(p.source, ".l");
  p.object = kor::withExtension(p.source, ".o");
  p.capture = kor::withExtension(p.source, ".mg1");
  return p;
}

// An output that is also the input is refused before anything is opened.
bool outputIsSource(const Paths& p, const Options& o, std::ostream& out) {
  // The list, object and capture paths are always checked. The error file is checked only when one
  // was named with -E.
  for (const std::string* q : {&p.list, &p.object, &p.capture}) {
    if (kor::sameFile(*q, p.source)) {
      out << "Output file " << *q << " is the source file\n";
      return true;
    }
  }
  if (!o.errFile.empty() && kor::sameFile(o.errFile, p.source)) {
    out << "Output file " << o.errFile << " is the source file\n";
    return true;
  }
  return false;
}

// Commits the list and the error file, then writes the object or removes a stale one.
// Returns the exit status; what went wrong is added to `extra`.
int commitOutputs(Outputs& r, const Options& o, kor::OutputFile& list, kor::OutputFile& errInfo,
                  const std::string& errBefore, const std::string& objPath, std::string& extra) {
  int status = r.exitStatus;
  // A listing that cannot be committed also cancels the object, so an object file is never written
  // without its listing.
  if (!list.commit()) {
    extra += list.error() + "\n";
    status = 1;
    r.objectWritten = false;
  }
  if (!o.errFile.empty()) {
    // In append mode, errBefore holds the file's previous contents; it is written back ahead of
    // this run's error information.
    errInfo.write(errBefore);
    errInfo.write(r.errInfo);
    if (!errInfo.commit()) {
      extra += errInfo.error() + "\n";
      status = 1;
      r.objectWritten = false;
    }
  }
  if (r.objectWritten) {
    std::string err;
    bool written;
    {
      // The writer is scoped so that it is closed before removeStaleOutput is called on the same
      // path.
      kor::OutputFile obj(objPath);  // written to a temporary name, renamed by commit()
      written = obj.write(r.object.data(), r.object.size()) && obj.commit();
      if (!written) err = obj.error();
    }
    if (!written) {
      extra += err + "\n";
      status = 1;
      kor::removeStaleOutput(objPath);
    }
  } else {
    std::string err;
    // When no object is to be written, any object left by an earlier run is removed. Failing to
    // remove it also makes the run fail.
    if (!kor::removeStaleOutput(objPath, &err)) {
      extra += "Cannot remove objfile: " + objPath + "\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace

int runAssembler(const Target& t, const std::vector<std::string>& args, std::ostream& out) {
  // The banner is printed before the options are read, so help and version output also start with
  // it.
  std::string banner = std::string(t.banner) + "\n" + t.notice + (t.bannerTail ? t.bannerTail : "\n\n");
  out << banner;
  Options o;
  std::vector<std::string> files;
  if (std::optional<int> status = readOptions(t, args, out, o, files)) return *status;
  const Paths paths = pathsFor(files[0]);
  const std::string& source = paths.source;
  const std::string& objPath = paths.object;
  if (outputIsSource(paths, o, out)) return 1;
  // The REG environment variable, when set, supplies the register directory.
  if (const char* reg = std::getenv("REG")) o.regDir = std::string(reg);

  kor::OutputFile capture;
  std::ostream* console = &out;
  std::string captureText;
  // With -s, console text is gathered in captureText, which starts with the banner, and written to
  // the .mg1 file at the end instead of the console.
  if (o.capture) {
    if (!capture.open(paths.capture)) {
      o.capture = false;
      out << "Cannot open file " << paths.capture << "\n";
      kor::removeStaleOutput(objPath);
      return 1;
    }
    captureText = banner;
  }
  // fatalOut reports an early failure to wherever console output is going and removes any old
  // object file. It always returns exit status 1.
  auto fatalOut = [&](const std::string& msg) {
    if (o.capture) {
      capture.write(captureText + msg + "\n");
      capture.commit();
    } else {
      *console << msg << "\n";
    }
    kor::removeStaleOutput(objPath);
    return 1;
  };

  kor::OutputFile list;
  if (!list.open(paths.list)) return fatalOut(list.error());
  kor::OutputFile errInfo;
  std::string errBefore;
  if (!o.errFile.empty()) {
    if (o.append) {
      std::string e;
      // The previous error file is read before it is opened as an output, so its contents can be
      // written back ahead of the new information.
      kor::readFileBytes(o.errFile, errBefore, e);
    }
    if (!errInfo.open(o.errFile)) {
      list.discard();
      return fatalOut("Can not open file: " + o.errFile);
    }
  }

  HostFiles host;
  // The time is cut to 32 bits, unsigned, before being widened.
  int64_t now = static_cast<int64_t>(static_cast<uint32_t>(std::time(nullptr)));
  // The listing is streamed into the list file piece by piece during assembly; it is committed
  // afterwards in commitOutputs.
  Outputs r = assembleSource(t, o, host, source, now,
                             [&list](std::string_view piece) { list.write(piece); });

  std::string extra;
  int status = commitOutputs(r, o, list, errInfo, errBefore, objPath, extra);
  if (o.capture) {
    // The capture file gets the banner, the assembler's console text and any output errors, in
    // that order.
    capture.write(captureText + r.console + extra);
    if (!capture.commit()) {
      out << capture.error() << "\n";
      status = 1;
    }
  } else {
    out << r.console << extra;
  }
  out.flush();
  return status;
}

}  // namespace kasm
