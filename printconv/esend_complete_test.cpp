/*
 * Checks the e-send completion step from the loose texts read off a printed document to the
 * finished result file. The fixture builds a job, its converter and a profile in a temporary
 * folder, and most cases start from one small balanced sale, change a few fields, run the
 * completion and then look at the map it changed in place or at the file it wrote. Tables and
 * limits live in the process-wide environment, so they are reset around each fixture test. Name
 * matching, single-field formatting, raw file writing and key building are also called directly,
 * without the whole completion.
 */
#include "printconv/esend_complete.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "printconv/convert.h"
#include "printconv/esend_result.h"
#include "printconv/esend_result_test_support.h"
#include "printconv/print_job.h"
#include "tests/support/temp_root.h"

namespace {

// A job with its converter in a temporary folder and the environment's e-send tables reset.
class ESendCompletion : public ::testing::Test {
 protected:
  // Reset comes first so that a test starts from known tables even if earlier code in the process
  // changed them. The converter is built on the address of the fixture's own job, which is why
  // error codes can later be read from that job.
  void SetUp() override {
    Reset();
    job.RequestId = 7;
    conv = std::make_unique<TConvert>(&job, root / "job.tax", root / "job.928");
    profile.ESendValueSign = 1;
  }
  void TearDown() override { Reset(); }
  // Env() is shared by the whole process, so an alert level, limit or table entry left by one test
  // would alter the next. Alert level 1 is the baseline in which an unresolved document type stops
  // the completion. A test that relies on another environment table must add it here.
  static void Reset() {
    cCONVTABLES& t = Env().Conv;
    t.EsAlertLevel = 1;
    t.EsHandleRounding = t.EsRoundValueLim = t.EsRoundPerceLim = 0;
    t.EsParastat.clear();
    t.Currencies.clear();
    t.Fuels.clear();
    t.IgnoredRecipients.clear();
    t.Associations.clear();
  }
  std::map<int, std::string> ReadResult(int* lines = nullptr) const {
    return ReadESendResult(conv->ESendPath(), lines);
  }
  // A balanced sale: nets 10.00 + 20.00 and VATs 2.40 + 4.80 (24 % of each) make the total 37.20.
  // Tests that change one amount must change the others to match, or the completion refuses the
  // document. Returned by value, so each case may alter its own copy.
  cESENDMAP Sale() const {
    return {{9, "173"}, {10, "A"}, {11, "42"}, {12, "10.00"}, {13, "20.00"}, {17, "2.40"}, {18, "4.80"},
            {21, "37.20"}};
  }

  // Declaration order matters: members are destroyed in reverse, so the converter goes before the
  // job it was given a pointer to, and the folder goes last.
  TempRoot root;
  cEPAR job;
  std::unique_ptr<TConvert> conv;
  cESPARAM profile;
};

}  // namespace

