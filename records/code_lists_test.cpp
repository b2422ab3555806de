/*
 * Checks the code lists against written-out expectations: how a row splits, how many rows a list
 * has and in which order, which codes are in or out, and what the datalist HTML looks like. Many
 * tests are tables of cases run by one loop, with the list name streamed into the message so that
 * a failure shows its case. Row counts are repeated in the getter, datalist and holder tests, so a
 * list that gains or loses a row has to be updated in each of them. The tests share no state and
 * can run in any order.
 */
#include "records/code_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace {

// The cases cover single and repeated separators, tabs, a missing description, a leading blank and
// the empty row. Blanks are trimmed at the ends of the description but kept inside it.
TEST(KeyDescParse, Cases) {
  const struct {
    const char* row;
    const char* key;
    const char* desc;
  } cases[] = {
      {"1  ΑΦΜ Εκδότη", "1", "ΑΦΜ Εκδότη"},
      {"1.1 Τιμολόγιο Πώλησης", "1.1", "Τιμολόγιο Πώλησης"},
      {"8.2", "8.2", ""},
      {"", "", ""},
      {"E3_106 ", "E3_106", ""},
      {" lead", "", "lead"},
      {"k   a  b   ", "k", "a  b"},
      {"9 Είδος\tεναλλακτικά", "9", "Είδος εναλλακτικά"},
      {"9\tΕίδος", "9", "Είδος"},
      {"x\t\ty\t", "x", "y"},
  };
  for (const auto& c : cases) {
    // Starting from old values makes a case with an empty description, such as "8.2", fail if
    // Parse leaves the previous text behind.
    cIKEYDESC pair("old", "old");
    pair.Parse(c.row);
    EXPECT_EQ(pair.key, c.key) << "'" << c.row << "'";
    EXPECT_EQ(pair.desc, c.desc) << "'" << c.row << "'";
  }
  // Later tests compare whole pairs, so the member-wise equality is checked here too.
  EXPECT_EQ(cIKEYDESC("a", "b"), cIKEYDESC("a", "b"));
}

using Getter = void (*)(std::vector<cIKEYDESC>&);

// The getters share one signature, so a table of function pointers lets one loop check them all.
// GetCurrencies is left out because it does not clear its vector, which this loop requires.
TEST(CodeLists, CountsOfEveryList) {
  const struct {
    const char* name;
    Getter get;
    size_t rows;
    const char* firstKey;
  } lists[] = {
      {"countries", GetCountries, 247, "GR"},
      {"invoice types", GetInvoiceTypes, 53, "1.1"},
      {"move purposes", GetMovePurposes, 19, "1"},
      {"special invoice categories", GetSpecialInvoiceCategories, 12, "1"},
      {"invoice variation types", GetInvoiceVariationTypes, 4, "1"},
      {"payment methods", GetPaymentTypes, 8, "1"},
      {"income classification types", GetIncomeClassificationTypes, 34, "E3_106"},
      {"expense classification types", GetExpenseClassificationTypes, 91, "E3_101"},
      {"income classification categories", GetIncomeClassificationCategories, 12, "category1_1"},
      {"expense classification categories", GetExpenseClassificationCategories, 15, "category2_1"},
      {"fuel codes", GetFuelCodes, 29, "10"},
      {"measurement units", GetMeasurementUnits, 7, "1"},
      {"invoice detail types", GetInvoiceDetailTypes, 2, "1"},
      {"VAT categories", GetVatCategories, 10, "1"},
      {"VAT exemption categories", GetVatExemptionCategories, 31, "1"},
      {"withholding categories", GetWithheldPercentCategories, 18, "1"},
      {"withholding categories (Ex)", GetWithheldPercentCategoriesEx, 18, "1"},
      {"stamp duty categories", GetStampDutyCategories, 4, "1"},
      {"fees categories", GetFeesCategories, 22, "1"},
      {"other taxes categories", GetOtherTaxesCategories, 30, "1"},
      {"tax types", GetTaxTypes, 5, "1"},
      {"transmission failure codes", GetTransmissionFailureTypes, 3, "1"},
      {"import fields", GetImportFieldNames, 41, "1"},
  };
  for (const auto& l : lists) {
    // A getter that failed to clear would return one pair too many, with "stale" as its first key.
    std::vector<cIKEYDESC> pairs{{"stale", "row"}};
    l.get(pairs);
    // An ASSERT, because front() below needs a vector that is not empty. It ends the whole test,
    // so the lists after a failing one are not checked in that run.
    ASSERT_EQ(pairs.size(), l.rows) << l.name;  // the vector was cleared first
    EXPECT_EQ(pairs.front().key, l.firstKey) << l.name;
    std::set<std::string> keys;
    for (const cIKEYDESC& p : pairs) {
      EXPECT_FALSE(p.key.empty()) << l.name;
      keys.insert(p.key);
    }
    // The set drops duplicates, so its size equals the row count just when no key occurs twice.
    EXPECT_EQ(keys.size(), l.rows) << l.name << ": keys are unique";
  }
}

