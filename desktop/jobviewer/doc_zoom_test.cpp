/*
 * Tests the viewing of a print job at two levels: the functions that turn a job's files into
 * labelled rows, and the form that shows them. The JobView tests feed in made-up lines or captured
 * files and check the rows by number. The DocZoomForm tests load jobs into a real form, drive it
 * with clicks and page changes, and read the widgets back. Each form test replaces settings or a
 * hook that outlive it and puts them back in its last lines.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "desktop/jobviewer/doc_zoom_form.h"
#include "desktop/jobviewer/job_view.h"
#include "desktop/monitor/shell_open.h"
#include "desktop/monitor/monitor_test_support.h"
#include "qtcommon/scripted_prompts.h"
#include "foundation/environ.h"
#include "printconv/print_job.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// A captured job's base name has 25 characters: serial ABC12345678 (11), date 261212 (6), then Z
// 0042 and number 0017 (4 each).
constexpr const char* kBase = "ABC1234567826121200420017";
const std::string kSig = "0123456789ABCDEF0123456789ABCDEF01234567";

std::string Captured(const std::string& name) { return std::string(QB_TESTDATA_DIR) + "/printjobs/captured/" + name; }

// n counts from 1, so row 28 is element 27. The at() call throws for a row that does not exist,
// which fails the test instead of reading past the end.
std::string Row(const ValueRows& rows, std::size_t n) { return rows.at(n - 1).second; }

// The ending is matched without regard to case, yet the derived names get lower-case endings:
// ABC_I.PRI gives ABC_e.txt. The older layout has neither a B text nor an XML file, so those paths
// must be empty.
TEST(JobView, FilesOfBothLayouts) {
  const sJOBFILES now = JobFilesOf("/j/ABC_I.PRI");
  EXPECT_TRUE(now.known && !now.older);
  EXPECT_EQ(now.e, "/j/ABC_e.txt");
  EXPECT_EQ(now.xml, "/j/ABC_m.xml");
  const sJOBFILES old = JobFilesOf("/j/OLD.pri");
  EXPECT_TRUE(old.known && old.older);
  EXPECT_EQ(old.a, "/j/OLD.928");
  EXPECT_EQ(old.e, "/j/OLD.ese");
  EXPECT_TRUE(old.b.empty() && old.xml.empty());
  EXPECT_FALSE(JobFilesOf("/j/x.txt").known);
}

// A 23-field line lacks the five fields before the last title, so its field 23 belongs in row 28
// and rows 23 to 27 stay empty. With 28 fields each one keeps its own number.
TEST(JobView, ElineOf23And28Fields) {
  std::string fields23;
  for (int i = 1; i <= 23; ++i) fields23 += (i > 1 ? ";" : "") + ("f" + std::to_string(i));
  const ValueRows short_ = OrganisationFromEline(fields23);
  ASSERT_EQ(short_.size(), 28u);
  EXPECT_EQ(Row(short_, 22), "f22");
  EXPECT_EQ(Row(short_, 28), "f23") << "ΠΑΗΨΣ row";
  for (std::size_t n = 23; n <= 27; ++n) EXPECT_EQ(Row(short_, n), "") << n;
  EXPECT_EQ(short_[27].first, "ΠΑΗΨΣ");

  std::string fields28 = fields23;
  for (int i = 24; i <= 28; ++i) fields28 += ";f" + std::to_string(i);
  const ValueRows full = OrganisationFromEline(fields28);
  for (std::size_t n = 23; n <= 28; ++n) EXPECT_EQ(Row(full, n), "f" + std::to_string(n)) << n;

  EXPECT_EQ(Row(OrganisationFromEline("a;b"), 3), "") << "missing fields are empty";
}

// The row numbers follow from 33 fixed rows plus five per product: product 1 takes rows 34 to 38
// and product 2 rows 39 to 43, in the order type, quantity, value, VAT, trade.
TEST(JobView, TranslationOfFields4_9_10AndQrAddress) {
  ValueRows org = OrganisationFromEline(ReadWholeFile(Captured(std::string(kBase) + "_e.txt")));
  const sTRANSLATION one = Translate(org, 28, "https://check.example/q");
  ASSERT_EQ(one.rows.size(), 33u + 5) << "one product";
  EXPECT_EQ(Row(one.rows, 35), "10.5");
  // Two products, as an older job's row 4 carries them.
  org[3].second = "κείμενο#20261201?1;3!10.5;20<15.00;30.00>24;13:1;2]ΚΑΤ2[ΥΠ1";
  // Field 4 is cut at its markers: the plain text stays in row 4, the part after # goes to row 26,
  // after ] to row 32 and after [ to row 33, while ?, !, <, > and : each hold a list with one
  // entry per product.
  const sTRANSLATION t = Translate(org, 28, "https://check.example/q");
  ASSERT_EQ(t.rows.size(), 33u + 2 * 5) << "two products";
  const ValueRows& r = t.rows;
  EXPECT_EQ(Row(r, 4), "κείμενο");
  EXPECT_EQ(Row(r, 26), "20261201");
  EXPECT_EQ(Row(r, 32), "ΚΑΤ2");
  EXPECT_EQ(Row(r, 33), "ΥΠ1");
  EXPECT_EQ(Row(r, 35), "10.5") << "product 1 quantity";
  EXPECT_EQ(Row(r, 40), "20") << "product 2 quantity";
  EXPECT_EQ(Row(r, 41), "30.00") << "product 2 value";
  EXPECT_EQ(Row(r, 37), "24") << "product 1 VAT";
  EXPECT_EQ(Row(r, 38), "1# Εμπορία");
  EXPECT_EQ(Row(r, 43), "2# Ιδιοπαραγωγή");
  EXPECT_EQ(r[33].first, "Τύπος ενεργειακού προϊόντος 1");
  EXPECT_EQ(Row(r, 5), "12/12/2026 10:15");
  EXPECT_EQ(Row(r, 9).substr(0, 5), "173# ") << "type code and its name";
  EXPECT_EQ(Row(r, 24), "Α1");
  EXPECT_EQ(Row(r, 25), "Π");
  EXPECT_EQ(Row(r, 10), "Α");
  EXPECT_EQ(Row(r, 27).substr(0, 5), "173# ");
  EXPECT_EQ(Row(r, 28), "B");
  EXPECT_EQ(Row(r, 29), "17");
  EXPECT_EQ(Row(r, 23), kSig) << "signature from the ΠΑΗΨΣ row";
  // The parts are joined without separators: serial, counter 123 padded to 00000123, the first 30
  // of the signature's 40 characters, the time 202612121015 without its first two digits, and the
  // total.
  EXPECT_EQ(t.qrUrl, "https://check.example/q?SIG=ABC12345678" + std::string("00000123") + kSig.substr(0, 30) +
                         "2612121015" + "12.40") << "field 21, the total";

  // Field 10 without "#": "[" and "]" parts; field 5 of another length stays as it is.
  ValueRows other = OrganisationTitles();
  other[4].second = "2026121210";
  other[9].second = "Α[17]ABC[173";
  // With each ] read as [, field 10 falls into Α, 17, ABC and 173, which land in rows 10, 30, 31
  // and 27.
  const sTRANSLATION u = Translate(other, 28, "");
  EXPECT_EQ(Row(u.rows, 5), "2026121210");
  EXPECT_EQ(Row(u.rows, 10), "Α");
  EXPECT_EQ(Row(u.rows, 30), "17");
  EXPECT_EQ(Row(u.rows, 31), "ABC");
  EXPECT_EQ(Row(u.rows, 27).substr(0, 5), "173# ");
}

// Keys 28 and 36 are appended to field 4 behind # and ], and key 27 to field 9 behind $. In field
// 10 a ; or # inside a key becomes +, and the trailing # stands for an empty key 33.
TEST(JobView, OlderEseFieldsJoinedIntoRows4_9_10) {
  const ValueRows org = OrganisationFromEse(ReadWholeFile(Captured("OLD00000001_.ese")));
  EXPECT_EQ(Row(org, 4), "κείμενο#20261201]ΚΑΤ2");
  EXPECT_EQ(Row(org, 9), "173$Π");
  EXPECT_EQ(Row(org, 10), "Α#1+2#3+4#");
  EXPECT_EQ(Row(org, 23), kSig);
}

TEST(JobView, LogBookKeepsTheRequestsLines) {
  TempRoot root;
  // CR LF, lone LF and lone CR each end a line here, and the line of request 12 must be left out.
  // The last line stops after its date.
  WriteWholeFile(root / "xlog20261212.txt",
                 "4711 2026-12-12 10:15:00.001 L first line\r\n12 2026-12-12 10:15:00.002 L other\n"
                 "4711 2026-12-12 10:15:01.003 E δεύτερη γραμμή\r4711 2026-12-12\n");
  const auto rows = LogBookRows(root.Path(), "2026-12-12 10:15:00", 4711);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][4], "first line");
  EXPECT_EQ(rows[1][3], "E");
  EXPECT_EQ(rows[1][4], "δεύτερη γραμμή");
  EXPECT_EQ(rows[2][2], "") << "a short line keeps what it has";
  const auto missing = LogBookRows(root.Path(), "2026-12-13 10:00:00", 1);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0][4].find("δεν υπάρχει!"), std::string::npos);
  EXPECT_TRUE(LogBookRows(root.Path(), "", 1).empty());
}

TEST(DocZoomForm, ShowsACapturedJob) {
  TempRoot root;
  const std::string oldData = Env().DataDir, oldCheck = Env().SignCheckUrl;
  Env().DataDir = root / "data";
  Env().SignCheckUrl = "https://check.example/q";
  fs::create_directories(Env().DataDir);
  // 4711 is the captured job's request number and 20261212 its date, the two values by which
  // LogBookRows finds a job's lines.
  WriteWholeFile(Env().DataDir + "/xlog20261212.txt", "4711 2026-12-12 10:15:00.001 L job converted\r\n");
  for (const auto& entry : fs::directory_iterator(std::string(QB_TESTDATA_DIR) + "/printjobs/captured"))
    fs::copy_file(entry.path(), root / entry.path().filename().string());
  cEPAR job;
  job.BaseName = kBase;
  job.SplitDocName();
  ASSERT_TRUE(job.InitFromPri(root / (std::string(kBase) + "_i.pri")));

  TDocZoomForm form;
  form.LoadDocument(job);
  form.FormShow();
  EXPECT_NE(form.Memo1->toPlainText().toStdString().find("ΣΥΝΟΛΟ 12,40"), std::string::npos);
  EXPECT_EQ(form.ValueListEditorEs->item(2, 1)->text().toStdString(), "ABC12345678");
  EXPECT_EQ(form.ValueListEditorTra->rowCount(), 38);
  EXPECT_NE(form.EditUrl->text().toStdString().find("?SIG=ABC12345678"), std::string::npos);
  EXPECT_NE(form.MemoXml->toPlainText().toStdString().find("tax_key101"), std::string::npos);
  bool markMsg = false;
  for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i)
    markMsg |= form.ListView1->topLevelItem(i)->text(0) == "MarkMsg";
  EXPECT_TRUE(markMsg);
  form.PageControl1->setCurrentWidget(form.ListViewLog);
  ASSERT_EQ(form.ListViewLog->topLevelItemCount(), 1);
  EXPECT_EQ(form.ListViewLog->topLevelItem(0)->text(4).toStdString(), "job converted");

  // An older job: rows of keys the first job had stay, with empty values; no B text.
  cEPAR old;
  old.BaseName = "OLD00000001_";
  ASSERT_TRUE(old.InitFromPri(root / "OLD00000001_.pri"));
  form.LoadDocument(old);
  int rows = 0;
  for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i)
    if (form.ListView1->topLevelItem(i)->text(0) == "MarkMsg") {
      ++rows;
      EXPECT_EQ(form.ListView1->topLevelItem(i)->text(1), "");
    }
  // Exactly one MarkMsg row means the second load reused the row instead of adding another.
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(form.Memo2->toPlainText(), "");
  EXPECT_EQ(form.ValueListEditorEs->item(22, 1)->text().toStdString(), kSig);

  // A wrong technician password ends "Νέο 101" before anything changes.
  InstallMsgBoxPresenter();
  cSCRIPTEDPROMPTS prompts;
  prompts.input = "pelk";
  const std::string pri = ReadWholeFile(job.PriPath);
  form.LoadDocument(job);
  form.ButtonRe101->click();
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{"Λάθος συνθηματικό!"});
  EXPECT_EQ(ReadWholeFile(job.PriPath), pri);

  form.resize(760, 520);
  form.PageControl1->setCurrentIndex(2);
  form.PageControl2->setCurrentIndex(2);
  SaveWindowPicture(form, "doc_zoom_translation");
  Env().DataDir = oldData;
  Env().SignCheckUrl = oldCheck;
}

// The properties' context menu: "Αντιγραφή" puts the selected row's value on the clipboard; "Άνοιγμα" is
// offered for, and opens, only an http:// or https:// value (as written: no other scheme, no upper case).
TEST(DocZoomForm, PropertiesMenuCopiesAndOpensOnlyWebAddresses) {
  TempRoot root;
  cEPAR job;
  job.PriPath = root / (std::string(kBase) + "_i.pri");
  // The first value holds further = signs, which must survive because a line is split only at its
  // first one. Name is written in the Windows Greek code page and expected back as UTF-8.
  WriteWholeFile(job.PriPath,
                 "MyUrl=https://example.com/m?a=1&b=2\r\nQrCodeUrl=http://example.com/q\r\n"
                 "Script=javascript:alert(1)\r\nLocal=file:///etc/passwd\r\nUpper=HTTPS://example.com\r\n"
                 "Name=\xca\xe5\xdf\xec\xe5\xed\xef\r\n");
  std::vector<std::string> opened;
  // Stands in for the real opening, so nothing is launched and each request is kept as verb and
  // path.
  SetShellOpen([&](const std::string& verb, const std::string& path) {
    opened.push_back(verb + " " + path);
    return 42;
  });
  TDocZoomForm form;
  form.LoadDocument(job);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.PageControl1->setCurrentIndex(3);
  struct sCASE {
    const char* key;
    const char* value;
    bool opens;
  };
  const sCASE cases[] = {
      {"MyUrl", "https://example.com/m?a=1&b=2", true}, {"QrCodeUrl", "http://example.com/q", true},
      {"Script", "javascript:alert(1)", false},          {"Local", "file:///etc/passwd", false},
      {"Upper", "HTTPS://example.com", false},            {"Name", "Κείμενο", false},
  };
  for (const sCASE& c : cases) {
    SCOPED_TRACE(c.key);
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < form.ListView1->topLevelItemCount(); ++i)
      if (form.ListView1->topLevelItem(i)->text(0) == c.key) row = form.ListView1->topLevelItem(i);
    ASSERT_NE(row, nullptr);
    const QPoint at = form.ListView1->visualItemRect(row).center();
    QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton, {}, at);
    // Sends the same point in viewport and global coordinates, then waits until the menu is on
    // screen, because the clicks below need its item positions.
    const auto popUp = [&] {
      QContextMenuEvent event(QContextMenuEvent::Mouse, at, form.ListView1->viewport()->mapToGlobal(at));
      QCoreApplication::sendEvent(form.ListView1->viewport(), &event);
      EXPECT_TRUE(QTest::qWaitForWindowExposed(form.PopupMenuProp));
    };
    popUp();
    EXPECT_EQ(form.NPropOpen->isEnabled(), c.opens);
    QTest::mouseClick(form.PopupMenuProp, Qt::LeftButton, {}, form.PopupMenuProp->actionGeometry(form.N1).center());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.value);
    popUp();
    opened.clear();
    QTest::mouseClick(form.PopupMenuProp, Qt::LeftButton, {},
                      form.PopupMenuProp->actionGeometry(form.NPropOpen).center());
    // A click on a disabled item leaves the menu open, so it is closed by hand before the next
    // case.
    form.PopupMenuProp->hide();
    form.NPropOpenClick();  // the command itself checks the value too
    // An allowed value is opened twice, once by the menu click and once by the direct call; a
    // refused one leaves the list empty both times.
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>(2, std::string("open ") + c.value)
                              : std::vector<std::string>{});
  }
  // Without a selected row neither command does anything.
  form.ListView1->setCurrentItem(nullptr);
  QGuiApplication::clipboard()->setText("before");
  opened.clear();
  form.N1Click();
  form.NPropOpenClick();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
  EXPECT_TRUE(opened.empty());
  // The recorder refers to the local vector opened, so it is taken out before that vector goes
  // away.
  SetShellOpen({});
}

}  // namespace
