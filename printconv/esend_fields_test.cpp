/*
 * Checks the field map's helpers through tables of inputs and expected results. Tests of the
 * quadruples share the process-wide environment, so a fixture clears its rates, models and
 * classifications around each of them. Those tests then fill just the entries they need and
 * compare the complete text of field 43. The remaining tests work on local maps, strings and
 * streams and need no setup.
 */
#include "printconv/esend_fields.h"

#include <gtest/gtest.h>

#include <sstream>

#include "foundation/codepage.h"
#include "foundation/environ.h"

namespace {

// Sets the environment's quadruple tables for one test and empties them again.
class QuadrupleTables : public ::testing::Test {
 protected:
  // Clearing before as well as after keeps a test independent of whatever ran earlier in the same
  // process.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    cCONVTABLES& t = Env().Conv;
    for (double& r : t.VatRatesA) r = 0;
    for (double& r : t.VatRatesB) r = 0;
    t.VatModels.clear();
    t.Classifications.clear();
  }
  // Copies only the values given, so slots beyond the list keep what they held; each list must fit
  // its array.
  static void Rates(std::initializer_list<double> a, std::initializer_list<double> b) {
    std::copy(a.begin(), a.end(), Env().Conv.VatRatesA);
    std::copy(b.begin(), b.end(), Env().Conv.VatRatesB);
  }
};

std::string RatesText(const cVATRATES& rates) {
  std::ostringstream s;
  // The table number is a uint8_t, which a stream would print as a character without the cast.
  for (const auto& [rate, calc] : rates) s << rate << ":" << int(calc.table) << ":" << calc.sum << " ";
  return s.str();
}

}  // namespace

TEST(ESendFieldMap, NamesOneTo52) {
  EXPECT_EQ(ESendFieldName(1), "issuer VAT number");
  EXPECT_EQ(ESendFieldName(28), "document date (YYYYMMDD)");
  EXPECT_EQ(ESendFieldName(52), "payment information");
  EXPECT_EQ(ESendFieldName(0), "");
  EXPECT_EQ(ESendFieldName(53), "");
  for (int32_t n = 1; n <= 52; ++n) EXPECT_FALSE(ESendFieldName(n).empty()) << n;
  EXPECT_FALSE(IsResultField(kESendCheckOnlyFrom));
  EXPECT_FALSE(IsResultField(95));
}

TEST(ESendSubfields, Table) {
  struct Case {
    const char* name;
    cESENDMAP in;
    cESENDMAP expected;
  };
  // Whole maps are compared, so the expected side must list fields 4, 9 and 10 even when empty:
  // the split creates them by reading them. In the third case the repeated "<" shows its two texts
  // joined as "10;20".
  const Case cases[] = {
      {"card, date, fuel type, litres",
       {{4, "123456#20230501?3!12.5"}},
       {{4, "123456"}, {9, ""}, {10, ""}, {28, "20230501"}, {29, "3"}, {30, "12.5"}}},
      {"starts with a marker",
       {{4, "#20230501"}},
       {{4, ""}, {9, ""}, {10, ""}, {28, "20230501"}}},
      {"lists, licence, branch and a repeated marker",
       {{4, "C<10<20>24:1]LIC9[2"}},
       {{4, "C"}, {9, ""}, {10, ""}, {36, "LIC9"}, {37, "10;20"}, {38, "24"}, {39, "1"}, {40, "2"}}},
      {"document type with exemption and withholding",
       {{9, "11.1#14$2,5"}},
       {{4, ""}, {9, "11.1"}, {10, ""}, {26, "14"}, {27, "2.5"}}},
      {"series with a referenced document",
       {{10, "A#1.1#55#B"}},
       {{4, ""}, {9, ""}, {10, "A"}, {31, "1.1"}, {32, "55"}, {33, "B"}}},
      {"series with fiscal memory and counter",
       {{10, "A[ABC123]77"}},
       {{4, ""}, {9, ""}, {10, "A"}, {34, "ABC123"}, {35, "77"}}},
      {"series with fiscal memory, counter and type",
       {{10, "A[ABC123]77[173"}},
       {{4, ""}, {9, ""}, {10, "A"}, {31, "173"}, {34, "ABC123"}, {35, "77"}}},
      {"series with two hashes stays", {{10, "A#B#C"}}, {{4, ""}, {9, ""}, {10, "A#B#C"}}},
      {"empty marker texts set nothing", {{4, "9#?!"}}, {{4, "9"}, {9, ""}, {10, ""}}},
  };
  for (const Case& c : cases) {
    cESENDMAP fields = c.in;
    SplitESendSubfields(fields);
    EXPECT_EQ(fields, c.expected) << c.name;
  }
}

