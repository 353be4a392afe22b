// TProjTreeF, the project window ("Project files"): a dockable, read-only
// tree of the project's sources with their include files, libraries and
// objects, with the popup items "Assemble" and "Reflash".
#pragma once

#include <QDockWidget>
#include <string>
#include <vector>

#include "ide/workspace/project_tree.h"

class QTreeWidget;
class QTreeWidgetItem;
class QMenu;

namespace tarvik {

class ProjectWindows;

class TProjTreeF : public QDockWidget {
  Q_OBJECT
 public:
  TProjTreeF(ProjectWindows& owner, QWidget* parent = nullptr);

  // Replaces the tree by these nodes and selects the second one.
  void build(const std::vector<ProjectTreeNode>& nodes);
  // The source or include file of the selected node, else "".
  std::string selectedFile() const;
  const std::vector<ProjectTreeNode>& nodes() const { return nodes_; }
  QTreeWidget* tree() const { return tvProj_; }
  // The item of a node (index into nodes()).
  QTreeWidgetItem* itemOf(int node) const;

  // Handlers, public so that tests can call them as the controls would.
  void tvProjDblClick(QTreeWidgetItem* item);
  void AssembleClick();
  void ReflashClick();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  int nodeOf(const QTreeWidgetItem* item) const;

  ProjectWindows& owner_;
  QTreeWidget* tvProj_;
  QMenu* popup_;
  std::vector<ProjectTreeNode> nodes_;
  std::vector<QTreeWidgetItem*> items_;
};

}  // namespace tarvik
