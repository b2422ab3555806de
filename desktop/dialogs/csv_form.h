#pragma once
// TCsvForm, "Εισαγωγή Csv": the CSV import profiles of myascii one tab each, the preview of a profile's
// file, and the import of that file for import source 0. The logic is in csv_profile_editor.h.
#include <QDialog>
#include <vector>

#include "desktop/dialogs/csv_profile_editor.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTreeWidget;

class TCsvForm : public QDialog {
 public:
  explicit TCsvForm(QWidget* parent = nullptr);

  void RefreshData();
  void StoreControls();
  void ShowCurrent();
  void BitBtnAddClick();
  void BitBtnDelClick();
  void BitBtnSaveClick();
  void BitBtnViewClick();
  void BitBtnOkClick();
  void ButtonSTxtClick();
  void ButtonMkListClick();
  void ButtonOpenFileClick();
  void Label4Click();
  void ListView1ColumnClick(int column);
  void ListView1DblClick();
  // The close question while there are unsaved changes; true when the window may close.
  bool FormClose();

  std::vector<cCSVPARAM> profiles;
  bool ready = true;
  int progressMessages = 0;  // status texts the last import sent

  QTabBar* TabControl1 = nullptr;
  QRadioButton *RadioButtonOwn = nullptr, *RadioButtonOther = nullptr;
  QCheckBox* CheckBoxID = nullptr;
  QLineEdit* EditAlias = nullptr;
  QRadioButton *RadioButtonUtf8 = nullptr, *RadioButton928 = nullptr, *RadioButton437 = nullptr;
  // The source's decimal mark: told by its files, a comma or a point.
  QRadioButton *RadioButtonMarkFile = nullptr, *RadioButtonMarkComma = nullptr, *RadioButtonMarkPoint = nullptr;
  QLineEdit* EditDlm = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* EditField = nullptr;
  QPushButton *ButtonMkList = nullptr, *ButtonSTxt = nullptr;
  QComboBox* ComboBoxHdr = nullptr;
  QLineEdit* EditFile = nullptr;
  QPushButton* ButtonOpenFile = nullptr;
  QLabel* StaticText1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QPushButton *BitBtnAdd = nullptr, *BitBtnDel = nullptr, *BitBtnSave = nullptr, *BitBtnRef = nullptr,
              *BitBtnView = nullptr, *BitBtnOk = nullptr, *BitBtnCan = nullptr;
  QLabel* LabelProgress = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  int Current() const;
  void Recaption();
  void SaveAndView();

  int shown_ = -1;  // the profile whose controls are shown
  bool switching_ = false;
};
