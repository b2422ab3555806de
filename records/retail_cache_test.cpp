#include "records/retail_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "records/edata.h"
#include "records/etxt_intake.h"
#include "records/intake_context.h"
#include "records/submission_checks.h"
#include "records/written_amount.h"
#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"
#include "tests/support/db_backends.h"
#include "tests/support/intake_clock.h"
#include "tests/support/intake_db.h"

namespace {

constexpr const char* kRetailAfm = "099999999";

// A receipt of company 3, branch 0: 10.00 net at 24 %, paid with type 3.
cEDATA Receipt(const std::string& date = "2024-05-07") {
  cEDATA e;
  e.AGENTID = 3;
  e.DocDate = date;
  e.setPos(1, kRetailAfm);
  e.setPos(12, "10.00");
  e.setPos(17, "2.40");
  e.setPos(21, "12.40");
  e.doc.PROC = 2;
  e.doc.MYDOCID = "11.1";
  e.doc.MYPAYTYPE = "3";
  e.doc.MYCLASSCTG = "category1_2";
  e.doc.MYCLASSTYPE = "E3_561_003";
  return e;
}

long long CentsOfText(const std::string& text) {
  sWRITTENAMOUNT a;
  return ReadWrittenAmount(text, a) ? static_cast<long long>(AmountAt(a, 2)) : -1;
}

class RetailCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = MyGlobal.ImportSources;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
    MyGlobal.ImportSources[0].LianSendMethod = 1;
  }
  void TearDown() override { MyGlobal.ImportSources = saved_; }

  PropertyMap Stored(int rid) {
    PropertyMap stored;
    cSQLITE3 own("test", t.Connection(), true);
    EXPECT_TRUE(ReadProperties(own, rid, stored));
    return stored;
  }
  int Summaries() { return t.Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1"); }

  std::vector<MYIMPORTSRC> saved_;
  IntakeDb t;
  cSENDFILEOSTREL ctx{&t.Db(), 0, 0};
};

TEST_F(RetailCacheTest, TwoReceiptsMakeOneSummary) {
  ctx.buildXml = true;
  ASSERT_TRUE(ctx.addToLianikiCache(Receipt(), 1));
  ASSERT_TRUE(ctx.addToLianikiCache(Receipt(), 1));
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(written, 1);
  const std::string key = std::string("3.0.") + kRetailAfm + ".2024-05-07.11.1";
  const PropertyMap expected = {
      {"issuer/vatNumber", kRetailAfm},
      {"issuer/country", "GR"},
      {"issuer/branch", "0"},
      {"invoiceHeader/series", "0"},
      {"invoiceHeader/aa", "1"},
      {"invoiceHeader/issueDate", "2024-05-07"},
      {"invoiceHeader/invoiceType", "11.1"},
      {"invoiceHeader/currency", "EUR"},
      {"paymentMethods/paymentMethodDetails.1/type", "3"},
      {"paymentMethods/paymentMethodDetails.1/amount", "24.80"},
      {"invoiceDetails.1/lineNumber", "1"},
      {"invoiceDetails.1/netValue", "20.00"},
      {"invoiceDetails.1/vatCategory", "1"},
      {"invoiceDetails.1/vatAmount", "4.80"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_561_003"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_2"},
      {"invoiceDetails.1/incomeClassification.1/N1:amount", "20.00"},
      {"invoiceSummary/totalNetValue", "20.00"},
      {"invoiceSummary/totalVatAmount", "4.80"},
      {"invoiceSummary/totalWithheldAmount", "0.00"},
      {"invoiceSummary/totalFeesAmount", "0.00"},
      {"invoiceSummary/totalStampDutyAmount", "0.00"},
      {"invoiceSummary/totalOtherTaxesAmount", "0.00"},
      {"invoiceSummary/totalDeductionsAmount", "0.00"},
      {"invoiceSummary/totalGrossValue", "24.80"},
      {"invoiceSummary/incomeClassification.1/N1:classificationType", "E3_561_003"},
      {"invoiceSummary/incomeClassification.1/N1:classificationCategory", "category1_2"},
      {"invoiceSummary/incomeClassification.1/N1:amount", "20.00"},
  };
  const int rid = t.Count("SELECT RID FROM ostrel WHERE FHMKEY='" + key + "'");
  ASSERT_GT(rid, 0);
  EXPECT_EQ(Stored(rid), expected);
  EXPECT_EQ(t.Scalar("SELECT AGENTID || '|' || OWNOTHER || '|' || SUBMISSION "
                     "FROM ostrel WHERE RID=" +
                     std::to_string(rid)),
            "3|1|2024-05-07");
  EXPECT_NE(t.Scalar("SELECT XMLTOSEND FROM ostrel WHERE RID=" + std::to_string(rid)).find("<aa>1</aa>"),
            std::string::npos);

  // Saving again finds it and writes nothing.
  found = written = 0;
  ctx.saveLianikiCache(found, written);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(Summaries(), 1);
  EXPECT_NE(t.LogText().find("cSENDFILEOSTREL::saveLianikiCache: Found " + key + ", ignore..."), std::string::npos);
}

// A receipt without its total (optional in CSV files) pays its net and VAT, as a single record does.
TEST_F(RetailCacheTest, ReceiptWithoutTotalPaysNetAndVat) {
  cEDATA noTotal = Receipt();
  noTotal.setPos(21, "");
  ASSERT_TRUE(ctx.addToLianikiCache(noTotal, 1));
  ASSERT_TRUE(ctx.addToLianikiCache(Receipt(), 1));
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  ASSERT_EQ(written, 1);
  const PropertyMap stored = Stored(t.Count("SELECT RID FROM ostrel"));
  EXPECT_EQ(stored.at("paymentMethods/paymentMethodDetails.1/amount"), "24.80");
  EXPECT_EQ(stored.at("invoiceSummary/totalGrossValue"), "24.80");
}

