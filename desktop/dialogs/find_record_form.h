#pragma once
// TFindRecordForm: the find-document dialog; it keeps its fields and its search kind between uses.
#include <QDialog>

#include "desktop/dialogs/find_record.h"

class QLineEdit;
class QRadioButton;
class QPushButton;

class TFindRecordForm : public QDialog {
 public:
  explicit TFindRecordForm(QWidget* parent = nullptr);
  // The search the dialog holds now.
  sFINDREQUEST Request() const;

  QRadioButton *RadioButtonId, *RadioButtonDoc, *RadioButtonMark, *RadioButtonFhm;
  QLineEdit *EditId, *EditSeries, *EditNumber, *EditType, *EditMark, *EditFhm;
  QPushButton *ButtonOk, *ButtonCancel;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
