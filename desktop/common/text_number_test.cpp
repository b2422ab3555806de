/*
 * Checks the conversions of amounts and dates between stored and Greek form with tables of cases,
 * one loop over each table. Showing amounts and reading typed ones run twice, first in the locale
 * the process has and then with a Greek locale object alive, because the results must not depend
 * on it. One test chains TypedAmountText into ReadTypedAmount to check that what the edit page
 * shows reads back as the same amount.
 */
#include "desktop/common/text_number.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/greek_locale.h"

namespace {

TEST(TextNumber, AmountsShownTheGreekWay) {
  // The rows include rounding that carries into a new group ("999.999" to "1.000,00"), a negative
  // rest that loses its sign, and texts that stay as they are.
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"1173.07", "1.173,07"}, {"24056", "24.056,00"},  {"-0.004", "0,00"},          {"-1234567.891", "-1.234.567,89"},
      {"999.999", "1.000,00"}, {" 0.5 ", "0,50"},       {"100", "100,00"},           {"abc", "abc"},
      {"12,50", "12,50"},      {"", ""},                {"nan", "nan"},              {"78676903", "78.676.903,00"},
  };
  // The same under the C library's Greek locale: nothing here follows the process locale.
  for (const bool greek : {false, true}) {
    // Declared inside the loop, so the locale object exists only during the greek pass and is gone
    // when it ends.
    std::optional<cGREEKLOCALE> locale;
    if (greek) {
      locale.emplace();
      QB_REQUIRE_GREEK_LOCALE(*locale);
    }
    for (const auto& c : cases) EXPECT_EQ(ShownAmountText(c.stored), c.shown) << c.stored << " greek " << greek;
  }
}

// A stored amount put on the edit page the Greek way reads back as the very amount stored, whole.
TEST(TextNumber, StoredAmountsOnTheEditPageReadBackAsStored) {
  const struct {
    const char* stored;
    const char* shown;
    const char* read;  // what the save stores of it
  } cases[] = {
      {"2307.68", "2.307,68", "2307.68"}, {"1675", "1.675,00", "1675.00"}, {"1.5", "1,50", "1.50"},
      {"0.125", "0,125", "0.125"},        {"-12.50", "-12,50", "-12.50"},  {"1234567.891", "1.234.567,891", "1234567.891"},
      {"100.00", "100,00", "100.00"},     {"12,50", "12,50", "12.50"},     {"1.", "1.", nullptr},
      {"abc", "abc", nullptr},            {"", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(TypedAmountText(c.stored), c.shown);
    const sTYPEDAMOUNT read = ReadTypedAmount(TypedAmountText(c.stored));
    // A null read marks a text that is no amount: only its shown form is checked, and a null
    // pointer must not reach the string comparison below.
    if (!c.read) continue;
    EXPECT_EQ(read.kind, eTYPEDAMOUNT::Read);
    // The amount is the same but the text need not be: "1675" is shown as "1.675,00" and comes
    // back as "1675.00".
    EXPECT_EQ(read.plain, c.read);
  }
}

// What a person types into an amount field, the Greek way or the plain way, and what is stored.
TEST(TextNumber, AmountsTypedEitherWay) {
  using enum eTYPEDAMOUNT;
  // The near misses matter here: "1.675" is ambiguous, while "0.675", "1675.700" and "12.3456"
  // each break the grouping pattern and read as plain decimals.
  const struct {
    const char* typed;
    eTYPEDAMOUNT kind;
    const char* plain;
    const char* decimal;
  } cases[] = {
      {"1.675,70", Read, "1675.70", ""},  {"1675,70", Read, "1675.70", ""},   {"1675.70", Read, "1675.70", ""},
      {"2,5", Read, "2.5", ""},           {"63,60", Read, "63.60", ""},       {" -1.234.567,891 ", Read, "-1234567.891", ""},
      {"1.675.700", Read, "1675700", ""}, {"1675", Read, "1675", ""},         {"0,50", Read, "0.50", ""},
      {"0.675", Read, "0.675", ""},       {"1675.700", Read, "1675.700", ""}, {"+007,10", Read, "7.10", ""},
      {"-0,00", Read, "0.00", ""},        {"12.3456", Read, "12.3456", ""},   {"1.675", Ambiguous, "1675", "1.675"},
      {"-12.500", Ambiguous, "-12500", "-12.500"},
      {"", Empty, "", ""},                {"  ", Empty, "", ""},
      {"abc", Unreadable, "", ""},        {"1,675.70", Unreadable, "", ""},   {"1.67,70", Unreadable, "", ""},
      {"1,2,3", Unreadable, "", ""},      {"1675,", Unreadable, "", ""},      {",5", Unreadable, "", ""},
      {"12 €", Unreadable, "", ""},       {"1 675,70", Unreadable, "", ""},   {"--5", Unreadable, "", ""},
      {"0.675.000", Unreadable, "", ""},  {"1e5", Unreadable, "", ""},        {"12345678901234567", Unreadable, "", ""},
  };
  for (const bool greek : {false, true}) {
    std::optional<cGREEKLOCALE> locale;
    if (greek) {
      locale.emplace();
      QB_REQUIRE_GREEK_LOCALE(*locale);
    }
    for (const auto& c : cases) {
      const sTYPEDAMOUNT read = ReadTypedAmount(c.typed);
      EXPECT_EQ(read.kind, c.kind) << c.typed;
      // For Empty and Unreadable only the kind is compared; the empty strings in those rows just
      // fill the columns.
      if (c.kind == Read || c.kind == Ambiguous) {
        EXPECT_EQ(read.plain, c.plain) << c.typed;
      }
      if (c.kind == Ambiguous) {
        EXPECT_EQ(read.decimal, c.decimal) << c.typed;
      }
    }
  }
}

TEST(TextNumber, DatesShownTheGreekWay) {
  // Besides good stamps the rows hold near misses: "2024-3-5" lacks the two-digit month and
  // "2024-03-05x" has no separator after the day, so both stay as they are.
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"2024-03-05", "05/03/2024"},
      {"2024-03-05 10:11:12", "05/03/2024 10:11:12"},
      {"2024-03-05T10:11:12.123", "05/03/2024 10:11:12.123"},
      {" 2024-12-31 ", "31/12/2024"},
      {"", ""},
      {"05/03/2024", "05/03/2024"},
      {"2024-3-5", "2024-3-5"},
      {"2024-03-05x", "2024-03-05x"},
      {"not a date", "not a date"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownDateText(c.stored), c.shown) << c.stored;
}

}  // namespace
