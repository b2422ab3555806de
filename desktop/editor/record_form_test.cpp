// The record editor on a seeded database: opening a record in each state, the pages it fills, the
// commands under the edit rules, save, reopen, save again, and the answer and "Πληροφορίες" links, the exports by
// record type and the B2G copy.
#include "desktop/editor/record_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "desktop/editor/edit_rules.h"
#include "desktop/editor/editor_test_support.h"
#include "desktop/editor/record_open.h"
#include "desktop/editor/record_save.h"
#include "desktop/monitor/shell_open.h"
#include "desktop/monitor/monitor_test_support.h"
#include "desktop/webview/web_test_support.h"
#include "desktop/window_wait_test_support.h"
#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"

namespace {

class RecordFormTest : public MonitorWindowTest {
 protected:
  void SetUp() override {
    MonitorWindowTest::SetUp();
    SeedCompany(*db, 1, "099999991", "Άλφα Α.Ε.", "");
    SeedCompany(*db, 2, "099999992", "Βήτα Α.Ε.", "");
    rid = SeedInvoice(1);
  }
  // The invoice of kInvoiceXml, sent once, with its answer fields; the new record's RID.
  int SeedInvoice(int key) {
    const int id = SeedRecord(*db, sSEEDRECORD{}, key);
    pugi::xml_document doc;
    doc.load_string(kInvoiceXml);
    simple_walker walker;
    doc.document_element().child("invoice").traverse(walker);
    for (const auto& [path, value] : walker.props) Prop(id, path, value);
    Prop(id, "x_printheader/line1", "Κεφαλίδα");
    Set(id, "XMLTOSEND", std::string(kInvoiceXml));
    Set(id, "XMLSENT", std::string(kInvoiceXml));
    Set(id, "LASTSENT", std::string("2024-03-05 10:00:00"));
    Set(id, "QRURL", std::string("https://example.com/qr?1"));
    Set(id, "KEY101", std::string("K101"));
    Set(id, "JSONTOSEND", std::string(R"({"a": 1, "b": {"c": "x"}, "d": [{"e": 2}]})"));
    db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES(" + std::to_string(id) + ", 'cpvCode', '45000000')");
    return id;
  }
  // Prepares and loads the record as the record list does; false when it would not open.
  bool Open(TMyRecordForm& form, int agent = 1) {
    sOPENEDRECORD opened;
    if (!PrepareRecordForEditor(*db, agent, rid, opened)) return false;
    state = opened.state;
    form.LoadRecord(opened.rec, opened.xml, opened.state);
    return true;
  }
  // Opened and shown, as a double click on the list shows it.
  bool OpenShown(TMyRecordForm& form) {
    if (!Open(form)) return false;
    form.show();
    return QTest::qWaitForWindowExposed(&form);
  }
  // The record's properties put back as Properties() gave them, opened, and its page's inputs in props.
  void OpenAsStored(TMyRecordForm& form, const std::string& stored, PropertyMap& props) {
    db->exec("DELETE FROM myprop WHERE RID=" + std::to_string(rid));
    std::istringstream rows(stored);
    for (std::string row; std::getline(rows, row);) {
      const std::size_t eq = row.find('=');
      Prop(rid, row.substr(0, eq), row.substr(eq + 1));
    }
    ASSERT_TRUE(Open(form));
    ASSERT_TRUE(TreeToProperties(form.DocumentTree(), props));
  }
  // The inputs the record's edit page hands back on "Εφαρμογή" as the page shows the record: every row of
  // the schema, the empty ones of the groups the document lacks too. The page's own script names them, as
  // before a save. Needs the page's scripts in the program folder (InstallWebAssets).
  void PageInputs(TMyRecordForm& form, PropertyMap& props) {
    TWebForm page(&form);
    ASSERT_TRUE(form.PrepareHtmlForm(page)) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
    page.OnHarvest = [&](const PropertyMap& harvested) {
      props = harvested;
      return false;  // taken, not saved
    };
    ASSERT_TRUE(page.RunScript("nameInputs()"));
    page.HarvestInputs();
    ASSERT_FALSE(props.empty());
  }
  // The record's properties put back as Properties() gave them, opened, and the inputs of its edit page.
  void OpenOnThePage(TMyRecordForm& form, const std::string& stored, PropertyMap& props) {
    PropertyMap tree;
    ASSERT_NO_FATAL_FAILURE(OpenAsStored(form, stored, tree));
    ASSERT_NO_FATAL_FAILURE(PageInputs(form, props));
  }
  std::string Properties() {
    std::string text;
    db->prepare("SELECT PNAME, PVALUE FROM myprop WHERE RID=:RID ORDER BY PNAME");
    db->bind(":RID", rid);
    while (db->stepQuery()) text += db->getColumnTextAt(0) + "=" + db->getColumnTextAt(1) + "\n";
    db->finalize();
    return text;
  }
  // The fixture classified, totalled and paid in full, as a sound document stands; its Properties().
  std::string SeedSoundDocument() {
    const std::string r = std::to_string(rid);
    db->exec("UPDATE myprop SET PVALUE='146.60' WHERE RID=" + r +
             " AND PNAME='paymentMethods/paymentMethodDetails/amount'");
    db->exec("UPDATE myprop SET PVALUE='094019245' WHERE RID=" + r + " AND PNAME='issuer/vatNumber'");
    Prop(rid, "counterpart/address/postalCode", "1010");
    for (const char* total : {"totalWithheldAmount", "totalFeesAmount", "totalStampDutyAmount",
                              "totalOtherTaxesAmount", "totalDeductionsAmount"})
      Prop(rid, std::string("invoiceSummary/") + total, "0.00");
    const auto classify = [&](const std::string& at, const char* category, const char* amount) {
      Prop(rid, at + "/N1:classificationType", "E3_561_001");
      Prop(rid, at + "/N1:classificationCategory", category);
      Prop(rid, at + "/N1:amount", amount);
    };
    classify("invoiceDetails.1/incomeClassification", "category1_1", "100.00");
    classify("invoiceDetails.2/incomeClassification", "category1_2", "20.00");
    classify("invoiceSummary/incomeClassification.1", "category1_1", "100.00");
    classify("invoiceSummary/incomeClassification.2", "category1_2", "20.00");
    return Properties();
  }
  // Properties() as path -> value.
  static std::map<std::string, std::string> PropertyRows(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    for (std::string row; std::getline(lines, row);) {
      const std::size_t eq = row.find('=');
      out[row.substr(0, eq)] = row.substr(eq + 1);
    }
    return out;
  }
  // The document of properties (Properties() text) with the changes put in (an empty value drops one),
  // opened on its edit page.
  void OpenChangedOnThePage(TMyRecordForm& form, const std::string& document,
                            const std::vector<std::pair<std::string, std::string>>& changes, PropertyMap& props) {
    std::map<std::string, std::string> start = PropertyRows(document);
    for (const auto& [path, value] : changes) {
      if (value.empty()) start.erase(path);
      else start[path] = value;
    }
    std::string stored;
    for (const auto& [path, value] : start) stored += path + "=" + value + "\n";
    ASSERT_NO_FATAL_FAILURE(OpenOnThePage(form, stored, props));
  }
  int rid = 0;
  int state = -1;
};

TEST_F(RecordFormTest, ShowsAFixtureRecordOnItsPages) {
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  EXPECT_EQ(state, 0);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle().toStdString(), "Εγγραφή " + std::to_string(rid));
  EXPECT_EQ(form.LabelStatus->text().toStdString(), "Νέα εγγραφή");
  EXPECT_EQ(form.LabelSent->text().toStdString(), "Τελευταία αποστολή: 05/03/2024 10:00:00");

  // The tree view shows the one record tree: the root, its first-level elements, the values.
  EXPECT_EQ(form.LabelCount->text().toStdString(), "Επίπεδο 2, πλήθος 9");
  QAbstractItemModel* model = form.TreeViewMy->model();
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->index(0, 0).data().toString().toStdString(), "Παραστατικό Πλατφόρμας");
  EXPECT_EQ(model->rowCount(model->index(0, 0)), 9);  // eight entries and the second line
  EXPECT_TRUE(form.TreeViewMy->isExpanded(model->index(0, 0)));
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "invoiceHeader/aa")), "17");
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "invoiceHeader/series")), "A B");
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "invoiceDetails/vatCategory")).substr(0, 2), "1 ");

  EXPECT_EQ(form.ListViewInfo->topLevelItem(0)->text(1).toStdString(), "https://example.com/qr?1");
  EXPECT_EQ(form.ListViewInfo->topLevelItem(1)->text(1).toStdString(), "K101");
  EXPECT_EQ(form.ValueListEditorB2G->item(1, 1)->text().toStdString(), "45000000");
  EXPECT_TRUE(form.ValueListEditorB2G->isEnabled());
  // Each B2G row is titled in Greek, the platform's name of its field after it in brackets.
  for (int row = 0; row < form.ValueListEditorB2G->rowCount(); ++row) {
    const QString title = form.ValueListEditorB2G->item(row, 0)->text();
    const QString before = title.section(" (", 0, 0);
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](QChar c) { return c.script() == QChar::Script_Greek; }))
        << title.toStdString();
    EXPECT_TRUE(title.endsWith(")")) << title.toStdString();
  }
  EXPECT_EQ(form.ValueListEditorB2G->item(1, 0)->text().toStdString(), "Κωδικός κατάταξης δημόσιων συμβάσεων (cpvCode)");
  EXPECT_EQ(form.JsonTree().Rows().size(), 6u);
  EXPECT_TRUE(form.AnswerTree().Empty());

  // Statistics: lines by number, categories in the order met; the external id of the prepared XML.
  QStringList headers;
  for (int c = 0; c < form.ListViewStat->columnCount(); ++c) headers << form.ListViewStat->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers.join(",").toStdString(), "Γραμμή,Καθαρή #2,ΦΠΑ #2,Καθαρή #1,ΦΠΑ #1");
  EXPECT_EQ(form.ListViewStat->item(0, 0)->text().toStdString(), "1");
  EXPECT_EQ(form.ListViewStat->item(2, 1)->text().toStdString(), "20,00");
  EXPECT_EQ(form.ListViewStat->item(2, 3)->text().toStdString(), "100,00");
  EXPECT_EQ(form.ExternalId, "EXT-1");

  EXPECT_FALSE(form.ButtonSave->isEnabled());
  EXPECT_TRUE(form.BitBtnImp->isEnabled());
  EXPECT_TRUE(form.BitBtnEdit->isEnabled());
  form.resize(1280, 720);
  form.TreeViewMy->expandAll();
  SaveWindowPicture(form, "ostrel_record_editor");
}

