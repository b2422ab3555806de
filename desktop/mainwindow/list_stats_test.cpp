// Statistics per company and month and the retail counts on a seeded records database, on both back ends.
#include "desktop/mainwindow/list_stats.h"

#include <gtest/gtest.h>

#include "desktop/mainwindow/list_reports_test_support.h"
#include "tests/support/records_db.h"

namespace {

class ListStatsTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    for (int id = 1; id <= 4; ++id) AddCompany(id, 0);
  }
  // A record of the company on the day; mark: nullopt for NULL.
  int Rec(int agentId, int ownOther, const std::string& day, std::optional<std::string> mark) {
    const int rid = AddRecord(agentId, 1, ownOther);
    Set(rid, "SUBMISSION", day);
    Set(rid, "MARK", std::move(mark));
    return rid;
  }
  void SeedMonths() {
    Rec(1, 1, "2024-03-05", "400001");
    Rec(1, 1, "2024-03-31", "400002");
    Rec(1, 1, "2024-03-06", std::nullopt);
    Rec(1, 1, "2024-03-07", "");  // an empty mark waits
    Rec(1, 2, "2024-03-08", "400003");
    Rec(1, 3, "2024-03-09", std::nullopt);  // any side but own counts as received
    Rec(2, 1, "2024-04-01", "400004");
    for (int i = 0; i < 5; ++i) Rec(4, 1, "2024-03-10", "4100" + std::to_string(i));  // not in the grid
  }
  const tAGENTLIST grid = AgentListFromGrid({{"1", "Αλφα & Σία <ΑΕ>"}, {"2", "Beta"}, {"3", "Gamma"}});
};

TEST(ListStatsGrid, IdsFromTheGridRows) {
  const tAGENTLIST list = AgentListFromGrid({{" 2 ", "B"}, {"x", "not a number"}, {"2", "again"}, {"1", "A"}});
  EXPECT_EQ(list, (tAGENTLIST{{0, "not a number"}, {1, "A"}, {2, "B"}}));
}

TEST_P(ListStatsTest, CountsPerCompanyAndMonth) {
  SeedMonths();
  tMONTHSTATS stats;
  ReadStatistics(*db, grid, stats);
  ASSERT_EQ(stats.size(), 2u);
  const cDATA2& march = stats.at(202403).at(1);
  EXPECT_EQ(march.ownSent, 2);
  EXPECT_EQ(march.ownWaiting, 2);
  EXPECT_EQ(march.receivedSent, 1);
  EXPECT_EQ(march.receivedWaiting, 1);
  EXPECT_EQ(stats.at(202403).count(4), 0u);
  EXPECT_EQ(stats.at(202403).count(3), 0u);
  EXPECT_EQ(stats.at(202404).at(2).ownSent, 1);
}

// A record the platform answered without a mark is refused, not waiting; one claimed again, one whose
// provider answer is still awaited (RETVAL 101) and a request with its answer still wait.
TEST_P(ListStatsTest, RefusedRecordsAreCountedApart) {
  const struct {
    int ownOther, recType;
    std::optional<std::string> isReady, retval, retdata;
  } records[] = {
      {1, 1, std::nullopt, "1", "<ResponseDoc>Line 2: no VAT category</ResponseDoc>"},
      {1, 6, std::nullopt, "0", "<ResponseDoc>refused</ResponseDoc>"},
      {2, 1, "0", "1", "refused"},
      {1, 1, "7", "0", "<ResponseDoc/>"},
      {1, 1, std::nullopt, "101", "provider state"},
      {1, 1, std::nullopt, "1", ""},
      {1, 4, std::nullopt, "0", "<RequestedDoc/>"},
  };
  for (const auto& r : records) {
    const int rid = AddRecord(1, r.recType, r.ownOther);
    Set(rid, "SUBMISSION", "2024-05-02");
    Set(rid, "ISREADY", r.isReady);
    Set(rid, "RETVAL", r.retval);
    Set(rid, "RETDATA", r.retdata);
  }
  tMONTHSTATS stats;
  ReadStatistics(*db, grid, stats);
  const cDATA2& may = stats.at(202405).at(1);
  EXPECT_EQ(may.ownRefused, 2);
  EXPECT_EQ(may.receivedRefused, 1);
  EXPECT_EQ(may.ownWaiting, 4);
  EXPECT_EQ(may.ownSent + may.receivedSent + may.receivedWaiting, 0);
  const std::string page = BuildStatisticsPage(grid, stats, "/opt/qb");
  EXPECT_NE(page.find("<td>Απορρίφθηκαν</td><td class=\"num err\">2</td><td class=\"num err\">1</td>"),
            std::string::npos)
      << page;
}

