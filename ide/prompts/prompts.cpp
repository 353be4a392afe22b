/*
 * Splits a command line at blanks and tabs outside double quotes; the quotes themselves are
 * dropped and only toggle grouping.
 */
#include "ide/prompts/prompts.h"

namespace tarvik {

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false, inWord = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote starts a word even with nothing inside, so "" yields one empty argument.
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(cur);
  return words;
}

}  // namespace tarvik
