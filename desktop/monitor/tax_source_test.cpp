// The e-journal folder reader on a fixture tree and on a generated one, and its window offscreen.
#include "desktop/monitor/tax_source_form.h"

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/monitor/monitor_test_support.h"
#include "records/data_folder.h"

namespace fs = std::filesystem;

namespace {

// An e-line of count values: value 9 the type, 12 and 13 two net amounts, 21 the total.
std::string Line(const std::string& type, const std::string& net12, const std::string& net13, const std::string& total,
                 int count = 23) {
  // Values 9 and 12 are set without a check on count, so count must be at least 12.
  std::vector<std::string> v(static_cast<std::size_t>(count));
  v[8] = type;
  v[11] = net12;
  // A short line leaves out the values beyond its count; with 22 both of these still fit.
  if (count > 12) v[12] = net13;
  if (count > 20) v[20] = total;
  v[0] = "099999991";
  std::string line;
  // The separator goes before every value but the first, so 23 values give 22 semicolons.
  for (std::size_t i = 0; i < v.size(); ++i) line += (i ? ";" : "") + v[i];
  return line + "\r\n";
}

// root/serial/z/serial+day+z+number+"_e.txt".
void Put(const std::string& root, const std::string& serial, const std::string& day, const std::string& number,
         const std::string& line, const std::string& z = "0001") {
  fs::create_directories(root + "/" + serial + "/" + z);
  // With a serial of 11 characters, a day of 6, z of 4 and a number of 4, the name has 11 + 6 + 4
  // + 4 + 6 = 31 characters. A test makes a bad name by changing the length of one part.
  WriteWholeFile(root + "/" + serial + "/" + z + "/" + serial + day + z + number + "_e.txt", line);
}

std::vector<sTAXROW> RowsOf(cTAXSOURCEREADER& r) { return r.Rows(','); }

// Gives each test the path of a source folder under the base fixture's root. The folder itself is
// not made here: Put creates it along with the device folders.
class TaxSourceTest : public MonitorWindowTest {
 protected:
  void SetUp() override {
    // The base set-up runs before root is dereferenced for the path.
    MonitorWindowTest::SetUp();
    src = *root / "src";
  }
  std::string src;
};

TEST(TaxSourceRoots, MonthFoldersAcrossTheYearEndOrTheDoneFolder) {
  // The days 15 and 3 play no part: every month touched by the range gets its folder, and December
  // is followed by January of the next year.
  EXPECT_EQ(cTAXSOURCEREADER::RootsOf("/s", true, {2023, 11, 15}, {2024, 2, 3}),
            (std::vector<std::string>{"/s", "/s/2023-11", "/s/2023-12", "/s/2024-01", "/s/2024-02"}));
  EXPECT_EQ(cTAXSOURCEREADER::RootsOf("/s", true, {2024, 5, 1}, {2024, 5, 31}),
            (std::vector<std::string>{"/s", "/s/2024-05"}));
  // A range that ends before it starts has no months, which leaves the folder itself.
  EXPECT_EQ(cTAXSOURCEREADER::RootsOf("/s", true, {2024, 6, 1}, {2024, 5, 31}), (std::vector<std::string>{"/s"}));
  EXPECT_EQ(cTAXSOURCEREADER::RootsOf("/s", false, {2023, 11, 15}, {2024, 2, 3}), (std::vector<std::string>{"/s/Done"}));
  // 4 * 10000 + 12 * 100 + 31 = 41231: the year counts from 2000 and its leading zero is lost in
  // the number.
  EXPECT_EQ(cTAXSOURCEREADER::DayNumber({2004, 12, 31}), 41231);
  EXPECT_EQ(cTAXSOURCEREADER::DayNumber({2005, 1, 31}), 50131);
}

TEST_F(TaxSourceTest, CountsOnlyWellNamedFilesOfTheRangeWithDecimalCommas) {
  const std::string dev = "ABC12345678";
  // The net amount is the sum of values 12 and 13, 1.5 + 2 = 3.5; a comma and a point are both
  // read as the decimal sign.
  Put(src, dev, "041231", "0001", Line("1", "1,5", "2", "3.50"));           // counted: 3.5 net, 3.5 total
  // One value short of the 23 of a full line, although the type and the amounts are all present.
  Put(src, dev, "041231", "0002", Line("1", "1,5", "2", "3.50", 22));       // 22 values: ignored
  Put(src, dev, "041130", "0003", Line("1", "10", "", "10"));               // before the range
  Put(src, dev, "050201", "0004", Line("1", "10", "", "10"));               // after it
  Put(src, dev, "050131", "0005", Line("2", "4", "", "4.96"));              // the last day counts
  Put(src, dev, "050131", "000", Line("2", "99", "", "99"));                // 30 characters
  Put(src, dev, "050131", "00006", Line("2", "99", "", "99"));              // 32 characters
  // The shorter serial also makes the file name 30 characters long.
  Put(src, "ABC1234567", "050131", "0007", Line("2", "99", "", "99"));      // device folder of 10
  Put(src, dev, "050131", "0008", Line("2", "99", "", "99"), "00001");      // Z folder of 5
  cTAXSOURCEREADER r;
  // 1 December 2004 to 31 January 2005: the day numbers keep their order across the year end, as
  // 41231 < 50131.
  r.Scan({src}, 41201, 50131);
  // The total row adds up the days: net 3.50 + 4.00 = 7.50 and total 3.50 + 4.96 = 8.46.
  EXPECT_EQ(RowsOf(r), (std::vector<sTAXROW>{{"41231", "1", "1", "3,50", "3,50", "1", "1", "3,50", "3,50"},
                                              {"50131", "2", "1", "4,00", "4,96", "2", "1", "4,00", "4,96"},
                                              {"Total", "", "2", "7,50", "8,46", "", "", "", ""}}));
}

TEST_F(TaxSourceTest, PerTypeCellsBesideTheFirstRows) {
  Put(src, "ABC12345678", "240301", "0001", Line("1", "10", "", "12.40"));
  Put(src, "ABC12345678", "240301", "0002", Line("2", "5", "", "6.20"));
  // A second device on the same day and type goes into the same tally: 10 + 1 = 11 net, 12.40 +
  // 1.24 = 13.64 total.
  Put(src, "XYZ98765432", "240301", "0001", Line("1", "1", "", "1.24"));
  Put(src, "XYZ98765432", "240302", "0002", Line("1", "0.1", "", "0.12"));
  cTAXSOURCEREADER r;
  r.Scan({src}, 240301, 240302);
  // The right half sums a type over all days: type 1 has 11.00 + 0.10 = 11.10 net in 3 documents.
  // Two types fill two rows, so the right cells of the third stay empty.
  EXPECT_EQ(RowsOf(r), (std::vector<sTAXROW>{{"240301", "1", "2", "11,00", "13,64", "1", "3", "11,10", "13,76"},
                                              {"240301", "2", "1", "5,00", "6,20", "2", "1", "5,00", "6,20"},
                                              {"240302", "1", "1", "0,10", "0,12", "", "", "", ""},
                                              {"Total", "", "4", "16,10", "19,96", "", "", "", ""}}));
  // An empty summary gives the total row alone.
  cTAXSOURCEREADER none;
  EXPECT_EQ(RowsOf(none), (std::vector<sTAXROW>{{"Total", "", "0", "0,00", "0,00", "", "", "", ""}}));
}

TEST_F(TaxSourceTest, AFileThatCannotBeReadEndsItsRootOnly) {
  // The type must be an integer, so this file fails and ends the root src.
  Put(src, "ABC12345678", "240301", "0001", Line("x", "1", "", "1"));
  // A good file in the same root, which stays uncounted because the root has already ended.
  Put(src, "ABC12345678", "240301", "0002", Line("1", "1", "", "1"));
  // The month folder is a root of its own and is still read after the failure in src.
  Put(src + "/2024-03", "ABC12345678", "240302", "0003", Line("1", "2", "", "2"));
  cTAXSOURCEREADER r;
  std::vector<std::string> errors;
  r.OnError = [&](const std::string& e) { errors.push_back(e); };
  r.Scan(cTAXSOURCEREADER::RootsOf(src, true, {2024, 3, 1}, {2024, 3, 31}), 240301, 240331);
  EXPECT_EQ(errors, (std::vector<std::string>{"'x' is not a valid integer value"}));
  ASSERT_EQ(r.summary.size(), 1u);
  EXPECT_EQ(r.summary.at(240302).at(1).count, 1);
}

// Device folders are written by others: a FIFO at an e-journal name is refused at once with its reason
// (a reader that waited for a writer held the window's scan for good), and so is a link, which is not
// followed.
TEST_F(TaxSourceTest, AFifoOrALinkAtAFileNameIsRefusedAtOnce) {
  const std::string z = src + "/ABC12345678/0001/";
  const std::string inside = src + "/2024-03/ABC12345678/0001/";
  Put(src, "ABC12345678", "240301", "0001", Line("1", "1", "", "1"));
  Put(src + "/2024-03", "ABC12345678", "240301", "0001", Line("1", "2", "", "2"));
  // The name is well formed, 31 characters in a proper Z folder, so it is the kind of file that
  // gets it refused and not its name.
  ASSERT_EQ(::mkfifo((z + "ABC1234567824030100010002_e.txt").c_str(), 0666), 0);
  // The link points to an existing good file, so the refusal comes from the link itself and not
  // from a missing target.
  ASSERT_EQ(::symlink((inside + "ABC1234567824030100010001_e.txt").c_str(),
                      (inside + "ABC1234567824030100010002_e.txt").c_str()),
            0);
  cTAXSOURCEREADER r;
  std::vector<std::string> errors;
  r.OnError = [&](const std::string& e) { errors.push_back(e); };
  // Set by the scan thread and polled by the test thread, hence atomic.
  std::atomic<bool> done{false};
  // The scan has its own thread so that the test can put a time limit on it.
  std::thread scan([&] {
    r.Scan(cTAXSOURCEREADER::RootsOf(src, true, {2024, 3, 1}, {2024, 3, 31}), 240301, 240331);
    done = true;
  });
  // A scan stuck on the FIFO is let go (and the test fails) rather than left hanging.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !done && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!done) {
    // Opening the write end releases a reader blocked in its open, and closing it gives that
    // reader the end of the file. With O_NONBLOCK the open fails at once when nobody is reading,
    // hence the check of fd.
    const int fd = ::open((z + "ABC1234567824030100010002_e.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  // The scan thread fills errors, so the list is read only after the join.
  scan.join();
  EXPECT_TRUE(done.load()) << "the scan waited on the FIFO";
  // One message per root, in the order of the roots: the FIFO in src first, then the link in the
  // month folder.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Δεν ανοίγει το αρχείο \"" + z + "ABC1234567824030100010002_e.txt\": not a plain file (a FIFO, a "
                        "device or a socket)",
                        "Δεν ανοίγει το αρχείο \"" + inside + "ABC1234567824030100010002_e.txt\": a symbolic link, "
                        "which is not followed"}));
}

