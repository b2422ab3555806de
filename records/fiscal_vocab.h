#pragma once
// The fixed vocabulary of Greek fiscal documents: VAT rates and the category guess, the fiscal
// document types of the signature devices, the e-line field labels, currencies, fuel codes,
// the marker splitter and the VAT number (AFM) check. All tables are constant; the VAT tables
// are built once on first use and may be read from any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One VAT category with its rate in percent.
struct sOSTRELVAT {
  int category = 0;
  double rate = 0.0;
};

// A category together with the VAT table that holds it (1 or 2; 0 for none, as for 7 and 8).
struct sVATCHOICE {
  int table = 0;
  int category = 0;
  bool operator==(const sVATCHOICE&) const = default;
};

// Fills both VAT tables once per process; safe when several threads get here together.
// Every reader below calls it itself.
void InitVatTables();

// The rows of VAT table 1 or 2; an empty list for any other number.
const std::vector<sOSTRELVAT>& GetVatTable(int table);

// The rate of a category of the platform's list in percent, the rule book's (PlatformVatPercent); 0 for the
// categories without VAT.
double GetVatRate(int category);

// The table that holds a category (table 1 looked at first); {0, category} when none does.
sVATCHOICE FindVatTable(int category);

// The category that a net and a VAT amount fit within one table: 8 for a net of 0, 7 for a VAT
// of 0, otherwise the category whose rate is nearest (a rate on a midpoint goes up); 0 for a
// table number other than 1 or 2.
int GuessVatCategoryIn(int table, double net, double vat);

// The same over the tables selected by bits (bit 0 table 1, bit 1 table 2): {0, 8} when none is
// selected or the net is 0, {0, 7} when the VAT is 0.
sVATCHOICE GuessVatCategory(int tableBits, double net, double vat);

// One fiscal document type of the signature devices.
struct sANSIDOCINFO {
  int code = 0;
  std::string name;  // Greek
  int sign = 0;      // -1 minus, 0 no value, 1 plus, 2 as declared, 3 special handling
  int retail = 0;    // 1 for a retail document
  bool goods = false;
  bool services = false;
};

// The row of a document type code, or null. Rows live for the whole process.
const sANSIDOCINFO* FindDocType(int code);

// The Greek name of a document type code, or none.
std::optional<std::string> GetDocTypeName(int code);

// The word shown for a document type's sign ("ΣΥΝ" for 1 ...); empty for an unknown sign.
std::string_view DocSignWord(int sign);

// Appends "code# name ...sign word" per document type in table order, the copy (502) left out.
void ListDocTypes(std::vector<std::string>& lines);

// Appends every document type row in table order.
void FillDocTypeList(std::vector<sANSIDOCINFO>& rows);

// Inserts, for every document type, its name as key with the pair {code, 0}; an existing key
// keeps its value. Works with any map from text to a pair of integers.
template <class Map>
void FillDocTypeMap(Map& map) {
  std::vector<sANSIDOCINFO> rows;
  FillDocTypeList(rows);
  for (const sANSIDOCINFO& row : rows) map.insert({row.name, {row.code, 0}});
}

// True for the special document codes 753, -753, 763 and -763.
bool IsSpecialDocCode(int code);

// Appends the labels of the e-line fields that carry data (50 labels), in field order.
void ListSignatureFields(std::vector<std::string>& labels);
// The label of e-line field n (counted from 1); empty for a number the list lacks.
std::string SignatureFieldLabel(int number);

// Appends "code name" per currency, EUR first.
void ListCurrencies(std::vector<std::string>& lines);

// The rows "code name" of every currency, EUR first; built once, never changed.
const std::vector<std::string>& CurrencyRows();

// The Greek name of a currency code (exact, case-sensitive match); "0" gives "Ευρώ".
std::optional<std::string> GetCurrencyName(std::string_view code);

// True when the text is "0" or a known currency code.
bool IsCurrencyCode(std::string_view code);

// The name of a fuel code of the signature record, or none; IsFuelCode tells whether it has one.
std::optional<std::string> GetFuelName(std::string_view code);
bool IsFuelCode(std::string_view code);

// Splits text at marker characters: the part before the first marker goes under key 0, each
// later part under the marker before it; a second part under the same key is appended after
// ";"; empty parts are not stored. The map is emptied first; without markers nothing is stored.
void SplitByMarkers(std::string_view text, std::string_view markers, std::map<char, std::string>& parts);

// True for a Greek VAT number: exactly 9 ASCII digits whose last is the check digit.
bool IsValidAfm(std::string_view text);
