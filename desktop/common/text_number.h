#pragma once
// A cell or column text read as an integer the way the forms read them: trimmed, the whole text a decimal
// number, 0 otherwise.
#include <string_view>

int TextToInt(std::string_view text);
