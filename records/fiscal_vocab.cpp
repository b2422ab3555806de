/*
 * Answers lookups over fixed tables of VAT rates, document types, signature fields, currencies and
 * fuels, and works out a VAT category from a net amount and its VAT. The tables that need a
 * derived form are built on first use and not altered afterwards, so the references and row
 * pointers handed out stay usable while the program runs. No call has to come first. Unknown codes
 * are answered with null, an empty result or table 0 rather than an error. Two text helpers, a
 * splitter by marker characters and a check-digit test, use none of the tables.
 */
#include "records/fiscal_vocab.h"

#include <algorithm>
#include <unordered_map>

#include "records/platform_rules.h"

namespace {

struct DocTypeRow {
  int code;
  const char* name;
  int sign;
  int retail;
  bool goods;
  bool services;
};

struct SignatureFieldRow {
  int number;
  const char* label;
  int kind;
};

struct CodeNameRow {
  const char* code;
  const char* name;
};

#include "records/fiscal_vocab_tables.inc"

constexpr int kIndicationKind = 2;
constexpr int kCopyDocCode = 502;

struct VatTables {
  std::vector<sOSTRELVAT> first;
  std::vector<sOSTRELVAT> second;
};

const VatTables& Tables() {
  // A function-local static is built exactly once even when threads race to it. The rows are the rule
  // book's, in its order.
  static const VatTables tables = [] {
    VatTables made;
    // A row whose table is neither 1 nor 2 is dropped here, so neither the lookups nor the guesses
    // see it.
    for (const sVATRATE& r : PlatformVatRates())
      if (r.table == 1) made.first.push_back({r.category, static_cast<double>(r.percent)});
      else if (r.table == 2) made.second.push_back({r.category, static_cast<double>(r.percent)});
    return made;
  }();
  return tables;
}

// Walks rows sorted by rate and answers the category whose rate is nearest; a rate exactly on
// the midpoint of two rows goes to the higher one.
int NearestCategory(std::vector<sOSTRELVAT> rows, double net, double vat) {
  if (rows.empty()) return 0;
  // The sort works on this call's own copy, so the shared table keeps its order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const sOSTRELVAT& a, const sOSTRELVAT& b) { return a.rate < b.rate; });
  // Callers have already turned away a zero net. With rows of 6, 13 and 24 percent, net 50 and VAT
  // 8 give 16: not below the midpoint 9.5, but below 18.5, so the 13 row is chosen.
  const double rate = vat / net * 100.0;
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const double mid = (rows[i].rate + rows[i + 1].rate) / 2.0;
    if (rate < mid) return rows[i].category;
  }
  return rows.back().category;
}

const std::vector<sANSIDOCINFO>& DocTypes() {
  static const std::vector<sANSIDOCINFO> rows = [] {
    std::vector<sANSIDOCINFO> out;
    out.reserve(std::size(kDocTypeRows));
    for (const DocTypeRow& r : kDocTypeRows)
      out.push_back({r.code, r.name, r.sign, r.retail, r.goods, r.services});
    return out;
  }();
  return rows;
}

// The index points into the vector held by DocTypes(), so that vector must not be changed once
// built. If a code occurs twice, emplace keeps the earlier row.
const std::unordered_map<int, const sANSIDOCINFO*>& DocTypeIndex() {
  static const std::unordered_map<int, const sANSIDOCINFO*> index = [] {
    std::unordered_map<int, const sANSIDOCINFO*> out;
    for (const sANSIDOCINFO& row : DocTypes()) out.emplace(row.code, &row);
    return out;
  }();
  return index;
}

const CodeNameRow* FindCodeName(const CodeNameRow* begin, const CodeNameRow* end, std::string_view code) {
  auto it = std::find_if(begin, end, [code](const CodeNameRow& r) { return code == r.code; });
  return it == end ? nullptr : it;
}

const CodeNameRow* FindCurrency(std::string_view code) {
  return FindCodeName(std::begin(kCurrencyRows), std::end(kCurrencyRows), code);
}

}  // namespace

void InitVatTables() { Tables(); }

const std::vector<sOSTRELVAT>& GetVatTable(int table) {
  // The result is a reference, so an unknown table number needs an empty vector that outlives the
  // call.
  static const std::vector<sOSTRELVAT> none;
  if (table == 1) return Tables().first;
  if (table == 2) return Tables().second;
  return none;
}

double GetVatRate(int category) { return PlatformVatPercent(category); }

// Table 1 is searched first, so a category present in both is reported there. Table 0 means
// neither has it; the category is passed back unchanged.
sVATCHOICE FindVatTable(int category) {
  for (int table : {1, 2})
    for (const sOSTRELVAT& row : GetVatTable(table))
      if (row.category == category) return {table, category};
  return {0, category};
}

int GuessVatCategoryIn(int table, double net, double vat) {
  // Tested before the VAT, so zero net with zero VAT gives 8, not 7; it also keeps the division in
  // NearestCategory from a zero divisor.
  if (net == 0.0) return 8;
  if (vat == 0.0) return 7;
  if (table != 1 && table != 2) return 0;
  return NearestCategory(GetVatTable(table), net, vat);
}

