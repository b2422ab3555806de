/*
 * Runs one import at a time on a worker thread and keeps the dialog usable meanwhile. OK
 * configures a TEafdssImpThread and resumes it; its end comes back through Qt's event queue to
 * ImportEnded, which shows the counts and unlocks the input. Whether Stop is enabled is the one
 * record of a running import: EnableInput sets it, Importing reads it, and reject and closeEvent
 * act on it. FreeThread must end the worker before the form goes away, because the worker's
 * callbacks hold a pointer to the form.
 */
#include "desktop/monitor/eafdss_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "data/settings.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/common/window_helpers.h"
#include "desktop/monitor/shell_open.h"
#include "foundation/environ.h"
#include "records/import_thread.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TEafdssForm::TEafdssForm(QWidget* parent) : QDialog(parent) {
  setObjectName("EafdssForm");
  setWindowTitle(U("Εισαγωγή από ΕΑΦΔΣΣ"));
  // Only the buttons end the dialog: no close button in the title bar.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
  auto* layout = new QVBoxLayout(this);

  GroupBox1 = new QGroupBox(U("Μοντέλο"));
  auto* group = new QVBoxLayout(GroupBox1);
  RadioRdbms = new QRadioButton(U("Εσωτερική βάση (RDBMS) Dunmark"));
  RadioFolder = new QRadioButton(U("Κατάλογος (διαδρομή δίσκου) Dunmark"));
  RadioSaltmere = new QRadioButton(U("Διακομιστής SQL Saltmere (RDBMS)"));
  RadioRdbms->setChecked(true);
  group->addWidget(RadioRdbms);
  group->addWidget(RadioFolder);
  auto* folderRow = new QHBoxLayout;
  EditTaxDir = new QLineEdit;
  Button1 = new QPushButton("...");
  BitBtnOpen = new QPushButton(U("Άνοιγμα"));
  folderRow->addWidget(EditTaxDir, 1);
  folderRow->addWidget(Button1);
  folderRow->addWidget(BitBtnOpen);
  group->addLayout(folderRow);
  group->addWidget(RadioSaltmere);
  layout->addWidget(GroupBox1);

  auto* dateRow = new QHBoxLayout;
  Label1 = new QLabel(U("Από ημερομηνία"));
  DateTimePicker1 = new QDateEdit;
  DateTimePicker1->setCalendarPopup(true);
  DateTimePicker1->setDisplayFormat("dd/MM/yyyy");
  CheckBoxMv = new QCheckBox(U("Μετακίνηση"));
  dateRow->addWidget(Label1);
  dateRow->addWidget(DateTimePicker1);
  dateRow->addWidget(CheckBoxMv);
  dateRow->addStretch();
  layout->addLayout(dateRow);
  StaticText1 = new QLabel(U("Υπόλοιπες παράμετροι: λαμβάνονται από την πηγή #1"));
  layout->addWidget(StaticText1);

  auto* buttons = new QHBoxLayout;
  BitBtnOk = new QPushButton(U("Εντάξει"));
  BitBtnOk->setDefault(true);
  BitBtnOk->setAutoDefault(true);
  BitBtnCan = new QPushButton(U("Άκυρο/ Τέλος"));
  BitBtnStop = new QPushButton(QString::fromUtf8("Διακοπή"));
  // In a dialog an auto-default button takes over the Enter key while it has focus. Turned off for
  // these two, so Enter still means OK there.
  for (QPushButton* b : {BitBtnCan, BitBtnStop}) b->setAutoDefault(false);
  buttons->addWidget(BitBtnOk);
  buttons->addWidget(BitBtnCan);
  buttons->addWidget(BitBtnStop);
  layout->addLayout(buttons);
  LabelMsg = new QLabel;
  LabelMsg->setObjectName("LabelMsg");
  // A long status line wraps under the buttons instead of widening the dialog while it works.
  LabelMsg->setWordWrap(true);
  LabelMsg->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  EditTaxDir->setMinimumWidth(320);
  layout->addWidget(LabelMsg);

  connect(BitBtnOk, &QPushButton::clicked, this, [this] { BitBtnOkClick(); });
  connect(BitBtnCan, &QPushButton::clicked, this, [this] { reject(); });
  connect(BitBtnStop, &QPushButton::clicked, this, [this] { BitBtnStopClick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(BitBtnOpen, &QPushButton::clicked, this, [this] { BitBtnOpenClick(); });
}

// Covers a form destroyed without having been closed; after a normal close the thread is already
// gone and this does nothing.
TEafdssForm::~TEafdssForm() { FreeThread(); }

bool TEafdssForm::Importing() const { return BitBtnStop->isEnabled(); }

// None, when no button is checked, makes ConfigureImportThread refuse, and OK then only beeps.
eIMPORTCHOICE TEafdssForm::SelectedChoice() const {
  if (RadioRdbms->isChecked()) return eIMPORTCHOICE::Rdbms;
  if (RadioFolder->isChecked()) return eIMPORTCHOICE::Folder;
  if (RadioSaltmere->isChecked()) return eIMPORTCHOICE::Saltmere;
  return eIMPORTCHOICE::None;
}

void TEafdssForm::EnableInput(bool enabled) {
  // The list type is spelled out because the pointers have different classes and no common type
  // could be deduced. Disabling GroupBox1 also disables the model buttons and the folder row
  // inside it.
  for (QWidget* w : std::initializer_list<QWidget*>{GroupBox1, DateTimePicker1, BitBtnOk, BitBtnCan}) {
    w->setEnabled(enabled);
  }
  BitBtnStop->setEnabled(!enabled);
}

void TEafdssForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window restored by the system must not come through here: FormShow would reset the input and
  // unlock it in the middle of an import.
  if (!event->spontaneous()) FormShow();
}

