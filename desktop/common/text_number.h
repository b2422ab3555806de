#pragma once
// A cell or column text read as an integer the way the forms read them: trimmed, the whole text a decimal
// number, 0 otherwise.
#include <string>
#include <string_view>

int TextToInt(std::string_view text);

// A count with its noun, singular for one ("1 εγγραφή", "0 εγγραφές", "12 εγγραφές").
std::string CountText(long long count, std::string_view one, std::string_view many);

// An amount as a Greek reader reads it, whatever the process locale: two decimals after a comma, thousands
// grouped by "." ("24.056,00", "-0,50"); a rest that rounds to zero shows as "0,00".
std::string ShownAmount(double value);
// A stored amount ("1173.07") shown as ShownAmount shows it; a text that is no plain number stays as it is.
std::string ShownAmountText(std::string_view stored);
// A stored amount as a person types it on a Greek desktop, so that it reads back as the same amount:
// "2307.68" as "2.307,68", "1675" as "1.675,00", "1.5" as "1,50", "0.125" as "0,125"; a text that is no plain
// number stays as it is.
std::string TypedAmountText(std::string_view stored);
// A stored date or time stamp ("2024-03-05", "2024-03-05 10:11:12", "2024-03-05T10:11:12") as a Greek reader
// reads it ("05/03/2024", "05/03/2024 10:11:12"); any other text stays as it is.
std::string ShownDateText(std::string_view stored);

// How an amount typed by a person reads: the plain way ("1675.70", "-2.5", "1675") or the Greek way
// ("1.675,70", "1675,70", "2,5", "1.675.700"). "1.675" (one point, three digits after it, up to three
// before) is either: one thousand six hundred seventy-five in Greek grouping, or 1.675 written plainly.
enum class eTYPEDAMOUNT { Empty, Read, Ambiguous, Unreadable };
struct sTYPEDAMOUNT {
  eTYPEDAMOUNT kind = eTYPEDAMOUNT::Unreadable;
  std::string plain;    // Read: the amount as stored ("1675.70"); Ambiguous: the grouping reading ("1675")
  std::string decimal;  // Ambiguous: the reading with the point as decimal point ("1.675")
};
sTYPEDAMOUNT ReadTypedAmount(std::string_view typed);
