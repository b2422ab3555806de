// Totals of records of the list on a seeded records database, on both back ends: cancellations against
// their invoices, classification lines, the order of the keys and the page itself.
#include "desktop/mainwindow/list_totals.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "desktop/common/text_number.h"
#include "desktop/editor/edit_rules.h"
#include "desktop/editor/editor_actions.h"
#include "desktop/editor/record_save.h"
#include "desktop/mainwindow/list_reports_test_support.h"
#include "desktop/mainwindow/list_stats.h"
#include "desktop/mainwindow/record_list_query.h"
#include "qtcommon/scripted_prompts.h"
#include "records/device_cancel.h"
#include "records/xml_builder.h"
#include "tests/support/greek_locale.h"
#include "tests/support/records_db.h"

namespace {

class ListTotalsTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);
    AddCompany(2, 0);
  }
  // An invoice of company 1 with its totals and one classification line per {category, type, amount}.
  int Invoice(const std::string& type, const std::string& net, const std::string& vat, const std::string& gross,
              const std::vector<std::array<std::string, 3>>& lines = {}, const std::string& mark = "",
              int agentId = 1) {
    const int rid = AddRecord(agentId, 1);
    Prop(rid, "invoiceHeader/invoiceType", type);
    Prop(rid, "invoiceSummary/totalNetValue", net);
    Prop(rid, "invoiceSummary/totalVatAmount", vat);
    Prop(rid, "invoiceSummary/totalGrossValue", gross);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string base = "invoiceSummary/incomeClassification." + std::to_string(i + 1) + "/N1:";
      Prop(rid, base + "classificationCategory", lines[i][0]);
      Prop(rid, base + "classificationType", lines[i][1]);
      Prop(rid, base + "amount", lines[i][2]);
    }
    if (!mark.empty()) Set(rid, "MARK", mark);
    return rid;
  }
  int Cancellation(const std::string& mark, int agentId = 1) {
    const int rid = AddRecord(agentId, 6);
    Set(rid, "XMLTOSEND", mark);
    return rid;
  }
  sLISTTOTALS Totals(const std::vector<int>& rids) {
    sLISTTOTALS totals;
    EXPECT_TRUE(ComputeListTotals(*db, rids, totals));
    return totals;
  }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    EXPECT_TRUE(db->prepare(sql));
    while (db->stepQuery()) out.push_back(db->getColumnTextAt(0));
    db->finalize();
    return out;
  }
  static double At(const tTOTALSMAP& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? -99999 : it->second;
  }
  // The same where nothing added is 0.
  static double Sum(const tTOTALSMAP& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
  }
};

