/*
 * Builds and runs the dockable project tree. build() turns a flat list of ProjectTreeNode into
 * QTreeWidgetItems, keeping nodes_ and items_ parallel by index and storing each node's index in
 * its item so nodeOf can map an item back to its node. Double-clicks and selectedFile resolve a
 * node to a path through ProjectFileOfNode on the owner's project, while the popup actions go to
 * the host's assemble hook or the owner's refresh. Both a dock move and a close write the window's
 * position into owner_.projectWindowDock.
 */
#include "ide/project_windows/proj_tree_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QStyle>
#include <QTreeWidget>

#include "ide/project_windows/project_windows.h"

namespace tarvik {
namespace {

// The window's image list: 0 source directory, 1 library directory,
// 2 file, 3 selected file, 5 object directory.
QIcon ImageOf(int image, int selectedImage) {
  QStyle* s = QApplication::style();
  // Image 2, and any index not listed here, falls to the plain file icon; every pixmap is 16x16.
  auto pixmapOf = [s](int i) {
    switch (i) {
      case 0: return s->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16);
      case 1: return s->standardIcon(QStyle::SP_DriveHDIcon).pixmap(16, 16);
      case 3: return s->standardIcon(QStyle::SP_FileLinkIcon).pixmap(16, 16);
      case 5: return s->standardIcon(QStyle::SP_DirLinkIcon).pixmap(16, 16);
      default: return s->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
    }
  };
  // The selected image is added under QIcon::Selected, so a node with image 2 and selectedImage 3
  // shows the file icon, then the file-link icon while its row is selected.
  QIcon icon(pixmapOf(image));
  icon.addPixmap(pixmapOf(selectedImage), QIcon::Selected);
  return icon;
}

}  // namespace

TProjTreeF::TProjTreeF(ProjectWindows& owner, QWidget* parent) : QDockWidget(parent), owner_(owner) {
  setObjectName("ProjTreeF");
  setWindowTitle("Project files");
  setToolTip("Project files");
  setProperty("helpContext", 208);  // F1 (the program's help key)
  setAttribute(Qt::WA_DeleteOnClose);
  tvProj_ = new QTreeWidget(this);
  tvProj_->setObjectName("tvProj");
  tvProj_->setHeaderHidden(true);
  // Labels stay read-only, and expanding on double-click is off because a double-click opens the
  // node's file instead.
  tvProj_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvProj_->setExpandsOnDoubleClick(false);
  tvProj_->setContextMenuPolicy(Qt::CustomContextMenu);
  setWidget(tvProj_);

  popup_ = new QMenu(this);
  popup_->setObjectName("pmProj");
  QAction* assemble = popup_->addAction("Assemble");
  assemble->setObjectName("Assemble1");
  connect(assemble, &QAction::triggered, this, [this] { AssembleClick(); });
  QAction* reflash = popup_->addAction("Reflash");
  reflash->setObjectName("Reflash1");
  connect(reflash, &QAction::triggered, this, [this] { ReflashClick(); });
  // The menu position arrives in viewport coordinates and is mapped to global coordinates for
  // popup().
  connect(tvProj_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { popup_->popup(tvProj_->viewport()->mapToGlobal(p)); });
  // Double-clicks on a node's icon or label only; the branch mark and the
  // free space of a row do nothing.
  connect(tvProj_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    // The cursor is read when the signal fires, since the signal carries no position.
    QPoint at = tvProj_->viewport()->mapFromGlobal(QCursor::pos());
    QRect r = tvProj_->visualItemRect(item);
    int textWidth = tvProj_->fontMetrics().horizontalAdvance(item->text(0));
    // Falls back to 16 when no icon size is set, matching the 16x16 pixmaps.
    int iconWidth = tvProj_->iconSize().width() > 0 ? tvProj_->iconSize().width() : 16;
    // With a row left of 20, a 16-wide icon and a 60-wide label, clicks right of x 108 are
    // ignored.
    if (r.isValid() && at.x() > r.left() + iconWidth + textWidth + 12) return;
    tvProjDblClick(item);
  });
  connect(this, &QDockWidget::dockLocationChanged, this, [this](Qt::DockWidgetArea area) {
    // The top area, or any other area, gives 0.
    owner_.projectWindowDock = area == Qt::RightDockWidgetArea    ? 2
                               : area == Qt::BottomDockWidgetArea ? 3
                               : area == Qt::LeftDockWidgetArea   ? 1
                                                                  : 0;
  });
}

