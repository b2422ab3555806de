#pragma once
// TMsgTimeDialogForm: the notice dialog. Shown modally with the notice in StaticText1; it closes itself
// unconfirmed after Timer1's 10 s (counted anew at each show), and confirmed only through its OK button.
// After exec(), confirmed tells which.
#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;
class QTimer;

class TMsgTimeDialogForm : public QDialog {
 public:
  explicit TMsgTimeDialogForm(QWidget* parent = nullptr);

  // The notice's lines end in CR LF.
  void SetNoticeText(const std::string& text);

  QPlainTextEdit* StaticText1;
  QPushButton* BitBtn1;
  QTimer* Timer1;
  bool confirmed = false;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void BitBtn1Click();
  void Timer1Timer();
};
