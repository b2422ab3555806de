// The editor's small commands without a window: search, caption texts, totals, the UID of stored
// properties, B2G values of another record and the exported columns.
#include "desktop/editor/editor_actions.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "desktop/desktop_test_support.h"
#include "desktop/editor/editor_test_support.h"
#include "records/platform_rules.h"
#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"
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
  EXPECT_NE(text.find("«Καθαρή Αξία» της γραμμής 1: «1.675» (1675 ή 1,675;)"), std::string::npos) << text;
  EXPECT_NE(text.find("«Ποσό Τελών» της γραμμής 2: «2,5 €»"), std::string::npos) << text;
}

// A field is named as the person sees it on the page: its caption and the line, payment or classification
// it belongs to, never the internal path.
TEST(EditorActions, AmountFieldsAreNamedByLineAndNotByPath) {
  const PropertyMap numbered = {{"invoiceDetails.2/lineNumber", "7"}};
  const struct {
    int recType;
    const char* path;
    const PropertyMap* props;
    const char* name;
  } cases[] = {
      {1, "invoiceDetails.2/netValue", nullptr, "«Καθαρή Αξία» της γραμμής 2"},
      {1, "invoiceDetails/netValue", nullptr, "«Καθαρή Αξία» της γραμμής 1"},
      {1, "invoiceDetails.2/netValue", &numbered, "«Καθαρή Αξία» της γραμμής 7"},
      {1, "invoiceDetails.2/incomeClassification.1/N1:amount", nullptr, "«Ποσό» του χαρακτηρισμού 1 της γραμμής 2"},
      {1, "paymentMethods/paymentMethodDetails.2/amount", nullptr, "«Αναλογούν Ποσό» της πληρωμής 2"},
      {1, "invoiceSummary/totalNetValue", nullptr, "«Σύνολο Καθαρής Αξίας»"},
      {1, "invoiceSummary/incomeClassification/N1:amount", nullptr, "«Ποσό» του χαρακτηρισμού των συνόλων"},
      {1, "no/such/path", nullptr, "«no/such/path»"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AmountFieldName(c.recType, c.path, c.props), c.name) << c.path;
  }
}

