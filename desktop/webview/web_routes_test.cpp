/*
 * Checks the routing functions with tables of inputs and expected results, without a window or a
 * browser. Each test runs its cases in a loop and prints the input when one fails, so a new case
 * is usually one more row. The cases lean on the edges: missing or repeated parameters, letter
 * case, broken escapes, length limits and nested repetitions.
 */
#include "desktop/webview/web_routes.h"

#include <gtest/gtest.h>

namespace {

// value is the expected decoded text; it is empty for the routes that carry none, and also for a
// "val" that is present but empty.
struct sROUTECASE {
  const char* url;
  eWEBROUTE route;
  const char* value;
};

TEST(WebRoutes, PageNamesPickTheRoute) {
  // The near misses matter as much as the hits: "Close.htm" and "save.htm.bak" must navigate on,
  // because names are compared whole and with case. "save.htm?x" shows that a name without "=" is
  // no error.
  const sROUTECASE cases[] = {
      {"about:blank", eWEBROUTE::Navigate, ""},
      {"file:///tmp/x/page.htm", eWEBROUTE::Navigate, ""},
      {"file:///opt/q/go.php?val=1.1", eWEBROUTE::Choose, "1.1"},
      {"file:///opt/q/go.php?val=", eWEBROUTE::Choose, ""},
      {"file:///opt/q/go.php", eWEBROUTE::Navigate, ""},
      {"file:///opt/q/go.php?other=1", eWEBROUTE::Navigate, ""},
      {"file:///opt/q/go.php?val=a&val=b", eWEBROUTE::Choose, "a"},
      {"file:///opt/q/go.php?val=GR%20%CE%95%CE%BB%CE%BB%CE%AC%CE%B4%CE%B1", eWEBROUTE::Choose, "GR Ελλάδα"},
      {"file:///opt/q/go.php?val=a+b#frag", eWEBROUTE::Choose, "a b"},
      {"file:///opt/q/menu.htm?model=%3Cb%3E%26", eWEBROUTE::Menu, "<b>&"},
      {"file:///opt/q/menu.htm", eWEBROUTE::Navigate, ""},
      {"file:///opt/q/close.htm", eWEBROUTE::Close, ""},
      {"file:///opt/q/close.htm?whatever=1", eWEBROUTE::Close, ""},
      {"file:///opt/q/Close.htm", eWEBROUTE::Navigate, ""},
      {"file:///opt/q/SAVE.htm", eWEBROUTE::Navigate, ""},
      {"file:///opt/q/save.htm", eWEBROUTE::Save, ""},
      {"http://127.0.0.1/dir/save.htm?x", eWEBROUTE::Save, ""},
      {"file:///opt/q/save.htm.bak", eWEBROUTE::Navigate, ""},
  };
  for (const sROUTECASE& c : cases) {
    const sWEBROUTE r = RouteNavigation(c.url);
    EXPECT_EQ(r.route, c.route) << c.url;
    EXPECT_EQ(r.value, c.value) << c.url;
  }
}

TEST(WebRoutes, UnreadableUrlsAreCancelledWithACode) {
  // The first two have no scheme. The others fail in the query: an escape cut short, one with no
  // hex digits, and "%C3", which decodes well but leaves the first byte of a two-byte letter
  // alone.
  for (const char* url : {"", "go.php?val=1", "file:///q/go.php?val=%4", "file:///q/go.php?val=%zz",
                          "file:///q/go.php?val=%C3"}) {
    const sWEBROUTE r = RouteNavigation(url);
    EXPECT_EQ(r.route, eWEBROUTE::Error) << url;
    // Only a code other than 0 is required, so the test does not tie the function to particular
    // errno values.
    EXPECT_NE(r.error, 0) << url;
  }
}

TEST(WebRoutes, ChosenValueOfTheSameWordTwiceIsOneWord) {
  // "EUR EURO" guards against comparing only the beginning. "a a a" is split at its first blank
  // into "a" and "a a", which differ, so it stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"EUR EUR", "EUR"},
      {"Ευρώ Ευρώ", "Ευρώ"},
      {"1.1 Τιμολόγιο Πώλησης", "1.1 Τιμολόγιο Πώλησης"},
      {"EUR EURO", "EUR EURO"},
      {"EUR", "EUR"},
      {" ", ""},  // both halves empty
      {" x", " x"},
      {"a b c", "a b c"},
      {"a a a", "a a a"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ReduceChosenValue(in), out) << in;
  // The second half counts at most 256 characters: a longer word twice stays whole.
  const std::string word(300, 'x');
  EXPECT_EQ(ReduceChosenValue(word + " " + word), word + " " + word);
  // 256 Greek letters are exactly at the limit but take 512 bytes. If the limit counted bytes, the
  // second half would be cut and the pair would stay whole.
  const std::string greek = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += "α";
    return s;
  }();
  EXPECT_EQ(ReduceChosenValue(greek + " " + greek), greek);
}

TEST(WebRoutes, NumberFirstRepetition) {
  struct sCASE {
    PropertyMap before;
    const char* path;
    PropertyMap after;
  };
  const sCASE cases[] = {
      // The first line was sent without a number: it becomes .1.
      {{{"invoiceDetails/netValue", "10"}, {"invoiceDetails.2/netValue", "20"}},
       "invoiceDetails.2/netValue",
       {{"invoiceDetails.1/netValue", "10"}, {"invoiceDetails.2/netValue", "20"}}},
      // A numbered first line keeps its own value.
      {{{"invoiceDetails/netValue", "10"}, {"invoiceDetails.1/netValue", "11"}, {"invoiceDetails.2/netValue", "20"}},
       "invoiceDetails.2/netValue",
       {{"invoiceDetails.1/netValue", "11"}, {"invoiceDetails.2/netValue", "20"}}},
      // Nothing to move.
      {{{"invoiceDetails.2/netValue", "20"}}, "invoiceDetails.2/netValue", {{"invoiceDetails.2/netValue", "20"}}},
      // No ".2" part: nothing happens.
      {{{"issuer/vatNumber", "1"}}, "issuer/vatNumber", {{"issuer/vatNumber", "1"}}},
      // ".2" inside a value-like part that is not a repetition number.
      {{{"a/b", "1"}}, "a/b.25", {{"a/b", "1"}}},
      // Nested: both levels at their second repetition.
      {{{"invoiceDetails/incomeClassification/amount", "5"}, {"invoiceDetails.2/incomeClassification.2/amount", "6"}},
       "invoiceDetails.2/incomeClassification.2/amount",
       {{"invoiceDetails.1/incomeClassification.1/amount", "5"},
        {"invoiceDetails.2/incomeClassification.2/amount", "6"}}},
  };
  for (const sCASE& c : cases) {
    // The function changes the map in place and the table is const, so each case works on a copy.
    PropertyMap props = c.before;
    NumberFirstRepetition(props, c.path);
    // Comparing whole maps also proves that the unnumbered key is gone and that the other entries
    // are untouched.
    EXPECT_EQ(props, c.after) << c.path;
  }
}

}  // namespace
