/*
 * Runs cSENDFILEOSTREL::updateDB on hand-made e-lines against a test database and compares the
 * properties left in ctx.props, the stored ostrel and myprop rows and the reported errors. The
 * tests start from the same receipt and change what they are about, sometimes adding a small XML
 * document. The fixture prepares one company and a context whose agent must be chosen before
 * updateDB runs. The parameterised tests build their own database for each back end, because they
 * need groups of documents or a second intake on its own connection. Failures are provoked with
 * database triggers, so the rollback paths run for real.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "records/intake_context.h"
#include "tests/support/intake_db.h"

namespace {

// Gathers the text of the message boxes, one per line, so that a test can search for an error that
// went to a box and not to the log. It is shared by the tests of this file, so each user clears it
// first.
std::string gInsertBoxes;
int RecordInsertBox(void*, const std::string& text, const std::string&, unsigned) {
  gInsertBoxes += text + "\n";
  return 1;
}

// Validity steers FillProperties: with a valid issuer number the document's issuer element is not
// copied as the counterpart. By the AFM check digit, nine times 254 is 2286, which leaves 9 modulo
// 11, the last digit.
constexpr const char* kInsertAfm = "099999999";   // valid
// Must differ from kInsertAfm, as a counterpart number equal to the issuer's is replaced by
// 000000000. Its check sum is 1004, which leaves 3 modulo 11, the last digit.
constexpr const char* kInsertAfm2 = "123456783";  // valid

// A retail receipt of 10.00 at 24 % sent one by one.
cEDATA InsertReceipt() {
  cEDATA e;
  // Has to be the id the tests give to AddAgent, since the record is stored and looked up under
  // it.
  e.AGENTID = 3;
  e.FHMKEY = "ABC0001000100017_e.txt";
  e.DocDate = "2024-05-07";
  e.setPos(1, kInsertAfm);
  e.setPos(11, "17");
  // The amounts must agree with each other: 24 % of 10.00 is the 2.40 at position 17, and together
  // they give the 12.40 at position 21. updateDB judges the built document before storing it, so a
  // test that adds an amount adjusts the total too.
  e.setPos(12, "10.00");
  e.setPos(17, "2.40");
  e.setPos(21, "12.40");
  e.doc.PROC = 1;
  e.doc.MYDOCID = "11.1";
  e.doc.MYPAYTYPE = "3";
  e.doc.MYCLASSTYPE = "E3_561_003";
  e.doc.MYCLASSCTG = "category1_2";
  e.CpartCountry = "GR";  // the import profile's
  return e;
}

// Gives each test a new database with company 3 and one import profile, and a context ready for
// updateDB. Message boxes are caught by the hook, so an expected failure does not stop the run.
class RecordInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gInsertBoxes.clear();
    SetMsgBoxHook(RecordInsertBox);
    t.AddAgent(3, kInsertAfm, 1);
    // The loading street that a delivery document takes from the import profile when the company
    // does not use the device's branch.
    t.AddProfileRow(1, "LOADINGADDRSTREET", "Αποθήκη");
    // With this set, updateDB builds the XML before its transaction and stores it along with the
    // properties; the tests that read XMLTOSEND depend on it.
    ctx.buildXml = true;
    int devices = 0;
    // The company and profile rows must be in the database before this call. Afterwards agents
    // holds the company, without which updateDB gives up at once.
    ASSERT_TRUE(ctx.prepare(devices));
    ctx.agent = ctx.agents[0];
  }
  void TearDown() override {
    SetMsgBoxHook(nullptr);
    // The code map outlives the context, so entries left by one test would show up in the UBL
    // codes of the next.
    PeppolMap.clear();
  }
  // Reads the properties back through a connection of its own, so the result shows what reached
  // the database and not what ctx.props still holds in memory.
  PropertyMap Stored(int rid) {
    PropertyMap stored;
    cSQLITE3 own("test", t.Connection(), true);
    EXPECT_TRUE(ReadProperties(own, rid, stored));
    return stored;
  }

  // Declared before ctx because ctx points to its database: members are destroyed in reverse
  // order, so the context goes first.
  IntakeDb t;
  cSENDFILEOSTREL ctx{&t.Db(), 0, 0};
};

TEST_F(RecordInsertTest, RetailReceiptOneByOneGivesExactlyTheDocumentAndStoresIt) {
  cEDATA e = InsertReceipt();
  // Starts at 4 to show that updateDB adds one to the caller's count and does not set it.
  int newCount = 4;
  ASSERT_TRUE(ctx.updateDB(e, pugi::xml_node(), newCount));
  EXPECT_EQ(newCount, 5);
  const PropertyMap expected = {
      {"issuer/vatNumber", kInsertAfm},
      {"issuer/country", "GR"},
      {"issuer/branch", "0"},
      {"invoiceHeader/series", "0"},
      {"invoiceHeader/aa", "17"},
      {"invoiceHeader/issueDate", "2024-05-07"},
      {"invoiceHeader/invoiceType", "11.1"},
      {"invoiceHeader/currency", "EUR"},
      {"paymentMethods/paymentMethodDetails.1/type", "3"},
      {"paymentMethods/paymentMethodDetails.1/amount", "12.40"},
      {"invoiceDetails.1/lineNumber", "1"},
      {"invoiceDetails.1/netValue", "10.00"},
      {"invoiceDetails.1/vatCategory", "1"},
      {"invoiceDetails.1/vatAmount", "2.40"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_561_003"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_2"},
      {"invoiceDetails.1/incomeClassification.1/N1:amount", "10.00"},
      {"invoiceSummary/totalNetValue", "10.00"},
      {"invoiceSummary/totalVatAmount", "2.40"},
      {"invoiceSummary/totalWithheldAmount", "0.00"},
      {"invoiceSummary/totalFeesAmount", "0.00"},
      {"invoiceSummary/totalStampDutyAmount", "0.00"},
      {"invoiceSummary/totalOtherTaxesAmount", "0.00"},
      {"invoiceSummary/totalDeductionsAmount", "0.00"},
      {"invoiceSummary/totalGrossValue", "12.40"},
      {"invoiceSummary/incomeClassification.1/N1:classificationType", "E3_561_003"},
      {"invoiceSummary/incomeClassification.1/N1:classificationCategory", "category1_2"},
      {"invoiceSummary/incomeClassification.1/N1:amount", "10.00"},
  };
  // Compares the whole map, so a property too many fails just as a missing one does. The absence
  // of any counterpart entry is part of what is checked.
  EXPECT_EQ(ctx.props, expected);

  ASSERT_GT(ctx.RID, 0);
  EXPECT_EQ(Stored(ctx.RID), expected);
  const std::string where = " FROM ostrel WHERE RID=" + std::to_string(ctx.RID);
  // TAXORIG goes in as NULL when the context's value is below 1, and a NULL would turn the whole
  // concatenation into NULL, hence the COALESCE. KEY101 is bound as an empty text, which leaves
  // two bars side by side.
  EXPECT_EQ(t.Scalar("SELECT AGENTID || '|' || RECTYPE || '|' || FHMKEY || '|' "
                     "|| OWNOTHER || '|' || SUBMISSION || "
                     "'|' || KEY101 || '|' || COALESCE(TAXORIG, 'null')" +
                     where),
            "3|1|ABC0001000100017_e.txt|1|2024-05-07||null");
  EXPECT_NE(t.Scalar("SELECT CREDAYTIME" + where), "");
  const std::string xml = t.Scalar("SELECT XMLTOSEND" + where);
  EXPECT_NE(xml.find("<invoiceType>11.1</invoiceType>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<vatNumber>099999999</vatNumber>"), std::string::npos);
}

// With a TAXORIG other than 0, updateDB uses key101 instead of FHMKEY as the key that must be
// unique, and writes both values to the row.
TEST_F(RecordInsertTest, OriginAndKeyOfASubmission) {
  ctx.TAXORIG = 2;
  ctx.key101 = "K-77";
  cEDATA e = InsertReceipt();
  int n = 0;
  ASSERT_TRUE(ctx.updateDB(e, pugi::xml_node(), n));
  EXPECT_EQ(t.Scalar("SELECT KEY101 || '|' || TAXORIG FROM ostrel WHERE RID=" + std::to_string(ctx.RID)), "K-77|2");
}

// One row of the table below: a change to the standard receipt, an optional document and what
// ctx.props must then hold. Properties named in neither list are not checked.
struct HeaderCase {
  const char* name;
  // May be empty, in which case the receipt is used as it is.
  std::function<void(cEDATA&)> setup;
  // The text is wrapped in an invoice element before parsing. Null passes an empty node to
  // updateDB, as for a line without a document.
  const char* xml;  // inner XML of the document element, or null
  std::map<std::string, std::string> expected;
  std::vector<std::string> absent;
};

// The series cases follow two cuts, first at '#' and then at '['. "A#12" gives "A", while "#5"
// gives nothing and so becomes "0". Trimming only decides whether the series counts as empty, so "
// C " keeps its blanks.
const HeaderCase kHeaderCases[] = {
    {"series cut at #", [](cEDATA& e) { e.setPos(10, "A#12"); }, nullptr, {{"invoiceHeader/series", "A"}}, {}},
    {"series cut at [", [](cEDATA& e) { e.setPos(10, "B[7]"); }, nullptr, {{"invoiceHeader/series", "B"}}, {}},
    {"series only a marker", [](cEDATA& e) { e.setPos(10, "#5"); }, nullptr, {{"invoiceHeader/series", "0"}}, {}},
    {"series blank", [](cEDATA& e) { e.setPos(10, "  "); }, nullptr, {{"invoiceHeader/series", "0"}}, {}},
    {"series kept untrimmed", [](cEDATA& e) { e.setPos(10, " C "); }, nullptr, {{"invoiceHeader/series", " C "}}, {}},
    {"currency 0", [](cEDATA& e) { e.setPos(22, "0"); }, nullptr, {{"invoiceHeader/currency", "EUR"}}, {}},
    {"currency given", [](cEDATA& e) { e.setPos(22, "USD"); }, nullptr, {{"invoiceHeader/currency", "USD"}}, {}},
    {"delivery type has no currency",
     [](cEDATA& e) {
       // A delivery type skips the currency step altogether, so the USD set here must leave no
       // trace. Without a document there is no move purpose either, and 19 with its title is
       // filled in.
       e.doc.MYDOCID = "9.3";
       e.setPos(22, "USD");
     },
     nullptr,
     {{"invoiceHeader/movePurpose", "19"},
      {"invoiceHeader/otherMovePurposeTitle", "Ως αναγράφεται"},
      {"issuer/name", "Εταιρεία 3"},
      {"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/street", "Αποθήκη"}},
     {"invoiceHeader/currency", "invoiceHeader/isDeliveryNote"}},
    {"own number as counterpart",
     [](cEDATA& e) {
       e.doc.MYDOCID = "1.1";
       // The issuer's own number at position 2 is stored as 000000000, while country and branch
       // still come from the line.
       e.setPos(2, kInsertAfm);
       e.CpartCountry = "GR";
     },
     nullptr,
     {{"counterpart/vatNumber", "000000000"}, {"counterpart/country", "GR"}, {"counterpart/branch", "0"}},
     {}},
    {"valid counterpart keeps its number, XML names ignored",
     [](cEDATA& e) {
       e.doc.MYDOCID = "1.1";
       // For a valid number on a document that is no delivery note, the counterpart element is not
       // read, so the name in the XML must not appear.
       e.setPos(2, kInsertAfm2);
       e.CpartCountry = "GR";
       e.CpartBranch = 2;
     },
     "<counterpart><name>Άλλος</name></counterpart>",
     {{"counterpart/vatNumber", kInsertAfm2}, {"counterpart/branch", "2"}},
     {"counterpart/name"}},
    {"foreign counterpart takes the XML's party",
     [](cEDATA& e) {
       e.doc.MYDOCID = "1.2";
       // Not a valid AFM, so country, name and address are taken from the XML. DE replaces the GR
       // set from the line, and the empty street number becomes "0".
       e.setPos(2, "DE123");
       e.CpartCountry = "GR";
     },
     "<counterpart><country>DE</country><name>GmbH</name><address><street>Str</"
     "street><number></number>"
     "</address></counterpart>",
     {{"counterpart/vatNumber", "DE123"},
      {"counterpart/country", "DE"},
      {"counterpart/name", "GmbH"},
      {"counterpart/address/street", "Str"},
      {"counterpart/address/number", "0"}},
     {}},
    // A counterpart without a VAT number would have the document refused.
    {"retail type has no counterpart, not even an explicit name",
     [](cEDATA& e) {
       e.setPos(2, kInsertAfm2);
       // Explicit values are written after the parties, whatever the type. They do reach the
       // properties here, and are then removed with all other counterpart entries because no VAT
       // number stands beside them.
       e.setPos(33, "Ρητό όνομα");
       e.setPos(34, "Οδός");
     },
     nullptr,
     {},
     {"counterpart/vatNumber", "counterpart/country", "counterpart/branch", "counterpart/name",
      "counterpart/address/street"}},
    {"explicit counterpart values beside a VAT number stay",
     [](cEDATA& e) {
       e.doc.MYDOCID = "1.1";
       e.setPos(2, kInsertAfm2);
       e.setPos(33, "Ρητό όνομα");
     },
     nullptr,
     {{"counterpart/vatNumber", kInsertAfm2}, {"counterpart/name", "Ρητό όνομα"}},
     {}},
    {"explicit issuer values replace",
     [](cEDATA& e) {
       // Position 39 replaces the branch "0" that the line's own branch gave, as explicit values
       // are applied later and win.
       e.setPos(39, "4");
       e.setPos(40, "Όνομα");
     },
     nullptr,
     {{"issuer/branch", "4"}, {"issuer/name", "Όνομα"}},
     {}},
    {"self-billing device code",
     [](cEDATA& e) { e.setPos(9, "-763"); },
     nullptr,
     {{"invoiceHeader/selfPricing", "true"}},
     {}},
    {"delivery note flag on an invoice",
     [](cEDATA& e) {
       e.doc.MYDOCID = "1.1";
       e.IsDeliveryNote = true;
     },
     "<invoiceHeader><issueDate>2024-05-08</issueDate><movePurpose>1</"
     "movePurpose>"
     "<otherDeliveryNoteHeader><deliveryAddress><street> "
     "</street><postalCode/></deliveryAddress>"
     "</otherDeliveryNoteHeader></invoiceHeader>",
     {{"invoiceHeader/isDeliveryNote", "true"},
      {"invoiceHeader/issueDate", "2024-05-08"},
      {"invoiceHeader/movePurpose", "1"},
      {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/street", "Ως αναγράφεται"},
      {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/postalCode", "00000"},
      // The platform takes no address without its city: the parts left out get the stand-ins too.
      {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/number", "0"},
      {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/city", "Ως αναγράφεται"}},
     {"invoiceHeader/otherMovePurposeTitle"}},
    {"print lines, recipients and external id",
     nullptr,
     "<tax_externalId>X-1</tax_externalId><x_printheader><a>first</"
     "a><b>second</b></x_printheader>"
     "<x_recipients>a@b.gr</x_recipients>",
     {{"tax/externalId", "X-1"},
      {"x_printheader/printline.1", "first"},
      {"x_printheader/printline.2", "second"},
      {"x_recipients", "a@b.gr"}},
     {"Messages/type"}},
};

// All cases share one context and one FHMKEY, so the first stores the record and the later ones
// find it and still return true. That is enough here, since updateDB fills ctx.props and judges
// them before it looks the key up; the stored rows are not checked.
TEST_F(RecordInsertTest, HeaderAndPartiesFromTheLineAndDocument) {
  for (const HeaderCase& c : kHeaderCases) {
    cEDATA e = InsertReceipt();
    if (c.setup) c.setup(e);
    // Declared outside the block that loads it, because doc is only a handle into this document
    // and must not outlive it.
    pugi::xml_document xml;
    pugi::xml_node doc;
    if (c.xml) {
      ASSERT_TRUE(xml.load_string((std::string("<invoice>") + c.xml + "</invoice>").c_str())) << c.name;
      doc = xml.child("invoice");
    }
    int n = 0;
    ASSERT_TRUE(ctx.updateDB(e, doc, n)) << c.name << ": " << ctx.builtRefusal;
    for (const auto& [path, value] : c.expected) {
      const auto it = ctx.props.find(path);
      // Stops the test when the property is missing, since the next line reads through the
      // iterator.
      ASSERT_NE(it, ctx.props.end()) << c.name << ": " << path;
      EXPECT_EQ(it->second, value) << c.name << ": " << path;
    }
    for (const std::string& path : c.absent) EXPECT_EQ(ctx.props.count(path), 0u) << c.name << ": " << path;
  }
}

TEST_F(RecordInsertTest, SeriesCutIsWrittenBackAndSourceUntouched) {
  ctx.srcIndex = 7;
  cEDATA e = InsertReceipt();
  // The cut at '#' already leaves "A", so the cut at '[' finds nothing more. updateDB writes the
  // shortened series back into the caller's line, which is why it takes the line as a changeable
  // reference.
  e.setPos(10, "A#12[3]");
  int n = 0;
  ASSERT_TRUE(ctx.updateDB(e, pugi::xml_node(), n));
  EXPECT_EQ(e.pos(10), "A");
  EXPECT_EQ(ctx.srcIndex, 7);
}

TEST_F(RecordInsertTest, ProviderCompanyGetsUblCodes) {
  // The UBL codes are added only for the values 4 and 5.
  ctx.agent.OstrelDev = 5;
  PeppolMap[cPEPPOLKEY{0, "11.1"}] = "380";
  // The receipt's lines carry no unit, so their unit code is looked up under the empty text. No
  // measurementUnit property may arise from that.
  PeppolMap[cPEPPOLKEY{1, ""}] = "C62";
  PeppolMap[cPEPPOLKEY{2, "1"}] = "S";
  cEDATA e = InsertReceipt();
  // A second net amount, 5.00 with 0.65 VAT at 13 %, gives a second invoice line. The total
  // becomes 10.00 + 2.40 + 5.00 + 0.65 = 18.05.
  e.setPos(13, "5.00");
  e.setPos(18, "0.65");
  e.setPos(21, "18.05");
  int n = 0;
  ASSERT_TRUE(ctx.updateDB(e, pugi::xml_node(), n)) << ctx.builtRefusal;
  EXPECT_EQ(ctx.props["invoiceHeader/invoiceTypeUbl"], "380");
  for (const char* l : {"invoiceDetails.1", "invoiceDetails.2"}) {
    const std::string p(l);
    EXPECT_EQ(ctx.props[p + "/quantity"], "1");
    EXPECT_EQ(ctx.props.count(p + "/measurementUnit"), 0u);
    EXPECT_EQ(ctx.props[p + "/measurementUnitUbl"], "C62");
  }
  EXPECT_EQ(ctx.props["invoiceDetails.1/vatCategoryUbl"], "S");
  EXPECT_EQ(ctx.props["invoiceDetails.2/vatCategoryUbl"],
            "");                                    // category 2 has no match
  EXPECT_EQ(ctx.props.count("Messages/type"), 0u);  // no counterpart number
}

TEST_F(RecordInsertTest, WithoutCompaniesNothingIsTouched) {
  cSENDFILEOSTREL empty(&t.Db(), 0, 0);
  // The check for companies comes before FillProperties, which would clear the properties, so this
  // entry has to survive the call.
  empty.props["keep"] = "1";
  cEDATA e = InsertReceipt();
  int n = 0;
  EXPECT_FALSE(empty.updateDB(e, pugi::xml_node(), n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(empty.props.count("keep"), 1u);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 0);
  EXPECT_NE(t.LogText().find("No agents defined"), std::string::npos);

  // A missing database is noticed before the missing companies and is reported in a message box,
  // as there is nothing to write the log with.
  cSENDFILEOSTREL none(nullptr, 0, 0);
  EXPECT_FALSE(none.updateDB(e, pugi::xml_node(), n));
  EXPECT_NE(gInsertBoxes.find("cSENDFILEOSTREL::updateDB Database not initialized"), std::string::npos);
}

// The ostrel row is already inserted when the trigger refuses a property. RAISE(ABORT) undoes only
// the failing statement and leaves the transaction open, so the row disappears only because
// updateDB abandons the document.
TEST_F(RecordInsertTest, FailingPropertyInsertLeavesNoRowAndNoProperty) {
  t.ExecPlain(
      "CREATE TRIGGER refuse BEFORE INSERT ON myprop WHEN NEW.PNAME = "
      "'invoiceHeader/aa' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  cEDATA e = InsertReceipt();
  int n = 0;
  EXPECT_FALSE(ctx.updateDB(e, pugi::xml_node(), n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 0);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop"), 0);
  EXPECT_NE(gInsertBoxes.find("InsertProperties sql error"), std::string::npos);
  // The connection is usable afterwards.
  t.Exec("DROP TRIGGER refuse");
  // The same key can be stored now, which also shows that the failed attempt left no record behind
  // to be found.
  EXPECT_TRUE(ctx.updateDB(e, pugi::xml_node(), n));
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 1);
}

TEST_F(RecordInsertTest, FailingInsertOfTheRowIsLoggedAndRolledBack) {
  t.ExecPlain(
      "CREATE TRIGGER refuse BEFORE INSERT ON ostrel BEGIN SELECT "
      "RAISE(ABORT, 'no rows today'); END");
  cEDATA e = InsertReceipt();
  int n = 0;
  EXPECT_FALSE(ctx.updateDB(e, pugi::xml_node(), n));
  EXPECT_NE(t.LogText().find("Ostrel INSERT for ABC0001000100017_e.txt error:"), std::string::npos);
  // An open transaction here would catch the next document's work, so the failure path must have
  // ended it.
  EXPECT_FALSE(t.Db().inTransaction());
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop"), 0);
}

// With replaceRid set, updateDB skips the look-up and the insertion of a row: it deletes the
// record's properties, inserts the new ones and stores the new XML in one transaction.
TEST_F(RecordInsertTest, RecreateReplacesOnlyThePropertiesAndRebuildsTheXml) {
  cEDATA e = InsertReceipt();
  int n = 0;
  ASSERT_TRUE(ctx.updateDB(e, pugi::xml_node(), n));
  const int rid = ctx.RID;
  t.Exec("UPDATE ostrel SET XMLTOSEND='old' WHERE RID=" + std::to_string(rid));

  cEDATA again = InsertReceipt();
  // Key and date differ from the stored ones to show that recreation leaves the ostrel row's own
  // columns alone, while the changed number at position 11 must arrive in both the properties and
  // the XML.
  again.FHMKEY = "OTHER";
  again.DocDate = "2025-01-01";
  again.setPos(11, "99");
  ctx.replaceRid = rid;
  ASSERT_TRUE(ctx.updateDB(again, pugi::xml_node(), n)) << ctx.builtRefusal;
  EXPECT_EQ(ctx.RID, rid);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 1);
  const std::string where = " FROM ostrel WHERE RID=" + std::to_string(rid);
  EXPECT_EQ(t.Scalar("SELECT FHMKEY || '|' || SUBMISSION" + where), "ABC0001000100017_e.txt|2024-05-07");
  EXPECT_EQ(Stored(rid)["invoiceHeader/aa"], "99");
  // Equal sizes show that none of the earlier properties stayed behind.
  EXPECT_EQ(Stored(rid).size(), ctx.props.size());
  EXPECT_NE(t.Scalar("SELECT XMLTOSEND" + where).find("<aa>99</aa>"), std::string::npos);

  // A failed recreation keeps the old properties.
  t.ExecPlain(
      "CREATE TRIGGER refuse BEFORE INSERT ON myprop BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END");
  again.setPos(11, "100");
  // The old properties are deleted before the insert that fails, so finding 99 afterwards proves
  // that the deletion was rolled back with it.
  EXPECT_FALSE(ctx.updateDB(again, pugi::xml_node(), n));
  EXPECT_EQ(Stored(rid)["invoiceHeader/aa"], "99");
}

TEST_F(RecordInsertTest, XmlThatCannotBeBuiltLeavesTheStoredXml) {
  cEDATA e = InsertReceipt();
  int n = 0;
  ASSERT_TRUE(ctx.updateDB(e, pugi::xml_node(), n));
  const std::string where = " FROM ostrel WHERE RID=" + std::to_string(ctx.RID);
  t.Exec("UPDATE ostrel SET XMLTOSEND='earlier' WHERE RID=" + std::to_string(ctx.RID));
  // Put in after storing, so only the rebuild meets it. When the builder fails, updateXmlToSend
  // returns before its UPDATE and the column keeps its text.
  ctx.props["a/b/c/d/e/f"] = "six levels are more than the builder takes";
  ctx.updateXmlToSend();
  EXPECT_EQ(t.Scalar("SELECT XMLTOSEND" + where), "earlier");
}

// In a group, a document whose properties the back end refuses is undone alone, also when the server
// reports the refusal only at the release of the document's savepoint (its inserts went without
// waiting for the answer): the group's other documents are stored.
class RecordInsertGroupTest : public ::testing::TestWithParam<eDBBACKEND> {};

TEST_P(RecordInsertGroupTest, ADocumentRefusedLateIsUndoneAloneAndTheGroupCommits) {
  IntakeDb t(GetParam());
  if (!t.Available()) GTEST_SKIP() << t.Why();
  gInsertBoxes.clear();
  SetMsgBoxHook(RecordInsertBox);
  t.AddAgent(3, kInsertAfm, 1);
  if (GetParam() == eDBBACKEND::Server) {
    // The trigger finds the document through its ostrel row, which is inserted before the
    // properties. The last seven characters of the third key are "3_e.txt".
    ASSERT_EQ(RunServerSql(t.Connection(),
                           "CREATE FUNCTION no_third() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF (SELECT right(fhmkey "
                           "COLLATE \"C\", 7) FROM ostrel WHERE rid = NEW.rid) = '3_e.txt' THEN RAISE EXCEPTION 'third refused'; "
                           "END IF; RETURN NEW; END$$; CREATE TRIGGER no_third BEFORE INSERT ON myprop FOR EACH ROW "
                           "EXECUTE FUNCTION no_third()"),
              "");
  } else {
    // An underscore matches any character in LIKE, so '!' is made the escape to have it taken
    // literally.
    t.ExecPlain("CREATE TRIGGER no_third BEFORE INSERT ON myprop WHEN (SELECT FHMKEY FROM ostrel WHERE RID=NEW.RID) "
                "LIKE '%3!_e.txt' ESCAPE '!' BEGIN SELECT RAISE(ABORT, 'third refused'); END");
  }
  cSENDFILEOSTREL ctx{&t.Db(), 0, 0};
  int devices = 0;
  ASSERT_TRUE(ctx.prepare(devices));
  ctx.agent = ctx.agents[0];
  ASSERT_TRUE(ctx.beginGroup());
  int n = 0;
  for (int d = 1; d <= 5; ++d) {
    cEDATA e = InsertReceipt();
    e.FHMKEY = "ABC000100010001" + std::to_string(d) + "_e.txt";
    // Only the third document may fail, and its failure must not cost the group its transaction,
    // which the next line checks after each document.
    EXPECT_EQ(ctx.updateDB(e, pugi::xml_node(), n), d != 3) << d;
    EXPECT_FALSE(ctx.groupLost()) << d;
  }
  EXPECT_TRUE(ctx.commitGroup());
  // The count is raised only after the document's end has succeeded, so the refused one is not in
  // it, even when the refusal comes that late.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 4);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '%3!_e.txt' ESCAPE '!'"), 0);
  // No property may be left without its record, and the next check shows that each of the four
  // records has some.
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop WHERE RID NOT IN (SELECT RID FROM ostrel)"), 0);
  EXPECT_EQ(t.Count("SELECT COUNT(DISTINCT RID) FROM myprop"), 4);
  // A refused insert is reported by InsertProperties in a box, one at the document's end by
  // updateDB in the log, so both texts are searched.
  EXPECT_NE((t.LogText() + gInsertBoxes).find("third refused"), std::string::npos) << t.LogText() << gInsertBoxes;
  // On the server the refusal came at the savepoint's release, not from the insert itself.
  if (GetParam() == eDBBACKEND::Server) {
    EXPECT_EQ(gInsertBoxes.find("InsertProperties sql error"), std::string::npos) << gInsertBoxes;
  }
  SetMsgBoxHook(nullptr);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RecordInsertGroupTest, kBothBackEnds, BackEndName);

// The intake looks a document up before it builds it and stores it after. Storing need not look again only
// when both happen in one transaction that kept every other writer out: a record another intake stored in
// between, or one this intake stored since, is found and not stored twice.
class RecordInsertLookupTest : public ::testing::TestWithParam<eDBBACKEND> {};

TEST_P(RecordInsertLookupTest, ARecordStoredSinceTheLookUpIsFoundNotStoredTwice) {
  // The first two values let another intake store the document after the look-up, either between
  // two groups or with no group at all. The third has this intake store it itself within the
  // group, after which its earlier look-up no longer counts.
  enum eBETWEEN { kOtherIntakeAfterGroup, kOtherIntakeWithoutGroup, kThisIntakeInGroup };
  for (const eBETWEEN between : {kOtherIntakeAfterGroup, kOtherIntakeWithoutGroup, kThisIntakeInGroup}) {
    SCOPED_TRACE(static_cast<int>(between));
    IntakeDb t(GetParam());
    if (!t.Available()) GTEST_SKIP() << t.Why();
    t.AddAgent(3, kInsertAfm, 1);
    // The second intake needs its own connection, as its writes must come from a different
    // transaction.
    cSQLITE3 otherDb("other", t.Connection(), true);
    cSENDFILEOSTREL ctx{&t.Db(), 0, 0}, other{&otherDb, 0, 0};
    int devices = 0;
    ASSERT_TRUE(ctx.prepare(devices));
    ASSERT_TRUE(other.prepare(devices));
    ctx.agent = ctx.agents[0];
    other.agent = other.agents[0];
    cEDATA e = InsertReceipt();
    int n = 0, m = 0;
    const bool group = between != kOtherIntakeWithoutGroup;
    EXPECT_TRUE(!group || ctx.beginGroup());
    // Finds nothing, and the context may remember that absence. The updateDB call below must not
    // rely on it once the record has been stored.
    ASSERT_FALSE(ctx.findStoredRecord(3, e.FHMKEY, ""));
    if (between == kThisIntakeInGroup) {
      ASSERT_TRUE(ctx.updateDB(e, pugi::xml_node(), n));
    } else {
      // SQLite lets the other intake write only once this one's group is committed.
      EXPECT_TRUE(between != kOtherIntakeAfterGroup || ctx.commitGroup());
      ASSERT_TRUE(other.updateDB(e, pugi::xml_node(), m));
      EXPECT_TRUE(between != kOtherIntakeAfterGroup || ctx.beginGroup());
    }
    // True in all three cases, because finding the record already stored counts as success. The
    // counts tell the difference: only the call that stored it raised n or m, so their sum is 1.
    EXPECT_TRUE(ctx.updateDB(e, pugi::xml_node(), n));
    EXPECT_TRUE(!group || ctx.commitGroup());
    EXPECT_EQ(n + m, 1);
    EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY='" + e.FHMKEY + "'"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RecordInsertLookupTest, kBothBackEnds, BackEndName);

}  // namespace