// A sound retail document of two lines; a bookkeeper corrects line 2's amounts and presses "Σύνολα": the
// document must still be one the platform takes. A line's only classification follows its net, the
// summary's classifications follow the lines, the only payment the gross; what cannot follow is named.
TEST(EditorActions, TotalsCarryTheClassificationsAndThePaymentAlong) {
  const PropertyMap sound = {
      {"issuer/vatNumber", "094019245"},
      {"issuer/country", "GR"},
      {"issuer/branch", "0"},
      {"invoiceHeader/series", "A"},
      {"invoiceHeader/aa", "120"},
      {"invoiceHeader/issueDate", "2024-05-02"},
      {"invoiceHeader/invoiceType", "11.1"},
      {"invoiceHeader/currency", "EUR"},
      {"paymentMethods/paymentMethodDetails/type", "3"},
      {"paymentMethods/paymentMethodDetails/amount", "3815.64"},
      {"invoiceDetails.1/lineNumber", "1"},
      {"invoiceDetails.1/netValue", "1779.25"},
      {"invoiceDetails.1/vatCategory", "1"},
      {"invoiceDetails.1/vatAmount", "427.02"},
      {"invoiceDetails.1/incomeClassification/N1:classificationType", "E3_561_003"},
      {"invoiceDetails.1/incomeClassification/N1:classificationCategory", "category1_1"},
      {"invoiceDetails.1/incomeClassification/N1:amount", "1779.25"},
      {"invoiceDetails.2/lineNumber", "2"},
      {"invoiceDetails.2/netValue", "1297.88"},
      {"invoiceDetails.2/vatCategory", "1"},
      {"invoiceDetails.2/vatAmount", "311.49"},
      {"invoiceDetails.2/incomeClassification/N1:classificationType", "E3_561_003"},
      {"invoiceDetails.2/incomeClassification/N1:classificationCategory", "category1_1"},
      {"invoiceDetails.2/incomeClassification/N1:amount", "1297.88"},
      {"invoiceSummary/incomeClassification/N1:classificationType", "E3_561_003"},
      {"invoiceSummary/incomeClassification/N1:classificationCategory", "category1_1"},
      {"invoiceSummary/incomeClassification/N1:amount", "3077.13"},
  };
  const auto judged = [](PropertyMap props) {
    std::ostringstream xml;
    EXPECT_TRUE(BuildRecordXml(1, props, xml));
    return doc_rules::BreachText(doc_rules::JudgePlatformXml(xml.str()));
  };
  {
    PropertyMap props = sound;
    std::vector<std::string> unbalanced;
    EXPECT_TRUE(RebuildTotals(props, &unbalanced).empty());
    EXPECT_TRUE(unbalanced.empty());
    ASSERT_EQ(judged(props), "");  // the document as it stood is sound
  }
  // The correction: line 2's net and VAT, typed the Greek way.
  const auto corrected = [&](const PropertyMap& extra) {
    PropertyMap props = sound;
    props["invoiceDetails.2/netValue"] = "1.675,70";
    props["invoiceDetails.2/vatAmount"] = "402,17";
    for (const auto& [path, value] : extra) props[path] = value;
    return props;
  };
  {
    PropertyMap props = corrected({});
    std::vector<std::string> unbalanced;
    EXPECT_TRUE(RebuildTotals(props, &unbalanced).empty());
    EXPECT_TRUE(unbalanced.empty()) << unbalanced.front();
    EXPECT_EQ(judged(props), "");
    EXPECT_EQ(props["invoiceDetails.2/incomeClassification/N1:amount"], "1675.70");
    EXPECT_EQ(props["invoiceSummary/incomeClassification/N1:amount"], "3454.95");
    EXPECT_EQ(props["paymentMethods/paymentMethodDetails/amount"], "4284.14");
  }
  // The summary with one classification per type and category: each takes its own lines' sum.
  {
    PropertyMap props = corrected({{"invoiceDetails.1/incomeClassification/N1:classificationType", "E3_561_001"},
                                   {"invoiceSummary/incomeClassification.1/N1:classificationType", "E3_561_001"},
                                   {"invoiceSummary/incomeClassification.1/N1:classificationCategory", "category1_1"},
                                   {"invoiceSummary/incomeClassification.1/N1:amount", "1779.25"},
                                   {"invoiceSummary/incomeClassification.2/N1:classificationType", "E3_561_003"},
                                   {"invoiceSummary/incomeClassification.2/N1:classificationCategory", "category1_1"},
                                   {"invoiceSummary/incomeClassification.2/N1:amount", "1297.88"}});
    props.erase("invoiceSummary/incomeClassification/N1:classificationType");
    props.erase("invoiceSummary/incomeClassification/N1:classificationCategory");
    props.erase("invoiceSummary/incomeClassification/N1:amount");
    std::vector<std::string> unbalanced;
    RebuildTotals(props, &unbalanced);
    EXPECT_TRUE(unbalanced.empty());
    EXPECT_EQ(props["invoiceSummary/incomeClassification.1/N1:amount"], "1779.25");
    EXPECT_EQ(props["invoiceSummary/incomeClassification.2/N1:amount"], "1675.70");
    EXPECT_EQ(judged(props), "");
  }
  // Two classifications on the corrected line and two payments: which share is whose is the bookkeeper's
  // to say. Both are named before the save, and the rest still follows.
  {
    PropertyMap props = corrected({{"invoiceDetails.2/incomeClassification.2/N1:classificationType", "E3_561_001"},
                                   {"invoiceDetails.2/incomeClassification.2/N1:classificationCategory", "category1_1"},
                                   {"invoiceDetails.2/incomeClassification.2/N1:amount", "297.88"},
                                   {"invoiceDetails.2/incomeClassification/N1:amount", "1000.00"},
                                   {"paymentMethods/paymentMethodDetails.2/type", "1"},
                                   {"paymentMethods/paymentMethodDetails.2/amount", "15.64"},
                                   {"paymentMethods/paymentMethodDetails/amount", "3800.00"}});
    std::vector<std::string> unbalanced;
    EXPECT_TRUE(RebuildTotals(props, &unbalanced).empty());
    ASSERT_EQ(unbalanced.size(), 2u);
    EXPECT_EQ(unbalanced[0], "«Λίστα Χαρακτηρισμών Εσόδων» της γραμμής 2: 1.297,88, ενώ η "
                             "«Καθαρή Αξία» είναι 1.675,70");
    EXPECT_EQ(unbalanced[1], "«Στοιχεία Πληρωμών» («Αναλογούν Ποσό»): 3.815,64, ενώ η «Συνολική Αξία» είναι 4.284,14");
    EXPECT_EQ(props["invoiceSummary/totalNetValue"], "3454.95");
  }
}

