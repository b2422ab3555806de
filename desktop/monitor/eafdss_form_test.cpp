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
    EXPECT_EQ(InitialImportDate(&s), c.expected) << *c.date;
  }
}

TEST(EafdssImport, ModelOfTheFirstSourceAndThreadSetUp) {
  EXPECT_EQ(ImportChoiceForSource(nullptr), eIMPORTCHOICE::Rdbms);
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
    ASSERT_TRUE(ConfigureImportThread(t, c.choice, "/devices", true, "/save", {2024, 3, 5}));
    EXPECT_EQ(t.ImportModel, c.mode);
    EXPECT_EQ(t.DataPath, c.path);
    EXPECT_EQ(t.MoveFiles, c.move);
    EXPECT_EQ(t.StartDate, "240305");
    EXPECT_EQ(t.ImportSrcIndex, 0);
  }
  TEafdssImpThread untouched;
  EXPECT_FALSE(ConfigureImportThread(untouched, eIMPORTCHOICE::None, "/devices", true, "/save", {2024, 3, 5}));
  EXPECT_EQ(untouched.ImportModel, -1);
  EXPECT_EQ(untouched.StartDate, "000101");
}

class EafdssFormTest : public MonitorWindowTest {};

TEST_F(EafdssFormTest, OpensFromTheFirstSourceAndEscEndsItWhileIdle) {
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
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);

  MyGlobal.ImportSources = {Source(2, "240315", "/somewhere")};
  form.show();
  EXPECT_TRUE(form.RadioRdbms->isChecked());  // CSV folders are not offered here
  EXPECT_EQ(form.EditTaxDir->text(), "/somewhere");
  EXPECT_EQ(form.DateTimePicker1->date(), QDate(2024, 3, 15));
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
  const std::string data = *root / "devices";
  RunTestTool("ejournal_gen", {"--out", data, "--seed", "5", "--devices", "4", "--files", "1200", "--docs-per-z", "20",
                               "--cancellations", "0"});
  {
    std::ifstream manifest(data + "/manifest.txt");
    std::string error;
    ASSERT_GT(StoreManifestCompanies(*db, manifest, StoreGeneratedDocumentsProfile(), error), 0) << error;
  }
  int documents = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(data))
    documents += IsEjournalName(f.path().filename().string()) ? 1 : 0;
  ASSERT_GE(documents, 1200);

  MyGlobal.ImportSources = {Source(1, "240101", data)};
  TEafdssForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(form.RadioFolder->isChecked());
  QTest::mouseClick(form.BitBtnOk, Qt::LeftButton);
  EXPECT_FALSE(form.BitBtnOk->isEnabled());
  EXPECT_FALSE(form.BitBtnCan->isEnabled());
  EXPECT_FALSE(form.GroupBox1->isEnabled());
  EXPECT_TRUE(form.BitBtnStop->isEnabled());
  // The first progress text reached the label on the main thread; Esc now asks for a stop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.LabelMsg->text().isEmpty(); }, 20000));
  SaveWindowPicture(form, "ostrel_import_dialog");
  QTest::keyClick(&form, Qt::Key_Escape);
  ASSERT_TRUE(form.isVisible());
  ASSERT_NE(form.ImportThread(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.LabelMsg->text() == QString::fromUtf8("Σταμάτησε"); }, 60000));
  EXPECT_TRUE(form.BitBtnOk->isEnabled());
  EXPECT_FALSE(form.BitBtnStop->isEnabled());
  EXPECT_TRUE(form.ImportThread()->Finished());
  const int stopped = Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1");
  EXPECT_LT(stopped, documents);

  // OK frees the finished thread and starts a new one, which this time runs to its end.
  QTest::mouseClick(form.BitBtnOk, Qt::LeftButton);
  EXPECT_FALSE(form.ImportThread()->Finished());
  EXPECT_TRUE(form.BitBtnStop->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.BitBtnOk->isEnabled(); }, 120000));
  EXPECT_EQ(form.LabelMsg->text(), QString::fromUtf8("Σταμάτησε"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1"), documents);
  EXPECT_EQ(form.ImportThread()->NewCount(), documents - stopped);
  QTest::mouseClick(form.BitBtnCan, Qt::LeftButton);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.ImportThread(), nullptr);
}

}  // namespace
