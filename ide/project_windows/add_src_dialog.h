// TAddSrcF, "Add Source & Lib files": builds the Project Manager's file list
// from a directory box, a file box and the list of chosen files by mode
// (Source, Library, Object, All Files).
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "ide/workspace/add_source.h"
#include "ide/prompts/prompts.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace tarvik {

class TAddSrcF : public QDialog {
  Q_OBJECT
 public:
  // `entries`: the Project Manager's list; `directory`: where the directory
  // box starts; `koraOnly`: the single-file assembler is chosen (sources only).
  TAddSrcF(const std::vector<std::string>& entries, const std::string& directory, bool koraOnly,
           Prompts& prompts, QWidget* parent = nullptr);

  // What OK carries back.
  std::vector<std::string> entries() const { return lists_.entries(); }
  const AddSourceLists& lists() const { return lists_; }
  std::string directory() const { return dir_; }

  // Handlers, public so that tests can call them as the controls would.
  void setDirectory(const std::string& dir);
  void rgModeClick(AddSourceMode mode);
  void flbFileClick(const std::string& name);
  void flbFileDblClick(const std::string& name);
  // Every selected file of the file box; with none, the typed name.
  void btAddClick();
  // Enter in the name field: a file of the directory by name; in Source mode
  // also a new one ("x" becomes "x.src"), created by the Project Manager's OK.
  void edFileNameEnter();
  void btDeleteClick();
  void lbSrcLibDblClick(int row);
  void btDelAllClick();
  void dropMove(int from, int to);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool tryAdd(const std::string& name);
  void showList();  // the chosen files
  void showMode();  // the filter and file box of the mode, then the list
  void fillFileBox();

  AddSourceLists lists_;
  Prompts& prompts_;
  std::string dir_;
  bool showing_ = false;
  QLineEdit* edDir_;
  QListWidget* dlbDir_;
  QListWidget* flbFile_;
  QLineEdit* edFileName_;
  QComboBox* cbFilter_;
  QListWidget* lbSrcLib_;
  QButtonGroup* rgMode_;
  QRadioButton *rbSource_, *rbLibrary_, *rbObject_, *rbAll_;
};

}  // namespace tarvik