TEST_F(RecordFormTest, SaveReopenSaveKeepsEverything) {
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  form.show();
  // The second line goes; saving writes the one line left without a suffix.
  form.SelectNode(FindElement(form.DocumentTree(), "invoiceDetails", 1));
  form.Panel1Click();
  EXPECT_EQ(FindElement(form.DocumentTree(), "invoiceDetails", 1), nullptr);
  EXPECT_TRUE(form.ButtonSave->isEnabled());
  QTest::mouseClick(form.ButtonSave, Qt::LeftButton);
  ASSERT_TRUE(form.Saved) << (prompts.boxes.empty() ? "" : prompts.boxes.front());
  EXPECT_FALSE(form.ButtonSave->isEnabled());
  const std::string first = Properties();
  EXPECT_NE(first.find("invoiceDetails/netValue=100.00\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("invoiceDetails.2"), std::string::npos) << first;
  EXPECT_NE(first.find("tax/externalId=EXT-1\n"), std::string::npos) << first;
  EXPECT_NE(first.find("x_printheader/line1=Κεφαλίδα\n"), std::string::npos) << first;
  EXPECT_TRUE(IsNull(rid, "XMLTOSEND"));

  // Reopened, the prepared XML is gone and with it the external id it held; the next save keeps it.
  form.hide();
  ASSERT_TRUE(Open(form));
  form.show();
  EXPECT_FALSE(form.Saved);
  EXPECT_EQ(form.ExternalId, "");
  form.ButtonSaveClick();
  ASSERT_TRUE(form.Saved);
  EXPECT_EQ(Properties(), first);
  EXPECT_EQ(Scalar("SELECT GVALUE FROM myb2g WHERE RID=" + std::to_string(rid)), "45000000");
}

TEST_F(RecordFormTest, AQueuedOrAcceptedRecordCannotBeChangedByAnyCommand) {
  TempRoot files;
  const std::string file = files / "invoice.xml";
  std::ofstream(file) << "<InvoicesDoc><invoice><invoiceHeader><aa>99</aa></invoiceHeader></invoice></InvoicesDoc>";
  const std::string before = Properties();
  for (const auto& [column, value] : {std::pair<const char*, const char*>{"ISREADY", "7"}, {"MARK", "400001"}}) {
    Set(rid, column, std::string(value));
    TMyRecordForm form;
    ASSERT_TRUE(Open(form));
    EXPECT_EQ(state, std::string(column) == "MARK" ? 3 : 2);
    form.show();
    EXPECT_FALSE(form.ValueListEditorB2G->isEnabled());
    EXPECT_FALSE(form.BitBtnImp->isEnabled());
    EXPECT_FALSE(form.BitBtnEdit->isEnabled());
    const auto rows = form.DocumentTree().Rows();

    prompts.boxes.clear();
    form.SelectNode(FindElement(form.DocumentTree(), "invoiceDetails", 1));
    form.Panel1Click();
    form.SelectNode(FindPath(form.DocumentTree(), "invoiceHeader/aa"));
    form.Panel1Click();
    prompts.picked = file;
    form.BitBtnImpClick();
    EXPECT_EQ(form.DocumentTree().Rows(), rows);
    EXPECT_FALSE(form.ButtonSave->isEnabled());
    form.ButtonSaveClick();
    EXPECT_FALSE(form.Saved);
    EXPECT_EQ(prompts.boxes.size(), 4u);
    EXPECT_EQ(Properties(), before);
    Set(rid, column, std::nullopt);
  }
}

// A record sent without an answer may be at the platform as it was sent: it opens in its own Greek state, its
// answer tab says so without an error, and no command corrects it; «Διόρθωση» says why. A record set aside
// after it was opened is refused by the save too.
TEST_F(RecordFormTest, ARecordSentWithoutAnAnswerIsNotCorrectedAndSaysWhy) {
  const std::string before = SeedSoundDocument();
  const std::string why = RefusedChangeText(kStateTriedNoAnswer);
  Set(rid, "RETVAL", 102);
  Set(rid, "RETDATA", std::string("tried, no answer"));
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  EXPECT_EQ(state, kStateTriedNoAnswer);
  form.show();
  EXPECT_EQ(form.LabelStatus->text().toStdString(), "Στάλθηκε, χωρίς απάντηση");
  ASSERT_FALSE(form.AnswerTree().Rows().empty());
  EXPECT_EQ(form.AnswerTree().Rows().front().caption, "Στάλθηκε, χωρίς απάντηση");
  EXPECT_FALSE(form.ValueListEditorB2G->isEnabled());
  EXPECT_FALSE(form.BitBtnImp->isEnabled());
  EXPECT_TRUE(form.BitBtnEdit->isEnabled());
  prompts.boxes.clear();
  QTest::mouseClick(form.BitBtnEdit, Qt::LeftButton);
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0], why);
  form.SelectNode(FindPath(form.DocumentTree(), "invoiceHeader/aa"));
  form.Panel1Click();
  form.ButtonSaveClick();
  PropertyMap props;
  ASSERT_TRUE(TreeToProperties(form.DocumentTree(), props));
  props["invoiceHeader/aa"] = "99";
  EXPECT_FALSE(form.SaveHarvestedInputs(props));
  EXPECT_FALSE(form.Saved);
  for (const std::string& box : prompts.boxes) EXPECT_EQ(box, why);
  EXPECT_EQ(prompts.boxes.size(), 4u);
  EXPECT_EQ(Properties(), before);

  // Opened before its send, set aside since: the save reads the record again and refuses.
  Set(rid, "RETVAL", std::nullopt);
  Set(rid, "RETDATA", std::nullopt);
  TMyRecordForm earlier;
  ASSERT_TRUE(Open(earlier));
  ASSERT_EQ(state, kStateNew);
  Set(rid, "RETVAL", 102);
  Set(rid, "RETDATA", std::string("tried, no answer"));
  PropertyMap typed;
  ASSERT_TRUE(TreeToProperties(earlier.DocumentTree(), typed));
  typed["invoiceHeader/aa"] = "99";
  prompts.boxes.clear();
  EXPECT_FALSE(earlier.SaveHarvestedInputs(typed));
  ASSERT_FALSE(prompts.boxes.empty());
  EXPECT_EQ(prompts.boxes.back(), why);
  EXPECT_EQ(Properties(), before);
}

TEST_F(RecordFormTest, WhatOpensAndWhatDoesNot) {
  TMyRecordForm form;
  EXPECT_FALSE(Open(form, 2));
  EXPECT_TRUE(prompts.Asked("Διαφορετική εταιρία!"));

  Set(rid, "RETVAL", std::string("1"));
  Set(rid, "RETDATA", std::string("<html><body>error</body></html>"));
  ASSERT_TRUE(Open(form));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(form.AnswerTree().Rows().size(), 5u);

  // A cancellation shows its stored text; a type the editor does not know opens nothing.
  Set(rid, "RECTYPE", 6);
  Set(rid, "XMLTOSEND", std::string("400001"));
  ASSERT_TRUE(Open(form));
  EXPECT_EQ(form.DocumentTree().Rows(),
            (std::vector<sRECORDTREEROW>{{0, kImgLeaf, "For MARK"}, {1, kImgValue, "400001"}}));
  EXPECT_FALSE(form.BitBtnImp->isEnabled());
  EXPECT_TRUE(form.ValueListEditorB2G->isEnabled());
  Set(rid, "RECTYPE", 7);
  prompts.boxes.clear();
  EXPECT_FALSE(Open(form));
  EXPECT_TRUE(prompts.boxes.empty());

  rid = 99999;
  EXPECT_FALSE(Open(form));
  EXPECT_EQ(prompts.boxes.size(), 1u);
}

TEST_F(RecordFormTest, AFailedB2GReadClearsTheGridAndSavesNoB2GRows) {
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  EXPECT_EQ(form.ValueListEditorB2G->item(1, 1)->text().toStdString(), "45000000");
  const int first = rid;
  // Another document, without B2G rows.
  rid = SeedInvoice(2);
  db->exec("DELETE FROM myb2g WHERE RID=" + std::to_string(rid));
  db->exec("ALTER TABLE myb2g RENAME TO myb2g_away");
  prompts.boxes.clear();
  ASSERT_TRUE(Open(form));
  EXPECT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(form.ValueListEditorB2G->item(1, 1)->text().toStdString(), "");
  EXPECT_FALSE(form.ValueListEditorB2G->isEnabled());
  form.ButtonSaveClick();
  EXPECT_TRUE(form.Saved) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  db->exec("ALTER TABLE myb2g_away RENAME TO myb2g");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myb2g WHERE RID=" + std::to_string(rid)), 0);
  EXPECT_EQ(Scalar("SELECT GVALUE FROM myb2g WHERE RID=" + std::to_string(first)), "45000000");
}

