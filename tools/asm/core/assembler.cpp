// The two passes, the statement loop, messages, the list file and the object records.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tools/asm/core/context.h"
#include "tools/common/paths.h"
#include "tools/common/readfile.h"

namespace kasm {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte stack buffer, which holds most messages. When vsnprintf reports a longer
// result, it formats again with the copied va_list, because the first call consumed ap.
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[512];
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string s;
  if (n < 0) {
    va_end(ap2);
    return s;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    s.assign(small, static_cast<size_t>(n));
  } else {
    // n + 1 leaves room for the terminating NUL that vsnprintf writes; the resize below trims it
    // off again.
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), fmt, ap2);
    s.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return s;
}

// Formats a run-time format string (from the target description).
std::string vformat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[2048];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  if (n < 0) return {};
  // Output longer than 2047 characters is cut to what the buffer holds rather than formatted
  // again.
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Builds a ctime-style line (weekday, month, day of month, time, year, newline) in local time. The
// % 7 and % 12 keep both table lookups inside their arrays.
std::string timeText(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv {};
  localtime_r(&tt, &tmv);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return format("%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[tmv.tm_wday % 7], months[tmv.tm_mon % 12],
                tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, 1900 + tmv.tm_year);
}

const char kHexDigits[] = "0123456789ABCDEF";

// The list columns are formatted into a small buffer and appended to the list at once.
struct ListBuf {
  // Every column put before finishLine must fit in this size; only finishLine compares against
  // kSize.
  static constexpr size_t kSize = 384;
  char b[kSize];
  size_t n = 0;
  void put(char c) { b[n++] = c; }
  void put(const char* s, size_t len) {
    std::memcpy(b + n, s, len);
    n += len;
  }
  // The source text and the line end: through the buffer when they fit (one append for
  // the whole list line), else appended after what the buffer holds.
  void finishLine(std::string& s, const std::string& text) {
    // The + 1 is the newline.
    if (n + text.size() + 1 <= kSize) {
      put(text.data(), text.size());
      put('\n');
      flush(s);
    } else {
      flush(s);
      s += text;
      s += '\n';
    }
  }
  void hex2(uint8_t v) {
    b[n++] = kHexDigits[v >> 4];
    b[n++] = kHexDigits[v & 15];
  }
  // "%04lX" of a 32-bit value: at least four digits, never more than eight.
  void address(uint32_t v) {
    char d[8];
    int k = 0;
    // Digits are gathered lowest first and emitted in reverse. Example: 0x1A3 gathers 3, A, 1,
    // pads with a 0 and emits 01A3.
    do {
      d[k++] = kHexDigits[v & 15];
      v >>= 4;
    } while (v && k < 8);
    while (k < 4) d[k++] = '0';
    while (k) b[n++] = d[--k];
  }
  // "%5ld" of a positive count, two digits per step.
  void lineNo(long v) {
    // Each two-digit value 00..99 sits at offset 2 * value.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char d[24];
    int k = 24;
    unsigned long u = static_cast<unsigned long>(v);
    // Example: 1234 takes pair 34, then 12 is below 100 and takes pair 12, giving "1234"; the
    // padding loop adds one space to make " 1234".
    while (u >= 100) {
      unsigned r = static_cast<unsigned>(u % 100);
      u /= 100;
      d[--k] = kPairs[2 * r + 1];
      d[--k] = kPairs[2 * r];
    }
    if (u >= 10) {
      d[--k] = kPairs[2 * u + 1];
      d[--k] = kPairs[2 * u];
    } else {
      d[--k] = static_cast<char>('0' + u);
    }
    // Pads to five columns; a number wider than five is written whole.
    for (int j = 24 - k; j < 5; ++j) b[n++] = ' ';
    while (k < 24) b[n++] = d[k++];
  }
  void flush(std::string& s) {
    s.append(b, n);
    n = 0;
  }
};

const char* const kRule = "    --------------------------------------------------------------------";

}  // namespace