TEST(FindInSet, MatchModes) {
  cDOCTYPEMAP names{{"ΤΙΜΟΛΟΓΙΟ ΠΩΛΗΣΗΣ", {1, 0}}, {"Α.Λ.Π.", {173, 0}}};
  struct Case {
    const char* text;
    uint8_t mode;
    int code;
  };
  // Each mode is tested at its limit: mode 1 still needs the space between the words, mode 2
  // ignores the blank and the tab but not the dots of "Α.Λ.Π.", and mode 3 drops those too. Mode 4
  // and an empty text find nothing, which gives code 0.
  const Case cases[] = {
      {"ΤΙΜΟΛΟΓΙΟ ΠΩΛΗΣΗΣ", 0, 1}, {"τιμολογιο πωλησησ", 0, 0}, {"τιμολογιο πωλησησ", 1, 1},
      {"ΤΙΜΟΛΟΓΙΟΠΩΛΗΣΗΣ", 1, 0},  {" ΤΙΜΟΛΟΓΙΟ\tΠΩΛΗΣΗΣ", 2, 1}, {"ΑΛΠ", 2, 0},
      {"αλπ", 3, 173},              {"αλπ", 4, 0},                {"", 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FindInSet(c.text, names, c.mode).a, c.code) << c.text << " " << int(c.mode);
}

TEST_F(ESendCompletion, FormatsByFieldTable) {
  profile.EsThousandSep = ".";
  // One input for each kind of format. Texts are cut to their widths, a non-number in an integer
  // field becomes "0", and "-0" must lose its sign. In field 30 the trailing ";" counts as a
  // third, empty entry and so gives "0.000", while the wholly empty fields 29 and 32 stay empty.
  cESENDMAP fields{{1, " 123456789012345 "}, {6, " 1 2 "}, {7, "x"}, {12, "1.234,5"}, {13, "-0"},
                   {22, "EURO"},             {29, ""},      {30, "5;7,5;"}, {32, ""},   {36, "12a"},
                   {39, "1; 0"},             {43, std::string(500, 'q')},   {4, std::string(60, 'k')},
                   {24, " 1 "}};
  FormatESendValues(*conv, profile, fields);
  EXPECT_EQ(fields[1], "123456789012");
  EXPECT_EQ(fields[6], "12");
  EXPECT_EQ(fields[7], "0");
  EXPECT_EQ(fields[12], "1234.50");
  EXPECT_EQ(fields[13], "0.00");
  EXPECT_EQ(fields[22], "EUR");
  EXPECT_EQ(fields[29], "");
  EXPECT_EQ(fields[30], "5.000;7.500;0.000");
  EXPECT_EQ(fields[32], "");
  EXPECT_EQ(fields[36], "0");
  EXPECT_EQ(fields[39], "1;0");
  EXPECT_EQ(fields[43].size(), 400u);
  EXPECT_EQ(fields[4].size(), 57u);
  EXPECT_EQ(fields[24], " 1 ");  // no format

  // Without a thousands separator in the profile, an amount that shows its groups is read as printed.
  profile.EsThousandSep.clear();
  struct Case {
    std::string amount, read;
  };
  // When both marks appear, the last one is the decimal mark: "1.234,56" and "1,234.56" both give
  // 1234.56. A mark that repeats can only separate groups, so "1.234.567" is 1234567.00, and a
  // single mark before two digits is decimal, as in "24,80".
  const Case amounts[] = {{"1.234,56", "1234.56"}, {"1,234.56", "1234.56"}, {"1.234.567", "1234567.00"},
                          {"1,234,567", "1234567.00"}, {"-12.345,60", "-12345.60"}, {"24,80", "24.80"},
                          {"24.80", "24.80"}, {"1 234,56", "1234.56"}};
  for (const Case& c : amounts) {
    cESENDMAP one{{21, c.amount}};
    FormatESendValues(*conv, profile, one);
    EXPECT_EQ(one[21], c.read) << c.amount;
  }
}

// An amount field reads the one number it holds, whatever a receipt prints around it; a text that holds
// none, or more than one, or groups that are no thousands, is no amount: never 0.00 nor a part of it.
TEST_F(ESendCompletion, AmountFieldsReadTheOneNumberTheyHold) {
  struct Case {
    int field;
    std::string text;
    const char* read;  // nullptr: refused
  };
  // Currency signs, words, asterisks and brackets around the number are ignored, and a minus
  // counts on either side of the currency sign. An empty text is 0.00, but a lone "-" is refused.
  // A blank may separate groups only before three digits: "1 234,56" is one number, "2 12,40" is
  // two. In the list field 37 one unreadable entry refuses the whole list.
  const Case cases[] = {
      {21, "€24,80", "24.80"},      {21, "€ 24,80", "24.80"},     {21, "EUR 24,80", "24.80"},
      {21, "EUR24,80", "24.80"},    {21, "24,80 EUR", "24.80"},   {21, "*24,80*", "24.80"},
      {21, "**1.234,56", "1234.56"}, {21, "=24,80", "24.80"},      {21, "(24,80)", "24.80"},
      {21, ":24,80", "24.80"},      {21, "Σ24,80", "24.80"},      {21, "ΣΥΝΟΛΟ 24,80", "24.80"},
      {21, "-€24,80", "-24.80"},    {21, "€-24,80", "-24.80"},    {21, "- 24,80", "-24.80"},
      {21, "1 234,56", "1234.56"},  {21, "12 345 678,90", "12345678.90"}, {21, "", "0.00"},
      {12, "0,50", "0.50"},         {37, "€4,10;2,00", "4.10;2.00"},
      {21, "ΣΥΝΟΛΟ", nullptr},      {21, "-", nullptr},           {21, "2 x 12,40", nullptr},
      {21, "24,80 1", nullptr},     {21, "2 12,40", nullptr},     {21, "1_234,56", nullptr},
      {21, "1?234.56", nullptr},    {21, "1.234.56", nullptr},    {21, "1.23,45", nullptr},
      {17, "ΦΠΑ 24% 1,06", nullptr}, {37, "4,10;x", nullptr},
  };
  for (const Case& c : cases) {
    cESENDMAP one{{c.field, c.text}};
    if (c.read == nullptr) {
      try {
        FormatESendValues(*conv, profile, one);
        // Reached only when nothing was thrown; it records the failure and the loop goes on to the
        // next text.
        ADD_FAILURE() << c.text << " read as " << one[c.field];
      } catch (const std::runtime_error& e) {
        // The blank after the number is part of the search, so that a message naming field 217
        // would not pass for field 21. The next check wants the text quoted exactly as it was
        // read.
        EXPECT_NE(std::string(e.what()).find("field " + std::to_string(c.field) + " "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("\"" + c.text + "\""), std::string::npos) << e.what();
      }
      continue;
    }
    FormatESendValues(*conv, profile, one);
    EXPECT_EQ(one[c.field], c.read) << c.text;
  }
}

// The nets, VATs and total read for a document must agree before any of them is written: a total read
// from another line, a stray digit or a VAT no rate gives is refused with the fields and what was read.
// Every rounding a till or an ERP prints passes.
TEST_F(ESendCompletion, AmountsThatDisagreeAreRefused) {
  struct Case {
    const char* what;
    std::map<int, std::string> amounts;
    const char* refusal;  // nullptr: written
  };
  // The third case adds up (4.44 + 11.06 = 15.50), so only comparing each VAT with its own net can
  // refuse it. The tolerance grows with the number of amounts: against a sum of 37.20 from four
  // amounts, 37.24 passes and 37.26 does not. The withheld 20.00 explains 104.00 against 124.00.
  // With no nets, a VAT of 1.06 in 5.50 is about 19 %, which a 24 % rate gives, while 5.50 in 5.50
  // is impossible.
  const Case cases[] = {
      {"the total read from the VAT's line", {{12, "4,44"}, {17, "1,06"}, {21, "1,06"}},
       "make 5.50, but document total (field 21) 1.06, read \"1,06\""},
      {"a stray digit before the total", {{12, "21,48"}, {17, "5,16"}, {21, "126,64"}},
       "make 26.64, but document total (field 21) 126.64"},
      {"a stray digit before the VAT and the total alike", {{12, "4,44"}, {17, "11,06"}, {21, "15,50"}},
       "VAT amount A (field 17) 11.06, read \"11,06\" is more of net amount A (field 12) 4.44"},
      {"a VAT without its net", {{12, "4,44"}, {17, "1,06"}, {18, "0,35"}, {21, "5,85"}},
       "VAT amount B (field 18) 0.35, read \"0,35\" stands without its net: net amount B (field 13) 0.00, not read"},
      {"net and VAT of other signs", {{12, "-4,44"}, {17, "1,06"}, {21, "-3,38"}}, "differ in sign"},
      {"a total of 0 with the nets", {{12, "4,44"}, {17, "1,06"}, {21, "0,00"}}, "document total (field 21) 0.00"},
      {"no total beside the nets", {{12, "4,44"}, {17, "1,06"}}, "document total (field 21) 0.00, not read"},
      {"VATs without nets, more of the total than a rate gives", {{17, "5,50"}, {21, "5,50"}},
       "the VATs read (VAT amount A (field 17) 5.50"},
      {"beyond a cent for each amount", {{12, "10,00"}, {13, "20,00"}, {17, "2,40"}, {18, "4,80"}, {21, "37,26"}},
       "make 37.20"},
      {"the total alone", {{21, "5,50"}}, nullptr},
      {"VAT included in the prices, rounded by rate", {{12, "4,44"}, {13, "2,65"}, {17, "1,06"}, {18, "0,35"}, {21, "8,50"}},
       nullptr},
      {"VAT rounded on each of ten small lines", {{12, "0,70"}, {17, "0,20"}, {21, "0,90"}}, nullptr},
      {"a cent off for each amount", {{12, "10,00"}, {13, "20,00"}, {17, "2,40"}, {18, "4,80"}, {21, "37,24"}}, nullptr},
      {"a credit note printed with its signs", {{12, "-4,44"}, {17, "-1,06"}, {21, "-5,50"}}, nullptr},
      {"a credit note with only its total signed", {{12, "4,44"}, {17, "1,06"}, {21, "-5,50"}}, nullptr},
      {"the total paid after the withholding", {{12, "100,00"}, {17, "24,00"}, {27, "20,00"}, {21, "104,00"}}, nullptr},
      {"an exempt amount beside a taxed one", {{12, "4,44"}, {16, "3,00"}, {17, "1,06"}, {21, "8,50"}}, nullptr},
      {"VATs alone within the total's share", {{17, "1,06"}, {21, "5,50"}}, nullptr},
  };
  for (const Case& c : cases) {
    cESENDMAP fields{{9, "173"}, {10, "A"}, {11, "42"}};
    for (const auto& [n, v] : c.amounts) fields[n] = v;
    // The cases share one result path, so the file of the previous case has to go first; otherwise
    // the existence checks below would see that one.
    std::filesystem::remove(conv->ESendPath());
    if (c.refusal == nullptr) {
      EXPECT_NO_THROW(FinalizeESendFields(*conv, profile, fields)) << c.what;
      EXPECT_TRUE(std::filesystem::exists(conv->ESendPath())) << c.what;
      continue;
    }
    try {
      FinalizeESendFields(*conv, profile, fields);
      ADD_FAILURE() << c.what << ": written";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(conv->ESendPath())) << c.what;
  }
  // A copy carries no amounts, whatever was read.
  cESENDMAP copy{{9, "173"}, {12, "4,44"}, {17, "1,06"}, {21, "1,06"}, {24, "1"}};
  // These amounts disagree (4.44 + 1.06 against 1.06) and would be refused on an ordinary
  // document; field 24 makes it a copy, whose amounts become 0.00.
  EXPECT_NO_THROW(FinalizeESendFields(*conv, profile, copy));
  EXPECT_EQ(copy[21], "0.00");
}

TEST_F(ESendCompletion, DefaultsAndDocTypeByNumberWrite52Lines) {
  profile.ESendIssuerAfm = "094019245";
  profile.EsDefCurrency = "EUR";
  cESENDMAP fields = Sale();
  FinalizeESendFields(*conv, profile, fields);
  int lines = 0;
  auto result = ReadResult(&lines);
  // The sale sets only eight fields, yet the file has a line for each number up to 52, with fields
  // that have no value written empty.
  EXPECT_EQ(lines, 52);
  EXPECT_EQ(result[1], "094019245");
  EXPECT_EQ(result[9], "173");
  EXPECT_EQ(result[22], "EUR");
  EXPECT_EQ(result[12], "10.00");
  EXPECT_EQ(result[52], "");
}

TEST_F(ESendCompletion, DocTypeNamesFromHostAndConverter) {
  // Only the first name is in the host's table. The second one is found without any entry there,
  // so it must come from the converter's own names; mode 1 lets both match in lower case.
  Env().Conv.EsParastat["ΑΠΟΔΕΙΞΗ"] = {173, 0};
  profile.ESendMatchHow = 1;
  cESENDMAP byHost = Sale();
  byHost[9] = "αποδειξη";
  FinalizeESendFields(*conv, profile, byHost);
  EXPECT_EQ(byHost[9], "173");
  cESENDMAP byOwn = Sale();
  byOwn[9] = "αποδειξη λιανικησ πωλησησ εμπορευματων";
  FinalizeESendFields(*conv, profile, byOwn);
  EXPECT_EQ(byOwn[9], "173");
}

TEST_F(ESendCompletion, UnknownDocTypeStopsUnlessAlertLevelTwo) {
  cESENDMAP fields = Sale();
  fields[9] = "ΚΑΤΙ ΑΛΛΟ";
  fields[12] = "-10";
  EXPECT_THROW(FinalizeESendFields(*conv, profile, fields), std::runtime_error);
  // The code is checked as well as the exception, because the changed field 12 also leaves the
  // amounts out of balance and an amount refusal throws the same type.
  EXPECT_EQ(job.ErrorCode, 100063);
  EXPECT_FALSE(std::filesystem::exists(conv->ESendPath()));

  Env().Conv.EsAlertLevel = 2;
  job.ErrorCode = 0;
  cESENDMAP again = Sale();
  again[9] = "ΚΑΤΙ ΑΛΛΟ";
  // All the amounts turn negative together (-10 - 20 - 2.40 - 4.80 = -37.20), since a net and its
  // VAT of different signs, or a total that does not fit, would be refused even at alert level 2.
  for (const int n : {13, 17, 18, 21}) again[n] = "-" + again[n];
  again[12] = "-10";
  FinalizeESendFields(*conv, profile, again);
  EXPECT_EQ(job.ErrorCode, 0);
  auto result = ReadResult();
  EXPECT_EQ(result[9], "ΚΑΤΙ ΑΛΛΟ");
  EXPECT_EQ(result[12], "-10.00");  // no row, no sign handling

  // A numeric code is looked up too: 9999 is not passed through merely because it is a number.
  cESENDMAP badCode = Sale();
  badCode[9] = "9999";
  Env().Conv.EsAlertLevel = 1;
  EXPECT_THROW(FinalizeESendFields(*conv, profile, badCode), std::runtime_error);
}

TEST_F(ESendCompletion, CancellationAndCopy) {
  cESENDMAP cancel = Sale();
  cancel[25] = "1";
  FinalizeESendFields(*conv, profile, cancel);
  // Cancelling type 173 switches it to 215 and turns the amounts negative. The unused field 14
  // must stay "0.00", not become "-0.00".
  EXPECT_EQ(cancel[9], "215");
  EXPECT_EQ(cancel[12], "-10.00");
  EXPECT_EQ(cancel[18], "-4.80");
  EXPECT_EQ(cancel[21], "-37.20");
  EXPECT_EQ(cancel[14], "0.00");

  // The card fields 41 to 43 are filled on purpose, to show that a copy clears them along with the
  // amounts 12 to 21, while the copy mark in field 24 survives.
  cESENDMAP copy = Sale();
  copy[24] = "1";
  copy[41] = "2";
  copy[42] = "37.20";
  copy[43] = "(24,10,1,0)";
  FinalizeESendFields(*conv, profile, copy);
  auto result = ReadResult();
  EXPECT_EQ(result[9], "502");
  for (int n = 12; n <= 21; ++n) EXPECT_EQ(result[n], "0.00") << n;
  EXPECT_EQ(result[42], "0.00");
  EXPECT_EQ(result[41], "");
  EXPECT_EQ(result[43], "");
  EXPECT_EQ(result[24], "1");  // keeps its value: copies do not take the card fields
}

TEST_F(ESendCompletion, RoundingWithinLimits) {
  struct Case {
    // The value limit counts cents, so 50 allows 0.50, and the percent limit counts tenths of a
    // percent of the amount. A changed field of 0 means that both the largest net and the largest
    // VAT must keep their values.
    int mode, valueLimit, percentLimit;
    const char* total;
    int changed;
    const char* value;
  };
  const Case cases[] = {
      {2, 2, 0, "37.21", 13, "20.01"},  // the difference goes to the largest net amount
      {2, 1, 0, "37.21", 0, nullptr},   // 0.01 in extended precision is below the double 0.01
      {2, 0, 1, "37.21", 13, "20.01"},  // 37.20 x 0.001 = 0.0372 covers it
      {2, 2, 0, "37.24", 0, nullptr},   // beyond both limits, within the rounding of the printed amounts
      {3, 2, 0, "37.19", 18, "4.79"},   // into the largest VAT amount
      {0, 9, 9, "37.21", 0, nullptr},   // rounding off
      {2, 50, 0, "37.50", 13, "20.30"},  // the operator's limit covers what no printed rounding would
  };
  for (const Case& c : cases) {
    Env().Conv.EsHandleRounding = c.mode;
    Env().Conv.EsRoundValueLim = c.valueLimit;
    Env().Conv.EsRoundPerceLim = c.percentLimit;
    cESENDMAP fields = Sale();
    fields[21] = c.total;
    FinalizeESendFields(*conv, profile, fields);
    EXPECT_EQ(fields[13], c.changed == 13 ? c.value : "20.00") << c.total << " " << c.valueLimit;
    EXPECT_EQ(fields[18], c.changed == 18 ? c.value : "4.80") << c.total;
  }
}

TEST_F(ESendCompletion, PackingOfSubFields) {
  struct Case {
    std::map<int, std::string> in;
    int field;
    std::string expected;
  };
  // Field 4 gets one "?" part for each pair from the lists 29 and 30: the entry of 29, then "!"
  // and the entry of 30 with three decimals. A field 37 amount goes between "<" and ">:", and
  // these marks also appear empty when there are several pairs. Field 36 follows "]" and field 40
  // follows "[". Inside packed values a ";" becomes "+", so "14;x" gives "173#14+x". A date with
  // dots and a two-digit year is left as it is.
  const Case cases[] = {
      {{{28, "1/5/2023"}}, 28, "20230501"},
      {{{28, "2023-05-01"}}, 28, "20230501"},
      {{{28, "01.05.23"}}, 28, "01.05.23"},
      {{{28, "1/5/2023"}, {4, "CARD"}}, 4, "CARD#20230501"},
      {{{29, "10;20"}, {30, "5;7.5"}}, 30, "5.000;7.500"},
      // No recipient branch (field 40) packs no "[" part; branch 0 is a branch and is packed.
      {{{29, "10;20"}, {30, "5;7.5"}}, 4, "?10!5.000<>:?20!7.500<>:"},
      {{{29, "10;20"}, {30, "5;7.5"}, {40, "  "}}, 40, ""},
      {{{29, "10"}, {30, "5"}, {36, "12"}, {40, "3"}}, 4, "?10!5.000]12[3"},
      {{{29, "10"}, {30, "5"}, {40, "0"}}, 4, "?10!5.000[0"},
      {{{29, "10"}, {30, "5"}, {37, "4.1"}}, 4, "?10!5.000<4.10>:"},
      {{{26, "14;x"}}, 9, "173#14+x"},
      {{{31, "173"}, {32, "9"}, {33, "B;1"}}, 10, "A#173#9#B+1"},
  };
  for (const Case& c : cases) {
    cESENDMAP fields = Sale();
    for (const auto& [n, v] : c.in) fields[n] = v;
    FinalizeESendFields(*conv, profile, fields);
    EXPECT_EQ(fields[c.field], c.expected) << c.field << " " << c.expected;
  }
}

TEST_F(ESendCompletion, WithholdingAndStationFromAssociation) {
  Env().Conv.Associations["800000000"] = {"ST-9", 20.0};
  cESENDMAP fields = Sale();
  fields[2] = "800000000";
  fields[12] = "100.00";
  fields[13] = "50.00";
  fields[17] = "24.00";
  fields[18] = "12.00";
  fields[21] = "186.00";
  FinalizeESendFields(*conv, profile, fields);
  // 20 % of the nets 100.00 + 50.00 is 30.00; the VAT does not count. The amount is also appended
  // to the document type after "$", and the association's station fills the empty field 36.
  EXPECT_EQ(fields[27], "30.00");
  EXPECT_EQ(fields[9], "173$30.00");
  EXPECT_EQ(fields[36], "ST-9");

  // The association for this number is still registered, so this shows that the ignore list wins:
  // the recipient is blanked and nothing is withheld.
  Env().Conv.IgnoredRecipients = {"800000000"};
  cESENDMAP ignored = Sale();
  ignored[2] = "800000000";
  FinalizeESendFields(*conv, profile, ignored);
  EXPECT_EQ(ignored[2], "");
  EXPECT_EQ(ignored[27], "0.00");
}

TEST_F(ESendCompletion, PrintedLineBreaksCannotForgeAField) {
  cESENDMAP fields = Sale();
  fields[4] = "CARD\r\n25=1";
  fields[23] = "x\n24=1\r";
  // The explicit length keeps the zero byte and the "b"; built from the literal alone, the string
  // would end after "a".
  fields[43] = std::string("a\0b", 3);
  FinalizeESendFields(*conv, profile, fields);
  int lines = 0;
  auto result = ReadResult(&lines);
  EXPECT_EQ(lines, 52);
  // Had the line break in field 4 survived, the file would hold a separate "25=1" line and the
  // document would read as a cancellation. Each control character becomes one blank, hence the two
  // blanks in field 4.
  EXPECT_EQ(result[25], "");
  EXPECT_EQ(result[4], "CARD  25=1");
  EXPECT_EQ(result[43], "a b");
  EXPECT_EQ(result[26], "a b");
}

TEST_F(ESendCompletion, ResultFileFormsAndFailures) {
  // Called directly, the writer puts out just the entries of the map, with no filling up to 52. An
  // "=" inside a value is kept, lines end in CR LF, and the Greek letter is written as one code
  // page byte, not as UTF-8.
  cESENDMAP provider{{1, "a=b"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "Ω"}};
  WriteESendMap(*conv, provider);
  EXPECT_EQ(ReadWholeFile(conv->ESendPath()), "1=a=b\r\n2=2\r\n3=3\r\n4=4\r\n5=5\r\n6=6\r\n7=\xD9\r\n");

  std::filesystem::remove(conv->ESendPath());
  // A directory in place of the result file makes opening it for writing fail. The file written
  // above has to be removed first, because a directory cannot be created over it.
  std::filesystem::create_directory(conv->ESendPath());
  EXPECT_THROW(WriteESendMap(*conv, provider), std::runtime_error);
  EXPECT_EQ(job.ErrorCode, 100065);
}

TEST_F(ESendCompletion, ForcedCopyStoresProtoEkey) {
  EXPECT_EQ(MakeProtoEkey({{9, "11"}, {10, " A "}, {11, "42 "}}), "11.A.42");
  // The job needs a real job file here, because the key is stored in that file as well as in the
  // job object.
  WriteWholeFile(root / "job.pri", "PrinterName=P1\r\nRequestId=7\r\n");
  ASSERT_TRUE(job.InitFromPri(root / "job.pri"));
  job.ESForceCopy = true;
  cESENDMAP fields = Sale();
  FinalizeESendFields(*conv, profile, fields);
  EXPECT_EQ(fields[9], "502");
  // The key carries 173 although field 9 already reads 502: it names the original document, so it
  // has to be built before the type is changed to the copy's.
  EXPECT_EQ(job.ProtoEkey, "173.A.42");
  EXPECT_NE(ReadWholeFile(root / "job.pri").find("ProtoEkey=173.A.42\r\n"), std::string::npos);
}

TEST(DelayName, OnlySafeSerials) {
  struct Case {
    const char* serial;
    const char* counter;
    const char* name;
  };
  // The serial becomes part of a name, so anything but ASCII letters, digits, "_" and "-" gives an
  // empty result, as does an empty serial. The counter is padded to eight digits, "42" to
  // "00000042", and a missing one counts as zero.
  const Case cases[] = {
      {"ABC12345", "42", "ABC12345-00000042"}, {"a_b-1", "", "a_b-1-00000000"}, {"../etc", "1", ""},
      {"AB/CD", "1", ""},                      {"AB CD", "1", ""},               {"ΑΒΓ", "1", ""},
      {"", "1", ""},                            {"A\\B", "1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeDelayName({{3, c.serial}, {7, c.counter}}), c.name) << c.serial;
}
