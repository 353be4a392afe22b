#include "ide/build/editor/find_result.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

#include "ide/build/editor/editor_manager.h"

namespace tarvik::editor {

TFindAllF::TFindAllF(EditorManager& manager, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_(manager) {
  setObjectName("FindAllF");
  setWindowTitle("Find result");
  lvFindAll = new QListWidget(this);
  lvFindAll->setObjectName("lvFindAll");
  lvFindAll->setUniformItemSizes(true);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(lvFindAll);
  connect(lvFindAll, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { openRow(lvFindAll->row(item)); });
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
