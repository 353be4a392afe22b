// What korls tells about the words of the language: which assembler a file is
// for, its mnemonics (with their operand forms and sizes, read from the
// instruction table the assembler encodes with), its directives and registers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/asm/core/isa.h"

namespace korls {

enum class AsmKind { Kasm88, Kasm86, Kasm57, Kasm56 };

const kasm::Target& TargetOf(AsmKind k);
const char* FamilyOf(AsmKind k);  // "KOR8" / "KOR4"
const char* ProgramOf(AsmKind k); // "kasm88", ...
// "kasm57" and the like (any case, with or without ".exe"); false when unknown.
bool AsmKindFromProgram(std::string_view name, AsmKind& out);

bool IsMnemonic(AsmKind k, std::string_view name);
bool IsDirective(AsmKind k, std::string_view name);
// A mnemonic or a directive: what a macro or a symbol cannot be called.
bool IsReservedWord(AsmKind k, std::string_view name);
bool IsRegisterName(AsmKind k, std::string_view name);
bool IsConditionName(AsmKind k, std::string_view name);  // "nz", "ult", ... (KOR8)
std::vector<std::string> Mnemonics(AsmKind k);
std::vector<std::string> Directives(AsmKind k);
std::vector<std::string> RegisterNames(AsmKind k);

// One operand form of a mnemonic: "ld r, #IM", its size in bytes, its cycles
// (a taken branch costs more) and opcode bytes.
struct FormText {
  std::string syntax;
  int bytes = 0;
  int cycles = 0;
  std::string opcode;  // hexadecimal, "" when the table does not give it whole
};
std::vector<FormText> MnemonicForms(AsmKind k, std::string_view name);

// Markdown for a hover on a mnemonic ("" when the name is none).
std::string MnemonicHover(AsmKind k, std::string_view name);
// One line on a directive (nullptr when the name is none).
const char* DirectiveDescription(std::string_view name);

}  // namespace korls
