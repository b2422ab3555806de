#include "records/retail_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "records/intake_context.h"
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
                             "receipts: whether it holds receipt R3 cannot be told; the receipt is not taken"),
            std::string::npos)
      << t.LogText();
  EXPECT_EQ(Summaries(), 3);
}

// Sums of many receipts are exact to the cent, past the digits a double keeps.
TEST_F(RetailCacheTest, SumsAreExactToTheCent) {
  for (int i = 0; i < 11; ++i) {
    cEDATA e = Receipt();
    e.setPos(12, "9999999999999.99");
    e.setPos(17, "0.00");
    e.setPos(21, "9999999999999.99");
    e.doc.MYVATEXEMPT = "1";
    ASSERT_TRUE(ctx.addToLianikiCache(e, 1));
  }
  int found = 0, written = 0;
  ctx.saveLianikiCache(found, written);
  ASSERT_EQ(written, 1);
  const PropertyMap p = Stored(ctx.RID);
  EXPECT_EQ(p.at("invoiceSummary/totalNetValue"), "109999999999999.89");
  EXPECT_EQ(p.at("invoiceSummary/totalGrossValue"), "109999999999999.89");
  EXPECT_EQ(p.at("paymentMethods/paymentMethodDetails.1/amount"), "109999999999999.89");
  EXPECT_EQ(p.at("invoiceDetails.1/incomeClassification.1/N1:amount"), "109999999999999.89");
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

}  // namespace
