#pragma once
// The canonical conversion of a captured print job into readable text: the job's escape definitions and
// stray control bytes are removed, line ends become CR LF, and the text is written in Windows-1253 behind
// the header block configured for the job's HeaderNo.
#include <cstdint>
#include <string>
#include <vector>

class cEPAR;

// Status codes StripFile leaves in the job's Status.
enum StripStatus : int32_t {
  kStripOk = 0,              // also after a failed header write (the result is false then)
  kStripNoEndsFF = 1,        // no place for the ends-with-form-feed answer
  kStripNoSource = 2,        // empty source name
  kStripSourceMissing = 3,
  kStripCopyFailed = 4,      // no escape definitions and the source could not be copied
  kStripReadOrFilter = 5,    // reading the source, or filtering and writing the text, failed
  kStripCreateFailed = 6,    // the output file could not be created
  kStripEscMissing = 7,      // the escape definitions file named does not exist
};

// What a status StripFile left on a false result means, for a person reading it.
std::string StripStatusText(int32_t status);

// output: the converted text file; made a new temporary ".txt" name when empty, emptied on the failures
// before the text is written. loneCRAsLineBreak: lone carriage returns end lines. codePage: the source
// selector. endsFF: true when the printout's last meaningful character is a form feed. On success the
// job's Size is the header block's byte count. A text that could not be written whole is removed. An
// escape definitions file that is named and missing fails the conversion (kStripEscMissing): without its
// definitions the commands' parameter bytes would stay in the text as letters and digits of its figures.
// A file that exists but holds no definition (a layout file) leaves the data as it is before the clean-up.
// With definitions, the ESC/P feeds and moves along the line become line ends and blanks first, bit
// images go with their data and the tab stops of ESC D and ESC B with their lists (escp_prefilter.h).
// The print data is read a block at a time and its text cleaned and written a piece at a time (cut at
// line ends no sequence reaches across), so a text many times the data's size is never held whole;
// EBCDIC and UTF-16 jobs are read whole.
// The job is opened as platform::OpenPlainFile opens (no link followed, no wait on a FIFO); when it cannot
// be, the status is kStripReadOrFilter and why (when given) says why.
bool StripFile(cEPAR& job, const std::string& source, std::string& output, bool loneCRAsLineBreak,
               uint8_t codePage, bool* endsFF, const std::string& escFile, std::string* why = nullptr);

// The text steps of StripFile after reading (exposed for the benchmark and tests): filter, trim, form-feed
// test, back to Windows-1253, control-byte clean-up and CR LF line ends. A UTF-16 text (selector 7) is made
// Windows-1253 before it is filtered. The en and em dash and the minus sign become "-" before the
// clean-up, which would take the dashes' Windows-1253 bytes (a credit note's minus).
std::string CleanPrintText(cEPAR& job, std::string text, bool loneCRAsLineBreak, uint8_t codePage, bool& endsFF);

// Byte values standing for backspaces and lone carriage returns while the escape filter runs (0: none),
// and whether the text's characters are UTF-8 (a place on the line takes all of a character's bytes).
struct cOVERPRINT {
  unsigned char backspace = 0;
  unsigned char carriageReturn = 0;
  bool utf8 = false;
  bool ebcdic = false;  // its blank, underline and line ends
};
// Gives the backspaces (and, unless lone CRs end lines, the lone CRs) of a text two byte values that
// neither the text nor the job's definitions hold, so that the filter keeps them: in UTF-8 two of the bytes
// no character is written with (0xF8 to 0xFF, 0xC0, 0xC1); none when no two such values are free. EBCDIC's
// backspace and line feed are its own.
cOVERPRINT MarkOverprints(std::string& text, const cEPAR& job, bool loneCRAsLineBreak, uint8_t mode);
// Prints the marked text as the paper shows it: a backspace steps back over the letter before it and a
// lone CR to the line's start, and what follows is struck over what is there (a blank or an underline never
// takes a letter's place). Where a different letter would be struck over a letter, both stay: after a
// backspace the letter follows, after a lone CR the rest is a line of its own.
void ResolveOverprints(std::string& text, const cOVERPRINT& marks);

// Puts "-" in place of the en and em dash and the minus sign, and of a UTF-8 (selector 8) or UTF-16 (7)
// text a blank in place of the narrow and thin spaces that group thousands, before it is made
// Windows-1253; of Windows-1253 bytes, the dashes only.
void DashesAndSpacesToAscii(std::string& text, uint8_t codePage);

// Removes the bytes a clean Windows-1253 text never holds (0-8, 11, 14-25, 27-31, 127, 129-160, 173, 210,
// 255; tab, LF, FF, CR and 26 stay) and puts a CR in front of every LF that does not follow one.
void CleanTextBytes(std::string& text);