TEST_F(RecordFormTest, ExpandCollapseAndCopyActOnThePageOnView) {
  Set(rid, "RETVAL", std::string("0"));
  Set(rid, "RETDATA", std::string("<?xml version=\"1.0\"?><ResponseDoc><response><statusCode>Success</statusCode>"
                                  "</response></ResponseDoc>"));
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  EXPECT_EQ(state, 3);
  form.show();
  QAbstractItemModel* doc = form.TreeViewMy->model();
  const QModelIndex header = doc->index(3, 0, doc->index(0, 0));  // invoiceHeader
  form.TreeViewMy->setCurrentIndex(header);
  form.ButtonExpandClick();  // a deeper node: only its branch
  EXPECT_TRUE(form.TreeViewMy->isExpanded(doc->index(0, 0, header)));
  EXPECT_FALSE(form.TreeViewMy->isExpanded(doc->index(1, 0, doc->index(0, 0))));  // issuer
  form.N2Click();
  EXPECT_FALSE(form.TreeViewMy->isExpanded(header));
  EXPECT_FALSE(form.TreeViewMy->isExpanded(doc->index(0, 0, header)));
  form.N1Click();
  EXPECT_TRUE(form.TreeViewMy->isExpanded(doc->index(0, 0, header)));

  // The copy of page 0 is the document built from the tree; page 3 copies the answer.
  form.BitBtnCpyClick();
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_NE(copied.find("<aa>17</aa>"), std::string::npos) << copied;
  form.PageControl1->setCurrentIndex(3);
  form.BitBtnCpyClick();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), form.Rec.RETDATA);

  // The answer page's commands act on the answer tree; on the statistics page they only beep.
  form.ButtonColClick();
  EXPECT_FALSE(form.TreeViewRet->isExpanded(form.TreeViewRet->model()->index(1, 0)));
  form.ButtonExpandClick();
  EXPECT_TRUE(form.TreeViewRet->isExpanded(form.TreeViewRet->model()->index(1, 0)));
  form.PageControl1->setCurrentIndex(2);
  QGuiApplication::clipboard()->setText("unchanged");
  form.ButtonExpandClick();
  form.ButtonColClick();
  form.N1Click();
  form.BitBtnCpyClick();
  EXPECT_EQ(prompts.beeps, 3);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "unchanged");
}

TEST_F(RecordFormTest, RulersOfTheSentDataPage) {
  TMyRecordForm form;
  ASSERT_TRUE(OpenShown(form));
  EXPECT_EQ(form.LabelPos->text().toStdString(), "...");
  form.PageControl1->setCurrentIndex(1);
  QTest::qWait(10);
  const QPoint viewport = form.MemoSent->viewport()->mapTo(form.TabSheetSent, QPoint(0, 0));
  EXPECT_EQ(form.LabelPos->text().toStdString(), "1, 1");

  auto drag = [](QFrame* ruler, QPoint by) {
    const QPoint from = ruler->mapToGlobal(QPoint(1, 1));
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
      QMouseEvent event(type, ruler->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(ruler, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + by, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
  };
  const int line = QFontMetrics(form.MemoSent->font()).lineSpacing();
  drag(form.ShapeH, QPoint(0, viewport.y() + 2 * line + line / 2));
  EXPECT_EQ((form.ShapeH->y() - viewport.y()) % line, 0);  // released inside a line: moved to its top
  drag(form.ShapeH, QPoint(0, -10000));
  EXPECT_EQ(form.ShapeH->y(), 0);
  drag(form.ShapeV, QPoint(100000, 0));
  EXPECT_EQ(form.ShapeV->x(), form.TabSheetSent->width() - form.ShapeV->width());
  drag(form.ShapeV, QPoint(-100000, 0));
  drag(form.ShapeH, QPoint(0, viewport.y() + 2 * line + 1));
  drag(form.ShapeV, QPoint(viewport.x() + 4 * QFontMetrics(form.MemoSent->font()).horizontalAdvance('x') + 1, 0));
  EXPECT_EQ(form.LabelPos->text().toStdString(), "3, 5");
}

TEST_F(RecordFormTest, B2GColumnWidthsAreKeptPerUser) {
  {
    TMyRecordForm form;
    EXPECT_EQ(form.ValueListEditorB2G->columnWidth(1), 440);
    form.show();
    form.ValueListEditorB2G->setColumnWidth(0, 222);
    form.hide();
  }
  TMyRecordForm again;
  EXPECT_EQ(again.ValueListEditorB2G->columnWidth(0), 222);
}

// The edit page in the embedded browser: values shown as they are, typed into by script, a line added with
// the page's Add button, and the page's own save: the inputs named by the page's script, harvested, the
// tree rebuilt and saved.
TEST_F(RecordFormTest, HtmlEditPageRoundTripSavesWhatWasTyped) {
  InstallWebAssets(Env().GetInstallDir());
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  const std::string tricky = "A<B \"C\" & D </td><script>x</script>";
  FindPath(form.DocumentTree(), "counterpart/name")->children.front()->caption = tricky;
  form.show();
  TWebForm web(&form);
  QB_NEED_WEBENGINE(web);
  ASSERT_TRUE(form.PrepareHtmlForm(web)) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  web.resize(1280, 720);
  web.show();
  auto text = [&](const std::string& script) {
    QVariant value;
    EXPECT_TRUE(web.RunScript(script, &value)) << script;
    return value.toString().toStdString();
  };
  // The page's own script names the inputs with their property paths, as before a save.
  const std::string input = "nameInputs();function input(n){return document.querySelector('input[name=\"'+n+'\"]');}";
  EXPECT_EQ(text(input + "input('counterpart/name').value"), tricky);
  // A stored amount shows as everything else on the desktop shows it.
  EXPECT_EQ(text(input + "input('invoiceDetails.2/netValue').value"), "20,00");
  EXPECT_EQ(text("document.querySelectorAll('script').length + ''"), "8");  // nothing injected
  // Add on the second line's row: a third line with empty inputs.
  text("document.querySelectorAll('tr[data-level=\"1\"] .b-add')[1].click()");
  EXPECT_EQ(text(input + "input('invoiceDetails.3/netValue').value"), "");
  // A fourth line added and deleted again; the date input takes its mask.
  text("document.querySelectorAll('tr[data-level=\"1\"] .b-add')[2].click()");
  EXPECT_EQ(text(input + "(input('invoiceDetails.4/netValue') !== null) + ''"), "true");
  text("document.querySelectorAll('tr[data-level=\"1\"] .b-del')[3].click()");
  EXPECT_EQ(text(input + "(input('invoiceDetails.4/netValue') === null) + ''"), "true");
  EXPECT_EQ(text(input + "var d=input('invoiceHeader/issueDate');d.value='20240306x';"
                         "d.dispatchEvent(new Event('input'));d.value"),
            "2024-03-06");
  text(input + "input('invoiceDetails.2/netValue').value='30.00';input('invoiceDetails.2/vatAmount').value='3,90';"
               "input('invoiceDetails.3/netValue').value='5.00';input('invoiceDetails.3/vatAmount').value='1,20';"
               "input('invoiceDetails.3/lineNumber').value='3';"
               "input('invoiceDetails.3/vatCategory').value='1 ΦΠΑ συντελεστής 24%';"
               "input('counterpart/address/street').value='Οδός & <Νέα>';");
  ServeEvents(1000);  // the browser paints after the last change
  SaveWindowPicture(web, "ostrel_html_edit_page");
  // The amounts, as the page shows them stored.
  text(input + "input('invoiceSummary/totalGrossValue').scrollIntoView({block:'center'})");
  ServeEvents(500);
  SaveWindowPicture(web, "ostrel_html_edit_page_amounts");

  const int result = ResultAfter(web, [&] { web.RunScript("document.querySelector('.b-save').click()"); });
  ASSERT_EQ(result, QDialog::Accepted) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  EXPECT_TRUE(form.Saved) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  const std::string props = Properties();
  for (const std::string& expected :
       {"counterpart/name=" + tricky, std::string("counterpart/address/street=Οδός & <Νέα>"),
        std::string("invoiceDetails.1/netValue=100.00"), std::string("invoiceDetails.2/netValue=30.00"),
        std::string("invoiceDetails.2/vatAmount=3.90"),
        std::string("invoiceDetails.3/netValue=5.00"), std::string("invoiceDetails.3/vatAmount=1.20"),
        std::string("invoiceDetails.3/lineNumber=3"),
        std::string("invoiceDetails.3/vatCategory=1"), std::string("invoiceHeader/series=A B"),
        std::string("invoiceHeader/issueDate=2024-03-06")}) {
    EXPECT_NE(props.find(expected + "\n"), std::string::npos) << expected << "\n" << props;
  }
  EXPECT_EQ(props.find("invoiceDetails.4"), std::string::npos) << props;
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "counterpart/name")), tricky);
}

// The editor is one window kept for every record. Opened as the record list opens it, "Διόρθωση", the
// page's "Εφαρμογή", the editor closed, another record opened, five times over: on a real display the
// page window once kept as the editor's child brought the next showing of the editor down in its flush.
TEST_F(RecordFormTest, EditorOpensAgainAfterTheEditPageAnyNumberOfTimes) {
  InstallWebAssets(Env().GetInstallDir());
  {
    TWebForm probe;
    QB_NEED_WEBENGINE(probe);
  }
  const int records[] = {rid, SeedInvoice(2)};
  TMyRecordForm form;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    rid = records[round % 2];
    ASSERT_TRUE(Open(form));
    bool applied = false, closed = false;
    OnceModal<TMyRecordForm>([&](TMyRecordForm* editor) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(editor));
      OnceModal<TWebForm>([&](TWebForm* page) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page));
        ServeEvents(200);  // painted on the screen before it closes
        applied = page->RunScript("document.querySelector('.b-save').click()");
      });
      QTest::mouseClick(editor->BitBtnEdit, Qt::LeftButton);
      ServeEvents(200);
      closed = editor->close();
    });
    form.exec();
    EXPECT_TRUE(applied);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(form.Saved) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  }
}

