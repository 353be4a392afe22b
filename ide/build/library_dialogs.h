// The library dialogs: "Compile Library Modules" (TMakeObjF), "Build
// Libraries" (TMakeLibF) with the module selection (TModuleDlgF) and the
// result (TBuildResultF). They run korasm and the outside librarian klib.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace tarvik {

class BuildController;
class Prompts;
struct ProjectSettings;

class TMakeObjF : public QDialog {
  Q_OBJECT
 public:
  TMakeObjF(BuildController& build, const ProjectSettings& project, Prompts& prompts,
            QWidget* parent = nullptr);
  void addModules(const std::vector<std::string>& paths);
  void compile();
  std::vector<std::string> results() const;

 private:
  BuildController& build_;
  const ProjectSettings& project_;
  Prompts& prompts_;
  QListWidget* modules_;
  QListWidget* results_;
  QComboBox* core_;
  QPushButton *compile_, *close_;
};

class TModuleDlgF : public QDialog {
  Q_OBJECT
 public:
  // View only: caption "View modules" and no OK.
  TModuleDlgF(const std::vector<std::array<std::string, 5>>& rows, bool viewOnly,
              QWidget* parent = nullptr);
  std::vector<std::string> selectedModules() const;
  QTreeWidget* list() const { return list_; }

 private:
  QTreeWidget* list_;
};

class TBuildResultF : public QDialog {
  Q_OBJECT
 public:
  TBuildResultF(const std::vector<std::string>& lines, QWidget* parent = nullptr);
  // OK closes as accepted unless a line begins with "error :".
  void okClicked();

 private:
  bool hasError_;
};

class TMakeLibF : public QDialog {
  Q_OBJECT
 public:
  TMakeLibF(BuildController& build, Prompts& prompts, QWidget* parent = nullptr);
  void setLibrary(const std::string& path);
  void setOption(int option);  // 0 Add, 1 New, 2 Delete, 3 Replace
  void addObjects(const std::vector<std::string>& items);
  void addModules(const std::vector<std::string>& items);
  // "&Build": false when nothing was built.
  bool buildLibrary();
  // The library's modules (runs "klib -l"); nothing when it cannot be listed.
  bool listModules(std::vector<std::array<std::string, 5>>* rows);
  std::vector<std::string> objects() const;
  std::vector<std::string> modules() const;
  // Shows the result dialog; tests replace it.
  std::function<int(const std::vector<std::string>& lines)> showResult;

 private:
  int option() const;
  BuildController& build_;
  Prompts& prompts_;
  QLineEdit* lib_;
  std::array<QRadioButton*, 4> options_{};
  QListWidget* objects_;
  QListWidget* modules_;
  QPushButton *build_btn_, *view_, *moduleAdd_;
};

}  // namespace tarvik
