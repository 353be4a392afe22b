// "Page Setup": margins and their unit, the header and footer texts (with
// fields for page number, page count, time, date and title, a font and style
// each) and the colours of the rule lines and their shadow. It edits a copy of
// the printer's PrintLayout; result() is the edited layout after OK.
#pragma once

#include <QDialog>

#include "ide/build/editor/editor_print.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;

namespace tarvik {
class Prompts;
}

namespace tarvik::editor {

class TPageSetupF : public QDialog {
  Q_OBJECT
 public:
  TPageSetupF(const PrintLayout& layout, Prompts& prompts, QWidget* parent = nullptr);
  const PrintLayout& result() const { return layout_; }

  // The tab shown: 0 header, 1 footer; the item edited is the selected row.
  void selectBlock(int block);
  void selectItem(int row);
  // The buttons, for keys and tests.
  void addItem();
  void removeItem();
  void insertField(const QString& field);
  void chooseFont();
  void chooseLineColor();
  void chooseShadowColor();
  void setUnitsInches(bool inches);
  void accept() override;

  QTabWidget* tabs = nullptr;
  QTableWidget* lvHeader = nullptr;
  QTableWidget* lvFooter = nullptr;
  QLineEdit* edText = nullptr;
  QSpinBox* seLine = nullptr;
  QComboBox* cbAlign = nullptr;
  QComboBox* cbUnits = nullptr;
  QDoubleSpinBox* edMargin[4] = {};  // left, top, right, bottom
  QCheckBox* cbLines = nullptr;
  QCheckBox* cbShadow = nullptr;

 private:
  // The dialog's three groups; the constructor puts them together and fills them.
  QGroupBox* buildMargins();
  QGroupBox* buildItemBox();
  QGroupBox* buildLines();
  std::vector<PrintItem>& items();
  QTableWidget* list();
  void fillList(int block);
  void showItem();
  void storeItem();
  double toShown(double mm) const;
  void readMargins();
  void showMargins();

  PrintLayout layout_;
  Prompts& prompts_;
  double mm_[4] = {};  // the margins in millimetres
  int row_ = -1;
  bool filling_ = false;
};

}  // namespace tarvik::editor
