#pragma once
// TEafdssForm, "Εισαγωγή από ΕΑΦΔΣΣ": one import from the fiscal devices by hand. It starts the import
// thread with the chosen model, folder and date, shows the thread's progress texts, offers Stop, and goes
// back to idle when the thread reports its end. While an import runs only Stop is enabled and the window
// cannot be closed; Esc presses Stop then, and Cancel while idle.
//
// The thread object outlives its run: it is freed when the next import starts or when the dialog closes
// (both wait for a running thread to end first).
#include <QDialog>
#include <memory>

#include "desktop/monitor/eafdss_import.h"

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TEafdssImpThread;

class TEafdssForm : public QDialog {
 public:
  explicit TEafdssForm(QWidget* parent = nullptr);
  ~TEafdssForm() override;

  void EnableInput(bool enabled);
  void BitBtnOkClick();
  void BitBtnStopClick();
  void Button1Click();
  void BitBtnOpenClick();
  // What the form does when it closes: stops and frees the thread.
  void FormClose();
  // The thread's progress text (main thread).
  void ShowProgress(const std::string& text);
  // The thread's end (main thread): the status line says whether the run ended or was stopped, what it
  // stored and found, and the retail documents it passed over by the source's last retail date.
  void ImportEnded();

  bool Importing() const;
  eIMPORTCHOICE SelectedChoice() const;
  TEafdssImpThread* ImportThread() const { return importThread.get(); }

  QGroupBox* GroupBox1 = nullptr;
  QRadioButton *RadioRdbms = nullptr, *RadioFolder = nullptr, *RadioSaltmere = nullptr;
  QLineEdit* EditTaxDir = nullptr;
  QPushButton *Button1 = nullptr, *BitBtnOpen = nullptr;
  QLabel* Label1 = nullptr;
  QDateEdit* DateTimePicker1 = nullptr;
  QCheckBox* CheckBoxMv = nullptr;
  QLabel* StaticText1 = nullptr;
  QPushButton *BitBtnOk = nullptr, *BitBtnCan = nullptr, *BitBtnStop = nullptr;
  QLabel* LabelMsg = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void FormShow();
  void FreeThread();
  // Grows the dialog to the height the status line needs at its width.
  void FitMessage();

  std::unique_ptr<TEafdssImpThread> importThread;
  int runs_ = 0;
  bool stopAsked_ = false;  // the run in hand was asked to stop
};
