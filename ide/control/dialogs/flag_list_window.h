// TBTSListF, "BTS Flag List": the B.T.S flags of the session (or the editors'
// marks without one) in the list lvBTS, with the popup "Add", "Delete" and
// "Delete all". A plain widget: the main window docks it where it likes.
#pragma once

#include <QWidget>
#include <vector>

#include "ide/session/debugger.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvik {

class TBTSListF : public QWidget {
  Q_OBJECT
 public:
  TBTSListF(Debugger& debugger, QWidget* parent = nullptr);

  // Rebuilds the rows from the debugger (SessionHost::flagsChanged and every
  // showing of the window call it).
  void Rebuild();
  // "Add", "Delete" and "Delete all" (set each time the View menu item is used).
  void setEditable(bool on);

  // Handlers, public so that tests can call them as the controls would.
  void AddClick();
  void DeleteClick();
  void DeleteKindClick(int kind);  // "Break point", "Trigger point", "Stop point"
  void DeleteAllClick();           // "All"
  void lvBTSDblClick(int row);

  QMenu* popup() const { return popup_; }
  const std::vector<FlagListRow>& rows() const { return rows_; }

 signals:
  // A double click showed a flag: the window closes (its dock, when docked).
  void closeRequested();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  std::vector<FlagListRow> selectedRows() const;

  Debugger& d_;
  QTreeWidget* lvBTS_;
  QMenu* popup_;
  QAction *add_, *delete_;
  QMenu* deleteAll_;
  std::vector<FlagListRow> rows_;
};

}  // namespace tarvik