TEST_F(RetailCacheTest, ExemptionsSplitLinesAndOnlyZeroVatLinesCarryThem) {
  cEDATA a = Receipt();
  a.doc.MYVATEXEMPT = "1";
  cEDATA b = Receipt();
  b.doc.MYVATEXEMPT = "2";
  cEDATA exempt = Receipt();
  exempt.setPos(17, "");
  exempt.setPos(21, "10.00");
  exempt.doc.MYVATEXEMPT = "14";
  ASSERT_TRUE(ctx.addToLianikiCache(a, 1));
  ASSERT_TRUE(ctx.addToLianikiCache(b, 1));
  ASSERT_TRUE(ctx.addToLianikiCache(exempt, 1));
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  ASSERT_EQ(written, 1);
  const PropertyMap p = Stored(ctx.RID);
  EXPECT_EQ(p.at("invoiceDetails.1/vatCategory"), "1");
  EXPECT_EQ(p.at("invoiceDetails.2/vatCategory"), "1");
  EXPECT_EQ(p.at("invoiceDetails.3/vatCategory"), "7");
  EXPECT_EQ(p.count("invoiceDetails.1/vatExemptionCategory"), 0u);
  EXPECT_EQ(p.count("invoiceDetails.2/vatExemptionCategory"), 0u);
  EXPECT_EQ(p.at("invoiceDetails.3/vatExemptionCategory"), "14");
  EXPECT_EQ(p.at("invoiceSummary/totalNetValue"), "30.00");
}

TEST_F(RetailCacheTest, MonthlySummaryIsDatedOnTheLastDay) {
  MyGlobal.ImportSources[0].LianSendMethod = 2;
  ASSERT_TRUE(ctx.addToLianikiCache(Receipt("2024-02-10"), 2));
  ASSERT_TRUE(ctx.addToLianikiCache(Receipt("2023-12-01"), 2));
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(t.Scalar(std::string("SELECT SUBMISSION FROM ostrel WHERE FHMKEY='3.0.") + kRetailAfm + ".2024-02.11.1'"),
            "2024-02-29");
  EXPECT_EQ(t.Scalar(std::string("SELECT SUBMISSION FROM ostrel WHERE FHMKEY='3.0.") + kRetailAfm + ".2023-12.11.1'"),
            "2023-12-31");

  const struct {
    const char* period;
    const char* last;
  } cases[] = {{"2024-02", "2024-02-29"}, {"2023-02", "2023-02-28"}, {"2023-12", "2023-12-31"},
               {"2024-04", "2024-04-30"}, {"2024-13", "2024-13-28"}, {"2024-xx", "2024-xx-28"},
               {"-----12", "-----12-28"}, {"20-4-01", "20-4-01-28"}};
  for (const auto& c : cases) EXPECT_EQ(LastDayOfPeriod(c.period), c.last) << c.period;
}

TEST_F(RetailCacheTest, SummaryKeys) {
  const cLIANIKIKEY key(3, 2, kRetailAfm, "2024-05", "11.2");
  EXPECT_EQ(MakeSummaryKey(key, 1), std::string("3.2.") + kRetailAfm + ".2024-05.11.2");
  EXPECT_EQ(MakeSummaryKey(key, 2), MakeSummaryKey(key, 1));
  EXPECT_EQ(MakeSummaryKey(key, 0), "Unexpected 0");
  // Branches compare as numbers.
  EXPECT_TRUE(CompareLianikiKey()(cLIANIKIKEY(3, 2, "", "", ""), cLIANIKIKEY(3, 10, "", "", "")));
}

