// The three separator lines at the right of a source window's gutter, which
// bound its break-point column and its trigger/stop column: each an etched
// pair (shadow, then highlight) at 26/25, 14/13 and 2/1 pixels from the
// gutter's right edge. Scintilla's margins draw no lines of their own, so they
// are painted over the editor by a transparent sheet that follows the width
// of the margins.
#pragma once

#include <QColor>
#include <QWidget>

#include <array>

class QsciScintilla;

namespace tarvik::editor {

class GutterLines : public QWidget {
 public:
  explicit GutterLines(QsciScintilla* editor);

  // Pixels from the gutter's right edge of the shadow and highlight columns.
  static constexpr std::array<int, 3> kShadowFromRight = {26, 14, 2};
  static QColor shadow() { return QColor(128, 128, 128); }
  static QColor highlight() { return QColor(255, 255, 255); }
  // The gutter's width now: the widths of the classic margins (coverage,
  // address and the two mark columns); the line numbers and the live marks
  // lie right of the lines.
  static constexpr int kClassicMargins = 4;
  int gutterWidth() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QsciScintilla* editor_;
};

}  // namespace tarvik::editor
