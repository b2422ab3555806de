/*
 * Builds the filter dialog and turns its boxes and buttons into plain values and back. A caller
 * passes the current filter to SetFilter, runs the dialog, and reads GetFilter when the result is
 * 1; 2 means cancelled. The widgets are the only state, so a cancelled dialog still holds the
 * changed choices until SetFilter is called again.
 */
#include "desktop/dialogs/setup_filter_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "records/record_model.h"

namespace {
// Adding the widgets to the layout makes the box their parent. Radio buttons exclude each other
// within one parent, so each group keeps its own choice.
QGroupBox* Group(const char* title, std::initializer_list<QWidget*> widgets) {
  auto* box = new QGroupBox(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(box);
  for (QWidget* w : widgets) layout->addWidget(w);
  return box;
}
QRadioButton* Radio(const char* text, const char* name) {
  auto* r = new QRadioButton(QString::fromUtf8(text));
  r->setObjectName(name);
  return r;
}
}  // namespace

TSetupFilterForm::TSetupFilterForm(QWidget* parent) : QDialog(parent) {
  setObjectName("SetupFilterForm");
  setWindowTitle(QString::fromUtf8("Καθορισμός φίλτρων"));
  auto* layout = new QVBoxLayout(this);
  auto* types = new QGroupBox(QString::fromUtf8("Τύπος εγγραφής"));
  auto* typesLayout = new QVBoxLayout(types);
  // Index i stands for record type i + 1 here, in SetFilter and in GetFilter; the three loops must
  // agree.
  for (int i = 0; i < 6; ++i) {
    CheckBoxes[i] = new QCheckBox(QString::fromStdString(GetRecTypeName(i + 1)));
    CheckBoxes[i]->setObjectName(QString("CheckBox%1").arg(i + 1));
    typesLayout->addWidget(CheckBoxes[i]);
  }
  layout->addWidget(types);
  RadioButtonYes = Radio("Ναι", "RadioButtonYes");
  RadioButtonNo = Radio("Όχι", "RadioButtonNo");
  RadioButtonAll = Radio("Όλες οι εγγραφές", "RadioButtonAll");
  layout->addWidget(Group("Έτοιμη", {RadioButtonYes, RadioButtonNo, RadioButtonAll}));
  RadioButtonDone = Radio("Ναι", "RadioButtonDone");
  RadioButtonWait = Radio("Όχι", "RadioButtonWait");
  RadioButtonSentAll = Radio("Όλες οι εγγραφές", "RadioButtonSentAll");
  layout->addWidget(Group("Ολοκληρώθηκε", {RadioButtonDone, RadioButtonWait, RadioButtonSentAll}));
  auto* buttons = new QHBoxLayout;
  ButtonOk = new QPushButton(QString::fromUtf8("ΟΚ"));
  ButtonCancel = new QPushButton(QString::fromUtf8("Άκυρο"));
  ButtonOk->setDefault(true);
  buttons->addWidget(ButtonOk);
  buttons->addWidget(ButtonCancel);
  layout->addLayout(buttons);
  connect(ButtonOk, &QPushButton::clicked, this, [this] { done(1); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(2); });
  // The window manager's title bar holds the title beside its own buttons: room for both.
  const int titleWidth = fontMetrics().horizontalAdvance(windowTitle()) + 140;
  // Must come last, because sizeHint() counts only the widgets already added.
  setFixedSize(std::max(sizeHint().width(), titleWidth), sizeHint().height());
}

// Types outside 1..6 have no box and are dropped. Checking one radio button clears the others of
// its group.
void TSetupFilterForm::SetFilter(const std::set<int>& types, int ready, int sent) {
  for (int i = 0; i < 6; ++i) CheckBoxes[i]->setChecked(types.count(i + 1) > 0);
  (ready == 1 ? RadioButtonYes : ready == 2 ? RadioButtonNo : RadioButtonAll)->setChecked(true);
  (sent == 1 ? RadioButtonDone : sent == 2 ? RadioButtonWait : RadioButtonSentAll)->setChecked(true);
}

// Replaces whatever the caller's set held. Any value other than 1 or 2 given to SetFilter comes
// back as 0.
void TSetupFilterForm::GetFilter(std::set<int>& types, int& ready, int& sent) const {
  types.clear();
  for (int i = 0; i < 6; ++i) {
    if (CheckBoxes[i]->isChecked()) types.insert(i + 1);
  }
  ready = RadioButtonYes->isChecked() ? 1 : RadioButtonNo->isChecked() ? 2 : 0;
  sent = RadioButtonDone->isChecked() ? 1 : RadioButtonWait->isChecked() ? 2 : 0;
}
