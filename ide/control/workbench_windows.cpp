// The documents' side of the workbench: tabs or windows in the document
// area, the Window menu's list of open documents, and the "*" of a modified
// editor in its tab or title.
#include "ide/control/main_window.h"
#include "ide/control/main_window_parts.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

#include "ide/build/editor/editor_manager.h"
#include "ide/build/editor/src_form.h"
#include "ide/control/workbench_layout.h"

namespace tarvik {

using mainwindow::q;

namespace {
// Set on an editor once its title changes are followed.
constexpr const char* kTitleFollowedProperty = "tarvikTitleFollowed";
}  // namespace

void TTarvikF::applyDocumentMode() {
  // Roomy views: the bottom panel runs under the side panels, so that the
  // memory window beside the registers and the watch has room for its 16
  // columns; classic: the side panels run down to the status bar.
  const Qt::DockWidgetArea corner = env.workbench.roomyViews ? Qt::BottomDockWidgetArea : Qt::LeftDockWidgetArea;
  setCorner(Qt::BottomLeftCorner, corner);
  setCorner(Qt::BottomRightCorner,
            env.workbench.roomyViews ? Qt::BottomDockWidgetArea : Qt::RightDockWidgetArea);
  if (!env.workbench.documentsAsTabs) {
    mdi_->setViewMode(QMdiArea::SubWindowView);
    return;
  }
  mdi_->setViewMode(QMdiArea::TabbedView);
  mdi_->setDocumentMode(true);
  mdi_->setTabsClosable(true);
  // The area itself closes a tab on a middle click and goes on with Ctrl+Tab.
  mdi_->setTabsMovable(true);
}

void TTarvikF::arrangeDocuments(bool tile) {
  // Tabs cannot be arranged: the documents become windows until the choice
  // is applied again (Environment, or the next start).
  mdi_->setViewMode(QMdiArea::SubWindowView);
  if (tile) mdi_->tileSubWindows();
  else mdi_->cascadeSubWindows();
}

void TTarvikF::RebuildWindowMenu() {
  for (QAction* a : windowList_) {
    windowMenu_->removeAction(a);
    a->deleteLater();
  }
  windowList_.clear();
  const QList<QMdiSubWindow*> windows = mdi_->subWindowList(QMdiArea::CreationOrder);
  if (windows.isEmpty()) return;
  std::vector<std::string> titles;
  int active = -1;
  for (QMdiSubWindow* sub : windows) {
    if (sub == mdi_->activeSubWindow()) active = static_cast<int>(titles.size());
    titles.push_back(sub->windowTitle().toStdString());
  }
  windowList_.push_back(windowMenu_->addSeparator());
  const std::vector<WindowListItem> items = WindowListItems(titles, active);
  for (std::size_t i = 0; i < items.size(); ++i) {
    QAction* a = windowMenu_->addAction(q(items[i].caption));
    a->setObjectName(QString("WindowListItem%1").arg(i + 1));
    a->setCheckable(true);
    a->setChecked(items[i].checked);
    QPointer<QMdiSubWindow> sub = windows[static_cast<qsizetype>(i)];
    connect(a, &QAction::triggered, this, [this, sub] {
      if (!sub) return;
      if (auto* form = qobject_cast<editor::TSrcFormF*>(sub->widget())) editorMgr_->activate(form);
      else mdi_->setActiveSubWindow(sub);
    });
    windowList_.push_back(a);
  }
}

void TTarvikF::showModified(editor::TSrcFormF* form) {
  auto* sub = form ? qobject_cast<QMdiSubWindow*>(form->parentWidget()) : nullptr;
  if (!sub) return;
  // The editor keeps its plain name as its own title; the frame (and so its
  // tab) shows the mark. A renamed editor hands its frame the new name, which
  // takes the mark again.
  if (!form->property(kTitleFollowedProperty).toBool()) {
    form->setProperty(kTitleFollowedProperty, true);
    connect(form, &QWidget::windowTitleChanged, this, [this, form] { showModified(form); });
  }
  sub->setWindowTitle(q(DocumentTitle(form->windowTitle().toStdString(), form->isModified())));
}

}  // namespace tarvik