namespace {

// One source or include through the bounded reader: anything but a regular file (a
// device or FIFO may never end or never answer) is refused unopened, and a file
// larger than the limit unread. The text is the system's part of the message.
bool readSourceFile(const std::string& path, std::string& bytes, std::string& sysError) {
  std::string err;
  bool tooLarge = false;
  if (tarvik::ReadRegularFileLimited(path, tarvik::kMaxSourceFileSize, &bytes, &err, &tooLarge)) return true;
  if (tooLarge) {
    sysError = "larger than " + tarvik::SizeLimitText(tarvik::kMaxSourceFileSize);
  } else if (err == path + " is a directory") {
    sysError = std::strerror(EISDIR);
  } else {
    // "cannot open <path>: <text>", "cannot read <path>: <text>"
    const size_t at = err.find(path + ": ");
    // Keeps only the part after "<path>: "; a message not in that form is passed on whole.
    sysError = at == std::string::npos ? err : err.substr(at + path.size() + 2);
  }
  return false;
}

}  // namespace

bool HostFiles::read(const std::string& path, std::string& bytes, std::string& sysError) {
  // Tries a case-insensitive match only when the path does not exist at all, so an existing but
  // unreadable file keeps its own error.
  std::string p = kor::toSlash(path);
  if (readSourceFile(p, bytes, sysError)) return true;
  if (!kor::pathExists(p)) {
    if (auto alt = kor::resolveCaseInsensitive(p)) {
      if (readSourceFile(*alt, bytes, sysError)) return true;
    }
  }
  return false;
}

bool MemoryFiles::read(const std::string& path, std::string& bytes, std::string& sysError) {
  auto it = files.find(path);
  if (it == files.end()) {
    // The same wording the system gives for a missing file, so in-memory sources report like host
    // files.
    sysError = "No such file or directory";
    return false;
  }
  bytes = it->second;
  return true;
}

Assembler::Assembler(const Target& t, const Options& o, SourceFiles& f, std::string source, int64_t time)
    : t_(t), o_(o), files_(f), source_(std::move(source)), time_(time) {
  // A limit of zero or less turns into 9999 errors.
  if (o_.maxErrors <= 0) o_.maxErrors = 9999;
  // The list and object names follow the source path with its extension replaced.
  listPath_ = kor::withExtension(source_, ".l");
  objPath_ = kor::withExtension(source_, ".o");
}

bool Assembler::sectionIsFixed(int s) const {
  // A section number out of range counts as not fixed.
  if (s < 0 || s >= static_cast<int>(sections_.size())) return false;
  // Sections placed by `org` keep absolute addresses in their labels (the linker adds
  // nothing), so any arithmetic on them is exact.
  return sections_[s].type == kor::obj::kSecDirect && sections_[s].origin == 0;
}

const std::string& Assembler::currentDisplay() const {
  // The result is returned by reference, so a static empty string stands in while no file is open.
  static const std::string none;
  return readers_.empty() ? none : readers_.back()->display;
}

long Assembler::currentLine() const { return readers_.empty() ? 0 : readers_.back()->line; }

// Thrown out of any depth and caught in run(), which ends the assembly.
void Assembler::fatal(const std::string& msg, int status) { throw Fatal{msg, status}; }

// ---- messages ----------------------------------------------------------------------------

void Assembler::error(Err e) {
  // Only the first error of a statement is kept; replaceError overrides it, and errorRaw takes the
  // target's own number as it is.
  if (pendingError_ == 0) pendingError_ = t_.errorNumber(e);
}
void Assembler::replaceError(Err e) { pendingError_ = t_.errorNumber(e); }
void Assembler::errorRaw(int targetNo) {
  if (pendingError_ == 0) pendingError_ = targetNo;
}
void Assembler::warning(Warn w) {
  if (pendingWarning_ == 0) pendingWarning_ = number(w);
}

void Assembler::reportError(int no, const std::string& text) {
  // The count goes up first, so the number printed is this error's running number. Capture mode
  // uses the target's format with the file, an empty string and the line. The list receives the
  // message only in pass 2, the pass that writes the list.
  ++errors_;
  const char* msg = t_.errorText(no);
  if (!msg) msg = "";
  const std::string& file = currentDisplay();
  long line = currentLine();
  if (o_.capture)
    out_.console += vformat(t_.captureError, file.c_str(), "", line) + msg + "\n";
  else
    out_.console += format(" %s %ld: %s\n Error %d : %s\n", file.c_str(), line, text.c_str(), errors_, msg);
  if (pass_ == 2) out_.list += format(" *** ERROR %d: %s\n", errors_, msg);
  if (!o_.errFile.empty())
    out_.errInfo += format("   %s %ld: %s\n   ERROR %d: %s\n", file.c_str(), line, text.c_str(), errors_, msg);
}