// Each VAT part of a receipt is summed under its slot's category, in the tables of the company's VAT class;
// a receipt whose part is no rounding of its slot's rate is held. The summary's lines show it.
TEST_F(RetailCacheTest, EachPartTakesItsCategoryFromItsSource) {
  const struct {
    const char* name;
    int vatClass;
    std::vector<std::pair<int, std::pair<const char*, const char*>>> slots;  // position: {net, VAT}
    const char* lines;  // "category net" of the summary's lines; null: held
  } cases[] = {
      {"a 9-cent item at 6 % written in the 24 % slot beside 13 % items", 0,
       {{13, {"2.84", "0.36"}}, {14, {"0.09", "0.01"}}}, "1 0.09, 2 2.84"},
      {"the same item in its own slot", 0, {{12, {"0.09", "0.01"}}, {13, {"2.84", "0.36"}}}, "2 2.84, 3 0.09"},
      {"a 4-cent item in the 6 % slot, its VAT a cent", 0, {{12, {"0.04", "0.01"}}}, "3 0.04"},
      {"a 4-cent item in the 24 % slot, its VAT a cent", 0, {{14, {"0.04", "0.01"}}}, "1 0.04"},
      {"rates written in other slots than the list's", 0, {{12, {"10.00", "2.40"}}, {14, {"5.00", "0.30"}}}, nullptr},
      {"two parts of one rate", 0, {{14, {"10.00", "2.40"}}, {15, {"5.00", "1.20"}}}, "1 15.00"},
      {"an island company's rates", 4, {{12, {"0.20", "0.01"}}, {13, {"1.00", "0.09"}}, {14, {"10.00", "1.70"}}},
       "4 10.00, 5 1.00, 6 0.20"},
      {"both tables", 2, {{13, {"10.00", "0.90"}}, {14, {"10.00", "2.40"}}}, "1 10.00, 5 10.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.Exec("DELETE FROM ostrel");
    t.Exec("DELETE FROM myprop");
    cEDATA e = Receipt();
    e.setPos(12, "");
    e.setPos(17, "");
    e.VATCLASS = c.vatClass;
    long long total = 0;
    for (const auto& [position, amounts] : c.slots) {
      e.setPos(position, amounts.first);
      if (position < 16) e.setPos(position + 5, amounts.second);
      total += CentsOfText(amounts.first) + CentsOfText(amounts.second);
    }
    e.setPos(21, UnitsText(total, 2));
    EXPECT_EQ(RetailReceiptFault(e).empty(), c.lines != nullptr) << RetailReceiptFault(e);
    cSENDFILEOSTREL fresh{&t.Db(), 0, 0};
    ASSERT_TRUE(fresh.addToLianikiCache(e, 1));
    int found = 0, written = 0;
    fresh.saveLianikiCache(found, written);
    // Held at the intake; summed all the same, alone on its lines it is refused.
    ASSERT_EQ(written, c.lines != nullptr ? 1 : 0) << t.LogText();
    if (c.lines == nullptr) continue;
    const PropertyMap p = Stored(fresh.RID);
    std::string lines;
    for (int n = 1; p.count("invoiceDetails." + std::to_string(n) + "/netValue") > 0; ++n) {
      const std::string at = "invoiceDetails." + std::to_string(n) + "/";
      lines += (lines.empty() ? "" : ", ") + p.at(at + "vatCategory") + " " + p.at(at + "netValue");
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// A summary has as few lines as the rule of a line's VAT against its rate allows: one per category when it
// takes them all; else no two of its lines of a category make one the rule takes. Receipts that lean
// beyond a cent each are balanced by those that lean the other way.
TEST_F(RetailCacheTest, LinesAreAsFewAsTheRuleAllows) {
  // A receipt at 13 % whose VAT is off (hundredths of a cent) off its rate of the net.
  const auto leaning = [](int number, long long off) {
    cEDATA e = Receipt();
    e.FHMKEY = "R" + std::to_string(number);
    const long long net = 1000 + ((-off * 77) % 100 + 100) % 100;  // 13 x 77 = 1001
    const long long vat = (net * 13 + off) / 100;
    e.setPos(12, "");
    e.setPos(17, "");
    e.setPos(13, UnitsText(net, 2));
    e.setPos(18, UnitsText(vat, 2));
    e.setPos(21, UnitsText(net + vat, 2));
    return e;
  };
  const struct {
    const char* name;
    std::vector<long long> offs;
  } cases[] = {
      {"four that together are within a cent", {-122, -110, 124, 84}},
      {"a receipt three cents off among small ones", {310, -90, -80, -70, -60, -40, 30}},
      {"a busy till's identical receipts", std::vector<long long>(160, 56)},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.Exec("DELETE FROM ostrel");
    t.Exec("DELETE FROM myprop");
    t.Exec("DELETE FROM mylianiki");
    cSENDFILEOSTREL fresh{&t.Db(), 0, 0};
    for (long long off : c.offs) ASSERT_TRUE(fresh.addToLianikiCache(leaning(++number, off), 1));
    int found = 0, written = 0;
    fresh.saveLianikiCache(found, written);
    ASSERT_EQ(written, 1) << t.LogText();
    EXPECT_TRUE(fresh.waitingReceipts().empty());
    const PropertyMap p = Stored(fresh.RID);
    std::vector<std::pair<long long, long long>> lines;
    for (int n = 1; p.count("invoiceDetails." + std::to_string(n) + "/netValue") > 0; ++n) {
      const std::string at = "invoiceDetails." + std::to_string(n) + "/";
      EXPECT_EQ(p.at(at + "vatCategory"), "2");
      lines.push_back({CentsOfText(p.at(at + "netValue")), CentsOfText(p.at(at + "vatAmount"))});
      EXPECT_EQ(LineVatRateFault(lines.back().first, lines.back().second, 2), "");
    }
    long long net = 0, vat = 0;
    for (const auto& [n, v] : lines) {
      net += n;
      vat += v;
    }
    if (LineVatRateFault(net, vat, 2).empty()) {
      EXPECT_EQ(lines.size(), 1u);
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (std::size_t j = i + 1; j < lines.size(); ++j)
        EXPECT_NE(LineVatRateFault(lines[i].first + lines[j].first, lines[i].second + lines[j].second, 2), "")
            << "lines " << i + 1 << " and " << j + 1 << " make one";
  }
}

// A receipt that comes after its period's summary was stored goes into a further summary, numbered 2,
// unless a stored summary lists it already (another importer, or a run that ended before its file
// moved, summed it). A summary stored without the list of its receipts cannot tell whether it holds the
// receipt: the receipt is not taken, and the log says why.
TEST_F(RetailCacheTest, AReceiptAfterItsStoredSummaryGoesIntoAFurtherOne) {
  const std::string key = std::string("3.0.") + kRetailAfm + ".2024-05-07.11.1";
  const auto receipt = [](const std::string& id, const char* net = "10.00", const char* vat = "2.40",
                          const char* total = "12.40") {
    cEDATA e = Receipt();
    e.FHMKEY = id;
    e.setPos(12, net);
    e.setPos(17, vat);
    e.setPos(21, total);
    return e;
  };
  ASSERT_TRUE(ctx.addToLianikiCache(receipt("R1"), 1));
  ASSERT_TRUE(ctx.addToLianikiCache(receipt("R1"), 1));  // the same receipt twice in a run counts once
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  ASSERT_EQ(written, 1);

  cSENDFILEOSTREL later{&t.Db(), 0, 0};
  ASSERT_TRUE(later.addToLianikiCache(receipt("R1"), 1));
  ASSERT_TRUE(later.addToLianikiCache(receipt("R2", "20.00", "4.80", "24.80"), 1));
  later.saveLianikiCache(found, written);
  EXPECT_EQ(written, 2);
  EXPECT_EQ(t.Scalar("SELECT GROUP_CONCAT(S, ' | ') FROM (SELECT O.FHMKEY || ' ' || A.PVALUE || ' ' || G.PVALUE AS S "
                     "FROM ostrel O JOIN myprop A ON A.RID=O.RID AND A.PNAME='invoiceHeader/aa' JOIN myprop G ON "
                     "G.RID=O.RID AND G.PNAME='invoiceSummary/totalGrossValue' ORDER BY O.FHMKEY)"),
            key + " 1 12.40 | " + key + "-2 2 24.80");
  EXPECT_EQ(t.Scalar("SELECT GROUP_CONCAT(O.FHMKEY || '=' || L.FHMDETAIL, ' ') FROM mylianiki L JOIN ostrel O ON "
                     "O.RID=L.RID"),
            key + "=R1 " + key + "-2=R2");
  // Saved again, nothing is new.
  found = written = 0;
  later.saveLianikiCache(found, written);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(Summaries(), 2);

  const std::string old = std::string("3.0.") + kRetailAfm + ".2024-05-08.11.1";
  t.Exec("INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, OWNOTHER) VALUES (3, 1, '" + old + "', 1)");
  cEDATA unknown = receipt("R3");
  unknown.DocDate = "2024-05-08";
  EXPECT_FALSE(later.addToLianikiCache(unknown, 1));
  EXPECT_FALSE(later.addToLianikiCache(unknown, 1));
  EXPECT_NE(t.LogText().find("cSENDFILEOSTREL::addToLianikiCache: key:" + old + " is stored without the list of its "
                             "receipts (by an earlier version): whether it holds receipt R3 cannot be told, so the "
                             "receipt is not summed; if that summary does not hold it, it reaches the platform only "
                             "when it is reported by hand"),
            std::string::npos)
      << t.LogText();
  EXPECT_EQ(Summaries(), 3);

  // A source that offers only what was never taken in (its taken files leave for Done): the receipt cannot
  // be in that summary, and goes into a further one, named in the log.
  cSENDFILEOSTREL once{&t.Db(), 0, 0};
  once.offeredOnce = true;
  ASSERT_TRUE(once.addToLianikiCache(unknown, 1, ", γραμμή 7"));
  once.saveLianikiCache(found, written);
  EXPECT_EQ(t.Scalar("SELECT L.FHMDETAIL || ' ' || G.PVALUE FROM ostrel O JOIN mylianiki L ON L.RID=O.RID JOIN myprop G "
                     "ON G.RID=O.RID AND G.PNAME='invoiceSummary/totalGrossValue' WHERE O.FHMKEY='" + old + "-2'"),
            "R3 12.40");
  EXPECT_NE(t.LogText().find("key:" + old + " is stored without the list of its receipts (by an earlier version); "
                             "receipt R3, γραμμή 7 was never taken in before, so it goes into a further summary of " +
                             old),
            std::string::npos)
      << t.LogText();
}

// Sums of many receipts are exact to the cent, up to the platform's 15 digits, which a double's sum of
// such amounts would miss; receipts past them go into a further summary.
TEST_F(RetailCacheTest, SumsAreExactToTheCentWithinThePlatformsDigits) {
  for (const char* net : {"3333333333333.33", "3333333333333.33", "3333333333333.33", "0.01"}) {
    cEDATA e = Receipt();
    e.setPos(12, net);
    e.setPos(17, "0.00");
    e.setPos(21, net);
    e.doc.MYVATEXEMPT = "1";
    ASSERT_TRUE(ctx.addToLianikiCache(e, 1));
  }
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  ASSERT_EQ(written, 2);
  const std::string key = std::string("3.0.") + kRetailAfm + ".2024-05-07.11.1";
  const PropertyMap p = Stored(t.Count("SELECT RID FROM ostrel WHERE FHMKEY='" + key + "'"));
  EXPECT_EQ(p.at("invoiceSummary/totalNetValue"), "9999999999999.99");
  EXPECT_EQ(p.at("invoiceSummary/totalGrossValue"), "9999999999999.99");
  EXPECT_EQ(p.at("paymentMethods/paymentMethodDetails.1/amount"), "9999999999999.99");
  EXPECT_EQ(p.at("invoiceDetails.1/incomeClassification.1/N1:amount"), "9999999999999.99");
  const PropertyMap further = Stored(t.Count("SELECT RID FROM ostrel WHERE FHMKEY='" + key + "-2'"));
  EXPECT_EQ(further.at("invoiceHeader/aa"), "2");
  EXPECT_EQ(further.at("invoiceSummary/totalGrossValue"), "0.01");
  EXPECT_NE(t.LogText().find("The receipts of " + key + " add up to more than the platform takes in one summary (13 "
                             "whole digits): they go into 2 summaries, " + key + " to " + key + "-2"),
            std::string::npos)
      << t.LogText();
}

// A summary is judged as any document before it is stored: one the platform would refuse (its receipts
// came past the receipts' own judge) is not stored, the log says why, and its receipts wait in the cache.
TEST_F(RetailCacheTest, ASummaryThePlatformWouldRefuseIsNotStoredAndSaysWhy) {
  const struct {
    const char* name;
    void (*change)(cEDATA&);
    const char* why;
  } cases[] = {
      {"a payment method not in the platform's list", [](cEDATA& e) { e.doc.MYPAYTYPE = "9"; },
       "payment 1: type \"9\" is not in the platform's list"},
      {"an amount without VAT and without exemption", [](cEDATA& e) { e.setPos(17, ""); e.setPos(21, "10.00"); },
       "line 1: a line without VAT needs its VAT exemption category"},
      {"an income classification without its category", [](cEDATA& e) { e.doc.MYCLASSCTG = ""; },
       "line 1: income classification 1 has no category"},
  };
  const std::string key = std::string("3.0.") + kRetailAfm + ".2024-05-07.11.1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cSENDFILEOSTREL fresh{&t.Db(), 0, 0};
    cEDATA e = Receipt();
    c.change(e);
    EXPECT_NE(RetailReceiptFault(e), "") << "the intakes keep such a receipt before it is summed";
    ASSERT_TRUE(fresh.addToLianikiCache(e, 1));
    int found = 0, written = 0;
    fresh.saveLianikiCache(found, written);
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(fresh.lianikiCacheSaved());
    EXPECT_EQ(Summaries(), 0);
    EXPECT_NE(t.LogText().find("The retail summary " + key + " is not stored, since the platform would refuse it: " +
                               c.why + "; its 1 receipts wait"),
              std::string::npos)
        << t.LogText();
  }
}

// A receipt whose part no line of its summary can carry within the rule (alone it is refused, and no
// other receipt balances it) is held out of the summary with its reason, once a day in the log; the day's
// other receipts are stored, and the receipt waits with its source.
TEST_F(RetailCacheTest, AReceiptNoLineCanCarryIsHeldAloneWithItsReason) {
  const std::string key = std::string("3.0.") + kRetailAfm + ".2024-05-07.11.1";
  for (const char* id : {"R1", "R2", "R3"}) {
    cEDATA e = Receipt();
    e.FHMKEY = id;
    ASSERT_TRUE(ctx.addToLianikiCache(e, 1, std::string(", γραμμή ") + id));
  }
  cEDATA damaged = Receipt();
  damaged.FHMKEY = "R4";
  damaged.setPos(18, "1.00");
  damaged.setPos(21, "13.40");
  // The intakes hold it alone before it is summed; one that reaches the cache is held there.
  EXPECT_EQ(RetailReceiptFault(damaged), "VAT 1.00 is not a VAT of category 8 (0%) on 0.00 (fields 13 and 18)");
  ASSERT_TRUE(ctx.addToLianikiCache(damaged, 1, ", γραμμή 4"));
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  EXPECT_EQ(written, 1);
  EXPECT_TRUE(ctx.lianikiCacheSaved()) << "a held receipt fails no summary";
  EXPECT_EQ(ctx.waitingReceipts(), std::set<std::string>{"R4"});
  EXPECT_EQ(t.Scalar("SELECT GROUP_CONCAT(FHMDETAIL, ' ') FROM (SELECT FHMDETAIL FROM mylianiki ORDER BY FHMDETAIL)"),
            "R1 R2 R3");
  EXPECT_EQ(Stored(ctx.RID).at("invoiceSummary/totalGrossValue"), "37.20");
  const std::string said = "cSENDFILEOSTREL::saveLianikiCache: Receipt R4, γραμμή 4 is left out of the retail summary " +
                           key +
                           ": a line of its own would be refused (line 1: VAT 1.00 is not a VAT of category 8 (0%) on "
                           "0.00), and "
                           "no other receipt of the summary makes up for it; it waits with its source";
  EXPECT_NE(t.LogText().find(said), std::string::npos) << t.LogText();

  // Offered again the next run, it is held again, said no more that day, and nothing else is stored.
  cSENDFILEOSTREL next{&t.Db(), 0, 0};
  ASSERT_TRUE(next.addToLianikiCache(damaged, 1, ", γραμμή 4"));
  next.saveLianikiCache(found, written);
  EXPECT_EQ(Summaries(), 1);
  EXPECT_EQ(next.waitingReceipts(), std::set<std::string>{"R4"});
  const std::string log = t.LogText();
  EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << log;
}

TEST_F(RetailCacheTest, UnknownMethodIsLoggedAndNotGathered) {
  EXPECT_TRUE(ctx.addToLianikiCache(Receipt(), 3));
  EXPECT_TRUE(ctx.lianikiCache.empty());
  EXPECT_NE(t.LogText().find("cSENDFILEOSTREL::addToLianikiCache: Unexpected lianSendMethod: 3"), std::string::npos);
}

TEST_F(RetailCacheTest, CountErrorLeavesTheReceiptForTheNextRun) {
  t.Exec("ALTER TABLE ostrel RENAME TO ostrel_away");
  EXPECT_FALSE(ctx.addToLianikiCache(Receipt(), 1));
  EXPECT_TRUE(ctx.lianikiCache.empty());
  EXPECT_TRUE(ctx.existingKeys.empty());  // not remembered as "none"
  EXPECT_NE(t.LogText().find("ostrel query for 3.0."), std::string::npos);
  t.Exec("ALTER TABLE ostrel_away RENAME TO ostrel");
  EXPECT_TRUE(ctx.addToLianikiCache(Receipt(), 1));
  EXPECT_EQ(ctx.lianikiCache.size(), 1u);
}

TEST_F(RetailCacheTest, CountErrorAtSaveTimeWritesNothingAndKeepsTheSummary) {
  ASSERT_TRUE(ctx.addToLianikiCache(Receipt(), 1));
  // The summary is stored by someone else meanwhile, and the count then fails.
  const std::string key = std::string("3.0.") + kRetailAfm + ".2024-05-07.11.1";
  t.Exec("ALTER TABLE ostrel RENAME TO ostrel_away");
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  EXPECT_EQ(found + written, 0);
  t.Exec("ALTER TABLE ostrel_away RENAME TO ostrel");
  EXPECT_EQ(ctx.lianikiCache.size(), 1u);
  ctx.saveLianikiCache(found, written);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(Summaries(), 1);
}

TEST_F(RetailCacheTest, FailedSummaryIsRolledBackAndRetried) {
  ASSERT_TRUE(ctx.addToLianikiCache(Receipt(), 1));
  t.ExecPlain(
      "CREATE TRIGGER refuse BEFORE INSERT ON myprop BEGIN SELECT "
      "RAISE(ABORT, 'refused'); END");
  SetMsgBoxHook([](void*, const std::string&, const std::string&, unsigned) { return 1; });
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  SetMsgBoxHook(nullptr);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(Summaries(), 0);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop"), 0);
  t.Exec("DROP TRIGGER refuse");
  ctx.saveLianikiCache(found, written);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(Summaries(), 1);
}

TEST_F(RetailCacheTest, Counting) {
  const struct {
    const char* key;
    const char* old;
    int count;
  } cases[] = {{"A", "", 1}, {"", "B", 1}, {"A", "B", 2}, {"C", "", 0}};
  t.Exec(
      "INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, OWNOTHER) VALUES (1, "
      "1, 'A', 1), (1, 1, 'B', 1), (1, 6, 'C', 1)");
  for (const auto& c : cases) {
    bool failed = true;
    EXPECT_EQ(ctx.countExisting(c.key, c.old, &failed), c.count) << c.key << "/" << c.old;
    EXPECT_FALSE(failed);
  }
  bool failed = false;
  EXPECT_EQ(ctx.countExisting("", "", &failed),
            0);  // no condition: an incomplete statement
  EXPECT_TRUE(failed);
  EXPECT_NE(t.LogText().find("ostrel query for  error:"), std::string::npos);

  t.Exec("INSERT INTO mylianiki (RID, FHMDETAIL) VALUES (1, 'R1'), (2, 'R1')");
  EXPECT_EQ(ctx.countLianiki("R1", &failed), 2);
  EXPECT_FALSE(failed);
  EXPECT_EQ(ctx.countLianiki("R2"), 0);
}


// ---- Days of receipts through the CSV intake into their summaries, judged as the platform judges them ----

constexpr const char* kCsvFile = "/in/λιανικές.csv";

// A receipt line as the CSV loader fills it: rule 173 (retail), number n, its day, and at most one amount
// of each VAT slot (position 12 to 16, its VAT five further on); the total is the sum.
struct sRECEIPTLINE {
  std::string day;
  std::vector<std::pair<int, std::pair<long long, long long>>> slots;  // position, {net, VAT} in cents
  std::function<void(cEDATA&)> change = nullptr;
};

cEDATA CsvReceipt(const sRECEIPTLINE& r, int number) {
  cEDATA e;
  e.OWNOTHER = 1;
  e.setPos(1, kRetailAfm);
  e.setPos(5, r.day);
  e.setPos(9, "173");
  e.setPos(10, "Λ");
  e.setPos(11, std::to_string(number));
  long long total = 0;
  for (const auto& [position, amounts] : r.slots) {
    e.setPos(position, UnitsText(amounts.first, 2));
    if (position < 16) e.setPos(position + 5, UnitsText(amounts.second, 2));
    total += amounts.first + amounts.second;
  }
  e.setPos(21, UnitsText(total, 2));
  if (r.change) r.change(e);
  return e;
}

long long TotalOf(const sRECEIPTLINE& r) {
  long long total = 0;
  for (const auto& [position, amounts] : r.slots) total += amounts.first + amounts.second;
  return total;
}

// A day of a till: nets of 1.00 to 50.00 at 24 % and 13 %, each receipt's VAT rounded on its own (half up,
// or cut to the cent as some devices do).
std::vector<sRECEIPTLINE> TillDay(const std::string& day, int receipts, unsigned seed, bool cut) {
  std::mt19937 random(seed);
  std::vector<sRECEIPTLINE> out;
  for (int i = 0; i < receipts; ++i) {
    const long long net = 100 + static_cast<long long>(random() % 4901);
    const bool reduced = random() % 4 == 0;
    const int rate = reduced ? 13 : 24;
    const long long vat = cut ? net * rate / 100 : (net * rate + 50) / 100;
    out.push_back({day, {{reduced ? 13 : 14, {net, vat}}}});
  }
  return out;
}

class RetailDaysTest : public ::testing::TestWithParam<eDBBACKEND> {
 protected:
  RetailDaysTest() : t(GetParam()) {}
  void SetUp() override {
    if (!t.Available()) GTEST_SKIP() << t.Why();
    SetMsgBoxHook([](void*, const std::string&, const std::string&, unsigned) { return 1; });
    saved_ = MyGlobal.ImportSources;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
    MyGlobal.ImportSources[0].LianLastImportDate = "991231";
    t.AddAgent(3, kRetailAfm, 1);
    // Rule 173 gives no exemption; rule 174, of the same platform type, gives 27.
    for (const char* type : {"173", "174"}) {
      const std::string n(type);
      t.AddProfileRow(1, "PROC" + n, "2");
      t.AddProfileRow(1, "MYDOCID" + n, "11.1");
      t.AddProfileRow(1, "MYPAYTYPE" + n, "3");
      t.AddProfileRow(1, "MYCLASSTYPE" + n, "E3_561_003");
      t.AddProfileRow(1, "MYCLASSCTG" + n, "category1_2");
    }
    t.AddProfileRow(1, "MYVATEXEMPT174", "27");
  }
  void TearDown() override {
    SetMsgBoxHook(nullptr);
    MyGlobal.ImportSources = saved_;
  }

  IntakeDb t;
  std::vector<MYIMPORTSRC> saved_;
};

// Every day's receipts reach the platform in summaries it takes, whatever their rounding, method or source:
// each stored summary passes the stand-in's rules, every receipt is listed by exactly one summary or kept with
// its reason (named with its file and line), and the summaries add up to the receipts they list.
TEST_P(RetailDaysTest, EveryReceiptReachesASummaryThePlatformTakesOrIsKeptWithItsReason) {
  using namespace std::chrono;
  const std::string day = TodayText(-3), otherDay = TodayText(-4);
  const year_month_day today{IntakeToday()};  // the intake's day, in its zone
  const year_month lastMonth = year_month{today.year(), today.month()} - months{1};
  char monthText[16];
  std::snprintf(monthText, sizeof monthText, "%04d-%02u", static_cast<int>(lastMonth.year()),
                static_cast<unsigned>(lastMonth.month()));
  const std::string inLastMonth = std::string(monthText) + "-10";

  struct sKEPT {
    int line;  // index into the receipts
    const char* reason;
  };
  struct Case {
    const char* name;
    std::vector<sRECEIPTLINE> receipts;
    int method = 1;
    int summaries = 1;  // stored by the case
    std::vector<sKEPT> kept = {};
    std::optional<sys_days> firstRunOn = std::nullopt;  // an earlier run, on this day, that sums nothing
    std::function<void(IntakeDb&)> before = nullptr;
  };
  std::vector<Case> cases;
  {
    Case c{"100 receipts of 0.10 + 0.02", {}};
    for (int i = 0; i < 100; ++i) c.receipts.push_back({day, {{14, {10, 2}}}});
    cases.push_back(std::move(c));
  }
  cases.push_back({"a till's day, VAT rounded half up per receipt", TillDay(day, 300, 11, false)});
  cases.push_back({"a device's day, VAT cut to the cent per receipt", TillDay(day, 200, 7, true)});
  cases.push_back({"seven receipts of 1.03 + 0.25", std::vector<sRECEIPTLINE>(7, {day, {{14, {103, 25}}}})});
  cases.push_back({"a receipt at 0 % without exemption among others",
                   {{day, {{14, {1000, 240}}}},
                    {day, {{16, {1000, 0}}}},
                    {day, {{16, {500, 0}}}, [](cEDATA& e) { e.setPos(9, "174"); }},
                    {day, {{14, {2000, 480}}}, [](cEDATA& e) { e.setPos(28, "27"); }}},
                   1, 1,
                   {{1, "an amount without VAT needs its VAT exemption category, which neither the line (field "
                        "28) nor its import profile's rule gives for type 11.1"}}});
  cases.push_back({"lines naming the platform's type without fields 25 to 27",
                   {{day, {{14, {1000, 240}}}, [](cEDATA& e) { e.setPos(9, ""); e.setPos(24, "11.1"); }},
                    {day, {{14, {500, 120}}}, [](cEDATA& e) { e.setPos(9, ""); e.setPos(24, "11.2"); }},
                    {day, {{16, {700, 0}}}, [](cEDATA& e) { e.setPos(9, ""); e.setPos(24, "11.1"); }}},
                   1, 1,
                   {{1, "a retail receipt needs its payment method for its summary, which neither the line (field "
                        "25) nor its import profile's rule gives for type 11.2"},
                    {2, "an amount without VAT needs its VAT exemption category"}}});
  cases.push_back({"a month's receipts while the month is open, then once it has ended",
                   {{inLastMonth, {{14, {1000, 240}}}}, {std::string(monthText) + "-11", {{13, {1000, 130}}}}},
                   2, 1, {},
                   sys_days{lastMonth / 28}});
  cases.push_back({"a receipt of a day whose summary was stored without its receipt list",
                   {{otherDay, {{14, {1000, 240}}}}, {day, {{14, {2000, 480}}}}, {otherDay, {{14, {300, 72}}}}},
                   1, 1,
                   {{0, "is stored without the list of its receipts (by an earlier version): whether it holds "
                        "receipt"},
                    {2, "is stored without the list of its receipts"}},
                   std::nullopt,
                   [&](IntakeDb& db) {
                     db.Exec("INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, OWNOTHER) VALUES (3, 1, '3.0." +
                             std::string(kRetailAfm) + "." + otherDay + ".11.1', 1)");
                   }});
  {
    // Each within the platform's digits; together past them.
    Case c{"sums past the platform's 15 digits", {}, 1, 2};
    for (int i = 0; i < 4; ++i)
      c.receipts.push_back({day, {{16, {333333333333333LL, 0}}}, [](cEDATA& e) { e.setPos(9, "174"); }});
    cases.push_back(std::move(c));
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : {"ostrel", "myprop", "mylianiki"}) t.Exec(std::string("DELETE FROM ") + table);
    if (c.before) c.before(t);
    const int planted = t.Count("SELECT COUNT(*) FROM ostrel");
    const std::string logBefore = t.LogText();
    MyGlobal.ImportSources[0].LianSendMethod = c.method;
    std::vector<cEDATA> lines;
    std::vector<eCSVLINE> outcomes;
    const auto run = [&](std::optional<sys_days> on) {
      std::optional<IntakeClock> clock;
      if (on) clock.emplace(*on);
      cSENDFILEOSTREL ctx(&t.Db(), 0, 0);
      ctx.buildXml = true;
      int devices = 0;
      ASSERT_TRUE(ctx.prepare(devices));
      lines.clear();
      outcomes.clear();
      for (std::size_t i = 0; i < c.receipts.size(); ++i) {
        cEDATA e = CsvReceipt(c.receipts[i], static_cast<int>(i) + 1);
        int newCount = 0;
        outcomes.push_back(ctx.takeCsvLine(e, static_cast<int>(i), true, newCount, kCsvFile));
        lines.push_back(e);
      }
      int found = 0, written = 0;
      ctx.saveLianikiCache(found, written);
      EXPECT_TRUE(ctx.lianikiCacheSaved()) << t.LogText();
    };
    if (c.firstRunOn) {
      run(c.firstRunOn);
      for (const eCSVLINE outcome : outcomes) EXPECT_EQ(outcome, eCSVLINE::Waits);
      EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), planted) << "nothing is summed while the month is open";
    }
    run(std::nullopt);
    const std::string log = t.LogText().substr(logBefore.size());

    // The summaries stored now (what the sender command sends of each), and the receipts each lists; read
    // on the test's one connection.
    cSQLITE3& db = t.Db();
    std::map<int, std::string> sent;
    db.prepare("SELECT RID, XMLTOSEND FROM ostrel WHERE RECTYPE=1 AND RID IN (SELECT RID FROM myprop)");
    while (db.stepQuery()) sent[std::stoi(db.getColumnTextAt(0))] = db.getColumnTextAt(1);
    std::map<std::string, std::vector<int>> listedBy;  // receipt key -> summaries
    db.prepare("SELECT RID, FHMDETAIL FROM mylianiki");
    while (db.stepQuery()) listedBy[db.getColumnTextAt(1)].push_back(std::stoi(db.getColumnTextAt(0)));
    db.finalize();
    EXPECT_EQ(static_cast<int>(sent.size()), c.summaries) << log;
    long long summed = 0;
    for (const auto& [rid, xml] : sent) {
      EXPECT_EQ(doc_rules::BreachText(doc_rules::JudgePlatformXml(xml)), "") << xml;
      PropertyMap props;
      ASSERT_TRUE(ReadProperties(db, rid, props));
      const long long gross = CentsOfText(props["invoiceSummary/totalGrossValue"]);
      long long listed = 0;
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (const auto it = listedBy.find(lines[i].FHMKEY);
            it != listedBy.end() && std::find(it->second.begin(), it->second.end(), rid) != it->second.end())
          listed += TotalOf(c.receipts[i]);
      EXPECT_EQ(gross, listed) << "summary RID " << rid << " is the sum of the receipts it lists";
      summed += gross;
    }
    // Every receipt listed by exactly one summary, or kept with its reason; nothing lost.
    long long all = 0, keptTotal = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      all += TotalOf(c.receipts[i]);
      const auto kept = std::find_if(c.kept.begin(), c.kept.end(), [&](const sKEPT& k) { return k.line == static_cast<int>(i); });
      const auto by = listedBy.find(lines[i].FHMKEY);
      const int listed = by == listedBy.end() ? 0 : static_cast<int>(by->second.size());
      if (kept == c.kept.end()) {
        EXPECT_EQ(listed, 1) << "receipt " << i + 1 << "\n" << log;
        continue;
      }
      keptTotal += TotalOf(c.receipts[i]);
      EXPECT_EQ(listed, 0) << "receipt " << i + 1;
      EXPECT_TRUE(outcomes[i] == eCSVLINE::Skipped || outcomes[i] == eCSVLINE::PassedOver) << i + 1;
      const std::size_t at = log.find(kept->reason);
      ASSERT_NE(at, std::string::npos) << kept->reason << "\n" << log;
      EXPECT_NE(log.find("γραμμή " + std::to_string(i + 1) + ", αρχείο " + kCsvFile, at), std::string::npos) << log;
    }
    EXPECT_EQ(summed + keptTotal, all);
    EXPECT_EQ(log.find("move its file"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RetailDaysTest, kBothBackEnds, BackEndName);

}  // namespace

namespace {

// A summary of receipts classified by their category alone carries no classification type: the platform
// takes no empty code, and the stand-ins refuse one.
TEST_F(RetailCacheTest, ASummaryOfReceiptsClassifiedByCategoryAloneHasNoEmptyType) {
  for (int i = 0; i < 2; ++i) {
    cEDATA e = Receipt();
    e.doc.MYCLASSTYPE = "";
    e.ReceiptKey = "R" + std::to_string(i);
    ASSERT_EQ(RetailReceiptFault(e), "");
    ASSERT_TRUE(ctx.addToLianikiCache(e, 1));
  }
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  ASSERT_EQ(written, 1) << t.LogText();
  const PropertyMap stored = Stored(ctx.RID);
  EXPECT_EQ(stored.at("invoiceDetails.1/incomeClassification.1/N1:classificationCategory"), "category1_2");
  for (const auto& [path, value] : stored)
    EXPECT_EQ(path.find("classificationType"), std::string::npos) << path << " = " << value;
  std::ostringstream xml;
  ASSERT_TRUE(BuildRecordXml(1, stored, xml));
  EXPECT_EQ(doc_rules::BreachText(doc_rules::JudgePlatformXml(xml.str())), "") << xml.str();
}

}  // namespace