// The table numbers double as bits: 1 or 2 selects one table, 3 merges the rows of both, and
// higher bits are ignored. NearestCategory yields only a category, so the table is looked up again
// from it.
sVATCHOICE GuessVatCategory(int tableBits, double net, double vat) {
  if ((tableBits & 3) == 0 || net == 0.0) return {0, 8};
  if (vat == 0.0) return {0, 7};
  std::vector<sOSTRELVAT> rows;
  for (int table : {1, 2})
    if (tableBits & table) {
      const std::vector<sOSTRELVAT>& t = GetVatTable(table);
      rows.insert(rows.end(), t.begin(), t.end());
    }
  return FindVatTable(NearestCategory(std::move(rows), net, vat));
}

const sANSIDOCINFO* FindDocType(int code) {
  const auto& index = DocTypeIndex();
  auto it = index.find(code);
  return it == index.end() ? nullptr : it->second;
}

std::optional<std::string> GetDocTypeName(int code) {
  if (const sANSIDOCINFO* row = FindDocType(code)) return row->name;
  return std::nullopt;
}

std::string_view DocSignWord(int sign) {
  switch (sign) {
    case -1: return "ΜΕΙΟΝ";
    case 0: return "Χ/ΑΞΙΑ";
    case 1: return "ΣΥΝ";
    case 2: return "Όπως δηλώνεται";
    case 3: return "Ειδικός χειρισμός";
    default: return {};
  }
}

void ListDocTypes(std::vector<std::string>& lines) {
  for (const sANSIDOCINFO& row : DocTypes()) {
    // Left out of this printed list only; FindDocType and FillDocTypeList still give the row.
    if (row.code == kCopyDocCode) continue;
    std::string line = std::to_string(row.code);
    line += "# ";
    line += row.name;
    line += " ...";
    line += DocSignWord(row.sign);
    lines.push_back(std::move(line));
  }
}

void FillDocTypeList(std::vector<sANSIDOCINFO>& rows) {
  const auto& all = DocTypes();
  rows.insert(rows.end(), all.begin(), all.end());
}

bool IsSpecialDocCode(int code) { return code == 753 || code == -753 || code == 763 || code == -763; }

void ListSignatureFields(std::vector<std::string>& labels) {
  for (const SignatureFieldRow& row : kSignatureFieldRows)
    if (row.kind != kIndicationKind) labels.emplace_back(row.label);
}

// Unlike ListSignatureFields, this also finds rows of the indication kind. An unknown number gives
// an empty string.
std::string SignatureFieldLabel(int number) {
  for (const SignatureFieldRow& row : kSignatureFieldRows)
    if (row.number == number) return row.label;
  return std::string();
}

const std::vector<std::string>& CurrencyRows() {
  static const std::vector<std::string> rows = [] {
    std::vector<std::string> out;
    out.reserve(std::size(kCurrencyRows));
    for (const CodeNameRow& r : kCurrencyRows) out.push_back(std::string(r.code) + " " + r.name);
    return out;
  }();
  return rows;
}

void ListCurrencies(std::vector<std::string>& lines) {
  const auto& rows = CurrencyRows();
  lines.insert(lines.end(), rows.begin(), rows.end());
}

std::optional<std::string> GetCurrencyName(std::string_view code) {
  // "0" stands for the default currency in the device files.
  if (code == "0") code = "EUR";
  if (const CodeNameRow* row = FindCurrency(code)) return std::string(row->name);
  return std::nullopt;
}

bool IsCurrencyCode(std::string_view code) {
  return !code.empty() && (code == "0" || FindCurrency(code) != nullptr);
}

std::optional<std::string> GetFuelName(std::string_view code) {
  if (const CodeNameRow* row = FindCodeName(std::begin(kSignatureFuelRows), std::end(kSignatureFuelRows), code))
    return std::string(row->name);
  return std::nullopt;
}

bool IsFuelCode(std::string_view code) { return GetFuelName(code).has_value(); }

// Text before the first marker is stored under key 0, and empty parts are not stored. With markers
// "AB", "xA1B2A3" gives 0 "x", A "1;3" and B "2". Without markers the result is empty, whatever
// the text. The views must not point into parts, which is cleared first.
void SplitByMarkers(std::string_view text, std::string_view markers, std::map<char, std::string>& parts) {
  parts.clear();
  if (markers.empty()) return;
  char key = 0;
  std::string part;
  auto store = [&] {
    if (part.empty()) return;
    auto [it, inserted] = parts.try_emplace(key, part);
    if (!inserted) {
      it->second += ';';
      it->second += part;
    }
    part.clear();
  };
  // Markers are ASCII, so a byte-wise walk never cuts a UTF-8 character.
  for (char ch : text) {
    if (markers.find(ch) != std::string_view::npos) {
      store();
      key = ch;
    } else {
      part += ch;
    }
  }
  // No marker follows the last part, so it is stored here.
  store();
}

bool IsValidAfm(std::string_view text) {
  if (text.size() != 9) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  int sum = 0;
  // The weights double from right to left: the eighth digit counts 2, the first 256.
  for (int i = 1; i <= 8; ++i) sum += (text[9 - i - 1] - '0') << i;
  // A remainder of 10 becomes check digit 0: 000000050 sums to 10 and passes, as does 000000012
  // with sum 2.
  return (sum % 11) % 10 == text[8] - '0';
}