void Assembler::reportWarning(int no, const std::string& text) {
  ++warnings_;
  const char* msg = t_.warningText(no);
  if (!msg) msg = "";
  const std::string& file = currentDisplay();
  long line = currentLine();
  // The pass 1 console form has two spaces before the source text. Warnings reach the list and the
  // error file only in pass 2.
  if (o_.capture)
    out_.console += vformat(pass_ == 1 ? t_.captureWarningPass1 : t_.captureWarningPass2, file.c_str(), "", line) +
                    msg + "\n";
  else if (pass_ == 1)
    out_.console += format(" %s %ld:  %s\n Warning %d : %s\n", file.c_str(), line, text.c_str(), warnings_, msg);
  else
    out_.console += format(" %s %ld: %s\n Warning %d : %s\n", file.c_str(), line, text.c_str(), warnings_, msg);
  if (pass_ == 2) {
    out_.list += format(" *** WARNING %d: %s\n", warnings_, msg);
    if (!o_.errFile.empty())
      out_.errInfo += format(" %s %ld: %s\n Warning %d : %s\n", file.c_str(), line, text.c_str(), warnings_, msg);
  }
}

void Assembler::reportPending(const std::string& text) {
  // Reports the warning before the error. Then both pending slots and the pass-1-only flag are
  // cleared, so the next statement starts empty.
  if (pendingWarning_) reportWarning(pendingWarning_, text);
  if (pendingError_) {
    // Pass-1-only errors are counted apart so that runPassTwo can still refuse the object when
    // pass 2 finds none.
    if (pass_ == 1 && errorIsPass1Only_) ++pass1OnlyErrors_;
    reportError(pendingError_, text);
  }
  pendingWarning_ = 0;
  pendingError_ = 0;
  errorIsPass1Only_ = false;
}

void Assembler::checkMaxErrors() {
  // Prints the message only the first time the limit is reached; stopPass_ then ends the statement
  // loop in runPass.
  if (errors_ >= o_.maxErrors && !stopPass_) {
    out_.console += " Too many errors\n";
    if (!o_.errFile.empty()) out_.errInfo += " Too many errors\n";
    stopPass_ = true;
  }
}

// ---- run ---------------------------------------------------------------------------------

Outputs Assembler::run() {
  // The order is: read the source, write the headings, add the fixed sections, run pass 1. Pass 2
  // runs only when pass 1 stayed under the error limit; otherwise only the total is reported.
  try {
    // The source must be readable before anything else is written.
    std::string sysErr;
    if (!files_.read(source_, mainText_, sysErr)) fatal(source_ + " " + sysErr);
    startOutputs();
    addFixedSections();
    runPass(1);
    if (errors_ >= o_.maxErrors) {
      reportErrorTotal();
      out_.errors = errors_;
    } else {
      runPassTwo();
    }
    out_.warnings = warnings_;
    // The exit status is the error count, clipped to 255.
    out_.exitStatus = out_.errors > 255 ? 255 : out_.errors;
  } catch (const Fatal& f) {
    std::string m = f.message;
    // A fatal message always ends in a newline. It leaves no object, and the exit status is the
    // one carried by the Fatal.
    if (m.empty() || m.back() != '\n') m += "\n";
    out_.console += m;
    if (!o_.errFile.empty()) out_.errInfo += m;
    out_.fatal = true;
    out_.objectWritten = false;
    out_.object.clear();
    out_.exitStatus = f.status;
  } catch (const std::bad_alloc&) {
    out_.console += " ERROR : Out of memory in malloc 0 bytes\nOut of memory in malloc 0 bytes\n";
    out_.fatal = true;
    out_.objectWritten = false;
    out_.exitStatus = 2;
  }
  // The list goes to the sink even after a fatal error.
  if (listSink_) flushList();
  return std::move(out_);
}

