// TMyListView: the report list of the memory, disassembly, run-history and
// trace windows. When the user scrolls past its first or last row it asks its
// owner for more rows instead of stopping, so that those windows only hold a
// slice of a large space and add to it on demand.
#pragma once

#include <QKeySequence>
#include <QMenu>
#include <QTableWidget>
#include <functional>
#include <vector>

#include "ide/views/history_view.h"  // ListKey, kGrowBefore ... kGrowPageAfter

namespace tarvik {

// Sets a list's column captions when they differ from what it shows; true
// when they changed (the caller then sizes the columns again).
bool SetCaptionsIfChanged(QTableWidget* list, const QStringList& captions);

class GrowingList : public QTableWidget {
  Q_OBJECT
 public:
  explicit GrowingList(QWidget* parent = nullptr);

  // Report style: whole-row selection, grid lines, read-only, no sorting.
  void SetColumns(const QStringList& captions, const QList<int>& widths96);
  // Rows that fit the view at once (at least 1).
  int VisibleRows() const;
  // The first row on screen.
  int TopRow() const;

  // Keys on the list: the owner returns true when it took the key (the list
  // then does nothing more with it). Only asked for Up, Down, Page Up, Page
  // Down and Home.
  std::function<bool(ListKey key, int currentRow)> onKey;

  // Sets a cell's text, making the item when there is none.
  void SetCell(int row, int column, const QString& text, bool red = false);

 signals:
  // kGrowBefore (0) or kGrowAfter (1): scrolled past the first or last row.
  void grow(int which);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void scrollAction(int action);
};

// A popup menu named `name` on a right click in the list; `beforeShow` sets
// what the menu offers at that moment.
QMenu* AddPopupMenu(QTableWidget* list, const char* name, std::function<void()> beforeShow = {});

// A search in the popup menu of a trace list: caption, what it does, and a
// shortcut on the list (none when empty).
struct TraceListSearch {
  const char* caption;
  std::function<void(TraceList&)> run;
  QKeySequence key = {};
};

// Makes `list` the window of a trace list (run history, trace): its grow
// messages, edge keys and selection go to `model`, the searches fill a popup
// menu named `menuName`, and `sync` redraws after every change.
void ConnectTraceList(GrowingList* list, TraceList& model, const char* menuName,
                      const std::vector<TraceListSearch>& searches, std::function<void()> sync);
// Draws the model's rows, its selection and scroll target into the list and
// gives the model the list's window figures back.
void SyncTraceList(GrowingList* list, TraceList& model);

}  // namespace tarvik
