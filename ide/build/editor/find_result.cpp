#include "ide/build/editor/find_result.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>

#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/find_in_project.h"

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

namespace {
// The whole result line ("path(line):text") of a row, whatever the row shows.
constexpr int kResultRole = Qt::UserRole;

std::string resultOf(const QListWidgetItem* item) { return item->data(kResultRole).toString().toStdString(); }
}  // namespace

void TFindAllF::setResults(const std::vector<std::string>& lines) {
  lvFindAll->clear();
  // Roomy: a row shows the file's name and line; the path is in its tool tip.
  const bool roomy = m_.env().workbench.roomyViews;
  for (const std::string& s : lines) {
    auto* item = new QListWidgetItem(QString::fromStdString(roomy ? ShortResultLine(s) : s), lvFindAll);
    item->setData(kResultRole, QString::fromStdString(s));
    if (const auto place = roomy ? ParseResultLine(s) : std::nullopt) item->setToolTip(QString::fromStdString(place->file));
  }
}

std::vector<std::string> TFindAllF::results() const {
  std::vector<std::string> r;
  for (int i = 0; i < lvFindAll->count(); ++i) r.push_back(resultOf(lvFindAll->item(i)));
  return r;
}

void TFindAllF::openRow(int row) {
  if (row < 0 || row >= lvFindAll->count()) return;
  m_.OpenFindResult(resultOf(lvFindAll->item(row)));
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
