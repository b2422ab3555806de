#pragma once
// TListEditForm: the list-of-values dialog. A caller sets a mode, fills the list, shows the dialog and
// reads the result: the modal result (1 confirmed, 2 cancelled), ResultText for the edited lists (modes
// 4, 5, 7) and the profile pick (10), the selected row for the picks of modes 6 and 8.
#include <QDialog>
#include <string>
#include <vector>

#include "records/code_lists.h"

class QMenu;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// The values of the rows joined by ";" as the save button builds them: trimmed, empty ones skipped, a
// repeat (without regard to case) asked about once. False when the operator refused a repeat: result then
// holds what was joined before it.
bool JoinListValues(const std::vector<std::string>& captions, int mode, std::string& result);
// Serials of the fiscal devices below a device folder: 11-character folder names and the first 11
// characters of 19-character "*.zip" names, each once (case-insensitive), in case-insensitive order.
std::vector<std::string> DeviceSerialsInFolder(const std::string& folder);

class TListEditForm : public QDialog {
 public:
  explicit TListEditForm(QWidget* parent = nullptr);

  void SetMode(int mode);
  void SetEditable(bool on);
  void LoadList(const std::string& text);
  void ShowFieldValues(const std::vector<std::string>& names, const std::vector<std::string>& values);
  void LoadVatClassList(const std::string& current);
  void LoadProfileList(const std::string& current);
  static void GetDevCollection(std::vector<std::string>& serials);
  // Column headers and one row of the caller's own (the period finder).
  void SetHeaders(const std::string& first, const std::string& second);
  void AddRow(const std::string& caption, const std::string& second);
  void ClearList();
  // The caption of the selected row, empty when none.
  std::string SelectedCaption() const;

  void ToolButton1Click();
  void ToolButton2Click();
  void ToolButtonSaveClick();
  void ToolButtonCancelClick() { done(2); }
  void ListView1DblClick();

  int Mode = 0;
  int RowImage = 0;
  std::string ResultText;

  QTreeWidget* ListView1;
  QToolButton *ToolButton1, *ToolButton2, *ToolButtonSel, *ToolButtonSave, *ToolButtonCancel;
  QMenu* PopupMenuSel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QTreeWidgetItem* NewRow(const std::string& caption, const std::string& second);
  // Mode 7: the operator's pick of a field from the catalogue (PickImportField), read on first use.
  bool PickField(const std::string& currentKey, cIKEYDESC& picked);
  bool editable_ = true;
  std::vector<cIKEYDESC> fields_;
};
