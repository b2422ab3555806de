/*
 * Keeps the numbered fields of one record and does exact decimal arithmetic on amounts given as
 * text. ReadWrittenAmount turns text into whole units and a count of decimals, AmountAt rescales
 * them and UnitsText writes them back, so no binary fraction takes part. Normalize uses that path
 * to rewrite the money fields in place, and takes its setting for the first two fields from the
 * import source that SrcIndex selects.
 */
#include "records/edata.h"
#include "records/written_amount.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/string_helpers.h"

cEDATA::cEDATA(int sourceIndex) : SrcIndex(sourceIndex), fields(std::string_view(), ";", kEdataFields) {}

const std::string& cEDATA::pos(int n) const { return fields.Item(n - 1); }

// Positions count from 1 while Item counts from 0. A position outside the fields is ignored
// without notice.
void cEDATA::setPos(int n, std::string value) {
  if (n >= 1 && n <= fields.Count()) fields.Item(n - 1) = std::move(value);
}

void cEDATA::SetLine(std::string_view line, std::string_view delimiters) {
  fields.Split(line, delimiters, kEdataFields);
}

namespace {

void NormalizeAfm(std::string& afm, bool reset9) {
  // The prefix goes only when a digit follows, and whatever reset9 says: "EL094019245" becomes
  // "094019245".
  if (afm.size() > 2 && afm[0] == 'E' && afm[1] == 'L' && afm[2] >= '0' && afm[2] <= '9') afm.erase(0, 2);
  if (!reset9) return;
  // An empty number stays empty; "94019245" gets one zero in front. Longer numbers lose leading
  // zeros only until nine characters remain.
  if (!afm.empty() && afm.size() < 9) afm.insert(0, 9 - afm.size(), '0');
  while (afm.size() > 9 && afm[0] == '0') afm.erase(0, 1);
}

}  // namespace

void cEDATA::Normalize() {
  const bool reset9 = GetImportSource(SrcIndex).MyResetAfm9;
  for (int n = 1; n <= 2; ++n) {
    std::string afm = pos(n);
    NormalizeAfm(afm, reset9);
    setPos(n, std::move(afm));
  }
  // Fields 12 to 21 end up with two decimals and no sign, so "-12,345" becomes "12.35"; empty ones
  // stay empty.
  for (int n = 12; n <= 21; ++n) {
    if (pos(n).empty()) continue;
    std::string rounded = RoundedMoney(pos(n));
    // An empty result means that the text was refused, for example "5." or more than thirty
    // significant digits; it then goes through a double instead.
    setPos(n, rounded.empty() ? Money(std::fabs(StrToFloatDot(pos(n)))) : std::move(rounded));
  }
}

const MYIMPORTSRC& GetImportSource(int index) {
  // Static because a reference to it is returned. The other return refers into the global vector,
  // so that reference lasts only until the vector reallocates.
  static const MYIMPORTSRC defaults;
  if (index < 0 || index >= static_cast<int>(MyGlobal.ImportSources.size())) return defaults;
  return MyGlobal.ImportSources[static_cast<std::size_t>(index)];
}

std::string Money(double value) { return FloatToStrDot(value, 2); }

// Takes a point or a comma, but only one separator: "1,50" gives 15 units with 1 decimal, and
// "1.234,50" is refused. On false, amount is unchanged.
bool ReadWrittenAmount(std::string_view text, sWRITTENAMOUNT& amount) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::string_view whole = text, fraction;
  if (const std::size_t sep = text.find_first_of(".,"); sep != std::string_view::npos) {
    whole = text.substr(0, sep);
    fraction = text.substr(sep + 1);
    if (fraction.empty()) return false;
  }
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) return false;
  // Zeros that carry nothing do not count against the limit.
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  // Thirty digits fit in 128 bits and leave room for AmountAt to add eight more decimals.
  if (whole.size() + fraction.size() > 30) return false;
  __int128 units = 0;
  for (char c : whole) units = units * 10 + (c - '0');
  for (char c : fraction) units = units * 10 + (c - '0');
  amount.units = negative ? -units : units;
  amount.decimals = static_cast<int>(fraction.size());
  return true;
}

bool StoredExactly(const sWRITTENAMOUNT& amount) {
  __int128 limit = 1;
  // The limit grows with the decimals, so only the size of the whole part decides.
  for (int d = 0; d < kStoredWholeDigits + amount.decimals; ++d) limit *= 10;
  return (amount.units < 0 ? -amount.units : amount.units) < limit;
}

__int128 AmountAt(const sWRITTENAMOUNT& amount, int decimals) {
  __int128 units = amount.units;
  for (int d = amount.decimals; d < decimals; ++d) units *= 10;
  if (amount.decimals <= decimals) return units;
  __int128 scale = 1;
  for (int d = decimals; d < amount.decimals; ++d) scale *= 10;
  const __int128 magnitude = units < 0 ? -units : units;
  // Rounds halves away from zero by working on the magnitude: -1.005 at two decimals is (1005 + 5)
  // / 10 = 101, giving -1.01.
  const __int128 rounded = (magnitude + scale / 2) / scale;
  return units < 0 ? -rounded : rounded;
}

// Adds up the rounding that the written precisions can hide. With decimals 4, three parts and a
// total of two decimals each allow 50 units, together 200, which is 0.02.
__int128 SumTolerance(const std::vector<sWRITTENAMOUNT>& parts, const sWRITTENAMOUNT* total, int decimals) {
  // Half a unit of a written precision, in units of 10^-decimals; none for the finest.
  const auto half = [decimals](int written) -> __int128 {
    if (written >= decimals) return 0;
    __int128 h = 5;
    for (int d = written + 1; d < decimals; ++d) h *= 10;
    return h;
  };
  __int128 tolerance = 0;
  int finerThanTotal = 0;
  const int totalWritten = total ? std::max(2, total->decimals) : decimals;
  for (const sWRITTENAMOUNT& part : parts) {
    // Reading drops trailing zeros, so "5.00" arrives with 0 decimals; it counts as written to
    // two.
    const int written = std::max(2, part.decimals);
    tolerance += half(written);
    if (written > totalWritten) ++finerThanTotal;
  }
  // The total's half unit counts once for each part finer than the total, as if each had been
  // rounded before adding, and at least once.
  if (total) tolerance += half(totalWritten) * std::max(1, finerThanTotal);
  return tolerance;
}

std::string UnitsText(__int128 units, int decimals, char point) {
  const bool negative = units < 0;
  __int128 magnitude = negative ? -units : units;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude > 0);
  if (decimals > 0) {
    // Pads so that a digit stands before the point: 5 with two decimals becomes "005", then
    // "0.05".
    if (static_cast<int>(digits.size()) <= decimals)
      digits.insert(0, static_cast<std::size_t>(decimals + 1) - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, point);
  }
  return negative ? "-" + digits : digits;
}

// The sign is dropped, and an empty string tells the caller that the text is not a readable
// amount.
std::string RoundedMoney(std::string_view text) {
  sWRITTENAMOUNT amount;
  if (!ReadWrittenAmount(text, amount)) return std::string();
  const __int128 cents = AmountAt(amount, 2);
  return UnitsText(cents < 0 ? -cents : cents, 2);
}
