#pragma once
// The main window's tab "Συγχρονισμός" (TabSheetSync): the controls of the device-file copy, recovery and
// folder swap. It only shows and collects; cDEVICESYNC does the work on the main thread, and the tab lets
// the window paint between files.
#include <QWidget>

#include "desktop/control/device_sync.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class TSyncTab : public QWidget {
 public:
  explicit TSyncTab(QWidget* parent = nullptr);

  void TabSheetSyncShow();
  void Button1Click();
  void BitBtnCpyClick();
  void BitBtnRecClick();
  void BitBtnResetClick();
  // The main window refuses to close while this holds.
  bool Busy() const { return Sync.Busy(); }

  cDEVICESYNC Sync;
  QLabel *Label1 = nullptr, *StaticDest = nullptr, *LabelSrc = nullptr, *LabelCpy = nullptr, *Label100 = nullptr;
  QLineEdit *EditSrc = nullptr, *EditFlt = nullptr;
  QPushButton *Button1 = nullptr, *BitBtnReset = nullptr, *BitBtnCpy = nullptr, *BitBtnRec = nullptr;
  QCheckBox *CheckBoxXon = nullptr, *CheckBoxLian = nullptr;
  QDateEdit *DateTimePicker1 = nullptr, *DateTimePicker2 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void TakeDates();
};