void TEafdssForm::FormShow() {
  EnableInput(true);
  // With no source configured, first stays null; the helpers then choose the internal database and
  // 1 January 2021.
  const MYIMPORTSRC* first = MyGlobal.ImportSources.empty() ? nullptr : &MyGlobal.ImportSources[0];
  switch (ImportChoiceForSource(first)) {
    case eIMPORTCHOICE::Folder: RadioFolder->setChecked(true); break;
    case eIMPORTCHOICE::Saltmere: RadioSaltmere->setChecked(true); break;
    // Also taken for a source model this dialog does not offer, such as 2.
    default: RadioRdbms->setChecked(true); break;
  }
  EditTaxDir->setText(first ? QString::fromStdString(first->EafdssImportPath) : QString());
  const sIMPORTDATE d = InitialImportDate(first);
  DateTimePicker1->setDate(QDate(d.year, d.month, d.day));
  LabelMsg->clear();
}

void TEafdssForm::FreeThread() {
  if (!importThread) return;
  // Terminate only asks the worker to stop, and WaitFor blocks until it has. Without the request,
  // this would wait for the whole import to run through; without the wait, the object would be
  // destroyed under a running worker.
  importThread->Terminate();
  importThread->WaitFor();
  importThread.reset();
}

void TEafdssForm::BitBtnOkClick() {
  // The previous run's thread goes even if the new settings are refused below; the new one stays
  // in a local until it is configured, so a refusal leaves importThread null.
  FreeThread();
  auto thread = std::make_unique<TEafdssImpThread>();
  const QDate date = DateTimePicker1->date();
  if (!ConfigureImportThread(*thread, SelectedChoice(), EditTaxDir->text().toStdString(), CheckBoxMv->isChecked(),
                             Env().ClientSaveDir, sIMPORTDATE{date.year(), date.month(), date.day()})) {
    Prompts().Beep();
    return;
  }
  // Locked before Resume, so the unlocking in ImportEnded cannot be overtaken by this call.
  EnableInput(false);
  thread->OnProgress = [this](const std::string& text) { ShowProgress(text); };
  // Called from the worker as its last step; the dialog hears of it on the main thread. A dialog that is
  // gone by then drops the call with its queued events; the end of an earlier run is ignored.
  const int run = ++runs_;
  thread->NotifyFinished = [this, run] {
    QMetaObject::invokeMethod(this, [this, run] { if (run == runs_) ImportEnded(); }, Qt::QueuedConnection);
  };
  importThread = std::move(thread);
  // Reset per run; otherwise a run after a stopped one would end with the text for a stop.
  stopAsked_ = false;
  // If the thread does not start, no worker is there to report an end, so the input is unlocked
  // from here.
  if (!importThread->Resume()) ImportEnded();
}