using Lister = void (*)(std::vector<std::string>&);

// Runs the lister and the getter of the same table side by side: parsing line i must give exactly
// pair i, which ties both accessors to the same rows in the same order.
TEST(CodeLists, StringListsHoldTheRowsUnchanged) {
  const struct {
    const char* name;
    Lister list;
    Getter get;
    const char* first;
  } lists[] = {
      {"countries", ListCountries, GetCountries, "GR Ελλάδα"},
      {"invoice types", ListInvoiceTypes, GetInvoiceTypes, "1.1 Τιμολόγιο Πώλησης"},
      {"payment methods", ListPaymentTypes, GetPaymentTypes, "1 Επαγ. Λογαριασμός Πληρωμών Ημεδαπής"},
      {"income types", ListIncomeClassificationTypes, GetIncomeClassificationTypes,
       "E3_106 Ιδιοπαραγωγή παγίων - Αυτοπαραδόσεις - Καταστροφές αποθεμάτων/Εμπορεύματα"},
      {"expense types", ListExpenseClassificationTypes, GetExpenseClassificationTypes,
       "E3_101 Εμπορεύματα έναρξης"},
      {"income categories", ListIncomeClassificationCategories, GetIncomeClassificationCategories,
       "category1_1 Έσοδα από Πώληση Εμπορευμάτων (+) / (-)"},
      {"expense categories", ListExpenseClassificationCategories, GetExpenseClassificationCategories,
       "category2_1 Αγορές Εμπορευμάτων (-) / (+)"},
      {"measurement units", ListMeasurementUnits, GetMeasurementUnits,
       "1 Τεμάχια_[Πλήθος_Λεκτικό Είδους Συσκευασίας]"},
      {"VAT exemptions", ListVatExemptionCategories, GetVatExemptionCategories,
       "1 Χωρίς ΦΠΑ - άρθρο 3 του Κώδικα ΦΠΑ"},
      {"withholding", ListWithheldPercentCategories, GetWithheldPercentCategories, "1 Περιπτ. β’- Τόκοι - 15%"},
  };
  for (const auto& l : lists) {
    std::vector<std::string> lines{"stale"};
    l.list(lines);
    std::vector<cIKEYDESC> pairs;
    l.get(pairs);
    // The loop below indexes pairs by the positions in lines, so the sizes must agree first.
    ASSERT_EQ(lines.size(), pairs.size()) << l.name;
    EXPECT_EQ(lines.front(), l.first) << l.name;
    for (size_t i = 0; i < lines.size(); ++i) {
      cIKEYDESC p;
      p.Parse(lines[i]);
      EXPECT_EQ(p, pairs[i]) << l.name << " row " << i;
    }
  }
}

