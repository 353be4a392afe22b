// The kasm86 target description.
#include "tools/asm/kor8r/kasm86_target.h"

#include <string_view>

#include "tools/asm/kor8/asm88.h"
#include "tools/asm/core/family_texts.h"
#include "tools/asm/kor8/kasm88_target.h"
#include "tools/asm/kor8r/table.h"

namespace kasm {

namespace {

// kasm86 numbers kasm88's messages 47..59 one lower (46..58); two of its texts differ.
const char* const kExternalOnly = "OPERATIONS NOT ALLOWED FOR EXTERNAL SYMBOL";  // 45
const char* const kRegisterRange = "BAD REGISTER, OUT OF RANGE(00~0BFH,0D0H~0FFH)";  // 57

// An external symbol must stand alone in a kasm86 operand: not even + and - apply.
const std::string_view kExternalOps[] = {"+", "-", "*", "/", "%", "&", "^", "|", "~", ">>", "<<"};

const char* const kListHeading =
    "%s\n\n     %s\n%s\n\n %38s : %s%s\n %38s : %s%s\n %38s : %s%s\n\n\n";

}  // namespace

// kasm86 has no message for an address that is not available: its `org` below the
// location reports ERROR ORG ADDRESS.  From VARIABLE NAME ALREADY USED on, its numbers are
// one lower than kasm88's.
constexpr int toKasm86(Err e) {
  if (e == Err::NotAvailableAddress) e = Err::ErrorOrgAddress;
  return e >= Err::VariableNameUsedForOtherSymbol ? number(e) - 1 : number(e);
}

const char* kasm86ErrorText(int no) {
  if (no == toKasm86(Err::OnlyAddSubtractOnExternal)) return kExternalOnly;
  if (no == toKasm86(Err::RegisterOutOfRange)) return kRegisterRange;
  if (no >= 1 && no < toKasm86(Err::VariableNameUsedForOtherSymbol)) return kasm88ErrorText(no);
  if (no >= toKasm86(Err::VariableNameUsedForOtherSymbol) && no <= toKasm86(kLastError))
    return kasm88ErrorText(no + 1);
  return nullptr;
}

const char* kasm86WarningText(int no) { return kasm88WarningText(no); }

int kasm86ErrorNumber(Err e) { return toKasm86(e); }

const InstructionSet& kor8rInstructionSet() {
  static const kor8::Isa isa(kor8r::reducedSet());
  return isa;
}

const Target& kasm86Target() {
  static const Target t = {
      .programName = "kasm86",
      .banner = "KOR8 Assembler for Reduced Instruction  Ver. 2.16T(Win32)",
      .notice = "         Tarvik tool chain for the KOR4/KOR8 microcontrollers",
      .versionText = " Version 2.18T(Win32)\n",
      .usage = "  KASM86  -[eEmSV] file\n  -exxx : Set max number of errors (default value 15)\n"
      "  -Exxx : Output error information into file xxx\n"
      "  -mxxx : Set macro expanding level in list file (default value %d)\n"
      "  -S    : Output debugging info into obj file\n  -V    : Display Version\n",
      .errorText = kasm86ErrorText,
      .warningText = kasm86WarningText,
      .errorNumber = kasm86ErrorNumber,
      .listHeading = kListHeading,
      .errInfoHeading = kFamilyLongHeading,
      .errInfoTrailer = "Assembly Error Information File: %s\n\n",
      .captureError = "Error %s%s => %ld: ",
      .captureWarningPass1 = " Warning %s%s => %ld: ",
      .captureWarningPass2 = "Warning %s%s => %ld: ",
      .externalForbiddenOps = kExternalOps,
      .missingDirectives = {},
      .registerClassMask = 0x4,
      .kor4Grammar = false,
      .lineTooLongError = true,
      .orgBelowPass2Only = true,
      .extraCharInCharConstant = "Extra Character In Char Constant : %s",
      .isa = &kor8rInstructionSet(),
      .bannerTail = "\n",
  };
  return t;
}

}  // namespace kasm