TEST_F(RecordFormTest, HarvestedInputsAreSavedAsTheRecordsOwnType) {
  // An income record's page rebuilds an income record, not an invoice.
  db->exec("UPDATE ostrel SET RECTYPE=2 WHERE RID=" + std::to_string(rid));
  db->exec("DELETE FROM myprop WHERE RID=" + std::to_string(rid));
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  PropertyMap props = {{"invoiceMark", "400001"}, {"classificationMark", ""}};
  ASSERT_TRUE(form.SaveHarvestedInputs(props)) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  EXPECT_TRUE(form.Saved) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  EXPECT_EQ(Properties(), "invoiceMark=400001\ntax/externalId=EXT-1\n");

  // A request record's page has nothing to save: the tree stays.
  db->exec("UPDATE ostrel SET RECTYPE=4 WHERE RID=" + std::to_string(rid));
  TMyRecordForm request;
  ASSERT_TRUE(Open(request));
  const auto rows = request.DocumentTree().Rows();
  prompts.boxes.clear();
  EXPECT_FALSE(request.SaveHarvestedInputs({{"a/b", "1"}}));
  EXPECT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(request.DocumentTree().Rows(), rows);
  EXPECT_FALSE(request.Saved);
}

// What an accountant types into the edit page's first line, saved by the page's "Εφαρμογή" and then
// totalled by "Σύνολα" and saved: stored plainly whichever way it was typed; "1.675" asked (Yes: thousands,
// No: decimals, Cancel: back to the page, nothing saved); what is no amount refused with the field's name.
// The line's VAT is typed with its net, at its category's 24%.
TEST_F(RecordFormTest, AmountsTypedOnTheEditPageAreStoredPlainlyAndTotalled) {
  const struct {
    const char* typed;
    int answer;          // to the question an ambiguous amount asks; 0: no question
    const char* stored;  // null: refused, the record as it was
    const char* net;     // the total net value after "Σύνολα"; null: not checked
    const char* vat;     // typed beside it; null: the stored one
  } cases[] = {
      {"1.675,70", 0, "1675.70", "1695.70", "402,17"}, {"1675,70", 0, "1675.70", "1695.70", "402,17"},
      {"1675.70", 0, "1675.70", "1695.70", "402,17"},  {"2,5", 0, "2.5", "22.50", "0,60"},
      {"1.675", IDYES, "1675", "1695.00", "402,00"},   {"1.675", IDNO, nullptr, nullptr, nullptr},  // 1,675: three decimals
      {"1.675", IDCANCEL, nullptr, nullptr, nullptr},  {"1,675.70", 0, nullptr, nullptr, nullptr},
      {"1675,70 €", 0, nullptr, nullptr, nullptr},
      // The platform takes no sign and two decimals: refused here, with the field's name, not later by it.
      {"-12,50", 0, nullptr, nullptr, nullptr},        {"0,005", 0, nullptr, nullptr, nullptr},
      {"1.675,705", 0, nullptr, nullptr, nullptr},     {"1,500", 0, "1.50", "21.50", "0,36"},
  };
  const std::string before = Properties();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed + std::string(" answer ") + std::to_string(c.answer));
    TMyRecordForm form;
    PropertyMap props;
    ASSERT_NO_FATAL_FAILURE(OpenAsStored(form, before, props));
    ASSERT_EQ(props.count("invoiceDetails.1/netValue"), 1u);
    props["invoiceDetails.1/netValue"] = c.typed;
    if (c.vat) props["invoiceDetails.1/vatAmount"] = c.vat;
    prompts.boxes.clear();
    if (c.answer) prompts.answers.push_back(c.answer);
    const bool saved = form.SaveHarvestedInputs(props);
    EXPECT_EQ(saved, c.stored != nullptr);
    EXPECT_EQ(prompts.Asked("1675 (η τελεία χωρίζει τις χιλιάδες)\nΌχι: 1,675 (η τελεία είναι υποδιαστολή)"),
              c.answer != 0);
    if (!c.stored) {
      EXPECT_FALSE(form.Saved);
      EXPECT_EQ(Properties(), before);
      if (!c.answer) {
        EXPECT_TRUE(prompts.Asked("«Καθαρή Αξία» της γραμμής 2: «" + std::string(c.typed) + "»"));
      }
      continue;
    }
    EXPECT_TRUE(form.Saved) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
    EXPECT_NE(Properties().find("invoiceDetails.1/netValue=" + std::string(c.stored) + "\n"), std::string::npos)
        << Properties();
    if (!c.net) continue;
    form.BitBtnTotalClick();
    form.ButtonSaveClick();
    EXPECT_NE(Properties().find("invoiceSummary/totalNetValue=" + std::string(c.net) + "\n"), std::string::npos)
        << Properties();
  }
}

// A document with deductions: the gross value the editor's "Σύνολα" stores is lowered by them, as the
// platform computes it.
TEST_F(RecordFormTest, TotalsOfADocumentWithDeductions) {
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  PropertyMap props;
  ASSERT_TRUE(TreeToProperties(form.DocumentTree(), props));
  props["invoiceDetails.1/deductionsAmount"] = "10,00";
  ASSERT_TRUE(form.SaveHarvestedInputs(props)) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  form.BitBtnTotalClick();
  form.ButtonSaveClick();
  const std::string stored = Properties();
  for (const char* expected : {"invoiceDetails.1/deductionsAmount=10.00", "invoiceSummary/totalNetValue=120.00",
                               "invoiceSummary/totalVatAmount=26.60", "invoiceSummary/totalDeductionsAmount=10.00",
                               "invoiceSummary/totalGrossValue=136.60"})
    EXPECT_NE(stored.find(std::string(expected) + "\n"), std::string::npos) << expected << "\n" << stored;

  // A line amount stored unreadable by an earlier build: "Σύνολα" names it and changes nothing.
  FindElement(form.DocumentTree(), "netValue", 0)->children.front()->caption = "1.675";
  prompts.boxes.clear();
  form.BitBtnTotalClick();
  EXPECT_TRUE(prompts.Asked("«Καθαρή Αξία» της γραμμής 2: «1.675» (1675 ή 1,675;)"));
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "invoiceSummary/totalGrossValue")), "136.60");
}

// "Εφαρμογή" stores a document only as it adds up, and only what changed: what the person did not type
// follows the lines (the totals, a line's only classification, the summary's classifications, the only
// payment), and an amount typed against them, two payments that do not make the gross value, a changed
// line whose VAT is not its category's rate, or an amount without what makes it a classification or a
// payment, is named in Greek with nothing stored. The page is fed what the real edit page gives back: every
// row of the schema, the empty rows of the groups a document lacks (an expense classification under each
// line of this sales invoice, a payment of a document without one) among them. After a stored
// "Εφαρμογή" closing the editor asks nothing.
// The cases run in groups, each its own test: every case loads the page, and one test of them all outlasts a
// test's time on a loaded machine.
constexpr int kApplyGroups = 4;
class RecordFormApplyTest : public RecordFormTest, public ::testing::WithParamInterface<int> {};

