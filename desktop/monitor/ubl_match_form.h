#pragma once
// TUblMatchForm, "Αντιστοίχιση Ubl (Peppol)": the platform's codes matched to UBL codes on three pages
// and an e-mail address per recipient VAT number on the fourth (table myublmatch). The defaults are set
// once, when the window is made; every showing loads what is stored.
#include <QDialog>
#include <array>
#include <functional>

#include "desktop/monitor/monitor_widgets.h"
#include "desktop/monitor/ubl_match.h"

class QTabWidget;
class QTableWidget;
class QToolButton;

class TUblMatchForm : public QDialog {
 public:
  explicit TUblMatchForm(QWidget* parent = nullptr);

  void LoadStored();
  void ToolButtonOkClick();
  // Opens one of the public code-list pages (0 invoices, 1 credit notes, 2 units, 3 VAT categories).
  void OpenCodeList(int which);
  // The editors' rows as they stand.
  tUBLPAGES Pages() const;
  void SetPages(const tUBLPAGES& pages);
  // Adds an empty row to the e-mail page; deletes its current row.
  void AddEmailRow();
  void DeleteEmailRow();

  // Restarts the service when the operator agrees after a save (the main window's restart).
  std::function<void()> RestartService;

  QTabWidget* PageControl1 = nullptr;
  std::array<QTableWidget*, 4> Editors{};  // ValueListEditorDoc, MU, Vat, Email
  QToolButton *ToolButtonOk = nullptr, *ToolButtonCan = nullptr, *ToolButtonRe = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SaveWidths();
  bool filling_ = false;
};
