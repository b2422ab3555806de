/*
 * Builds the sync tab's widgets and ties them to the Sync object, which does the file work. The
 * handlers of the copy, recovery and swap buttons read the controls and pass their values on as
 * plain strings and flags. During a run Sync reports back through three callbacks set in the
 * constructor: one for the two status lines, one for pending window events and one for the
 * buttons. The copy and the recovery share the two date pickers, so TakeDates has to run before
 * either. The import folder is a label here and changes through the swap.
 */
#include "desktop/control/sync_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"

namespace {
QString U(const char* s) { return QString::fromUtf8(s); }

// Hands the same pointer back, so a widget can be made, named and stored in one expression;
// findChild can then reach it by that name.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}
}  // namespace

// Widgets are made without a parent and get one when their layout is attached, so Qt deletes them
// with the tab.
TSyncTab::TSyncTab(QWidget* parent) : QWidget(parent) {
  setObjectName("TabSheetSync");
  auto* layout = new QVBoxLayout(this);
  auto* copy = Named(new QGroupBox(U("Αντιγραφή")), "GroupBox1");
  auto* copyGrid = new QGridLayout(copy);
  Label1 = Named(new QLabel(U("Κατάλογος ανάγνωσης ΕΑΦΔΣΣ")), "Label1");
  StaticDest = Named(new QLabel, "StaticDest");
  StaticDest->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LabelSrc = Named(new QLabel(U("Πηγαίος κατάλογος  συγχρονισμού")), "LabelSrc");
  EditSrc = Named(new QLineEdit, "EditSrc");
  Button1 = Named(new QPushButton("..."), "Button1");
  BitBtnReset = Named(new QPushButton(U("⇅")), "BitBtnReset");
  copyGrid->addWidget(Label1, 0, 0);
  copyGrid->addWidget(StaticDest, 0, 1, 1, 2);
  copyGrid->addWidget(LabelSrc, 1, 0);
  copyGrid->addWidget(EditSrc, 1, 1);
  copyGrid->addWidget(Button1, 1, 2);
  copyGrid->addWidget(BitBtnReset, 1, 3);
  layout->addWidget(copy);

  auto* recover = Named(new QGroupBox(U("Επαναφορά")), "GroupBox2");
  auto* recGrid = new QGridLayout(recover);
  recGrid->addWidget(Named(new QLabel(U("Επαναφορά από \\Done:")), "LabelRecov"), 0, 0);
  recGrid->addWidget(Named(new QLabel(U("Φίλτρο ΕΑΦΔΣΣ (κενό = χωρίς)")), "Label4"), 1, 0);
  EditFlt = Named(new QLineEdit, "EditFlt");
  recGrid->addWidget(EditFlt, 1, 1);
  CheckBoxXon = Named(new QCheckBox(U("Χονδρική (βάσει προφίλ #1)")), "CheckBoxXon");
  CheckBoxLian = Named(new QCheckBox(U("Λιανική (βάσει προφίλ #1)")), "CheckBoxLian");
  recGrid->addWidget(CheckBoxXon, 2, 0);
  recGrid->addWidget(CheckBoxLian, 2, 1);
  layout->addWidget(recover);

  auto* dates = new QGridLayout;
  // Both ends start at the current date, so an untouched tab covers that one day.
  DateTimePicker1 = Named(new QDateEdit(QDate::currentDate()), "DateTimePicker1");
  DateTimePicker2 = Named(new QDateEdit(QDate::currentDate()), "DateTimePicker2");
  for (QDateEdit* d : {DateTimePicker1, DateTimePicker2}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("dd/MM/yyyy");
  }
  dates->addWidget(Named(new QLabel(U("Επεξεργασία από ημερομηνία")), "Label2"), 0, 0);
  dates->addWidget(DateTimePicker1, 0, 1);
  dates->addWidget(Named(new QLabel(U("Μέχρι")), "Label5"), 0, 2);
  dates->addWidget(DateTimePicker2, 0, 3);
  layout->addLayout(dates);
  LabelCpy = Named(new QLabel, "LabelCpy");
  Label100 = Named(new QLabel, "Label100");
  layout->addWidget(LabelCpy);
  layout->addWidget(Label100);
  auto* buttons = new QHBoxLayout;
  BitBtnCpy = Named(new QPushButton(U("Αντιγραφή")), "BitBtnCpy");
  BitBtnRec = Named(new QPushButton(U("Επαναφορά")), "BitBtnRec");
  buttons->addWidget(BitBtnCpy);
  buttons->addWidget(BitBtnRec);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();

  // Text for kSyncLineText goes to LabelCpy; any other line number ends up in Label100.
  Sync.Show = [this](int line, const std::string& text) {
    (line == kSyncLineText ? LabelCpy : Label100)->setText(QString::fromStdString(text));
  };
  // Handles clicks and close requests as well as painting, in the middle of a run. That is why
  // Running turns buttons off and the main window asks Busy before it closes.
  Sync.Breathe = [] { QApplication::processEvents(); };
  Sync.Running = [this](bool running) {
    // The swap too: it would change the import folder under a running copy.
    for (QPushButton* b : {BitBtnCpy, BitBtnRec, BitBtnReset}) b->setEnabled(!running);
  };
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(BitBtnCpy, &QPushButton::clicked, this, [this] { BitBtnCpyClick(); });
  connect(BitBtnRec, &QPushButton::clicked, this, [this] { BitBtnRecClick(); });
  connect(BitBtnReset, &QPushButton::clicked, this, [this] { BitBtnResetClick(); });
}

void TSyncTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  TabSheetSyncShow();
}

// Clears the status lines of an earlier run and reads the import folder again from the first
// source, so a change made elsewhere appears on the next show. An empty list gives a blank label;
// Sync.Sources itself must already point to a list.
void TSyncTab::TabSheetSyncShow() {
  LabelCpy->clear();
  Label100->clear();
  const auto& sources = *Sync.Sources;
  StaticDest->setText(sources.empty() ? QString() : QString::fromStdString(sources[0].EafdssImportPath));
}

// The picker gets the current text in folder and overwrites it; a cancelled pick leaves the edit
// box as it was.
void TSyncTab::Button1Click() {
  std::string folder = EditSrc->text().toStdString();
  if (Prompts().BrowseFolder(LabelSrc->text().toStdString(), folder)) EditSrc->setText(QString::fromStdString(folder));
}

// Writes the range as six digits, year first: 15 March 2024 becomes "240315".
void TSyncTab::TakeDates() {
  Sync.DateFrom = DateTimePicker1->date().toString("yyMMdd").toStdString();
  Sync.DateTo = DateTimePicker2->date().toString("yyMMdd").toStdString();
}

// The folder is taken as a string at the click, so typing in the box during the copy does not
// affect the run.
void TSyncTab::BitBtnCpyClick() {
  TakeDates();
  Sync.Copy(EditSrc->text().toStdString());
}

void TSyncTab::BitBtnRecClick() {
  TakeDates();
  try {
    // Opened inside the try, so a failure to connect is shown in the same box as a failure of the
    // recovery. The connection lasts for this one run.
    cMYSQLITE3 db;
    Sync.Recover(CheckBoxXon->isChecked(), CheckBoxLian->isChecked(), EditFlt->text().toStdString(), db);
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
  }
}

// Swap works on the two local strings and exchanges them, so the controls change only after it has
// succeeded. With "a" in the box and "b" in the label, the box then shows "b" and the label "a".
void TSyncTab::BitBtnResetClick() {
  std::string editSrc = EditSrc->text().toStdString(), staticDest = StaticDest->text().toStdString();
  if (!Sync.Swap(editSrc, staticDest)) return;
  EditSrc->setText(QString::fromStdString(editSrc));
  StaticDest->setText(QString::fromStdString(staticDest));
}
