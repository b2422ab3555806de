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

}  // namespace
