// The notice dialog on real widgets offscreen.
#include "message/msg_time_dialog_form.h"
#include "qtcommon/window_fit_check.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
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
  EXPECT_EQ(dialog.StaticText1->toPlainText(), "line one\nline two\n");
  // The dialog as the user sees it, beside the build's other pictures.
  dialog.SetNoticeText("Η σύνδεση με την πλατφόρμα διακόπηκε.\r\nΟι αποστολές θα συνεχιστούν αυτόματα.\r\n\r\n"
                       "Δημιουργήθηκε στις 05/03/2024 10:20:30\r\n");
  EXPECT_TRUE(windowfit::SavePicture(&dialog, std::string(QB_BINARY_DIR) + "/pellory_notice_dialog.png"));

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

// A long notice is read whole before OK: the text scrolls inside the notice box (409 x 153 at 9, 8),
// read only, down to its "Δημιουργήθηκε στις" line; OK keeps the focus for Enter.
TEST(MsgTimeDialogForm, ALongNoticeScrollsToItsLastLine) {
  TMsgTimeDialogForm dialog;
  std::string text;
  for (int i = 1; i <= 59; ++i) text += "Σφάλμα " + std::to_string(i) + ": η εγγραφή δεν στάλθηκε\r\n";
  text += "\r\nΔημιουργήθηκε στις 05/03/2024 10:20:30\r\n";
  dialog.SetNoticeText(text);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QPlainTextEdit* box = dialog.StaticText1;
  EXPECT_EQ(box->geometry(), QRect(9, 8, 409, 153));
  EXPECT_TRUE(box->isReadOnly());
  EXPECT_EQ(dialog.focusWidget(), dialog.BitBtn1);
  const QTextCursor last = box->document()->find(QString::fromUtf8("Δημιουργήθηκε στις"));
  ASSERT_FALSE(last.isNull());
  const auto lastInView = [&] {
    QTextCursor c(last);
    return box->viewport()->rect().contains(box->cursorRect(c));
  };
  EXPECT_FALSE(lastInView());
  QScrollBar* bar = box->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  EXPECT_TRUE(lastInView());
  QTest::keyClicks(box, "x");
  EXPECT_EQ(box->toPlainText().toStdString().find('x'), std::string::npos);
  EXPECT_TRUE(windowfit::SavePicture(&dialog, std::string(QB_BINARY_DIR) + "/pellory_long_notice.png"));
  dialog.reject();
}

}  // namespace
