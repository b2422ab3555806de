// The notice dialog on real widgets offscreen.
#include "message/msg_time_dialog_form.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

TEST(MsgTimeDialogForm, ClosesItselfUnconfirmedAfterItsTime) {
  TMsgTimeDialogForm dialog;
  EXPECT_EQ(dialog.Timer1->interval(), 10000);
  EXPECT_FALSE(dialog.Timer1->isActive());  // counts only while on show
  EXPECT_EQ(dialog.windowTitle(), "Quenbrook");
  dialog.SetNoticeText("line one\r\nline two\r\n");
  EXPECT_EQ(dialog.StaticText1->text(), "line one\nline two\n");
  // The dialog as the user sees it, beside the build's other pictures.
  dialog.SetNoticeText("Η σύνδεση με την πλατφόρμα διακόπηκε.\r\nΟι αποστολές θα συνεχιστούν αυτόματα.\r\n\r\n"
                       "Message created at 2024-03-05 10:20:30\r\n");
  EXPECT_TRUE(dialog.grab().save(QString(QB_BINARY_DIR) + "/pellory_notice_dialog.png"));

  dialog.Timer1->setInterval(300);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_GE(clock.elapsed(), 250);  // a coarse timer may fire 5 % early
  EXPECT_FALSE(dialog.confirmed);
  EXPECT_FALSE(dialog.Timer1->isActive());
}

TEST(MsgTimeDialogForm, OkConfirmsAndEachShowStartsAnew) {
  TMsgTimeDialogForm dialog;
  dialog.Timer1->setInterval(400);
  EXPECT_TRUE(dialog.BitBtn1->isDefault());
  QTimer::singleShot(50, &dialog, [&] { QTest::mouseClick(dialog.BitBtn1, Qt::LeftButton); });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(dialog.confirmed);
  EXPECT_FALSE(dialog.Timer1->isActive());

  // Shown again, the notice is unconfirmed until OK, and the time counts from this show.
  QTimer::singleShot(250, &dialog, [&] { EXPECT_FALSE(dialog.confirmed); });
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_GE(clock.elapsed(), 340);
  EXPECT_FALSE(dialog.confirmed);

  // Enter presses the default button.
  QTimer::singleShot(50, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(dialog.confirmed);
}

}  // namespace
