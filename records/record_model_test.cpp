/*
 * Checks the record model in two layers. The plain tests cover type labels, the ordering of
 * PropertyMap and the flattening of XML through simple_walker, and need no database. The
 * RecordProperties cases run once per back end, write through InsertProperties, InsertB2Gdata or
 * direct SQL, and then compare row counts and what is read back. PeppolMap is shared by the whole
 * process, and UblValueMap leaves its own entries in it.
 */
#include "records/record_model.h"

#include <gtest/gtest.h>

#include "tests/support/records_db.h"

namespace {

// Traversal starts below the root element, so the root's name never appears in a path. The
// walker's strings are its own, which lets the result outlive doc.
PropertyMap Flatten(const char* xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml));
  simple_walker walker;
  doc.first_child().traverse(walker);
  return walker.props;
}

}  // namespace

TEST(RecordModel, RecTypeNames) {
  EXPECT_EQ(GetRecTypeName(1), "Παραστατικό");
  EXPECT_EQ(GetRecTypeName(2), "Χαρακτ.εσόδων");
  EXPECT_EQ(GetRecTypeName(3), "Χαρακτ.εξόδων");
  EXPECT_EQ(GetRecTypeName(4), "Ζήτηση παρ.τρίτων");
  EXPECT_EQ(GetRecTypeName(5), "Ζήτηση αποσταλέντων");
  EXPECT_EQ(GetRecTypeName(6), "Ακύρωση παραστατικού");
  EXPECT_EQ(GetRecTypeName(12), "Πληρωμή παραστατικού");
  // 7 is kRecDocumentLike: the enum knows it, yet it gets the same fallback text as a number
  // outside the enum.
  EXPECT_EQ(GetRecTypeName(7), "7# unknown type");
  EXPECT_EQ(GetRecTypeName(-3), "-3# unknown type");
}

TEST(RecordModel, EmptyRecordHolder) {
  const cMYRECORD r(42);
  EXPECT_EQ(r.RID, 42);
  EXPECT_EQ(r.RECTYPE, 0);
  EXPECT_TRUE(r.XMLTOSEND.empty());
  EXPECT_TRUE(r.JSONTOSEND.empty());
}