TEST_P(RecordFormApplyTest, StoresOnlyWhatChangedOfADocumentThatAddsUp) {
  InstallWebAssets(Env().GetInstallDir());
  {
    TWebForm probe;
    QB_NEED_WEBENGINE(probe);
  }
  const std::string r = std::to_string(rid);
  const std::string sound = SeedSoundDocument();
  const auto rows = PropertyRows;
  const std::string pay = "paymentMethods/paymentMethodDetails";
  const std::string street = "counterpart/address/street";
  const std::string expense = "invoiceDetails.2/expensesClassification/ecls:amount";
  using tPAIRS = std::vector<std::pair<std::string, std::string>>;
  // The fixture with a document's own withholding of 20,00 in «Σύνολα Φόρων», the totals and payment after it.
  const tPAIRS withheld = {{"taxesTotals/taxes/taxType", "1"}, {"taxesTotals/taxes/taxCategory", "3"},
                           {"taxesTotals/taxes/underlyingValue", "100.00"}, {"taxesTotals/taxes/taxAmount", "20.00"},
                           {"invoiceSummary/totalWithheldAmount", "20.00"}, {"invoiceSummary/totalGrossValue", "126.60"},
                           {pay + "/amount", "126.60"}};
  // The fixture without its payment.
  const tPAIRS unpaid = {{pay + "/type", ""}, {pay + "/amount", ""}};
  // The fixture named as the intake names a lone repetition: the first of a run.
  tPAIRS intakeNames = {{pay + "/type", ""}, {pay + "/amount", ""}, {pay + ".1/type", "3"}, {pay + ".1/amount", "146.60"}};
  for (const char* line : {"invoiceDetails.1", "invoiceDetails.2"})
    for (const char* leaf : {"N1:classificationType", "N1:classificationCategory", "N1:amount"}) {
      const std::string path = std::string(line) + "/incomeClassification/" + leaf;
      intakeNames.push_back({path, ""});
      intakeNames.push_back({std::string(line) + "/incomeClassification.1/" + leaf, rows(sound).at(path)});
    }
  const struct {
    const char* name;
    tPAIRS stored;  // the fixture's properties changed for the case; an empty value drops one
    tPAIRS typed;   // on the page; an empty value drops the field
    // Every property that differs after it, PNAME=PVALUE (an empty value: gone); empty: refused.
    std::vector<std::string> changed;
    const char* reason;  // part of the refusal's box
  } cases[] = {
      // An operator's correction: a street typed, nothing else.
      {"only the counterpart's street", {}, {{street, "Ερμού 12"}}, {street + "=Ερμού 12"}, nullptr},
      {"only the street of a document without a payment", unpaid, {{street, "Ερμού 12"}}, {street + "=Ερμού 12"},
       nullptr},
      {"only the street of a document with its own withholding", withheld, {{street, "Ερμού 12"}},
       {street + "=Ερμού 12"}, nullptr},
      {"only the street of a document named as the intake names it", intakeNames, {{street, "Ερμού 12"}},
       {street + "=Ερμού 12"}, nullptr},
      {"a changed line net of a document named as the intake names it",
       intakeNames,
       {{"invoiceDetails.1/netValue", "90,00"}, {"invoiceDetails.1/vatAmount", "21,60"}},
       {"invoiceDetails.1/netValue=90.00", "invoiceDetails.1/vatAmount=21.60",
        "invoiceDetails.1/incomeClassification.1/N1:amount=90.00", "invoiceSummary/incomeClassification.1/N1:amount=90.00",
        "invoiceSummary/totalNetValue=110.00", "invoiceSummary/totalVatAmount=24.20",
        "invoiceSummary/totalGrossValue=134.20", pay + ".1/amount=134.20"},
       nullptr},
      {"a second payment beside the first",
       {},
       {{pay + "/type", ""}, {pay + "/amount", ""}, {pay + ".1/type", "3"}, {pay + ".1/amount", "146,60"},
        {pay + ".2/type", "3"}, {pay + ".2/amount", "100,00"}},
       {},
       "«Στοιχεία Πληρωμών» («Αναλογούν Ποσό»): 246,60, ενώ η «Συνολική Αξία» είναι 146,60"},
      {"a second payment that shares the gross",
       {},
       {{pay + "/type", ""}, {pay + "/amount", ""}, {pay + ".1/type", "3"}, {pay + ".1/amount", "46,60"},
        {pay + ".2/type", "1"}, {pay + ".2/amount", "100,00"}},
       {pay + "/type=", pay + "/amount=", pay + ".1/type=3", pay + ".1/amount=46.60", pay + ".2/type=1",
        pay + ".2/amount=100.00"},
       nullptr},
      {"a changed line net",
       {},
       {{"invoiceDetails.1/netValue", "1.234,56"}, {"invoiceDetails.1/vatAmount", "296,29"}},
       {"invoiceDetails.1/netValue=1234.56", "invoiceDetails.1/vatAmount=296.29",
        "invoiceDetails.1/incomeClassification/N1:amount=1234.56",
        "invoiceSummary/incomeClassification.1/N1:amount=1234.56", "invoiceSummary/totalNetValue=1254.56",
        "invoiceSummary/totalVatAmount=298.89", "invoiceSummary/totalGrossValue=1553.45", pay + "/amount=1553.45"},
       nullptr},
      {"a changed line net of a document with its own withholding",
       withheld,
       {{"invoiceDetails.1/netValue", "1.234,56"}, {"invoiceDetails.1/vatAmount", "296,29"}},
       {"invoiceDetails.1/netValue=1234.56", "invoiceDetails.1/vatAmount=296.29",
        "invoiceDetails.1/incomeClassification/N1:amount=1234.56",
        "invoiceSummary/incomeClassification.1/N1:amount=1234.56", "invoiceSummary/totalNetValue=1254.56",
        "invoiceSummary/totalVatAmount=298.89", "invoiceSummary/totalGrossValue=1533.45", pay + "/amount=1533.45"},
       nullptr},
      {"a corrected line whose VAT an ERP rounded item by item",
       {},
       {{"invoiceDetails.1/netValue", "155,27"}, {"invoiceDetails.1/vatAmount", "37,28"}},
       {"invoiceDetails.1/netValue=155.27", "invoiceDetails.1/vatAmount=37.28",
        "invoiceDetails.1/incomeClassification/N1:amount=155.27",
        "invoiceSummary/incomeClassification.1/N1:amount=155.27", "invoiceSummary/totalNetValue=175.27",
        "invoiceSummary/totalVatAmount=39.88", "invoiceSummary/totalGrossValue=215.15", pay + "/amount=215.15"},
       nullptr},
      {"a changed line net beside its old VAT",
       {},
       {{"invoiceDetails.1/netValue", "1.500,00"}},
       {},
       "«Ποσό ΦΠΑ» της γραμμής 2: 24,00, ενώ το 24% της «Καθαρής Αξίας» 1.500,00 είναι 360,00"},
      {"a changed VAT category beside its old VAT",
       {},
       {{"invoiceDetails.1/vatCategory", "2"}},
       {},
       "«Ποσό ΦΠΑ» της γραμμής 2: 24,00, ενώ το 13% της «Καθαρής Αξίας» 100,00 είναι 13,00"},
      {"a changed classification",
       {},
       {{"invoiceDetails.1/incomeClassification/N1:amount", "90,00"}},
       {},
       "«Ποσό» του χαρακτηρισμού της γραμμής 2: «90,00», ενώ η «Καθαρή Αξία» της γραμμής είναι 100,00"},
      {"a changed line net with its classification",
       {},
       {{"invoiceDetails.1/netValue", "90,00"}, {"invoiceDetails.1/vatAmount", "21,60"},
        {"invoiceDetails.1/incomeClassification/N1:amount", "90,00"}},
       {"invoiceDetails.1/netValue=90.00", "invoiceDetails.1/vatAmount=21.60",
        "invoiceDetails.1/incomeClassification/N1:amount=90.00", "invoiceSummary/incomeClassification.1/N1:amount=90.00",
        "invoiceSummary/totalNetValue=110.00", "invoiceSummary/totalVatAmount=24.20",
        "invoiceSummary/totalGrossValue=134.20", pay + "/amount=134.20"},
       nullptr},
      // A line's classification category corrected: the summary's classifications follow the lines by type and
      // category, a category the lines left goes and a new one comes with its lines' sum.
      {"a line's category changed to the other line's",
       {},
       {{"invoiceDetails.1/incomeClassification/N1:classificationCategory", "category1_2"}},
       // A lone repetition is stored without its number, as the editor stores every one.
       {"invoiceDetails.1/incomeClassification/N1:classificationCategory=category1_2",
        "invoiceSummary/incomeClassification/N1:classificationType=E3_561_001",
        "invoiceSummary/incomeClassification/N1:classificationCategory=category1_2",
        "invoiceSummary/incomeClassification/N1:amount=120.00", "invoiceSummary/incomeClassification.1/N1:classificationType=",
        "invoiceSummary/incomeClassification.1/N1:classificationCategory=", "invoiceSummary/incomeClassification.1/N1:amount=",
        "invoiceSummary/incomeClassification.2/N1:classificationType=",
        "invoiceSummary/incomeClassification.2/N1:classificationCategory=", "invoiceSummary/incomeClassification.2/N1:amount="},
       nullptr},
      {"a line's category changed to a new one",
       {},
       {{"invoiceDetails.2/incomeClassification/N1:classificationCategory", "category1_3"}},
       {"invoiceDetails.2/incomeClassification/N1:classificationCategory=category1_3",
        "invoiceSummary/incomeClassification.2/N1:classificationCategory=category1_3"},
       nullptr},
      {"the summary's category typed against the lines",
       {},
       {{"invoiceSummary/incomeClassification.2/N1:classificationCategory", "category1_3"}},
       {},
       "«category1_3», ενώ οι χαρακτηρισμοί των συνόλων ακολουθούν τις γραμμές"},
      {"a typed total against the lines",
       {},
       {{"invoiceSummary/totalNetValue", "130,00"}},
       {},
       "«Σύνολο Καθαρής Αξίας»: «130,00», ενώ οι γραμμές δίνουν 120,00"},
      {"a typed payment against the gross",
       {},
       {{pay + "/amount", "150,00"}},
       {},
       "«Αναλογούν Ποσό» της πληρωμής: «150,00», ενώ η «Συνολική Αξία» είναι 146,60"},
      {"an expense amount typed into the empty row",
       {},
       {{expense, "20,00"}},
       {},
       "«Λίστα Χαρακτηρισμών Εξόδων» της γραμμής 1: ποσό «20,00» χωρίς «Κωδικό Χαρακτηρισμού» και «Κατηγορία "
       "Χαρακτηρισμού»"},
      {"a payment amount typed into the empty row",
       unpaid,
       {{pay + "/amount", "146,60"}},
       {},
       "«Αναλογούν Ποσό» της πληρωμής: «146,60» χωρίς «Τύπος Πληρωμής»"},
  };
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < std::size(cases); i += kApplyGroups) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // The case's stored document, made through the database as a record is stored.
    db->exec("DELETE FROM myprop WHERE RID=" + r);
    TMyRecordForm form;
    PropertyMap props;
    ASSERT_NO_FATAL_FAILURE(OpenChangedOnThePage(form, sound, c.stored, props));
    const std::string before = Properties();
    const bool paid = rows(before).count(pay + "/type") > 0;
    // The page gives back the empty rows of what the document lacks.
    EXPECT_EQ(props.count(expense), 1u);
    EXPECT_EQ(props[expense], "");
    if (!paid) {
      EXPECT_EQ(props.count(pay + "/amount"), 1u);
    }
    for (const auto& [path, value] : c.typed) {
      if (value.empty()) props.erase(path);
      else props[path] = value;
    }
    prompts.boxes.clear();
    const bool saved = form.SaveHarvestedInputs(props);
    EXPECT_EQ(saved, !c.changed.empty());
    EXPECT_EQ(form.Saved, !c.changed.empty());
    if (c.changed.empty()) {
      ASSERT_EQ(prompts.boxes.size(), 1u);
      EXPECT_NE(prompts.boxes[0].find("Δεν αποθηκεύτηκε"), std::string::npos) << prompts.boxes[0];
      EXPECT_NE(prompts.boxes[0].find(c.reason), std::string::npos) << prompts.boxes[0];
      EXPECT_EQ(Properties(), before);
      continue;
    }
    EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes.front();
    const std::string after = Properties();
    // Exactly what the case names changed: nothing else was added, dropped or rewritten.
    const auto was = rows(before), now = rows(after);
    std::map<std::string, std::string> expected;
    for (const std::string& e : c.changed) {
      const std::size_t eq = e.find('=');
      expected[e.substr(0, eq)] = e.substr(eq + 1);
    }
    std::set<std::string> paths;
    for (const auto& m : {was, now})
      for (const auto& [path, value] : m) paths.insert(path);
    for (const std::string& path : paths) {
      const std::string old = was.count(path) ? was.at(path) : "", value = now.count(path) ? now.at(path) : "";
      const auto named = expected.find(path);
      if (named == expected.end()) {
        EXPECT_EQ(value, old) << path << " changed unasked";
      } else {
        EXPECT_EQ(value, named->second) << path;
      }
    }
    for (const auto& [path, value] : expected) EXPECT_TRUE(paths.count(path) || value.empty()) << path;
    // What was stored is a document the platform's stand-in takes (one stored without a payment lacks it).
    PropertyMap document;
    for (const auto& [path, value] : now)
      if (path.rfind("x_", 0) != 0) document[path] = value;
    std::ostringstream xml;
    ASSERT_TRUE(BuildRecordXml(1, document, xml));
    const std::string breaches = doc_rules::BreachText(doc_rules::JudgePlatformXml(xml.str()));
    if (paid) {
      EXPECT_EQ(breaches, "");
    } else {
      EXPECT_EQ(breaches.find("231: "), std::string::npos) << breaches;
    }
    // What was stored needs no "Σύνολα" and leaves no question on closing.
    EXPECT_TRUE(form.FormCloseQuery());
    form.BitBtnTotalClick();
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes.front();
    EXPECT_EQ(Properties(), after);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, RecordFormApplyTest, ::testing::Range(0, kApplyGroups));