void TEafdssForm::ShowProgress(const std::string& text) {
  LabelMsg->setText(QString::fromStdString(text));
  FitMessage();
  // Paints at once; setText alone would wait for the next turn of the event loop.
  LabelMsg->repaint();
}

void TEafdssForm::ImportEnded() {
  std::string text = stopAsked_ ? "Σταμάτησε" : "Τέλος εισαγωγής";
  // FormClose frees the thread without advancing runs_, so a call queued by that run may still
  // arrive here with no thread to ask for counts.
  if (importThread) {
    text += ". Νέες εγγραφές: " + std::to_string(importThread->NewCount()) +
            ", βρέθηκαν ήδη στο αρχείο: " + std::to_string(importThread->FoundCount()) + ".";
    const std::string passed = RetailAfterLastDateText(importThread->RetailAfterLastDate(),
                                                       importThread->LastRetailDate(), importThread->ImportSrcIndex);
    if (!passed.empty())
      text += "\n" + passed + " Για να εισαχθούν, αλλάξτε την ημερομηνία στις «Προτιμήσεις», καρτέλα «Πηγές».";
  }
  LabelMsg->setText(QString::fromStdString(text));
  FitMessage();
  EnableInput(true);
}

void TEafdssForm::FitMessage() {
  // A long end text wraps under the buttons: the dialog grows to show it whole, never shrinks under it.
  layout()->activate();
  // The layout was activated first so that this height counts the new text. A dialog 200 high that
  // needs 230 grows to 230; one that needs 150 stays at 200.
  const int needed = layout()->totalHeightForWidth(width());
  if (needed > height()) resize(width(), needed);
}

void TEafdssForm::BitBtnStopClick() {
  if (!importThread) return;
  // Remembered for the end text. The input stays locked after this click until the worker has
  // really ended and ImportEnded runs.
  stopAsked_ = true;
  importThread->Terminate();
}

void TEafdssForm::Button1Click() {
  std::string folder = EditTaxDir->text().toStdString();
  if (BrowseForFolder(this, RadioFolder->text().toStdString(), folder)) EditTaxDir->setText(QString::fromStdString(folder));
}

void TEafdssForm::BitBtnOpenClick() {
  const int answer = ShellOpen("explore", EditTaxDir->text().toStdString());
  // As with the Windows ShellExecute call, an answer above 32 means success; lower ones are error
  // codes and are shown as they are.
  if (answer <= 32) ShowMsgBox("Δεν άνοιξε (σφάλμα " + std::to_string(answer) + ")", kWarningBox);
}

void TEafdssForm::FormClose() {
  if (importThread) importThread->Terminate();
  FreeThread();
}

void TEafdssForm::reject() {
  // Esc presses whichever of Cancel and Stop is enabled.
  if (Importing()) {
    // The dialog stays open here: one Esc stops the import, and another is needed to close once it
    // has ended.
    BitBtnStopClick();
    return;
  }
  FormClose();
  QDialog::reject();
}

void TEafdssForm::closeEvent(QCloseEvent* event) {
  if (Importing()) {
    event->ignore();
    return;
  }
  // QDialog::closeEvent calls reject on a visible dialog, so FormClose runs twice; the second time
  // finds no thread and returns.
  FormClose();
  QDialog::closeEvent(event);
}