// The source's name on the console and the headings of the list and the error file.
void Assembler::startOutputs() {
  std::string base = kor::fileName(kor::baseName(source_));
  std::string ext = kor::extensionOf(source_);
  out_.console += base + ext + ":\n";
  std::string banner = std::string(t_.banner) + "\n";
  std::string when = timeText(time_);
  out_.list = vformat(t_.listHeading, when.c_str(), banner.c_str(), kRule, "Source File Name", base.c_str(),
                      ext.c_str(), "Output File Name", base.c_str(), ".o", "List File Name  ", base.c_str(), ".l");
  if (!o_.errFile.empty()) {
    out_.errInfo = vformat(t_.errInfoHeading, when.c_str(), banner.c_str(), kRule, "Source File Name",
                           base.c_str(), ext.c_str(), "Output File Name", base.c_str(), ".o",
                           "List File Name  ", base.c_str(), ".l");
    out_.errInfo += vformat(t_.errInfoTrailer, o_.errFile.c_str());
  }
}

// CODE and DATA exist before the first statement.
void Assembler::addFixedSections() {
  // Clearing makes the setup repeatable. CODE becomes section 0 and DATA section 1, each also
  // entered as a kSection symbol whose value is its number.
  sections_.clear();
  for (const char* n : {"CODE", "DATA"}) {
    Section s;
    s.name = n;
    s.no = static_cast<int>(sections_.size());
    Symbol* sym = syms_.insert(n);
    sym->kind = kSection;
    sym->value = s.no;
    sym->section = s.no;
    sections_.push_back(s);
  }
}

void Assembler::reportErrorTotal() {
  out_.console += format("Total %d Errors\n", errors_);
  if (!o_.errFile.empty()) out_.errInfo += format("Total %d Errors\n", errors_);
}

// Pass 2 writes the object as it goes; the object is kept only without errors.
void Assembler::runPassTwo() {
  // Read before pass 2, whose resetPass does not touch this count.
  int p1only = pass1OnlyErrors_;
  obj_ = std::make_unique<kor::obj::ObjectWriter>();
  // The object header needs the assembly time and the banner; a failure here is fatal.
  if (!obj_->begin(static_cast<uint32_t>(time_), t_.banner)) fatal(obj_->error());
  if (!obj_->listFile(listPath_)) fatal("List file path too long for the object file: " + listPath_);
  obj_->romSize(romSize_);
  runPass(2);
  out_.errors = errors_;
  if (errors_ >= o_.maxErrors) {
    reportErrorTotal();
    return;
  }
  // Errors that only pass 1 can see are kept: they must not leave an object.
  if (errors_ == 0 && p1only > 0) out_.errors = p1only;
  // The object is finished even with errors so that the totals can show the code size, but its
  // bytes are kept only when the count is zero.
  uint32_t total = finishObject();
  if (out_.errors == 0) {
    // The writer is done with its buffer: hand it over rather than copy it.
    out_.object = obj_->takeBytes();
    out_.objectWritten = true;
  }
  std::string totals = format("Total %ld Lines Assembled - %d Errors, %d Warnings\n", mainLines_, out_.errors,
                              warnings_);
  std::string size = format("Total code size 0x%lX\n", static_cast<unsigned long>(total));
  out_.list += "\n\n" + totals + size + "\n\n";
  out_.console += totals + size;
  if (!o_.errFile.empty()) out_.errInfo += totals + size;
}

