// The fiscal-device import dialog: what it derives from the first import source, how it sets up the
// import thread, and a real import of a generated folder stopped half-way and run again.
#include "desktop/monitor/eafdss_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>

#include "desktop/monitor/monitor_test_support.h"
#include "desktop/monitor/shell_open.h"
#include "records/data_folder.h"
#include "records/import_thread.h"
#include "tests/tools/manifest_companies.h"

namespace {

MYIMPORTSRC Source(int model, const std::string& date, const std::string& path = "") {
  MYIMPORTSRC s;
  s.EafdssImportModel = model;
  s.EafdssImportDate1 = date;
  s.EafdssImportPath = path;
  return s;
}

// Dates are yymmdd with years counted from 2000, so 240315 is 15 March 2024. Two different
// fallbacks are pinned down: a month of 0 keeps the year and gives its 1 January, while a wrong
// length, a day of 0 or a day the month does not have gives 1 January 2021.
TEST(EafdssImport, InitialDateFromTheFirstSource) {
  struct Case {
    std::optional<std::string> date;  // none: no import source
    sIMPORTDATE expected;
  } cases[] = {
      {std::nullopt, {2021, 1, 1}},
      {"240315", {2024, 3, 15}},
      {"230015", {2023, 1, 1}},   // month 00: 1 January
      {"230631", {2021, 1, 1}},   // 31 June is no date
      {"240229", {2024, 2, 29}},  // leap day
      {"230229", {2021, 1, 1}},
      {"24ab15", {2024, 1, 1}},   // a month that is no number counts 0
      {"24031", {2021, 1, 1}},    // not 6 characters
      {"2403150", {2021, 1, 1}},
      {"240300", {2021, 1, 1}},   // day 0
  };
  for (const Case& c : cases) {
    if (!c.date) {
      EXPECT_EQ(InitialImportDate(nullptr), c.expected);
      continue;
    }
    const MYIMPORTSRC s = Source(1, *c.date);
    // The source's date string is printed on failure, since the loop would not otherwise show
    // which case broke.
    EXPECT_EQ(InitialImportDate(&s), c.expected) << *c.date;
  }
}

TEST(EafdssImport, ModelOfTheFirstSourceAndThreadSetUp) {
  EXPECT_EQ(ImportChoiceForSource(nullptr), eIMPORTCHOICE::Rdbms);
  // Indexed by the source's model number. Models 0, 2 and 4 have no choice of their own and fall
  // back to Rdbms, so only 1 and 3 select something else.
  const eIMPORTCHOICE byModel[] = {eIMPORTCHOICE::Rdbms, eIMPORTCHOICE::Folder, eIMPORTCHOICE::Rdbms,
                                   eIMPORTCHOICE::Saltmere, eIMPORTCHOICE::Rdbms};
  for (int model = 0; model < 5; ++model) {
    const MYIMPORTSRC s = Source(model, "240101");
    EXPECT_EQ(ImportChoiceForSource(&s), byModel[model]) << model;
  }

  struct Case {
    eIMPORTCHOICE choice;
    int mode;
    std::string path;
    bool move;
  } cases[] = {
      {eIMPORTCHOICE::Rdbms, 0, "/save", false},
      {eIMPORTCHOICE::Folder, 1, "/devices", true},
      {eIMPORTCHOICE::Saltmere, 3, "/save", false},
  };
  for (const Case& c : cases) {
    TEafdssImpThread t;
    // Every case passes the same folder and asks for moving, so the table shows what the choice
    // does with them: Folder keeps both, while the other two take the save directory and do not
    // move files.
    ASSERT_TRUE(ConfigureImportThread(t, c.choice, "/devices", true, "/save", {2024, 3, 5}));
    EXPECT_EQ(t.ImportModel, c.mode);
    EXPECT_EQ(t.DataPath, c.path);
    EXPECT_EQ(t.MoveFiles, c.move);
    // Month and day are padded to two digits: 2024, 3, 5 becomes 240305.
    EXPECT_EQ(t.StartDate, "240305");
    EXPECT_EQ(t.ImportSrcIndex, 0);
  }
  TEafdssImpThread untouched;
  // A refused choice must leave the thread as constructed; -1 and 000101 are its initial values.
  EXPECT_FALSE(ConfigureImportThread(untouched, eIMPORTCHOICE::None, "/devices", true, "/save", {2024, 3, 5}));
  EXPECT_EQ(untouched.ImportModel, -1);
  EXPECT_EQ(untouched.StartDate, "000101");
}

class EafdssFormTest : public MonitorWindowTest {};

TEST_F(EafdssFormTest, OpensFromTheFirstSourceAndEscEndsItWhileIdle) {
  // An empty list sends FormShow down its null-source path, which gives the defaults checked
  // below.
  MyGlobal.ImportSources.clear();
  TEafdssForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.RadioRdbms->isChecked());
  EXPECT_EQ(form.EditTaxDir->text(), "");
  EXPECT_EQ(form.DateTimePicker1->date(), QDate(2021, 1, 1));
  EXPECT_TRUE(form.BitBtnOk->isEnabled());
  EXPECT_FALSE(form.BitBtnStop->isEnabled());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  // Esc arrives in reject, which closes the form here because no import is running.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);

