// The messages of the assembler core and of the instruction sets built on it, by name.
//
// The values are the canonical message numbers, those of kasm88's own table.  A target
// maps each to its own number (Target::errorNumber) before it counts and prints it, so
// the names hold for every assembler of the family; messages that only one target has
// are reported by that target's own number (Services::errorRaw).
#pragma once

namespace kasm {

enum class Err : int {
  DuplicatedLabel = 1,
  UndefinedSymbolInOperand = 2,
  UndefinedMnemonic = 3,
  OperandCountMismatch = 4,           // "NO. OF OPERANDS MISMATCH"
  OperandSyntaxParsing = 5,
  MissingLabel = 6,
  LabelValueChanged = 7,              // "LABEL VALUE CHANGED BETWEEN PASSES"
  IllegalReadWriteMode = 8,
  UnknownRadixValue = 9,
  UnknownAddressingMode = 10,
  BadValue = 11,
  DividedByZero = 12,
  BadConditionCode = 13,
  Rr0InIndexedMode = 14,              // "DO NOT USE RR0 IN INDEXED ADDRESSING MODE"
  UnbalancedEndif = 15,
  IfElseDepthOverflow = 16,
  MacroDepthOverflow = 17,
  IncludeDepthOverflow = 18,
  IncludeFileOpenFailed = 19,
  NullPointer = 20,
  ExternLabelDefinedAlready = 21,
  FirstOperandReadViolation = 22,
  SecondOperandReadViolation = 23,
  FirstOperandWriteViolation = 24,
  SecondOperandWriteViolation = 25,
  MustBeOnlyOneSymbol = 26,
  IllegalOperandSyntax = 27,
  RelativeJumpBetweenSections = 28,
  RelativeJumpToExternSymbol = 29,
  TooManySections = 30,               // "TOO MANY SECTIONS ARE DEFINED"
  RomsizeExceed = 31,
  OrgBelowLocation = 32,              // "ORG VALUE IS SMALLER THAN CURRENT LOCATION COUNT"
  MissingEndm = 33,
  EndmWithoutMacro = 34,              // ".ENDM IS USED WITHOUT .MACRO"
  IllegalSectionOption = 35,
  OutOfRelativeJumpRange = 36,
  EndInIncludedFile = 37,             // ".END DIRECTIVE IS USED IN INCLUDED FILE"
  EndifMissingAtEnd = 38,             // ".ENDIF IS NOT DEFINED UNTIL END OF FILE"
  IllegalCharacterInNumber = 39,      // "ILLEGAL CHARACTER IN NUMBER CONSTANT"
  MissingRightParenthesis = 40,       // "MISSING ')'"
  NoMatchMacroArguments = 41,
  OutOfRamRange = 42,
  RamOrgNotDeclared = 43,             // "NOT DECLERARED RAM ORG"
  ForwardReferenceInReg = 44,         // "NOT ALLOWED FORWARD REFERENCE IN .REG STATEMENT"
  OnlyAddSubtractOnExternal = 45,     // "ONLY ALLOWED ADD AND SUBTRACT OPERATION FOR EXTERNAL SYMBOL"
  NotAvailableAddress = 46,           // "NOT AVAIABLE ADDRESS"
  VariableNameUsedForOtherSymbol = 47,
  SetvarOnNonVariable = 48,           // "SYMBOL VALUE CAN NOT BE CHANGED BY SETVAR"
  GlobalAndExternal = 49,             // "DUPLICATE SYMBOL DEFINED IN GLOBAL AND EXTERNAL LISTS"
  GlobalAndDefvar = 50,               // "DUPLICATE SYMBOL DEFINED IN GLOBAL AND DEFVAR LISTS"
  UndefinedVarSymbol = 51,
  ErrorOrgAddress = 52,
  NewLineBeforeEndOfFile = 53,        // "INSERT NEW LINE BEFORE THE END OF FILE"
  TooManyExternalSymbols = 54,        // "TOO MANY EXTERNAL SYMBOLS IN OPERAND"
  TooManyRelocatableSymbols = 55,     // "TOO MANY RELOCATABLE SYMBOLS IN OPERAND"
  MacroArgumentNull = 56,
  FlagRegisterAsDestination = 57,     // "BAD OPERAND - FLAG REGISTER(0D5H) USED AS DESTINATION"
  RegisterOutOfRange = 58,            // "BAD REGISTER - OUT OF RANGE(00~0BFH,0D0H~0FFH)"
  LineTooLong = 59,                   // "LINE TOO LONG (MAX LENGTH 256)"
};

// The last message every assembler of the family shares (numbers above it are each
// target's own), and the last of kasm88's table.
inline constexpr Err kLastFamilyError = Err::MissingRightParenthesis;
inline constexpr Err kLastError = Err::LineTooLong;

enum class Warn : int {
  TranslatedAsHexadecimal = 1,        // "NUMBER TRANSLATED AS HEXADECIMAL. ..."
  NoEndDirective = 2,                 // "NO END DIRECTIVE BEFORE THE END OF FILE"
  TranslatedAsBinary = 3,             // "NUMBER TRANSLATED AS BINARY NUMBER, ..."
  BlockSizeTooLarge = 4,              // "BLOCK SIZE TOO LARGE(MAX 64K), 0FFFFH(65535) USED"
};
inline constexpr Warn kLastWarning = Warn::BlockSizeTooLarge;

// The number of a message.
constexpr int number(Err e) { return static_cast<int>(e); }
constexpr int number(Warn w) { return static_cast<int>(w); }

}  // namespace kasm
