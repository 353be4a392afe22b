// The new line's indentation, read with the assembler's head rules: the text
// before the break and what the break moved down, case by case.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ide/build/editor/auto_indent.h"

namespace tarvik::editor {
namespace {

// Each case gives the text before the break, the rest of the broken line that the break moves
// down, the editor's tab width, and the indentation NewLineIndent should return.
TEST(AutoIndent, NewLineTakesTheIndentationCodeNeeds) {
  // This is an empty optional, the answer expected when the text moved down starts a line of its
  // own, such as a label, and so takes no indentation.
  const std::optional<std::string> keep;  // the new line left as it is
  struct Case {
    const char* what;
    // before may span several lines ended by LF, CR LF or CR, and only its last line is the one
    // being broken; earlier lines decide cases such as a label alone or a blank line.
    std::string before, after;
    // For "loop:\tld" at width 8 the tab reaches column 8, so one tab; at width 4 "loop:" ends at
    // column 5 and its tab reaches column 8, two stops, so "\t\t".
    int tab;
    // For "loop:  ld r4, #1" the instruction starts at column 7, and the label line used spaces,
    // so the expected indentation is seven spaces.
    std::optional<std::string> indent;
  } cases[] = {
      {"an instruction's indentation", "\tld r4, #1", "", 8, "\t"},
      {"spaces stay spaces", "    ld r4, #1", "", 8, "    "},
      {"label and instruction: the instruction's column", "loop:  ld r4, #1", "", 8, "       "},
      {"a label without its colon in the first column", "loop ld r4,#1", "", 8, "     "},
      {"label, tab, instruction: a tab", "loop:\tld r4,#1", "", 8, "\t"},
      {"tabs to a column past the first tab stop", "longlabel1:\tld r4,#1", "", 8, "\t\t"},
      {"the editor's tab width counts", "loop:\tld r4,#1", "", 4, "\t\t"},
      {"a label with a directive", "table:  db 1, 2", "", 8, "        "},
      {"a directive's dot goes with it", "start:  .org 100h", "", 8, "        "},
      {"a directive alone", "\torg 100h", "", 8, "\t"},
      {"a name given a value: the next name in the first column", "count equ 5", "", 8, ""},
      {"a name with its colon given a value", "count: equ 5", "", 8, ""},
      {"a label alone: where the code above goes", "\tcall init\nloop:", "", 8, "\t"},
      {"a label alone after labelled code", "main:   ld r4, #0\nloop:", "", 8, "        "},
      {"a label alone at the file's top: a tab", "start:", "", 8, "\t"},
      {"a label alone after definitions: never the first column", "n equ 1\nloop:", "", 8, "\t"},
      {"a blank line: the code above says", "\tld r1, #1\n", "", 8, "\t"},
      {"a blank line after a label alone", "\tnop\nloop:\n", "", 8, "\t"},
      {"comments above a blank line do not say", "  ld r1, #1\n; note\n", "", 8, "  "},
      {"a blank line at the top: the first column", "", "", 8, ""},
      {"whitespace on the line is kept", "\tnop\n  ", "", 8, "  "},
      {"a comment in the first column: where code goes, never there", "; header", "", 8, "\t"},
      {"a comment under code: the code's indentation", "    nop\n; why", "", 8, "    "},
      {"an indented comment", "\tnop\n\t; why", "", 8, "\t"},
      {"a star comment", "* banner", "", 8, "\t"},
      {"a label with only a comment", "\tnop\nloop: ; top", "", 8, "\t"},
      {"CR LF line ends", "main:\tld r4, #0\r\nloop:", "", 8, "\t"},
      {"CR line ends", "\tld r4, #0\rloop:", "", 8, "\t"},
      {"a break at a line's start moves it down as it is", "\tnop\n", "loop ld r4,#1", 8, keep},
      {"a break before a label with its colon", "\tnop", "next: ld r4,#1", 8, keep},
      {"a break before an instruction indents it", "loop:", "ld r4,#1", 8, "\t"},
      {"a break inside the indentation", "\tnop\n  ", "ld r4,#1", 8, "  "},
      {"a break after a label moves the instruction to code", "\tnop\nloop:", "  ld r4,#1", 8, "\t"},
  };
  // The case's description goes into any failure message, so a failing row can be told from the
  // rest.
  for (const Case& c : cases)
    EXPECT_EQ(NewLineIndent(c.before, c.after, c.tab), c.indent) << c.what;
}

}  // namespace
}  // namespace tarvik::editor