  // The sources are changed before show because the form reads them only while being shown.
  MyGlobal.ImportSources = {Source(2, "240315", "/somewhere")};
  form.show();
  EXPECT_TRUE(form.RadioRdbms->isChecked());  // CSV folders are not offered here
  EXPECT_EQ(form.EditTaxDir->text(), "/somewhere");
  EXPECT_EQ(form.DateTimePicker1->date(), QDate(2024, 3, 15));
  // hide skips reject and the closing steps; all that matters is that the next show is a real one
  // and runs FormShow again.
  form.hide();

  MyGlobal.ImportSources = {Source(3, "230015")};
  form.show();
  EXPECT_TRUE(form.RadioSaltmere->isChecked());
  EXPECT_EQ(form.DateTimePicker1->date(), QDate(2023, 1, 1));

  // Opening the folder: the shell's failure is reported with its answer.
  SetShellOpen([](const std::string& verb, const std::string& path) { return verb == "explore" && path == "" ? 2 : 42; });
  QTest::mouseClick(form.BitBtnOpen, Qt::LeftButton);
  SetShellOpen(nullptr);
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Δεν άνοιξε (σφάλμα 2)"}));
}

TEST_F(EafdssFormTest, StopEndsARealImportAndOkRunsItAgainToTheEnd) {
  // The 1200 files give the import enough work for Esc to reach it before it is through; the check
  // that fewer documents were stored than exist depends on that.
  const std::string data = *root / "devices";
  RunTestTool("ejournal_gen", {"--out", data, "--seed", "5", "--devices", "4", "--files", "1200", "--docs-per-z", "20",
                               "--cancellations", "0"});
  {
    std::ifstream manifest(data + "/manifest.txt");
    std::string error;
    ASSERT_GT(StoreManifestCompanies(*db, manifest, StoreGeneratedDocumentsProfile(), error), 0) << error;
  }
  // Counted from the files on disk, independently of the import, as the total that both runs
  // together must reach.
  int documents = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(data))
    documents += IsEjournalName(f.path().filename().string()) ? 1 : 0;
  ASSERT_GE(documents, 1200);

  MyGlobal.ImportSources = {Source(1, "240101", data)};
  TEafdssForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(form.RadioFolder->isChecked());
  // The checks after this click need no waiting: the handler locks the input before it returns,
  // and the end of the import is a queued call that cannot run until the test processes events
  // again.
  QTest::mouseClick(form.BitBtnOk, Qt::LeftButton);
  EXPECT_FALSE(form.BitBtnOk->isEnabled());
  EXPECT_FALSE(form.BitBtnCan->isEnabled());
  EXPECT_FALSE(form.GroupBox1->isEnabled());
  EXPECT_TRUE(form.BitBtnStop->isEnabled());
  // The first progress text reached the label on the main thread; Esc now asks for a stop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.LabelMsg->text().isEmpty(); }, 20000));
  SaveWindowPicture(form, "ostrel_import_dialog");
  // With an import running, Esc goes to Stop, so the form must still be visible afterwards.
  QTest::keyClick(&form, Qt::Key_Escape);
  ASSERT_TRUE(form.isVisible());
  ASSERT_NE(form.ImportThread(), nullptr);
  // qWaitFor processes events, which lets the queued ImportEnded in; OK is enabled only at the end
  // of that method, so the status text is complete by then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.BitBtnOk->isEnabled(); }, 60000));
  // The end says it was stopped, and what it stored by then.
  const int stopped = Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1");
  // The expected text is built from the rows in the database, so it holds wherever the stop
  // happened to fall. Nothing was stored before this run, hence 0 found.
  EXPECT_EQ(form.LabelMsg->text().toStdString(),
            "Σταμάτησε. Νέες εγγραφές: " + std::to_string(stopped) + ", βρέθηκαν ήδη στο αρχείο: 0.");
  EXPECT_TRUE(form.BitBtnOk->isEnabled());
  EXPECT_FALSE(form.BitBtnStop->isEnabled());
  // The thread object is kept after its run, so its state and counts can still be asked for.
  EXPECT_TRUE(form.ImportThread()->Finished());
  EXPECT_LT(stopped, documents);

  // OK frees the finished thread and starts a new one, which this time runs to its end.
  QTest::mouseClick(form.BitBtnOk, Qt::LeftButton);
  // This is a new object; the one from the stopped run had already answered true.
  EXPECT_FALSE(form.ImportThread()->Finished());
  EXPECT_TRUE(form.BitBtnStop->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.BitBtnOk->isEnabled(); }, 120000));
  // The second run goes over the same folder from the start. With 1200 documents of which 300 were
  // stored before the stop, it reports 900 new and 300 found.
  EXPECT_EQ(form.LabelMsg->text().toStdString(), "Τέλος εισαγωγής. Νέες εγγραφές: " + std::to_string(documents - stopped) +
                                                    ", βρέθηκαν ήδη στο αρχείο: " + std::to_string(stopped) + ".");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1"), documents);
  EXPECT_EQ(form.ImportThread()->NewCount(), documents - stopped);
  QTest::mouseClick(form.BitBtnCan, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
  // Closing with Cancel goes through FormClose, which frees the thread; merely ending a run does
  // not.
  EXPECT_EQ(form.ImportThread(), nullptr);
}

