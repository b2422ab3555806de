// The editor's small commands without a window: search, caption texts, totals, the UID of stored
// properties, B2G values of another record and the exported columns.
#include "desktop/editor/editor_actions.h"

#include <gtest/gtest.h>

#include "desktop/desktop_test_support.h"
#include "desktop/editor/editor_test_support.h"
#include "tests/support/records_db.h"

namespace {

TEST(EditorActions, FindGoesDownOrUpFromTheSelectedNode) {
  cRECORDTREE tree;
  cRECORDTREENODE* root = tree.AddRoot("Root", kImgElement);  // 0
  root->AddChild("Alpha", kImgLeaf, nullptr)->AddChild("ΤΙΜΉ ένα", kImgValue, nullptr);  // 1, 2
  root->AddChild("beta", kImgLeaf, nullptr)->AddChild("alpha two", kImgValue, nullptr);  // 3, 4
  const std::vector<cRECORDTREENODE*> nodes = FlattenTree(tree);
  ASSERT_EQ(nodes.size(), 5u);
  struct sCASE {
    int start;
    const char* text;
    bool down;
    int found;
  } cases[] = {
      {-1, "alpha", true, 1},   // no selection: down starts at index 1
      {-1, "root", true, -1},   // ... so the first node is never found
      {-1, "alpha", false, -1},  // no selection: up finds nothing
      {1, "ALPHA", true, 4},
      {4, "alpha", true, -1},   // the last node: down finds nothing
      {4, "alpha", false, 1},   // up starts just before it
      {0, "τιμή", true, 2},     // Greek case folded, accents kept
      {0, "τιμη", true, -1},
  };
  for (const sCASE& c : cases) EXPECT_EQ(FindCaption(nodes, c.start, c.text, c.down), c.found) << c.text << c.start;
}

TEST(EditorActions, CaptionTexts) {
  const std::pair<const char*, const char*> copies[] = {
      {"statusCode = Success", "Success"}, {"no equals sign", "no equals sign"}, {"a=b=c", "b=c"}, {"x =  ", ""}};
  for (const auto& [caption, text] : copies) EXPECT_EQ(CaptionCopyText(caption), text) << caption;
  EXPECT_EQ(CaptionCopyText("v=" + std::string(5000, 'x')).size(), 4096u);
  const std::pair<const char*, const char*> urls[] = {
      {"qrUrl = https://example.com/q?1", "https://example.com/q?1"},
      {"u=http://a", "http://a"},
      {"u=ftp://a", ""},
      {"u=HTTPS://a", ""},
      {"https://no-equals", ""},
  };
  for (const auto& [caption, url] : urls) EXPECT_EQ(CaptionUrl(caption), url) << caption;
}

TEST(EditorActions, TotalsRebuiltFromTheLines) {
  struct sCASE {
    PropertyMap lines;
    PropertyMap expected;  // the summary values that must result
  } cases[] = {
      {{{"invoiceDetails.1/netValue", "10.5"}, {"invoiceDetails.2/netValue", "20"}},
       {{"invoiceSummary/totalNetValue", "30.50"}, {"invoiceSummary/totalVatAmount", "0.00"},
        {"invoiceSummary/totalWithheldAmount", "0.00"}, {"invoiceSummary/totalGrossValue", "30.50"}}},
      // Withheld and deductions lower the gross value, as the platform checks it.
      {{{"invoiceDetails/netValue", "100"}, {"invoiceDetails/withheldAmount", "5"},
        {"invoiceDetails/deductionsAmount", "10.00"}},
       {{"invoiceSummary/totalWithheldAmount", "5.00"}, {"invoiceSummary/totalDeductionsAmount", "10.00"},
        {"invoiceSummary/totalGrossValue", "85.00"}}},
      // Amounts typed the Greek way count and are written plainly; amounts deeper than a line's own do not;
      // other elements do not.
      {{{"invoiceDetails.7/vatAmount", "2,40"}, {"invoiceDetails.7/incomeClassification/amount", "50"},
        {"taxesTotals/taxes/taxAmount", "9"}, {"invoiceDetails.7/feesAmount", ""},
        {"invoiceDetails.8/stampDutyAmount", "1"}, {"invoiceDetails.8/otherTaxesAmount", "0.1"},
        {"invoiceDetails.9/netValue", "1.675,70"}},
       {{"invoiceSummary/totalVatAmount", "2.40"}, {"invoiceSummary/totalFeesAmount", "0.00"},
        {"invoiceSummary/totalNetValue", "1675.70"}, {"invoiceSummary/totalStampDutyAmount", "1.00"},
        {"invoiceSummary/totalGrossValue", "1679.20"}, {"invoiceDetails.7/vatAmount", "2.40"},
        {"invoiceDetails.9/netValue", "1675.70"}}},
  };
  for (const sCASE& c : cases) {
    PropertyMap props = c.lines;
    RebuildTotals(props);
    for (const auto& [path, value] : c.expected) EXPECT_EQ(props[path], value) << path;
    EXPECT_EQ(props.size(), c.lines.size() + 8);
  }
  // An existing summary entry spelt with another case is replaced, not doubled, and takes the platform's
  // spelling.
  PropertyMap props = {{"invoiceSummary/totalStampDutyamount", "99.00"}, {"invoiceDetails/stampDutyAmount", "2"}};
  RebuildTotals(props);
  EXPECT_EQ(props.at("invoiceSummary/totalStampDutyAmount"), "2.00");
  EXPECT_EQ(props.find("invoiceSummary/totalStampDutyAmount")->first, "invoiceSummary/totalStampDutyAmount");
  EXPECT_EQ(props.size(), 9u);
}

// A line amount that does not read whole is never summed in part: nothing changes and the fields are named.
TEST(EditorActions, TotalsRefuseAmountsThatDoNotReadWhole) {
  const PropertyMap lines = {{"invoiceDetails.1/netValue", "1.675"}, {"invoiceDetails.2/netValue", "63,60"},
                             {"invoiceDetails.2/feesAmount", "2,5 €"}, {"invoiceSummary/totalNetValue", "1739.19"}};
  PropertyMap props = lines;
  const std::vector<sAMOUNTFIELD> unread = RebuildTotals(props);
  EXPECT_EQ(props, lines);
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_EQ(unread[0].path, "invoiceDetails.1/netValue");
  EXPECT_EQ(unread[0].read.kind, eTYPEDAMOUNT::Ambiguous);
  EXPECT_EQ(unread[1].path, "invoiceDetails.2/feesAmount");
  EXPECT_EQ(unread[1].read.kind, eTYPEDAMOUNT::Unreadable);
  const std::string text = AmountFieldsText(1, "Τα σύνολα δεν υπολογίστηκαν.", unread);
  EXPECT_NE(text.find("«Καθαρή Αξία» (invoiceDetails.1/netValue): «1.675» (1675 ή 1,675;)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("«Ποσό Τελών» (invoiceDetails.2/feesAmount): «2,5 €»"), std::string::npos) << text;
}

// The amount fields of each record type by their schema, repetitions included; other fields are left.
TEST(EditorActions, AmountFieldsReadByTheSchema) {
  const struct {
    const char* path;
    const char* typed;
    const char* stored;  // what the map holds afterwards
    bool open;           // returned: ambiguous or no amount
  } cases[] = {
      {"invoiceDetails.2/netValue", "1.675,70", "1675.70", false},
      {"paymentMethods/paymentMethodDetails.2/amount", "2,5", "2.5", false},
      {"invoiceSummary/incomeClassification.1/N1:amount", "63,60", "63.60", false},
      {"invoiceHeader/exchangeRate", "1,12345", "1.12345", false},
      {"invoiceHeader/aa", "1,5", "1,5", false},
      {"issuer/address/number", "1.675", "1.675", false},
      {"invoiceDetails/quantity", "abc", "abc", true},
      {"invoiceDetails/vatAmount", "1.675", "1.675", true},
      {"invoiceDetails/deductionsAmount", "", "", false},
  };
  PropertyMap props;
  for (const auto& c : cases) props[c.path] = c.typed;
  const std::vector<sAMOUNTFIELD> open = ReadAmountFields(1, props);
  std::vector<std::string> expectedOpen;
  for (const auto& c : cases) {
    EXPECT_EQ(props.at(c.path), c.stored) << c.path;
    if (c.open) expectedOpen.push_back(c.path);
  }
  std::vector<std::string> openPaths;
  for (const sAMOUNTFIELD& f : open) openPaths.push_back(f.path);
  EXPECT_EQ(openPaths, expectedOpen);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].read.kind, eTYPEDAMOUNT::Unreadable);
  EXPECT_EQ(open[1].read.kind, eTYPEDAMOUNT::Ambiguous);
  // An expense record's classification amount.
  PropertyMap expense = {{"invoicesExpensesClassificationDetails.1/expensesClassificationDetailData.2/ecls:amount",
                          "1.000,00"}};
  EXPECT_TRUE(ReadAmountFields(3, expense).empty());
  EXPECT_EQ(expense.begin()->second, "1000.00");
}

class EditorActionsDb : public RecordsDbTest {};

TEST_F(EditorActionsDb, UidOfStoredPropertiesDigestsWindows1253Bytes) {
  SeedCompany(*db, 1, "099999991", "Άλφα", "");
  const int rid = SeedRecord(*db, sSEEDRECORD{}, 1);
  const int empty = SeedRecord(*db, sSEEDRECORD{}, 2);
  const std::pair<const char*, const char*> props[] = {
      {"issuer/vatNumber", "099999991"}, {"invoiceHeader/issueDate", "2024-03-05"}, {"issuer/branch", "0"},
      {"invoiceHeader/invoiceType", "1.1"}, {"invoiceHeader/series", "Α"}, {"invoiceHeader/aa", "17"},
      {"counterpart/name", "not part of it"}};
  for (const auto& [path, value] : props) SeedProperty(*db, rid, path, value);
  std::string uid, dbError;
  int code = 0;
  // "099999991-2024-03-05-0-1.1-Α-17" with the Greek capital alpha as the one byte 0xC1.
  ASSERT_TRUE(RecordUid(*db, rid, uid, dbError, code));
  EXPECT_EQ(uid, "1F8AA84F33DBB4CC60D53227684EF543D5051A8A");
  EXPECT_TRUE(dbError.empty()) << dbError;
  // No properties: five dashes.
  ASSERT_TRUE(RecordUid(*db, empty, uid, dbError, code));
  EXPECT_EQ(uid, "FB850EB0F808C252E819ACF127A5F3951C622D0E");
  // A missing series leaves its part empty.
  db->exec("DELETE FROM myprop WHERE PNAME='invoiceHeader/series'");
  ASSERT_TRUE(RecordUid(*db, rid, uid, dbError, code));
  EXPECT_EQ(uid, "AE7BC762EE1AEB0B22CF919354306A4C1EA3FE4C");
}

TEST_F(EditorActionsDb, B2GValuesAndExportColumns) {
  SeedCompany(*db, 1, "099999991", "Άλφα", "");
  const int rid = SeedRecord(*db, sSEEDRECORD{}, 1);
  const std::string r = std::to_string(rid);
  db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES(" + r + ", 'cpvCode', '45000000'), (" + r +
           ", 'budget/type', 'Τύπος')");
  const PropertyMap b2g = ReadB2GMap(*db, rid);
  EXPECT_EQ(b2g, (PropertyMap{{"cpvCode", "45000000"}, {"budget/type", "Τύπος"}}));
  EXPECT_TRUE(ReadB2GMap(*db, rid + 100).empty());

  db->exec("UPDATE ostrel SET XMLSENT='<x>Άλφα</x>' WHERE RID=" + r);
  EXPECT_EQ(ReadExportColumn(*db, "XMLSENT", rid), "<x>Άλφα</x>");
  EXPECT_EQ(ReadExportColumn(*db, "XMLTOSEND", rid), "");
  EXPECT_EQ(ReadExportColumn(*db, "XMLSENT", rid + 100), "");
  // Only the known columns reach the statement's text.
  EXPECT_THROW(ReadExportColumn(*db, "XMLSENT FROM ostrel; DROP TABLE ostrel; --", rid), std::invalid_argument);
  EXPECT_THROW(ReadExportColumn(*db, "RETDATA", rid), std::invalid_argument);
}

}  // namespace