TEST_F(TaxSourceTest, StopWhileListingDevicesCountsNothing) {
  Put(src, "ABC12345678", "240301", "0001", Line("1", "1", "", "1"));
  Put(src, "XYZ98765432", "240301", "0001", Line("1", "1", "", "1"));
  cTAXSOURCEREADER r;
  bool stop = false;
  std::vector<std::string> statuses;
  r.StopRequested = [&] { return stop; };
  r.OnStatus = [&](const std::string& s) {
    statuses.push_back(s);
    // The stop is asked for from inside the first status text, before anything has been counted.
    stop = true;
  };
  // The range takes in every day, so an empty summary can only come from the stop.
  r.Scan({src}, 0, 991231);
  EXPECT_TRUE(r.summary.empty());
  EXPECT_EQ(statuses, (std::vector<std::string>{"Reading ABC12345678"}));
}

TEST_F(TaxSourceTest, GeneratedTreeCountsEveryDocument) {
  // The fixed seed is there to give the same tree on each run.
  RunTestTool("ejournal_gen", {"--out", src, "--seed", "3", "--devices", "3", "--files", "90"});
  int documents = 0;
  // The expected number comes from the file names alone; each e-journal name adds 1.
  for (const auto& f : fs::recursive_directory_iterator(src)) documents += IsEjournalName(f.path().filename().string());
  cTAXSOURCEREADER r;
  // 101 is 1 January 2000 (000101 without its leading zeros) and 301231 is 31 December 2030, the
  // same range as the roots.
  r.Scan(cTAXSOURCEREADER::RootsOf(src, true, {2000, 1, 1}, {2030, 12, 31}), 101, 301231);
  EXPECT_EQ(r.Rows().back().count, std::to_string(documents));
}

