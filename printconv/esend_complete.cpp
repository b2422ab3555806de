#include "printconv/esend_complete.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "printconv/c_int.h"
#include "printconv/convert.h"
#include "printconv/esend_result.h"
#include "printconv/print_job.h"
#include "printconv/printer_profile.h"
#include "records/fiscal_vocab.h"

namespace {

constexpr int32_t kDocTypeError = 100063;
constexpr int kUnknownDocType = 1;
constexpr int kUnknownCurrency = 2;
constexpr int kUnknownFuel = 3;
constexpr int kCopyType = 502;
constexpr int kCancelType = 215;

std::string Fixed(double value, int decimals) {
  if (value == 0.0) value = 0.0;  // no "-0.00"
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// The whole text as an integer (optional sign and digits only), else none.
std::optional<long long> StrictInt(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size() || text.size() - i > 18) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  return std::atoll(std::string(text).c_str());
}

int32_t IntOrZero(std::string_view text) {
  const auto v = StrictInt(text);
  return v && *v >= INT32_MIN && *v <= INT32_MAX ? static_cast<int32_t>(*v) : 0;
}

// "%lf" of the text: the leading number, 0 when there is none.
double ScanDouble(const std::string& text) {
  double v = 0.0;
  return std::sscanf(text.c_str(), "%lf", &v) == 1 && std::isfinite(v) ? v : 0.0;
}

std::string Log(const TConvert& conv, const std::string& text) {
  if (cEPAR* job = conv.Job()) job->Log(text);
  return text;
}

// The error path of the document-type lookups.
void DocTypeError(const TConvert& conv, const std::string& message) {
  Log(conv, message);
  if (Env().Conv.EsAlertLevel == 2) return;
  if (cEPAR* job = conv.Job()) job->ReportError(kDocTypeError);
  throw std::runtime_error(message);
}

// Resolves the document-type text of a field by the host's names, the converter's names or a number.
const sANSIDOCINFO* ResolveDocType(const TConvert& conv, const cESPARAM& profile, std::string& value,
                                   const std::string& prefix) {
  const std::string text = value;
  const cINT2 host = FindInSet(text, Env().Conv.EsParastat, profile.ESendMatchHow);
  auto notAccepted = [&](int code) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s value %d not accepted", prefix.c_str(), code);
    DocTypeError(conv, buffer);
  };
  if (host.a != 0) {
    const sANSIDOCINFO* row = FindDocType(host.a);
    if (row) value = std::to_string(row->code);
    else notAccepted(host.a);
    return row;
  }
  const cINT2 own = FindInSet(text, conv.DocTypes(), profile.ESendMatchHow);
  if (own.a != 0) {
    value = std::to_string(own.a);
    return FindDocType(own.a);
  }
  const int32_t number = IntOrZero(RemoveSpaces(text));
  if (number != 0) {
    const sANSIDOCINFO* row = FindDocType(number);
    if (row) value = std::to_string(row->code);
    else notAccepted(number);
    return row;
  }
  SaveUnknown(kUnknownDocType, text);
  DocTypeError(conv, prefix == "ce.EsParastat" ? "Could not find '" + text + "' in ce.EsParastat"
                                               : "Could not find Rel. " + text + " in ce.EsParastat");
  return nullptr;
}

// A fixed-point decimal (12 places) standing in for the BCD arithmetic of the amounts.
class Decimal {
 public:
  static constexpr long double kScale = 1e12L;
  // The double as its 15 significant digits.
  static Decimal FromDouble(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 1e25) throw std::overflow_error("value out of range");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.12Lf", std::strtold(buffer, nullptr));
    Decimal d;
    bool negative = false;
    for (const char* p = digits; *p; ++p) {
      if (*p == '-') negative = true;
      else if (*p >= '0' && *p <= '9') d.units_ = d.units_ * 10 + (*p - '0');
    }
    if (negative) d.units_ = -d.units_;
    return d;
  }
  Decimal operator+(Decimal o) const { return Make(units_ + o.units_); }
  Decimal operator-(Decimal o) const { return Make(units_ - o.units_); }
  double ToDouble() const {
    __int128 a = units_ < 0 ? -units_ : units_;
    std::string text;
    for (int i = 0; i < 12 || a > 0; ++i) {
      text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(a % 10)));
      a /= 10;
      if (i == 11) text.insert(text.begin(), '.');
    }
    if (text[0] == '.') text.insert(text.begin(), '0');
    if (units_ < 0) text.insert(text.begin(), '-');
    return std::strtod(text.c_str(), nullptr);
  }

 private:
  static Decimal Make(__int128 units) {
    Decimal d;
    d.units_ = units;
    return d;
  }
  __int128 units_ = 0;
};

