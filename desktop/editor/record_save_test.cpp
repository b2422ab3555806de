// Saving the editor's document: the path and value rules, the size limit, one transaction that keeps the
// print properties and the external id, the B2G rows, the counterpart match, and the states that may not
// be changed.
#include "desktop/editor/record_save.h"

#include <gtest/gtest.h>

#include "desktop/editor/edit_rules.h"
#include "desktop/editor/editor_test_support.h"
#include "desktop/monitor/monitor_test_support.h"
#include "records/unanswered_tries.h"

namespace {

TEST(RecordSaveRules, ValueByType) {
  struct Case {
    const char* caption;
    const char* type;
    const char* stored;
  } cases[] = {
      {"3 Μετρητά", "paymentType", "3"},
      {"1.1 Τιμολόγιο Πώλησης", "invoiceType", "1.1"},
      {"Οδός Τρία Λόγια", "xs:string", "Οδός Τρία Λόγια"},
      {"ID 12 34", "xs:string;100", "ID 12 34"},
      {"2024-03-05 10:00", "xs:date", "2024-03-05"},
      {"  A  \t", "xs:string", "A"},
      {"12 34", "xs:int;4", "12"},
      {"", "xs:string", ""},
      {"x y", nullptr, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(PropertyValue(c.caption, c.type), c.stored) << c.caption;
}

PropertyMap Properties(const std::string& xml, int recType = 1) {
  cRECORDTREE tree;
  FillRecordTree(tree, xml, recType);
  PropertyMap props;
  EXPECT_TRUE(TreeToProperties(tree, props));
  return props;
}

TEST(RecordSaveRules, PathsWithRepetitionSuffixes) {
  const PropertyMap two = Properties(kInvoiceXml);
  EXPECT_EQ(two.at("invoiceDetails.1/netValue"), "100.00");
  EXPECT_EQ(two.at("invoiceDetails.2/netValue"), "20.00");
  EXPECT_EQ(two.at("invoiceDetails.2/vatCategory"), "2");
  EXPECT_EQ(two.at("invoiceHeader/series"), "A B");
  EXPECT_EQ(two.at("invoiceHeader/invoiceType"), "1.1");
  EXPECT_EQ(two.at("paymentMethods/paymentMethodDetails/type"), "3");
  EXPECT_EQ(two.at("counterpart/address/street"), "Οδός Τρία Λόγια");
  EXPECT_EQ(two.at("counterpart/country"), "CY");
  EXPECT_FALSE(two.contains("tax/externalId"));  // the schema does not show tax
  for (const auto& [path, value] : two) EXPECT_FALSE(value.empty()) << path;

  const PropertyMap one = Properties(
      "<InvoicesDoc><invoice><invoiceDetails><lineNumber>1</lineNumber></invoiceDetails>"
      "<invoiceHeader><correlatedInvoices>11</correlatedInvoices><correlatedInvoices>12</correlatedInvoices>"
      "<correlatedInvoices>13</correlatedInvoices></invoiceHeader></invoice></InvoicesDoc>");
  EXPECT_EQ(one, (PropertyMap{{"invoiceDetails/lineNumber", "1"},
                              {"invoiceHeader/correlatedInvoices.1", "11"},
                              {"invoiceHeader/correlatedInvoices.2", "12"},
                              {"invoiceHeader/correlatedInvoices.3", "13"}}));
}

// The stamp duty total goes by the platform's name; one stored by an earlier editor as
// "totalStampDutyamount" fills the same field and is saved under the platform's name.
TEST(RecordSaveRules, SummaryTotalsByThePlatformsNames) {
  for (const char* element : {"totalStampDutyAmount", "totalStampDutyamount"}) {
    const std::string xml = std::string("<InvoicesDoc><invoice><invoiceSummary><totalNetValue>1.00</totalNetValue><") +
                            element + ">0.50</" + element + "></invoiceSummary></invoice></InvoicesDoc>";
    const PropertyMap props = Properties(xml);
    const auto it = props.find("invoiceSummary/totalStampDutyAmount");
    ASSERT_NE(it, props.end()) << element;
    EXPECT_EQ(it->first, "invoiceSummary/totalStampDutyAmount");
    EXPECT_EQ(it->second, "0.50");
  }
}

TEST(RecordSaveRules, ARequestTreeIsNotSaved) {
  cBOXCATCHER boxes;
  cRECORDTREE tree;
  FillRecordTree(tree, "400001", 6);
  PropertyMap props;
  EXPECT_FALSE(TreeToProperties(tree, props));
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

class RecordSaveTest : public MonitorWindowTest {
 protected:
  void SetUp() override {
    MonitorWindowTest::SetUp();
    SeedCompany(*db, 1, "099999991", "Άλφα Α.Ε.", "");
    rid = SeedRecord(*db, sSEEDRECORD{}, 1);
    Prop(rid, "invoiceHeader/aa", "old");
    Prop(rid, "x_printheader/line1", "Κεφαλίδα");
    Prop(rid, "x_printlayout/form", "A4");
    Prop(rid, "x_recipients", "a@example.com");
    Prop(rid, "tax/externalId", "EXT-STORED");
    db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES(" + std::to_string(rid) + ", 'cpvCode', 'OLD')");
    Set(rid, "XMLTOSEND", std::string("<x/>"));
    Set(rid, "RETVAL", std::string("1"));
    Set(rid, "RETDATA", std::string("<error/>"));
    FillRecordTree(tree, kInvoiceXml, 1);
    content.rid = rid;
    content.state = kStateFailed;
    content.tree = &tree;
    content.b2gLoaded = true;
  }
  std::string PropValue(const std::string& name) {
    return Scalar("SELECT COALESCE(MAX(PVALUE), '') FROM myprop WHERE RID=" + std::to_string(rid) + " AND PNAME='" +
                  name + "'");
  }
  int PropCount() { return Count("SELECT COUNT(*) FROM myprop WHERE RID=" + std::to_string(rid)); }
  bool Save() { return SaveInputData(*db, content); }

  int rid = 0;
  cRECORDTREE tree;
  sEDITORCONTENT content;
};

TEST_F(RecordSaveTest, OneTransactionKeepsPrintPropertiesAndTheExternalId) {
  content.b2g[1] = "45000000";
  ASSERT_TRUE(Save());
  EXPECT_EQ(PropValue("invoiceHeader/aa"), "17");
  EXPECT_EQ(PropValue("invoiceDetails.2/netValue"), "20.00");
  EXPECT_EQ(PropValue("x_printheader/line1"), "Κεφαλίδα");
  EXPECT_EQ(PropValue("x_printlayout/form"), "A4");
  EXPECT_EQ(PropValue("x_recipients"), "a@example.com");
  // Nothing in the editor names an external id: the stored one stays.
  EXPECT_EQ(PropValue("tax/externalId"), "EXT-STORED");
  EXPECT_EQ(Scalar("SELECT GVALUE FROM myb2g WHERE RID=" + std::to_string(rid)), "45000000");
  EXPECT_TRUE(IsNull(rid, "XMLTOSEND"));
  EXPECT_TRUE(IsNull(rid, "RETVAL"));
  EXPECT_TRUE(IsNull(rid, "RETDATA"));
  const int after = PropCount();

  // A second save from the same tree writes the same rows; an external id from the XML replaces the stored.
  ASSERT_TRUE(Save());
  EXPECT_EQ(PropCount(), after);
  EXPECT_EQ(PropValue("tax/externalId"), "EXT-STORED");
  content.externalId = "EXT-NEW";
  ASSERT_TRUE(Save());
  EXPECT_EQ(PropValue("tax/externalId"), "EXT-NEW");

  // An empty grid deletes the B2G rows.
  content.b2g = {};
  ASSERT_TRUE(Save());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myb2g WHERE RID=" + std::to_string(rid)), 0);
}

// A document sent without an answer may be at the platform as it was sent: a save of an editor opened before
// it was set aside is refused with the reason, and the document that was sent stays as it was, set aside, so
// that the mark found on the platform is written onto that document only.
TEST_F(RecordSaveTest, ADocumentSentWithoutAnAnswerIsNotChanged) {
  Set(rid, "RETVAL", std::to_string(kRetvalTriedNoAnswer));
  Set(rid, "RETDATA", std::string(kTriedNoAnswer));
  const std::string aa = PropValue("invoiceHeader/aa");
  prompts.boxes.clear();
  EXPECT_FALSE(Save());
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0], RefusedChangeText(kStateTriedNoAnswer));
  EXPECT_EQ(PropValue("invoiceHeader/aa"), aa);
  EXPECT_EQ(Get(rid, "XMLTOSEND"), "<x/>");
  EXPECT_EQ(Get(rid, "RETVAL"), std::to_string(kRetvalTriedNoAnswer));
  EXPECT_EQ(Get(rid, "RETDATA"), kTriedNoAnswer);
}

// A save never drops what the editor had no field for: elements it does not know stay as stored, while
// every field it shows follows the tree.
TEST_F(RecordSaveTest, StoredElementsTheEditorDoesNotShowAreKept) {
  const std::pair<const char*, const char*> unshown[] = {
      {"invoiceHeader/futureElement", "F"},
      {"invoiceDetails.1/laterLineElement", "L"},
      {"counterpart/address", "text where elements belong"},
      {"otherSection/x", "O"},
  };
  for (const auto& [path, value] : unshown) Prop(rid, path, value);
  Prop(rid, "invoiceHeader/dispatchDate", "2024-01-01");  // a field of the editor, empty in the tree
  ASSERT_TRUE(Save());
  for (const auto& [path, value] : unshown) EXPECT_EQ(PropValue(path), value) << path;
  EXPECT_EQ(PropValue("invoiceHeader/aa"), "17");
  EXPECT_EQ(PropValue("invoiceHeader/dispatchDate"), "");
  const int after = PropCount();
  ASSERT_TRUE(Save());
  EXPECT_EQ(PropCount(), after);
}

// A text the platform sets no length for (an address's number) is kept up to 250 characters.
TEST_F(RecordSaveTest, ValuesUpTo250CharactersAreSaved) {
  cRECORDTREENODE* number = FindPath(tree, "counterpart/address/number");
  std::string value;
  for (int i = 0; i < 250; ++i) value += "Ω";  // characters, not bytes
  number->children.front()->caption = value;
  ASSERT_TRUE(Save()) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  EXPECT_EQ(PropValue("counterpart/address/number"), value);

  number->children.front()->caption = value + "x";
  EXPECT_FALSE(Save());
  EXPECT_TRUE(prompts.Asked("Πολύ μεγάλη τιμή για counterpart/address/number"));
  EXPECT_EQ(PropValue("counterpart/address/number"), value);

  number->children.front()->caption = "12";
  content.b2g[0] = value + "x";
  prompts.boxes.clear();
  EXPECT_FALSE(Save());
  EXPECT_TRUE(prompts.Asked("Πολύ μεγάλη τιμή για transmissionType"));
  EXPECT_EQ(PropValue("counterpart/address/number"), value);
}

// A document is stored only as the platform would take its values, whatever the editor was given: a street
// longer than the platform's 150 characters, or a Greek counterpart's VAT number with a wrong check digit, is
// named in the box and nothing is written, the foreign counterpart's match neither.
TEST_F(RecordSaveTest, ADocumentThePlatformWouldRefuseIsNotStored) {
  cRECORDTREENODE* street = FindPath(tree, "counterpart/address/street");
  street->children.front()->caption = std::string(151, 'S');
  EXPECT_FALSE(Save());
  EXPECT_TRUE(prompts.Asked("«Οδός» του λήπτη: έχει 151 χαρακτήρες, ενώ η πλατφόρμα δέχεται έως 150"));
  street->children.front()->caption = std::string(150, 'S');
  FindPath(tree, "counterpart/country")->children.front()->caption = "GR";
  FindPath(tree, "counterpart/vatNumber")->children.front()->caption = "145162314";
  prompts.boxes.clear();
  EXPECT_FALSE(Save());
  EXPECT_TRUE(prompts.Asked("«ΑΦΜ» του λήπτη: «145162314» δεν είναι έγκυρος ελληνικός ΑΦΜ"));
  EXPECT_EQ(PropValue("invoiceHeader/aa"), "old");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mymatch"), 0);
  EXPECT_EQ(Get(rid, "XMLTOSEND"), "<x/>");

  FindPath(tree, "counterpart/vatNumber")->children.front()->caption = "145162313";
  ASSERT_TRUE(Save()) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  EXPECT_EQ(PropValue("counterpart/vatNumber"), "145162313");
  EXPECT_EQ(PropValue("counterpart/address/street"), std::string(150, 'S'));
}

// A line's ship identity is saved under the schema's name, so the document the edit makes is taken; one
// stored earlier under the editor's old spelling is saved under the schema's name too, never twice.
TEST_F(RecordSaveTest, AShipsIdentityIsSavedAsTheSchemaNamesIt) {
  std::string xml = kInvoiceXml;
  const std::string firstLineEnd = "<vatAmount>24.00</vatAmount></invoiceDetails>";
  ASSERT_NE(xml.find(firstLineEnd), std::string::npos);
  xml.replace(xml.find(firstLineEnd), firstLineEnd.size(),
              "<vatAmount>24.00</vatAmount><dienergia><applicationId>X1</applicationId>"
              "<applicationDate>2024-03-01</applicationDate><shipId>S1</shipId></dienergia></invoiceDetails>");
  for (const bool storedBefore : {false, true}) {
    if (storedBefore)  // the first save's row, as the editor stored it before
      db->exec("UPDATE myprop SET PNAME='invoiceDetails.1/dienergia/shipID', PVALUE='S0' WHERE RID=" +
               std::to_string(rid) + " AND PNAME='invoiceDetails.1/dienergia/shipId'");
    FillRecordTree(tree, xml, 1);
    prompts.boxes.clear();
    ASSERT_TRUE(Save()) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
    // The names as stored, told apart by their case.
    const std::string where = " FROM myprop WHERE RID=" + std::to_string(rid) + " AND PNAME LIKE '%/dienergia/ship%'";
    EXPECT_EQ(Scalar("SELECT MAX(PNAME || '=' || PVALUE)" + where), "invoiceDetails.1/dienergia/shipId=S1");
    EXPECT_EQ(Count("SELECT COUNT(*)" + where), 1);
  }
}

TEST_F(RecordSaveTest, StatesThatMayNotBeEditedAreRefused) {
  for (int state : {kStateQueued, kStateAccepted}) {
    content.state = state;
    prompts.boxes.clear();
    EXPECT_FALSE(Save()) << state;
    EXPECT_EQ(prompts.boxes.size(), 1u);
  }
  EXPECT_EQ(PropValue("invoiceHeader/aa"), "old");

  // Opened editable, queued or accepted meanwhile: the row as it stands decides.
  content.state = kStateFailed;
  Set(rid, "ISREADY", 7);
  EXPECT_FALSE(Save());
  Set(rid, "ISREADY", std::nullopt);
  Set(rid, "MARK", std::string("400001"));
  EXPECT_FALSE(Save());
  EXPECT_EQ(PropValue("invoiceHeader/aa"), "old");
  EXPECT_EQ(Get(rid, "XMLTOSEND"), "<x/>");
  EXPECT_EQ(Scalar("SELECT GVALUE FROM myb2g WHERE RID=" + std::to_string(rid)), "OLD");
}

TEST_F(RecordSaveTest, B2GRowsAreLeftAloneAfterAFailedRead) {
  content.b2gLoaded = false;
  content.b2g[1] = "VALUES OF ANOTHER RECORD";
  ASSERT_TRUE(Save());
  EXPECT_EQ(Scalar("SELECT GVALUE FROM myb2g WHERE RID=" + std::to_string(rid)), "OLD");
  EXPECT_EQ(PropValue("invoiceHeader/aa"), "17");

  std::array<std::string, kB2GRows> rows;
  rows.fill("stale");
  db->exec("DELETE FROM myb2g");
  db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES(" + std::to_string(rid) + ", 'CPVCODE', 'upper')");
  ASSERT_TRUE(ReadB2GValues(*db, rid, rows));
  EXPECT_EQ(rows[1], "upper");  // names compare without case
  EXPECT_EQ(rows[0], "");
}

TEST_F(RecordSaveTest, AForeignCounterpartIsMatched) {
  ASSERT_TRUE(Save());
  EXPECT_EQ(Scalar("SELECT VALUE1 || '|' || VALUE2 FROM mymatch WHERE AGENTID=1 AND MYMODEL=0 AND MATCHSRC='CY10000001'"),
            "CY|Κύπρος Λτδ");
  FindPath(tree, "counterpart/name")->children.front()->caption = "Νέο όνομα";
  ASSERT_TRUE(Save());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mymatch"), 1);
  EXPECT_EQ(Scalar("SELECT VALUE2 FROM mymatch"), "Νέο όνομα");

  db->exec("DELETE FROM mymatch");
  FindPath(tree, "counterpart/country")->children.front()->caption = "GR";
  FindPath(tree, "counterpart/vatNumber")->children.front()->caption = "145162313";
  ASSERT_TRUE(Save()) << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mymatch"), 0);
}

}  // namespace
