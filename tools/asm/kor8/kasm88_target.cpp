// The kasm88 target description: texts, message tables and switches of the KOR8 assembler.
#include "tools/asm/kor8/kasm88_target.h"

#include <iterator>
#include <string_view>

#include "tools/asm/core/family_texts.h"

namespace kasm {

namespace {

// Numbers 41..59 of kasm88; below 41 the texts are the family's.
const char* const kOwn[] = {
    "NO MATCH MACRO ARGUMENTS",
    "OUT OF RAM RANGE",
    "NOT DECLERARED RAM ORG",
    "NOT ALLOWED FORWARD REFERENCE IN .REG STATEMENT",
    "ONLY ALLOWED ADD AND SUBTRACT OPERATION FOR EXTERNAL SYMBOL",
    "NOT AVAIABLE ADDRESS",
    "VARIABLE NAME ALREADY USED FOR OTHER SYMBOL",
    "SYMBOL VALUE CAN NOT BE CHANGED BY SETVAR",
    "DUPLICATE SYMBOL DEFINED IN GLOBAL AND EXTERNAL LISTS",
    "DUPLICATE SYMBOL DEFINED IN GLOBAL AND DEFVAR LISTS",
    "UNDEFINED VAR SYMBOL",
    "ERROR ORG ADDRESS",
    "INSERT NEW LINE BEFORE THE END OF FILE",
    "TOO MANY EXTERNAL SYMBOLS IN OPERAND",
    "TOO MANY RELOCATABLE SYMBOLS IN OPERAND",
    "MACRO ARGUMENT NULL",
    "BAD OPERAND - FLAG REGISTER(0D5H) USED AS DESTINATION",
    "BAD REGISTER - OUT OF RANGE(00~0BFH,0D0H~0FFH)",
    "LINE TOO LONG (MAX LENGTH 256)",
};
// The first error number above the family's own range; kOwn is indexed from here, so kOwn[0] is
// the text for kFirstOwn.
constexpr int kFirstOwn = number(kLastFamilyError) + 1;
// Ties the text table to the error range: an Err added up to kLastError without a matching text
// here, or a text without a number, stops the build.
static_assert(std::size(kOwn) == number(kLastError) - kFirstOwn + 1);


// kasm88's numbers are the canonical ones.
int canonicalNumber(Err e) { return number(e); }

// Operator spellings given to the target description; "+" and "-" are not among them, and the two
// shifts are whole two-character strings.
const std::string_view kExternalOps[] = {"%", "&", "*", "/", "^", "|", "~", ">>", "<<"};


}  // namespace

// Numbers in kasm88's own range are looked up at their offset from kFirstOwn (with kFirstOwn at
// 41, error 43 reads kOwn[2]); every other number, in range or not, goes to the family table.
const char* kasm88ErrorText(int no) {
  if (no >= kFirstOwn && no <= number(kLastError)) return kOwn[no - kFirstOwn];
  return familyErrorText(no);
}

// kasm88 adds no warning texts of its own, so each warning number is resolved by the family table.
const char* kasm88WarningText(int no) {
  return familyWarningText(no);
}

// A function-local static, built on the first call and shared by every later caller; the usage
// text keeps a %d for the consumer to fill with the macro level.
const Target& kasm88Target() {
  static const Target t = {
      "kasm88",
      "KOR8 Assembler Ver. 2.15T(Win32)",
      kFamilyNotice,
      " Version 2.15T(Win32)\n",
      "  KASM88  -[eEmSV] file\n  -exxx : Set max number of errors (default value 15)\n"
      "  -Exxx : Output error information into file xxx\n"
      "  -mxxx : Set macro expanding level in list file (default value %d)\n"
      "  -S    : Output debugging info into obj file\n  -V    : Display Version\n",
      kasm88ErrorText,
      kasm88WarningText,
      canonicalNumber,
      kFamilyLongHeading,
      kFamilyLongHeading,
      "Assembly Error Information File: %s\n\n",
      " Error %s%s => %ld: ",
      " Warning %s%s => %ld: ",
      " Warning %s%s => %ld: ",
      kExternalOps,
      {},
      0x4,
      false,
      true,
      false,
      nullptr,
      &kor8InstructionSet(),
  };
  return t;
}

}  // namespace kasm