TEST(NearestRate, TieGoesToTheHigherRate) {
  struct Case {
    double ratio;
    double picked;
  };
  // 18.5 lies 5.5 from both 13 and 24, and 9.5 lies 3.5 from both 6 and 13, so the higher rate is
  // expected. 2 and 30 lie outside the range and take the nearest end.
  const Case cases[] = {{18.5, 24}, {18.4, 13}, {13, 13}, {24, 24}, {2, 6}, {5.9, 6}, {30, 24}, {9.5, 13}};
  for (const Case& c : cases) {
    cVATRATES rates{{6, {}}, {13, {}}, {24, {}}};
    EXPECT_EQ(AddToNearestRate(rates, c.ratio, -10), c.picked) << c.ratio;
    // The amount passed was -10; a sum of 10 shows that its absolute value is added.
    EXPECT_EQ(rates[c.picked].sum, 10) << c.ratio;
  }
  cVATRATES none;
  EXPECT_EQ(AddToNearestRate(none, 24, 10), 0);
  cVATRATES some{{24, {}}};
  EXPECT_EQ(AddToNearestRate(some, 0, 10), 0);
  // Ratio 0 must return 0 and also leave the candidate's sum untouched.
  EXPECT_EQ(RatesText(some), "24:0:0 ");
}

TEST_F(QuadrupleTables, RatesAndCategories) {
  Rates({24, 13, 6, 0}, {17, 9, 4, 0});
  // Model 2 admits table A alone, so 17, 9 and 4 are not candidates here.
  Env().Conv.VatModels["094000000"] = 2;
  Env().Conv.Classifications[{173, "A"}] = {0, 3, 7, "E3_561_003", ""};
  Env().Conv.Classifications[{173, ""}] = {0, 2, 5, "", ""};
  // The blanks around the issuer number and the decimal comma in "6,50" are deliberate: the lookup
  // trims and the amount reader accepts a comma. 6.50 on 50 is 13 %.
  cESENDMAP f{{1, " 094000000 "}, {9, "173"}, {10, "A"}, {12, "100.00"}, {13, "50"}, {16, "20"}, {17, "24.00"},
              {18, "6,50"}};
  // The last group is net amount E: without VAT its rate is 0.00, and it is the only one to carry
  // exemption category 7.
  EXPECT_EQ(MakeClassificationQuadruples(f), "(24.00,100.00,3,0),(13.00,50.00,3,0),(0.00,20.00,3,7)");
  f[10] = "B";  // falls back to the type's own entry
  EXPECT_EQ(MakeClassificationQuadruples(f), "(24.00,100.00,2,0),(13.00,50.00,2,0),(0.00,20.00,2,5)");
  f[9] = "999";  // no classification at all
  EXPECT_EQ(MakeClassificationQuadruples(f), "(24.00,100.00,1,0),(13.00,50.00,1,0),(0.00,20.00,1,0)");
}

TEST_F(QuadrupleTables, NothingToReport) {
  cESENDMAP f{{1, "1"}, {9, "173"}};
  EXPECT_EQ(MakeClassificationQuadruples(f), "");
  // Reading a missing field adds it, and callers can see that, so the added keys are part of what
  // is checked.
  for (int n : {1, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20}) EXPECT_EQ(f.count(n), 1u) << n;
  // Without rates every group has rate 0.00; a zero net with VAT still gives a group.
  f[12] = "10";
  f[13] = "0";
  f[18] = "2";
  // 2.4 on 10 would be 24 %, but with no candidates the rate stays 0.00. The second net is 0 and
  // still yields a group because its VAT is 2.
  f[17] = "2.4";
  EXPECT_EQ(MakeClassificationQuadruples(f), "(0.00,10.00,1,0),(0.00,0.00,1,0)");
}

