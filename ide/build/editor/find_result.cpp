#include "ide/build/editor/find_result.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>

#include "ide/build/editor/editor_manager.h"

namespace tarvik::editor {

TFindAllF::TFindAllF(EditorManager& manager, QWidget* parent) : QDockWidget("Find result", parent), m_(manager) {
  setObjectName("FindAllF");
  setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
  lvFindAll = new QListWidget(this);
  lvFindAll->setObjectName("lvFindAll");
  lvFindAll->setUniformItemSizes(true);
  setWidget(lvFindAll);
  connect(lvFindAll, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { openRow(lvFindAll->row(item)); });
  // Floating, it stays above the editors it points into.
  connect(this, &QDockWidget::topLevelChanged, this, [this](bool floating) {
    if (floating == bool(windowFlags() & Qt::WindowStaysOnTopHint)) return;
    setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    if (floating) show();
  });
  resize(600, 200);
}

void TFindAllF::setResults(const std::vector<std::string>& lines) {
  lvFindAll->clear();
  for (const std::string& s : lines) lvFindAll->addItem(QString::fromStdString(s));
}

std::vector<std::string> TFindAllF::results() const {
  std::vector<std::string> r;
  for (int i = 0; i < lvFindAll->count(); ++i) r.push_back(lvFindAll->item(i)->text().toStdString());
  return r;
}

void TFindAllF::openRow(int row) {
  if (row < 0 || row >= lvFindAll->count()) return;
  m_.OpenFindResult(lvFindAll->item(row)->text().toStdString());
}

void TFindAllF::placeBeside(const QRect& line) {
  if (!isWindow()) return;  // docked: the dock decides
  const QScreen* screen = QGuiApplication::screenAt(line.center());
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  // Below the line when there is room, else above it.
  int y = line.bottom() + 16;
  if (y + height() > avail.bottom()) y = std::max(avail.top(), line.top() - height() - 16);
  move(std::clamp(x(), avail.left(), std::max(avail.left(), avail.right() - width())), y);
}

}  // namespace tarvik::editor
