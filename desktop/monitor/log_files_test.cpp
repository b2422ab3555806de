// The log-files window: the files of a kind newest first, sizes beyond 4 GB as they are, and opening a
// copy of a file.
#include "desktop/monitor/log_files_form.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>

#include "desktop/monitor/log_files.h"
#include "desktop/monitor/monitor_test_support.h"
#include "desktop/monitor/shell_open.h"

namespace fs = std::filesystem;

namespace {

class LogFilesTest : public MonitorWindowTest {};

TEST(LogFiles, GroupedNumbers) {
  struct Case {
    std::uint64_t value;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {123456789, "123,456,789"},
               {4294967295u, "4,294,967,295"}, {4294967296u, "4,294,967,296"}, {5368709120u, "5,368,709,120"}};
  for (const Case& c : cases) EXPECT_EQ(GroupedNumber(c.value), c.text);
  EXPECT_EQ(GroupedNumber(1234567, '.'), "1.234.567");
}

TEST_F(LogFilesTest, ListsTheKindsFilesNewestFirstWithTheirFullSize) {
  const std::string folder = Env().DataDir;
  fs::create_directories(folder);
  WriteWholeFile(folder + "/xlog20240301.txt", "abc");
  WriteWholeFile(folder + "/XLOG20240315.TXT", "");
  WriteWholeFile(folder + "/xlog20240302.txt", "");
  WriteWholeFile(folder + "/sql3log20240302.txt", "");  // another kind
  fs::create_directories(folder + "/xlog20249999.txt");  // a folder
  // A file of 5 GB and a few bytes (sparse, so it takes no room).
  fs::resize_file(folder + "/xlog20240302.txt", 5368709120u + 7);

  const auto rows = ListLogFolder(folder, "xlog*.txt");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "XLOG20240315.TXT");
  EXPECT_EQ(rows[1].name, "xlog20240302.txt");
  EXPECT_EQ(rows[1].bytes, 5368709127u);
  EXPECT_EQ(rows[1].size, "5,368,709,127");
  EXPECT_EQ(rows[2].size, "3");
  EXPECT_EQ(rows[2].changed.size(), 23u);
  EXPECT_EQ(rows[2].changed[4], '-');
  EXPECT_EQ(rows[2].changed[19], '.');
  EXPECT_TRUE(ListLogFolder(folder + "/none", "xlog*.txt").empty());

  TLogsForm form;
  form.ShowKind(0);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.LabelSePath->text().toStdString(), folder + "/");
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 3);
  EXPECT_EQ(form.ListView1->topLevelItem(1)->text(2).remove(QRegularExpression("[^0-9]")), "5368709127");
  SaveWindowPicture(form, "ostrel_log_files");

  // Opening: nothing selected beeps; a selected file opens as a copy in the temporary folder.
  QTest::mouseClick(form.ToolButtonOpen, Qt::LeftButton);
  EXPECT_EQ(prompts.beeps, 1);
  std::vector<std::string> opened;
  SetShellOpen([&](const std::string& verb, const std::string& path) {
    opened.push_back(verb + " " + ReadWholeFile(path));
    return 33;
  });
  form.ListView1->setCurrentItem(form.ListView1->topLevelItem(2));
  QTest::mouseClick(form.ToolButtonOpen, Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<std::string>{"open abc"}));
  SetShellOpen([](const std::string&, const std::string&) { return 5; });
  QTest::mouseClick(form.ToolButtonOpen, Qt::LeftButton);
  SetShellOpen([](const std::string&, const std::string&) { return ENOENT; });  // no opener installed
  QTest::mouseClick(form.ToolButtonOpen, Qt::LeftButton);
  fs::remove(folder + "/xlog20240301.txt");
  QTest::mouseClick(form.ToolButtonOpen, Qt::LeftButton);
  SetShellOpen(nullptr);
  ASSERT_EQ(prompts.boxes.size(), 3u);
  const std::string file = "Το αρχείο καταγραφής " + folder + "/xlog20240301.txt ";
  EXPECT_EQ(prompts.boxes[0], file + "δεν άνοιξε: σφάλμα 5.");
  EXPECT_EQ(prompts.boxes[1].rfind(file + "δεν άνοιξε: δεν βρέθηκε πρόγραμμα", 0), 0u) << prompts.boxes[1];
  EXPECT_EQ(prompts.boxes[2], file + "δεν αντιγράφηκε για προβολή: δεν υπάρχει πια.");
  // The statistics button only beeps, and only for another kind or no selection.
  QTest::mouseClick(form.ToolButtonStat, Qt::LeftButton);
  EXPECT_EQ(prompts.beeps, 1);
  form.ShowKind(1);
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 0);
  QTest::mouseClick(form.ToolButtonStat, Qt::LeftButton);
  EXPECT_EQ(prompts.beeps, 2);
}

}  // namespace