// A change after a stored "Εφαρμογή" is asked about as what it is: the stored values stay stored.
TEST_F(RecordFormTest, AChangeAfterAStoredApplyIsAskedAboutAsWhatItIs) {
  InstallWebAssets(Env().GetInstallDir());
  {
    TWebForm probe;
    QB_NEED_WEBENGINE(probe);
  }
  const std::string r = std::to_string(rid);
  const std::string sound = SeedSoundDocument();
  db->exec("DELETE FROM myprop WHERE RID=" + r);
  TMyRecordForm form;
  PropertyMap props;
  ASSERT_NO_FATAL_FAILURE(OpenOnThePage(form, sound, props));
  props["invoiceDetails.2/netValue"] = "30,00";
  props["invoiceDetails.2/vatAmount"] = "3,90";
  ASSERT_TRUE(form.SaveHarvestedInputs(props)) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  FindElement(form.DocumentTree(), "netValue", 1)->children.front()->caption = "40.00";
  form.BitBtnTotalClick();
  prompts.boxes.clear();
  prompts.answers.push_back(IDNO);
  EXPECT_FALSE(form.FormCloseQuery());
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].find("δεν αποθηκεύτηκαν!"), std::string::npos) << prompts.boxes[0];
  EXPECT_NE(prompts.boxes[0].find("Ό,τι αποθηκεύτηκε μένει αποθηκευμένο"), std::string::npos) << prompts.boxes[0];
  EXPECT_NE(Properties().find("invoiceDetails.2/netValue=30.00\n"), std::string::npos);
}

// "Εφαρμογή" judges the whole document as the intake judges a received one, by what the edit page gives back:
// a Greek counterpart's VAT number with a wrong check digit, a counterpart's street without a counterpart, an
// invoice left without its counterpart, a code not of the platform's list, another currency without its rate
// ... each refused in the Greek box with the field and its reason, and nothing stored (the counterpart's match
// neither); a valid value is stored, and nothing else. The tree's own save judges the same way.
TEST_F(RecordFormTest, ApplyJudgesTheWholeDocumentAsTheIntakeJudgesAReceivedOne) {
  InstallWebAssets(Env().GetInstallDir());
  {
    TWebForm probe;
    QB_NEED_WEBENGINE(probe);
  }
  const std::string sound = SeedSoundDocument();
  const std::string vat = "counterpart/vatNumber", country = "counterpart/country";
  const std::string street = "counterpart/address/street";
  using tPAIRS = std::vector<std::pair<std::string, std::string>>;
  // A receipt, which has no counterpart.
  const tPAIRS receipt = {{"invoiceHeader/invoiceType", "11.1"}, {vat, ""}, {country, ""}, {"counterpart/branch", ""},
                          {"counterpart/name", ""}, {street, ""}, {"counterpart/address/city", ""},
                          {"counterpart/address/postalCode", ""}};
  const struct {
    const char* name;
    tPAIRS stored;  // the sound document's properties changed for the case; an empty value drops one
    tPAIRS typed;   // on the page, as it gives them back (an emptied field gives an empty value)
    const char* reason;  // part of the refusal's box; null: stored, with exactly the typed values changed
  } cases[] = {
      {"a Greek VAT number with a wrong check digit", {}, {{vat, "145162314"}, {country, "GR"}},
       "«ΑΦΜ» του λήπτη: «145162314» δεν είναι έγκυρος ελληνικός ΑΦΜ"},
      {"a valid Greek VAT number", {}, {{vat, "145162313"}, {country, "GR"}}, nullptr},
      {"a street typed on a receipt without a counterpart", receipt, {{street, "Ερμού 12"}},
       "«Οδός» του λήπτη: «Ερμού 12» χωρίς «ΑΦΜ» του λήπτη"},
      {"the street of a receipt left empty", receipt, {{"invoiceDetails.1/lineComments", "Επιστροφή"}}, nullptr},
      {"an invoice's counterpart erased",
       {},
       {{vat, ""}, {country, ""}, {"counterpart/branch", ""}, {"counterpart/name", ""}, {street, ""},
        {"counterpart/address/city", ""}, {"counterpart/address/postalCode", ""}},
       "«ΑΦΜ» του λήπτη: δεν έχει συμπληρωθεί (το ζητά η πλατφόρμα μαζί με «Είδος Παραστατικού» «1.1»)"},
      {"a counterpart without its branch", {{"counterpart/branch", ""}}, {{street, "Ερμού 12"}},
       "«Αρ. Εγκατάστασης» του λήπτη: δεν έχει συμπληρωθεί (το ζητά η πλατφόρμα μαζί με «ΑΦΜ» του λήπτη «CY10000001»)"},
      {"a branch that is no number", {}, {{"counterpart/branch", "Α1"}},
       "«Αρ. Εγκατάστασης» του λήπτη: «Α1» δεν είναι ακέραιος αριθμός"},
      {"a country by its name", {}, {{country, "Κύπρος"}},
       "«Κωδ. Χώρας» του λήπτη: «Κύπρος» δεν υπάρχει στη λίστα κωδικών της πλατφόρμας"},
      {"another currency without its rate", {}, {{"invoiceHeader/currency", "USD"}},
       "«Ισοτιμία»: δεν έχει συμπληρωθεί (το ζητά η πλατφόρμα μαζί με «Νόμισμα» «USD»)"},
      {"another currency with its rate typed the Greek way", {},
       {{"invoiceHeader/currency", "USD"}, {"invoiceHeader/exchangeRate", "1,0865"}}, nullptr},
      {"an issue date after today", {}, {{"invoiceHeader/issueDate", "2099-01-05"}},
       "«Ημερομηνία Έκδοσης Παραστατικού»: «2099-01-05» είναι μετά τη σημερινή ημερομηνία"},
      {"a line's unit not of the list", {}, {{"invoiceDetails.1/measurementUnit", "99"}},
       "«Μονάδα μέτρησης ποσότητας» της γραμμής 2: «99» δεν υπάρχει στη λίστα"},
  };
  const auto matches = [&] {
    db->prepare("SELECT COUNT(*) FROM mymatch");
    const std::string count = db->stepQuery() ? db->getColumnTextAt(0) : "?";
    db->finalize();
    return count;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->exec("DELETE FROM myprop WHERE RID=" + std::to_string(rid));
    db->exec("DELETE FROM mymatch");
    TMyRecordForm form;
    PropertyMap props;
    ASSERT_NO_FATAL_FAILURE(OpenChangedOnThePage(form, sound, c.stored, props));
    const std::string before = Properties();
    for (const auto& [path, value] : c.typed) {
      EXPECT_EQ(props.count(path), 1u) << path << " is no input of the page";
      props[path] = value;
    }
    prompts.boxes.clear();
    const bool saved = form.SaveHarvestedInputs(props);
    EXPECT_EQ(saved, c.reason == nullptr);
    EXPECT_EQ(form.Saved, c.reason == nullptr);
    if (c.reason) {
      ASSERT_EQ(prompts.boxes.size(), 1u);
      EXPECT_EQ(prompts.boxes[0].rfind("Δεν αποθηκεύτηκε", 0), 0u) << prompts.boxes[0];
      EXPECT_NE(prompts.boxes[0].find(c.reason), std::string::npos) << prompts.boxes[0];
      EXPECT_EQ(Properties(), before);
      EXPECT_EQ(matches(), "0");
      continue;
    }
    EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes.front();
    std::map<std::string, std::string> expected = PropertyRows(before);
    for (const auto& [path, value] : c.typed) {
      if (value.find_first_not_of(' ') == std::string::npos) expected.erase(path);
      else expected[path] = value;
    }
    if (expected.count("invoiceHeader/exchangeRate")) expected["invoiceHeader/exchangeRate"] = "1.0865";
    EXPECT_EQ(PropertyRows(Properties()), expected);
  }

  // The tree's own save judges the same way: the foreign counterpart's branch emptied in the tree, nothing is
  // stored, its match neither.
  db->exec("DELETE FROM myprop WHERE RID=" + std::to_string(rid));
  db->exec("DELETE FROM mymatch");
  TMyRecordForm form;
  PropertyMap props;
  ASSERT_NO_FATAL_FAILURE(OpenAsStored(form, sound, props));
  const std::string before = Properties();
  FindPath(form.DocumentTree(), "counterpart/branch")->children.front()->caption = "";
  prompts.boxes.clear();
  form.ButtonSaveClick();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_NE(prompts.boxes[0].find("«Αρ. Εγκατάστασης» του λήπτη: δεν έχει συμπληρωθεί"), std::string::npos)
      << prompts.boxes[0];
  EXPECT_FALSE(form.Saved);
  EXPECT_EQ(Properties(), before);
  EXPECT_EQ(matches(), "0");
  // With the branch back, the same save stores, and the match with it.
  FindPath(form.DocumentTree(), "counterpart/branch")->children.front()->caption = "0";
  form.ButtonSaveClick();
  EXPECT_TRUE(form.Saved) << (prompts.boxes.size() > 1 ? prompts.boxes.back() : "");
  EXPECT_EQ(matches(), "1");
}