std::vector<std::string> Items(const std::string& text, std::size_t atLeast) {
  cANSISTRSPLIT split(text, ";");
  std::vector<std::string> items(split.begin(), split.end());
  if (items.size() < atLeast) items.resize(atLeast);
  return items;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ";" : "") + items[i];
  return out;
}

struct FieldFormat {
  char letter;
  bool list;
  int width;
};

std::optional<FieldFormat> FormatOf(int32_t field) {
  if (field == 1 || field == 2 || field == 3 || field == 5) return FieldFormat{'S', false, 12};
  if ((field >= 12 && field <= 21) || field == 27 || field == 42) return FieldFormat{'F', false, 18};
  switch (field) {
    case 4: return FieldFormat{'S', false, 57};
    case 6: return FieldFormat{'I', false, 5};
    case 7: return FieldFormat{'I', false, 7};
    case 8: return FieldFormat{'I', false, 4};
    // No branch stays empty: as 0 it would be packed into field 4 as recipient branch 0.
    case 40: return FieldFormat{'N', false, 4};
    case 10: return FieldFormat{'S', false, 37};
    case 11: return FieldFormat{'I', false, 10};
    case 22: return FieldFormat{'S', false, 3};
    case 23: return FieldFormat{'S', false, 40};
    case 26: return FieldFormat{'S', false, 20};
    case 28: case 33: return FieldFormat{'S', false, 10};
    case 29: return FieldFormat{'I', true, 2};
    case 30: case 37: case 38: return FieldFormat{'F', true, 18};
    case 32: return FieldFormat{'N', false, 10};
    case 34: return FieldFormat{'S', false, 11};
    case 35: return FieldFormat{'I', false, 8};
    case 36: return FieldFormat{'N', false, 9};
    case 39: return FieldFormat{'I', true, 1};
    case 41: return FieldFormat{'N', false, 2};
    case 43: return FieldFormat{'S', false, 400};
    default: return std::nullopt;
  }
}

