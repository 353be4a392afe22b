// The dialogs of searching: "Search Text" / "Replace text", the replace
// confirmation "Confirm replace", and "Find in project".
#pragma once

#include <QDialog>

#include "ide/build/editor/text_search.h"

class QComboBox;
class QCheckBox;
class QRadioButton;
class QPushButton;
class QLineEdit;
class QLabel;

namespace tarvik::editor {

class TSearchTextF : public QDialog {
  Q_OBJECT
 public:
  // `replace`: the "Replace text" form with its replace text and "Replace &All".
  TSearchTextF(SearchSettings& settings, bool replace, QWidget* parent = nullptr);
  bool replaceAll() const { return replaceAll_; }
  // OK: the texts go to the top of their histories, the settings are taken.
  void takeSettings();

  QComboBox* cbSearchText = nullptr;
  QComboBox* cbReplaceText = nullptr;
  QCheckBox* cbCaseSensitive = nullptr;
  QCheckBox* cbWholeWords = nullptr;
  QCheckBox* cbFromCaret = nullptr;
  QCheckBox* cbSelectedOnly = nullptr;
  QRadioButton* rbForward = nullptr;
  QRadioButton* rbBackward = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnReplaceAll = nullptr;

 private:
  SearchSettings& s_;
  bool replaceAll_ = false;
};

class TConfirmReplaceF : public QDialog {
  Q_OBJECT
 public:
  TConfirmReplaceF(const QString& searchText, QWidget* parent = nullptr);
  // Placed beside the match (global rectangle) so that it does not cover it.
  void placeBeside(const QRect& match);
  ReplaceAnswer answer() const { return answer_; }

 private:
  ReplaceAnswer answer_ = ReplaceAnswer::kCancel;
};

class TFindInProjectF : public QDialog {
  Q_OBJECT
 public:
  TFindInProjectF(int options, QWidget* parent = nullptr);
  int options() const;

  QLineEdit* edFindText = nullptr;
  QCheckBox* cbCaseSensitive = nullptr;
  QCheckBox* cbWholeWords = nullptr;
  QPushButton* btnFind = nullptr;
  QPushButton* btnCancel = nullptr;
  bool cancelled = false;

 signals:
  void findRequested();
};

}  // namespace tarvik::editor
