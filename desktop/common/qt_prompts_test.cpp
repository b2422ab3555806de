// The real message box of the window programs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "qtcommon/ui_prompts.h"

namespace {

// A value that looks like markup (a record's text, a page's alert) shows as typed.
TEST(QtPrompts, BoxTextsShowAsTheyAre) {
  cQTPROMPTS prompts;
  QString shown;
  Qt::TextFormat format = Qt::AutoText;
  int tries = 500;
  std::function<void()> look = [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      shown = box->text();
      format = box->textFormat();
      box->button(QMessageBox::Ok)->click();
      return;
    }
    if (--tries > 0) QTimer::singleShot(20, look);
  };
  QTimer::singleShot(0, look);
  const std::string text = "<b>A</b> & <i>B</i><br>\"C\"";
  EXPECT_EQ(prompts.MessageBox(text, "Ostrel", MB_OK | MB_ICONWARNING), IDOK);
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(shown.toStdString(), text);
}

}  // namespace