TEST_P(ListTotalsTest, CancellationsSubtractTheInvoiceTheyCancel) {
  const int invoice = Invoice("1.1", "100.10", "24.02", "124.12", {{"category1_1", "E3_561_001", "100.10"}}, "400001");
  const int other = Invoice("2.1", "50.00", "12.00", "62.00", {{"category1_3", "E3_561_002", "50.00"}}, "400002");
  const int cancellation = Cancellation("400001");
  // A cancellation whose invoice is not in the database, and one of another company's invoice with the same
  // mark: neither finds an invoice of its own company.
  const int orphan = Cancellation("499999");
  Invoice("1.1", "7.00", "0.00", "7.00", {}, "400003", 2);
  const int foreign = Cancellation("400003");

  // An invoice and its own cancellation come to zero everywhere.
  sLISTTOTALS both = Totals({invoice, cancellation});
  EXPECT_EQ(both.count, 2);
  for (const char* path : {"invoiceSummary/totalNetValue", "invoiceSummary/totalVatAmount",
                           "invoiceSummary/totalGrossValue"})
    EXPECT_DOUBLE_EQ(Sum(both.summary, path), 0) << path;
  EXPECT_DOUBLE_EQ(Sum(both.invoiceTypes, "1.1"), 0);
  EXPECT_DOUBLE_EQ(Sum(both.categories, "category1_1"), 0);
  EXPECT_DOUBLE_EQ(Sum(both.types, "E3_561_001"), 0);
  const std::string page = BuildTotalsPage(both, 2024, 3, "/opt/qb");
  EXPECT_EQ(page.find("-0.00"), std::string::npos);

  // The same with the two far apart in a long selection (ids of no record between them): the statements take
  // the ids in parts, and the parts add up.
  std::vector<int> many = {invoice};
  for (int i = 0; i < 1200; ++i) many.push_back(900000 + i);
  many.push_back(cancellation);
  const sLISTTOTALS spread = Totals(many);
  EXPECT_EQ(spread.count, 2);
  EXPECT_DOUBLE_EQ(Sum(spread.summary, "invoiceSummary/totalGrossValue"), 0);
  EXPECT_DOUBLE_EQ(Sum(spread.types, "E3_561_001"), 0);

  // The invoice is out of its own list whether or not its cancellation is in it (the cancellation may lie in
  // another month); the cancellation itself adds nothing, as do those that find no invoice of their company.
  for (const std::vector<int>& rids : {std::vector<int>{invoice, other}, std::vector<int>{cancellation, other, orphan, foreign}}) {
    sLISTTOTALS alone = Totals(rids);
    EXPECT_EQ(alone.count, static_cast<int>(rids.size()));
    EXPECT_DOUBLE_EQ(At(alone.summary, "invoiceSummary/totalNetValue"), 50.00);
    EXPECT_DOUBLE_EQ(At(alone.summary, "invoiceSummary/totalGrossValue"), 62.00);
    EXPECT_DOUBLE_EQ(Sum(alone.invoiceTypes, "1.1"), 0);
    EXPECT_DOUBLE_EQ(At(alone.invoiceTypes, "2.1"), 50.00);
    EXPECT_DOUBLE_EQ(Sum(alone.categories, "category1_1"), 0);
    EXPECT_DOUBLE_EQ(At(alone.types, "E3_561_002"), 50.00);
  }
}

