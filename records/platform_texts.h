#pragma once
// The platform's lengths of texts in a document: one judge for every way a document goes out (a client's
// submission or an e-line before it is stored, the provider's document read from a record before it is
// posted), so that no channel sends a text the platform refuses.
#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// The platform's longest text for an element, by its path below the invoice without repetition numbers
// ("invoiceHeader/series", "counterpart/address/city", "invoiceDetails/itemDescr"); 0 when the platform
// sets no length.
std::size_t PlatformTextLimit(std::string_view path);

// Whether the platform takes the element's text only at exactly that length (TaricNo).
bool PlatformTextExact(std::string_view path);

// Characters of a UTF-8 text.
std::size_t TextChars(std::string_view text);

// Whether the text fits the element at the path: within its length, or of the exact length it asks.
bool PlatformTextFits(std::string_view path, std::string_view text);
// The text element at a path with a length to keep (null when the path has none), and whether a text fits
// it: for a caller that judges the same paths again and again.
struct sPLATFORMELEMENT;
const sPLATFORMELEMENT* PlatformTextElement(std::string_view path);
bool PlatformTextFitsIn(const sPLATFORMELEMENT* element, std::string_view text);

// Why the text is too long, or not of the exact length, for the element at the path, naming it by label;
// empty when it fits.
std::string PlatformTextFault(std::string_view path, std::string_view text, const std::string& label);

// The first text below part (an element at path) that does not fit its element, naming it by label
// followed by its path below the part ("counterpart: " gives "counterpart: address/city"); empty when every
// one fits.
std::string PlatformTextsFault(pugi::xml_node part, const std::string& path, const std::string& label);
