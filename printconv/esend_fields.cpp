/*
 * Unpacks and combines the fiscal values of one print job, held in a map that the functions share
 * and change in place. The splitter moves texts packed behind markers into fields of their own.
 * The quadruple builder then looks up the document type and series, weighs the amounts against the
 * candidate VAT rates to settle on one table, and prints a group per amount. Its lookup uses the
 * series as a key, so the split has to come first: "A#1.1#55#B" would not match an entry for "A".
 * Writing header lines and normalizing dates are independent helpers.
 */
#include "printconv/esend_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "records/fiscal_vocab.h"

namespace {

// The position carries the meaning: field n is at index n - 1, so an entry inserted or dropped in
// the middle would shift every later name.
constexpr std::string_view kFieldNames[kESendFieldCount] = {
    "issuer VAT number",
    "recipient VAT number",
    "fiscal device serial number",
    "customer receipt-card number",
    "date and time",
    "daily signature counter",
    "cumulative signature counter",
    "Z number",
    "document type",
    "series",
    "document number",
    "net amount A",
    "net amount B",
    "net amount C",
    "net amount D",
    "net amount E",
    "VAT amount A",
    "VAT amount B",
    "VAT amount C",
    "VAT amount D",
    "document total",
    "currency code",
    "signature of the fiscal device",
    "copy indication",
    "cancelling indication",
    "VAT exemption article",
    "withholding amount",
    "document date (YYYYMMDD)",
    "fuel type",
    "fuel litres",
    "referenced document's type",
    "referenced document's number",
    "referenced document's series",
    "fiscal memory registration number of the referenced document",
    "cumulative signature counter of the referenced document",
    "recipient station licence number",
    "total product value (list)",
    "product VAT rate (list)",
    "own-production or trade flag (list)",
    "recipient branch",
    "number of card payments, or the payment terminal's id",
    "total of card payments",
    "platform quadruples",
    "card payment identification",
    "recipient name",
    "recipient country (ISO code)",
    "recipient street",
    "recipient address number",
    "recipient post code",
    "recipient city",
    "External System Id",
    "payment information",
};

// The class library's default text of a double: shortest general form, up to 15 significant digits.
std::string FloatText(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// The map is taken non-const because operator[] adds a missing field as an empty text; callers see
// these added keys afterwards.
double Amount(cESENDMAP& fields, int32_t number) { return StrToFloatDot(fields[number]); }

// Conversion stops at the first character that is not a digit, so "11.1" gives 11; an empty text
// gives 0.
int LeadingInt(std::string_view text) { return std::atoi(std::string(Trim(text)).c_str()); }

// Which VAT-rate tables a model uses: bit 0 table A, bit 1 table B.
int TablesFor(int model, bool retail) {
  constexpr int A = 1, B = 2;
  switch (model) {
    // A retail document gets table B alone (2), any other document both tables (1 | 2 = 3).
    case 1: return retail ? B : A | B;
    case 2: return A;
    case 3: return retail ? B : A;
    case 4: return retail ? A : B;
    case 5: return B;
    default: return retail ? A : A | B;
  }
}

// A longer part is not cut, and the size test keeps 2 - size from wrapping around.
std::string PadTwo(const std::string& part) { return part.size() >= 2 ? part : std::string(2 - part.size(), '0') + part; }

}  // namespace

std::string_view ESendFieldName(int32_t number) {
  return IsResultField(number) ? kFieldNames[number - 1] : std::string_view();
}

void SplitESendSubfields(cESENDMAP& fields) {
  std::map<char, std::string> parts;
  // The text before the first marker is filed under key 0. For "123456#20230501?3" that leaves
  // "123456" in field 4, with "20230501" going to field 28 and "3" to field 29.
  SplitByMarkers(fields[kEsCardNumber], "#?!<>:][", parts);
  fields[kEsCardNumber] = parts.count(0) ? parts[0] : std::string();
  static const std::pair<char, int32_t> kCardMarkers[] = {
      {'#', kEsDocDate},        {'?', kEsFuelType},       {'!', kEsFuelLitres},     {'<', kEsProductValues},
      {'>', kEsProductRates},   {':', kEsOwnProduction},  {']', kEsStationLicence}, {'[', kEsRecipientBranch}};
  // A marker without text leaves its target alone, so a value already in that field is not
  // blanked.
  for (const auto& [marker, field] : kCardMarkers)
    if (auto it = parts.find(marker); it != parts.end() && !it->second.empty()) fields[field] = it->second;

  SplitByMarkers(fields[kEsDocType], "#$", parts);
  fields[kEsDocType] = parts.count(0) ? parts[0] : std::string();
  if (auto it = parts.find('#'); it != parts.end() && !it->second.empty()) fields[kEsExemptArticle] = it->second;
  // The amount is read and printed again to unify its form: "2,5" is stored as "2.5".
  if (auto it = parts.find('$'); it != parts.end() && !it->second.empty())
    fields[kEsWithheld] = FloatText(StrToFloatDot(it->second));

  const std::string series = fields[kEsSeries];
  cANSISTRSPLIT split(series, "#");
  // Only exactly four parts describe a referenced document. "A#B#C" has three, falls through to
  // the bracket split, and stays whole because it has no brackets.
  if (split.Count() == 4) {
    fields[kEsSeries] = split.Item(0);
    fields[kEsRelDocType] = split.Item(1);
    fields[kEsRelDocNumber] = split.Item(2);
    fields[kEsRelSeries] = split.Item(3);
    return;
  }
  split.Split(series, "[]");
  // "A[ABC123]77" gives three parts: series, fiscal memory and counter. A further bracket, as in
  // "A[ABC123]77[173", adds the referenced type as the fourth.
  if (split.Count() > 2) {
    fields[kEsSeries] = split.Item(0);
    fields[kEsRelFiscalMemory] = split.Item(1);
    fields[kEsRelSignCounter] = split.Item(2);
    if (split.Count() > 3) fields[kEsRelDocType] = split.Item(3);
  }
}

double AddToNearestRate(cVATRATES& rates, double ratio, double amount) {
  if (rates.empty() || ratio == 0) return 0;
  // The early return guarantees at least one entry, so std::prev of end() is valid here.
  auto picked = std::prev(rates.end());  // above every candidate: the highest
  for (auto it = rates.begin(); it != rates.end(); ++it) {
    if (it->first == ratio) {
      picked = it;
      break;
    }
    // The map is sorted, so the first rate above the ratio and the one before it are the only
    // neighbours to compare. With 13 and 24, ratio 18.5 is 5.5 from both; the strict comparison
    // then takes 24. At the first entry both neighbours are the same, so the lowest rate is
    // picked.
    if (it->first > ratio) {
      const auto lower = it == rates.begin() ? it : std::prev(it);
      picked = (ratio - lower->first) < (it->first - ratio) ? lower : it;
      break;
    }
  }
  // The absolute value lets negative amounts add weight instead of cancelling positive ones when
  // tables are compared.
  picked->second.sum += std::fabs(amount);
  return picked->first;
}

std::string MakeClassificationQuadruples(cESENDMAP& fields) {
  const cCONVTABLES& tables = Env().Conv;
  const int docType = LeadingInt(fields[kEsDocType]);
  const sANSIDOCINFO* row = FindDocType(docType);
  const bool retail = row != nullptr && row->retail == 1;

  int category = 1;
  int exempt = 0;
  // An entry for the exact series wins; otherwise the entry with an empty series serves as the
  // type's default. With neither, category 1 and exemption 0 stay.
  auto cls = tables.Classifications.find({docType, std::string(Trim(fields[kEsSeries]))});
  if (cls == tables.Classifications.end()) cls = tables.Classifications.find({docType, std::string()});
  if (cls != tables.Classifications.end()) {
    category = cls->second.Category;
    exempt = cls->second.ExemptCategory;
  }

  const std::string afm(Trim(fields[kEsIssuerAfm]));
  // Model 2 is the fallback for an unlisted issuer and admits table A alone; processing goes on
  // after the log line.
  int model = 2;
  if (auto it = tables.VatModels.find(afm); it != tables.VatModels.end()) {
    model = it->second;
  } else {
    WriteLog("Issuer AFM not found in Vat Models: " + afm);
  }
  cVATRATES rates;
  const int use = TablesFor(model, retail);
  for (uint8_t table = 0; table < 2; ++table) {
    if (!(use & (1 << table))) continue;
    // Table A is entered first and try_emplace keeps an existing key, so a rate found in both
    // tables counts for A. Zero slots are skipped as unused.
    for (const double rate : table == 0 ? tables.VatRatesA : tables.VatRatesB)
      if (rate != 0) rates.try_emplace(rate, cVATCALC{table, 0.0});
  }

  // First pass: each net amount is put on the rate nearest to its VAT percentage, merely to find
  // which table fits the document. Net amount E has no VAT partner and is left out.
  for (int i = 0; i < 4; ++i) {
    const double net = Amount(fields, kEsNetA + i);
    if (net == 0) continue;
    const double ratio = Amount(fields, kEsVatA + i) / net * 100;
    if (ratio != 0) AddToNearestRate(rates, ratio, net);
  }
  double totals[2] = {0, 0};
  for (const auto& [rate, calc] : rates) totals[calc.table] += calc.sum;
  // The strict comparison keeps table A on equal totals, including when both are zero.
  const uint8_t keep = totals[1] > totals[0] ? 1 : 0;
  std::erase_if(rates, [keep](const auto& entry) { return entry.second.table != keep; });
  for (auto& [rate, calc] : rates) calc.sum = 0;

  std::string out;
  // Second pass, now with one table's rates only, so an amount that matched the dropped table can
  // move to another rate. It includes E, whose VAT counts as 0.
  for (int i = 0; i < 5; ++i) {
    const double net = Amount(fields, kEsNetA + i);
    const double vat = i < 4 ? Amount(fields, kEsVatA + i) : 0.0;
    if (net == 0 && vat == 0) continue;
    // A zero net with VAT would divide by zero; percentage 0 makes its rate 0.00 instead.
    const double percent = net != 0 ? vat / net * 100 : 0.0;
    const double rate = AddToNearestRate(rates, percent, net);
    // Sized to the numbers: a fixed buffer would cut a huge amount's group before its ")".
    const char* const format = "(%.2lf,%.2lf,%d,%d)";
    // The exemption category belongs to amounts without VAT; taxed groups carry 0.
    const int exemption = vat == 0 ? exempt : 0;
    std::string group(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, rate, net, category, exemption)), '\0');
    // The extra byte is for snprintf's terminator, which lands on the string's own closing null.
    std::snprintf(group.data(), group.size() + 1, format, rate, net, category, exemption);
    if (!out.empty()) out += ',';
    out += group;
  }
  return out;
}

