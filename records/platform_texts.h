#pragma once
// The longest texts the platform takes in a document: one judge for every way a document goes out (a
// client's submission before it is stored, the provider's document read from a record before it is
// posted), so that no channel sends a text the platform refuses.
#include <cstddef>
#include <string>
#include <string_view>

// The platform's longest text for an element, by its path below the invoice without repetition numbers
// ("invoiceHeader/series", "counterpart/documentIdNo", "invoiceDetails/itemDescr"); 0 when the platform
// sets no length.
std::size_t PlatformTextLimit(std::string_view path);

// Characters of a UTF-8 text.
std::size_t TextChars(std::string_view text);

// Why the text is too long for the element at the path, naming it by label; empty when it fits.
std::string TextTooLong(std::string_view path, std::string_view text, const std::string& label);