TEST(RecordModel, PropertyMapIgnoresCaseAndOrdersLinesAsText) {
  PropertyMap m;
  m["invoiceDetails.2/netValue"] = "2";
  m["invoiceDetails.10/netValue"] = "10";
  m["invoiceDetails.1/netValue"] = "1";
  m["counterpart/vatNumber"] = "c";
  // The subscript finds the existing entry and replaces its value alone. The key keeps its first
  // spelling, as the expected order shows.
  m["INVOICEDETAILS.1/NETVALUE"] = "one";  // same path, other case
  std::vector<std::string> order;
  for (const auto& [k, v] : m) order.push_back(k);
  const std::vector<std::string> expected = {"counterpart/vatNumber", "invoiceDetails.1/netValue",
                                             "invoiceDetails.10/netValue", "invoiceDetails.2/netValue"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(m.at("invoicedetails.1/netvalue"), "one");
}

TEST(RecordModel, WalkerKeepsRepeatedLinesWithSuffix) {
  const PropertyMap p = Flatten(
      "<invoice><mark>7</mark><invoiceHeader><issueDate>2024-01-02</issueDate></invoiceHeader>"
      "<invoiceDetails><lineNumber>1</lineNumber></invoiceDetails>"
      "<invoiceDetails><lineNumber>2</lineNumber></invoiceDetails></invoice>");
  // Both invoiceDetails get a number, the first one too, while the single invoiceHeader gets none.
  const PropertyMap expected = {{"mark", "7"},
                                {"invoiceHeader/issueDate", "2024-01-02"},
                                {"invoiceDetails.1/lineNumber", "1"},
                                {"invoiceDetails.2/lineNumber", "2"}};
  // Map equality compares keys as plain strings, so the spelling of the paths is checked as well,
  // although look-ups ignore case.
  EXPECT_EQ(p, expected);
}

// Numbering is counted per parent: incomeClassification occurs twice below the line and is
// numbered there, but once below the summary, where it stays bare. The N1: prefix is simply part
// of the name.
TEST(RecordModel, WalkerNumbersEveryRepeatedLevel) {
  const PropertyMap p = Flatten(
      "<invoice>"
      "<paymentMethods><paymentMethodDetails><type>3</type><amount>10</amount></paymentMethodDetails>"
      "<paymentMethodDetails><type>5</type><amount>2.40</amount></paymentMethodDetails></paymentMethods>"
      "<invoiceDetails><lineNumber>1</lineNumber>"
      "<incomeClassification><N1:classificationType>E3_561_001</N1:classificationType>"
      "<N1:amount>5</N1:amount></incomeClassification>"
      "<incomeClassification><N1:classificationType>E3_561_002</N1:classificationType>"
      "<N1:amount>7</N1:amount></incomeClassification></invoiceDetails>"
      "<invoiceSummary><incomeClassification><N1:amount>12</N1:amount></incomeClassification>"
      "</invoiceSummary></invoice>");
  const PropertyMap expected = {
      {"paymentMethods/paymentMethodDetails.1/type", "3"},
      {"paymentMethods/paymentMethodDetails.1/amount", "10"},
      {"paymentMethods/paymentMethodDetails.2/type", "5"},
      {"paymentMethods/paymentMethodDetails.2/amount", "2.40"},
      {"invoiceDetails/lineNumber", "1"},
      {"invoiceDetails/incomeClassification.1/N1:classificationType", "E3_561_001"},
      {"invoiceDetails/incomeClassification.1/N1:amount", "5"},
      {"invoiceDetails/incomeClassification.2/N1:classificationType", "E3_561_002"},
      {"invoiceDetails/incomeClassification.2/N1:amount", "7"},
      {"invoiceSummary/incomeClassification/N1:amount", "12"},
  };
  EXPECT_EQ(p, expected);
}

TEST(RecordModel, WalkerTextRules) {
  // Elements holding only elements and empty elements give nothing; attributes are ignored;
  // CDATA gives its parent's path with "/"; a mixed element takes its first text.
  const PropertyMap p = Flatten(
      "<invoice a='1'><issuer><vatNumber>0999</vatNumber><name/></issuer>"
      "<note><![CDATA[x<y]]></note><mixed>first<b>in</b>second</mixed>"
      "<greek>Οδός Ερμού</greek></invoice>");
  // The CDATA text shows up twice: as the text of note, and under the CDATA node's own path, whose
  // last segment is empty because such a node has no name.
  const PropertyMap expected = {{"issuer/vatNumber", "0999"}, {"note", "x<y"}, {"note/", "x<y"},
                                {"mixed", "first"},           {"mixed/b", "in"}, {"greek", "Οδός Ερμού"}};
  EXPECT_EQ(p, expected);
}

// Sibling names are counted with case, so neither element gets a number; the two paths then meet
// as one key in the map.
TEST(RecordModel, WalkerKeepsFirstOfPathsThatDifferOnlyInCase) {
  const PropertyMap p = Flatten("<invoice><Mark>1</Mark><mark>2</mark></invoice>");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.begin()->second, "1");
}

namespace {

class RecordProperties : public RecordsDbBackEndsTest {};

// The n paths are distinct, and the Greek values also show that text beyond ASCII survives the
// round trip.
PropertyMap ManyProps(int n, const char* prefix) {
  PropertyMap p;
  for (int i = 1; i <= n; ++i) p[std::string(prefix) + std::to_string(i) + "/netValue"] = "Τιμή " + std::to_string(i);
  return p;
}

}  // namespace

