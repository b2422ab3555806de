#pragma once
// TSetupFilterForm: the record list's filter dialog (record types 1..6, ready, sent).
#include <QDialog>
#include <set>

class QCheckBox;
class QRadioButton;

class TSetupFilterForm : public QDialog {
 public:
  explicit TSetupFilterForm(QWidget* parent = nullptr);
  // ready and sent: 1 yes, 2 no, anything else all records.
  void SetFilter(const std::set<int>& types, int ready, int sent);
  void GetFilter(std::set<int>& types, int& ready, int& sent) const;

  QCheckBox* CheckBoxes[6] = {};
  QRadioButton *RadioButtonYes, *RadioButtonNo, *RadioButtonAll;
  QRadioButton *RadioButtonDone, *RadioButtonWait, *RadioButtonSentAll;
  class QPushButton *ButtonOk, *ButtonCancel;
};
