#pragma once
// Amounts read exactly as they are written, for sums that must not depend on binary fractions.
#include <string>
#include <string_view>
#include <vector>

// An amount exactly as it is written: units of 10^-decimals, with its sign.
struct sWRITTENAMOUNT {
  __int128 units = 0;
  int decimals = 0;
};
// Reads an optional sign, digits and at most one "." or "," with digits after it (blanks around are
// allowed). False for anything else, and for more than 30 significant digits.
bool ReadWrittenAmount(std::string_view text, sWRITTENAMOUNT& amount);
// The most whole digits of an amount a record keeps to the cent: its figures are sums of binary
// fractions, which carry 15 significant digits exactly, so 13 whole digits and two decimals.
constexpr int kStoredWholeDigits = 13;
// Whether the amount has no more whole digits than a record keeps to the cent.
bool StoredExactly(const sWRITTENAMOUNT& amount);
// The amount as a whole number of the given decimals, rounded half away from zero.
__int128 AmountAt(const sWRITTENAMOUNT& amount, int decimals);
// How far the sum of the parts may be from their total, both as written, in units of 10^-decimals (the
// finest precision written, at least cents): amounts of cents or fewer decimals are exact, so that a cut
// or mistyped amount of a two-decimal line never passes; a part written with fewer decimals than the
// finest may have been rounded to them (half a unit of its last decimal); a total written with fewer
// decimals than its parts may be their sum rounded once, or the sum of each rounded to the total's
// decimals (half a unit of the total's last decimal for each part written finer, at least one). total
// may be null (no total written).
__int128 SumTolerance(const std::vector<sWRITTENAMOUNT>& parts, const sWRITTENAMOUNT* total, int decimals);
// A number of units of 10^-decimals as text with a point, or with a comma for a person to read.
std::string UnitsText(__int128 units, int decimals, char point = '.');
// The absolute value of a written amount with two decimals, rounded half away from zero on the
// decimals as written (1.125 gives 1.13, 682.555 gives 682.56); empty when the text is no amount.
std::string RoundedMoney(std::string_view text);