// The device cancels a sale with a cancelling document of its own, taken in as an invoice with the sale's
// amounts and linked to the sale through XFLAG; the platform's cancellation may follow. A cancelled sale
// counts once, as cancelled, whichever record says so, and the cancelling document adds nothing.
TEST_P(ListTotalsTest, ACancelledSaleCountsOnceWhicheverRecordCancelsIt) {
  const int standing = Invoice("1.1", "100.00", "24.00", "124.00", {{"category1_1", "E3_561_001", "100.00"}}, "400001");
  const int retail = Invoice("11.1", "50.00", "12.00", "62.00", {{"category1_95", "E3_561_003", "50.00"}}, "400002");
  // Cancelled on the device and on the platform.
  const int both = Invoice("1.1", "30.00", "7.20", "37.20", {{"category1_1", "E3_561_001", "30.00"}}, "400003");
  const int deviceOfBoth = Invoice("1.1", "30.00", "7.20", "37.20", {{"category1_1", "E3_561_001", "30.00"}});
  Set(deviceOfBoth, "XFLAG", both);
  const int platformOfBoth = Cancellation("400003");
  // Cancelled on the device only, its platform cancellation not made yet.
  const int deviceOnly = Invoice("1.1", "20.00", "4.80", "24.80", {}, "400004");
  const int deviceOfDeviceOnly = Invoice("1.1", "20.00", "4.80", "24.80");
  Set(deviceOfDeviceOnly, "XFLAG", deviceOnly);
  // A cancelling document whose sale was not found (or not examined yet): it stands for the sale.
  const int unlinkedSale = Invoice("11.1", "7.00", "1.68", "8.68", {}, "400005");
  const int unlinked = Invoice("11.1", "7.00", "1.68", "8.68");
  Set(unlinked, "XFLAG", -2);

  const sLISTTOTALS month = Totals({standing, retail, both, deviceOfBoth, platformOfBoth, deviceOnly,
                                    deviceOfDeviceOnly, unlinkedSale, unlinked});
  EXPECT_EQ(month.count, 9);
  EXPECT_DOUBLE_EQ(At(month.summary, "invoiceSummary/totalNetValue"), 150.00);
  EXPECT_DOUBLE_EQ(At(month.summary, "invoiceSummary/totalVatAmount"), 36.00);
  EXPECT_DOUBLE_EQ(At(month.summary, "invoiceSummary/totalGrossValue"), 186.00);
  EXPECT_DOUBLE_EQ(At(month.invoiceTypes, "1.1"), 100.00);
  EXPECT_DOUBLE_EQ(At(month.invoiceTypes, "11.1"), 50.00);
  EXPECT_DOUBLE_EQ(At(month.categories, "category1_1"), 100.00);
  EXPECT_DOUBLE_EQ(At(month.types, "E3_561_003"), 50.00);

  // The cancelling records add nothing, alone or together: the sale is out of its own list, where it counts
  // nothing whether or not they are in it.
  EXPECT_DOUBLE_EQ(Sum(Totals({deviceOfBoth}).summary, "invoiceSummary/totalNetValue"), 0);
  EXPECT_DOUBLE_EQ(Sum(Totals({platformOfBoth}).summary, "invoiceSummary/totalNetValue"), 0);
  EXPECT_DOUBLE_EQ(Sum(Totals({deviceOfBoth, platformOfBoth}).summary, "invoiceSummary/totalNetValue"), 0);
  EXPECT_DOUBLE_EQ(Sum(Totals({both, deviceOfBoth, platformOfBoth}).summary, "invoiceSummary/totalGrossValue"), 0);
  EXPECT_DOUBLE_EQ(Sum(Totals({both, deviceOnly, standing}).summary, "invoiceSummary/totalNetValue"), 100.00);
  // A link to another company's record is no link: the document stands for its sale.
  const int foreignSale = Invoice("1.1", "5.00", "1.20", "6.20", {}, "400006", 2);
  const int foreignLink = Invoice("1.1", "5.00", "1.20", "6.20");
  Set(foreignLink, "XFLAG", foreignSale);
  EXPECT_DOUBLE_EQ(At(Totals({foreignLink, standing}).summary, "invoiceSummary/totalNetValue"), 95.00);
}

