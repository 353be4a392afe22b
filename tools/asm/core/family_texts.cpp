// The texts shared by every assembler of the family.
#include "tools/asm/core/family_texts.h"

#include <iterator>

#include "tools/asm/core/errors.h"

namespace kasm {

namespace {

// Indexed by message number: slot 0 holds nullptr so that entry n is the text of number n. For
// example, kErrors[12] is "DIVIDED BY ZERO".
const char* const kErrors[] = {
    nullptr,
    "DUPLICATED LABEL",
    "UNDEFINED SYMBOL IN OPERAND",
    "UNDEFINED MNEMONIC",
    "NO. OF OPERANDS MISMATCH",
    "OPERAND SYNTAX PARSING",
    "MISSING LABEL",
    "LABEL VALUE CHANGED BETWEEN PASSES",
    "ILLEGAL READ/WRITE MODE",
    "UNKNOWN RADIX VALUE",
    "UNKNOWN ADDRESSING MODE",
    "BAD VALUE",
    "DIVIDED BY ZERO",
    "BAD CONDITION CODE",
    "DO NOT USE RR0 IN INDEXED ADDRESSING MODE",
    "UNBALANCED ENDIF",
    "IF-ELSE DEPTH OVERFLOW",
    "MACRO DEPTH OVERFLOW",
    "INCLUDE DEPTH OVERFLOW",
    "INCLUDE FILE OPEN FAILED",
    "NULL POINTER",
    "EXTERN LABEL IS DEFINED ALREADY",
    "1ST OPERAND READ VIOLATION",
    "2ND OPERAND READ VIOLATION",
    "1ST OPERAND WRITE VIOLATION",
    "2ND OPERAND WRITE VIOLATION",
    "MUST BE ONLY ONE SYMBOL",
    "ILLEGAL OPERAND SYNTAX",
    "RELATIVE JUMP BETWEEN SECTIONS",
    "RELATIVE JUMP TO EXTERN SYMBOL",
    "TOO MANY SECTIONS ARE DEFINED",
    "ROMSIZE EXCEED",
    "ORG VALUE IS SMALLER THAN CURRENT LOCATION COUNT",
    "MISSING .ENDM",
    ".ENDM IS USED WITHOUT .MACRO",
    "ILLEGAL SECTION OPTION",
    "OUT OF RELATIVE JUMP RANGE",
    ".END DIRECTIVE IS USED IN INCLUDED FILE",
    ".ENDIF IS NOT DEFINED UNTIL END OF FILE",
    "ILLEGAL CHARACTER IN NUMBER CONSTANT",
    "MISSING ')'",
};
// Stops the build when a text is added or dropped without moving kLastFamilyError, so each number
// keeps its text. Here 41 slots make the last family error 40.
static_assert(std::size(kErrors) == number(kLastFamilyError) + 1);

// Laid out like kErrors: slot 0 is unused and warnings count from 1.
const char* const kWarnings[] = {
    nullptr,
    "NUMBER TRANSLATED AS HEXADECIMAL. CHANGE RADIX IF BINARY DESIRED.",
    "NO END DIRECTIVE BEFORE THE END OF FILE",
    "NUMBER TRANSLATED AS BINARY NUMBER, USE H SUFFIX FOR HEXADECIMAL",
    "BLOCK SIZE TOO LARGE(MAX 64K), 0FFFFH(65535) USED",
};
// Keeps the warning table and kLastWarning in step, as the check on kErrors does.
static_assert(std::size(kWarnings) == number(kLastWarning) + 1);

}  // namespace

// Bounds-checked lookup. Zero, negative numbers and numbers above the family's range, which
// targets number for their own messages, give nullptr instead of reading past the table. For
// example, 41 gives nullptr.
const char* familyErrorText(int no) { return no >= 1 && no <= number(kLastFamilyError) ? kErrors[no] : nullptr; }

// Same rule for warnings: only 1..number(kLastWarning) return a text.
const char* familyWarningText(int no) { return no >= 1 && no <= number(kLastWarning) ? kWarnings[no] : nullptr; }

}  // namespace kasm