TEST(CodeLists, TellingRows) {
  // Returns the full row for an exact code. Comparing the key plus a blank keeps a code from
  // matching a longer one: "13.3 " does not match the start of "13.30 ...". A row that is just the
  // key matches as well. The fallback is wrapped in std::string because all returns of the lambda
  // must have the same deduced type.
  auto rowOf = [](Lister list, const std::string& key) {
    std::vector<std::string> lines;
    list(lines);
    for (const std::string& l : lines)
      if (l.compare(0, key.size() + 1, key + " ") == 0 || l == key) return l;
    return std::string("<missing>");
  };
  EXPECT_EQ(rowOf(ListInvoiceTypes, "11.1"), "11.1 ΑΛΠ");
  EXPECT_EQ(rowOf(ListInvoiceTypes, "11.2"), "11.2 ΑΠΥ");
  EXPECT_EQ(rowOf(ListInvoiceTypes, "11.3"), "11.3 Απλοποιημένο Τιμολόγιο");
  EXPECT_EQ(rowOf(ListInvoiceTypes, "5.1"), "5.1 Πιστωτικό Τιμολόγιο / Συσχετιζόμενο");
  EXPECT_EQ(rowOf(ListInvoiceTypes, "9.3"), "9.3 Δελτίο Αποστολής");
  EXPECT_EQ(rowOf(ListInvoiceTypes, "17.1"), "17.1 Μισθοδοσία");
  EXPECT_EQ(rowOf(ListExpenseClassificationTypes, "E3_102_001"),
            "E3_102_001 Αγορές εμπορευμάτων χρήσης (καθαρό ποσό)/Χονδρικές");
  EXPECT_EQ(rowOf(ListExpenseClassificationTypes, "E3_585_016"), "E3_585_016 Λοιπά έξοδα");
  EXPECT_EQ(rowOf(ListExpenseClassificationTypes, "VAT_361"),
            "VAT_361 Αγορές & δαπάνες στο εσωτερικό της χώρας");

  std::vector<cIKEYDESC> invoiceTypes;
  GetInvoiceTypes(invoiceTypes);
  // The order treats the numbers on both sides of the dot as whole numbers: 10.1 follows 9.3, and
  // 13.30 follows 13.4. Sorting the keys as text would give another order, so a new type must be
  // put in its place by hand here.
  const char* order[] = {"1.1",  "1.2",  "1.3",  "1.4",  "1.5",  "1.6",  "2.1",  "2.2",  "2.3",  "2.4",  "3.1",
                         "3.2",  "5.1",  "5.2",  "6.1",  "6.2",  "7.1",  "8.1",  "8.2",  "8.4",  "8.5",  "8.6",
                         "9.1",  "9.2",  "9.3",  "10.1", "10.2", "11.1", "11.2", "11.3", "11.4", "11.5",
                         "13.1", "13.2", "13.3", "13.4", "13.30", "13.31", "14.1", "14.2", "14.3", "14.4",
                         "14.5", "14.30", "14.31", "15.1", "16.1", "17.1", "17.2", "17.3", "17.4", "17.5", "17.6"};
  // Guards the indexing of order in the loop below.
  ASSERT_EQ(invoiceTypes.size(), std::size(order));
  for (size_t i = 0; i < invoiceTypes.size(); ++i) EXPECT_EQ(invoiceTypes[i].key, order[i]);
}