// A cancelling document the intake could not link to its sale, while the sale was cancelled on the platform
// as well (by hand, from the records list): the sale counts once as cancelled, through its cancellation,
// whichever of the two records the selection holds. The document is paired with a sale of its company, type,
// totals and device, each sale with one document; a document without such a sale still stands for its own.
TEST_P(ListTotalsTest, AnUnlinkedCancellingDocumentOfAPlatformCancelledSaleCountsOnce) {
  const auto device = [&](int rid, const char* serial, const char* doc) {
    Set(rid, "FHMKEY", std::string(serial) + "0007" + doc + "_e.txt");
  };
  const int sale = Invoice("1.1", "40.00", "9.60", "49.60", {{"category1_1", "E3_561_001", "40.00"}}, "400010");
  device(sale, "QBX10000001", "0012");
  const int platform = Cancellation("400010");
  const int unlinked = Invoice("1.1", "40.00", "9.60", "49.60", {{"category1_1", "E3_561_001", "40.00"}});
  device(unlinked, "QBX10000001", "0013");
  Set(unlinked, "XFLAG", -2);
  // A second document of the same amounts finds no sale left to pair with, as does one of other amounts,
  // one of another device and one of another type: each stands for a sale of its own.
  const int second = Invoice("1.1", "40.00", "9.60", "49.60");
  Set(second, "XFLAG", -2);
  const int otherAmounts = Invoice("1.1", "41.00", "9.84", "50.84");
  Set(otherAmounts, "XFLAG", -1);
  const int otherSale = Invoice("2.1", "15.00", "3.60", "18.60", {}, "400011");
  device(otherSale, "QBX10000001", "0014");
  Cancellation("400011");
  const int otherDevice = Invoice("2.1", "15.00", "3.60", "18.60");
  device(otherDevice, "QBX10000002", "0015");
  Set(otherDevice, "XFLAG", -2);
  const int otherType = Invoice("11.1", "15.00", "3.60", "18.60");
  Set(otherType, "XFLAG", -3);

  struct Case {
    const char* what;
    std::vector<int> rids;
    double net;
  } cases[] = {
      {"sale, cancellation and document", {sale, platform, unlinked}, 0.00},
      {"cancellation and document, the sale in an earlier month", {platform, unlinked}, 0.00},
      {"the document alone, its cancellation elsewhere", {unlinked}, 0.00},
      {"sale and document, the cancellation elsewhere", {sale, unlinked}, 0.00},
      {"the sale alone, its cancellation elsewhere", {sale}, 0.00},
      {"two documents of one sale's amounts", {unlinked, second}, -40.00},
      {"documents of no cancelled sale", {otherAmounts, otherDevice, otherType}, -71.00},
  };
  for (const Case& c : cases) {
    const sLISTTOTALS totals = Totals(c.rids);
    const auto net = totals.summary.find("invoiceSummary/totalNetValue");  // none: nothing was added
    EXPECT_DOUBLE_EQ(net == totals.summary.end() ? 0.0 : net->second, c.net) << c.what;
    EXPECT_EQ(totals.count, static_cast<int>(c.rids.size())) << c.what;
  }
  const sLISTTOTALS all = Totals({sale, platform, unlinked});
  EXPECT_DOUBLE_EQ(Sum(all.summary, "invoiceSummary/totalGrossValue"), 0);
  EXPECT_DOUBLE_EQ(Sum(all.invoiceTypes, "1.1"), 0);
  EXPECT_DOUBLE_EQ(Sum(all.categories, "category1_1"), 0);
}

