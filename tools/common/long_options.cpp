/*
 * Builds option table entries and reads a word list against such a table. Switch, Value and
 * NonEmptyValue return entries whose take function keeps a reference to the caller's variable, so
 * that variable must outlive every use of the table. ReadLongOptions passes over the words once,
 * offering each to the optional before reader, then the table, and otherwise the operand list.
 */
#include "tools/common/long_options.h"

#include <algorithm>
#include <utility>

namespace kor {

LongOption Switch(std::vector<std::string> names, bool& flag) {
  return {std::move(names), false, [&flag](const std::string&, std::string*) {
            flag = true;
            return true;
          }};
}

LongOption Value(std::vector<std::string> names, std::string& out) {
  return {std::move(names), true, [&out](const std::string& v, std::string*) {
            out = v;
            return true;
          }};
}

LongOption NonEmptyValue(std::vector<std::string> names, std::string& out, std::string whenEmpty) {
  return {std::move(names), true,
          [&out, whenEmpty = std::move(whenEmpty)](const std::string& v, std::string* error) {
            // The value is stored before the check, so a refused empty value still leaves `out`
            // empty.
            out = v;
            if (!v.empty()) return true;
            *error = whenEmpty;
            return false;
          }};
}

bool ReadLongOptions(const std::vector<std::string>& args, const std::vector<LongOption>& table,
                     std::vector<std::string>& operands, std::string* error,
                     const WordReader& before,
                     const std::function<bool(const std::string&)>& isOperand) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (before) {
      const WordRead read = before(args, i, error);
      if (read == WordRead::Failed) return false;
      // The reader has moved i onto the last word it took; the loop's ++i then steps past it.
      if (read == WordRead::Taken) continue;
    }
    // When two entries share a spelling, the first one in the table wins.
    const auto entry = std::find_if(table.begin(), table.end(), [&a](const LongOption& o) {
      return std::find(o.names.begin(), o.names.end(), a) != o.names.end();
    });
    if (entry == table.end()) {
      // A lone "-" is only one character long, so it becomes an operand.
      if (a.size() > 1 && a[0] == '-' && !(isOperand && isOperand(a))) {
        *error = "unknown option " + a;
        return false;
      }
      operands.push_back(a);
      continue;
    }
    std::string value;
    if (entry->takesValue) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      // The next word is taken as given even when it starts with '-': "--lst -q" makes the value
      // "-q".
      value = args[++i];
    }
    if (!entry->take(value, error)) return false;
  }
  return true;
}

}  // namespace kor
