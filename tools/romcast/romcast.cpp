/*
 * Converts hex files into ROM image files sized by the target device; it also checks such images'
 * sums, fills unused ROM space and merges a program with a font. run wraps a Runner, whose exec
 * prints the title and calls readOptions to set the mode and option state. The positional words
 * then give the device (setDevice) and the inputs; several inputs are first joined into one .tmp
 * file. runMode then hands off to the mode's worker. Every worker loads data through readPass into
 * the shared image_, sum_ and maxEnd_, then renders image_ through hex::Writer and commits it with
 * writeFile.
 */
#include "tools/romcast/romcast.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>
#include <span>
#include <sstream>

#include "tools/common/hexrec.h"
#include "tools/common/options.h"
#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/common/textfile.h"
#include "tools/romcast/device.h"

namespace kor::romcast {
namespace {

constexpr const char* kTitle = "romcast - hex to ROM converter";
constexpr const char* kRevision = "Rev 1.00";
// Largest ROM size exec accepts, checked once the device, or the size given with u or r, is known.
constexpr std::uint32_t kMaxRom = 0x100000;
// Work file for split, placed in env_.workDir and removed once it has been read back.
constexpr const char* kWorkFile = "t_m_p_t.obj";

enum class Mode { None, Make, FixSize, Checksum, Fill, BlockFill, Merge };

// An inclusive address range, start..end, and the byte value a /b option fills it with.
struct Block {
  std::uint32_t start, end;
  std::uint8_t value;
};

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// The fixed buffer cuts the output at 1023 characters.
std::string format(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// An argument that ends a block list: the next option or a device name of
// either family.
bool endsBlockList(const std::string& w) {
  // Hex numbers never begin with Q or V, so a device name of either family, or any word starting
  // with '/' or '-', can end the list without ambiguity.
  return !w.empty() && std::string_view("/-QqVv").find(w[0]) != std::string_view::npos;
}

// Parses a hex number; false on an empty text or a non-hex character. Values
// are saturated well above any ROM address.
bool parseHex(const std::string& s, std::uint32_t& v) {
  if (s.empty()) return false;
  v = 0;
  for (char c : s) {
    if (!isHexDigit(c)) return false;
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
    // Once v passes 0FFFFFFFH another digit would overflow 32 bits, so v sticks at FFFFFFFFH:
    // "123456789" gives FFFFFFFFH, which then fails the later range checks.
    v = v > 0x0FFFFFFF ? 0xFFFFFFFF : v * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

// A path as given, or its case-insensitive match when it does not exist as written.
std::string resolved(const std::string& path) {
  if (auto r = resolveCaseInsensitive(path)) return *r;
  return path;
}

// Address folding of the 51K parts: each 256-address page holds 64 ROM bytes.
std::uint32_t fold51(std::uint32_t a, std::uint32_t romSize) {
  // Bits 0..5 keep the offset within the page and bits 8..11 pick one of 16 pages, each packed
  // into 64 bytes: 0312H gives 12H | 3 << 6 = D2H. For ROMs of 200H bytes or less, 0F00H..0F3FH is
  // first masked to 0700H..073FH, so 0F05H lands at 1C5H, inside the 512 bytes.
  if (romSize <= 0x200 && a >= 0x0F00 && a <= 0x0F3F) a &= 0x73F;
  return (a & 0x3F) | (((a >> 8) & 0xF) << 6);
}

class Runner {
 public:
  explicit Runner(const Environment& env) : env_(env) {}
  int exec(const std::vector<std::string>& args);

 private:
  enum class Layout { Plain, Interleaved, SumOnly };

  std::ostream& con() { return *env_.out; }
  // con always writes to the console, while msg and errs switch to the log file once -o has opened
  // it.
  std::ostream& msg() { return log_.is_open() ? static_cast<std::ostream&>(log_) : *env_.out; }
  std::ostream& errs() { return log_.is_open() ? static_cast<std::ostream&>(log_) : *env_.err; }
  // Every error line takes the form " ERROR : <m>" and gives the run status 1.
  int fatal(const std::string& m) {
    errs() << " ERROR : " << m << "\n";
    errs().flush();
    return 1;
  }
  int usage(std::ostream& os, int status);
  int parseSize(const std::string& v, bool user);
  int parseBlocks(const std::string& first, OptionScanner& sc);
  int readOptions(OptionScanner& sc);
  int setDevice(const std::string* deviceName);
  int runMode(const std::vector<std::string>& args, const std::vector<std::string>& inputs,
              const std::string& joined);

  int readPass(const std::string& path, Layout layout);
  // In the interleaved layout each group of 32 addresses takes 64 image bytes, 32 code and then 32
  // attribute. Address 45H maps to 2 * 64 + 5 = 85H, and its attribute to A5H.
  std::uint32_t codeIndex(std::uint32_t a) const { return 64 * (a / 32) + a % 32; }
  std::string renderImage(bool interleaved, std::uint64_t& sum) const;
  int writeFile(const std::string& path, std::string_view text);
  int joinInputs(const std::vector<std::string>& inputs, const std::string& tmp);
  int convert(const std::string& input, const std::string& objName);
  int split(const std::string& baseName);
  int checksumMode(const std::string& path);
  int fillMode(const std::string& lastArg);
  int mergeMode(const std::string& program, const std::string& font);
  void checksumLine(std::uint64_t sum) {
    msg() << format("           Check-sum : %04X\n", static_cast<unsigned>(sum & 0xFFFF));
  }

  const Environment& env_;
  std::ofstream log_;

  // Set by readOptions and setDevice and read by the workers; dev_ holds the decoded or user-given
  // device.
  Mode mode_ = Mode::None;
  bool noSizeCheck_ = false, split_ = false, userSize_ = false, fixSize_ = false,
       checksumAsked_ = false;
  std::uint32_t sizeValue_ = 0;  // r/u value in bytes
  // The /f value as text and as the byte written into empty code slots; both default to FFH.
  std::string fillCode_ = "ff";
  std::uint8_t fillByte_ = 0xFF;
  std::vector<Block> blocks_;
  DeviceInfo dev_;

  // One reading pass.
  std::vector<std::uint8_t> image_;
  // sum_ adds every data byte read, even bytes beyond the ROM that x lets through and the image
  // drops. maxEnd_ is the highest record end seen.
  std::uint64_t sum_ = 0;
  std::uint32_t maxEnd_ = 0;
};

int Runner::usage(std::ostream& os, int status) {
  // programName appears in every example line. Callers choose the status: 0 for help and 1 for
  // errors.
  const std::string& p = env_.programName;
  os << "\tFormat:  " << p << " /option device inputfile\n"
     << "\t  - option\n"
     << "\t\t\tm      : make .obj from .hex\n"
     << "\t\t\tc      : check-summing given file\n"
     << "\t\t\tf      : fill user define code and make extention code\n"
     << "\t\t\tb      : fill user define code and make extention code\n"
     << "\t\t\t\t\t\tin block unit \n"
     << "\t\t\tr      : fix romsize by user definition \n"
     << "\t\t\ta      : merge two files  \n"
     << "\t\t\tx      : don't check whether romsize exceeded \n"
     << "\t\t\ts      : split file 64kbyte unit \n"
     << "\t\t\th or ? : this help message\n"
     << "\t  - device     : target device name\n"
     << "\t\t\tThis program knows the romsize from the device name.\n"
     << "\t\t\tSo,the device size field in the device name is equal to\n"
     << "\t\t\tthe real romsize.\n"
     << "\t\t\t(QM88C1016 : 16 Kbytes,  V7C8009 : 32 Kbytes)\n"
     << "\t  - inputfile  : input file name\n"
     << "\t\t\t.hex   : source to .obj\n"
     << "\t\t\t.obj   : check-summing source\n"
     << " Examples:\n"
     << "  1. make .obj from .hex\n\t" << p << " /m QM88C1016 test.hex\n"
     << "  2. check sum of .obj\n\t" << p << " /c QM88C1016 test.obj\n"
     << "  3. fill empty code with AA\n\t" << p << " /f AA QM88C1016 test.hex\n"
     << "  4. fill empty code by blocks\n\t" << p
     << " /b 500 600 AA 700 800 BB QM88C1016 test.hex\n"
     << "  5. fix the ROM size to 8 Kbytes\n\t" << p << " /r 8 QM88C1016 test.hex\n"
     << "  6. merge a program and a font file\n\t" << p
     << " /a 0 QM88C8433 program_file(.hex) font_file(.hex)\n"
     << "  7. this help\n\t" << p << " /?\n"
     << std::string(55, '-') << "\n";
  os.flush();
  return status;
}

// r and u values: decimal Kbytes.
int Runner::parseSize(const std::string& v, bool user) {
  // An empty value cancels an earlier r or u and lets the run go on (-1).
  if (v.empty()) {
    fixSize_ = userSize_ = false;
    return -1;
  }
  // At most four decimal digits, so kb stays below 10000 and kb * 1024 cannot overflow; exec later
  // refuses sizes above kMaxRom.
  if (v.size() > 4 || !std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return usage(msg(), 1);
  const std::uint32_t kb = static_cast<std::uint32_t>(std::stoul(v));
  if (kb == 0) {
    con() << "\nExceed ROM SIZE! \n";
    return 1;
  }
  sizeValue_ = kb * 1024;
  (user ? userSize_ : fixSize_) = true;
  // r or u leaves Make, Checksum, Fill and BlockFill in place and otherwise switches the mode to
  // FixSize, so "/m /r 8" still makes an .obj, with the size fixed to 8192 bytes.
  if (mode_ != Mode::BlockFill && mode_ != Mode::Fill && mode_ != Mode::Checksum &&
      mode_ != Mode::Make)
    mode_ = Mode::FixSize;
  return -1;
}

// The block list: the option's value and the following words, as triples
// start, end, value.
int Runner::parseBlocks(const std::string& first, OptionScanner& sc) {
  // Reads the words after the option's value straight from the scanner and later moves its index
  // past the list, so exec's positional parsing starts at the device name.
  const auto& w = sc.words();
  std::size_t i = sc.index();
  std::string tok = first;
  blocks_.clear();
  auto notAvailable = [&] {
    con() << "data is not available!\n";
    mode_ = Mode::None;
    return 1;
  };
  for (;;) {
    Block b{};
    std::uint32_t v;
    if (!parseHex(tok, b.start)) return fatal("illegal char in source");
    // Each triple must be complete: "/b 500 600 QM88C1016" meets the device word where a value
    // should be, so it reports the data as not available and clears the mode.
    if (i >= w.size() || endsBlockList(w[i])) return notAvailable();
    if (!parseHex(w[i++], b.end)) return fatal("illegal char in source");
    if (i >= w.size() || endsBlockList(w[i])) return notAvailable();
    if (!parseHex(w[i++], v)) return fatal("illegal char in source");
    // Values above FFH and reversed ranges print the usage. Bounds against the ROM size are
    // checked in runMode, once the device is known.
    if (v > 0xFF || b.start > b.end) return usage(msg(), 1);
    b.value = static_cast<std::uint8_t>(v);
    blocks_.push_back(b);
    // "/b 500 600 AA 700 800 BB QM88C1016 test.hex" yields two blocks and stops at QM88C1016.
    if (i >= w.size() || endsBlockList(w[i])) break;
    tok = w[i++];
  }
  sc.setIndex(i);
  return -1;
}

int Runner::exec(const std::vector<std::string>& args) {
  con() << " " << kTitle << " " << kRevision << "\n";
  if (wantsHelp(args)) return usage(con(), 0);

  // Letters followed by ':' take a value; matching ignores case, so /M and /m are the same option.
  OptionScanner sc(args, "me:f:r:b:a:xcso:u:", /*caseSensitive=*/false);
  // readOptions returns -1 to go on, or else the exit status.
  if (int rc = readOptions(sc); rc >= 0) return rc;

  // Positional words: [device] input... ; in merge mode device program font.
  const std::size_t n = args.size();
  const std::size_t opStart = sc.index();
  if (opStart >= n) return usage(msg(), 1);
  // The first word naming a .hex or .obj file, in any case, starts the inputs; when there is none,
  // the last word is the only input. The word before the first input, if any, is the device.
  std::size_t firstInput = n - 1;
  for (std::size_t i = opStart; i < n; ++i) {
    const std::string l = lower(args[i]);
    if (l.find(".hex") != std::string::npos || l.find(".obj") != std::string::npos) {
      firstInput = i;
      break;
    }
  }
  std::string deviceName;
  bool haveDevice = false;
  if (mode_ == Mode::Merge) {
    // Merge takes the last three words as device, program and font: in "/a 0 QM88C8433 p.hex
    // f.hex" the device is QM88C8433.
    if (n < 3 || n - 2 < opStart) return usage(msg(), 1);
    deviceName = args[n - 3];
    haveDevice = true;
  } else if (firstInput > opStart) {
    deviceName = args[firstInput - 1];
    haveDevice = true;
  }
  const std::vector<std::string> inputs(args.begin() + static_cast<std::ptrdiff_t>(firstInput),
                                        args.end());

  // Without a device word, setDevice still succeeds when u gave the size.
  if (int rc = setDevice(haveDevice ? &deviceName : nullptr); rc >= 0) return rc;

  std::string joined;
  // Several inputs become one work file named after the first with .tmp, which the mode then reads
  // in their place.
  if (inputs.size() > 1) {
    joined = withExtension(inputs.front(), ".tmp");
    if (int rc = joinInputs(inputs, joined); rc) return rc;
  }
  // r and u can give up to 9999 KB, which this check refuses; the largest decodeNew size, 100000H,
  // passes.
  if (dev_.romSize > kMaxRom) return fatal(" Rom size is Too big!");
  return runMode(args, inputs, joined);
}

// The options; an exit status when one ends the run, else -1.
int Runner::readOptions(OptionScanner& sc) {
  for (OptionScanner::Item it; sc.next(it);) {
    // An unknown option, or e, prints the help with status 0.
    if (it.kind == OptionScanner::Kind::UnknownOption || it.letter == 'e') return usage(msg(), 0);
    if (it.kind == OptionScanner::Kind::MissingValue) return usage(msg(), 1);
    int rc = -1;
    switch (it.letter) {
      case 'm': mode_ = Mode::Make; break;
      case 'c':
        checksumAsked_ = true;
        // c given after f or b keeps the fill mode and only asks for the checksum line.
        if (mode_ != Mode::Fill && mode_ != Mode::BlockFill) mode_ = Mode::Checksum;
        break;
      case 'f':
        if (it.value.empty()) {
          fillCode_ = "ff";
        } else if (it.value.size() < 2 || !isHexDigit(it.value[0]) || !isHexDigit(it.value[1])) {
          return fatal("illegal char");
        } else {
          fillCode_ = it.value.substr(0, 2);
        }
        fillByte_ = static_cast<std::uint8_t>(std::stoul(fillCode_, nullptr, 16));
        mode_ = Mode::Fill;
        break;
      case 'b':
        mode_ = Mode::BlockFill;
        // b also takes the block-list words that follow its own value.
        rc = parseBlocks(it.value, sc);
        break;
      case 'r': rc = parseSize(it.value, false); break;
      case 'u': rc = parseSize(it.value, true); break;
      case 'a': mode_ = Mode::Merge; break;
      case 'x': noSizeCheck_ = true; break;
      case 's': split_ = true; break;
      case 'o':
        // A later o replaces an earlier log; the run fails here only when the file cannot be
        // opened.
        if (log_.is_open()) log_.close();
        log_.open(it.value, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!log_.is_open()) return fatal(it.value);
        break;
      default: return usage(msg(), 0);
    }
    // A handler's status of 0 or more ends the option loop with that status.
    if (rc >= 0) return rc;
  }
  return -1;
}

// The target device: the size the user gave, or the device named (nullptr: none named).
// An exit status when the run ends here, else -1.
int Runner::setDevice(const std::string* deviceName) {
  // With u the size alone defines the device: no name is decoded, and series and merge kind stay
  // 0.
  if (userSize_) {
    dev_.romSize = sizeValue_;
    con() << format(" Target Device Size  : %ld (%lXh) bytes\n", static_cast<long>(dev_.romSize),
                    static_cast<unsigned long>(dev_.romSize));
  } else {
    if (!deviceName) return usage(msg(), 1);
    // Merge mode decodes against the merge table only.
    DeviceResult d = decodeDevice(*deviceName, mode_ == Mode::Merge);
    if (d.error != DeviceError::None) {
      errs() << d.line;
      if (d.example) errs() << exampleBlock();
      return usage(msg(), 1);
    }
    dev_ = d.info;
    // r keeps the decoded series but replaces its ROM size.
    if (fixSize_) dev_.romSize = sizeValue_;
    msg() << " Target Device       : " << dev_.name << "\n"
          << seriesLine(dev_.series)
          << format(" Target Device Size  : %ld (%lXh) bytes\n", static_cast<long>(dev_.romSize),
                    static_cast<unsigned long>(dev_.romSize));
  }
  // A zero size can come from a 56C name whose size digit is 0.
  if (dev_.romSize == 0) {
    con() << "\nExceed ROM SIZE! \n";
    return 1;
  }
  return -1;
}

// The work of the chosen mode on the inputs (`joined`: several inputs joined into one).
int Runner::runMode(const std::vector<std::string>& args, const std::vector<std::string>& inputs,
                    const std::string& joined) {
  const std::size_t n = args.size();
  switch (mode_) {
    // No mode option was given, so only the device report is printed.
    case Mode::None: return 0;
    case Mode::Make:
    case Mode::FixSize: {
      // The output takes the first input's name with .obj. An input that names the same file as
      // the output is refused, and an earlier .obj is removed first.
      const std::string obj = withExtension(inputs.front(), ".obj");
      for (const std::string& in : inputs)
        if (sameFile(resolved(in), obj)) return fatal(obj + " is both input and output");
      std::string error;
      if (!removeStaleOutput(obj, &error)) return fatal(error);
      const std::string src = joined.empty() ? resolved(inputs.front()) : joined;
      // With s, the image is read here and cut into 64K banks by split instead of being written as
      // one .obj.
      if (!split_) return convert(src, obj);
      msg() << " Reading .hex file   : " << src << "\n";
      image_.assign(dev_.romSize, 0xFF);
      if (int rc = readPass(src, Layout::Plain); rc) return rc;
      return split(baseName(inputs.front()));
    }
    // Checksum reads the last word as an .obj file.
    case Mode::Checksum: return checksumMode(resolved(withExtension(args.back(), ".obj")));
    case Mode::Fill:
    case Mode::BlockFill:
      if (split_)
        return fatal(mode_ == Mode::Fill ? "s-option can't be used with f-option"
                                         : "s-option can't be used with b-option");
      // Blocks must lie inside the ROM; the fill loop also stops at the ROM end.
      for (const Block& b : blocks_)
        if (b.start >= dev_.romSize || b.end >= dev_.romSize) return fatal("Exceed address!");
      return fillMode(args.back());
    // Program and font are the last two words.
    case Mode::Merge: return mergeMode(args[n - 2], args[n - 1]);
  }
  return 0;
}

int Runner::readPass(const std::string& path, Layout layout) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fatal(path);
  // 51-series hex addresses are folded while reading. Checksum mode reads an .obj whose addresses
  // are already ROM offsets, so it does not fold.
  const bool fold = dev_.series == 51 && mode_ != Mode::Checksum;
  const std::uint32_t rom = dev_.romSize;
  std::uint32_t base = 0;
  std::size_t ordinal = 0;
  sum_ = 0;
  maxEnd_ = 0;
  hex::Reader reader(in);
  hex::LineResult lr;
  auto where = [&] { errs() << format("        at line %zu of %s\n", lr.lineNumber, path.c_str()); };
  auto exceeds = [&](std::uint64_t end) {
    errs() << format(" %04lX ", static_cast<unsigned long>(end));
    return fatal("ROMSIZE exceeds!");
  };
  while (reader.next(lr)) {
    // Over-long lines and unusable lines end the pass, reporting the line number.
    if (lr.status == hex::LineStatus::TooLong) {
      int rc = fatal("error in reading source");
      where();
      return rc;
    }
    if (!hex::usable(lr.status)) {
      int rc = fatal("illegal char in source");
      where();
      return rc;
    }
    const hex::Record& r = lr.record;
    const std::size_t count = r.data.size();
    std::uint32_t addr = r.address;
    if (fold) addr = fold51(addr, rom);
    const bool isCode = r.type == hex::kData || r.type == hex::kCode;
    bool isAttr = false;
    // Extended linear address records are refused.
    if (r.type == hex::kExtLinear) return fatal("type 04 is not supported");
    if (r.type == hex::kExtSegment) {
      if (count != 2) {
        int rc = fatal("illegal char in source");
        where();
        return rc;
      }
      // The base is 16 times the segment plus the record's address: segment 1000H with address 0
      // gives 10000H, so a following record at 20H starts at 10020H.
      std::uint32_t seg = r.segmentValue();
      if (fold) seg = fold51(seg, rom);
      base = 16 * seg + addr;
      // The segment record's own length is counted in this size check.
      if (!noSizeCheck_ && static_cast<std::uint64_t>(base) + count > rom)
        return exceeds(static_cast<std::uint64_t>(base) + count);
    } else if (!isCode) {
      // Records of other types carry data only in the interleaved layout, where they fill the
      // attribute half of each group; elsewhere they are skipped.
      isAttr = layout == Layout::Interleaved;
    }
    // ordinal counts only records that carry data, and it is the line number shown in checksum
    // warnings.
    if (isCode || isAttr) ++ordinal;
    const std::uint32_t start = addr + base;
    // A bad line checksum is reported, but the record is still used.
    if (lr.status == hex::LineStatus::ChecksumMismatch)
      msg() << format(" !! Line Checksum ERROR  Line: %04zu  Addr: %04X \n", ordinal, start);
    if (!isCode && !isAttr) continue;
    const std::uint64_t end = static_cast<std::uint64_t>(start) + count;
    if (!noSizeCheck_ && end > rom) return exceeds(end);
    // The end is clamped to 32 bits before it becomes maxEnd_, which checksum mode compares with
    // the ROM size.
    maxEnd_ = std::max<std::uint32_t>(maxEnd_, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFF)));
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t a = static_cast<std::uint64_t>(start) + i;
      sum_ += r.data[i];
      if (a >= rom) continue;  // only reachable with x: such bytes are dropped
      const auto a32 = static_cast<std::uint32_t>(a);
      std::size_t at = SIZE_MAX;
      // SumOnly leaves at at SIZE_MAX, so checksum mode only sums and never writes image_, which
      // can stay empty.
      if (layout == Layout::Plain) at = a32;
      if (layout == Layout::Interleaved) at = codeIndex(a32) + (isAttr ? 32 : 0);
      // The bound check drops any index beyond the allocated image.
      if (at < image_.size()) image_[at] = r.data[i];
    }
  }
  // Stream errors while reading also end the pass.
  if (reader.failed()) return fatal("error in reading source");
  return 0;
}

std::string Runner::renderImage(bool interleaved, std::uint64_t& sum) const {
  std::ostringstream os;
  hex::WriterOptions wo;
  // The interleaved image uses the Maker layout, fed one group at a time; a plain image goes out
  // as 16-byte Intel records from address 0.
  wo.layout = interleaved ? hex::Layout::Maker : hex::Layout::Intel;
  wo.recordLength = 16;
  hex::Writer w(os, wo);
  const std::span<const std::uint8_t> img(image_);
  if (interleaved) {
    // A group's two code rows lie together, its two attribute rows after them.
    for (std::uint32_t a = 0; a < dev_.romSize; a += 32) {
      // The last group is shorter when the ROM size is not a multiple of 32: a ROM of 4010H bytes
      // ends with a 10H-byte group.
      const std::size_t n = std::min<std::size_t>(32, dev_.romSize - a);
      w.add(a, img.subspan(codeIndex(a), n), img.subspan(codeIndex(a) + 32, n));
    }
  } else {
    // image_ must hold at least romSize bytes, as convert and the split path allocate it.
    w.add(0, img.first(dev_.romSize));
  }
  w.finish();
  // The checksum printed is the writer's sum of the data bytes it wrote, not sum_ from reading.
  sum = w.dataSum();
  return std::move(os).str();
}

int Runner::writeFile(const std::string& path, std::string_view text) {
  OutputFile f;
  // Writes the text, then commits the file; any failure ends the run with the file's error text.
  if (!f.open(path)) return fatal(f.error());
  f.write(text);
  if (!f.commit()) return fatal(f.error());
  return 0;
}

// Several inputs are read as one: their lines go into one work file, without
// their end records. A file that moved the segment base gets it put back to 0
// so that the next file's addresses mean what they say.
int Runner::joinInputs(const std::vector<std::string>& inputs, const std::string& tmp) {
  std::string text;
  for (const std::string& in : inputs) {
    std::string bytes, error;
    if (!readFileBytes(resolved(in), bytes, error)) return fatal(error);
    bool movedBase = false;
    for (const TextLine& l : splitLines(bytes)) {
      // Any line that holds the end record's text is left out, so the joined file contains no end
      // records from its parts.
      if (l.text.find(hex::kEndLine) != std::string::npos) continue;
      hex::Record r;
      // Only the file's last segment record decides: a file that ends on a nonzero base gets a
      // zero-base record appended before the next file's lines.
      if (hex::usable(hex::parseLine(l.text, r)) && r.type == hex::kExtSegment)
        movedBase = r.segmentValue() != 0 || r.address != 0;
      // Lines are copied as read, unusable ones included; readPass rejects those later.
      text += l.text;
      text += '\n';
    }
    if (movedBase) text += hex::formatExtSegment(0) + "\n";
  }
  return writeFile(tmp, text);
}

int Runner::convert(const std::string& input, const std::string& objName) {
  msg() << " Reading .hex file   : " << input << "\n";
  // ROM bytes that no record fills read FFH in the .obj.
  image_.assign(dev_.romSize, 0xFF);
  if (int rc = readPass(input, Layout::Plain); rc) return rc;
  std::uint64_t sum = 0;
  const std::string text = renderImage(false, sum);
  if (int rc = writeFile(objName, text); rc) return rc;
  msg() << " Writing .obj file   : " << objName << "\n";
  checksumLine(sum);
  return 0;
}

// Writes the image to the work file, then cuts it at every 64K bank into
// <base>_<k>.obj, each with its own end record and checksum.
int Runner::split(const std::string& base) {
  std::uint64_t sum = 0;
  const std::string work = joinPath(env_.workDir, kWorkFile);
  // The image is rendered to text and read back, so the cut works on whole records.
  if (int rc = writeFile(work, renderImage(false, sum)); rc) return rc;
  std::string bytes, error;
  if (!readFileBytes(work, bytes, error)) return fatal(error);
  std::remove(work.c_str());

  int part = 0;
  std::string text;
  std::uint64_t partSum = 0;
  auto endPart = [&]() -> int {
    text += hex::kEndLine;
    text += '\n';
    const std::string name = base + "_" + std::to_string(part) + ".obj";
    if (int rc = writeFile(name, text); rc) return rc;
    msg() << " Writing .obj file   : " << name << "\n";
    checksumLine(partSum);
    text.clear();
    partSum = 0;
    return 0;
  };
  for (const TextLine& l : splitLines(bytes)) {
    hex::Record r;
    if (!hex::usable(hex::parseLine(l.text, r))) continue;
    if (r.type == hex::kEnd) break;
    if (r.type == hex::kExtSegment) {
      const std::uint32_t addr = 16u * r.segmentValue() + r.address;
      // A segment record at a nonzero multiple of 10000H closes the current part and opens part
      // addr >> 16. In a 20000H ROM, records before segment 1000H go to <base>_0.obj and the rest
      // to <base>_1.obj.
      if (addr != 0 && addr % 0x10000 == 0) {
        if (int rc = endPart(); rc) return rc;
        part = static_cast<int>(addr >> 16);
      }
      // Segment records are not copied into the parts, so each part's addresses count from the
      // start of its own bank.
      continue;
    }
    // partSum adds this part's data bytes for its own checksum line.
    for (auto b : r.data) partSum += b;
    text += l.text;
    text += '\n';
  }
  // The last part is closed after the loop, whether or not an end record was met.
  return endPart();
}

int Runner::checksumMode(const std::string& path) {
  msg() << " Reading .obj file   : " << path << "\n";
  if (int rc = readPass(path, Layout::SumOnly); rc) return rc;
  // A file ending below or above the device size only draws a warning; the checksum is still
  // printed.
  if (maxEnd_ != dev_.romSize) {
    msg() << " ************ ROMSIZE WARNING ************\n"
          << format("  Target device size = %8lu (%8lXh)\n", static_cast<unsigned long>(dev_.romSize),
                    static_cast<unsigned long>(dev_.romSize))
          << format("   .obj  file   size = %8lu (%8lXh)\n", static_cast<unsigned long>(maxEnd_),
                    static_cast<unsigned long>(maxEnd_));
  }
  msg() << format("           Check-sum : %4X\n", static_cast<unsigned>(sum_ & 0xFFFF));
  return 0;
}

int Runner::fillMode(const std::string& lastArg) {
  const std::string hexName = resolved(withExtension(lastArg, ".hex"));
  const std::string ext = withExtension(hexName, ".ext");
  const std::string old = withExtension(hexName, ".old");
  msg() << " Reading .hex file   : " << hexName << "\n";
  // Whole groups of 32 addresses, so a ROM size that is not a multiple of 32
  // still has room for its last group.
  const std::size_t groups = (dev_.romSize + 31) / 32;
  // Attribute slots start at 10H, and code slots at the fill byte (f) or FFH (b), then at each
  // block's value over its range. The hex data read afterwards overwrites both.
  image_.assign(groups * 64, 0x10);
  for (std::uint32_t a = 0; a < dev_.romSize; ++a)
    image_[codeIndex(a)] = mode_ == Mode::Fill ? fillByte_ : 0xFF;
  if (mode_ == Mode::BlockFill)
    for (const Block& b : blocks_)
      for (std::uint32_t a = b.start; a <= b.end && a < dev_.romSize; ++a) image_[codeIndex(a)] = b.value;
  if (int rc = readPass(hexName, Layout::Interleaved); rc) return rc;
  std::uint64_t sum = 0;
  if (int rc = writeFile(ext, renderImage(true, sum)); rc) return rc;
  // The original goes to .old only now that its replacement is complete.
  if (std::rename(hexName.c_str(), old.c_str()) != 0) {
    // On failure the new .ext is removed and the original stays in place.
    std::remove(ext.c_str());
    return fatal(old);
  }
  if (std::rename(ext.c_str(), hexName.c_str()) != 0) {
    // If the new file cannot take the original's name, .old is renamed back.
    std::rename(old.c_str(), hexName.c_str());
    return fatal(hexName);
  }
  msg() << " Writing .hex file   : " << hexName << "\n";
  // The checksum line is printed only when c was given.
  if (checksumAsked_) checksumLine(sum);
  return 0;
}

int Runner::mergeMode(const std::string& programArg, const std::string& fontArg) {
  const std::string tmp = withExtension(programArg, ".tmp");
  const std::string obj = withExtension(programArg, ".obj");
  if (sameFile(resolved(programArg), obj) || sameFile(resolved(fontArg), obj))
    return fatal(obj + " is both input and output");
  std::string error;
  if (!removeStaleOutput(obj, &error)) return fatal(error);
  const int kind = dev_.mergeKind;
  // mergeKind picks the program limit: 10000H for kind 1, 1DC00H for kind 2, C000H otherwise. Kind
  // 0 skips the limit and overlap checks altogether.
  const std::uint32_t limit = kind == 1 ? 0x10000 : kind == 2 ? 0x1DC00 : 0xC000;
  struct Span {
    // lo..hi is the inclusive address range one file's data covers; any stays false until a data
    // record is seen.
    std::uint64_t lo = UINT64_MAX, hi = 0;
    bool any = false;
  };
  std::string text;
  // Copies one file's records into the work text; false (message given) on error.
  auto copy = [&](const std::string& path, Span& span, bool program, bool& hadSegment) -> int {
    std::string bytes;
    if (!readFileBytes(resolved(path), bytes, error)) return fatal(error);
    std::uint64_t base = 0;
    hadSegment = false;
    for (const TextLine& l : splitLines(bytes)) {
      // End records are dropped so that the joined text holds none from either file. Blank lines
      // are skipped, and any other unusable line ends the merge with its line number.
      if (l.text.find(hex::kEndLine) != std::string::npos) continue;
      hex::Record r;
      const hex::LineStatus st = hex::parseLine(l.text, r);
      if (st == hex::LineStatus::Blank) continue;
      if (!hex::usable(st)) {
        int rc = fatal("illegal char in source");
        errs() << format("        at line %zu of %s\n", l.number, path.c_str());
        return rc;
      }
      if (r.type == hex::kExtSegment) {
        base = 16ull * r.segmentValue() + r.address;
        hadSegment = true;
      } else if (kind != 0 && !r.data.empty()) {
        const std::uint64_t start = r.address + base, end = start + r.data.size() - 1;
        // A program record starting at or above the limit ends the run.
        if (program && start >= limit) return fatal(" PROGRAM ROM SIZE OVER !");
        span.lo = std::min(span.lo, start);
        span.hi = std::max(span.hi, end);
        span.any = true;
      }
      text += l.text;
      text += '\n';
    }
    return 0;
  };
  Span prog, font;
  bool progSeg = false, fontSeg = false;
  if (int rc = copy(programArg, prog, true, progSeg); rc) return rc;
  // This fixed record line is added only when the program file set a segment base.
  if (progSeg) text += ":020000020000FC\n";
  if (int rc = copy(fontArg, font, false, fontSeg); rc) return rc;
  // Only the two ends of the program span are tested against the font span: a program at 0..8FFFH
  // against a font at 8000H..BFFFH is refused, because 8FFFH lies inside.
  if (kind != 0 && prog.any && font.any) {
    auto inFont = [&](std::uint64_t a) { return a >= font.lo && a <= font.hi; };
    if (inFont(prog.lo) || inFont(prog.hi)) return fatal("Two files are overlaid!");
  }
  if (int rc = writeFile(tmp, text); rc) return rc;
  // The joined text is converted like a single hex file, so the .obj is sized by the device.
  return convert(tmp, obj);
}

}  // namespace

int run(const std::vector<std::string>& args, const Environment& env) {
  // Missing streams default to the process console.
  Environment e = env;
  if (!e.out) e.out = &std::cout;
  if (!e.err) e.err = &std::cerr;
  int rc;
  try {
    Runner r(e);
    rc = r.exec(args);
  } catch (const std::bad_alloc&) {
    // The image could not be allocated: the error line with an empty message.
    *e.err << " ERROR : \n";
    rc = 1;
  }
  // Both streams are flushed on every path, errors included.
  e.out->flush();
  e.err->flush();
  return rc;
}

}  // namespace kor::romcast
