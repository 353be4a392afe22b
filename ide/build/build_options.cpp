/*
 * Converts the two option dialogs' controls into the option texts the build passes on, and stored
 * texts back into controls. The Text methods emit one word per set control. The From methods scan
 * words and set controls by letter, clamping numbers and ignoring what they do not know.
 */
#include "ide/build/build_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace tarvik {

namespace {

// Empty or non-numeric text gives the fallback, and trailing characters are ignored; "2000" for -e
// gives 1000, and "x" gives 15.
int ClampNumber(const std::string& text, int lo, int hi, int fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return fallback;
  return static_cast<int>(std::clamp<long>(v, lo, hi));
}

}  // namespace

std::string KasmOptions::AsmText() const {
  std::string s;
  if (maxErrorsOn) s += " -e" + std::to_string(maxErrors);
  if (errorFileOn && !errorFile.empty()) s += " -E" + errorFile;
  if (appendErrors) s += " -d";
  if (macroLevelOn) s += " -P" + std::to_string(macroLevel);
  return s;
}

std::string KasmOptions::LinkText() const {
  std::string s = intelHex ? " -ci" : " -cs";
  if (mapFile) s += " -m";
  if (debugFile) s += " -g";
  if (overlay) s += " -O";
  if (fillOn && !fill.empty()) s += " -C" + fill;
  return s;
}

// Both texts go through one word parser, so an option read from either sets the same control. The
// number must touch its letter: "-e 20" reads as -e with no number, which gives 15, and "20" is
// dropped.
KasmOptions KasmOptions::FromTexts(const std::string& asmText, const std::string& linkText) {
  KasmOptions o;
  auto apply = [&o](const std::string& word) {
    if (word.size() < 2 || word[0] != '-') return;
    const std::string rest = word.substr(2);
    switch (word[1]) {
      case 'e':
        o.maxErrorsOn = true;
        o.maxErrors = ClampNumber(rest, 1, 1000, 15);
        break;
      case 'E':
        o.errorFileOn = true;
        o.errorFile = rest;
        break;
      case 'P':
        o.macroLevelOn = true;
        o.macroLevel = ClampNumber(rest, 1, 64, 64);
        break;
      case 'C':
        o.fillOn = true;
        o.fill = rest.substr(0, 2);
        break;
      case 'd': o.appendErrors = true; break;
      case 'm': o.mapFile = true; break;
      case 'g': o.debugFile = true; break;
      case 'O': o.overlay = true; break;
      // Only "-cs" and "-ci" change the format; any other -c word leaves the default.
      case 'c':
        if (rest == "s") o.intelHex = false;
        if (rest == "i") o.intelHex = true;
        break;
      default: break;
    }
  };
  for (const std::string* text : {&asmText, &linkText}) {
    std::istringstream in(*text);
    for (std::string w; in >> w;) apply(w);
  }
  return o;
}

std::string KoraOptions::Text() const {
  std::string s;
  if (shortObject) s += "/-A ";
  if (errorsOnly) s += "/E ";
  if (waitOnError) s += "/K ";
  if (noMacros) s += "/-M ";
  if (printList) s += "/P ";
  if (hexDefault) s += "/Hex ";
  return s;
}

// Only the letter after each '/' counts, whatever its case: "/hex" and "/H" both set hexDefault,
// "/-a" sets shortObject, and "/-" before any other letter sets noMacros.
KoraOptions KoraOptions::FromText(const std::string& text) {
  KoraOptions o;
  auto up = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/' || i + 1 >= text.size()) continue;
    char c = up(text[i + 1]);
    if (c == '-') {
      if (i + 2 < text.size()) {
        if (up(text[i + 2]) == 'A') o.shortObject = true;
        else if (std::isalpha(static_cast<unsigned char>(text[i + 2]))) o.noMacros = true;
      }
    } else if (c == 'E') {
      o.errorsOnly = true;
    } else if (c == 'H') {
      o.hexDefault = true;
    } else if (c == 'K') {
      o.waitOnError = true;
    } else if (c == 'P') {
      o.printList = true;
    }
  }
  return o;
}

std::string TrimOptionText(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

}  // namespace tarvik
