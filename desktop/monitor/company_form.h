#pragma once
// TFormCompany: the issuer's address of one company. The opener sets the company (SetCompany) before
// showing it; every showing reloads the address. A successful save offers to restart the service, which
// reads the address only when it starts.
#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QToolButton;

class TFormCompany : public QDialog {
 public:
  explicit TFormCompany(QWidget* parent = nullptr);

  // AgentId, the caption "Στοιχεία εταιρίας, ΑΦΜ ..." (short enough to stay whole) and the VAT number and the
  // name above the address.
  void SetCompany(int agentId, const std::string& afm, const std::string& name);
  void LoadAddress();
  void ToolButtonOkClick();

  int AgentId = 0;
  std::function<void()> RestartService;
  QLineEdit *tbCADDRSTREET = nullptr, *tbCADDRNUMBER = nullptr, *tbCADDRZIP = nullptr, *tbCADDRCITY = nullptr;
  QLabel* LabelCompany = nullptr;
  QToolButton *ToolButtonOk = nullptr, *ToolButtonCan = nullptr, *ToolButtonRe = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};