// A line's classification category changed on the edit page: the summary's classifications follow the lines
// by type and category, as their amounts do, so the document agrees with itself and the platform's books and
// ours count each category's own amount. A category typed into the summary itself against the lines is named.
TEST(EditorActions, TheSummaryClassificationsFollowTheCategoriesOfTheLines) {
  const PropertyMap stored = {
      {"issuer/vatNumber", "094019245"},
      {"issuer/country", "GR"},
      {"issuer/branch", "0"},
      {"counterpart/vatNumber", "094014201"},
      {"counterpart/country", "GR"},
      {"counterpart/branch", "0"},
      {"invoiceHeader/series", "A"},
      {"invoiceHeader/aa", "112"},
      {"invoiceHeader/issueDate", "2026-11-29"},
      {"invoiceHeader/invoiceType", "1.1"},
      {"invoiceHeader/currency", "EUR"},
      {"paymentMethods/paymentMethodDetails.1/type", "3"},
      {"paymentMethods/paymentMethodDetails.1/amount", "4857.57"},
      {"invoiceDetails.1/lineNumber", "1"},
      {"invoiceDetails.1/netValue", "2150.00"},
      {"invoiceDetails.1/vatCategory", "3"},
      {"invoiceDetails.1/vatAmount", "129.00"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_561_001"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_1"},
      {"invoiceDetails.1/incomeClassification.1/N1:amount", "2150.00"},
      {"invoiceDetails.2/lineNumber", "2"},
      {"invoiceDetails.2/netValue", "2079.49"},
      {"invoiceDetails.2/vatCategory", "1"},
      {"invoiceDetails.2/vatAmount", "499.08"},
      {"invoiceDetails.2/incomeClassification.1/N1:classificationType", "E3_561_001"},
      {"invoiceDetails.2/incomeClassification.1/N1:classificationCategory", "category1_1"},
      {"invoiceDetails.2/incomeClassification.1/N1:amount", "2079.49"},
      {"invoiceSummary/totalNetValue", "4229.49"},
      {"invoiceSummary/totalVatAmount", "628.08"},
      {"invoiceSummary/totalWithheldAmount", "0.00"},
      {"invoiceSummary/totalFeesAmount", "0.00"},
      {"invoiceSummary/totalStampDutyAmount", "0.00"},
      {"invoiceSummary/totalOtherTaxesAmount", "0.00"},
      {"invoiceSummary/totalDeductionsAmount", "0.00"},
      {"invoiceSummary/totalGrossValue", "4857.57"},
      {"invoiceSummary/incomeClassification.1/N1:classificationType", "E3_561_001"},
      {"invoiceSummary/incomeClassification.1/N1:classificationCategory", "category1_1"},
      {"invoiceSummary/incomeClassification.1/N1:amount", "4229.49"},
  };
  ASSERT_TRUE(DocumentFaults(stored).empty()) << DocumentFaults(stored).front().english;
  const std::string summary = "invoiceSummary/incomeClassification";
  const auto category = [](int line) {
    return "invoiceDetails." + std::to_string(line) + "/incomeClassification.1/N1:classificationCategory";
  };
  using tSUMMARY = std::map<std::string, std::string>;  // category -> amount
  const struct {
    const char* what;
    PropertyMap typed;
    tSUMMARY expected;       // the summary's classifications after «Εφαρμογή»
    const char* problem;     // what is named instead; null: none
  } cases[] = {
      {"line 2 to another category", {{category(2), "category1_2"}},
       {{"category1_1", "2150.00"}, {"category1_2", "2079.49"}}, nullptr},
      {"picked with its description", {{category(2), "category1_2 Έσοδα από Πώληση Αγαθών"}},
       {{"category1_1", "2150.00"}, {"category1_2", "2079.49"}}, nullptr},
      {"both lines to another category", {{category(1), "category1_2"}, {category(2), "category1_2"}},
       {{"category1_2", "4229.49"}}, nullptr},
      {"unchanged", {}, {{"category1_1", "4229.49"}}, nullptr},
      {"the summary's category typed against the lines", {{summary + ".1/N1:classificationCategory", "category1_3"}},
       {}, "ενώ οι χαρακτηρισμοί των συνόλων ακολουθούν τις γραμμές"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PropertyMap read = stored;
    for (const auto& [path, value] : c.typed) read[path] = value;
    const std::vector<std::string> problems = CarryTypedAmounts(read, stored, c.typed);
    if (c.problem) {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
      EXPECT_NE(problems[0].find("«category1_3»"), std::string::npos) << problems[0];
      continue;
    }
    ASSERT_TRUE(problems.empty()) << problems.front();
    tSUMMARY found;
    for (const auto& [path, value] : read) {
      if (path.rfind(summary, 0) != 0 || path.find("classificationCategory") == std::string::npos) continue;
      const std::string entry = path.substr(0, path.rfind('/'));
      found[value.substr(0, value.find(' '))] = read[entry + "/N1:amount"];
      EXPECT_EQ(read[entry + "/N1:classificationType"], "E3_561_001");
    }
    EXPECT_EQ(found, c.expected);
    // The document as it would be stored agrees with itself, for the rule book and for the platform's stand-in.
    PropertyMap kept;
    for (const auto& [path, value] : read) kept[path] = value.substr(0, value.find(' '));
    EXPECT_TRUE(DocumentFaults(kept).empty()) << DocumentFaults(kept).front().english;
    std::ostringstream xml;
    ASSERT_TRUE(BuildRecordXml(1, kept, xml));
    EXPECT_EQ(doc_rules::BreachText(doc_rules::JudgePlatformXml(xml.str())), "");
  }
  // "Σύνολα" makes the same summary.
  PropertyMap props = stored;
  props[category(2)] = "category1_2";
  std::vector<std::string> unbalanced;
  EXPECT_TRUE(RebuildTotals(props, &unbalanced).empty());
  EXPECT_TRUE(unbalanced.empty());
  EXPECT_EQ(props[summary + ".1/N1:amount"], "2150.00");
  EXPECT_EQ(props[summary + ".2/N1:classificationCategory"], "category1_2");
  EXPECT_EQ(props[summary + ".2/N1:amount"], "2079.49");
}

// What the edit page refuses of a value that reads: a sign, more than two decimals in a money field, and
// only where the value is new; quantities and rates keep their decimals.
TEST(EditorActions, SignsAndThirdDecimalsTypedAreRefusedByName) {
  const struct {
    const char* path;
    const char* typed;
    const char* before;  // stored before the edit; null: not there
    const char* reason;  // null: taken
  } cases[] = {
      {"invoiceDetails.2/netValue", "-12,50", "1297.88", "η πλατφόρμα δεν δέχεται αρνητικό ποσό"},
      {"invoiceDetails.2/netValue", "0,005", "1297.88", "η πλατφόρμα δέχεται έως δύο δεκαδικά ψηφία"},
      {"paymentMethods/paymentMethodDetails/amount", "10,001", nullptr, "η πλατφόρμα δέχεται έως δύο δεκαδικά ψηφία"},
      {"invoiceDetails.2/netValue", "1,500", "1297.88", nullptr},
      {"invoiceDetails.2/netValue", "1.675,70", "1297.88", nullptr},
      {"invoiceDetails.2/netValue", "-3.00", "-3.00", nullptr},  // stored so by an earlier build: not typed now
      {"invoiceDetails.2/quantity", "0,005", "1", nullptr},
      {"invoiceHeader/exchangeRate", "1,12345", nullptr, nullptr},
      {"invoiceDetails.2/quantity", "-1", "1", "η πλατφόρμα δεν δέχεται αρνητικό ποσό"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.typed);
    const PropertyMap typed = {{c.path, c.typed}};
    PropertyMap read = typed;
    EXPECT_TRUE(ReadAmountFields(1, read).empty());
    PropertyMap before;
    if (c.before) before[c.path] = c.before;
    const std::vector<sAMOUNTFIELD> refused = RefusedAmounts(1, read, typed, before);
    if (!c.reason) {
      EXPECT_TRUE(refused.empty());
      if (std::string(c.typed) == "1,500") {
        EXPECT_EQ(read[c.path], "1.50");
      }
      continue;
    }
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].reason, c.reason);
    const std::string text = AmountFieldsText(1, "Δεν αποθηκεύτηκε.", refused);
    EXPECT_NE(text.find(AmountFieldName(1, c.path) + ": «" + c.typed + "» (" + c.reason + ")"), std::string::npos)
        << text;
  }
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
