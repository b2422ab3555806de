#pragma once
// A cell or column text read as an integer the way the forms read them: trimmed, the whole text a decimal
// number, 0 otherwise.
#include <string>
#include <string_view>

int TextToInt(std::string_view text);

// An amount as a Greek reader reads it, whatever the process locale: two decimals after a comma, thousands
// grouped by "." ("24.056,00", "-0,50"); a rest that rounds to zero shows as "0,00".
std::string ShownAmount(double value);
// A stored amount ("1173.07") shown as ShownAmount shows it; a text that is no plain number stays as it is.
std::string ShownAmountText(std::string_view stored);