// The first count characters (code points) of a UTF-8 text.
std::string CutChars(const std::string& text, int count) {
  std::size_t i = 0;
  for (int n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

namespace {

// An amount's thousands separators, when the profile names none but the amount shows them: where both
// "." and "," stand, the one that stands last is the decimal sign and the other groups thousands
// (1.234,56 and 1,234.56); one of them standing more than once groups thousands (1.234.567). Read
// otherwise, 1.234,56 would be 1.23. False, for no amount as written, when a group after a separator is
// not of three digits (1.234.56) or more than one decimal sign is left.
bool DropGroupSeparators(std::string& digits) {
  const std::size_t dot = digits.rfind('.'), comma = digits.rfind(',');
  char group = 0;
  if (dot != std::string::npos && comma != std::string::npos) group = dot < comma ? '.' : ',';
  else if (dot != std::string::npos && digits.find('.') != dot) group = '.';
  else if (comma != std::string::npos && digits.find(',') != comma) group = ',';
  if (group != 0) {
    for (std::size_t p = digits.find(group); p != std::string::npos; p = digits.find(group, p + 1)) {
      std::size_t n = 0;
      while (p + 1 + n < digits.size() && digits[p + 1 + n] >= '0' && digits[p + 1 + n] <= '9') ++n;
      if (n != 3) return false;
    }
    digits.erase(std::remove(digits.begin(), digits.end(), group), digits.end());
  }
  return std::count(digits.begin(), digits.end(), '.') + std::count(digits.begin(), digits.end(), ',') <= 1;
}

bool Blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Takes a currency sign or code off the end of a text (blanks around it too).
std::string_view WithoutCurrency(std::string_view text) {
  text = Trim(text);
  for (const std::string_view mark : {std::string_view("\u20ac"), std::string_view("EUR"), std::string_view("eur"),
                                      std::string_view("Eur"), std::string_view("$"), std::string_view("\u00a3")})
    if (text.size() >= mark.size() && text.substr(text.size() - mark.size()) == mark)
      return Trim(text.substr(0, text.size() - mark.size()));
  return text;
}

// The amount of a field's text: the one number it holds, whatever stands around it (a currency sign or
// code, asterisks, brackets, a label), without its thousands separators (the profile's, blanks before
// groups of three digits, or "." and "," as DropGroupSeparators tells them); a minus before it, before a
// currency sign too, makes it negative. An empty text reads 0; a text without a number, or with more than
// one, reads none, with why.
std::optional<double> FieldAmount(std::string_view text, const std::string& thousandSep, std::string* why) {
  std::string t(Trim(text));
  if (!thousandSep.empty())
    for (std::size_t p; (p = t.find(thousandSep)) != std::string::npos;) t.erase(p, thousandSep.size());
  if (t.empty()) return 0.0;
  // The numbers of the text: digits, with "." and "," between digits, and blanks before a group of three
  // digits while no "." or "," stands in the number (1 234,56).
  std::size_t count = 0, first = 0, last = 0;
  for (std::size_t i = 0; i < t.size();) {
    const bool starts = (t[i] >= '0' && t[i] <= '9') ||
                        ((t[i] == '.' || t[i] == ',') && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9');
    if (!starts) {
      ++i;
      continue;
    }
    const std::size_t from = i;
    bool separated = false;
    while (i < t.size()) {
      if (t[i] >= '0' && t[i] <= '9') {
        ++i;
      } else if ((t[i] == '.' || t[i] == ',') && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
        separated = true;
        ++i;
      } else if (Blank(t[i]) && !separated) {
        std::size_t k = i;
        while (k < t.size() && Blank(t[k])) ++k;
        std::size_t digits = 0;
        while (k + digits < t.size() && t[k + digits] >= '0' && t[k + digits] <= '9') ++digits;
        if (digits != 3) break;
        i = k;
      } else {
        break;
      }
    }
    if (count++ == 0) first = from;
    last = i;
  }
  if (count != 1) {
    if (why) *why = count == 0 ? "no amount in it" : "more than one amount in it";
    return std::nullopt;
  }
  std::string digits;
  for (std::size_t i = first; i < last; ++i)
    if (!Blank(t[i])) digits += t[i];
  if (thousandSep.empty() && !DropGroupSeparators(digits)) {
    if (why) *why = "no amount as written (its groups of thousands)";
    return std::nullopt;
  }
  // A minus before the number, before a currency sign too (-24,80, -€24,80, €-24,80).
  const std::string_view before = Trim(std::string_view(t).substr(0, first));
  const bool minus = (!before.empty() && before.back() == '-') || WithoutCurrency(before).ends_with('-');
  const double v = StrToFloatDot(digits);
  return std::isfinite(v) ? (minus ? -v : v) : 0.0;
}

// Half a cent of rounding on each line of at least 10 cents, of a price with its VAT in it: the most a
// category's VAT may stand off its rate by a till's or an ERP's rounding line by line, in points.
constexpr double kLineRoundingPoints = 6.25;

// The highest VAT rate a document may carry, in percent: the platform's and the host's tables.
double HighestVatRate() {
  double highest = 0;
  for (int table : {1, 2})
    for (const sOSTRELVAT& row : GetVatTable(table)) highest = std::max(highest, row.rate);
  for (const double rate : Env().Conv.VatRatesA) highest = std::max(highest, rate);
  for (const double rate : Env().Conv.VatRatesB) highest = std::max(highest, rate);
  return highest;
}

long long Cents(const std::string& formatted) { return std::llround(StrToFloatDot(formatted) * 100.0); }

std::string CentsText(long long cents) {
  const long long a = cents < 0 ? -cents : cents;
  return (cents < 0 ? "-" : "") + std::to_string(a / 100) + "." + (a % 100 < 10 ? "0" : "") + std::to_string(a % 100);
}

// Why the amounts of a document's fields 12 to 21 cannot all be the page's: the nets and VATs do not add
// up to the total (by more than tolerance cents; the total may be what is left after the withholding), a
// VAT has no net or more of it than any rate gives, or VATs are read without their nets and are more of
// the total than any rate gives. read holds the texts of the fields that held one before they were
// formatted; fields holds them formatted. Empty when they agree.
std::string AmountsFault(const cESENDMAP& fields, const std::map<int32_t, std::string>& read, bool netENegative,
                         long long tolerance) {
  const auto cents = [&](int32_t field) {
    const auto it = fields.find(field);
    return it == fields.end() ? 0LL : Cents(it->second);
  };
  const auto shown = [&](int32_t field) {
    const auto it = read.find(field);
    return std::string(ESendFieldName(field)) + " (field " + std::to_string(field) + ") " + CentsText(cents(field)) +
           (it == read.end() ? std::string(", not read") : ", read \"" + LogSafe(it->second) + "\"");
  };
  const auto isRead = [&](int32_t field) { return read.count(field) > 0; };
  bool netsRead = false, vatsRead = false;
  for (int32_t n = kEsNetA; n < kEsVatA; ++n) netsRead = netsRead || isRead(n);
  for (int32_t n = kEsVatA; n < kEsTotal; ++n) vatsRead = vatsRead || isRead(n);
  const double highest = HighestVatRate() + kLineRoundingPoints;
  long long vats = 0;
  for (int32_t k = 0; k < 4; ++k) {
    const long long net = cents(kEsNetA + k), vat = cents(kEsVatA + k);
    vats += std::llabs(vat);
    if (vat == 0 || !netsRead) continue;
    if (net == 0) return shown(kEsVatA + k) + " stands without its net: " + shown(kEsNetA + k);
    if ((net < 0) != (vat < 0)) return shown(kEsVatA + k) + " and " + shown(kEsNetA + k) + " differ in sign";
    if (static_cast<double>(std::llabs(vat)) > static_cast<double>(std::llabs(net)) * highest / 100.0 + 2.0)
      return shown(kEsVatA + k) + " is more of " + shown(kEsNetA + k) + " than any VAT rate gives";
  }
  const long long total = cents(kEsTotal);
  if (!netsRead) {
    // Without the nets only the VATs' share of the total can be judged.
    if (vatsRead && isRead(kEsTotal) &&
        static_cast<double>(vats) > static_cast<double>(std::llabs(total)) * highest / (100.0 + highest) + 2.0) {
      std::string all;
      for (int32_t n = kEsVatA; n < kEsTotal; ++n)
        if (isRead(n)) all += (all.empty() ? "" : ", ") + shown(n);
      return "the VATs read (" + all + ") are more of " + shown(kEsTotal) + " than any VAT rate gives";
    }
    return std::string();
  }
  long long sum = 0, magnitude = 0;
  std::string parts;
  for (int32_t n = kEsNetA; n < kEsTotal; ++n) {
    const long long v = cents(n);
    sum += n == kEsNetA + 4 && netENegative ? -v : v;
    magnitude += n == kEsNetA + 4 && netENegative ? -std::llabs(v) : std::llabs(v);
    if (v != 0 || isRead(n)) parts += (parts.empty() ? "" : ", ") + shown(n);
  }
  const long long withheld = std::llabs(cents(kEsWithheld));
  const auto near = [&](long long a, long long b) { return std::llabs(a - b) <= tolerance; };
  if (near(sum, total) || near(magnitude, std::llabs(total)) ||
      (withheld != 0 && (near(sum - withheld, total) || near(magnitude - withheld, std::llabs(total)))))
    return std::string();
  return "the nets and VATs read (" + parts + ") make " + CentsText(sum) + ", but " + shown(kEsTotal);
}

}  // namespace

cINT2 FindInSet(std::string_view text, const cDOCTYPEMAP& names, uint8_t mode) {
  if (mode == 0) {
    const auto it = names.find(std::string(text));
    return it == names.end() ? cINT2{} : it->second;
  }
  if (mode > 3) return {};
  auto reduce = [mode](std::string_view s) { return mode == 1 ? std::string(s) : mode == 2 ? RemoveSpaces(s) : RemoveSpacePunct(s); };
  const std::string wanted = reduce(text);
  for (const auto& [name, code] : names)
    if (EqualsNoCase(reduce(name), wanted)) return code;
  return {};
}

void FormatESendValues(const TConvert& conv, const cESPARAM& profile, cESENDMAP& fields) {
  for (int32_t field = 1; field <= 44; ++field) {
    const auto format = FormatOf(field);
    if (!format) continue;
    const auto it = fields.find(field);
    if (it == fields.end()) continue;
    const std::string value(Trim(it->second));
    if (value.empty() && (field == 29 || field == 30 || (field >= 37 && field <= 39))) continue;
    std::vector<std::string> items = format->list ? Items(value, 0) : std::vector<std::string>{value};
    if (items.empty()) items.emplace_back();
    for (std::string& item : items) {
      switch (format->letter) {
        case 'F': {
          // A text that holds no amount, or more than one, is no 0.00: the document would carry a figure
          // the page does not show.
          std::string why;
          const std::optional<double> v = FieldAmount(item, profile.EsThousandSep, &why);
          if (!v) {
            const std::string message = "E-send field " + std::to_string(field) + " (" +
                                        std::string(ESendFieldName(field)) + ") reads \"" + LogSafe(value) + "\": " +
                                        why + (format->list ? " (its item \"" + LogSafe(item) + "\")" : "");
            Log(conv, message);
            throw std::runtime_error(message);
          }
          item = Fixed(*v, field == 30 ? 3 : 2);
          break;
        }
        case 'N':
          if (item.empty()) break;
          [[fallthrough]];
        case 'I': item = std::to_string(IntOrZero(RemoveSpaces(item))); break;
        case 'S': item = CutChars(item, format->width); break;
        default: item.clear(); break;
      }
    }
    it->second = Join(items);
  }
}

std::optional<int32_t> RoundIntoLargest(cESENDMAP& fields, int mode, int valueLimit, int percentLimit,
                                        bool netENegative, std::string* error) {
  try {
    Decimal sum;
    for (int32_t n = 12; n <= 20; ++n) {
      const Decimal v = Decimal::FromDouble(std::atof(fields[n].c_str()));
      sum = n == 16 && netENegative ? sum - v : sum + v;
    }
    const Decimal difference = Decimal::FromDouble(std::atof(fields[21].c_str())) - sum;
    const double diff = difference.ToDouble();
    const long double valueBound = static_cast<long double>(valueLimit) * 0.01L;
    const double percentBound =
        static_cast<double>(static_cast<long double>(sum.ToDouble()) * percentLimit * 0.001L);
    if (!(std::fabs(static_cast<long double>(diff)) <= valueBound || std::fabs(percentBound) >= std::fabs(diff)))
      return std::nullopt;
    const int32_t first = mode == 2 ? 12 : 17;
    const int32_t last = mode == 2 ? 16 : 20;
    int32_t target = first;
    for (int32_t n = first + 1; n <= last; ++n)
      if (std::fabs(std::atof(fields[n].c_str())) > std::fabs(std::atof(fields[target].c_str()))) target = n;
    const Decimal rounded = Decimal::FromDouble(std::atof(fields[target].c_str())) + difference;
    fields[target] = Fixed(rounded.ToDouble(), 2);
    return target;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

void FinalizeESendFields(const TConvert& conv, const cESPARAM& profile, cESENDMAP& fields) {
  const cCONVTABLES& env = Env().Conv;
  // 1. Defaults.
  if (fields[1].empty()) fields[1] = profile.ESendIssuerAfm;
  for (int32_t n = 2; n <= 43; ++n) fields[n];
  if (fields[9].empty() && profile.EsParastat > 0) fields[9] = std::to_string(profile.EsParastat);
  if (fields[10].empty()) fields[10] = profile.EsDefSeira;
  if (fields[22].empty()) fields[22] = profile.EsDefCurrency;
  // 2. Recipients taken as none.
  if (!fields[2].empty())
    for (const std::string& ignored : env.IgnoredRecipients)
      if (ignored == fields[2]) {
        fields[2].clear();
        break;
      }
  // 3. Document type.
  const sANSIDOCINFO* row = nullptr;
  if (fields[9].empty()) DocTypeError(conv, "Empty value for ce.EsParastat");
  else row = ResolveDocType(conv, profile, fields[9], "ce.EsParastat");
  // 4. Currency.
  if (!fields[22].empty()) {
    const std::string text = fields[22];
    if (const auto it = env.Currencies.find(text); it != env.Currencies.end()) fields[22] = it->second;
    if (!IsCurrencyCode(fields[22])) SaveUnknown(kUnknownCurrency, text);
  }
  // 5. Fuel types.
  if (!fields[29].empty()) {
    std::vector<std::string> parts = Items(fields[29], 0);
    for (std::string& part : parts) {
      if (const auto it = env.Fuels.find(part); it != env.Fuels.end()) part = std::to_string(it->second);
      if (!IsFuelCode(part)) SaveUnknown(kUnknownFuel, part);
    }
    fields[29] = Join(parts);
  }
  // 6. Referenced document type.
  if (CInt32(fields[9]) == kCancelType) {
    if (fields[31].empty() && profile.EsDefRelParastat > 0) fields[31] = std::to_string(profile.EsDefRelParastat);
    if (fields[31].empty() || fields[31] == "0") {
      Log(conv, "Empty value for RelParastat");
      fields[31].clear();
    }
  }
  if (!fields[31].empty()) {
    const sANSIDOCINFO* related = ResolveDocType(conv, profile, fields[31], "RelParastat");
    if (CInt32(fields[9]) == kCancelType) row = related;
  }
  // The amounts as read, for the check of what they say together.
  std::map<int32_t, std::string> read;
  for (int32_t n = kEsNetA; n <= kEsTotal; ++n)
    if (const std::string_view text = Trim(fields[n]); !text.empty()) read[n] = std::string(text);
  // 7. Formats.
  FormatESendValues(conv, profile, fields);
  // 8. Copy and cancellation.
  bool copy = CInt32(fields[24]) == 1;
  bool cancel = CInt32(fields[25]) == 1;
  if (cEPAR* job = conv.Job(); job && job->ESForceCopy) {
    copy = true;
    if (CInt32(fields[9]) != kCopyType) SetProtoEkey(*job, fields);
  }
  // 9.
  if (copy) {
    cancel = false;
    fields[9] = std::to_string(kCopyType);
    for (int32_t n = 12; n <= 21; ++n) fields[n] = "0.00";
    fields[41].clear();
    fields[42] = "0.00";
  } else if (CInt32(fields[9]) == kCancelType) {
    cancel = true;
  }
  // Figures read from a page that contradict each other are a page read wrong (a line taken for another,
  // a stray digit): no document is made of them. A copy carries no amounts, nor does a document whose
  // type has none.
  if (!copy && !(row && row->sign == 0 && profile.ESendValueSign == 1)) {
    // A cent for each amount's rounding, or what the rounding step below takes into an amount.
    long long tolerance = 1, sum = 0;
    for (int32_t n = kEsNetA; n < kEsTotal; ++n) {
      const long long v = Cents(fields[n]);
      tolerance += v != 0 ? 1 : 0;
      sum += v;
    }
    if (env.EsHandleRounding == 2 || env.EsHandleRounding == 3)
      tolerance = std::max({tolerance, static_cast<long long>(env.EsRoundValueLim),
                            std::llabs(sum) * env.EsRoundPerceLim / 1000});
    if (const std::string fault = AmountsFault(fields, read, row && row->sign == 3, tolerance); !fault.empty())
      throw std::runtime_error(Log(conv, "E-send amounts that disagree: " + fault));
  }
  // 10. Rounding.
  if (!copy && (env.EsHandleRounding == 2 || env.EsHandleRounding == 3)) {
    std::string error;
    RoundIntoLargest(fields, env.EsHandleRounding, env.EsRoundValueLim, env.EsRoundPerceLim,
                     row && row->sign == 3, &error);
    if (!error.empty()) Log(conv, "BCD arithmetic error: " + error);
  }
  // 11. Signs and dates by the document type.
  if (row) {
    if (copy) fields[9] = std::to_string(kCopyType);
    else if (cancel && CInt32(fields[9]) >= 0) fields[9] = std::to_string(kCancelType);
    auto signed_ = [&](double v, bool netE, bool withholding) {
      if (copy) return 0.0;
      if (profile.ESendValueSign != 1) return v;
      switch (row->sign) {
        case -1: v = -std::fabs(v); break;
        case 0: v = 0.0; break;
        case 1: v = std::fabs(v); break;
        case 3: v = netE && !withholding ? -std::fabs(v) : std::fabs(v); break;
        default: break;
      }
      return cancel && v != 0.0 ? -v : v;
    };
    for (int32_t n = 12; n <= 21; ++n) fields[n] = Fixed(signed_(ScanDouble(fields[n]), n == 16, false), 2);
    if (!fields[27].empty()) fields[27] = Fixed(signed_(ScanDouble(fields[27]), false, true), 2);
    if (!fields[28].empty()) fields[28] = NormalizeDocDate(fields[28]);
    if (!fields[30].empty()) {
      std::vector<std::string> litres = Items(fields[30], 0);
      for (std::string& item : litres) {
        const double v = ScanDouble(item);
        item = Fixed(copy ? 0.0 : profile.ESendValueSign == 1 ? std::fabs(v) : v, 3);
      }
      fields[30] = Join(litres);
    }
  }
  // 12. Recipient data and the packing of the sub-fields.
  const std::string recipient = fields[2];
  const auto association = env.Associations.find(recipient);
  if (!copy && StrToFloatDot(fields[27]) == 0.0 && association != env.Associations.end()) {
    double nets = 0.0;
    for (int32_t n = 12; n <= 16; ++n) nets += StrToFloatDot(fields[n]);
    fields[27] = Fixed(association->second.Withholding * nets * 0.01, 2);
  }
  if (!fields[26].empty()) {
    fields[26] = TranslateChars(fields[26], ";#$", "+++");
    fields[9] += "#" + fields[26];
  }
  if (StrToFloatDot(fields[27]) != 0.0) fields[9] += "$" + fields[27];
  if (fields[36].empty() && association != env.Associations.end()) fields[36] = association->second.Licence;
  if (!fields[28].empty()) fields[4] += "#" + TranslateChars(fields[28], ";#?!]", "+++++");
  if (!fields[29].empty()) {
    const std::vector<std::string> types = Items(fields[29], 0);
    const std::size_t n = types.size();
    const std::vector<std::string> litres = Items(fields[30], n), values = Items(fields[37], n),
                                   rates = Items(fields[38], n), own = Items(fields[39], n);
    std::string packed = fields[4];
    if (n > 1 || (n == 1 && !values[0].empty())) {
      for (std::size_t j = 0; j < n; ++j)
        packed += "?" + types[j] + "!" + litres[j] + "<" + values[j] + ">" + rates[j] + ":" + own[j];
    } else {
      packed += "?" + fields[29] + "!" + fields[30];
    }
    if (!fields[36].empty()) packed += "]" + fields[36];
    if (!fields[40].empty()) packed += "[" + fields[40];
    fields[4] = packed;
  }
  if (!fields[31].empty() || !fields[32].empty() || !fields[33].empty()) {
    for (int32_t n = 31; n <= 33; ++n) fields[n] = TranslateChars(fields[n], ";#", "++");
    fields[10] += "#" + fields[31] + "#" + fields[32] + "#" + fields[33];
  }
  if (copy) fields[43].clear();
  else if (fields[43].empty()) fields[43] = MakeClassificationQuadruples(fields);
  if (!copy) {
    fields[23] = fields[41];
    fields[24] = fields[42];
    fields[26] = fields[43];
  }
  // 13.
  WriteESendComplete(conv, fields);
}
