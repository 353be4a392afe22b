// The kasm88 target description: texts, message tables and switches of the KOR8 assembler.
#include "tools/asm/kor8/kasm88_target.h"

#include <string_view>

namespace kasm {

namespace {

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

const char* const kWarnings[] = {
    nullptr,
    "NUMBER TRANSLATED AS HEXADECIMAL. CHANGE RADIX IF BINARY DESIRED.",
    "NO END DIRECTIVE BEFORE THE END OF FILE",
    "NUMBER TRANSLATED AS BINARY NUMBER, USE H SUFFIX FOR HEXADECIMAL",
    "BLOCK SIZE TOO LARGE(MAX 64K), 0FFFFH(65535) USED",
};

int identity(int n) { return n; }

const std::string_view kExternalOps[] = {"%", "&", "*", "/", "^", "|", "~", ">>", "<<"};

const char* const kHeading =
    "%s                              \n     %s                             \n%s\n %38s : %s%s\n %38s : %s%s\n"
    " %38s : %s%s\n";

}  // namespace

const char* kasm88ErrorText(int no) {
  return no >= 1 && no <= 59 ? kErrors[no] : nullptr;
}

const char* kasm88WarningText(int no) {
  return no >= 1 && no <= 4 ? kWarnings[no] : nullptr;
}

const Target& kasm88Target() {
  static const Target t = {
      "kasm88",
      "KOR8 Assembler Ver. 2.15T(Win32)",
      "Tarvik tool chain for the KOR4/KOR8 microcontrollers",
      " Version 2.15T(Win32)\n",
      "  KASM88  -[eEmSV] file\n  -exxx : Set max number of errors (default value 15)\n"
      "  -Exxx : Output error information into file xxx\n"
      "  -mxxx : Set macro expanding level in list file (default value %d)\n"
      "  -S    : Output debugging info into obj file\n  -V    : Display Version\n",
      kasm88ErrorText,
      kasm88WarningText,
      identity,
      kHeading,
      kHeading,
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