TEST_F(QuadrupleTables, ModelChoosesTheTables) {
  // Table A 24/13, table B 17/9. A document whose amounts fit table B (17 %) keeps only B when the
  // model allows B; retail type 173 and wholesale type 161 (fiscal vocabulary retail flags).
  Rates({24, 13}, {17, 9});
  struct Case {
    int model;
    const char* docType;
    const char* expected;
  };
  // The ratio is 17 throughout. Where table B is allowed it matches exactly; where only A is, 13
  // is 4 away and 24 is 7 away, so 13 is expected.
  const Case cases[] = {
      {1, "173", "(17.00,100.00,1,0)"},  // retail: B only
      {1, "161", "(17.00,100.00,1,0)"},  // A and B: B's total is larger
      {2, "161", "(13.00,100.00,1,0)"},  // A only: 17 is nearer 13 than 24
      {4, "173", "(13.00,100.00,1,0)"},
      {4, "161", "(17.00,100.00,1,0)"},
      {7, "173", "(13.00,100.00,1,0)"},  // outside 1..5, retail: A only
      {0, "161", "(17.00,100.00,1,0)"},
  };
  for (const Case& c : cases) {
    Env().Conv.VatModels["111"] = c.model;
    cESENDMAP f{{1, "111"}, {9, c.docType}, {12, "100"}, {17, "17"}};
    EXPECT_EQ(MakeClassificationQuadruples(f), c.expected) << c.model << " " << c.docType;
  }
  // A rate that both tables hold keeps table A's marker.
  Rates({20}, {20});
  // Only the first slots were replaced, so 13 and 9 are still candidates beside 20.
  Env().Conv.VatModels["111"] = 1;
  cESENDMAP f{{1, "111"}, {9, "161"}, {12, "100"}, {17, "20"}};
  EXPECT_EQ(MakeClassificationQuadruples(f), "(20.00,100.00,1,0)");
}

TEST_F(QuadrupleTables, EqualTotalsKeepTableA) {
  Rates({24}, {6});
  Env().Conv.VatModels["111"] = 1;  // wholesale: A and B
  // Both tables collect 100 in the first pass, and the tie keeps A. The 6 % amount then has only
  // 24 left to go to, hence two groups with the same rate.
  cESENDMAP f{{1, "111"}, {9, "161"}, {12, "100"}, {17, "24"}, {13, "100"}, {18, "6"}};
  EXPECT_EQ(MakeClassificationQuadruples(f), "(24.00,100.00,1,0),(24.00,100.00,1,0)");
}

TEST(CompanyMap, WritesNonEmptyLinesInWindows1253) {
  std::ostringstream out;
  // Writing nothing counts as success.
  EXPECT_TRUE(WriteCompanyMap(out, {"", "", ""}));
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(WriteCompanyMap(out, {"ΑΕ", "", "x"}));
  EXPECT_EQ(out.str(), Utf8ToCodePage("ΑΕ", kCpWindowsGreek) + "\r\nx\r\n");
  std::ostringstream failed;
  // A stream that is already bad makes the write fail without needing a real device.
  failed.setstate(std::ios::badbit);
  EXPECT_FALSE(WriteCompanyMap(failed, {"x"}));
}

// Day and month of one digit are padded with '0', never with blanks.
TEST(DocDate, PaddedWithZeros) {
  // "23.5.1" has no four-character year, "2023.5" has two parts and "20230501" has no separator,
  // so all three must come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"2023.5.1", "20230501"}, {"1/5/2023", "20230501"}, {"2023-05-01", "20230501"}, {"01.12.2023", "20231201"},
      {"2023.12.25", "20231225"}, {"23.5.1", "23.5.1"},    {"2023.5", "2023.5"},       {"20230501", "20230501"},
      {"", ""},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(NormalizeDocDate(in), expected) << in;
}
