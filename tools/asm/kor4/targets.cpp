// The kasm57 and kasm56 target descriptions.
#include "tools/asm/kor4/targets.h"

#include <iterator>
#include <string_view>

#include "tools/asm/core/family_texts.h"

namespace kasm {

namespace {


// Numbers 41..64 of the KOR4 assemblers; below 41 the texts are kasm88's.
const char* const kOwn[] = {
    "BAD OPERAND",
    "INVALID OPERAND VALUE",
    "TJP OR TCALL SHOULD LOCATED BETWEEN 20H TO 7FH",
    "SYMBOL NOT IN VALID ADDRESS RANGE (SHOULD BETWEEN 20H-7FH)",
    "ONLY 0 OR 1 ALLOWED",
    "NO MATCH MACRO ARGUMENT",
    "OUT OF RAM RANGE",
    "NOT DECLERED RAM_OGR DIRECTIVE",
    "ONLY ALLOWED ADD AND SUBTRACT OPERATION FOR EXTERNAL SYMBOL",
    "VARIABLE NAME ALREADY USED FOR OTHER SYMBOL",
    "SYMBOL VALUE CAN NOT BE CHANGED BY SETVAR",
    "DUPLICATE SYMBOL DEFINED IN GLOBAL AND EXTERNAL LISTS",
    "DUPLICATE SYMBOL DEFINED IN GLOBAL AND DEFVAR LISTS",
    "UNDEFINED VAR SYMBOL",
    "OPERAND OUT OF RANGE",
    "ERROR ORG ADDRESS",
    "CANNOT USE EXTERNAL SYMBOL IN JPS",
    "CANNOT USE EXPRESSION IN JPS",
    "INSERT NEW LINE BEFORE THE END OF FILE",
    "TOO MANY EXTERNAL SYMBOLS IN OPERAND",
    "TOO MANY RELOCATABLE SYMBOLS IN OPERAND",
    "MACRO ARGUMENT NULL",
    "ONE OF THE OPERANDS NOT ALLOWED IN 1BIT, 4BIT OR 8BIT OPERATION",
    "LINE TOO LONG (MAX LENGTH 256)",
};
// The table must hold exactly one text per KOR4 number, from first to last inclusive (24 here).
// Adding a Kor4Err without a text, or a text without a number, stops the build, which keeps the
// index `no - first` in kor4ErrorText inside kOwn.
static_assert(std::size(kOwn) == kor4::number(kor4::kLastKor4Error) - kor4::number(kor4::kFirstKor4Error) + 1);

// Given to the target as externalForbiddenOps; the checks test expects " ld A,EXT*2" to give 49,
// the add-and-subtract-only message.
const std::string_view kExternalOps[] = {"%", "&", "*", "/", "^", "|", "~", ">>", "<<"};
// Given as missingDirectives; the checks test expects " ram_equ 5" and " sdb" to give error 3 on
// both cores.
const std::string_view kMissing[] = {"ram_equ", "sdb"};

// Three "%38s : %s%s" rows each take a label, a name and an extension, so the source row prints
// e.g. "Source File Name : t.asm".
const char* const kShortHeading =
    "%s\n\n     %s\n%s\n\n %38s : %s%s\n %38s : %s%s\n %38s : %s%s\n\n\n";
// kasm56 names its source with ".src" in the heading whatever the extension was; the
// extension argument is consumed without being printed.
const char* const kShortHeading56 =
    "%s\n\n     %s\n%s\n\n %38s : %s.src%.0s\n %38s : %s%s\n %38s : %s%s\n\n\n";

// Shared by both usage texts and appended after each program's own first line; it holds one %d for
// the default macro level.
const char* const kUsageTail =
    "  -exxx : Set max number of errors (default value 15)\n"
    "  -Exxx : Output error information into file xxx\n"
    "  -mxxx : Set macro expanding level in list file (default value %d)\n"
    "  -S    : Output debugging info into obj file\n  -V    : Display Version\n";

}  // namespace

// Numbers up to the family's last error go to the shared family table; the KOR4 range is read from
// kOwn at an offset from its first number. For example, 48 gives kOwn[48 - 41] = kOwn[7], "NOT
// DECLERED RAM_OGR DIRECTIVE". Zero, negatives and 65 fall through both ranges and give nullptr,
// as the message-table test checks.
const char* kor4ErrorText(int no) {
  using kor4::number;
  if (no >= 1 && no <= number(kLastFamilyError)) return familyErrorText(no);
  if (no >= number(kor4::kFirstKor4Error) && no <= number(kor4::kLastKor4Error))
    return kOwn[no - number(kor4::kFirstKor4Error)];
  return nullptr;
}

// Both cores use the family's warning texts and numbers as they are.
const char* kor4WarningText(int no) { return familyWarningText(no); }

// Turns a family error into the number that is printed, and so the text it shows. Errors with a
// KOR4 meaning move to that number in kOwn. Every other error keeps its family number, which is
// only right for numbers 1..40.
int kor4ErrorNumber(Err e) {
  using kor4::Kor4Err;
  auto own = [](Kor4Err k) { return kor4::number(k); };
  switch (e) {
    case Err::NoMatchMacroArguments: return own(Kor4Err::NoMatchMacroArgument);
    case Err::OutOfRamRange: return own(Kor4Err::OutOfRamRange);
    case Err::RamOrgNotDeclared: return own(Kor4Err::RamOrgNotDeclared);
    // A register used before its `reg`, and the KOR8 register checks (never raised here).
    case Err::ForwardReferenceInReg:
    case Err::FlagRegisterAsDestination:
    case Err::RegisterOutOfRange: return own(Kor4Err::BadOperand);
    case Err::OnlyAddSubtractOnExternal: return own(Kor4Err::OnlyAddSubtractOnExternal);
    // `org` below the location: the family's message.
    case Err::NotAvailableAddress: return number(Err::OrgBelowLocation);
    case Err::VariableNameUsedForOtherSymbol: return own(Kor4Err::VariableNameUsedForOtherSymbol);
    case Err::SetvarOnNonVariable: return own(Kor4Err::SetvarOnNonVariable);
    case Err::GlobalAndExternal: return own(Kor4Err::GlobalAndExternal);
    case Err::GlobalAndDefvar: return own(Kor4Err::GlobalAndDefvar);
    case Err::UndefinedVarSymbol: return own(Kor4Err::UndefinedVarSymbol);
    case Err::ErrorOrgAddress: return own(Kor4Err::ErrorOrgAddress);
    case Err::NewLineBeforeEndOfFile: return own(Kor4Err::NewLineBeforeEndOfFile);
    case Err::TooManyExternalSymbols: return own(Kor4Err::TooManyExternalSymbols);
    case Err::TooManyRelocatableSymbols: return own(Kor4Err::TooManyRelocatableSymbols);
    case Err::MacroArgumentNull: return own(Kor4Err::MacroArgumentNull);
    case Err::LineTooLong: return own(Kor4Err::LineTooLong);
    default: return number(e);  // the family's messages keep their numbers
  }
}

// Each Isa is a function-local static, built once on first use and kept for the whole program, so
// the `isa` pointer held in a Target never dangles. Any core other than K57 gets the K56 set.
const kor4::Isa& kor4InstructionSet(kor4::Core core) {
  static const kor4::Isa k57(kor4::Core::K57, true);
  static const kor4::Isa k56(kor4::Core::K56, false);
  return core == kor4::Core::K57 ? k57 : k56;
}

// `usage` is a static declared before `t`, so it is built first and its c_str() stays valid for as
// long as `t` points at it. The designated initializers must follow the declaration order of
// Target's members.
const Target& kasm57Target() {
  static const std::string usage = std::string("  KASM57  -[eEmSV] file\n") + kUsageTail;
  static const Target t = {
      .programName = "kasm57",
      .banner = "KOR4 Assembler for 57 Core Ver. 2.14T(Win32)",
      .notice = kFamilyNotice,
      .versionText = " Version 2.14T(Win32)\n",
      .usage = usage.c_str(),
      .errorText = kor4ErrorText,
      .warningText = kor4WarningText,
      .errorNumber = kor4ErrorNumber,
      .listHeading = kShortHeading,
      .errInfoHeading = kFamilyLongHeading,
      .errInfoTrailer = "\nAssembly Error Information File: %s\n\n",
      .captureError = " Error %s%s => %ld: ",
      .captureWarningPass1 = " Warning %s%s => %ld: ",
      .captureWarningPass2 = " Warning %s%s => %ld: ",
      .externalForbiddenOps = kExternalOps,
      .missingDirectives = kMissing,
      .registerClassMask = 0,
      .kor4Grammar = true,
      .lineTooLongError = true,
      .orgBelowPass2Only = false,
      .extraCharInCharConstant = nullptr,
      .isa = &kor4InstructionSet(kor4::Core::K57),
  };
  return t;
}

// kasm56 is kasm57 but for what follows: name, banner, its headings and instruction set.
const Target& kasm56Target() {
  static const std::string usage = std::string("  KASM56  -[eEmSV] file\n") + kUsageTail;
  // Copies the finished kasm57 target, which builds it first, and then overrides a few fields.
  // Every other field is kasm57's: message tables, capture formats, flags and forbidden operators.
  // kShortHeading56 ends in three newlines, so a trailer with no leading newline gives " :
  // t.l\n\n\nAssembly Error Information File", which is what the Headings test expects.
  static const Target t = [] {
    Target x = kasm57Target();
    x.programName = "kasm56";
    x.banner = "KOR4 Assembler for 56 Core Ver 2.14T(Win32)";
    x.usage = usage.c_str();
    x.listHeading = kShortHeading56;
    x.errInfoHeading = kShortHeading56;
    x.errInfoTrailer = "Assembly Error Information File: %s\n\n";
    x.isa = &kor4InstructionSet(kor4::Core::K56);
    return x;
  }();
  return t;
}

}  // namespace kasm