// The object's closing records: sections, externals, publics and the module name.
// Returns the code size of the sections in use.
uint32_t Assembler::finishObject() {
  std::vector<kor::obj::SectionRecord> secs;
  uint32_t total = 0;
  for (const Section& s : sections_) {
    kor::obj::SectionRecord r;
    r.name = s.name;
    r.type = static_cast<uint32_t>(s.type);
    r.no = static_cast<uint8_t>(s.no);
    r.dirty = s.dirty ? 1 : 0;
    r.size = s.size;
    r.endOrg = s.loc;
    // The origin is recorded only for direct sections and the indirect origin only for indirect-at
    // sections; other types get 0.
    r.offset = s.type == kor::obj::kSecDirect ? s.origin : 0;
    r.org = s.loc;
    r.indirOffset = s.type == kor::obj::kSecIndirectAt ? s.indirOrigin : 0;
    secs.push_back(r);
    // Only sections marked used count; resetPass clears that mark at the start of pass 2, so the
    // total reflects pass 2.
    if (s.used) total += s.size;
  }
  std::vector<kor::obj::Symbol> ext, pub;
  for (Symbol* e : externs_) {
    kor::obj::Symbol x;
    x.name = e->name;
    x.kind = static_cast<uint32_t>(e->kind);
    x.classBits = e->cls;
    x.section = static_cast<uint32_t>(e->section);
    x.value = static_cast<uint32_t>(e->value);
    ext.push_back(x);
  }
  syms_.forEachInSlotOrder([&](const Symbol& s) {
    // A symbol is written as public only when it is used and carries the kPublic bit, in the
    // symbol table's slot order.
    if (!s.used || !(s.kind & kPublic)) return;
    kor::obj::Symbol x;
    x.name = s.name;
    x.kind = static_cast<uint32_t>(s.kind);
    x.classBits = s.cls;
    x.section = static_cast<uint32_t>(s.section);
    x.value = static_cast<uint32_t>(s.value);
    pub.push_back(x);
  });
  // In library mode the module takes the object file's name instead of the one set in the source.
  std::string module = o_.libMode ? kor::fileName(kor::baseName(objPath_)) : moduleName_;
  // A name of 32 or more characters is cut to 31, with a note on the console.
  if (module.size() >= 32) {
    out_.console += "Lib module name too long(max size 32)\n";
    module.resize(31);
  }
  if (!obj_->finish(secs, ext, pub, module)) fatal(obj_->error());
  return total;
}

void Assembler::flushList() {
  if (out_.list.empty()) return;
  (*listSink_)(out_.list);
  // Counts what has already gone to the sink, since out_.list is emptied after each hand-over.
  listFlushed_ += out_.list.size();
  out_.list.clear();
}

void Assembler::resetPass() {
  errors_ = warnings_ = 0;
  radix_ = 10;
  endFlag_ = false;
  stopPass_ = false;
  readers_.clear();
  frames_.clear();
  expansion_ = 0;
  conds_.clear();
  state_ = true;
  listing_ = true;
  // The ROM size is reset only in pass 1, so pass 2 keeps the value pass 1 ended with; runPassTwo
  // has already written it to the object.
  if (pass_ == 1) romSize_ = 65536;
  listNo_ = 0;
  mainLines_ = 0;
  inMacroDef_ = false;
  defMacro_ = -1;
  ramLoc_ = 0;
  ramOrgSeen_ = false;
  cur_ = 0;
  for (Section& s : sections_) {
    s.loc = 0;
    s.size = 0;
    // used and dirty are cleared only for pass 2, so they reflect pass 2 alone.
    if (pass_ == 2) s.used = false, s.dirty = false;
  }
  pendingError_ = pendingWarning_ = 0;
  lastDebugFile_.clear();
  for (auto* n : {"CODE", "DATA"})
    if (Symbol* s = syms_.find(n)) s->definedPass2 = pass_ == 2;
}

void Assembler::runPass(int p) {
  pass_ = p;
  // The main file was read once (run()); pass 2 rewinds pass 1's reader of it.
  std::unique_ptr<Reader> r;
  // In pass 2 the front reader is pass 1's main-file reader; resetPass drops any include readers
  // above it.
  if (!readers_.empty()) r = std::move(readers_.front());
  resetPass();
  out_.console += format(" pass %d\n", p);
  if (!o_.errFile.empty()) out_.errInfo += format(" pass %d\n", p);
  if (r) {
    r->lines.rewind();
    r->line = 0;
  } else {
    r = std::make_unique<Reader>();
    r->path = source_;
    r->display = kor::fileName(source_);
    mainSize_ = mainText_.size();
    r->lines.openBuffer(std::move(mainText_));  // the reader keeps the text for both passes
    // The moved-from string is cleared so it is left empty.
    mainText_.clear();
  }
  readers_.push_back(std::move(r));
  if (p == 2) {
    // Object output starts in section 0, CODE.
    obj_->section(0);
    // A list line is the source line plus about 25 columns, and the object takes about
    // two bytes per source byte: growing by doubling would copy each of them several
    // times over fresh pages.  Room that stays unused is never touched.
    if (!listSink_) out_.list.reserve(out_.list.size() + mainSize_ * 4 + 4096);
    obj_->expectSize(mainSize_ * 3 + 4096);
  }
  Line line;
  bool fromMacro = false, hadEol = true;
  bool mainEnded = false;
  // The loop ends on END (endFlag_), on too many errors (stopPass_), or when the main file runs
  // out.
  while (!endFlag_ && !stopPass_) {
    if (!nextLine(line, fromMacro, hadEol)) {
      mainEnded = true;
      break;
    }
    statement(line, fromMacro, hadEol);
  }
  // A pass stopped by the error limit skips the end-of-source checks.
  if (stopPass_) return;
  if (inMacroDef_) {
    error(Err::MissingEndm);
    reportPending("");
    inMacroDef_ = false;
  }
  if (mainEnded) {
    // The main file ended without END.
    warning(Warn::NoEndDirective);
    reportPending("");
  }
  // Unclosed conditionals are reported only in pass 2, so they are not counted twice.
  if (pass_ == 2 && !conds_.empty()) {
    error(Err::EndifMissingAtEnd);
    reportPending("");
  }
  checkMaxErrors();
}