// The lists hold the codes the platform's schema takes, and no other: a code outside them is refused
// by the platform after sending, a code of them missing refuses a sound document before.
TEST(CodeLists, HoldThePlatformsCodesOnly) {
  // The last field says whether the code must be in the list, so the table holds both required
  // codes and codes that must stay out.
  const struct {
    const char* list;
    Getter get;
    const char* code;
    bool platforms;
  } codes[] = {
      {"invoice types", GetInvoiceTypes, "8.7", false},
      {"invoice types", GetInvoiceTypes, "8.6", true},
      {"invoice types", GetInvoiceTypes, "9.3", true},
      {"currencies", GetCurrencies, "ZMW", false},
      {"currencies", GetCurrencies, "SSP", false},
      {"currencies", GetCurrencies, "XAU", false},
      {"currencies", GetCurrencies, "XXX", false},
      {"currencies", GetCurrencies, "CHE", false},
      {"currencies", GetCurrencies, "ZWL", true},
      {"currencies", GetCurrencies, "USD", true},
      {"countries", GetCountries, "CW", false},
      {"countries", GetCountries, "SX", false},
      {"countries", GetCountries, "BQ", false},
      {"countries", GetCountries, "SS", false},
      {"countries", GetCountries, "AN", true},
      {"countries", GetCountries, "OC", true},
      {"income classification types", GetIncomeClassificationTypes, "E3_598_001", true},
      {"income classification types", GetIncomeClassificationTypes, "E3_598_003", true},
      {"expense classification types", GetExpenseClassificationTypes, "E3_103", true},
      {"expense classification types", GetExpenseClassificationTypes, "E3_106", true},
      {"expense classification types", GetExpenseClassificationTypes, "E3_881_004", true},
      {"expense classification types", GetExpenseClassificationTypes, "E3_598_002", true},
      {"expense classification types", GetExpenseClassificationTypes, "NOT_VAT_295", true},
  };
  for (const auto& c : codes) {
    // The vector must be new for each case, since GetCurrencies appends: rows left from an earlier
    // case could be found under the wrong list.
    std::vector<cIKEYDESC> rows;
    c.get(rows);
    const bool found = std::any_of(rows.begin(), rows.end(), [&](const cIKEYDESC& r) { return r.key == c.code; });
    // Comparing two booleans catches both directions, a code that is missing and a code that
    // should not be there.
    EXPECT_EQ(found, c.platforms) << c.list << " " << c.code;
  }
}

// Greece is pinned to the first place, and the rest is sampled for order by Greek name. The codes
// themselves are not in order: LC comes before BL.
TEST(CodeLists, CountriesGreeceFirstThenByName) {
  std::vector<cIKEYDESC> countries;
  GetCountries(countries);
  ASSERT_EQ(countries.size(), 247u);
  EXPECT_EQ(countries[0], cIKEYDESC("GR", "Ελλάδα"));
  EXPECT_EQ(countries[1], cIKEYDESC("VA", "Αγία Έδρα (το Κράτος της Πόλεως του Βατικανού)"));
  for (const cIKEYDESC& c : countries) {
    // size() counts bytes, so two Latin letters pass, while a code typed with two Greek
    // look-alikes would count four in UTF-8 and fail.
    EXPECT_EQ(c.key.size(), 2u) << c.key;
    EXPECT_FALSE(c.desc.empty()) << c.key;
  }
  // Gives the position of a code, or countries.size() when it is absent. The CY check below uses
  // that end value to test for presence.
  auto indexOf = [&](const char* key) {
    for (size_t i = 0; i < countries.size(); ++i)
      if (countries[i].key == key) return i;
    return countries.size();
  };
  EXPECT_LT(indexOf("LC"), indexOf("BL"));  // Άγιος sorts as Αγιος
  EXPECT_LT(indexOf("DE"), indexOf("GH"));
  EXPECT_LT(indexOf("ZM"), indexOf("ZW"));
  EXPECT_LT(indexOf("CY"), countries.size());
}

