#include "desktop/common/text_number.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/greek_locale.h"

namespace {

TEST(TextNumber, AmountsShownTheGreekWay) {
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
    std::optional<cGREEKLOCALE> locale;
    if (greek) {
      locale.emplace();
      QB_REQUIRE_GREEK_LOCALE(*locale);
    }
    for (const auto& c : cases) EXPECT_EQ(ShownAmountText(c.stored), c.shown) << c.stored << " greek " << greek;
  }
}

TEST(TextNumber, DatesShownTheGreekWay) {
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
