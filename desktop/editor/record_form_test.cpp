// The record editor on a seeded database: opening a record in each state, the pages it fills, the
// commands under the edit rules, and save, reopen, save again.
#include "desktop/editor/record_form.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <fstream>
#include <sys/stat.h>

#include "desktop/editor/editor_test_support.h"
#include "desktop/editor/record_open.h"
#include "desktop/monitor/shell_open.h"
#include "desktop/monitor/monitor_test_support.h"
#include "desktop/webview/web_test_support.h"

namespace {

class RecordFormTest : public MonitorWindowTest {
 protected:
  void SetUp() override {
    MonitorWindowTest::SetUp();
    SeedCompany(*db, 1, "099999991", "Άλφα Α.Ε.", "");
    SeedCompany(*db, 2, "099999992", "Βήτα Α.Ε.", "");
    rid = SeedRecord(*db, sSEEDRECORD{}, 1);
    pugi::xml_document doc;
    doc.load_string(kInvoiceXml);
    simple_walker walker;
    doc.document_element().child("invoice").traverse(walker);
    for (const auto& [path, value] : walker.props) Prop(rid, path, value);
    Prop(rid, "x_printheader/line1", "Κεφαλίδα");
    Set(rid, "XMLTOSEND", std::string(kInvoiceXml));
    Set(rid, "XMLSENT", std::string(kInvoiceXml));
    Set(rid, "LASTSENT", std::string("2024-03-05 10:00:00"));
    Set(rid, "QRURL", std::string("https://example.com/qr?1"));
    Set(rid, "KEY101", std::string("K101"));
    Set(rid, "JSONTOSEND", std::string(R"({"a": 1, "b": {"c": "x"}, "d": [{"e": 2}]})"));
    db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES(" + std::to_string(rid) + ", 'cpvCode', '45000000')");
  }
  // Prepares and loads the record as the record list does; false when it would not open.
  bool Open(TMyRecordForm& form, int agent = 1) {
    sOPENEDRECORD opened;
    if (!PrepareRecordForEditor(*db, agent, rid, opened)) return false;
    state = opened.state;
    form.LoadRecord(opened.rec, opened.xml, opened.state);
    return true;
  }
  std::string Properties() {
    std::string text;
    db->prepare("SELECT PNAME, PVALUE FROM myprop WHERE RID=:RID ORDER BY PNAME");
    db->bind(":RID", rid);
    while (db->stepQuery()) text += db->getColumnTextAt(0) + "=" + db->getColumnTextAt(1) + "\n";
    db->finalize();
    return text;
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
  EXPECT_EQ(form.LabelSent->text().toStdString(), "Τελευταία αποστολή: 2024-03-05 10:00:00");

  // The tree view shows the one record tree: the root, its first-level elements, the values.
  EXPECT_EQ(form.LabelCount->text().toStdString(), "Level 2, count 9");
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
  EXPECT_EQ(form.JsonTree().Rows().size(), 6u);
  EXPECT_TRUE(form.AnswerTree().Empty());

  // Statistics: lines by number, categories in the order met; the external id of the prepared XML.
  QStringList headers;
  for (int c = 0; c < form.ListViewStat->columnCount(); ++c) headers << form.ListViewStat->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers.join(",").toStdString(), "Line,Net #2,Vat #2,Net #1,Vat #1");
  EXPECT_EQ(form.ListViewStat->item(0, 0)->text().toStdString(), "1");
  EXPECT_EQ(form.ListViewStat->item(2, 1)->text().toStdString(), "20.00");
  EXPECT_EQ(form.ListViewStat->item(2, 3)->text().toStdString(), "100.00");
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

TEST_F(RecordFormTest, WhatOpensAndWhatDoesNot) {
  TMyRecordForm form;
  EXPECT_FALSE(Open(form, 2));
  EXPECT_TRUE(prompts.Asked("Διαφορετικό Agent Id!"));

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
  rid = SeedRecord(*db, sSEEDRECORD{}, 2);
  Prop(rid, "invoiceHeader/aa", "5");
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
  ASSERT_TRUE(Open(form));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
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
  TWebForm& web = form.WebForm();
  std::string why;
  if (!WebEngineStarts(web, why)) GTEST_SKIP() << why;
  ASSERT_TRUE(form.PrepareHtmlForm(web)) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  web.resize(1100, 760);
  web.show();
  auto text = [&](const std::string& script) {
    QVariant value;
    EXPECT_TRUE(web.RunScript(script, &value)) << script;
    return value.toString().toStdString();
  };
  // The page's own script names the inputs with their property paths, as before a save.
  const std::string input = "nameInputs();function input(n){return document.querySelector('input[name=\"'+n+'\"]');}";
  EXPECT_EQ(text(input + "input('counterpart/name').value"), tricky);
  EXPECT_EQ(text(input + "input('invoiceDetails.2/netValue').value"), "20.00");
  EXPECT_EQ(text("document.querySelectorAll('script').length + ''"), "9");  // nothing injected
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
  text(input + "input('invoiceDetails.2/netValue').value='30.00';"
               "input('invoiceDetails.3/netValue').value='5.00';"
               "input('invoiceDetails.3/lineNumber').value='3';"
               "input('invoiceDetails.3/vatCategory').value='1 ΦΠΑ συντελεστής 24%';"
               "input('counterpart/address/street').value='Οδός & <Νέα>';");
  ServeEvents(1000);  // the browser paints after the last change
  SaveWindowPicture(web, "ostrel_html_edit_page");

  const int result = ResultAfter(web, [&] { web.RunScript("document.querySelector('.b-save').click()"); });
  ASSERT_EQ(result, QDialog::Accepted) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  EXPECT_TRUE(form.Saved) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  const std::string props = Properties();
  for (const std::string& expected :
       {"counterpart/name=" + tricky, std::string("counterpart/address/street=Οδός & <Νέα>"),
        std::string("invoiceDetails.1/netValue=100.00"), std::string("invoiceDetails.2/netValue=30.00"),
        std::string("invoiceDetails.3/netValue=5.00"), std::string("invoiceDetails.3/lineNumber=3"),
        std::string("invoiceDetails.3/vatCategory=1"), std::string("invoiceHeader/series=A B"),
        std::string("invoiceHeader/issueDate=2024-03-06")}) {
    EXPECT_NE(props.find(expected + "\n"), std::string::npos) << expected << "\n" << props;
  }
  EXPECT_EQ(props.find("invoiceDetails.4"), std::string::npos) << props;
  EXPECT_EQ(ValueOf(FindPath(form.DocumentTree(), "counterpart/name")), tricky);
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
  EXPECT_EQ(prompts.boxes[0], "You have pending data to save!\r\nClose anyway?");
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

}  // namespace
