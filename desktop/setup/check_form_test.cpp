// The check window's rows, step times and close refusal, and the about box's version line and file rows,
// on real widgets offscreen.
#include "desktop/setup/check_form.h"

#include <gtest/gtest.h>

#include "desktop/setup/setup_test_support.h"
#include <sys/stat.h>

#include <QLabel>
#include <QTreeWidget>

#include <filesystem>

#include "data/settings.h"
#include "desktop/setup/about_box.h"
#include "tests/support/records_db.h"

namespace {

TEST(CheckForm, RowsCarryTheirStepTimeAndTheWindowClosesOnlyAfterFinish) {
  TMyCheckForm form;
  uint32_t tick = 0xFFFFFF00u;  // the tick count wraps between the second and the third row
  // The lambda reads tick by reference, so each later addition moves the form's clock. It must be
  // in place before Start, which takes the first reference tick.
  form.TickCount = [&] { return tick; };
  form.show();
  form.Start();
  EXPECT_FALSE(form.close()) << "refused while the test runs";
  EXPECT_TRUE(form.isVisible());
  tick += 100;
  form.AddStep(kStepPassed, "one");
  tick += 150;
  form.AddStep(kStepFailed, "two");
  // 0xFFFFFFFA + 0x200 wraps to 0x1FA, and the unsigned difference is still 0x200, the 512
  // expected below.
  tick += 0x200;
  std::ostringstream text;
  text << "three " << 3;
  form.AddStepStd(kStepNote, text);
  form.Finish();
  QTreeWidget* list = form.ListView1;
  ASSERT_EQ(list->topLevelItemCount(), 4);
  // Finish adds the fourth row and blanks its time.
  const char* const rows[4][2] = {{"one", "100"}, {"two", "150"}, {"three 3", "512"}, {"Τέλος", ""}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list->topLevelItem(i)->text(0).toStdString(), rows[i][0]);
    EXPECT_EQ(list->topLevelItem(i)->text(1).toStdString(), rows[i][1]);
  }
  EXPECT_FALSE(list->topLevelItem(0)->icon(0).isNull());
  EXPECT_TRUE(list->topLevelItem(3)->icon(0).isNull());
  EXPECT_TRUE(form.close());
  // A new test empties the list and forbids closing again.
  form.show();
  form.Start();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_FALSE(form.close());
  form.Finish();
}

class AboutBox : public SetupTest {};

TEST_F(AboutBox, VersionLineAndFileRows) {
  EXPECT_EQ(AboutVersionText("2.0.3.17"), "2.0.3.17 B");
  EXPECT_EQ(AboutVersionText("2.0.3.18"), "2.0.3.18");
  const std::string install = *root / "bin";
  std::filesystem::create_directories(install);
  const std::string brindle = install + "/brindle";
  // The script prints a name before the number, while the row below expects the number alone. It
  // must be executable before AboutFileRows asks it.
  WriteWholeFile(brindle, "#!/bin/sh\necho \"brindle 2.1.0.9\"\n");
  ::chmod(brindle.c_str(), 0755);
  // The other two siblings are not in the folder, yet they keep their rows with the text for an
  // unknown version.
  const tABOUTROWS siblings = {{"brindle", "2.1.0.9"}, {"quillon", "άγνωστη"}, {"pellory", "άγνωστη"}};
  EXPECT_EQ(AboutFileRows("", install), siblings);
  tABOUTROWS withSender = siblings;
  withSender.insert(withSender.begin(), {"OstrelCmd", "άγνωστη"});
  // A sender command that does not exist still gets the first row, under its file name without the
  // folder.
  EXPECT_EQ(AboutFileRows(*root / "no/OstrelCmd", install), withSender);

  env->Version = "2.0.3.17";
  env->UserName = "anna";
  env->InstallDir = install;
  // With no sender command the list holds the three siblings only. The environment and settings
  // are filled before show, since showing the form is what reads them.
  MyGlobal.OstrelCmd.clear();
  TAboutForm form;
  form.show();
  EXPECT_NE(form.LabelVersion->text().toStdString().find("Έκδοση 2.0.3.17 B"), std::string::npos);
  EXPECT_EQ(form.LabelUser->text().toStdString(), "anna");
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 3);
  EXPECT_EQ(form.ListView1->topLevelItem(0)->text(1).toStdString(), "2.1.0.9");
  form.close();
}

}  // namespace