void TProjTreeF::build(const std::vector<ProjectTreeNode>& nodes) {
  tvProj_->clear();
  nodes_ = nodes;
  items_.assign(nodes_.size(), nullptr);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const ProjectTreeNode& n = nodes_[i];
    // A node's parent must come earlier in the list, so items_[parent] already exists; a negative
    // or later parent makes the node top-level.
    QTreeWidgetItem* item = n.parent >= 0 && static_cast<size_t>(n.parent) < i
                                ? new QTreeWidgetItem(items_[static_cast<size_t>(n.parent)])
                                : new QTreeWidgetItem(tvProj_);
    item->setText(0, QString::fromStdString(n.text));
    item->setToolTip(0, QString::fromStdString(n.path));
    item->setIcon(0, ImageOf(n.image, n.selectedImage));
    // The node index kept here is what nodeOf reads back.
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    items_[i] = item;
  }
  tvProj_->expandAll();
  // Nothing is selected when the list is too short to hold kInitialTreeSelection.
  if (items_.size() > kInitialTreeSelection) tvProj_->setCurrentItem(items_[kInitialTreeSelection]);
}

QTreeWidgetItem* TProjTreeF::itemOf(int node) const {
  // An index out of range gives nullptr.
  return node >= 0 && static_cast<size_t>(node) < items_.size() ? items_[static_cast<size_t>(node)] : nullptr;
}

int TProjTreeF::nodeOf(const QTreeWidgetItem* item) const {
  if (!item) return -1;
  bool ok = false;
  int i = item->data(0, Qt::UserRole).toInt(&ok);
  // An item without an integer index, or with one beyond nodes_, gives -1.
  return ok && i >= 0 && static_cast<size_t>(i) < nodes_.size() ? i : -1;
}

std::string TProjTreeF::selectedFile() const {
  int i = nodeOf(tvProj_->currentItem());
  // The current item can stay set while it is not selected; then there is no file.
  if (i < 0 || !tvProj_->currentItem()->isSelected()) return "";
  return ProjectFileOfNode(owner_.project(), nodes_[static_cast<size_t>(i)]);
}

void TProjTreeF::tvProjDblClick(QTreeWidgetItem* item) {
  int i = nodeOf(item);
  if (i < 0) return;
  std::string path = ProjectFileOfNode(owner_.project(), nodes_[static_cast<size_t>(i)]);
  // A node without a file, or a missing host hook, does nothing.
  if (!path.empty() && owner_.host().openSourceWindow) owner_.host().openSourceWindow(path);
}

void TProjTreeF::AssembleClick() {
  if (owner_.host().assemble) owner_.host().assemble();
}

// The owner rescans the include tree and rebuilds this tree through build().
void TProjTreeF::ReflashClick() { owner_.RefreshProjectWindow(); }

void TProjTreeF::closeEvent(QCloseEvent* e) {
  const ProjectWindowsHost& h = owner_.host();
  bool shuttingDown = h.shuttingDown && h.shuttingDown();
  // Not while the debugger runs the target or talks to the emulator.
  if (!shuttingDown && ((h.commandActive && h.commandActive()) || (h.debugRunning && h.debugRunning()))) {
    e->ignore();
    return;
  }
  // Stays 4 when floating, and also when docked in the top area or when the parent is not a
  // QMainWindow.
  int dock = 4;
  if (!isFloating()) {
    if (auto* main = qobject_cast<QMainWindow*>(parentWidget())) {
      switch (main->dockWidgetArea(this)) {
        case Qt::RightDockWidgetArea: dock = 2; break;
        case Qt::BottomDockWidgetArea: dock = 3; break;
        case Qt::LeftDockWidgetArea: dock = 1; break;
        default: break;
      }
    }
  }
  owner_.projectWindowDock = dock;
  // The menu tick is left alone during shutdown.
  if (!shuttingDown && h.setProjectFilesChecked) h.setProjectFilesChecked(false);
  e->accept();
}

}  // namespace tarvik