// Retail receipts dated after the source's «Τελευταία ημ/νία Λιανικής» are handled without a record: the
// dialog's end says how many, why, and names the first of them, and the log names each.
TEST_F(EafdssFormTest, TheEndNamesTheRetailDocumentsPassedOverByTheRetailDate) {
  const std::string data = *root / "devices";
  RunTestTool("ejournal_gen", {"--out", data, "--seed", "7", "--companies", "1", "--devices", "1", "--files", "60", "--docs-per-z", "20",
                               "--cancellations", "0"});
  // The profile is changed before the company is stored with it, so the import sees the retail
  // setting from its first document.
  tPROFILERULES profile = StoreGeneratedDocumentsProfile();
  for (auto& [name, value] : profile)
    if (name == "PROC173") value = "2";  // receipts go to the retail summary, under the retail date
  {
    std::ifstream manifest(data + "/manifest.txt");
    std::string error;
    ASSERT_GT(StoreManifestCompanies(*db, manifest, profile, error), 0) << error;
  }
  // One name per generated document, whether or not the import will store it.
  std::vector<std::string> keys;
  for (const auto& f : std::filesystem::recursive_directory_iterator(data))
    if (IsEjournalName(f.path().filename().string())) keys.push_back(f.path().filename().string());
  // The start date is 1 January 2000, earlier than the retail limit set next, so what keeps the
  // receipts out is that limit and not the start date.
  MYIMPORTSRC source = Source(1, "000101", data);
  source.LianLastImportDate = "010101";  // every generated receipt is later
  MyGlobal.ImportSources = {source};

  TEafdssForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::mouseClick(form.BitBtnOk, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.BitBtnOk->isEnabled(); }, 120000));
  // The number passed over is what is left of the files: with 60 files and 45 rows it would be 15.
  // That figure is then compared with the log, the label and the thread's list.
  const int stored = Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1");
  const int passed = static_cast<int>(keys.size()) - stored;
  // Both kinds of document have to occur, or the counts below would prove nothing.
  ASSERT_GT(stored, 0);
  ASSERT_GT(passed, 3);  // more than the box names
  const std::string log = DailyLogText(Env().DataDir);
  EXPECT_EQ(Occurrences(log, "Το παραστατικό λιανικής "), passed) << log;
  const std::string text = form.LabelMsg->text().toStdString();
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this prefix. The limit 010101 appears in it as 01/01/2001.
  EXPECT_EQ(text.rfind("Τέλος εισαγωγής. Νέες εγγραφές: " + std::to_string(stored) + ", βρέθηκαν ήδη στο αρχείο: 0.\n" +
                           std::to_string(passed) +
                           " παραστατικά λιανικής δεν εισήχθησαν: η ημερομηνία τους είναι μετά την «Τελευταία ημ/νία "
                           "Λιανικής» της πηγής #1 (01/01/2001). ",
                       0),
            0u)
      << text;
  // The label names three keys and counts the rest: 15 passed over would end in 12 others.
  EXPECT_NE(text.find(" και άλλα " + std::to_string(passed - 3) + "."), std::string::npos) << text;
  // The keys it names are receipts the log names too, and that no record holds.
  const std::vector<std::string>& named = form.ImportThread()->RetailAfterLastDate();
  // The thread's list holds all the passed keys, although the label shows only the first three.
  ASSERT_EQ(named.size(), static_cast<std::size_t>(passed));
  // Each named key is checked three ways: it is in the label, it has its own line in the log, and
  // no row in ostrel carries it.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(text.find(named[i]), std::string::npos) << named[i];
    EXPECT_NE(log.find("Το παραστατικό λιανικής " + named[i] + " της "), std::string::npos) << named[i];
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY='" + named[i] + "'"), 0) << named[i];
  }
  EXPECT_NE(log.find("TEafdssImpThread: " + std::to_string(passed) + " παραστατικά λιανικής δεν εισήχθησαν"),
            std::string::npos);
  SaveWindowPicture(form, "ostrel_import_dialog_retail_passed_over");
  const std::vector<std::string> faults = windowfit::WindowFaults(&form, QSize(1280, 720));
  // Adds one failure per fault, so a single run lists them all.
  for (const std::string& f : faults) ADD_FAILURE() << f;

  // Run again: the receipts are passed over again, the stored documents found.
  QTest::mouseClick(form.BitBtnOk, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.BitBtnOk->isEnabled(); }, 120000));
  // A receipt passed over leaves no row, so the second run does not count it as found: the new
  // count is 0, the found count equals the rows stored before, and the number passed over is
  // unchanged.
  EXPECT_EQ(form.LabelMsg->text().toStdString().rfind("Τέλος εισαγωγής. Νέες εγγραφές: 0, βρέθηκαν ήδη στο αρχείο: " +
                                                          std::to_string(stored) + ".\n" + std::to_string(passed) + " ",
                                                      0),
            0u)
      << form.LabelMsg->text().toStdString();
}

}  // namespace
