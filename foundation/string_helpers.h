#pragma once
// Small text and number helpers shared by every program. None of them throws or logs.
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

// The text without leading and trailing blanks and control characters (bytes up to 0x20).
std::string_view Trim(std::string_view text);
// A text from outside as it may stand in a log line: its first maxChars characters (UTF-8), control
// characters (which could forge further lines) as "?".
std::string LogSafe(std::string_view text, std::size_t maxChars = 60);

// The number as an unsigned decimal ("%u").
std::string UIntToText(std::uint32_t value);

// The text trimmed, every "," read as ".", then read as a C number (independent of the locale); reading
// stops at the first character that does not fit, and no number gives 0.
double StrToFloatDot(std::string_view text);
// The number with the given decimals and a "." whatever the process locale, rounded as "%.*f" rounds in
// the C locale; a negative that rounds to zero loses its sign; no number ("inf", "nan") gives zero.
std::string FloatToStrDot(double value, int decimals);

// True when the text ends with the suffix, compared case-insensitively by characters.
bool EndsWith(std::string_view suffix, std::string_view text);

// 1 when a is the newer version, -1 when b is, 0 when equal. Both are split at ".", "_" and "-"; the
// first four parts count, each read as a decimal integer (0 when not a number).
int CompareVersions(std::string_view a, std::string_view b);

// "#<code> <system text>", or "System error #<code>" when the system has no text for the code.
std::string SystemErrorText(int code);

// Two upper-case hexadecimal digits per byte, no separators.
std::string BytesToHex(const void* bytes, std::size_t length);

// The bytes up to the first zero byte among the first length bytes, else all of them; empty for null.
std::string AnsiFromBuffer(const char* buffer, std::size_t length);

// Each character found in the from-list becomes the to-list character at the same position, or is
// dropped when the to-list is shorter; other characters stay. Characters are code points.
std::string TranslateChars(std::string_view text, std::string_view from, std::string_view to);

// The text without space, tab, LF, VT, FF and CR.
std::string RemoveSpaces(std::string_view text);
// The same, and without ASCII punctuation. Bytes from 128 up always stay.
std::string RemoveSpacePunct(std::string_view text);

// A value as a spreadsheet may read it from a CSV file: one that starts with "=", "+", "-", "@", a tab or a CR
// would be run as a formula, so it gets a leading "'" and shows as the text it is. A number, with or
// without its sign and with "." or "," before its decimals, stays a number.
std::string SpreadsheetText(std::string_view value);

// Reads fields out of a text by a pattern of field numbers and literal separators ("1;2;3", "3-1-2",
// "#1"). Adds one entry per field found; an entry the map already holds is kept.
void ExtractFieldsByPattern(std::string_view text, std::string_view pattern, std::map<int, std::string>& fields);

// Removes the first n bytes of the stream's content; a shorter stream becomes empty. The stream is left
// ready to read from its new start and to append at its end.
void StreamDropFront(std::stringstream& stream, std::size_t n);
