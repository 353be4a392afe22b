/*
 * Rewrites a Kora assembler source for kasm by giving names one case, while strings, character
 * constants, comments and numbers are copied unchanged. Convert scans the source line by line and
 * classifies each name through Classify, which checks the register lookups first and then a table
 * of directives, mnemonics and condition codes built on first use. It counts case changes by kind,
 * records the lines that changed and, when the case is kept, collects symbols spelled in more than
 * one case. Run parses the arguments and reads the file. It refuses an output that reaches the
 * input through a link, keeps a regular output file as .bak, writes the result atomically and
 * reports what changed.
 */
#include "tools/ko2ka/ko2ka.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>

#include "tools/asm/core/directive_names.h"
#include "tools/asm/kor4/table.h"
#include "tools/asm/kor8/asm88.h"
#include "tools/asm/kor8/table.h"
#include "tools/asm/kor8r/table.h"
#include "tools/common/output.h"
#include "tools/common/paths.h"
#include "tools/common/textfile.h"
#include "tools/common/version.h"

namespace kor::ko2ka {

namespace {

const char* const kUsage =
    "Usage: ko2ka [-u | -l] [-o OUTPUT] [-v] FILE\n"
    "\n"
    "Converts a source of the single-file assembler Kora for the kasm assemblers.\n"
    "Kora compares names without regard to case, kasm compares symbols exactly:\n"
    "a case option gives every name one case. Strings, character constants,\n"
    "comments and numbers are kept as they are. The result goes beside FILE,\n"
    "with \"_ka\" before its extension (demo.src gives demo_ka.src); FILE itself\n"
    "is never changed without a backup. What changed is said on standard output.\n"
    "\n"
    "  -u         names (mnemonics, register names, directives, labels) to upper case\n"
    "  -l         the same names to lower case\n"
    "             (neither: the case is kept, and names written in more than one\n"
    "             case are listed, since kasm would take them for different symbols)\n"
    "  -o OUTPUT  write the result to OUTPUT; an OUTPUT that exists is kept as\n"
    "             OUTPUT.bak first (also when OUTPUT is FILE); an OUTPUT that is\n"
    "             FILE under another name (a link) is refused\n"
    "  -v         list every changed line\n"
    "  -h, --help show this help and exit\n"
    "  -V, --version\n"
    "             print the package version and exit\n"
    "\n"
    "Exit status: 0 converted, 1 the file could not be read or written (or the\n"
    "output is FILE through a link), 2 usage.\n";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The names of the instruction sets the kasm assemblers take, lower case, by kind.
const std::unordered_map<std::string, NameKind>& knownNames() {
  // The table is built once, on the first call. emplace keeps the first kind given to a name, so a
  // name that is both a directive and a mnemonic stays a Directive, because directives are added
  // first.
  static const std::unordered_map<std::string, NameKind> names = [] {
    std::unordered_map<std::string, NameKind> m;
    for (const std::string& d : kasm::DirectiveNames()) m.emplace(lower(d), NameKind::Directive);
    for (const kor8::InstructionSet* set : {&kor8::kor8Set(), &kor8r::reducedSet()})
      for (std::size_t i = 0; i < set->count; ++i) m.emplace(lower(set->entries[i].name), NameKind::Mnemonic);
    std::size_t n = 0;
    const kor4::Mnemonic* m4 = kor4::entries(n);
    for (std::size_t i = 0; i < n; ++i) m.emplace(lower(m4[i].name), NameKind::Mnemonic);
    std::size_t cc = 0;
    const kor8::CondCode* codes = kor8::conditionCodes(cc);
    for (std::size_t i = 0; i < cc; ++i) m.emplace(lower(codes[i].name), NameKind::Condition);
    return m;
  }();
  return names;
}

// '?' and '$' can start a name only when a name character follows them; Convert checks that case
// itself.
bool nameStart(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool namePart(unsigned char c) { return std::isalnum(c) || c == '_'; }

}  // namespace

// Symbol leaves the switch and takes the text after it.
const char* KindText(NameKind kind, int count) {
  const bool one = count == 1;
  switch (kind) {
    case NameKind::Mnemonic: return one ? "mnemonic" : "mnemonics";
    case NameKind::Register: return one ? "register name" : "register names";
    case NameKind::Condition: return one ? "condition code" : "condition codes";
    case NameKind::Directive: return one ? "directive" : "directives";
    case NameKind::Symbol: break;
  }
  return one ? "label or other symbol" : "labels and other symbols";
}

NameKind Classify(const std::string& name) {
  // The register lookups get the name as written and are checked before the table, so a register
  // name never counts as a mnemonic or symbol. The table is searched in lower case.
  if (kor8::workingRegister(name) || kor4::findRegister(name)) return NameKind::Register;
  auto it = knownNames().find(lower(name));
  return it == knownNames().end() ? NameKind::Symbol : it->second;
}

Conversion Convert(const std::string& source, CaseChange change) {
  Conversion c;
  c.text.reserve(source.size());
  // Spellings of each symbol, by its lower-case name, in order of appearance.
  std::unordered_map<std::string, std::vector<std::string>> spellings;
  std::vector<std::string> order;
  int number = 0;
  std::size_t pos = 0;
  while (pos < source.size()) {
    std::size_t end = source.find('\n', pos);
    // Each line keeps its own LF (and CR), so line ends reach the output unchanged. A last line
    // without LF runs to the end of the source.
    end = end == std::string::npos ? source.size() : end + 1;
    const std::string line = source.substr(pos, end - pos);
    pos = end;
    ++number;
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
      const unsigned char ch = static_cast<unsigned char>(line[i]);
      // A ';' is seen here only outside strings, since quoted text is consumed before this point.
      if (ch == ';') {  // the comment runs to the line's end
        out += line.substr(i);
        break;
      }
      if (ch == '"' || ch == '\'') {
        // A string or character constant: up to its closing quote (a backslash
        // escapes the next character), or kept as it is to the line's end.
        std::size_t q = i + 1;
        // The scan stops at the matching quote, so 'it''s' is read as two constants, 'it' and 's'.
        // An unclosed string stops before CR or LF, and the loop's last step copies those bytes.
        while (q < line.size() && line[q] != static_cast<char>(ch) && line[q] != '\n' && line[q] != '\r')
          q += (line[q] == '\\' && q + 1 < line.size()) ? 2 : 1;
        if (q < line.size() && line[q] == static_cast<char>(ch)) ++q;
        out += line.substr(i, q - i);
        i = q;
        continue;
      }
      // Everything from a digit through the following name characters is copied as is, so "0FFh",
      // "7fh" and "10b" keep their case.
      if (std::isdigit(ch)) {  // a number keeps its digits and suffix ("0FFh")
        std::size_t q = i + 1;
        while (q < line.size() && namePart(static_cast<unsigned char>(line[q]))) ++q;
        out += line.substr(i, q - i);
        i = q;
        continue;
      }
      // "$ff" counts as a name and becomes "$FF" under -u; a lone '$' or '?' is copied by the last
      // step of the loop.
      if (nameStart(ch) || ((ch == '?' || ch == '$') && i + 1 < line.size() &&
                            namePart(static_cast<unsigned char>(line[i + 1])))) {
        std::size_t q = i + 1;
        while (q < line.size() && namePart(static_cast<unsigned char>(line[q]))) ++q;
        const std::string name = line.substr(i, q - i);
        const NameKind kind = Classify(name);
        std::string now = change == CaseChange::Upper   ? upper(name)
                          : change == CaseChange::Lower ? lower(name)
                                                        : name;
        // A name counts only when its case really changes, so "END" under -u is not counted, and
        // nothing is counted when the case is kept.
        if (now != name) ++c.changed[kind];
        if (kind == NameKind::Symbol) {
          // Spellings are grouped by their lower-case form, and each spelling is stored once.
          // `order` keeps the first appearance of each group, so the report follows the source.
          // Only symbols are tracked.
          auto& seen = spellings[lower(name)];
          if (seen.empty()) order.push_back(lower(name));
          if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
        }
        out += now;
        i = q;
        continue;
      }
      out += line[i++];
    }
    if (out != line) {
      // The line ends are stripped only for the report; c.text keeps them.
      auto strip = [](std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
      };
      c.lines.push_back({number, strip(line), strip(out)});
    }
    c.text += out;
  }
  // Clashes are reported only when the case is kept, since -u and -l give every spelling one form.
  if (change == CaseChange::Keep)
    for (const std::string& key : order)
      if (spellings[key].size() > 1) c.caseClashes.push_back(spellings[key]);
  return c;
}

std::string DefaultOutput(const std::string& source) {
  const std::string ext = extensionOf(source);
  // The part before the extension is cut by the length of extensionOf's result, and "_ka" is put
  // just before the extension.
  return source.substr(0, source.size() - ext.size()) + "_ka" + ext;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CaseChange change = CaseChange::Keep;
  std::string file, output;
  bool verbose = false;
  auto usage = [&](const std::string& why) {
    err << "ko2ka: " << why << "\n" << kUsage;
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << kUsage;
      return 0;
    }
    if (a == "-V" || a == "--version") {
      PrintPackageVersion(out, "ko2ka");
      return 0;
    }
    // Options and the file may come in any order; the last case option given wins, and -U and -L
    // also work.
    if (a == "-u" || a == "-U") change = CaseChange::Upper;
    else if (a == "-l" || a == "-L") change = CaseChange::Lower;
    else if (a == "-v") verbose = true;
    else if (a == "-o") {
      if (++i == args.size()) return usage("-o needs a file name");
      output = args[i];
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      return usage("one source file at a time");
    }
  }
  if (file.empty()) return usage("no source file given");
  // This check comes before reading, so a directory or a missing path gets its own message and
  // exit status 1.
  if (!isRegularFile(file)) {
    err << "ko2ka: " << file << (pathExists(file) ? " is not a file" : " No such file or directory")
        << "\n";
    return 1;
  }
  std::string text, error;
  if (!readFileBytes(file, text, error)) {
    err << "ko2ka: " << error << "\n";
    return 1;
  }
  if (output.empty()) output = DefaultOutput(file);
  // The source named as the output is written over with a backup, as asked; the
  // source reached under another name (a link beside it) is a mistake.
  if (sameFile(output, file) && makeAbsolute(output) != makeAbsolute(file)) {
    err << "ko2ka: the output " << output << " is the input " << file << " through a link\n";
    return 1;
  }