// Looks at the parsed pairs, in which any tab of a row has already become a blank.
TEST(CodeLists, ImportFieldsKeepTheirTabsInRows) {
  std::vector<cIKEYDESC> fields;
  GetImportFieldNames(fields);
  ASSERT_EQ(fields.size(), 41u);
  EXPECT_EQ(fields[0], cIKEYDESC("1", "ΑΦΜ Εκδότη"));
  // Position and key differ because the keys have gaps: the fourth row has key 9 and the seventh
  // has key 12.
  EXPECT_EQ(fields[3], cIKEYDESC("9", "Είδος Παρ/κού κατά ESEND (Πίνακας ΠΟΛ) εναλλακτικά με το (24)"));
  EXPECT_EQ(fields[6], cIKEYDESC("12", "Καθαρό Ποσό Α υπερμειωμένος συντελεστής (6%)"));
  EXPECT_EQ(fields.back(), cIKEYDESC("99", "Ignore"));
  std::vector<std::string> keys;
  for (const auto& f : fields) keys.push_back(f.key);
  // Builds the full key sequence, in which 3, 4, 6 to 8 and 23 do not occur and 99 comes last. The
  // parts add up to the 41 rows checked above: 6 + 11 + 23 + 1.
  std::vector<std::string> expected{"1", "2", "5", "9", "10", "11"};
  for (int k = 12; k <= 22; ++k) expected.push_back(std::to_string(k));
  for (int k = 24; k <= 46; ++k) expected.push_back(std::to_string(k));
  expected.push_back("99");
  EXPECT_EQ(keys, expected);
}

TEST(CodeLists, CurrenciesAppendUntrimmedPairs) {
  // The seeded pair must still be in front afterwards, the opposite of what the other getters do
  // with old content.
  std::vector<cIKEYDESC> currencies{{"kept", ""}};
  GetCurrencies(currencies);
  ASSERT_EQ(currencies.size(), 1u + 166u);  // not cleared
  EXPECT_EQ(currencies[0].key, "kept");
  EXPECT_EQ(currencies[1], cIKEYDESC("EUR", "Ευρώ"));
  EXPECT_EQ(currencies[2], cIKEYDESC("AED", "Ντιρχάμ Ηνωμένων Αραβικών Εμιράτων"));
  // The second call adds the 166 rows again, taking the size from 167 to 333.
  GetCurrencies(currencies);
  EXPECT_EQ(currencies.size(), 1u + 2 * 166u);
}

TEST(CodeLists, CountTableRows) {
  // A row counts once whatever it contains, so "b c" is one row, and the null entry is not
  // counted.
  const char* rows[] = {"a", "b c", nullptr};
  EXPECT_EQ(CountTableRows(rows), 2u);
  const char* none[] = {nullptr};
  EXPECT_EQ(CountTableRows(none), 0u);
  EXPECT_EQ(CountTableRows(nullptr), 0u);
}

// Besides the complete yes/no list, this checks where the country list starts, how the page ends,
// and that no line end, tab or blank between tags occurs anywhere in it.
TEST(CodeDatalists, YesNoListExactly) {
  // Text already in the page must stay in front, which shows that the function appends.
  std::string page = "<body>";
  WriteCodeDatalists(page);
  const std::string expected =
      "<body>"
      "<datalist id=\"s_boolean\">"
      "<option value=\"true NAI\"></option>"
      "<option value=\"false OXI\"></option>"
      "</datalist>"
      "<datalist id=\"s_country\"><option value=\"GR Ελλάδα\"></option>";
  EXPECT_EQ(page.substr(0, expected.size()), expected);
  EXPECT_EQ(page.find('\n'), std::string::npos);
  EXPECT_EQ(page.find('\t'), std::string::npos);
  EXPECT_EQ(page.find("> <"), std::string::npos);
  // This is the last row of the tax type list, so the check also fails if another list is written
  // after it.
  const std::string tail = "<option value=\"5 Κρατήσεις\"></option></datalist>";
  // Without this guard the subtraction below would wrap around for a page shorter than the tail.
  ASSERT_GE(page.size(), tail.size());
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
}