TEST_F(TaxSourceTest, WindowScansStopsAndRefusesToCloseWhileScanning) {
  // Three documents in three roots with three types, so the rows show which roots a scan has read.
  Put(src, "ABC12345678", "231201", "0001", Line("1", "10", "", "12.40"));
  Put(src + "/2024-01", "ABC12345678", "240115", "0002", Line("2", "5", "", "6.20"));
  Put(src + "/Done", "ABC12345678", "240116", "0003", Line("3", "1", "", "1"));
  TFormReadTaxSource form;
  form.Setup(src);
  EXPECT_EQ(form.DateTimePickerFrom->date(), QDate(2000, 1, 1));
  EXPECT_EQ(form.DateTimePickerTo->date(), QDate::currentDate());
  EXPECT_FALSE(form.BitBtnStop->isEnabled());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.RadioButton2->isChecked());
  QTest::mouseClick(form.BitBtnStart, Qt::LeftButton);
  // The window starts on the Done folder: one row for its type 3 document, and the total.
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 2);
  EXPECT_EQ(form.ListView1->topLevelItem(0)->text(1), "3");
  EXPECT_EQ(form.ListView1->topLevelItem(1)->text(0), "Total");

  // The other choice reads the folder and its month folders from November to February; the
  // document in Done is left out, so the total counts 2.
  form.RadioButton1->setChecked(true);
  form.DateTimePickerFrom->setDate(QDate(2023, 11, 15));
  form.DateTimePickerTo->setDate(QDate(2024, 2, 3));
  QTest::mouseClick(form.BitBtnStart, Qt::LeftButton);
  ASSERT_EQ(form.ListView1->topLevelItemCount(), 3);
  EXPECT_EQ(form.ListView1->topLevelItem(0)->text(0), "231201");
  EXPECT_EQ(form.ListView1->topLevelItem(1)->text(0), "240115");
  EXPECT_EQ(form.ListView1->topLevelItem(2)->text(2), "2");
  EXPECT_TRUE(form.BitBtnStart->isEnabled());
  SaveWindowPicture(form, "ostrel_read_tax_source");

  // While a scan runs the window stays; Stop ends the scan and lets it close.
  const auto status = form.reader.OnStatus;
  bool refused = false;
  form.reader.OnStatus = [&](const std::string& text) {
    status(text);
    // Once Stop has been pressed, later status texts are only passed on.
    if (!form.BitBtnStop->isEnabled()) return;
    form.close();
    // The window still being visible after close() means that the close was refused.
    refused = form.isVisible();
    QTest::mouseClick(form.BitBtnStop, Qt::LeftButton);
  };
  QTest::mouseClick(form.BitBtnStart, Qt::LeftButton);
  EXPECT_TRUE(refused);
  EXPECT_EQ(form.ListView1->topLevelItemCount(), 1);  // only the total
  form.close();
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
