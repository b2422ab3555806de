#include "message/msg_time_dialog_form.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

namespace {
constexpr int kNoticeTimeoutMs = 10000;
}

TMsgTimeDialogForm::TMsgTimeDialogForm(QWidget* parent) : QDialog(parent) {
  setObjectName("MsgTimeDialogForm");
  setWindowTitle("Quenbrook");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(428, 200);

  // A long notice (an error list) scrolls inside the same frame rather than being cut at its fifth line.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("ScrollNotice");
  scroll->setGeometry(9, 8, 409, 153);
  scroll->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StaticText1 = new QLabel;
  StaticText1->setObjectName("StaticText1");
  scroll->setWidget(StaticText1);
  StaticText1->setTextFormat(Qt::PlainText);
  StaticText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  StaticText1->setWordWrap(true);

  BitBtn1 = new QPushButton("OK", this);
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
  StaticText1->setText(shown);
}

void TMsgTimeDialogForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TMsgTimeDialogForm::FormShow() {
  confirmed = false;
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