// Walks the page from start to end and uses it up list by list, so a missing, extra or swapped
// list fails, as does any text between two lists.
TEST(CodeDatalists, OneListPerIdInOrderWithEveryRow) {
  std::string page;
  WriteCodeDatalists(page);
  const struct {
    const char* id;
    size_t options;
  } lists[] = {
      {"s_boolean", 2},
      {"s_country", 247},
      {"s_invoiceType", 53},
      {"s_currency", 166},
      {"s_movePurpose", 19},
      {"s_specialInvoiceCategory", 12},
      {"s_invoiceVariationType", 4},
      {"s_paymentType", 8},
      {"s_incomeClassificationType", 34},
      {"s_expenseClassificationType", 91},
      {"s_incomeClassificationCategory", 12},
      {"s_expenseClassificationCategory", 15},
      {"s_fuelCode", 29},
      {"s_measurementUnit", 7},
      {"s_invoiceDetailType", 2},
      {"s_vatCategory", 10},
      {"s_vatExemptionCategory", 31},
      {"s_withheldPercentCategory", 18},
      {"s_stampDutyPercentCategory", 4},
      {"s_feesPercentCategory", 22},
      {"s_otherTaxesPercentCategory", 30},
      {"s_taxType", 5},
  };
  // The place where the next datalist must begin, moved past each closing tag in turn.
  size_t pos = 0;
  for (const auto& l : lists) {
    const std::string open = std::string("<datalist id=\"") + l.id + "\">";
    // compare() at pos, and not find(), demands that the list starts exactly here. An ASSERT is
    // used because the positions after a mismatch would mean nothing.
    ASSERT_EQ(page.compare(pos, open.size(), open), 0) << l.id << " at " << pos;
    const size_t close = page.find("</datalist>", pos);
    ASSERT_NE(close, std::string::npos) << l.id;
    // The text between the opening and closing tags: its length is the closing position less the
    // start and the opening tag's length.
    const std::string body = page.substr(pos + open.size(), close - pos - open.size());
    size_t options = 0;
    // Searching again from at + 1 moves past the current match, so each option is counted once.
    for (size_t at = body.find("<option value=\""); at != std::string::npos; at = body.find("<option value=\"", at + 1))
      ++options;
    EXPECT_EQ(options, l.options) << l.id;
    // An opening tag in the body would mean that the previous list was never closed.
    EXPECT_EQ(body.find("<datalist"), std::string::npos) << l.id;
    pos = close + std::string("</datalist>").size();
  }
  // Nothing may follow the last list.
  EXPECT_EQ(pos, page.size());
}

TEST(CodeDatalists, ValuesAreEscaped) {
  std::string page;
  WriteCodeDatalists(page);
  // The samples cover an ampersand, an apostrophe and a row that needs no escaping. The currency
  // sample holds two neighbouring options, so it also pins their order and the lack of space
  // between them.
  const char* present[] = {
      "<option value=\"VAT_361 Αγορές &amp; δαπάνες στο εσωτερικό της χώρας\"></option>",
      "<option value=\"CI Ακτή Ελεφαντοστού\"></option>",
      "<option value=\"28 Χωρίς ΦΠΑ – άρθρο 24 περ. β&apos; παρ.1 του Κώδικα ΦΠΑ, (Tax Free)\"></option>",
      "<option value=\"EUR Ευρώ\"></option><option value=\"AED Ντιρχάμ Ηνωμένων Αραβικών Εμιράτων\"></option>",
  };
  for (const char* p : present) EXPECT_NE(page.find(p), std::string::npos) << p;
  // An escaped ampersand is followed by its entity name, so one followed by a blank would be
  // unescaped text.
  EXPECT_EQ(page.find("& "), std::string::npos);
  EXPECT_EQ(page.find("d'I"), std::string::npos);
}