// A sale cancelled by the platform's cancellation, by the device's cancelling document or by both counts
// once, as cancelled; the linked cancelling document is no record of its own, an unlinked one counts as the
// cancelled sale; the platform's cancellation is a record sent like any other.
TEST_P(ListStatsTest, ACancelledSaleCountsOnceAsCancelled) {
  Rec(1, 1, "2024-05-02", "400001");  // standing
  const int both = Rec(1, 1, "2024-05-03", "400002");
  Set(Rec(1, 1, "2024-05-04", std::nullopt), "XFLAG", both);
  const int platform = AddRecord(1, 6);
  Set(platform, "SUBMISSION", "2024-05-05");
  Set(platform, "XMLTOSEND", "400002");
  Set(platform, "MARK", "400003");
  const int deviceOnly = Rec(1, 1, "2024-05-06", std::nullopt);
  Set(Rec(1, 1, "2024-05-07", std::nullopt), "XFLAG", deviceOnly);
  Set(Rec(1, 1, "2024-05-08", std::nullopt), "XFLAG", -1);  // no recipient: never linked
  // Another company's cancellation with the same mark cancels nothing of company 1.
  const int foreign = AddRecord(2, 6);
  Set(foreign, "SUBMISSION", "2024-05-05");
  Set(foreign, "XMLTOSEND", "400001");
  tMONTHSTATS stats;
  ReadStatistics(*db, grid, stats);
  const cDATA2& may = stats.at(202405).at(1);
  EXPECT_EQ(may.ownSent, 2);  // the standing sale and the platform's cancellation
  EXPECT_EQ(may.ownWaiting, 0);
  EXPECT_EQ(may.ownCancelled, 3);
  EXPECT_EQ(may.OwnAll(), 5);
  const std::string page = BuildStatisticsPage(grid, stats, "/opt/qb");
  EXPECT_NE(page.find("<td>Ακυρωμένα</td><td class=\"num err\">3</td>"), std::string::npos) << page;
  EXPECT_NE(page.find(">05/2024</td>"), std::string::npos) << page;
}

// A cancelling document not linked to its sale, whose sale the platform cancelled too: one cancelled sale.
TEST_P(ListStatsTest, AnUnlinkedCancellingDocumentOfAPlatformCancelledSaleIsNotCountedAgain) {
  const auto totals = [&](int rid, const char* net) {
    Prop(rid, "invoiceHeader/invoiceType", "1.1");
    Prop(rid, "invoiceSummary/totalNetValue", net);
    Prop(rid, "invoiceSummary/totalVatAmount", "9.60");
    Prop(rid, "invoiceSummary/totalGrossValue", "49.60");
  };
  const int sale = Rec(1, 1, "2024-06-03", "400020");
  totals(sale, "40.00");
  const int platform = AddRecord(1, 6);
  Set(platform, "SUBMISSION", "2024-06-04");
  Set(platform, "XMLTOSEND", "400020");
  Set(platform, "MARK", "400021");
  const int unlinked = Rec(1, 1, "2024-06-05", std::nullopt);
  totals(unlinked, "40.00");
  Set(unlinked, "XFLAG", -2);
  // Another document of other amounts stands for a sale of its own.
  const int other = Rec(1, 1, "2024-06-06", std::nullopt);
  totals(other, "39.00");
  Set(other, "XFLAG", -2);
  tMONTHSTATS stats;
  ReadStatistics(*db, grid, stats);
  const cDATA2& june = stats.at(202406).at(1);
  EXPECT_EQ(june.ownCancelled, 2);
  EXPECT_EQ(june.ownSent, 1);  // the platform's cancellation
  EXPECT_EQ(june.OwnAll(), 3);
}

TEST_P(ListStatsTest, ThePageShowsACompanyWithoutDataAsEmptyCells) {
  SeedMonths();
  std::string page;
  ASSERT_TRUE(MakeStatisticsPage(*db, grid, page));
  EXPECT_TRUE(boxes.empty());
  // Company 2 has no records in March: empty counts and one empty total spanning both columns.
  const std::string march = page.substr(page.find("03/2024"), page.find("04/2024") - page.find("03/2024"));
  EXPECT_NE(march.find("<td>Σύνολο</td><td class=\"num tot\">4</td><td class=\"num tot\">2</td>"
                       "<td colspan=2 class=\"num tot\"></td><td colspan=2 class=\"num tot\"></td>"
                       "<td class=\"num tot vtot\">4</td><td class=\"num tot vtot\">2</td>"),
            std::string::npos)
      << march;
  EXPECT_NE(page.find("Εταιρία #1 Αλφα &amp; Σία &lt;ΑΕ&gt;"), std::string::npos);
  tMONTHSTATS stats;
  ReadStatistics(*db, grid, stats);
  if (GetParam() == eDBBACKEND::File) ExpectGolden("statistics_page.html", BuildStatisticsPage(grid, stats, "/opt/qb"));
}

TEST_P(ListStatsTest, AnEmptyGridRunsNoStatementAndGivesAnEmptyTable) {
  SeedMonths();
  tMONTHSTATS stats;
  // Nothing may reach the database: without its table any statement would fail.
  db->exec("DROP TABLE ostrel");
  EXPECT_NO_THROW(ReadStatistics(*db, {}, stats));
  EXPECT_TRUE(stats.empty());
  const std::string page = BuildStatisticsPage({}, stats, "/opt/qb");
  EXPECT_NE(page.find("<td colspan=2>Σύνολο</td></tr><tr></tr></thead><tbody></tbody></table>"), std::string::npos)
      << page;
}

TEST_P(ListStatsTest, RetailCountsWithAndWithoutMark) {
  const auto retail = [&](const char* type, std::optional<std::string> mark) {
    const int rid = Rec(1, 1, "2024-03-05", std::move(mark));
    Prop(rid, "invoiceHeader/invoiceType", type);
  };
  retail("11.1", "400001");
  retail("11.2", std::nullopt);
  retail("11.4", std::nullopt);
  retail("1.1", "400002");
  retail("1.1", std::nullopt);
  ShowRetailCounts(*db);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Λιανική: υποβλήθηκαν 1, δεν υποβλήθηκαν 2");
}

TEST_P(ListStatsTest, ADatabaseErrorIsShownInsteadOfThePage) {
  db->exec("DROP TABLE ostrel");
  std::string page;
  EXPECT_FALSE(MakeStatisticsPage(*db, grid, page));
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().find("ostrel"), std::string::npos) << boxes.back();
  EXPECT_TRUE(page.empty());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ListStatsTest, kBothBackEnds, BackEndName);

}  // namespace