  // The conversion is done before anything is written, so a failed backup leaves the output as it
  // was.
  const Conversion conv = Convert(text, change);
  // What was there is kept before it is replaced: the source above all. A device
  // or pipe (-o /dev/stdout) holds nothing to keep, and is not read.
  if (classifyOutputTarget(output).kind == OutputTarget::Kind::Regular) {
    std::string old;
    const std::string backup = output + ".bak";
    if (!readFileBytes(output, old, error) || !writeFileAtomic(backup, old, &error)) {
      err << "ko2ka: cannot keep a backup of " << output << ": " << error << "\n";
      return 1;
    }
    out << "ko2ka: the earlier " << output << " is kept as " << backup << "\n";
  }
  if (!writeFileAtomic(output, conv.text, &error)) {
    err << "ko2ka: cannot write " << error << "\n";
    return 1;
  }

  out << "ko2ka: " << file << " -> " << output << "\n";
  int total = 0;
  // With the case kept, nothing is counted, so the else branch runs only for -u or -l and its
  // "upper"/"lower" wording is right.
  for (const auto& [kind, n] : conv.changed) total += n;
  if (total == 0) {
    out << "  no name changed case\n";
  } else {
    out << "  " << total << (total == 1 ? " name to " : " names to ") << (change == CaseChange::Upper ? "upper" : "lower")
        << " case on " << conv.lines.size() << (conv.lines.size() == 1 ? " line:" : " lines:");
    bool first = true;
    // std::map visits the kinds in enum order: mnemonics, registers, condition codes, directives,
    // then symbols.
    for (const auto& [kind, n] : conv.changed) {
      out << (first ? " " : ", ") << n << " " << KindText(kind, n);
      first = false;
    }
    out << "\n";
  }
  if (verbose)
    for (const ChangedLine& l : conv.lines) out << "  " << l.number << ": " << l.after << "\n";
  // This list is non-empty only when the case was kept.
  for (const auto& clash : conv.caseClashes) {
    out << "  warning: one symbol to Kora, " << clash.size() << " to kasm:";
    for (const std::string& s : clash) out << " " << s;
    out << " (convert with -u or -l)\n";
  }
  return 0;
}

}  // namespace kor::ko2ka
