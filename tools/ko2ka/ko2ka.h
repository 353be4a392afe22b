// ko2ka: a source of the single-file assembler Kora made ready for the kasm
// assemblers. Kora compares names without regard to case and kasm compares
// symbols exactly, so the conversion gives every name outside strings and
// comments one case (-u, -l) and, without a case option, reports the names
// that only differ in case. Strings, character constants, comments, numbers
// and line ends are copied unchanged.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kor::ko2ka {

enum class CaseChange { Keep, Upper, Lower };

// What a name is, for the report.
enum class NameKind { Mnemonic, Register, Condition, Directive, Symbol };
const char* KindText(NameKind kind, int count);  // "mnemonic", "register names", ...
NameKind Classify(const std::string& name);

struct ChangedLine {
  int number = 0;  // 1-based
  std::string before, after;
};

struct Conversion {
  std::string text;                      // the converted source
  std::map<NameKind, int> changed;       // names whose case changed, by kind
  std::vector<ChangedLine> lines;        // every line that changed
  // Symbols written in more than one case ("Loop", "LOOP"): one symbol to
  // Kora, two to kasm. Each entry lists the spellings found, first seen first.
  std::vector<std::vector<std::string>> caseClashes;
};

Conversion Convert(const std::string& source, CaseChange change);

// The file the conversion goes to by default: beside `source`, with "_ka"
// before its extension ("demo.src" -> "demo_ka.src").
std::string DefaultOutput(const std::string& source);

// The program: ko2ka [-u|-l] [-o OUTPUT] [-v] FILE. Returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kor::ko2ka
