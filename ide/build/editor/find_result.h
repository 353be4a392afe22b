// The "Find result" window (TFindAllF): one line per hit; a double-click
// opens the file at the line. It docks into the main window's panels like the
// debug views and stays on top while it floats.
#pragma once

#include <QDockWidget>

#include <string>
#include <vector>

class QListWidget;
class QListWidgetItem;

namespace tarvik::editor {

class EditorManager;

class TFindAllF : public QDockWidget {
  Q_OBJECT
 public:
  explicit TFindAllF(EditorManager& manager, QWidget* parent = nullptr);
  void setResults(const std::vector<std::string>& lines);
  std::vector<std::string> results() const;
  // What a double-click on row `row` does.
  void openRow(int row);
  // Moves the window beside a place on the screen (global rectangle of the
  // caret's line) so that the line stays visible.
  void placeBeside(const QRect& line);

  QListWidget* lvFindAll = nullptr;

 private:
  EditorManager& m_;
};

}  // namespace tarvik::editor
