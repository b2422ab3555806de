/*
 * Feeds single CSV lines to the intake context and checks what comes of them: the outcome, the
 * stored record with its properties, and the log text. The fixture sets up a database with two
 * companies and their import profiles; a test edits a copy of one valid line, hands it to
 * takeCsvLine and reads the result back through ctx.RID and the property table. The context,
 * database and log live as long as one test, so records and messages add up over its cases. The
 * import sources are process-wide settings, saved and restored around each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "records/doc_uid.h"
#include "records/intake_context.h"
#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"
#include "tests/support/intake_clock.h"
#include "tests/support/intake_db.h"

namespace {

// Both numbers carry a correct check digit, and company 4's number doubles as the counterpart.
// Swapping the two in fields 1 and 2 therefore turns an own invoice into a purchase between known
// companies.
constexpr const char* kAfm = "099999999";   // company 3
constexpr const char* kAfm2 = "123456783";  // company 4, also a counterpart
// Only a name handed to takeCsvLine. Several expected log texts contain this path, so changing it
// means changing them too.
constexpr const char* kFile = "/in/sales.csv";

// Answers 1 in place of a message box, so that no test waits for a person at the screen.
int NoBox(void*, const std::string&, const std::string&, unsigned) { return 1; }

// An own invoice of type 173 as a CSV loader fills it.
cEDATA Line() {
  // Fields as the cases use them: 1 issuer, 2 counterpart, 5 date, 9 own document type, 10 series,
  // 11 number, 12 net and 17 its VAT, 21 total, 24 platform type, 25 payment method, 29 withheld
  // amount, 30 its category. The total stays empty here, so a case that doesn't set field 21 has
  // no written total to disagree with.
  cEDATA e;
  e.setPos(1, kAfm);
  e.setPos(2, kAfm2);
  e.setPos(5, "2024-03-05");
  e.setPos(9, "173");
  e.setPos(10, "A");
  e.setPos(11, "15");
  // Comma and point both count as the decimal sign: 10,00 is stored as 10.00 and, with the VAT of
  // 2.40, gives the 12.40 that many cases below expect.
  e.setPos(12, "10,00");
  e.setPos(17, "2.40");
  return e;
}

// GoogleTest builds a new fixture object for each test, so the database and context are shared
// between the cases of one test but not between tests.
class CsvIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMsgBoxHook(NoBox);
    // Saved before anything below can fail: TearDown runs even when SetUp stops at its assertion,
    // and would otherwise put back an empty list.
    saved_ = MyGlobal.ImportSources;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
    // The last two arguments are the company's profiles: 1 for its own documents, 2 for those it
    // receives. Company 4 names profile 5, which gets no rows, so its own documents are refused
    // while its received ones still work through profile 2.
    t.AddAgent(3, kAfm, 1, 2);
    t.AddAgent(4, kAfm2, 5, 2);  // no rows of profile 5
    // A rule is a set of rows whose names end in the document type, with "-B" added for a rule
    // that holds for one series. PROC 0 takes the line without storing it, 1 stores it, and 2
    // treats it as retail. The gaps matter to the tests: 174 has no MYDOCID and 178 no MYPAYTYPE.
    // Type 177 leads to a credit type, 5.2.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"ISSUEBRANCH", "2"},
             {"CPARTCOUNTRY", "CY"},
             {"PROC173", "1"},
             {"MYDOCID173", "1.1"},
             {"MYPAYTYPE173", "5"},
             {"PROC173-B", "1"},
             {"MYDOCID173-B", "2.1"},
             {"MYPAYTYPE173-B", "5"},
             {"PROC178", "1"},
             {"MYDOCID178", "2.3"},
             {"PROC174", "1"},
             {"PROC175", "0"},
             {"PROC176", "2"},
             {"MYDOCID176", "11.1"},
             {"MYPAYTYPE176", "3"},
             {"MYCLASSTYPE176", "E3_561_003"},
             {"MYCLASSCTG176", "category1_2"},
             {"PROC177", "1"},
             {"MYDOCID177", "5.2"},
             {"MYPAYTYPE177", "5"}})
      t.AddProfileRow(1, name, value);
    // The same type 173 means 14.1 in the expense profile and 1.1 in profile 1, so the stored type
    // shows which profile was used.
    t.AddProfileRow(2, "PROC173", "1");
    t.AddProfileRow(2, "MYDOCID173", "14.1");
    t.AddProfileRow(2, "MYPAYTYPE173", "5");
    int devices = 0;
    // A failed assertion in SetUp keeps GoogleTest from running the test body, so no test works
    // with an unprepared context.
    ASSERT_TRUE(ctx.prepare(devices));
  }
  // The hook and the sources are global to the process. Left as they are here, they would change
  // the behaviour of tests that run afterwards.
  void TearDown() override {
    SetMsgBoxHook(nullptr);
    MyGlobal.ImportSources = saved_;
  }
  // Reads a record's properties back through a second database object on the test's own
  // connection. The check is an EXPECT because an ASSERT returns without a value, which a function
  // with a result can't do. After a failed read the test goes on with whatever the map holds.
  PropertyMap Stored(int rid) {
    PropertyMap stored;
    cSQLITE3 own("test", t.Connection(), true);
    EXPECT_TRUE(ReadProperties(own, rid, stored));
    return stored;
  }
  // Counts over all companies and all cases of the running test, so expected values build on what
  // earlier lines stored.
  int Records() { return t.Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1"); }

  // Must stay declared before ctx: members are initialised in the order of declaration, and ctx
  // takes the address of t's database. Destruction runs the other way, so the context goes first.
  IntakeDb t;
  cSENDFILEOSTREL ctx{&t.Db(), 0, 2};
  std::vector<MYIMPORTSRC> saved_;
};

// Line records to what is stored: the outcome, the company, and properties of the record.
TEST_F(CsvIntakeTest, LinesToRecords) {
  // One edit of the standard line and what must follow from it. The props are a selection:
  // properties that a case doesn't list are not checked.
  struct Case {
    const char* name;
    std::function<void(cEDATA&)> change;
    // False in all these cases, so no key is made and no duplicate is looked for. That lets them
    // share the number A 15 and still be stored as one new record each.
    bool makeKey;
    int agentId;
    std::map<std::string, std::string> props;
  };
  // Some expectations are worked out. In "173#X$1.50" the type ends at "#" and the withheld amount
  // follows "$". Series "b[12]" is cut at the bracket, and its "b" finds the rule written with
  // "-B". A withheld 2.00 lowers the gross: 10.00 + 2.40 - 2.00 = 10.40. Of 202403051022 the first
  // eight digits are the date. With only platform type 1.1 given, payment method 5 comes from the
  // rule for 173, the one that leads to 1.1.
  const std::vector<Case> cases = {
      {"own invoice by the profile's rule", nullptr, false, 3,
       {{"issuer/vatNumber", kAfm},
        {"issuer/branch", "2"},
        {"counterpart/vatNumber", kAfm2},
        {"counterpart/country", "CY"},
        {"invoiceHeader/invoiceType", "1.1"},
        {"invoiceHeader/series", "A"},
        {"invoiceHeader/aa", "15"},
        {"invoiceHeader/issueDate", "2024-03-05"},
        {"invoiceSummary/totalNetValue", "10.00"},
        {"paymentMethods/paymentMethodDetails.1/type", "5"}}},
      {"series rule, cut at its marker", [](cEDATA& e) { e.setPos(10, "b[12]"); }, false, 3,
       {{"invoiceHeader/invoiceType", "2.1"}, {"invoiceHeader/series", "b"}}},
      {"codes of the line override the rule", [](cEDATA& e) { e.setPos(25, "3"); }, false, 3,
       {{"paymentMethods/paymentMethodDetails.1/type", "3"}}},
      {"withheld amount after $", [](cEDATA& e) { e.setPos(9, "173#X$1.50"); e.setPos(30, "3"); }, false, 3,
       {{"invoiceHeader/invoiceType", "1.1"}, {"invoiceSummary/totalWithheldAmount", "1.50"}}},
      {"rule without a platform type stores the placeholder", [](cEDATA& e) { e.setPos(9, "174"); }, false, 3,
       {{"invoiceHeader/invoiceType", "(174)"}}},
      {"platform codes from the line", [](cEDATA& e) { e.setPos(9, ""); e.setPos(24, "2.1"); e.setPos(25, "7"); },
       false, 3, {{"invoiceHeader/invoiceType", "2.1"}, {"paymentMethods/paymentMethodDetails.1/type", "7"}}},
      {"the platform's type without a payment method takes the rule's for that type",
       [](cEDATA& e) { e.setPos(9, ""); e.setPos(24, "1.1"); }, false, 3,
       {{"invoiceHeader/invoiceType", "1.1"}, {"paymentMethods/paymentMethodDetails.1/type", "5"},
        {"paymentMethods/paymentMethodDetails.1/amount", "12.40"}}},
      {"received document booked to the default company's expense profile",
       [](cEDATA& e) { e.OWNOTHER = 2; e.setPos(1, kAfm2); e.setPos(2, ""); }, false, 3,
       {{"invoiceHeader/invoiceType", "14.1"}, {"issuer/vatNumber", kAfm2}}},
      {"received document of the second company",
       [](cEDATA& e) { e.OWNOTHER = 2; e.setPos(1, kAfm); e.setPos(2, kAfm2); }, false, 4,
       {{"issuer/vatNumber", kAfm}}},
      {"EL prefix and eight-digit dates", [](cEDATA& e) { e.setPos(1, std::string("EL") + kAfm); e.setPos(5, "20240305"); },
       false, 3, {{"issuer/vatNumber", kAfm}, {"invoiceHeader/issueDate", "2024-03-05"}}},
      {"unpadded date is padded", [](cEDATA& e) { e.setPos(5, "2024-3-5"); }, false, 3,
       {{"invoiceHeader/issueDate", "2024-03-05"}}},
      {"six digits and twelve digits", [](cEDATA& e) { e.setPos(5, "202403051022"); }, false, 3,
       {{"invoiceHeader/issueDate", "2024-03-05"}}},
      {"currency of the line", [](cEDATA& e) { e.setPos(22, "EUR"); }, false, 3,
       {{"invoiceHeader/currency", "EUR"}}},
      {"withheld amount of the line with its category", [](cEDATA& e) { e.setPos(29, "2.00"); e.setPos(30, "3"); },
       false, 3, {{"invoiceSummary/totalWithheldAmount", "2.00"}, {"invoiceDetails.1/withheldAmount", "2.00"},
                  {"invoiceSummary/totalGrossValue", "10.40"}}},
      {"VAT numbers padded with blanks", [](cEDATA& e) { e.setPos(1, std::string(" ") + kAfm + "  "); e.setPos(2, std::string(kAfm2) + " "); },
       false, 3, {{"issuer/vatNumber", kAfm}, {"counterpart/vatNumber", kAfm2}}},
      {"blanks in an amount column are no amount", [](cEDATA& e) { e.setPos(13, "  "); e.setPos(21, " "); }, false, 3,
       {{"invoiceSummary/totalNetValue", "10.00"}, {"invoiceSummary/totalGrossValue", "12.40"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new line for each case, since the change edits it in place and takeCsvLine can write to it
    // too, as it does with FHMKEY.
    cEDATA e = Line();
    // The first case has no change, and calling an empty std::function throws.
    if (c.change) c.change(e);
    int newCount = 0;
    // An ASSERT, because the checks below read the record through ctx.RID, which would not point
    // to this case's record if the line weren't taken.
    ASSERT_EQ(ctx.takeCsvLine(e, 0, c.makeKey, newCount, kFile), eCSVLINE::Taken) << t.LogText();
    EXPECT_EQ(newCount, 1);
    ASSERT_GT(ctx.RID, 0);
    // The company comes from field 1 for an own document and from field 2 for a received one; a
    // received line with field 2 empty falls to company 3.
    EXPECT_EQ(t.Scalar("SELECT AGENTID FROM ostrel WHERE RID=" + std::to_string(ctx.RID)), std::to_string(c.agentId));
    EXPECT_EQ(t.Scalar("SELECT FHMKEY FROM ostrel WHERE RID=" + std::to_string(ctx.RID)), "");
    const PropertyMap stored = Stored(ctx.RID);
    for (const auto& [path, value] : c.props) {
      const auto it = stored.find(path);
      EXPECT_TRUE(it != stored.end() && it->second == value)
          << path << " = " << (it == stored.end() ? std::string("(none)") : it->second) << ", expected " << value;
    }
  }
}

// Lines that can never be taken in as they stand: logged with file and line, nothing stored, and the
// loader goes on with the next line (the file waits for them to be mended).
TEST_F(CsvIntakeTest, LinesThatCanNeverBeTakenInAreSkipped) {
  // The log text is a fragment looked for in the whole log of the test, which keeps the messages
  // of earlier cases. A new case therefore needs a fragment that no earlier case logs, or it would
  // pass on another line's message.
  struct Case {
    const char* name;
    std::function<void(cEDATA&)> change;
    const char* log;
  };
  // The lines are handed over with index 7, and messages count from 1, hence "γραμμή 8". Each case
  // is meant to meet one particular reason for refusal, so the other fields it sets keep the
  // remaining checks quiet.
  const std::vector<Case> cases = {
      {"malformed amount", [](cEDATA& e) { e.setPos(12, "1.234,50"); },
       "Μη έγκυρο ποσό (1.234,50) στο πεδίο 12, γραμμή 8, αρχείο /in/sales.csv"},
      {"malformed total", [](cEDATA& e) { e.setPos(21, "12 EUR"); }, "Μη έγκυρο ποσό (12 EUR) στο πεδίο 21"},
      {"malformed withheld amount after $", [](cEDATA& e) { e.setPos(9, "173$1,5 EUR"); },
       "Μη έγκυρο ποσό (1,5 EUR) στο πεδίο 29, γραμμή 8"},
      {"impossible date", [](cEDATA& e) { e.setPos(5, "2023-02-29"); },
       "Μη έγκυρη ημερομηνία παραστατικού (2023-02-29), γραμμή 8, αρχείο /in/sales.csv"},
      {"impossible compact date", [](cEDATA& e) { e.setPos(5, "20241301"); },
       "Μη έγκυρη ημερομηνία παραστατικού (20241301)"},
      {"unknown platform document type", [](cEDATA& e) { e.setPos(24, "11.9"); },
       "Άγνωστος τύπος παραστατικού (11.9), γραμμή 8"},
      {"missing profile", [](cEDATA& e) { e.setPos(1, kAfm2); }, "Δεν βρέθηκε το προφίλ 5, γραμμή 8"},
      {"total cut inside its last amount", [](cEDATA& e) { e.setPos(21, "1"); },
       "Το σύνολο 1,00 (πεδίο 21) δεν είναι το άθροισμα των καθαρών ποσών και του ΦΠΑ (12,40), γραμμή 8, αρχείο "
       "/in/sales.csv"},
      {"total a cent above the amounts", [](cEDATA& e) { e.setPos(21, "12.41"); },
       "Το σύνολο 12,41 (πεδίο 21) δεν είναι το άθροισμα των καθαρών ποσών και του ΦΠΑ (12,40)"},
      {"three-decimal total a cent beyond its rounding", [](cEDATA& e) {
         // 1.125 + 0.270 = 1.395. A total of 1.40 is that sum rounded and is taken in the test of
         // fine amounts; 1.41 is 0.015 away, more than rounding explains. The message keeps three
         // decimals so that the difference can be seen.
         e.setPos(12, "1.125");
         e.setPos(17, "0.270");
         e.setPos(21, "1.41");
       },
       "Το σύνολο 1,410 (πεδίο 21) δεν είναι το άθροισμα των καθαρών ποσών και του ΦΠΑ (1,395), γραμμή 8"},
      {"a discount as a negative net that adds up", [](cEDATA& e) {
         // 10.00 + 2.40 - 1.00 = 11.40, so the total agrees and the mixed signs alone are the
         // reason for refusal.
         e.setPos(16, "-1.00");
         e.setPos(21, "11.40");
       },
       "Ποσά με θετικό και αρνητικό πρόσημο (άθροισμα με τα πρόσημα 11,40, σύνολο 11,40): η πλατφόρμα δεν "
       "δέχεται αρνητικά ποσά· η έκπτωση γράφεται μειώνοντας το καθαρό ποσό και τον ΦΠΑ της πώλησης, η "
       "επιστροφή με δικό της πιστωτικό παραστατικό, γραμμή 8"},
      {"a return netted against a sale that adds up", [](cEDATA& e) {
         // Fields 13 and 18 are a second pair of net and VAT. The sum 20.00 + 1.20 - 10.00 - 2.40
         // = 8.80 matches the total, which again leaves only the signs to object to.
         e.setPos(13, "20.00");
         e.setPos(18, "1.20");
         e.setPos(12, "-10.00");
         e.setPos(17, "-2.40");
         e.setPos(21, "8.80");
       },
       "Ποσά με θετικό και αρνητικό πρόσημο (άθροισμα με τα πρόσημα 8,80, σύνολο 8,80): η πλατφόρμα δεν δέχεται"},
      {"a discount without a total", [](cEDATA& e) {
         // With no total written, the message gives the signed sum 11,40 and leaves out the part
         // about the total.
         e.setPos(16, "-1.00");
         e.setPos(21, "");
       },
       "Ποσά με θετικό και αρνητικό πρόσημο (άθροισμα με τα πρόσημα 11,40): η πλατφόρμα"},
      {"a credit's total a cent off, without its sign", [](cEDATA& e) {
         // The amounts add up to -12.40. A total may be written without the sign, but 12.41
         // matches neither -12.40 nor 12.40.
         e.setPos(12, "-10.00");
         e.setPos(17, "-2.40");
         e.setPos(21, "12.41");
       },
       "Το σύνολο 12,41 (πεδίο 21) δεν είναι το άθροισμα των καθαρών ποσών και του ΦΠΑ (-12,40), γραμμή 8"},
      {"a return netted against a sale, summed with the signs", [](cEDATA& e) {
         // 33.60 is what the four amounts give without their signs: 20.00 + 1.20 + 10.00 + 2.40.
         // With the signs they give 8.80, and dropping the sign of the sum doesn't bridge that, so
         // the total is refused before the mixed signs are mentioned.
         e.setPos(13, "20.00");
         e.setPos(18, "1.20");
         e.setPos(12, "-10.00");
         e.setPos(17, "-2.40");
         e.setPos(21, "33.60");
       },
       "Το σύνολο 33,60 (πεδίο 21) δεν είναι το άθροισμα των καθαρών ποσών και του ΦΠΑ (8,80), γραμμή 8"},
      {"a date cut short", [](cEDATA& e) { e.setPos(5, "2024030"); },
       "Η ημερομηνία παραστατικού (2024030) είναι κομμένη, γραμμή 8"},
      // Stored, these would only be refused by the platform.
      {"withheld amount above the total", [](cEDATA& e) {
         // The total equals the sum and the category is given, so neither of those checks speaks
         // first; what remains is 20.00 withheld from 12.40.
         e.setPos(21, "12.40");
         e.setPos(29, "20.00");
         e.setPos(30, "3");
       },
       "Document not taken: the withheld amount 20.00 exceeds the total 12.40, γραμμή 8"},
      {"withheld amount without a withholding category", [](cEDATA& e) { e.setPos(29, "2.00"); },
       "Document not taken: the document withholds 2.00, but no withholding category is given"},
      {"currency other than EUR, whose rate a line cannot give", [](cEDATA& e) { e.setPos(22, "USD"); },
       "Document not taken: currency USD (field 22) needs an exchange rate"},
      {"invoice without its counterpart", [](cEDATA& e) { e.setPos(2, ""); },
       "Document not taken: an invoice of type 1.1 needs its counterpart: the counterpart's VAT number (field 2) is "
       "empty, γραμμή 8"},
      {"Greek counterpart VAT number failing its check digit", [](cEDATA& e) {
         // The first eight digits, weighted 256, 128 and so on down to 2, add up to 1004, which
         // leaves 3 when divided by 11. The last digit must then be 3, as in kAfm2, and not 4.
         e.setPos(2, "123456784");
         // Needed because the profile's country for counterparts is CY; the Greek check digit
         // concerns only a Greek number.
         e.setPos(31, "GR");
       },
       "Document not taken: counterpart VAT number \"123456784\" is not a valid Greek VAT number, γραμμή 8"},
      {"total without amounts", [](cEDATA& e) {
         // Without any amount the sum counts as 0.00, so a lone total is a mismatch and is not
         // taken as the document's amount.
         e.setPos(12, "");
         e.setPos(17, "");
         e.setPos(21, "12.40");
       },
       "Το σύνολο 12,40 (πεδίο 21) δεν είναι το άθροισμα των καθαρών ποσών και του ΦΠΑ (0,00)"},
      {"a sale with every amount negative", [](cEDATA& e) {
         // -10.00 - 2.40 = -12.40 agrees with the total and no signs are mixed. What is left is
         // that 1.1 is no credit type; the same amounts under 177 are taken in the test of fine
         // amounts.
         e.setPos(12, "-10.00");
         e.setPos(17, "-2.40");
         e.setPos(21, "-12.40");
       },
       "Όλα τα ποσά είναι αρνητικά σε παραστατικό τύπου 1.1, που δεν είναι πιστωτικό, χωρίς πώληση με τον αριθμό του "
       "στο ίδιο αρχείο: θα καταχωρούνταν ως πώληση· μια έκπτωση ή επιστροφή σε πώληση που έχει ήδη καταχωρηθεί "
       "γράφεται με δικό της πιστωτικό παραστατικό (5.1, 11.4), γραμμή 8"},
      // Codes the platform's lists do not hold, or that the document needs and neither the line nor its
      // profile's rule gives.
      {"a payment method not in the platform's list", [](cEDATA& e) { e.setPos(25, "9"); },
       "Document not taken: payment method \"9\" (field 25) is not in the platform's list, γραμμή 8"},
      {"an income classification type not in the platform's list", [](cEDATA& e) {
         // One code of the pair is in the list and the other is not, here and in the next case
         // with the roles exchanged, so the message has to name the right field.
         e.setPos(26, "E3_999_999");
         e.setPos(27, "category1_1");
       },
       "Document not taken: income classification type \"E3_999_999\" (field 26) is not in the platform's list"},
      {"an income classification category not in the platform's list", [](cEDATA& e) {
         e.setPos(26, "E3_561_001");
         e.setPos(27, "category1_99");
       },
       "Document not taken: income classification category \"category1_99\" (field 27) is not in the platform's "
       "list"},
      {"an income classification type without its category", [](cEDATA& e) { e.setPos(26, "E3_561_001"); },
       "Document not taken: the income classification E3_561_001 has no category"},
      {"an expense classification type not in the platform's list", [](cEDATA& e) { e.setPos(45, "E3_999"); },
       "Document not taken: expense classification type \"E3_999\" (field 45) is not in the platform's list"},
      {"an exemption not in the platform's list on an amount without VAT", [](cEDATA& e) {
         // Field 16 holds an amount without VAT, which is what brings the exemption of field 28
         // into play. The next case leaves field 28 empty and gets a different message.
         e.setPos(16, "5.00");
         e.setPos(28, "99");
       },
       "Document not taken: VAT exemption category \"99\" (field 28) is not in the platform's list"},
      {"an amount without VAT and no exemption from the line or its rule", [](cEDATA& e) { e.setPos(16, "5.00"); },
       "Document not taken: an amount without VAT needs its VAT exemption category, which neither the line (field "
       "28) nor its import profile's rule gives for type 1.1, γραμμή 8"},
      {"an expense classification type without its category", [](cEDATA& e) { e.setPos(45, "E3_102_001"); },
       "Document not taken: the expense classification E3_102_001 has no category"},
      {"a sale whose total alone is negative", [](cEDATA& e) { e.setPos(21, "-12.40"); },
       "Το σύνολο (πεδίο 21) είναι αρνητικό σε παραστατικό τύπου 1.1, που δεν είναι πιστωτικό, χωρίς πώληση με τον "
       "αριθμό του στο ίδιο αρχείο"},
      // Codes outside the platform's lists, which its schema refuses.
      {"currency ZMW", [](cEDATA& e) { e.setPos(22, "ZMW"); },
       "Document not taken: currency \"ZMW\" (field 22) is not in the platform's list, γραμμή 8"},
      {"counterpart country CW", [](cEDATA& e) { e.setPos(31, "CW"); },
       "Document not taken: counterpart country \"CW\" (field 31) is not in the platform's list, γραμμή 8"},
      {"platform document type 8.7", [](cEDATA& e) {
         // Emptying field 9 leaves the type to field 24 alone, with no rule of the own type 173
         // taking part.
         e.setPos(9, "");
         e.setPos(24, "8.7");
       },
       "Άγνωστος τύπος παραστατικού (8.7), γραμμή 8"},
      {"a retail receipt with every amount negative", [](cEDATA& e) {
         // Shows that the refusal of all-negative amounts also covers a type counted as retail,
         // and that it needs no written total.
         e.setPos(9, "");
         e.setPos(24, "11.1");
         e.setPos(12, "-10.00");
         e.setPos(17, "-2.40");
       },
       "Όλα τα ποσά είναι αρνητικά σε παραστατικό τύπου 11.1"},
  };
  // Lines that a rule passes over, as the device intake passes them over: logged alike, nothing stored,
  // and they do not hold their file back.
  const std::vector<Case> passedOver = {
      {"unknown company", [](cEDATA& e) { e.setPos(1, "094014201"); },
       "Ο ΑΦΜ 094014201 δεν έχει δηλωθεί στο Ostrel., γραμμή 8, αρχείο /in/sales.csv"},
      {"unknown document type", [](cEDATA& e) { e.setPos(9, "999"); },
       "Reject: doctype 999 not found or not to be processed, γραμμή 8, αρχείο /in/sales.csv"},
  };
  // The tables are paired with their outcome by address, so one loop runs both without copying
  // them.
  for (const auto& [outcome, table] : {std::pair{eCSVLINE::Skipped, &cases}, std::pair{eCSVLINE::PassedOver, &passedOver}})
    for (const Case& c : *table) {
      SCOPED_TRACE(c.name);
      cEDATA e = Line();
      // Called without a test for empty: every case in these two tables has a change, and a new
      // one needs it too.
      c.change(e);
      int newCount = 0;
      // An EXPECT, so that one wrong outcome doesn't hide those of the later cases.
      EXPECT_EQ(ctx.takeCsvLine(e, 7, true, newCount, kFile), outcome);
      EXPECT_EQ(newCount, 0);
      // Counts the whole table, so once a case stores a record, the cases after it fail here as
      // well; the first failure is the one to look at.
      EXPECT_EQ(Records(), 0);
      EXPECT_NE(t.LogText().find(c.log), std::string::npos) << t.LogText();
    }
  // The plain interface lets the loader go on after a skipped line.
  cEDATA e = Line();
  // sendCsvLine turns the outcome into a yes or no. This unknown company, passed over above, gives
  // true; a failing database gives false in FailuresStopTheFile.
  e.setPos(1, "094014201");
  int found = 0, newCount = 0;
  EXPECT_TRUE(ctx.sendCsvLine(e, 0, false, found, newCount));
}

// The platform asks a document's codes only where its schema does: no type must carry a payment method, a
// classification needs its category but not its type, and a received document is stored as it came. Each
// document stored is one the stand-ins take as built; a line rounded per unit is one of them.
TEST_F(CsvIntakeTest, CodesAreAskedOnlyWhereThePlatformAsksThem) {
  struct Case {
    const char* name;
    std::function<void(cEDATA&)> change;
    std::map<std::string, std::string> props;  // "" : the property is absent
  };
  // Gives the type as a platform code in field 24 and clears field 9. A rule can still be found by
  // the platform type: 2.3 is the type of the rule for 178, while 2.2 has no rule in the profile.
  const auto platformType = [](cEDATA& e, const char* type) {
    e.setPos(9, "");
    e.setPos(24, type);
  };
  // A purchase from the second company, of 80.00 without VAT.
  const auto purchaseWithoutVat = [](cEDATA& e) {
    // OWNOTHER 2 marks a received document: field 1 is the other party and field 2 the company
    // that books it. The amount goes to field 16 and no exemption is set in field 28. An own
    // invoice is refused for that, while a purchase is stored.
    e.OWNOTHER = 2;
    e.setPos(1, kAfm2);
    e.setPos(2, kAfm);
    e.setPos(12, "");
    e.setPos(17, "");
    e.setPos(16, "80.00");
  };
  // The first case also clears the counterpart, which type 1.1 can't do without but 17.1 can. The
  // lambdas capture the two helpers by reference, which holds because they run before this
  // function ends.
  const std::vector<Case> cases = {
      {"payroll 17.1 without a payment method", [&](cEDATA& e) { platformType(e, "17.1"); e.setPos(2, ""); },
       {{"invoiceHeader/invoiceType", "17.1"}, {"paymentMethods/paymentMethodDetails.1/type", ""}}},
      {"payroll 17.1 with its payment method", [&](cEDATA& e) { platformType(e, "17.1"); e.setPos(25, "3"); },
       {{"paymentMethods/paymentMethodDetails.1/type", "3"}}},
      {"services 2.2 without a payment method and no rule for it", [&](cEDATA& e) { platformType(e, "2.2"); },
       {{"invoiceHeader/invoiceType", "2.2"}, {"paymentMethods/paymentMethodDetails.1/type", ""}}},
      {"services 2.3 whose rule gives no payment method", [&](cEDATA& e) { platformType(e, "2.3"); },
       {{"paymentMethods/paymentMethodDetails.1/type", ""}}},
      {"self-delivery 6.1 without a payment method", [&](cEDATA& e) { platformType(e, "6.1"); },
       {{"paymentMethods/paymentMethodDetails.1/type", ""}}},
      {"delivery note 9.1 without a payment method", [&](cEDATA& e) { platformType(e, "9.1"); },
       {{"invoiceHeader/invoiceType", "9.1"}, {"paymentMethods/paymentMethodDetails.1/type", ""}}},
      {"a classification category without its type", [&](cEDATA& e) {
         // A payment method is given, so the missing classification type is the only thing left
         // open. It has to be absent from both the detail line and the summary, not stored as an
         // empty text.
         platformType(e, "1.1");
         e.setPos(25, "3");
         e.setPos(27, "category1_1");
       },
       {{"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_1"},
        {"invoiceDetails.1/incomeClassification.1/N1:classificationType", ""},
        {"invoiceSummary/incomeClassification.1/N1:classificationType", ""}}},
      {"a line rounded per unit, 7 x (1.03 + 0.25)", [](cEDATA& e) {
         // 7 x 1.03 = 7.21 and 7 x 0.25 = 1.75, while 24 per cent of 7.21 is 1.7304, or 1.73. The
         // two cents are accepted as rounding: the VAT is stored as written, still under category
         // 1.
         e.setPos(12, "");
         e.setPos(17, "");
         e.setPos(14, "7.21");
         e.setPos(19, "1.75");
       },
       {{"invoiceDetails.1/vatCategory", "1"}, {"invoiceDetails.1/vatAmount", "1.75"}}},
      {"an ERP's lines rounded each, summed", [](cEDATA& e) {
         // 24 per cent of 155.27 is 37.2648, so the written 37.28 is two cents above it and is
         // kept as it stands.
         e.setPos(12, "");
         e.setPos(17, "");
         e.setPos(14, "155.27");
         e.setPos(19, "37.28");
       },
       {{"invoiceDetails.1/vatAmount", "37.28"}}},
      // A purchase: its VAT codes and payment are its issuer's, not needed to store it.
      {"a purchase of 80.00 without VAT, its exemption or a payment method", [&](cEDATA& e) {
         // The type is set by platform code here; the next case leaves 173 in field 9, so that the
         // expense profile's rule picks 14.1.
         purchaseWithoutVat(e);
         platformType(e, "1.1");
       },
       {{"invoiceSummary/totalNetValue", "80.00"}, {"paymentMethods/paymentMethodDetails.1/type", ""},
        {"invoiceDetails.1/vatExemptionCategory", ""}}},
      {"a purchase by the expense profile's rule, without VAT or its exemption", purchaseWithoutVat,
       {{"invoiceHeader/invoiceType", "14.1"}, {"invoiceSummary/totalNetValue", "80.00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cEDATA e = Line();
    c.change(e);
    int newCount = 0;
    ASSERT_EQ(ctx.takeCsvLine(e, 7, false, newCount, kFile), eCSVLINE::Taken) << t.LogText();
    const PropertyMap stored = Stored(ctx.RID);
    for (const auto& [path, value] : c.props) {
      const auto it = stored.find(path);
      // The message may use it->second because GoogleTest builds it only when the check fails, and
      // then the property was found.
      if (value.empty()) EXPECT_TRUE(it == stored.end()) << path << " = " << it->second;
      else EXPECT_TRUE(it != stored.end() && it->second == value) << path;
    }
    // Only own documents go to the platform, so only their XML is built and judged.
    if (e.OWNOTHER != 1) continue;  // never sent
    std::ostringstream xml;
    ASSERT_TRUE(BuildRecordXml(1, stored, xml));
    // An empty text means that no rule was broken. Comparing the text, not a flag, puts the broken
    // rules into the failure output.
    EXPECT_EQ(doc_rules::BreachText(doc_rules::JudgePlatformXml(xml.str())), "") << xml.str();
  }
}

// Amounts finer than cents are added up as written, within what their rounding allows, and stored rounded
// each (half away from zero); the stored total and payment are the sum of the stored parts. A line of a
// credit type with every amount negative is stored without the signs, as ever, its total written with the
// sign or not.
TEST_F(CsvIntakeTest, AmountsAreAddedUpAsWrittenAndStoredAddingUp) {
  struct Case {
    const char* net;
    const char* vat;
    const char* total;
    const char* stored;  // net, VAT, gross and payment
  };
  // Each part is rounded before the total is formed. 1.125 and 0.275 become 1.13 and 0.28, so the
  // stored total is 1.41 although the line says 1.400. 10.005 + 2.401 = 12.406 agrees with a
  // written 12.41. 3.3333 + 0.8000 = 4.1333 agrees with 4.13. A single comma is a decimal sign
  // even before three digits, so 3,333 is a little over three.
  const Case cases[] = {
      {"1.125", "0.270", "1.395", "1.13 0.27 1.40 1.40"},
      {"1.125", "0.270", "1.40", "1.13 0.27 1.40 1.40"},
      {"682.555", "163.813", "846.368", "682.56 163.81 846.37 846.37"},
      {"10.005", "2.401", "12.41", "10.01 2.40 12.41 12.41"},
      {"1.125", "0.275", "1.400", "1.13 0.28 1.41 1.41"},
      {"3.3333", "0.8000", "4.13", "3.33 0.80 4.13 4.13"},
      {"3,333", "0,800", "4,133", "3.33 0.80 4.13 4.13"},
      {"-10.00", "-2.40", "-12.40", "10.00 2.40 12.40 12.40"},
      {"-10.00", "-2.40", "12.40", "10.00 2.40 12.40 12.40"},
      {"-1.125", "-0.270", "1.395", "1.13 0.27 1.40 1.40"},
      {"10", "2.4", "12.40", "10.00 2.40 12.40 12.40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.net) + " + " + c.vat + " = " + c.total);
    cEDATA e = Line();
    // The rule for 177 leads to 5.2. Under 173 these negative amounts would be refused as a sale.
    if (c.net[0] == '-') e.setPos(9, "177");  // a credit type
    e.setPos(12, c.net);
    e.setPos(17, c.vat);
    e.setPos(21, c.total);
    int newCount = 0;
    ASSERT_EQ(ctx.takeCsvLine(e, 0, false, newCount, kFile), eCSVLINE::Taken) << t.LogText();
    PropertyMap p = Stored(ctx.RID);
    // Four figures in one text: a failure shows them together, and a wrong rounding can be told
    // from a wrong sum.
    EXPECT_EQ(p["invoiceSummary/totalNetValue"] + " " + p["invoiceSummary/totalVatAmount"] + " " +
                  p["invoiceSummary/totalGrossValue"] + " " + p["paymentMethods/paymentMethodDetails.1/amount"],
              c.stored);
  }
}

// Received credits (13.31, 14.31) written with every amount negative are credits, as a sale's are: stored
// without the signs. A received invoice written so is no credit and is held.
TEST_F(CsvIntakeTest, ReceivedCreditsWrittenNegativeAreTaken) {
  // The three lines differ only in type and number, so the outcome depends on whether the type is
  // a credit.
  const struct {
    const char* type;
    bool taken;
  } cases[] = {{"13.31", true}, {"14.31", true}, {"14.1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    cEDATA e = Line();
    e.OWNOTHER = 2;
    e.setPos(1, kAfm2);
    e.setPos(2, kAfm);
    e.setPos(9, "");
    e.setPos(24, c.type);
    e.setPos(11, std::string("R") + c.type);
    e.setPos(12, "-100.00");
    e.setPos(17, "-24.00");
    // -100.00 - 24.00 = -124.00, so the total agrees and the sign is the only thing in question.
    e.setPos(21, "-124.00");
    int newCount = 0;
    ASSERT_EQ(ctx.takeCsvLine(e, 0, false, newCount, kFile), c.taken ? eCSVLINE::Taken : eCSVLINE::Skipped)
        << t.LogText();
    // A line that isn't taken has no record of its own to read back.
    if (!c.taken) continue;
    PropertyMap p = Stored(ctx.RID);
    EXPECT_EQ(p["invoiceHeader/invoiceType"], c.type);
    EXPECT_EQ(p["invoiceSummary/totalNetValue"] + " " + p["invoiceSummary/totalGrossValue"], "100.00 124.00");
  }
}

// A total written as the amount payable (the sum less the withheld tax, in field 29 or after "$" in the
// type) is the same document as one written with the sum: stored with the same figures. A payable a cent
// off is refused as any other total.
TEST_F(CsvIntakeTest, ATotalWrittenAsTheAmountPayableIsStoredAsTheSum) {
  struct Case {
    const char* type;
    const char* withheld;  // field 29
    const char* total;
  };
  // 100.00 + 24.00 = 124.00, less 20.00 withheld is 104.00. The first line writes the sum, the
  // second the payable, and the third the payable with the withheld amount behind the type.
  const Case cases[] = {
      {"173", "20.00", "124.00"}, {"173", "20.00", "104.00"}, {"173$20.00", "", "104.00"},
  };
  // Filled by the first case, which writes the plain sum; the later ones are compared with it. The
  // fixed 104.00 below keeps three equally wrong results from passing.
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.withheld + " " + c.total);
    cEDATA e = Line();
    e.setPos(9, c.type);
    e.setPos(12, "100.00");
    e.setPos(17, "24.00");
    e.setPos(29, c.withheld);
    // The withheld amount needs its category, or the line would be refused for that.
    e.setPos(30, "3");
    e.setPos(21, c.total);
    int newCount = 0;
    ASSERT_EQ(ctx.takeCsvLine(e, 0, false, newCount, kFile), eCSVLINE::Taken) << t.LogText();
    PropertyMap p = Stored(ctx.RID);
    const std::string figures = p["invoiceSummary/totalNetValue"] + " " + p["invoiceSummary/totalVatAmount"] + " " +
                                p["invoiceSummary/totalWithheldAmount"] + " " + p["invoiceSummary/totalGrossValue"] +
                                " " + p["paymentMethods/paymentMethodDetails.1/amount"];
    if (first.empty()) first = figures;
    EXPECT_EQ(figures, first);
    EXPECT_EQ(p["invoiceSummary/totalGrossValue"], "104.00");
  }
  cEDATA off = Line();
  off.setPos(12, "100.00");
  off.setPos(17, "24.00");
  off.setPos(29, "20.00");
  // A cent from the payable 104.00 and far from the sum 124.00, so neither reading of the total
  // fits.
  off.setPos(21, "104.01");
  int newCount = 0;
  EXPECT_EQ(ctx.takeCsvLine(off, 0, false, newCount, kFile), eCSVLINE::Skipped);
  EXPECT_NE(t.LogText().find("Το σύνολο 104,01 (πεδίο 21) δεν είναι το άθροισμα"), std::string::npos) << t.LogText();
  // A payable written with a sign its sale's amounts do not have may be a return signed on its total alone:
  // kept as a sale line whose amounts are all negative is.
  cEDATA negative = Line();
  negative.setPos(12, "100.00");
  negative.setPos(17, "24.00");
  negative.setPos(29, "20");
  negative.setPos(30, "3");
  // Without its sign this is exactly the payable, so the line is refused for the sign and gets
  // that message, not the one about a wrong sum.
  negative.setPos(21, "-104");
  EXPECT_EQ(ctx.takeCsvLine(negative, 0, false, newCount, kFile), eCSVLINE::Skipped);
  EXPECT_NE(t.LogText().find("Το σύνολο (πεδίο 21) είναι αρνητικό σε παραστατικό τύπου 1.1"), std::string::npos)
      << t.LogText();
}

// A date the line does not give readably holds the line with its reason: dated today, the document would
// reach the platform in another period. The Greek forms are read as the dates they are.
TEST_F(CsvIntakeTest, RuleZeroSkipsAndAnUnreadableDateHoldsTheLine) {
  cEDATA skipped = Line();
  // PROC 0 for type 175: the line counts as Taken, so the loader is finished with it, yet no
  // record is made.
  skipped.setPos(9, "175");
  int newCount = 0;
  EXPECT_EQ(ctx.takeCsvLine(skipped, 0, false, newCount, kFile), eCSVLINE::Taken);
  EXPECT_EQ(Records(), 0);

  // A two-digit year is not read in the form 24-03-05, though it is in 5/3/24 below, where the day
  // comes first. "2024/3" has no day and is reported as cut, not as missing.
  for (const char* unread : {"5 Μαρτίου 2024", "", "24-03-05", "2024/3"}) {
    SCOPED_TRACE(unread);
    cEDATA e = Line();
    e.setPos(5, unread);
    EXPECT_EQ(ctx.takeCsvLine(e, 0, false, newCount, kFile), eCSVLINE::Skipped);
    EXPECT_EQ(Records(), 0);
  }
  // The log still holds the messages of all four lines, so both texts can be looked for after the
  // loop.
  EXPECT_NE(t.LogText().find("Δεν υπάρχει (σωστή) ημερομηνία παραστατικού (5 Μαρτίου 2024): η γραμμή δεν "
                             "καταχωρείται"),
            std::string::npos)
      << t.LogText();
  EXPECT_NE(t.LogText().find("Η ημερομηνία παραστατικού (2024/3) είναι κομμένη"), std::string::npos) << t.LogText();

  for (const char* written : {"05/03/2024", "05.03.2024", "2024/03/05", "5/3/24 18:40", "2024-03-05T18:40:00"}) {
    SCOPED_TRACE(written);
    cEDATA e = Line();
    e.setPos(5, written);
    // Records() grows with each line taken, which gives the numbers D0, D1 and so on: one per
    // document.
    e.setPos(11, std::string("D") + std::to_string(Records()));
    ASSERT_EQ(ctx.takeCsvLine(e, 0, false, newCount, kFile), eCSVLINE::Taken) << t.LogText();
    EXPECT_EQ(Stored(ctx.RID)["invoiceHeader/issueDate"], "2024-03-05");
  }
}

// Today is the intake clock's day in Greece, the one the e-journal intake and the platform use: for a
// document dated after today and for the retail line that must wait for the end of its day.
TEST_F(CsvIntakeTest, TodayComesFromTheIntakeClock) {
  using namespace std::chrono;
  // Midnight UTC is two in the morning in Greece at this time of year, so both places have the
  // same date.
  IntakeClock clock(sys_days{year{2024} / 3 / 10});
  EXPECT_EQ(TodayText(), "2024-03-10");
  // Ten days back from 10 March crosses the end of February, which has 29 days in 2024.
  EXPECT_EQ(TodayText(-10), "2024-02-29");

  int newCount = 0;
  {
    // At 23:30 UTC (a station kept in UTC) it is already the next day in Greece: a document of that day
    // is taken, one of the day after is not.
    IntakeClock night(sys_days{year{2024} / 3 / 10} + 23h + 30min);
    // 23:30 UTC on the 10th is 01:30 on the 11th in Greece, which is two hours ahead in winter.
    EXPECT_EQ(TodayText(), "2024-03-11");
    cEDATA greekToday = Line();
    greekToday.setPos(5, "2024-03-11");
    greekToday.setPos(11, "TZ1");
    EXPECT_EQ(ctx.takeCsvLine(greekToday, 0, false, newCount, kFile), eCSVLINE::Taken) << t.LogText();
    cEDATA tomorrow = Line();
    tomorrow.setPos(5, "2024-03-12");
    tomorrow.setPos(11, "TZ2");
    EXPECT_EQ(ctx.takeCsvLine(tomorrow, 0, false, newCount, kFile), eCSVLINE::Skipped);
    EXPECT_NE(t.LogText().find("the document's date 2024-03-12 is after today"), std::string::npos) << t.LogText();
  }
  // The night clock has gone out of scope; the day is set again so that the retail part below
  // starts from 10 March.
  clock.Set(sys_days{year{2024} / 3 / 10});

  // With method 1 receipts are gathered and not stored one by one. The settings are in place
  // before the new context is prepared.
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  // Written as year, month and day in two digits each. This one lies beyond the receipts below, so
  // the last-import date doesn't get in the way of the check on today.
  MyGlobal.ImportSources[0].LianLastImportDate = "991231";
  cSENDFILEOSTREL retail(&t.Db(), 0, 2);
  int devices = 0;
  ASSERT_TRUE(retail.prepare(devices));
  auto receipt = [](const std::string& date) {
    cEDATA e = Line();
    e.setPos(9, "");
    e.setPos(24, "11.1");
    e.setPos(5, date);
    return e;
  };
  cEDATA yesterday = receipt("2024-03-09");
  EXPECT_EQ(retail.takeCsvLine(yesterday, 0, true, newCount, kFile), eCSVLINE::Gathered);
  cEDATA today = receipt("2024-03-10");
  // Stop, not Skipped: the day isn't over, so reading ends here and the receipt is left for a
  // later run.
  EXPECT_EQ(retail.takeCsvLine(today, 1, true, newCount, kFile), eCSVLINE::Stop);
  // Nothing but the clock moves. The same date that had to wait is gathered once its day has
  // passed.
  clock.Set(sys_days{year{2024} / 3 / 11});
  cEDATA dayOver = receipt("2024-03-10");
  EXPECT_EQ(retail.takeCsvLine(dayOver, 1, true, newCount, kFile), eCSVLINE::Gathered);
}

// A number in the setting replaces the profile's branch, a text that is no number gives 0, and an
// empty setting leaves the profile's 2. The setting is changed after ctx was prepared and still
// takes effect, so it is read line by line.
TEST_F(CsvIntakeTest, IssuerBranchForce) {
  for (const auto& [force, branch] : std::vector<std::pair<std::string, std::string>>{{"3", "3"}, {"abc", "0"}, {"", "2"}}) {
    MyGlobal.ImportSources[0].IssuerBranchForce = force;
    cEDATA e = Line();
    e.setPos(11, "n" + force);
    int newCount = 0;
    ASSERT_EQ(ctx.takeCsvLine(e, 0, false, newCount, kFile), eCSVLINE::Taken);
    EXPECT_EQ(Stored(ctx.RID)["issuer/branch"], branch) << force;
  }
}

// With identification the line's key is its UID; a second line with the same content is found, not
// stored again, while another company may hold the same key.
TEST_F(CsvIntakeTest, ContentKeyIsTheUidAndRefusesDuplicates) {
  cEDATA e = Line();
  int newCount = 0;
  ASSERT_EQ(ctx.takeCsvLine(e, 0, true, newCount, kFile), eCSVLINE::Taken);
  const int first = ctx.RID;
  std::string uid;
  int code = 0;
  // The key is made from issuer, date, branch, type, series and number. Branch 2 and type 1.1 come
  // from the profile, not from the line, so a changed rule gives the same line another UID.
  ASSERT_TRUE(MakeDocUid(std::string(kAfm) + "-2024-03-05-2-1.1-A-15", uid, code));
  EXPECT_EQ(e.FHMKEY, uid);
  // The stored properties yield the same source text, so the UID can be worked out again from the
  // record alone.
  EXPECT_EQ(MakeUidSource(Stored(first)), std::string(kAfm) + "-2024-03-05-2-1.1-A-15");

  cEDATA again = Line();
  // Finding the record also counts as Taken: ctx.RID points to the earlier record and newCount,
  // which runs on through the test, stays at 1.
  ASSERT_EQ(ctx.takeCsvLine(again, 1, true, newCount, kFile), eCSVLINE::Taken);
  EXPECT_EQ(ctx.RID, first);
  EXPECT_EQ(newCount, 1);
  EXPECT_EQ(Records(), 1);
  EXPECT_NE(t.LogText().find("Found RID=" + std::to_string(first)), std::string::npos);

  // Another document under the same key (a discount written under the invoice's number): a conflict
  // said with its reason, never "found".
  cEDATA discount = Line();
  // Date, type, series and number are unchanged, so the key is the same. The amounts decide
  // whether the line is the stored document again or another one.
  discount.setPos(12, "5.00");
  discount.setPos(17, "1.20");
  ASSERT_EQ(ctx.takeCsvLine(discount, 4, true, newCount, kFile), eCSVLINE::Skipped);
  EXPECT_EQ(Records(), 1);
  EXPECT_NE(t.LogText().find("Η εγγραφή RID=" + std::to_string(first) + " έχει ήδη το κλειδί της γραμμής (ίδια "
                             "ημερομηνία, τύπος, σειρά και αριθμός) με άλλα ποσά (καθαρό 10,00, ΦΠΑ 2,40· εδώ: "
                             "καθαρό 5,00, ΦΠΑ 1,20): η γραμμή δεν καταχωρείται· χρειάζεται δικό της αριθμό, γραμμή 5"),
            std::string::npos)
      << t.LogText();

  cEDATA other = Line();
  other.setPos(11, "16");
  ASSERT_EQ(ctx.takeCsvLine(other, 2, true, newCount, kFile), eCSVLINE::Taken);
  EXPECT_NE(other.FHMKEY, uid);
  EXPECT_EQ(Records(), 2);

  // Gives both records to company 4 with their keys unchanged. The search for a duplicate looks
  // only within the line's own company, so company 3 can store the line anew.
  t.Exec("UPDATE ostrel SET AGENTID=4");
  cEDATA moved = Line();
  ASSERT_EQ(ctx.takeCsvLine(moved, 3, true, newCount, kFile), eCSVLINE::Taken);
  EXPECT_EQ(Records(), 3);
}

TEST_F(CsvIntakeTest, FailuresStopTheFile) {
  cEDATA e = Line();
  int newCount = 0;
  // The duplicate query fails: the line is not taken.
  t.Exec("DROP TABLE ostrel");
  // With a key wanted, the duplicate query comes first. Its failure must not be read as "not
  // found", or the document could be stored twice.
  EXPECT_EQ(ctx.takeCsvLine(e, 0, true, newCount, kFile), eCSVLINE::Stop);
  EXPECT_NE(t.LogText().find("ostrel query for FHMKEY "), std::string::npos);
  // No properties may remain without a record to belong to; the same is checked after the failed
  // insertion.
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop"), 0);
  // Without a key there is no query, and the insertion fails.
  cEDATA f = Line();
  EXPECT_EQ(ctx.takeCsvLine(f, 0, false, newCount, kFile), eCSVLINE::Stop);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop"), 0);
  int found = 0;
  cEDATA g = Line();
  EXPECT_FALSE(ctx.sendCsvLine(g, 0, false, found, newCount));
}

TEST_F(CsvIntakeTest, RetailRouting) {
  MYIMPORTSRC& source = MyGlobal.ImportSources[0];
  // The setting has the form yymmdd, here 31 March 2024, the date that the log text shows as
  // 31/03/2024.
  source.LianLastImportDate = "240331";
  cSENDFILEOSTREL retail(&t.Db(), 0, 2);
  int devices = 0;
  ASSERT_TRUE(retail.prepare(devices));
  // A line typed only by its platform code, so that being retail follows from the type 11.1 and
  // not from a rule.
  auto receipt = [](const std::string& date, const char* type = "11.1") {
    cEDATA e = Line();
    e.setPos(9, "");
    e.setPos(24, type);
    e.setPos(5, date);
    return e;
  };
  int newCount = 0;

  // After the retail last-import date: handled, nothing kept.
  cEDATA late = receipt("2024-04-01");
  // Taken although nothing is kept: a receipt past the last-import date must not hold the file
  // back.
  EXPECT_EQ(retail.takeCsvLine(late, 0, true, newCount, kFile), eCSVLINE::Taken);
  // ... but counted and named, for the run's end and the log.
  ASSERT_EQ(retail.afterLianLastDate.size(), 1u);
  // The key is made even for a receipt that isn't stored, which lets the list name it.
  EXPECT_EQ(retail.afterLianLastDate[0], late.FHMKEY);
  EXPECT_NE(t.LogText().find("Η απόδειξη λιανικής της 01/04/2024 δεν εισάγεται: είναι μετά την «Τελευταία ημ/νία "
                             "Λιανικής» της πηγής (31/03/2024), γραμμή 1, αρχείο " +
                             std::string(kFile)),
            std::string::npos)
      << t.LogText();
  // An unpadded date sorts right once padded: 2024-3-5 lies before 2024-03-31.
  source.LianSendMethod = 1;
  // Compared as text without padding, "2024-3-5" would come after "2024-03-31", because "3" sorts
  // after "0", and the receipt would be left out.
  cEDATA unpadded = receipt("2024-3-5");
  EXPECT_EQ(retail.takeCsvLine(unpadded, 0, true, newCount, kFile), eCSVLINE::Gathered);
  EXPECT_EQ(retail.lianikiCache.size(), 1u);
  EXPECT_EQ(Records(), 0);
  // Not retail: 11.3.
  cEDATA notRetail = receipt("2024-03-05", "11.3");
  notRetail.setPos(25, "3");
  // Stored at once although the source gathers its retail receipts: 11.3 does not go that way.
  EXPECT_EQ(retail.takeCsvLine(notRetail, 0, true, newCount, kFile), eCSVLINE::Taken);
  EXPECT_EQ(Records(), 1);
  // A rule with PROC 2 is retail too.
  cEDATA byRule = Line();
  // Type 176 leads to 11.1 and has PROC 2; it joins the gathered receipts without a platform type
  // on the line.
  byRule.setPos(9, "176");
  EXPECT_EQ(retail.takeCsvLine(byRule, 0, true, newCount, kFile), eCSVLINE::Gathered);
  // One by one.
  source.LianSendMethod = 0;
  cEDATA single = receipt("2024-03-06");
  EXPECT_EQ(retail.takeCsvLine(single, 0, true, newCount, kFile), eCSVLINE::Taken);
  // Only the 11.3 document and this receipt are in the table; the two gathered ones are not
  // stored.
  EXPECT_EQ(Records(), 2);
  // A receipt of today waits, and so does one whose summary count fails.
  source.LianSendMethod = 1;
  source.LianLastImportDate = "991231";
  // A new context, so that the changed last-import date applies and its cache starts out empty for
  // the last check.
  cSENDFILEOSTREL later(&t.Db(), 0, 2);
  ASSERT_TRUE(later.prepare(devices));
  // No clock is set in this test, so the date is asked for and not written out.
  cEDATA today = receipt(TodayText());
  EXPECT_EQ(later.takeCsvLine(today, 0, true, newCount, kFile), eCSVLINE::Stop);
  t.Exec("DROP TABLE mylianiki");
  cEDATA uncounted = receipt("2024-03-07");
  EXPECT_EQ(later.takeCsvLine(uncounted, 0, true, newCount, kFile), eCSVLINE::Stop);
  // Neither line may stay in the cache: both were answered with Stop, so they will be read again,
  // and a copy kept here would count them twice.
  EXPECT_TRUE(later.lianikiCache.empty());
}

}  // namespace
