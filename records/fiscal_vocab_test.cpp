#include "records/fiscal_vocab.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "foundation/case_fold.h"

namespace {

struct VatInCase {
  int table;
  double net;
  double vat;
  int category;
};

TEST(VatGuess, WithinOneTable) {
  const VatInCase cases[] = {
      {1, 100.00, 24.00, 1}, {1, 100.00, 13.00, 2}, {1, 100.00, 9.60, 2},  {1, 100.00, 9.40, 3},
      {2, 100.00, 14.00, 4}, {2, 100.00, 6.00, 6},  {1, 0, 5, 8},          {1, 10, 0, 7},
      {3, 10, 1, 0},         {0, 10, 1, 0},         {1, -100.00, -24.00, 1}, {1, 100.00, 18.50, 1},
      {1, 100.00, 18.40, 2}, {1, 100.00, 30.00, 1}, {2, 100.00, 13.00, 4}, {2, 100.00, 12.90, 5},
      {2, 100.00, 6.50, 5},  {2, 100.00, 1.00, 6},  {3, 0, 1, 8},          {1, -100.00, 24.00, 3},
  };
  for (const VatInCase& c : cases)
    EXPECT_EQ(GuessVatCategoryIn(c.table, c.net, c.vat), c.category)
        << "table " << c.table << " net " << c.net << " vat " << c.vat;
}

struct VatCase {
  int bits;
  double net;
  double vat;
  sVATCHOICE expected;
};

TEST(VatGuess, AcrossSelectedTables) {
  const VatCase cases[] = {
      {3, 100.00, 16.00, {2, 4}}, {1, 100.00, 16.00, {1, 2}}, {0, 100.00, 16.00, {0, 8}},
      {3, 0, 16.00, {0, 8}},      {3, 100.00, 0, {0, 7}},     {2, 100.00, 24.00, {2, 4}},
      // Both tables: midpoints 5, 7.5, 11, 15 and 20.5; a rate on a midpoint goes up.
      {3, 100.00, 4.90, {2, 6}},  {3, 100.00, 5.00, {1, 3}},  {3, 100.00, 7.50, {2, 5}},
      {3, 100.00, 11.00, {1, 2}}, {3, 100.00, 15.00, {2, 4}}, {3, 100.00, 20.40, {2, 4}},
      {3, 100.00, 20.50, {1, 1}}, {3, -100.00, -9.00, {2, 5}}, {7, 100.00, 24.00, {1, 1}},
  };
  for (const VatCase& c : cases) {
    sVATCHOICE got = GuessVatCategory(c.bits, c.net, c.vat);
    EXPECT_EQ(got, c.expected) << "bits " << c.bits << " net " << c.net << " vat " << c.vat << " got {"
                               << got.table << ", " << got.category << "}";
  }
}

TEST(VatTables, RatesAndTables) {
  InitVatTables();
  const struct {
    int category;
    double rate;
    int table;
  } cases[] = {{1, 24, 1}, {2, 13, 1}, {3, 6, 1}, {4, 17, 2}, {5, 9, 2},
               {6, 4, 2},  {7, 0, 0},  {8, 0, 0}, {0, 0, 0},  {9, 3, 0}, {10, 4, 0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(GetVatRate(c.category), c.rate) << c.category;
    EXPECT_EQ(FindVatTable(c.category), (sVATCHOICE{c.table, c.category})) << c.category;
  }
  EXPECT_EQ(GetVatTable(1).size(), 3u);
  EXPECT_EQ(GetVatTable(2).size(), 3u);
  EXPECT_TRUE(GetVatTable(3).empty());
}

TEST(VatTables, FirstUseFromManyThreadsSeesFullTables) {
  std::vector<std::thread> threads;
  std::vector<int> answers(8, -1);
  for (size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&answers, i] { answers[i] = GuessVatCategory(3, 100.0, 17.0).category; });
  for (auto& t : threads) t.join();
  for (int a : answers) EXPECT_EQ(a, 4);
}

TEST(DocTypes, TableContents) {
  std::vector<sANSIDOCINFO> rows;
  FillDocTypeList(rows);
  ASSERT_EQ(rows.size(), 124u);
  EXPECT_EQ(rows.front().code, 40);
  EXPECT_EQ(rows.back().code, 999);
  std::set<int> codes;
  for (const auto& r : rows) codes.insert(r.code);
  EXPECT_EQ(codes.size(), 124u);

  FillDocTypeList(rows);  // appends
  EXPECT_EQ(rows.size(), 248u);

  const sANSIDOCINFO* invoice = FindDocType(161);
  ASSERT_NE(invoice, nullptr);
  EXPECT_EQ(invoice->name, "ΤΙΜΟΛΟΓΙΟ (Πώληση Αγαθών)");
  EXPECT_EQ(invoice->sign, 1);
  EXPECT_EQ(invoice->retail, 0);
  EXPECT_TRUE(invoice->goods);
  EXPECT_FALSE(invoice->services);

  const sANSIDOCINFO* ticket = FindDocType(137);
  ASSERT_NE(ticket, nullptr);
  EXPECT_EQ(ticket->retail, 1);
  EXPECT_TRUE(ticket->services);

  const sANSIDOCINFO* special = FindDocType(329);
  ASSERT_NE(special, nullptr);
  EXPECT_EQ(special->sign, 3);

  EXPECT_EQ(FindDocType(178)->name, "ΑΠΟΔΕΙΞΗ ΑΥΤΟΠΑΡΑΔΟΣΗΣ");
  EXPECT_EQ(FindDocType(502)->name, "ΑΝΤΙΤΥΠΟ");
  EXPECT_EQ(FindDocType(356)->name,
            "Πληρωμή με EFTPOS προφορτωμένης απόδειξης. Επιστροφή σε κάρτα μέσω EFTPOS. Α.1098/2022");
  EXPECT_EQ(FindDocType(0), nullptr);
  EXPECT_EQ(FindDocType(41), nullptr);

  EXPECT_EQ(GetDocTypeName(175), "ΠΙΣΤΩΤΙΚΟ ΔΕΛΤΙΟ ΛΙΑΝΙΚΗΣ");
  EXPECT_EQ(GetDocTypeName(1000), std::nullopt);
}

TEST(DocTypes, ListLinesLeaveOutTheCopy) {
  std::vector<std::string> lines{"kept"};
  ListDocTypes(lines);
  ASSERT_EQ(lines.size(), 1u + 123u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_EQ(lines[1], "40# ΔΕΛΤΙΟ ΠΑΡΑΛΑΒΗΣ ...Χ/ΑΞΙΑ");
  int found161 = 0;
  for (const std::string& line : lines) {
    EXPECT_NE(line.rfind("502#", 0), 0u) << line;
    if (line == "161# ΤΙΜΟΛΟΓΙΟ (Πώληση Αγαθών) ...ΣΥΝ") ++found161;
  }
  EXPECT_EQ(found161, 1);
  EXPECT_EQ(lines.back(), "999# ΠΑΥΣΗ ΦΗΜ ...Χ/ΑΞΙΑ");
}

TEST(DocTypes, SignWords) {
  EXPECT_EQ(DocSignWord(-1), "ΜΕΙΟΝ");
  EXPECT_EQ(DocSignWord(0), "Χ/ΑΞΙΑ");
  EXPECT_EQ(DocSignWord(1), "ΣΥΝ");
  EXPECT_EQ(DocSignWord(2), "Όπως δηλώνεται");
  EXPECT_EQ(DocSignWord(3), "Ειδικός χειρισμός");
  EXPECT_EQ(DocSignWord(4), "");
}

TEST(DocTypes, MapByName) {
  std::map<std::string, std::pair<int, int>, NoCaseCompare> map;
  map["ΤΙΜΟΛΟΓΙΟ"] = {-5, 7};
  FillDocTypeMap(map);
  EXPECT_EQ(map.size(), 124u);
  EXPECT_EQ(map["ΤΙΜΟΛΟΓΙΟ"], std::make_pair(-5, 7));  // an existing key keeps its value
  EXPECT_EQ(map["ΑΠΟΔΕΙΞΗ ΔΑΠΑΝΗΣ"], std::make_pair(179, 0));
  EXPECT_EQ(map.at("αλλαγή τραπεζιού"), std::make_pair(189, 0));
}

TEST(DocTypes, SpecialCodes) {
  for (int code : {753, -753, 763, -763}) EXPECT_TRUE(IsSpecialDocCode(code)) << code;
  for (int code : {0, 752, 754, 762, 764, 161}) EXPECT_FALSE(IsSpecialDocCode(code)) << code;
}

TEST(SignatureFields, FiftyDataLabels) {
  std::vector<std::string> labels{"x"};
  ListSignatureFields(labels);
  ASSERT_EQ(labels.size(), 51u);
  EXPECT_EQ(labels[1], "ΑΦΜ Εκδότη");
  EXPECT_EQ(labels[2], "ΑΦΜ Παραλήπτη");
  EXPECT_EQ(labels[3], "S/N ΕΑΦΔΣΣ");
  EXPECT_EQ(labels[23], "ΠΑΗΨΣ");                    // field 23
  EXPECT_EQ(labels[24], "Αρθρο απαλλαγής από ΦΠΑ");  // field 26: 24 and 25 are indications
  EXPECT_EQ(labels[50], "Payment Info (A.1155)");
  for (const std::string& l : labels) EXPECT_EQ(l.find("Ενδειξη"), std::string::npos) << l;
}

TEST(Currencies, ListAndLookups) {
  std::vector<std::string> lines;
  ListCurrencies(lines);
  ASSERT_EQ(lines.size(), 166u);
  EXPECT_EQ(lines.front(), "EUR Ευρώ");
  EXPECT_EQ(lines[1], "AED Ντιρχάμ Ηνωμένων Αραβικών Εμιράτων");
  EXPECT_EQ(lines.back().substr(0, 4), "ZWL ");
  EXPECT_EQ(CurrencyRows().size(), 166u);
  std::set<std::string> codes;
  for (const std::string& l : lines) {
    ASSERT_GT(l.size(), 4u) << l;  // every currency has a name
    EXPECT_EQ(l[3], ' ') << l;
    codes.insert(l.substr(0, 3));
  }
  EXPECT_EQ(codes.size(), 166u);
  // After EUR the codes stand in code order.
  EXPECT_TRUE(std::is_sorted(lines.begin() + 1, lines.end()));

  EXPECT_EQ(GetCurrencyName("EUR"), "Ευρώ");
  EXPECT_EQ(GetCurrencyName("0"), "Ευρώ");
  EXPECT_EQ(GetCurrencyName("eur"), std::nullopt);
  EXPECT_EQ(GetCurrencyName(""), std::nullopt);
  EXPECT_EQ(GetCurrencyName("EURO"), std::nullopt);
  EXPECT_TRUE(GetCurrencyName("USD").has_value());

  const struct {
    const char* text;
    bool known;
  } cases[] = {{"EUR", true},  {"0", true},   {"USD", true}, {"ZWL", true},  {"ZMW", false}, {"", false},
               {"eur", false}, {"00", false}, {"EU", false}, {"XYZ", false}};
  for (const auto& c : cases) EXPECT_EQ(IsCurrencyCode(c.text), c.known) << c.text;
}

TEST(Fuels, SignatureRecordCodes) {
  const struct {
    const char* code;
    const char* name;
  } known[] = {{"10", "Benzine 95RON"},  {"11", "Benzine 95RON+"}, {"12", "Benzine 100RON"},
               {"13", "Benzine L.R.P."}, {"20", "Diesel"},         {"21", "Diesel premium"},
               {"30", "Diesel Heating"}, {"31", "Diesel Heat.premium"}, {"32", "Diesel Light"},
               {"40", "LPG"},            {"50", "CNG"}};
  for (const auto& k : known) {
    EXPECT_EQ(GetFuelName(k.code), k.name) << k.code;
    EXPECT_TRUE(IsFuelCode(k.code)) << k.code;
  }
  for (const char* code : {"", "1", "010", "15", "99", "10 "}) {
    EXPECT_EQ(GetFuelName(code), std::nullopt) << code;
    EXPECT_FALSE(IsFuelCode(code)) << code;
  }
}

TEST(SplitByMarkers, Cases) {
  using Parts = std::map<char, std::string>;
  const struct {
    const char* text;
    const char* markers;
    Parts expected;
  } cases[] = {
      {"A;bB;c", ";B", {{'\0', "A"}, {';', "b;c"}}},
      {"123#45$6.5", "#$", {{'\0', "123"}, {'#', "45"}, {'$', "6.5"}}},
      {"#x#y", "#", {{'#', "x;y"}}},
      {"abc", "#", {{'\0', "abc"}}},
      {"abc", "", {}},
      {"", "#", {}},
      {"##", "#", {}},
      {"a##b", "#", {{'\0', "a"}, {'#', "b"}}},
      {"ΑΒΓ#Δ:ε", "#:", {{'\0', "ΑΒΓ"}, {'#', "Δ"}, {':', "ε"}}},
  };
  for (const auto& c : cases) {
    Parts parts{{'z', "stale"}};
    SplitByMarkers(c.text, c.markers, parts);
    EXPECT_EQ(parts, c.expected) << c.text << " / " << c.markers;
  }
}

TEST(Afm, CheckDigit) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"000000000", true},   {"094019245", true},   {"090000045", true},  {"123456783", true},
      {"094077783", true},   {"000000050", true},  // sum 10: check digit 0
      {"094019246", false},  {"123456789", false},  {"999999999", false}, {"111111111", false},
      {"00000000", false},   {"0000000000", false}, {"", false},          {"09401924", false},
      {"0940192450", false},
      // Nine characters whose arithmetic would pass but that are not all digits.
      {"A00000007", false},  {"09401924 ", false},  {" 94019245", false}, {"０94019245", false},
      {"0940-9245", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidAfm(c.text), c.valid) << "'" << c.text << "'";
}

}  // namespace