bool WriteCompanyMap(std::ostream& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const std::string bytes = Utf8ToCodePage(line, kCpWindowsGreek) + "\r\n";
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after each line, so writing ends at the first failure; lines already written remain
    // in the stream.
    if (!out) {
      WriteLog("WriteCompanyMap error: write failed");
      return false;
    }
  }
  return true;
}

std::string NormalizeDocDate(std::string_view text) {
  if (text.empty()) return std::string(text);
  std::string date(text);
  // A slash takes precedence over a hyphen; 0 means neither occurs and the text is split at dots
  // as it stands.
  const char separator = date.find('/') != std::string::npos ? '/' : date.find('-') != std::string::npos ? '-' : 0;
  if (separator != 0) std::replace(date.begin(), date.end(), separator, '.');
  const cANSISTRSPLIT parts(date, ".");
  if (parts.Count() != 3) return std::string(text);
  // The four-character part tells the order: "2023-5-1" has it first. "1/5/2023" has it last, so
  // the parts are turned round to "20230501". Digits and calendar ranges are not checked.
  if (parts.Item(0).size() == 4) return parts.Item(0) + PadTwo(parts.Item(1)) + PadTwo(parts.Item(2));
  if (parts.Item(2).size() == 4) return parts.Item(2) + PadTwo(parts.Item(1)) + PadTwo(parts.Item(0));
  return std::string(text);
}
