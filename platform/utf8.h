#pragma once
// UTF-8 is the internal text; these are the primitive steps every conversion builds on.
#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// What a malformed sequence decodes to; callers that emit a code page write "?" for it.
inline constexpr char32_t kInvalid = 0xFFFD;

// Decodes the code point at s[pos] and advances pos past it. A malformed, overlong, truncated or
// surrogate sequence yields kInvalid and advances by one byte, so decoding always makes progress.
char32_t Decode(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of cp; surrogates and values above U+10FFFF append "?".
void Append(std::string& out, char32_t cp);

// Number of code points (a malformed byte counts as one).
std::size_t Length(std::string_view s);

// Byte offset of the code point with index n (s.size() when n is past the end).
std::size_t OffsetOf(std::string_view s, std::size_t n);

// The first n code points of s, never cutting inside a character.
std::string_view Left(std::string_view s, std::size_t n);

bool IsValid(std::string_view s);

}  // namespace utf8