bool Assembler::nextLine(Line& line, bool& fromMacro, bool& hadEol) {
  // Macro frames come before files: the innermost expansion supplies lines until its body is used
  // up, then its frame is dropped. Otherwise the innermost open file supplies lines; an exhausted
  // include is popped and the one below is tried. The result is false only when the main file
  // ends.
  for (;;) {
    if (!frames_.empty()) {
      Frame& f = frames_.back();
      const Macro& m = macros_[f.macro];
      if (f.next < m.body.size()) {
        const MacroLine& ml = m.body[f.next++];
        std::string& text = line.text;  // built in place: the line buffer keeps its capacity
        text.clear();
        size_t at = 0;
        // Each entry is (offset, length, argument index) into the stored line. Text between
        // entries is copied and the argument is put in place of the name; an index with no actual
        // argument puts nothing. Example: "ld r1,X" with X at offset 6, length 1 and args {"#5"}
        // gives "ld r1,#5".
        for (const auto& [off, len, idx] : ml.params) {
          text.append(ml.text, at, static_cast<size_t>(off) - at);
          if (idx >= 0 && static_cast<size_t>(idx) < f.args.size()) text += f.args[idx];
          at = static_cast<size_t>(off + len);
        }
        text.append(ml.text, at, std::string::npos);
        fromMacro = true;
        hadEol = true;
        macroDepthShown_ = static_cast<int>(frames_.size());
        return true;
      }
      frames_.pop_back();
      // Counts finished outermost expansions; localName appends this count, so the local labels of
      // each expansion differ.
      if (frames_.empty()) ++expansion_;
      continue;
    }
    Reader& r = *readers_.back();
    kor::TextLine& tl = textLine_;
    if (r.lines.next(tl)) {
      r.line = static_cast<long>(tl.number);
      // Only main-file lines count toward the line total.
      if (readers_.size() == 1) mainLines_ = r.line;
      line.text.swap(tl.text);  // both buffers keep their capacity for the next lines
      fromMacro = false;
      hadEol = tl.hadEol;
      macroDepthShown_ = 0;
      return true;
    }
    if (readers_.size() == 1) return false;
    readers_.pop_back();
  }
}

std::string Assembler::localName(std::string_view name) const {
  // Example: "loop" during expansion 26 becomes "loop1a".
  return std::string(name) + format("%x", static_cast<unsigned>(expansion_));
}

void Assembler::renameLocals(Stmt& st) {
  // binary_search requires localLabels_ to be sorted. A renamed token takes its text from the copy
  // kept in st.renamed.
  if (localLabels_.empty()) return;
  for (Token& t : st.toks)
    if (t.kind == Tok::Name && std::binary_search(localLabels_.begin(), localLabels_.end(), t.text))
      t.text = st.renamed.emplace_back(localName(t.text));
}

// File lines have depth 0, so they are listed whenever listing is on; macro lines are listed only
// down to the option's depth.
bool Assembler::listingOn() const { return listing_ && macroDepthShown_ <= o_.macroLevel; }

// ---- one statement -----------------------------------------------------------------------

