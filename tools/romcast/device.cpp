/*
 * Turns a device name as typed into its series, ROM size and, for merge mode, its merge kind, or
 * into an error result that carries its complete message line. decodeDevice upper-cases the name,
 * then sends "QM" names to decodeOld and "V7" names to decodeNew. Both first try decodeNamed,
 * which in merge mode accepts only kMergeDevices and otherwise the shared named-device lists. When
 * no table matches, they read size and series from the name's characters. Error results are built
 * by fail, whose example flag tells the caller to print exampleBlock after the line.
 */
#include "tools/romcast/device.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "tools/common/device_names.h"

namespace kor::romcast {
namespace {

// One merge-mode entry: the part's series and ROM size, and the merge kind that later picks the
// program limit.
struct Named {
  const char* name;
  int series;
  std::uint32_t romSize;
  int mergeKind;
};

// Program + font parts for the merge mode, six per family.
const Named kMergeDevices[] = {
    {"QM88C8433", 88, 0x8400, 0},   {"QM88C8434", 88, 0x8400, 0},
    {"QM88C9146", 88, 0xB600, 0},   {"QM17C1281", 17, 0x20000, 1},
    {"QM17C1282", 17, 0x20000, 2},  {"QM88C9048", 88, 0xC000, 3},
    {"V7C88433", 88, 0x8400, 0},    {"V7C88434", 88, 0x8400, 0},
    {"V7C89146", 88, 0xB600, 0},    {"V7C31281", 17, 0x20000, 1},
    {"V7C31282", 17, 0x20000, 2},   {"V7C89048", 88, 0xC000, 3},
};

// 51K parts: the last three digits of "QM51nnn".
const struct {
  const char* suffix;
  std::uint32_t size;
} k51Suffixes[] = {
    {"100", 512},  {"101", 512},  {"102", 1024}, {"103", 1024}, {"104", 2038}, {"105", 2038},
    {"200", 512},  {"201", 1024}, {"202", 2038}, {"300", 1024}, {"301", 2038},
};

// 56K parts that lose 128 bytes of their ROM to the test area.
const char* const k56Short[] = {"QM56C401", "QM56C801"};

// Builds an error result whose info stays default, so its series and ROM size read 0.
DeviceResult fail(DeviceError e, bool example, std::string line) {
  DeviceResult r;
  r.error = e;
  r.example = example;
  r.line = std::move(line);
  return r;
}

DeviceResult invalidName(bool example) {
  return fail(DeviceError::InvalidName, example, " ERROR : INVALID DEVICE NAME\n");
}

// For "51" the line reads " ERROR : INVALID 51K SERIES".
DeviceResult invalidSeries(const char* series) {
  return fail(DeviceError::InvalidSeries, false,
              std::string(" ERROR : INVALID ") + series + "K SERIES\n");
}

// Linear search by exact match on the already upper-cased name; nullptr when the name is absent.
const Named* lookup(const Named* begin, const Named* end, const std::string& name) {
  for (const Named* p = begin; p != end; ++p)
    if (name == p->name) return p;
  return nullptr;
}

// Reads two decimal digits without checking them; callers only pass positions that decodeOld has
// already verified are digits.
int twoDigits(const std::string& s, std::size_t pos) {
  return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

// Names the tables list whole: the merge names (the only ones merge mode knows) and
// the sample devices whose names do not spell their ROM size.
std::optional<DeviceResult> decodeNamed(const std::string& name, bool merge) {
  DeviceResult r;
  r.info.name = name;
  if (merge) {
    // In merge mode a name missing from kMergeDevices is an error, not a fall-through, so merge
    // mode accepts no other device.
    const Named* m = lookup(std::begin(kMergeDevices), std::end(kMergeDevices), name);
    if (!m) return invalidName(false);
    r.info.series = m->series;
    r.info.romSize = m->romSize;
    r.info.mergeKind = m->mergeKind;
    return r;
  }
  // The parts whose names do not spell their ROM size (shared with the IDE's
  // old/new part-number conversion); old names carry the maker's "QM" here.
  const kor::NamedDevice* f = name.starts_with("QM") ? kor::findNamedByOldName(std::string_view(name).substr(2))
                                                     : kor::findNamedByNewName(name);
  if (f) {
    r.info.series = f->series;
    r.info.romSize = f->romSize;
    return r;
  }
  // No table matched, so the caller goes on to the rules spelled in the name.
  return std::nullopt;
}

DeviceResult decodeOld(const std::string& name, std::string_view typed, bool merge) {
  // Every character from index 5 on must be a digit. The message quotes the character as typed,
  // not upper-cased: "qm88c10x6" reports <x>.
  for (std::size_t i = 5; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
      char buf[300];
      std::snprintf(buf, sizeof buf, " ERROR : ILLEGAL CHARACTER <%c> IN DEVICE NAME <%.200s>\n",
                    typed[i], std::string(typed).c_str());
      return fail(DeviceError::IllegalChar, true, buf);
    }
  }
  DeviceResult r;
  r.info.name = name;
  // A table hit wins over the spelled rules, and in merge mode an error from decodeNamed is
  // returned unchanged.
  if (auto named = decodeNamed(name, merge)) return *named;
  const std::string_view rest = std::string_view(name).substr(2);
  const std::size_t n = name.size();
  if (rest.starts_with("51")) {
    // 51 names are exactly seven characters long and end in one of the listed three-digit
    // suffixes: QM51102 gives 1024 bytes.
    if (n != 7) return invalidSeries("51");
    for (const auto& s : k51Suffixes) {
      if (name.compare(4, 3, s.suffix) == 0) {
        r.info.series = 51;
        r.info.romSize = s.size;
        return r;
      }
    }
    return invalidSeries("51");
  }
  if (rest.starts_with("56C")) {
    if (n != 8 && n != 9) return invalidSeries("56");
    // Eight characters carry one size digit at index 5 and nine carry two. QM56C801 gives 8 * 1024
    // = 8192 bytes, less 128 because it is a k56Short part, so 8064.
    const int kb = n == 8 ? name[5] - '0' : twoDigits(name, 5);
    r.info.series = 56;
    r.info.romSize = static_cast<std::uint32_t>(kb) * 1024;
    for (const char* s : k56Short)
      if (name == s && r.info.romSize >= 128) r.info.romSize -= 128;
    return r;
  }
  struct {
    const char* prefix;
    int series;
    const char* text;
  } const kLastTwo[] = {{"57C", 57, "57"}, {"88C", 88, "88"}, {"86C", 86, "86"}, {"17C", 17, "17"}};
  // These families need nine or ten characters and take the size in KB from the last two digits:
  // QM88C1016 gives 16 * 1024 = 16384 bytes.
  for (const auto& k : kLastTwo) {
    if (!rest.starts_with(k.prefix)) continue;
    if (n != 9 && n != 10) return invalidSeries(k.text);
    r.info.series = k.series;
    // A ten-character 17 part ending in 13 is the one exception, with a fixed size of 1DC00H.
    if (k.series == 17 && n == 10 && name.ends_with("13"))
      r.info.romSize = 0x1DC00;
    else
      r.info.romSize = static_cast<std::uint32_t>(twoDigits(name, n - 2)) * 1024;
    return r;
  }
  // A "QM" name that belongs to no known family.
  return invalidName(true);
}

DeviceResult decodeNew(const std::string& name, bool merge) {
  DeviceResult r;
  r.info.name = name;
  if (auto named = decodeNamed(name, merge)) return *named;
  // Both codes must be present: a short name is no device at all.
  if (name.size() < 7) return invalidName(true);
  // A size code from 1 to 9 indexes this table, while '0' falls to the switch below and is
  // rejected there.
  static const std::uint32_t kDigitSizes[] = {0,      0x400,  0x800, 0x3000, 0x1000,
                                              0x4000, 0x1800, 0x6000, 0x2000, 0x8000};
  // Index 6 carries the size code and index 3 the series code: V7C8009 has size code '9', giving
  // 8000H (32 KB), and series 88.
  const char sc = name[6];
  std::uint32_t size = 0;
  if (sc >= '1' && sc <= '9') {
    size = kDigitSizes[sc - '0'];
  } else {
    switch (sc) {
      case 'A': size = 0xC000; break;
      case 'B': size = 0x10000; break;
      case 'C': size = 0x18000; break;
      case 'D': size = 0x20000; break;
      case 'E': size = 0x30000; break;
      case 'F': size = 0x40000; break;
      case 'G': size = 0x60000; break;
      case 'H': size = 0x80000; break;
      case 'J': size = 0xC0000; break;
      case 'K': size = 0x100000; break;
      default: return fail(DeviceError::InvalidRomSize, false, " ERROR : INVALID ROM SIZE\n");
    }
  }
  r.info.romSize = size;
  switch (name[3]) {
    case '1': r.info.series = 51; break;
    case '3': r.info.series = 17; break;
    case '4': r.info.series = 32; break;
    case '5': r.info.series = 55; break;
    case '6': r.info.series = 56; break;
    case '7': r.info.series = 57; break;
    case '8': r.info.series = 88; break;
    case '9': r.info.series = 86; break;
    case 'A': r.info.series = 15; break;
    case 'B': r.info.series = 8; break;
    case 'C': r.info.series = 16; break;
    case 'I': r.info.series = 1; break;
    // An unknown series code still decodes, with series 0.
    default: r.info.series = 0; break;
  }
  return r;
}

}  // namespace

// The name is upper-cased once here, so matching ignores case; decodeOld also gets the typed text
// for its message.
DeviceResult decodeDevice(std::string_view typed, bool merge) {
  std::string name(typed);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.starts_with("QM")) return decodeOld(name, typed, merge);
  if (name.starts_with("V7")) return decodeNew(name, merge);
  // Neither prefix matched; the example block is offered except in merge mode.
  return invalidName(!merge);
}

std::string exampleBlock() {
  return "  Device Name Example\n"
         "   51K Series :  QM51nnn          V7x1xxS...\n"
         "   56K Series :  QM56Cn(n)nn      V7x6xxS...\n"
         "   57K Series :  QM57Cnn(n)nn     V7x7xxS...\n"
         "   88K Series :  QM88Cnn(n)nn     V7x8xxS...\n"
         "   86K Series :  QM86Cnn(n)nn     V7x9xxS...\n"
         "   17K Series :  QM17Cnn(n)nn     V7x3xxS...\n";
}

// Series 8, 16 and 1 have their own names, and every other number prints as "<n>K".
std::string seriesLine(int series) {
  switch (series) {
    case 8: return " Target Device Series: Ostra8\n";
    case 16: return " Target Device Series: Ostra16\n";
    case 1: return " Target Device Series: Intel Core\n";
    default: return " Target Device Series: " + std::to_string(series) + "K\n";
  }
}

}  // namespace kor::romcast