// The sizes sit around the limit of 1000 rows per statement: 1000 fills one, 1001 needs a second
// for a single row, and 2001 needs three.
TEST_P(RecordProperties, InsertsInBatchesAndReadsBack) {
  // A second record with as many properties reuses the statement text: its rows carry its own id.
  for (int n : {1, 999, 1000, 1001, 2001, 1, 1001}) {
    SCOPED_TRACE(n);
    const int rid = AddRecord(1, kRecDocument);
    const PropertyMap props = ManyProps(n, "invoiceDetails.");
    ASSERT_EQ(InsertProperties(db.get(), rid, props), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM myprop WHERE RID=" + std::to_string(rid)), n);
    PropertyMap read;
    ASSERT_TRUE(ReadProperties(*db, rid, read));
    EXPECT_EQ(read, props);
  }
}

TEST_P(RecordProperties, B2GPairsGoToTheirOwnTable) {
  const int rid = AddRecord(1, kRecDocument);
  const PropertyMap pairs = ManyProps(1001, "g");
  ASSERT_EQ(InsertB2Gdata(db.get(), rid, pairs), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myb2g WHERE RID=" + std::to_string(rid)), 1001);
  // Counts the whole table, so a pair written to myprop under another record would show too.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprop"), 0);
  EXPECT_EQ(Scalar("SELECT GVALUE FROM myb2g WHERE GNAME='g7/netValue'"), "Τιμή 7");
}

TEST_P(RecordProperties, InsertFailures) {
  EXPECT_EQ(InsertProperties(nullptr, 1, {{"a", "b"}}), 0);
  EXPECT_EQ(InsertB2Gdata(nullptr, 1, {{"a", "b"}}), 0);
  EXPECT_EQ(InsertProperties(db.get(), 1, {}), 1);

  // The second batch hits an existing row: the first batch stays for the caller's transaction.
  const int rid = AddRecord(1, kRecDocument);
  // Batches follow the map's text order. Paths whose number begins with 1 come first, 1 + 10 + 100
  // + 1000 = 1111 of them, and 1999 is the last. It therefore falls in the second batch of 1000.
  ASSERT_EQ(InsertProperties(db.get(), rid, {{"invoiceDetails.1999/netValue", "x"}}), 1);
  EXPECT_EQ(InsertProperties(db.get(), rid, ManyProps(2000, "invoiceDetails.")), 0);
  // 1000 rows of the first batch plus the one inserted beforehand; the failed statement adds none.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprop WHERE RID=" + std::to_string(rid)), 1001);
}

TEST_P(RecordProperties, ReadKeepsWhatTheMapHeld) {
  const int rid = AddRecord(1, kRecDocument);
  ASSERT_EQ(InsertProperties(db.get(), rid, {{"issuer/vatNumber", "094019245"}}), 1);
  // One key matches the stored row apart from case and must take the new value; the other has no
  // row and must stay.
  PropertyMap p = {{"ISSUER/VATNUMBER", "old"}, {"x_recipients", "a@b.gr"}};
  ASSERT_TRUE(ReadProperties(*db, rid, p));
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p.at("issuer/vatNumber"), "094019245");
  EXPECT_EQ(p.at("x_recipients"), "a@b.gr");
}

TEST_P(RecordProperties, UblValueMap) {
  db->exec("INSERT INTO myublmatch (PGROUP, MYVALUE, UBLVALUE) VALUES (0, ' 1.1 ', ' 380 ')");
  db->exec("INSERT INTO myublmatch (PGROUP, MYVALUE, UBLVALUE) VALUES (1, 'τεμ', 'H87')");
  // Only a file can hold a group that is not a number.
  db->exec(std::string("INSERT INTO myublmatch (PGROUP, MYVALUE, UBLVALUE) VALUES (") +
           (BackEnd() == eDBBACKEND::File ? "'x'" : "0") + ", '5.1', '381')");
  db->exec("INSERT INTO myublmatch (PGROUP, MYVALUE, UBLVALUE) VALUES (3, '094019245', 'a@b.gr')");
  // An entry without a row in the table, to prove that the reload empties the map first.
  PeppolMap[{9, "stale"}] = "gone";
  ReadPeppolData(db.get());
  EXPECT_EQ(PeppolMap.size(), 4u);
  EXPECT_EQ(PeppolMap.count({9, "stale"}), 0u);
  // The blanks around both the stored code and its UBL value are trimmed.
  EXPECT_EQ(PeppolMap.at({0, "1.1"}), "380");
  EXPECT_EQ(PeppolMap.at({1, "ΤΕΜ"}), "H87");  // values compare without regard to case
  EXPECT_EQ(PeppolMap.at({0, "5.1"}), "381");   // a group that is not a number is group 0
  // The group is part of the key, so a value of group 0 is not found in group 1.
  EXPECT_EQ(PeppolMap.count({1, "1.1"}), 0u);

  const PeppolCompare less;
  EXPECT_TRUE(less({0, "zz"}, {1, "aa"}));
  EXPECT_TRUE(less({2, "ab"}, {2, "ABC"}));
  // Neither spelling is less than the other, which makes them one key for the map.
  EXPECT_FALSE(less({2, "AB"}, {2, "ab"}));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RecordProperties, kBothBackEnds, BackEndName);