void Assembler::statement(Line& line, bool fromMacro, bool hadEol) {
  tokenizeLine(line, currentLine());
  st_.reset();
  // The location and section are taken before the statement runs, so finishStatement charges its
  // size where it began even if the statement switches section.
  stmtLoc_ = sec().loc;
  stmtSection_ = cur_;
  stmtSize_ = 0;
  labelled_ = false;
  labelName_.clear();
  pendingError_ = pendingWarning_ = 0;
  errorIsPass1Only_ = false;
  for (const std::string& u : line.unrecognized) {
    out_.console += u;
    if (pass_ == 2 && listingOn()) out_.list += u;
  }
  if (line.tooLong && t_.lineTooLongError) error(Err::LineTooLong);
  Stmt& st = stmt_;
  buildHead(line, st);
  // Pass 1 sizes an instruction of a single possible length without its operands.
  quickSize_ = 0;
  // The quick path applies only in pass 1, in active code, outside macro definitions and for
  // undotted names. When the mnemonic has a single pass-1 size and skipOperands succeeds, the
  // operands are not parsed at all.
  if (pass_ == 1 && state_ && !inMacroDef_ && st.hasName && !st.dotted) {
    quickIndex_ = t_.isa->findMnemonic(st.name);
    const uint32_t size = quickIndex_ >= 0 ? t_.isa->passOneSize(quickIndex_) : 0;
    if (size && skipOperands(line, st)) quickSize_ = size;
  }
  if (!quickSize_) buildOperands(line, st);
  bool isEnd = false;
  // Inside a definition, endm or macend closes it and a nested macro directive is an error. Any
  // other line is recorded only in pass 1, together with where each parameter name occurs.
  if (inMacroDef_) {
    const DirInfo* d = st.hasName ? findDirective(st.name) : nullptr;
    std::string_view n = d ? st.name : std::string_view();
    if (d && (equalNoCase(n, "endm") || equalNoCase(n, "macend"))) {
      inMacroDef_ = false;
      defMacro_ = -1;
    } else if (d && (equalNoCase(n, "macro") || equalNoCase(n, "mac"))) {
      error(Err::MissingEndm);
      if (pass_ == 1) errorIsPass1Only_ = true;
    } else if (pass_ == 1 && defMacro_ >= 0) {
      Macro& m = macros_[defMacro_];
      MacroLine ml;
      ml.text = line.text;
      for (const RTok& t : line.toks()) {
        if (t.kind != Tok::Name) continue;
        std::string_view text = t.text(line.text);
        for (size_t k = 0; k < m.params.size(); ++k) {
          // A token matches a parameter by exact text, and only the first matching parameter is
          // recorded.
          if (text == m.params[k]) {
            size_t nameLen = text.size();
            ml.params.emplace_back(t.off, static_cast<int>(nameLen), static_cast<int>(k));
            break;
          }
        }
      }
      m.body.push_back(std::move(ml));
    }
  } else if (!state_) {
    const DirInfo* d = st.hasName ? findDirective(st.name) : nullptr;
    // In a false block only the conditional directives run, so nesting and else/endif are still
    // tracked.
    if (d && (equalNoCase(st.name, "if") || equalNoCase(st.name, "ifdef") || equalNoCase(st.name, "ifndef") ||
              equalNoCase(st.name, "else") || equalNoCase(st.name, "endif"))) {
      st_.mode = d->mode;
      Stmt unlabelled = st;  // labels inside a false block are not defined
      unlabelled.hasLabel = false;
      directive(*d, unlabelled, line);
    }
  } else if (st.hasLabel || st.hasName || !st.ops.empty()) {
    if (fromMacro) renameLocals(st);
    handle(st, line, fromMacro, isEnd);
  }
  // A last line without a newline is an error unless it is END, comes from a macro, or is blank.
  if (!hadEol && !isEnd && !fromMacro && line.text.find_first_not_of(" \t") != std::string::npos)
    error(Err::NewLineBeforeEndOfFile);
  finishStatement(line, st);
}

void Assembler::finishStatement(const Line& line, const Stmt&) {
  Section& s = sections_[stmtSection_];
  // The size is added to the section current when the statement began.
  if (stmtSize_ > 0) {
    s.loc += stmtSize_;
    s.size += stmtSize_;
    s.used = true;
    s.dirty = true;
  }
  stmtListed_ = false;
  if (pass_ == 2) {
    stmtListed_ = listingOn();
    if (stmtListed_) listStatement(line);
    // Object records are written only in pass 2, whether or not the line is listed.
    writeObjectRecords();
  }
  if (!notes_.empty()) {
    out_.console += notes_;
    if (pass_ == 2 && stmtListed_) out_.list += notes_;
    notes_.clear();
  }
  // The pending message is reported with the source text, after the list line it belongs to.
  reportPending(line.text);
  // The ROM limit is checked after the section has grown by this statement.
  if (pass_ == 2 && stmtSize_ > 0 && s.size > romSize_) reportError(t_.errorNumber(Err::RomsizeExceed), line.text);
  checkMaxErrors();
  // With a sink attached, the list is handed over in pieces instead of held whole.
  if (listSink_ && out_.list.size() >= kListPiece) flushList();
}

