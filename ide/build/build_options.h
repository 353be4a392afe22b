// The option dialogs as plain models: what each control holds, the option
// texts they make, and the controls set back from stored texts.
#pragma once

#include <string>

namespace tarvik {

// "Kasm Options": the assembler page (-e -E -d -P) and the link page (-c -m -g -O -C).
struct KasmOptions {
  bool maxErrorsOn = false;
  int maxErrors = 15;  // 1..1000
  bool errorFileOn = false;
  std::string errorFile;
  bool appendErrors = false;  // -d
  bool macroLevelOn = false;
  int macroLevel = 64;  // 1..64
  bool intelHex = false;  // -ci, else -cs
  bool mapFile = false;   // -m
  bool debugFile = false; // -g
  bool overlay = false;   // -O
  bool fillOn = false;
  std::string fill;  // up to two hexadecimal digits

  // Each option with its leading blank, in the dialog's order.
  std::string AsmText() const;
  std::string LinkText() const;
  // The controls from the Project Manager's two option texts.
  static KasmOptions FromTexts(const std::string& asmText, const std::string& linkText);
};

// "Kora Options": six switches of the single-file assembler.
struct KoraOptions {
  bool shortObject = false;   // "/-A"
  bool errorsOnly = false;    // "/E"
  bool waitOnError = false;   // "/K"
  bool noMacros = false;      // "/-M"
  bool printList = false;     // "/P"
  bool hexDefault = false;    // "/HEX"

  std::string Text() const;
  static KoraOptions FromText(const std::string& text);
};

// What OK writes back into the option edits: trimmed, empty when blank.
std::string TrimOptionText(const std::string& text);

}  // namespace tarvik
