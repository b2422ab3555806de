#pragma once
// Conversions between the internal UTF-8 text and the encodings the system meets at its edges:
// Windows-1253, DOS Greek 737 and 869, EBCDIC Greek 875, ISO-8859-7, UTF-16, and the printer
// encodings. Our own tables; nothing throws. Input that cannot be decoded (invalid UTF-8, lone
// surrogates, truncated sequences) gives "?" for each faulty unit and the conversion goes on; a
// character the target lacks becomes "?".
#include <cstdint>
#include <string>
#include <string_view>

// Code pages the converters know.
inline constexpr int kCpWindowsGreek = 1253;
inline constexpr int kCpDosGreek = 737;
inline constexpr int kCpDosGreek2 = 869;
inline constexpr int kCpEbcdicGreek = 875;
inline constexpr int kCpIsoGreek = 28597;
inline constexpr int kCpUtf8 = 65001;

bool IsKnownCodePage(int codePage);

// Each converts the text up to its first zero byte (unit). An unknown code page gives an empty result.
std::string Utf8ToCodePage(std::string_view utf8, int codePage);
std::string CodePageToUtf8(std::string_view bytes, int codePage);
// The same into the caller's string, whose storage is reused (large buffers converted again and again).
// The input must not overlap out.
void Utf8ToCodePage(std::string_view utf8, int codePage, std::string& out);
void CodePageToUtf8(std::string_view bytes, int codePage, std::string& out);
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
std::u16string CodePageToWide(std::string_view bytes, int codePage);
std::string WideToCodePage(std::u16string_view wide, int codePage);

// The internal text to UTF-16 and back. WideToAnsi1253 keeps only what Windows-1253 can hold ("?" for
// the rest), as texts that came through Windows-1253 always did.
std::u16string AnsiToWide(std::string_view text);
void WideAssignAnsi(std::u16string& wide, std::string_view text);
std::string WideToAnsi1253(std::u16string_view wide);

// Printer encodings. These work on bytes: "towards the device" takes Windows-1253 bytes (convert the
// internal text with Utf8ToCodePage(text, 1253) first) and gives the device's bytes; "from the device"
// gives Windows-1253 bytes. Types: 0 cp737, 1 unchanged, 2 cp869, 3 EBCDIC 875, 4 and 5 Latin letters
// for Greek capitals, 6 the user byte map, 7 UTF-16LE, 8 UTF-8. An empty text or any other type
// leaves the bytes unchanged.
inline constexpr int kPrinterCodePageCount = 9;
extern const char* const PrinterCodePageLabels[kPrinterCodePageCount];  // "437", "928", ... "Utf-8"

void ConvertPrinterCodePage(std::string& bytes, int type);
void ConvertFromPrinterCodePage(std::string& bytes, int type);

// The per-type byte functions, in place on (buffer, length); a null buffer or length <= 0 does nothing.
void Dos737ToCp1253(char* buffer, int length);
void Cp1253ToDos737(char* buffer, int length);
void Dos869ToCp1253(char* buffer, int length);
void Cp1253ToDos869(char* buffer, int length);
void TranslateBytesTable1(char* buffer, int length);  // 875 to 1253
void TranslateBytesTable2(char* buffer, int length);  // 1253 to 875
void LatinToGreekCaps(char* buffer, int length);
void AlphabetToGreekCaps(char* buffer, int length);
void GreekCapsToLatin(char* buffer, int length);
void GreekCapsToAlphabet(char* buffer, int length);
void ApplyCustomCharMap(char* buffer, int length);         // from the device: first value to second
void ApplyCustomCharMapReverse(char* buffer, int length);  // towards the device: second value to first
// Each byte becomes one UTF-16 unit, low byte first; the buffer must hold 2 * length bytes.
void Cp1253ToWideInPlace(char* buffer, int length);
// Each pair of bytes (low byte first) becomes one byte; an odd last byte is dropped. Returns the new length.
int WideToCp1253Bytes(char* buffer, int length);
// UTF-8 to one byte per UTF-16 unit by UnicodeToCp1253; units that map to 0 are dropped. Returns the
// new length.
int Utf8ToPrinterBytes(char* buffer, int length);
// Windows-1253 bytes to UTF-8 in the same buffer, zero-terminated. Returns the UTF-8 length, or -1
// (with an empty text in the buffer) when capacity cannot hold the result and its terminating zero.
int Cp1253ToUtf8InPlace(char* buffer, int length, int capacity);

// The printer Greek table of types 7 and 8, one character at a time: Windows-1253, with 0xFF as U+FFFC,
// the unassigned control bytes as the code points of their value and the two other unassigned bytes as
// "_"; towards the bytes, zero-width and direction marks give 0 and whatever 1253 lacks "_".
char16_t Cp1253ToUnicode(unsigned char byte);
unsigned char UnicodeToCp1253(char16_t unit);

// The user byte map file "custom.txt" beside the program: up to 256 lines "<first> <second>".
struct CustomCharMap {
  unsigned char fromDevice[256];  // first value to second; unmatched bytes map to themselves
  unsigned char toDevice[256];    // second value to first
};
// Reads a map file; a missing file gives the identity map. The first matching line wins.
CustomCharMap ReadCustomCharMap(const std::string& path);

// Replaces the Greek capitals that look like Latin ones (ΑΒΕΖΗΙΚΜΝΟΡΤΥΧ) by those Latin letters.
void GreekToLatinLookalikes(std::string& text);
