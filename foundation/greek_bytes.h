#pragma once
// Telling UTF-8 from a one-byte Greek code page by what the bytes mean.
#include <string>
#include <string_view>

// Which reading of bytes that hold Greek text is right: UTF-8, or the given one-byte code page. A one-byte
// page's Greek letters now and then happen to form valid UTF-8 ("Β΄" in Windows-1253 is the UTF-8 of "´",
// "ένα" in DOS 737 one CJK character), so decoding alone decides nothing: UTF-8 is the reading only where
// it gives Greek letters whose bytes make no Greek text in the one-byte page ("α" would read "Ξ±").
enum class eGREEKBYTES {
  OneByte,  // no reason to read them as anything but the one-byte page
  Utf8,     // valid UTF-8 with Greek letters that the one-byte page reads as nonsense
  Doubt,    // valid UTF-8 whose Greek letters also read as Greek letters in the one-byte page
};
struct sGREEKBYTES {
  eGREEKBYTES reading = eGREEKBYTES::OneByte;
  // Where it was decided (Utf8, Doubt): the first such letter's bytes read both ways.
  std::string asUtf8, asOneByte;
};
sGREEKBYTES ReadGreekBytes(std::string_view bytes, int codePage);
// Whether text that is not valid UTF-8 still holds UTF-8 Greek letters (then it is UTF-8 with damage,
// not one-byte text).
bool HoldsUtf8GreekLetters(std::string_view bytes);
// A letter of today's Greek alphabet, with or without its accent or diaeresis.
bool IsGreekLetter(char32_t c);
