#pragma once
// Printer escape sequences: the reader of escape definition files (.esc) and the filter that removes the
// defined sequences and stray control bytes from raw print data, either deleting them or, when the data
// length must not change, overwriting them with a fill byte.
//
// .esc format: one definition per line of byte values ("27 64" is ESC @). A trailing "?N" makes a counted
// definition (N parameter bytes follow), "@N" a length-prefixed one (a length byte, then the check byte N),
// "#N" a terminated one (everything up to the byte N). Lines are read in chunks of at most 127 bytes.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "printconv/trans_info.h"

// Read while the filter runs in place of every protected CR LF pair.
inline constexpr std::string_view kLineBreakMarker = "~$~~!!@@";
// Chunk size of the definition reader (a longer line is read as several definitions).
inline constexpr std::size_t kEscChunkBytes = 127;

// Reads a definition file. False for an empty name, a missing file or one without a valid definition.
// The lists are sorted: counted and delimited by sequence length plus value, plain by length, largest first.
bool ReadEscFile(const std::string& fileName, EscPlainList& plain, EscPrmList& counted, EscPrmList& delimited);
// The same from the file's bytes (the parsing proper).
bool ParseEscDefinitions(std::string_view content, EscPlainList& plain, EscPrmList& counted,
                         EscPrmList& delimited);
// ReadEscFile into the record's lists; on false the lists stay as they were.
bool LoadEscDefinitions(cTRANSINFO& trans, const std::string& fileName);

// Removes the defined sequences and control bytes. fill 0 deletes removed bytes, any other value overwrites
// them (the length stays unless lone CRs become line breaks or the data holds the literal marker).
// mode is the code-page selector (3 selects the EBCDIC control values). crPositions, when given, receives
// the 1-based positions of the lone carriage returns, last first.
std::string FilterEscapes(std::string data, const EscPlainList& plain, const EscPrmList& counted,
                          const EscPrmList& delimited, uint8_t fill, bool dropLoneCR, bool loneCRAsLineBreak,
                          uint8_t mode, std::deque<int>* crPositions = nullptr);

// Filters a whole print file into a new temporary ".txt" file with a fill byte that does not occur in it.
// Returns the file's name ("" on failure, when no file is left behind). Without usable definitions the
// source is copied as it is and fill stays 0.
std::string FilterPrintFile(cTRANSINFO& trans, const std::string& source, std::string& outName,
                            const std::string& definitionFile, uint8_t& fill, uint8_t mode);

// The highest byte from 255 down to 33 that does not occur in the data; 0 when all occur.
uint8_t FindUnusedByte(std::string_view data);
// Every non-overlapping occurrence of from, left to right, replaced by to; an empty from changes nothing.
std::string ReplaceAll(std::string_view data, std::string_view from, std::string_view to);
// The same on the string itself (no copy when nothing matches or the replacement is not longer).
void ReplaceAllInPlace(std::string& data, std::string_view from, std::string_view to);
// 1-based position of what at or after start (start <= 1 searches all); 0 when absent or what is empty.
std::size_t FindFrom(std::string_view data, std::string_view what, std::size_t start);
// Tokens separated by runs of delimiter characters; with maxCount > 0 the last token takes the rest.
void SplitText(std::string_view text, std::string_view delimiters, std::vector<std::string>& tokens,
               int maxCount = 0);
// Removes tab and blank bytes that stand directly before a line-end byte (CR, LF, NL or RS).
void TrimLineEnds(const cTRANSINFO& trans, std::string& text);
// Puts text at the 1-based column of line, keeping the line's trailing line-end bytes at the end.
std::string PlaceTextAtColumn(std::string_view line, int column, std::string_view text, const cTRANSINFO& trans);
