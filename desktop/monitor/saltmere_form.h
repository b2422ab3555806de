#pragma once
// TSaltmereFhmForm, "Saltmere ΦΗΜ": the tax-centre's fiscal devices (taxi_eafdss) with their store,
// branch number, address and model. It reads, updates and adds devices, never deletes one; what an edit,
// a search, an addition and a save do to the devices lives in cDEVICELIST.
#include <QDialog>

#include "desktop/monitor/saltmere_devices.h"

class QLineEdit;
class QTableWidget;
class QToolButton;

class TSaltmereFhmForm : public QDialog {
 public:
  explicit TSaltmereFhmForm(QWidget* parent = nullptr);

  void LoadDevices();
  void RenderGrid();
  void EditSearchChange();
  void StringGrid1SelectCell(int row, int column);
  void StringGrid1SetEditText(int row, int column);
  void ToolButtonAddClick();
  void ToolButtonOkClick();

  cDEVICELIST List;
  QTableWidget* StringGrid1 = nullptr;
  QToolButton *ToolButtonAdd = nullptr, *ToolButtonOk = nullptr, *ToolButtonCan = nullptr, *ToolButtonRe = nullptr;
  QLineEdit* EditSearch = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  bool filling_ = false;
};
