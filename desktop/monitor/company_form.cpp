/*
 * Shows the address of one company in a dialog and writes it back on OK. Showing the window runs
 * LoadAddress, typing enables OK, and ToolButtonOkClick saves, offers the service restart and
 * closes. AgentId picks the row for loading and saving alike. The OK button's enabled state serves
 * as the mark for unsaved typing.
 */
#include "desktop/monitor/company_form.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/monitor/company_address.h"
#include "desktop/monitor/monitor_widgets.h"

namespace {
constexpr const char* kNoRecord = "Δεν βρέθηκε η εγγραφή!";
}  // namespace

TFormCompany::TFormCompany(QWidget* parent) : QDialog(parent) {
  setObjectName("FormCompany");
  setWindowTitle(QString::fromUtf8("Στοιχεία εταιρίας"));
  resize(485, 144);
  auto* layout = new QVBoxLayout(this);
  // The company in full inside the window: a window manager cuts a long title, and the VAT number with it.
  LabelCompany = new QLabel;
  LabelCompany->setWordWrap(true);
  LabelCompany->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(LabelCompany);
  auto* group = new QGroupBox(QString::fromUtf8("Διεύθυνση εκδότη"));
  auto* form = new QFormLayout(group);
  tbCADDRSTREET = new QLineEdit;
  tbCADDRNUMBER = new QLineEdit;
  tbCADDRZIP = new QLineEdit;
  tbCADDRCITY = new QLineEdit;
  form->addRow(QString::fromUtf8("Οδός"), tbCADDRSTREET);
  form->addRow(QString::fromUtf8("Αριθμός"), tbCADDRNUMBER);
  form->addRow(QString::fromUtf8("Τ.Κ."), tbCADDRZIP);
  form->addRow(QString::fromUtf8("Πόλη"), tbCADDRCITY);
  layout->addWidget(group);
  const sEDITBAR bar = AddEditBar(layout);
  ToolButtonOk = bar.ok;
  ToolButtonCan = bar.close;
  ToolButtonRe = bar.refresh;
  // textChanged also fires for setText and clear, so filling the fields enables OK too;
  // LoadAddress has to switch it off again afterwards.
  for (QLineEdit* e : {tbCADDRSTREET, tbCADDRNUMBER, tbCADDRZIP, tbCADDRCITY}) {
    connect(e, &QLineEdit::textChanged, this, [this] { ToolButtonOk->setEnabled(true); });
  }
  connect(ToolButtonOk, &QToolButton::clicked, this, [this] { ToolButtonOkClick(); });
  connect(ToolButtonCan, &QToolButton::clicked, this, [this] { reject(); });
  connect(ToolButtonRe, &QToolButton::clicked, this, [this] { LoadAddress(); });
}

// Sets only the caption and the label. If the window is already open, the fields keep the previous
// company's address until LoadAddress runs.
void TFormCompany::SetCompany(int agentId, const std::string& afm, const std::string& name) {
  AgentId = agentId;
  setWindowTitle(QString::fromStdString("Στοιχεία εταιρίας, ΑΦΜ " + afm));
  LabelCompany->setText(QString::fromStdString("ΑΦΜ: " + afm + "\nΕπωνυμία: " + name));
}

void TFormCompany::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimized window is
  // restored; reloading then would throw away what the user has typed.
  if (!event->spontaneous()) LoadAddress();
}

void TFormCompany::LoadAddress() {
  // Cleared before the query, so the early returns below leave blank fields and not the address
  // loaded before.
  for (QLineEdit* e : {tbCADDRSTREET, tbCADDRNUMBER, tbCADDRZIP, tbCADDRCITY}) e->clear();
  sISSUERADDRESS a;
  std::string error;
  cMYSQLITE3 db;
  switch (LoadIssuerAddress(db, AgentId, a, error)) {
    case eADDRESSRESULT::NoCompany:
      ShowMsgBox(kNoRecord, kWarningBox);
      return;
    case eADDRESSRESULT::Failed:
      ShowMsgBox(error, kWarningBox);
      return;
    case eADDRESSRESULT::Done:
      break;
  }
  tbCADDRSTREET->setText(QString::fromStdString(a.street));
  tbCADDRNUMBER->setText(QString::fromStdString(a.number));
  tbCADDRZIP->setText(QString::fromStdString(a.zip));
  tbCADDRCITY->setText(QString::fromStdString(a.city));
  // Must come after the setText calls, which enable the button through textChanged.
  ToolButtonOk->setEnabled(false);
}

void TFormCompany::ToolButtonOkClick() {
  const sISSUERADDRESS a{tbCADDRSTREET->text().toStdString(), tbCADDRNUMBER->text().toStdString(),
                         tbCADDRZIP->text().toStdString(), tbCADDRCITY->text().toStdString()};
  std::string error;
  eADDRESSRESULT result;
  {
    // The block closes this connection before a message box waits for the user and before the
    // service is restarted.
    cMYSQLITE3 db;
    result = SaveIssuerAddress(db, AgentId, a, error);
  }
  if (result == eADDRESSRESULT::Failed) {
    ShowMsgBox(error, kWarningBox);
    return;
  }
  if (result == eADDRESSRESULT::NoCompany) {
    // The company is gone: nothing was saved, and the service has nothing new to read.
    ShowMsgBox(kNoRecord, kWarningBox);
    return;
  }
  ToolButtonOk->setEnabled(false);
  // The question is asked even when no RestartService is set; the second test only avoids calling
  // an empty std::function, which would throw. Either answer closes the dialog, since the address
  // is saved by now.
  if (ShowMsgBox(kRestartQuestion, MB_YESNO | MB_ICONQUESTION) == IDYES && RestartService) RestartService();
  accept();
}