// A sale of 28/11 voided on the device on 01/12: the device's cancelling document lies in December, the
// platform's cancellation made from it in November (under the sale's date). The sale counts out once, in
// November, whichever records say so and in whichever order they were linked; until the document is linked
// it stands for the sale in December. The two months together always come to the standing sales, to the
// cent; the statistics count the sale as cancelled in its own month.
TEST_P(ListTotalsTest, ASaleCancelledInTheNextMonthCountsOutOnceWhateverTheOrderOfEvents) {
  const auto dated = [&](int rid, const std::string& day, const std::string& key) {
    Set(rid, "SUBMISSION", day);
    Set(rid, "FHMKEY", key);
    return rid;
  };
  // The cents of net, VAT and gross of a month's list, as the record list loads it.
  const auto month = [&](int m) {
    sRECLISTFILTER filter;
    EXPECT_TRUE(db->prepare(BuildRecordListSql(filter)));
    EXPECT_TRUE(db->bind(":AGENTID", 1));
    EXPECT_TRUE(db->bind(":OWNOTHER", 1));
    EXPECT_TRUE(db->bind(":YEAR", 2026));
    EXPECT_TRUE(db->bind(":MONTH", m));
    std::vector<int> rids;
    while (db->stepQuery()) rids.push_back(std::stoi(db->getColumnText("RID")));
    db->finalize();
    const sLISTTOTALS totals = Totals(rids);
    std::array<long long, 3> cents{};
    const char* paths[] = {"invoiceSummary/totalNetValue", "invoiceSummary/totalVatAmount",
                           "invoiceSummary/totalGrossValue"};
    for (int i = 0; i < 3; ++i) cents[i] = std::llround(Sum(totals.summary, paths[i]) * 100);
    return cents;
  };
  enum class eORDER { Unlinked, Linked, LinkedThenPlatform, PlatformThenUnlinked, PlatformByHand };
  struct Case {
    const char* what;
    eORDER order;
    std::array<long long, 3> november, december;  // cents
  } cases[] = {
      // Standing: November 1.000,00 / 240,00 / 1.240,00; December 10,00 / 2,40 / 12,40; the voided sale
      // 4.124,27 / 989,82 / 5.114,09.
      {"document not linked yet", eORDER::Unlinked, {512427, 122982, 635409}, {-411427, -98742, -510169}},
      {"document linked", eORDER::Linked, {100000, 24000, 124000}, {1000, 240, 1240}},
      {"linked, then the platform's cancellation", eORDER::LinkedThenPlatform, {100000, 24000, 124000}, {1000, 240, 1240}},
      {"cancelled on the platform by hand, the document never linked", eORDER::PlatformThenUnlinked,
       {100000, 24000, 124000}, {1000, 240, 1240}},
      {"cancelled on the platform by hand in December, no document", eORDER::PlatformByHand,
       {100000, 24000, 124000}, {1000, 240, 1240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db->exec("DELETE FROM myprop");
    db->exec("DELETE FROM ostrel");
    dated(Invoice("1.1", "1000.00", "240.00", "1240.00", {{"category1_1", "E3_561_001", "1000.00"}}, "400001"),
          "2026-11-02", "USER.1");
    const int sale = dated(Invoice("11.1", "4124.27", "989.82", "5114.09", {{"category1_95", "E3_561_003", "4124.27"}},
                                   "400064"),
                           "2026-11-28", "QBX1000000100300064_e.txt");
    dated(Invoice("11.1", "10.00", "2.40", "12.40", {}, "400070"), "2026-12-01", "QBX1000000100310001_e.txt");
    int document = 0;
    if (c.order != eORDER::PlatformByHand) {
      document = dated(Invoice("11.1", "4124.27", "989.82", "5114.09", {{"category1_95", "E3_561_003", "4124.27"}}),
                       "2026-12-01", "QBX1000000100310002_e.txt");
      Set(document, "XFLAG", kXFlagUnexamined);
    }
    if (c.order == eORDER::Linked || c.order == eORDER::LinkedThenPlatform) Set(document, "XFLAG", sale);
    if (c.order == eORDER::LinkedThenPlatform) {
      ASSERT_TRUE(CreateCancellation(*db, document));
    }
    if (c.order == eORDER::PlatformThenUnlinked || c.order == eORDER::PlatformByHand)
      dated(Cancellation("400064"), "2026-12-03", "CAN.400064");
    EXPECT_EQ(month(11), c.november);
    EXPECT_EQ(month(12), c.december);
    // The two months together: the standing sales, whatever the order.
    const std::array<long long, 3> both = {month(11)[0] + month(12)[0], month(11)[1] + month(12)[1],
                                           month(11)[2] + month(12)[2]};
    EXPECT_EQ(both, (std::array<long long, 3>{101000, 24240, 125240}));
    if (c.order != eORDER::Unlinked) {
      tMONTHSTATS stats;
      ReadStatistics(*db, {{1, "A"}}, stats);
      EXPECT_EQ(stats[202611][1].ownCancelled, 1);
      EXPECT_EQ(stats[202612][1].ownCancelled, 0);
    }
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_P(ListTotalsTest, ACancellationWithoutReferenceSubtractsNothing) {
  // Unsent invoices may carry an empty mark; an empty reference must not reach them.
  const int invoice = Invoice("1.1", "10.00", "2.40", "12.40");
  Set(invoice, "MARK", std::string());
  const int blank = Cancellation("");
  const sLISTTOTALS totals = Totals({invoice, blank});
  EXPECT_DOUBLE_EQ(At(totals.summary, "invoiceSummary/totalNetValue"), 10.00);
}

TEST_P(ListTotalsTest, ClassificationLinesKeysAndOrder) {
  const int a = Invoice("2.1", "10.00", "2.40", "12.40", {{"category1_3", "E3_561_001", "4,00"},
                                                          {"category1_3", "E3_561_002", "6.00"}});
  const int b = Invoice("11.1", "5.00", "1.20", "6.20");
  // A line without a repetition suffix is line 0 of its record; a leaf not known is ignored.
  Prop(b, "invoiceSummary/incomeClassification/N1:classificationCategory", "category1_95");
  Prop(b, "invoiceSummary/incomeClassification/N1:amount", "5.00");
  Prop(b, "invoiceSummary/incomeClassification/N1:id", "9");
  // Requests and classification records are not counted.
  const int request = AddRecord(1, 4);
  const sLISTTOTALS totals = Totals({a, b, request});
  EXPECT_EQ(totals.count, 2);
  EXPECT_DOUBLE_EQ(At(totals.categories, "category1_3"), 10.00);
  EXPECT_DOUBLE_EQ(At(totals.categories, "category1_95"), 5.00);
  EXPECT_DOUBLE_EQ(At(totals.types, ""), 5.00);  // the line without a type
  EXPECT_DOUBLE_EQ(At(totals.types, "E3_561_001"), 4.00);
  std::vector<std::string> order;
  for (const auto& [key, amount] : totals.invoiceTypes) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"11.1", "2.1"}));

  sLISTTOTALS none;
  EXPECT_FALSE(ComputeListTotals(*db, {request}, none));
}

TEST_P(ListTotalsTest, ThePageMatchesItsGoldenFileAndEscapesKeys) {
  const int a = Invoice("2.1", "10.00", "2.40", "12.40", {{"category1_3", "E3_561_001", "10.00"}});
  const int b = Invoice("11.1", "5.00", "1.20", "6.20", {{"category1_95", "E3_561_003", "5.00"}});
  // A key that is no code: shown as text, with no description.
  const int c = Invoice("<b>x&y</b>", "1.00", "0.24", "1.24");
  const sLISTTOTALS totals = Totals({a, b, c});
  const std::string page = BuildTotalsPage(totals, 2024, 3, "/opt/Quen brook");
  EXPECT_NE(page.find("<td>&lt;b&gt;x&amp;y&lt;/b&gt;</td><td></td>"), std::string::npos);
  EXPECT_NE(page.find("href=\"file:///opt/Quen%20brook/uservalue.css\""), std::string::npos);
  if (GetParam() == eDBBACKEND::File) ExpectGolden("totals_page.html", page);
}

TEST_P(ListTotalsTest, NothingToTotalBeepsAndOtherTypesShowNothing) {
  cSCRIPTEDPROMPTS prompts;
  std::string page;
  EXPECT_FALSE(MakeTotalsPage(*db, {}, 2024, 3, page));
  EXPECT_EQ(prompts.beeps, 1);
  EXPECT_FALSE(MakeTotalsPage(*db, {AddRecord(1, 5)}, 2024, 3, page));
  EXPECT_EQ(prompts.beeps, 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(page.empty());
  EXPECT_TRUE(MakeTotalsPage(*db, {Invoice("1.1", "1", "0", "1")}, 2024, 3, page));
  EXPECT_NE(page.find("<h4>Σύνολα 03/2024</h4>"), std::string::npos);
}

TEST_P(ListTotalsTest, ADatabaseErrorIsShownAndNoPageFollows) {
  const int rid = Invoice("1.1", "1", "0", "1");
  db->exec("DROP TABLE myprop");
  std::string page;
  EXPECT_FALSE(MakeTotalsPage(*db, {rid}, 2024, 3, page));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("myprop"), std::string::npos) << boxes[0];
  EXPECT_TRUE(page.empty());
}

// On a Greek desktop the C library reads "1945.51" as 1945 and writes 4250.44 as "4250,44". The editor's
// totals of a document (its "Σύνολα" and then its save) and a month's sums must come out the same, to the
// cent, as under the C locale.
TEST_P(ListTotalsTest, EditedTotalsAndTheMonthsSumsIgnoreTheProcessLocale) {
  struct sFIGURES {
    std::vector<std::string> stored;
    sLISTTOTALS totals;
    std::string page;
  };
  const auto figures = [&] {
    PropertyMap props = {{"invoiceHeader/series", "A"},          {"invoiceHeader/aa", "1"},
                         {"invoiceHeader/issueDate", "2024-03-05"}, {"counterpart/vatNumber", "145162313"},
                         {"counterpart/country", "GR"},            {"counterpart/branch", "0"},
                         {"invoiceHeader/invoiceType", "1.1"},     {"invoiceDetails.1/lineNumber", "1"},
                         {"invoiceDetails.1/netValue", "2266.20"}, {"invoiceDetails.1/vatAmount", "498.56"},
                         {"invoiceDetails.2/lineNumber", "2"},     {"invoiceDetails.2/netValue", "1984.24"},
                         {"invoiceDetails.2/vatAmount", "113.62"}};
    RebuildTotals(props);
    std::ostringstream xml;
    EXPECT_TRUE(BuildRecordXml(1, props, xml));
    cRECORDTREE tree;
    FillRecordTree(tree, xml.str(), 1);
    sEDITORCONTENT content;
    content.rid = AddRecord(1, 1);
    content.state = kStateNew;
    content.tree = &tree;
    EXPECT_TRUE(SaveInputData(*db, content));
    const std::vector<int> rids = {content.rid, Invoice("1.1", "1945.51", "466.92", "2412.43"),
                                   Invoice("2.1", "0.49", "0.12", "0.61")};
    sFIGURES f;
    f.stored = Column("SELECT PNAME || '=' || PVALUE FROM myprop WHERE RID=" + std::to_string(content.rid) +
                      " AND PNAME LIKE 'invoiceSummary/%' ORDER BY PNAME");
    f.totals = Totals(rids);
    f.page = BuildTotalsPage(f.totals, 2024, 3, "/opt/qb");
    db->exec("DELETE FROM myprop");
    db->exec("DELETE FROM ostrel");
    return f;
  };
  const sFIGURES plain = figures();
  EXPECT_EQ(plain.stored, (std::vector<std::string>{
                              "invoiceSummary/totalDeductionsAmount=0.00", "invoiceSummary/totalFeesAmount=0.00",
                              "invoiceSummary/totalGrossValue=4862.62", "invoiceSummary/totalNetValue=4250.44",
                              "invoiceSummary/totalOtherTaxesAmount=0.00", "invoiceSummary/totalStampDutyAmount=0.00",
                              "invoiceSummary/totalVatAmount=612.18", "invoiceSummary/totalWithheldAmount=0.00"}));
  EXPECT_EQ(ShownAmount(At(plain.totals.summary, "invoiceSummary/totalNetValue")), "6.196,44");
  EXPECT_EQ(ShownAmount(At(plain.totals.summary, "invoiceSummary/totalGrossValue")), "7.275,66");
  EXPECT_EQ(ShownAmount(At(plain.totals.invoiceTypes, "1.1")), "6.195,95");
  EXPECT_NE(plain.page.find(">6.196,44<"), std::string::npos);

  const cGREEKLOCALE greek;
  QB_REQUIRE_GREEK_LOCALE(greek);
  const sFIGURES underGreek = figures();
  EXPECT_EQ(underGreek.stored, plain.stored);
  EXPECT_EQ(underGreek.totals.summary, plain.totals.summary);
  EXPECT_EQ(underGreek.totals.invoiceTypes, plain.totals.invoiceTypes);
  EXPECT_EQ(underGreek.page, plain.page);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ListTotalsTest, kBothBackEnds, BackEndName);

}  // namespace
