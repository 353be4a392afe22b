// A console program's options as a table of whole words ("--timeout S",
// "-q"/"--quiet"), read in one loop: each entry says whether it takes a value
// and what to do with it. korrun and korprog read theirs this way.
//
//     std::vector<kor::LongOption> table = {
//         kor::Switch({"-q", "--quiet"}, o.quiet),
//         kor::Value({"--lst"}, o.lst),
//         {{"--jobs"}, true, [&](const std::string& v, std::string* error) { ... }},
//     };
//     if (!kor::ReadLongOptions(args, table, operands, &error)) { complain; }
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kor {

struct LongOption {
  std::vector<std::string> names;  // every spelling: "-q", "--quiet"
  bool takesValue = false;         // the next word is its value
  // Takes the value (empty for a switch); false with *error refuses it.
  std::function<bool(const std::string& value, std::string* error)> take;
};

// A switch that sets `flag`.
LongOption Switch(std::vector<std::string> names, bool& flag);
// An option whose value is kept in `out` as given.
LongOption Value(std::vector<std::string> names, std::string& out);
// The same, refusing an empty value with `whenEmpty` as the message.
LongOption NonEmptyValue(std::vector<std::string> names, std::string& out, std::string whenEmpty);

// What a program reads before its table (options shared with another
// program that keeps them its own way): Taken with i left on the last word
// taken, Failed with *error, Other to go on with the table.
enum class WordRead { Other, Taken, Failed };
using WordReader =
    std::function<WordRead(const std::vector<std::string>& args, std::size_t& i, std::string* error)>;

// Reads `args` in order: a word the table names is taken with its value
// ("<option> needs a value" when the words run out); a word of two or more
// characters that starts with '-' is "unknown option <word>" unless
// `isOperand` claims it; every other word is appended to `operands`. False
// with *error at the first refused word.
bool ReadLongOptions(const std::vector<std::string>& args, const std::vector<LongOption>& table,
                     std::vector<std::string>& operands, std::string* error,
                     const WordReader& before = {},
                     const std::function<bool(const std::string&)>& isOperand = {});

}  // namespace kor