// ---- list file ---------------------------------------------------------------------------

void Assembler::listStatement(const Line& line) {
  std::string& L = out_.list;
  ++listNo_;
  ListBuf B;
  // Each list line opens with the line number in five columns and two spaces; the rest depends on
  // the statement's mode.
  B.lineNo(listNo_);
  B.put("  ", 2);
  bytePos_.clear();
  const std::string& text = line.text;
  static const char kBlank12[] = "            ";
  static const char* const pads[] = {"            ", "         ", "      ", "   ", ""};
  switch (st_.mode) {
    case Mode::Location:
      addrPos_ = static_cast<uint32_t>(listPos(B.n));
      B.address(st_.address);
      B.put("  ", 2);
      B.put(kBlank12, 12);
      B.finishLine(L, text);
      return;
    case Mode::Code: {
      addrPos_ = static_cast<uint32_t>(listPos(B.n));
      B.address(st_.address);
      B.put("  ", 2);
      // A block shows one or two fill bytes and its count in brackets, then the source text.
      if (st_.block) {
        B.flush(L);
        if (st_.fill.size() == 1)
          L += format(" %02X  ", st_.fill[0]);
        else
          L += format(" %02X%02X", st_.fill[0], st_.fill.size() > 1 ? st_.fill[1] : 0);
        L += format("[%5u]", st_.blockSize);
        L += text;
        break;
      }
      size_t n = st_.code.size();
      // Up to four bytes fit on the source's own line; pads keeps the text column aligned, so two
      // bytes add 6 spaces.
      if (n <= 4) {
        for (size_t i = 0; i < n; ++i) {
          B.put(' ');
          bytePos_.push_back(static_cast<uint32_t>(listPos(B.n)));
          B.hex2(st_.code[i]);
        }
        B.put(pads[n], 3 * (4 - n));
        B.finishLine(L, text);
        return;
      }
      // Longer code goes four bytes per row. The source text follows the first row, and each
      // further row starts with a newline and 13 spaces.
      B.flush(L);
      for (size_t i = 0; i < n; ++i) {
        B.put(' ');
        bytePos_.push_back(static_cast<uint32_t>(listPos(B.n)));
        B.hex2(st_.code[i]);
        if (i % 4 == 3 && i + 1 < n) {
          B.flush(L);
          if (i == 3) L += text;
          L += "\n             ";
        }
      }
      B.flush(L);
      break;
    }
    case Mode::Value: {
      B.put(kBlank12, 6);
      size_t n = st_.value.size();
      // At most four value bytes are shown; the positions of the first two are kept.
      for (size_t i = 0; i < n && i < 4; ++i) {
        B.put(' ');
        if (i < 2) valuePos_[i] = static_cast<uint32_t>(listPos(B.n));
        B.hex2(st_.value[i]);
      }
      size_t shown = n > 4 ? 4 : n;
      B.put(pads[shown], 3 * (4 - shown));
      B.finishLine(L, text);
      return;
    }
    case Mode::MacroCall:
      B.put(kBlank12, 6);
      B.flush(L);
      // Macro calls show their depth in angle brackets, and conditionals (below) in square
      // brackets.
      L += format(" <%02X>       ", st_.depth & 0xFF);
      L += text;
      break;
    case Mode::Cond:
      B.put(kBlank12, 6);
      B.flush(L);
      L += format(" [%02X]       ", st_.depth & 0xFF);
      L += text;
      break;
    case Mode::Source:
      B.put(kBlank12, 6);
      B.put(kBlank12, 12);
      B.finishLine(L, text);
      return;
  }
  // The cases that break out of the switch end their line here; the others have already ended it
  // through finishLine.
  L += '\n';
}

}  // namespace kasm