TEST_F(RecordFormTest, AuxiliaryCommandsOnTheDocumentTree) {
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  form.show();
  // Find: down from nothing selected, then on; up back.
  form.EditFind->setText("λευκωσία");
  form.BitBtnDownClick();
  ASSERT_NE(form.SelectedNode(), nullptr);
  EXPECT_EQ(form.SelectedNode()->caption, "Λευκωσία");
  form.EditFind->setText("netvalue");
  form.BitBtnDownClick();
  const cRECORDTREENODE* first = form.SelectedNode();
  form.BitBtnDownClick();
  EXPECT_NE(form.SelectedNode(), first);
  form.BitBtnUpClick();
  EXPECT_EQ(form.SelectedNode(), first);
  form.EditFind->clear();
  form.BitBtnDownClick();
  EXPECT_EQ(prompts.beeps, 1);

  // Quick fill of a leaf element fills its value; the tree now has changes to save.
  form.SelectNode(FindPath(form.DocumentTree(), "counterpart/name"));
  form.N_QfillClick();
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "counterpart/name")), "Ως αναγράφεται");
  EXPECT_TRUE(form.ButtonSave->isEnabled());
  // A branch whose first child has children only beeps.
  form.SelectNode(FindPath(form.DocumentTree(), "counterpart"));
  form.N_QfillClick();
  EXPECT_EQ(prompts.beeps, 2);

  // Copy takes the value after "=".
  form.SelectNode(FindPath(form.DocumentTree(), "invoiceHeader/aa")->children.front().get());
  form.NCopyClick();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "17");

  // Closing with pending changes asks; No keeps the editor open, Yes closes.
  prompts.answers = {IDNO};
  prompts.boxes.clear();
  form.reject();
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0], "Υπάρχουν αλλαγές που δεν αποθηκεύτηκαν!\r\nΚλείσιμο χωρίς αποθήκευση;");
  prompts.answers = {IDYES};
  form.reject();
  EXPECT_FALSE(form.isVisible());
}

TEST_F(RecordFormTest, TotalsUidB2GCopyAndExports) {
  const int other = SeedRecord(*db, sSEEDRECORD{}, 2);
  db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES(" + std::to_string(other) + ", 'budget/type', 'Τύπος Β')");
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  form.show();
  ASSERT_TRUE(form.BitBtnTotal->isEnabled());
  ASSERT_TRUE(form.BitBtnExp->isEnabled());
  ASSERT_TRUE(form.ButtonCpyFrom->isEnabled());

  // The lines hold 100 + 20 net and 24 + 2.60 VAT; the stored summary is rebuilt from them.
  FindElement(form.DocumentTree(), "netValue", 0)->children.front()->caption = "100,50";
  form.BitBtnTotalClick();
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "invoiceSummary/totalNetValue")), "120.50");
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "invoiceSummary/totalVatAmount")), "26.60");
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "invoiceSummary/totalGrossValue")), "147.10");
  EXPECT_TRUE(form.ButtonSave->isEnabled());

  // The UID of the stored properties.
  prompts.boxes.clear();
  form.UID1Click();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0], "B162F595B3DDE2859A0BB2D2534C9FC0C0ED8DF2");  // series "A B"

  // B2G copy: rows the other record has are replaced, the others kept.
  prompts.input = " " + std::to_string(other) + " ";
  form.ButtonCpyFromClick();
  EXPECT_EQ(form.ValueListEditorB2G->item(8, 1)->text().toStdString(), "Τύπος Β");
  EXPECT_EQ(form.ValueListEditorB2G->item(1, 1)->text().toStdString(), "45000000");

  // Exports: the stored sent XML as it is, and the edited tree as the platform's XML.
  SetShellOpen([](const std::string&, const std::string&) { return 42; });
  prompts.picked = *root / "sent.xml";
  form.ExportRecData("XMLSENT");
  EXPECT_EQ(ReadWholeFile(prompts.picked), kInvoiceXml);
  prompts.picked = *root / "user.xml";
  form.userinput1Click();
  const std::string user = ReadWholeFile(prompts.picked);
  EXPECT_NE(user.find("<totalNetValue>120.50</totalNetValue>"), std::string::npos) << user;
  SetShellOpen({});

  form.ButtonSaveClick();
  EXPECT_TRUE(form.Saved);
}

