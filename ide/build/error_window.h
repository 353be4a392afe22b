// TErrorMsgF: "Error messages", the dockable list of the errors the tools
// reported; a double click asks for the entry's file at its line.
#pragma once

#include <QDockWidget>
#include <functional>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace tarvik {

class TErrorMsgF : public QDockWidget {
  Q_OBJECT
 public:
  explicit TErrorMsgF(QWidget* parent = nullptr);

  void setEntries(const std::vector<std::string>& entries);
  std::vector<std::string> entries() const;
  QTreeWidget* list() const { return list_; }
  // Double click on the selected entry (the text of its item).
  std::function<void(const std::string&)> onActivate;
  // The selected entry, as a double click would take it.
  void activateSelected();
  // The messages' column as wide as the longest entry (none is cut short);
  // off: the classic fixed width.
  void setFitToEntries(bool on);

 private:
  void fitColumn();
  QTreeWidget* list_ = nullptr;
  bool fitToEntries_ = false;
};

}  // namespace tarvik
