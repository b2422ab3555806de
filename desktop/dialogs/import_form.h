#pragma once
// TImportForm, "Αντιστοίχιση εισαγωγής": the import-profile editor. It shows the profiles of myprofile one
// tab each, the general values in a key/value list and the document types in a grid that changes only
// through its commands; what the commands do lives in cIMPORTPROFILEEDITOR and the grid functions.
#include <QDialog>

#include "desktop/dialogs/import_profile.h"

class QMenu;
class QTabBar;
class QTabWidget;
class QTableWidget;
class QToolButton;

class TImportForm : public QDialog {
 public:
  explicit TImportForm(QWidget* parent = nullptr);

  void LoadProfiles();
  void ShowProfile();
  // False when the selected tab could not be collected (country error).
  bool StoreCurrentProfile();

  void ToolButtonOkClick();
  void ToolButtonAddPClick();
  void ToolButtonDelPClick();
  void ToolButtonExpClick();
  void ToolButtonImpClick();
  void ToolButtonMinusClick();
  void ToolButtonFillClick();
  void ToolButtonLNotClick();
  void ValueListEditorGenEditButtonClick();
  void StringGridDocSelectCell(int row, int column);  // grid rows counted with the title row as 0
  void ApplyValueFromList(int column);
  void ApplyProcessing(const std::string& value);
  void EditSeries(bool edit);
  void CopyClick();
  void SortByColumn(int column);

  // The selection of the grid widget (rows from 1), as the commands see it.
  void SelectGridRows(int top, int bottom, int left = 1, int right = 1);

  cIMPORTPROFILEEDITOR Editor;
  QTabBar* TabControl1 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheetGen = nullptr;
  QWidget* TabSheetDoc = nullptr;
  QTableWidget* ValueListEditorGen = nullptr;
  QTableWidget* StringGridDoc = nullptr;
  QMenu* PopupMenuApply = nullptr;
  QToolButton *ToolButtonAddP = nullptr, *ToolButtonDelP = nullptr, *ToolButtonPlus = nullptr,
              *ToolButtonMinus = nullptr, *ToolButtonFill = nullptr, *ToolButtonLNot = nullptr,
              *ToolButtonOk = nullptr, *ToolButtonCan = nullptr, *ToolButton1 = nullptr, *ToolButtonImp = nullptr,
              *ToolButtonExp = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FitGeneralRows();
  int SelectedNumber() const;
  bool OnDocPage();
  void RenderGeneral();
  void ReadGeneral();
  void RenderGrid();
  void ReadSelection();
  void AddTab(int number);

  bool filling_ = false;
  int shownNumber_ = -1;
};
