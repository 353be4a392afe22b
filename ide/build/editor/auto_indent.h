// Where the caret goes on a new line. The assembler reads a name in the first
// column as a label, so a new line must not start there after code: it takes
// the indentation of the line above, and after a label with an instruction
// ("loop:  ld r4, #1", "loop ld r4,#1") the instruction's column; after a
// label alone or a comment in the first column, where the code above goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik::editor {

// The whitespace a new line starts with. `before` is the text before the line
// break (the lines above and the head of the line that was split; any line
// ends), `after` what the break moved onto the new line, `tabWidth` the
// editor's. nullopt: leave the new line as it is (a break at the start of a
// line, or before a label with its colon, moves it down unchanged: a label
// stays in the first column).
std::optional<std::string> NewLineIndent(std::string_view before, std::string_view after, int tabWidth);

}  // namespace tarvik::editor