// The table copies the slot pointers out of holder. The currency pointer leads into the holder's
// own vector, so holder has to outlive the loop.
TEST(CodeHolder, SlotsReferToTheLists) {
  cOSTRELXML holder;
  const struct {
    const char* name;
    tCODELIST slot;
    size_t rows;
    const char* first;
  } slots[] = {
      {"country", holder.country, 247, "GR Ελλάδα"},
      {"invoiceType", holder.invoiceType, 53, "1.1 Τιμολόγιο Πώλησης"},
      {"specialInvoiceCategory", holder.specialInvoiceCategory, 12, "1 Επιδοτήσεις – Επιχορηγήσεις"},
      {"invoiceVariationType", holder.invoiceVariationType, 4, "1 Διαβίβαση Παράλειψης από Λήπτη"},
      {"currency", holder.currency, 166, "EUR Ευρώ"},
      {"movePurpose", holder.movePurpose, 19, "1 Πώληση"},
      {"paymentType", holder.paymentType, 8, "1 Επαγ. Λογαριασμός Πληρωμών Ημεδαπής"},
      {"measurementUnit", holder.measurementUnit, 7, "1 Τεμάχια_[Πλήθος_Λεκτικό Είδους Συσκευασίας]"},
      {"invoiceDetailType", holder.invoiceDetailType, 2, "1 Εκκαθάριση Πωλήσεων Τρίτων"},
      {"vatCategory", holder.vatCategory, 10, "1 ΦΠΑ συντελεστής 24%"},
      {"vatExemptionCategory", holder.vatExemptionCategory, 31, "1 Χωρίς ΦΠΑ - άρθρο 3 του Κώδικα ΦΠΑ"},
      {"withheldPercentCategory", holder.withheldPercentCategory, 18, "1 Περιπτ. β’- Τόκοι - 15%"},
      {"stampDutyPercentCategory", holder.stampDutyPercentCategory, 4, "1 Συντελεστής 1,20 %"},
      {"feesPercentCategory", holder.feesPercentCategory, 22, "1 Για μηνιαίο λογαριασμό μέχρι και 50 ευρώ 12%"},
      {"otherTaxesPercentCategory", holder.otherTaxesPercentCategory, 30, "1 α1) ασφάλιστρα κλάδου πυρός 20% 15%"},
      {"taxType", holder.taxType, 5, "1 Παρακρατούμενος Φόρος"},
      {"incomeClassificationType", holder.incomeClassificationType, 34,
       "E3_106 Ιδιοπαραγωγή παγίων - Αυτοπαραδόσεις - Καταστροφές αποθεμάτων/Εμπορεύματα"},
      {"incomeClassificationCategory", holder.incomeClassificationCategory, 12,
       "category1_1 Έσοδα από Πώληση Εμπορευμάτων (+) / (-)"},
      {"expenseClassificationType", holder.expenseClassificationType, 91, "E3_101 Εμπορεύματα έναρξης"},
      {"expenseClassificationCategory", holder.expenseClassificationCategory, 15,
       "category2_1 Αγορές Εμπορευμάτων (-) / (+)"},
  };
  for (const auto& s : slots) {
    // CountTableRows accepts null but slot[0] does not, so a null slot has to stop the test here.
    ASSERT_NE(s.slot, nullptr) << s.name;
    EXPECT_EQ(CountTableRows(s.slot), s.rows) << s.name;
    // The rows are char pointers, so STREQ is needed to compare the text and not the addresses.
    EXPECT_STREQ(s.slot[0], s.first) << s.name;
  }
  // Index 165 is the last of the 166 rows, just before the null entry.
  EXPECT_STREQ(holder.currency[165], "ZWL Δολάριο Ζιμπάμπουε");
}

TEST(CodeHolder, TwoHoldersHaveTheirOwnCurrencyArrays) {
  // Held by a unique_ptr so that it can be destroyed in mid-test while the second holder lives on.
  auto first = std::make_unique<cOSTRELXML>();
  cOSTRELXML second;
  EXPECT_NE(first->currency, second.currency);
  first.reset();
  // With the first holder gone, the second must still reach its own pointer array and the row
  // texts, which belong to CurrencyRows() and not to either holder.
  EXPECT_EQ(CountTableRows(second.currency), 166u);
  EXPECT_STREQ(second.currency[0], "EUR Ευρώ");
}

}  // namespace
