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

const char* kasm86ErrorText(int no) {
  if (no >= 1 && no <= 44) return kasm88ErrorText(no);
  if (no == 45) return kExternalOnly;
  if (no == 57) return kRegisterRange;
  if (no >= 46 && no <= 58) return kasm88ErrorText(no + 1);
  return nullptr;
}

const char* kasm86WarningText(int no) { return kasm88WarningText(no); }

int kasm86ErrorNumber(int canonicalNo) {
  if (canonicalNo == 46) return 51;
  if (canonicalNo >= 47) return canonicalNo - 1;
  return canonicalNo;
}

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
