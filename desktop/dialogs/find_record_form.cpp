/*
 * Builds the find dialog in code and turns its state into a search request. Four radio buttons
 * choose the search kind, each beside a box with its fields, and focus entering a field checks the
 * matching button through the event filter. Request can be called at any time and reads the
 * widgets as they stand.
 */
#include "desktop/dialogs/find_record_form.h"

#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
QLineEdit* Edit(const char* name) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  return e;
}
}  // namespace

TFindRecordForm::TFindRecordForm(QWidget* parent) : QDialog(parent) {
  setObjectName("FindRecordForm");
  setWindowTitle(QString::fromUtf8("Ανεύρεση παραστατικού"));
  auto* grid = new QGridLayout(this);
  // radio is a reference to the member pointer, so the new button is stored in the dialog. The
  // edits are passed by value and must exist already, which is why they are created before the
  // first call.
  auto addKind = [&](QRadioButton*& radio, const char* name, const char* title,
                     std::initializer_list<std::pair<const char*, QLineEdit*>> fields, const char* hint) {
    radio = new QRadioButton;
    radio->setObjectName(name);
    auto* box = new QGroupBox(QString::fromUtf8(title));
    auto* form = new QFormLayout(box);
    for (const auto& [label, edit] : fields) {
      form->addRow(QString::fromUtf8(label), edit);
      edit->installEventFilter(this);
    }
    if (hint) form->addRow(new QLabel(QString::fromUtf8(hint)));
    // Read once before adding anything, so that button and box share a row.
    const int row = grid->rowCount();
    // The buttons sit directly in the dialog, not in the group boxes: radio buttons exclude each
    // other only among those with the same parent.
    grid->addWidget(radio, row, 0, Qt::AlignTop);
    grid->addWidget(box, row, 1);
  };
  EditId = Edit("EditId");
  EditSeries = Edit("EditSeries");
  EditNumber = Edit("EditNumber");
  EditType = Edit("EditType");
  EditMark = Edit("EditMark");
  EditFhm = Edit("EditFhm");
  addKind(RadioButtonId, "RadioButtonId", "Εγγραφή/ αρ.", {{"Αριθμός", EditId}}, nullptr);
  addKind(RadioButtonDoc, "RadioButtonDoc", "Παραστατικό",
          {{"Σειρά", EditSeries}, {"Αριθμός", EditNumber}, {"Τύπος(%)", EditType}}, nullptr);
  addKind(RadioButtonMark, "RadioButtonMark", "Εγγραφή/ ΜΑΡΚ", {{"ΜΑΡΚ", EditMark}},
          "δεκτό το '%', πχ. '400%156'");
  addKind(RadioButtonFhm, "RadioButtonFhm", "Εγγραφή/ Ταυτότητα", {{"Ονομασία", EditFhm}},
          "δεκτό το % (σύνταξη LIKE της βάσης)");
  RadioButtonId->setChecked(true);
  auto* buttons = new QHBoxLayout;
  ButtonOk = new QPushButton(QString::fromUtf8("Εντάξει"));
  ButtonCancel = new QPushButton(QString::fromUtf8("Άκυρο"));
  ButtonOk->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(ButtonOk);
  buttons->addWidget(ButtonCancel);
  grid->addLayout(buttons, grid->rowCount(), 0, 1, 2);
  // 1 equals QDialog::Accepted. Cancel ends with 2, while Escape gives QDialog::Rejected, 0, so a
  // caller should test for 1.
  connect(ButtonOk, &QPushButton::clicked, this, [this] { done(1); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(2); });
}

bool TFindRecordForm::eventFilter(QObject* watched, QEvent* event) {
  // Entering a field checks its search kind.
  if (event->type() == QEvent::FocusIn) {
    if (watched == EditId) RadioButtonId->setChecked(true);
    else if (watched == EditSeries || watched == EditNumber || watched == EditType) RadioButtonDoc->setChecked(true);
    else if (watched == EditMark) RadioButtonMark->setChecked(true);
    else if (watched == EditFhm) RadioButtonFhm->setChecked(true);
  }
  // The event is passed on, so the field still gets its focus.
  return QDialog::eventFilter(watched, event);
}

// Copies all six fields untrimmed, whichever kind is checked; BuildFindQuery reads those of its
// kind.
sFINDREQUEST TFindRecordForm::Request() const {
  sFINDREQUEST r;
  r.kind = RadioButtonId->isChecked()     ? eFINDKIND::Id
           : RadioButtonDoc->isChecked()  ? eFINDKIND::Document
           : RadioButtonMark->isChecked() ? eFINDKIND::Mark
           : RadioButtonFhm->isChecked()  ? eFINDKIND::Key
                                          : eFINDKIND::None;
  r.id = EditId->text().toStdString();
  r.series = EditSeries->text().toStdString();
  r.number = EditNumber->text().toStdString();
  r.type = EditType->text().toStdString();
  r.mark = EditMark->text().toStdString();
  r.key = EditFhm->text().toStdString();
  return r;
}
