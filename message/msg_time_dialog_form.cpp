#include "message/msg_time_dialog_form.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int kNoticeTimeoutMs = 10000;
}

TMsgTimeDialogForm::TMsgTimeDialogForm(QWidget* parent) : QDialog(parent) {
  setObjectName("MsgTimeDialogForm");
  setWindowTitle("Quenbrook");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(428, 200);

  // A long notice (an error list) scrolls in the box instead of being cut off and then confirmed unread.
  StaticText1 = new QPlainTextEdit(this);
  StaticText1->setObjectName("StaticText1");
  StaticText1->setGeometry(9, 8, 409, 153);
  StaticText1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  StaticText1->setReadOnly(true);
  StaticText1->setLineWrapMode(QPlainTextEdit::WidgetWidth);

  BitBtn1 = new QPushButton(QString::fromUtf8("ΟΚ"), this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setGeometry(176, 167, 75, 25);
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

  // Runs only while the dialog is on show.
  Timer1 = new QTimer(this);
  Timer1->setInterval(kNoticeTimeoutMs);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TMsgTimeDialogForm::SetNoticeText(const std::string& text) {
  QString shown = QString::fromStdString(text);
  shown.replace("\r\n", "\n");
  StaticText1->setPlainText(shown);
}

void TMsgTimeDialogForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TMsgTimeDialogForm::FormShow() {
  confirmed = false;
  BitBtn1->setFocus();  // Enter confirms, whatever was clicked in the text
  Timer1->start();
}

void TMsgTimeDialogForm::BitBtn1Click() {
  confirmed = true;
  accept();
}

void TMsgTimeDialogForm::Timer1Timer() { reject(); }

void TMsgTimeDialogForm::done(int result) {
  Timer1->stop();
  QDialog::done(result);
}
