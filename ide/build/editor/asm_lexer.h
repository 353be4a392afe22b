// Syntax colouring of assembly sources: comments, numbers, strings and the
// assemblers' own mnemonics (the KOR8, reduced KOR8 and KOR4 instruction
// tables, read from the tables the assemblers are built from).
#pragma once

#include <Qsci/qscilexercustom.h>

#include <string>
#include <string_view>
#include <unordered_set>

namespace tarvik::editor {

class AsmLexer : public QsciLexerCustom {
  Q_OBJECT
 public:
  enum Style { kDefault = 0, kComment = 1, kNumber = 2, kKeyword = 3, kString = 4 };

  explicit AsmLexer(QObject* parent = nullptr);
  const char* language() const override { return "Assembly"; }
  QString description(int style) const override;
  void styleText(int start, int end) override;

  // Colours from the settings ("CommColorFore", "NumColorFore",
  // "KeyColorFore"; background "EditorClr"), font and its colour.
  void setColours(const QColor& comment, const QColor& number, const QColor& keyword,
                  const QColor& paper, const QColor& text, const QFont& font);

  // Every mnemonic of the assemblers, lower case.
  static const std::unordered_set<std::string>& Keywords();
  static bool IsKeyword(std::string_view word);
};

}  // namespace tarvik::editor