TEST_F(RecordFormTest, EditPageFileIsPrivateAndLinksBesideItself) {
  InstallWebAssets(Env().GetInstallDir());
  TMyRecordForm form;
  ASSERT_TRUE(Open(form));
  std::string opened;
  SetShellOpen([&](const std::string& verb, const std::string& path) {
    opened = verb + " " + path;
    return 42;
  });
  form.ShowHtmlForm(true);
  SetShellOpen({});
  const std::string path = Env().GetInstallDir() + "/fout.htm";
  EXPECT_EQ(opened, "open " + path);
  const std::string page = ReadWholeFile(path);
  EXPECT_NE(page.find("<script src=\"myjfunction.js\"></script>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"sm\">vatNumber</td>"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// An answer whose values hold web addresses written in several ways, and a few that are not.
constexpr const char* kLinkAnswer =
    "<?xml version=\"1.0\"?><ResponseDoc><response><index>1</index>"
    "<qrUrl>https://example.com/qr?a=1&amp;b=2</qrUrl><plainLink>http://example.com/p</plainLink>"
    "<spaced>  https://example.com/s  </spaced><ftpLink>ftp://example.com/f</ftpLink>"
    "<upperLink>HTTPS://example.com/u</upperLink><note>see https://example.com/n</note>"
    "<statusCode>Success</statusCode><empty/></response></ResponseDoc>";

// The first index (depth first) whose caption is the name or starts with the name and " = ".
QModelIndex IndexOfElement(const QAbstractItemModel* model, const std::string& name, const QModelIndex& parent = {}) {
  for (int r = 0; r < model->rowCount(parent); ++r) {
    const QModelIndex index = model->index(r, 0, parent);
    const std::string caption = index.data().toString().toStdString();
    if (caption == name || caption.rfind(name + " = ", 0) == 0) return index;
    if (const QModelIndex found = IndexOfElement(model, name, index); found.isValid()) return found;
  }
  return {};
}

// The shell replaced: each call noted as "verb path" and answered with result.
struct cSHELLRECORDER {
  cSHELLRECORDER() {
    SetShellOpen([this](const std::string& verb, const std::string& path) {
      calls.push_back(verb + " " + path);
      return result;
    });
  }
  ~cSHELLRECORDER() { SetShellOpen({}); }
  std::vector<std::string> calls;
  int result = 42;
};

std::vector<std::string> NoneOr(const char* text) {
  return text ? std::vector<std::string>{text} : std::vector<std::string>{};
}

// An entry of an open menu clicked as the operator clicks it.
void ClickMenuEntry(QMenu* menu, QAction* action) {
  ASSERT_TRUE(menu->isVisible());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

// The tree's context menu at a point of its view, as a right click opens it.
void OpenContextMenu(QTreeView* view, QPoint at) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(view->viewport(), &event);
}

TEST_F(RecordFormTest, AnswerTreeOpensWebAddressesAndShowsDoubleClickedLeaves) {
  Set(rid, "RETVAL", std::string("0"));
  Set(rid, "RETDATA", std::string(kLinkAnswer));
  TMyRecordForm form;
  ASSERT_TRUE(OpenShown(form));
  form.PageControl1->setCurrentIndex(3);
  QTreeView* view = form.TreeViewRet;
  cSHELLRECORDER shell;
  auto pointAt = [&](const std::string& name) {
    view->expandAll();
    const QModelIndex index = IndexOfElement(view->model(), name);
    EXPECT_TRUE(index.isValid()) << name;
    view->scrollTo(index);
    return view->visualRect(index).center();
  };

  // "Άνοιγμα URL" of the context menu: the value after the first "=", trimmed, when it is an http(s) address.
  struct sOPENCASE {
    const char* node;
    int shellResult;
    const char* opened;
    const char* box;
  };
  const sOPENCASE openCases[] = {
      {"qrUrl", 42, "open https://example.com/qr?a=1&b=2", nullptr},
      {"plainLink", 42, "open http://example.com/p", nullptr},
      {"spaced", 42, "open https://example.com/s", nullptr},
      {"ftpLink", 42, nullptr, nullptr},
      {"upperLink", 42, nullptr, nullptr},  // the scheme is matched as written
      {"note", 42, nullptr, nullptr},       // an address inside the value is not one
      {"empty", 42, nullptr, nullptr},      // no "=" at all
      {"response", 42, nullptr, nullptr},
      {"plainLink", 2, "open http://example.com/p", "Δεν άνοιξε (σφάλμα 2)"},
      {"qrUrl", 32, "open https://example.com/qr?a=1&b=2", "Δεν άνοιξε (σφάλμα 32)"},
  };
  for (const sOPENCASE& c : openCases) {
    SCOPED_TRACE(std::string(c.node) + " " + std::to_string(c.shellResult));
    shell.calls.clear();
    shell.result = c.shellResult;
    prompts.boxes.clear();
    const QPoint at = pointAt(c.node);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(view->currentIndex(), view->indexAt(at));
    OpenContextMenu(view, at);
    ClickMenuEntry(form.PopupMenu1, form.N_OpenUrl);
    EXPECT_FALSE(form.PopupMenu1->isVisible());
    EXPECT_EQ(shell.calls, NoneOr(c.opened));
    EXPECT_EQ(prompts.boxes, NoneOr(c.box));
  }
  EXPECT_EQ(prompts.beeps, 0);
  shell.calls.clear();
  shell.result = 42;
  prompts.boxes.clear();

  // On another page, or with nothing chosen in the answer, the command only beeps.
  form.PageControl1->setCurrentIndex(0);
  FindPath(form.DocumentTree(), "counterpart/name")->children.front()->caption = "name = https://example.com/doc";
  form.SelectNode(FindPath(form.DocumentTree(), "counterpart/name")->children.front().get());
  form.N_OpenUrl->trigger();
  form.PageControl1->setCurrentIndex(3);
  view->setCurrentIndex(QModelIndex());
  form.N_OpenUrl->trigger();
  EXPECT_EQ(prompts.beeps, 2);
  EXPECT_TRUE(shell.calls.empty());

  // A double-click shows the text of a leaf and opens nothing; on a branch or off the rows it shows nothing.
  struct sDBLCASE {
    const char* node;
    const char* box;
  };
  const sDBLCASE doubleCases[] = {
      {"O.K.", "O.K."},
      {"statusCode", "statusCode = Success"},
      {"qrUrl", "qrUrl = https://example.com/qr?a=1&b=2"},
      {"empty", "empty"},
      {"response", nullptr},
      {"ResponseDoc", nullptr},
  };
  for (const sDBLCASE& c : doubleCases) {
    SCOPED_TRACE(c.node);
    prompts.boxes.clear();
    const QPoint at = pointAt(c.node);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(prompts.boxes, NoneOr(c.box));
  }
  view->expandAll();
  const QPoint below(10, view->viewport()->height() - 4);
  ASSERT_FALSE(view->indexAt(below).isValid());
  prompts.boxes.clear();
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, below);
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(RecordFormTest, MoreInfoDoubleClickOpensOnlyTheQrAddress) {
  TMyRecordForm form;
  ASSERT_TRUE(OpenShown(form));
  form.PageControl1->setCurrentIndex(4);
  QTreeWidget* list = form.ListViewInfo;
  cSHELLRECORDER shell;
  struct sCASE {
    int row;
    int shellResult;
    const char* opened;
    const char* box;
    int beeps;
  };
  const sCASE cases[] = {
      {0, 42, "open https://example.com/qr?1", nullptr, 0},
      {1, 42, nullptr, nullptr, 1},  // the Key 101 row is no address
      {0, 0, "open https://example.com/qr?1", "Δεν άνοιξε (σφάλμα 0)", 0},
      {1, 0, nullptr, nullptr, 1},
  };
  for (const sCASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " " + std::to_string(c.shellResult));
    shell.calls.clear();
    shell.result = c.shellResult;
    prompts.boxes.clear();
    prompts.beeps = 0;
    const QPoint at = list->visualItemRect(list->topLevelItem(c.row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(shell.calls, NoneOr(c.opened));
    EXPECT_EQ(prompts.boxes, NoneOr(c.box));
    EXPECT_EQ(prompts.beeps, c.beeps);
  }
  // A double-click below the rows touches no row.
  prompts.beeps = 0;
  shell.calls.clear();
  const QPoint below(10, list->viewport()->height() - 4);
  ASSERT_EQ(list->itemAt(below), nullptr);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_EQ(prompts.beeps, 0);

  // The QR row opens only a web address, as the answer's links: anything else only beeps.
  for (const char* stored : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.com/qr", "/usr/bin/xterm",
                             "http:relative"}) {
    SCOPED_TRACE(stored);
    Set(rid, "QRURL", std::string(stored));
    TMyRecordForm other;
    ASSERT_TRUE(OpenShown(other));
    other.PageControl1->setCurrentIndex(4);
    prompts.beeps = 0;
    const QPoint at = other.ListViewInfo->visualItemRect(other.ListViewInfo->topLevelItem(0)).center();
    QTest::mouseClick(other.ListViewInfo->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(other.ListViewInfo->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_EQ(prompts.beeps, 1);
  }
}

TEST_F(RecordFormTest, OnlyDocumentRecordsExport) {
  cSHELLRECORDER shell;
  const struct {
    int recType;
    bool exports;
  } cases[] = {{1, true}, {4, false}, {5, false}, {6, false}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recType);
    Set(rid, "RECTYPE", c.recType);
    TMyRecordForm form;
    ASSERT_TRUE(OpenShown(form));
    EXPECT_EQ(form.BitBtnExp->isEnabled(), c.exports);
    shell.calls.clear();
    prompts.boxes.clear();
    const std::pair<QAction*, const char*> actions[] = {{form.userinput1, "user"}, {form.N5, "tosend"}, {form.N6, "sent"}};
    for (const auto& [action, name] : actions) {
      const std::string path = *root / (std::to_string(c.recType) + "_" + name + ".xml");
      prompts.picked = path;
      QTest::mouseClick(form.BitBtnExp, Qt::LeftButton);
      EXPECT_EQ(form.PopupExport->isVisible(), c.exports);
      if (c.exports) ClickMenuEntry(form.PopupExport, action);
      else action->trigger();  // the menu is out of reach; its commands refuse all the same
      EXPECT_EQ(std::filesystem::exists(path), c.exports) << path;
      form.PopupExport->hide();
    }
    EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes.front();
    // The two stored columns show their folder; the edited tree's export does not.
    EXPECT_EQ(shell.calls, c.exports ? std::vector<std::string>(2, "explore " + root->Path())
                                     : std::vector<std::string>{});
  }
}

TEST_F(RecordFormTest, AnExportOfNoStoredTextSaysSoAndWritesNothing) {
  cSHELLRECORDER shell;
  const struct {
    const char* column;
    std::optional<std::string> value;  // what the database holds by the time of the export
    bool rowGone;
  } cases[] = {
      {"XMLTOSEND", std::nullopt, false},
      {"XMLSENT", std::nullopt, false},
      {"XMLTOSEND", std::string(), false},
      {"XMLSENT", std::string(), false},
      {"XMLTOSEND", std::string(kInvoiceXml), true},
  };
  const std::string path = *root / "export.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + (c.value ? " '" + *c.value + "'" : " NULL") + (c.rowGone ? " gone" : ""));
    Set(rid, "XMLTOSEND", std::string(kInvoiceXml));
    Set(rid, "XMLSENT", std::string(kInvoiceXml));
    TMyRecordForm form;
    ASSERT_TRUE(OpenShown(form));
    ASSERT_EQ(form.Rec.XMLSENT, kInvoiceXml);  // the editor still shows the text the database lost
    Set(rid, c.column, c.value);
    if (c.rowGone) db->exec("DELETE FROM ostrel WHERE RID=" + std::to_string(rid));
    std::ofstream(path, std::ios::trunc) << "earlier export";
    prompts.picked = path;
    prompts.boxes.clear();
    shell.calls.clear();
    QTest::mouseClick(form.BitBtnExp, Qt::LeftButton);
    ClickMenuEntry(form.PopupExport, std::string(c.column) == "XMLSENT" ? form.N6 : form.N5);
    EXPECT_EQ(prompts.boxes, std::vector<std::string>{"Δεν υπάρχουν δεδομένα!"});
    EXPECT_EQ(ReadWholeFile(path), "earlier export");
    EXPECT_TRUE(shell.calls.empty());
  }
}

TEST_F(RecordFormTest, B2GCopyFromARecordWithoutRowsKeepsTheGridAndAsksToSave) {
  const int bare = SeedRecord(*db, sSEEDRECORD{}, 2);
  const int other = SeedRecord(*db, sSEEDRECORD{}, 2);
  db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES(" + std::to_string(other) + ", 'budget/type', 'Τύπος Β')");
  const struct {
    std::string input;
    bool copies;  // the other record's row replaces row 8
    bool pending;
  } cases[] = {
      {"99999", false, true},                           // no such record
      {"abc", false, true},                             // not a number: record 0
      {" " + std::to_string(bare) + " ", false, true},  // a record without B2G rows
      {"", false, false},                               // cancelled
      {std::to_string(other), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.input + "'");
    TMyRecordForm form;
    ASSERT_TRUE(OpenShown(form));
    form.PageControl1->setCurrentIndex(5);
    std::vector<std::string> before;
    for (int i = 0; i < form.ValueListEditorB2G->rowCount(); ++i)
      before.push_back(form.ValueListEditorB2G->item(i, 1)->text().toStdString());
    ASSERT_EQ(before[1], "45000000");
    prompts.input = c.input;
    prompts.boxes.clear();
    QTest::mouseClick(form.ButtonCpyFrom, Qt::LeftButton);
    std::vector<std::string> expected = before;
    if (c.copies) expected[8] = "Τύπος Β";
    std::vector<std::string> after;
    for (int i = 0; i < form.ValueListEditorB2G->rowCount(); ++i)
      after.push_back(form.ValueListEditorB2G->item(i, 1)->text().toStdString());
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(form.ButtonSave->isEnabled(), c.pending);
    // Nothing is written before the save; the save writes the grid as shown.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM myb2g WHERE RID=" + std::to_string(rid)), 1);
    if (!c.pending) continue;
    QTest::mouseClick(form.ButtonSave, Qt::LeftButton);
    ASSERT_TRUE(form.Saved) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
    EXPECT_EQ(Scalar("SELECT GVALUE FROM myb2g WHERE RID=" + std::to_string(rid) + " AND GNAME='cpvCode'"),
              "45000000");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM myb2g WHERE RID=" + std::to_string(rid)), c.copies ? 2 : 1);
    if (c.copies) db->exec("DELETE FROM myb2g WHERE RID=" + std::to_string(rid) + " AND GNAME='budget/type'");
  }
}

}  // namespace
