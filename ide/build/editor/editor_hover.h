// The mouse over a source window's text: the tool tip where it rests (the
// value read from a halted target, a mnemonic's forms, a name's definition),
// Ctrl+click for Go to Definition, and the popup's "Go to Definition" and
// "Find References" at the word right-clicked (else at the caret). What is
// shown and found comes from the EditorManager (EditorNavigation).
#pragma once

#include <QObject>
#include <QString>

#include <string>
#include <utility>

namespace tarvik::editor {

class TSrcFormF;
class EditorManager;

class EditorMouse : public QObject {
  Q_OBJECT
 public:
  EditorMouse(TSrcFormF& form, EditorManager& manager);

  static constexpr int kDwellMs = 300;  // the mouse rests this long before the tip shows

  // The mouse rests on a position of the text (-1: off the text) at a point
  // of the viewport: the tool tip shows what there is to say, or hides.
  void dwellAt(long position, int x, int y);
  // What the last rest showed ("" when nothing).
  const QString& lastTip() const { return lastTip_; }
  // The line and column (0-based) the popup's items act on.
  std::pair<int, int> popupPlace() const;
  // The name at the pop-up's place ("[NAME]" where bracketed); "" off any name.
  std::string signalWord() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  std::pair<int, int> placeOf(long position) const;
  TSrcFormF& form_;
  EditorManager& m_;
  long rightClicked_ = -1;  // the text position of the last right-click
  QString lastTip_;
};

}  // namespace tarvik::editor
