#pragma once
// The transcoding settings a print job carries: the byte values that act as line ends, blanks and form
// feed in the job's code page, the escape definitions read from its .esc file, and what the last
// StripFile run left behind (header size and status).
#include <cstdint>
#include <deque>
#include <string>

// One escape definition that carries a value: counted ("?N": N parameter bytes follow the sequence) or
// delimited ("@N": a length byte followed by the check byte N; "#N": ended by the terminator byte N).
struct EscPrm {
  std::string sequence;
  int32_t value = 0;
  bool lengthPrefixed = true;  // "@" (true) or "#" (false); meaningless for counted definitions
};

using EscPlainList = std::deque<std::string>;
using EscPrmList = std::deque<EscPrm>;

// Code-page selector values of the conversion library.
inline constexpr uint8_t kSelDos737 = 0;
inline constexpr uint8_t kSelWin1253 = 1;
inline constexpr uint8_t kSelDos869 = 2;
inline constexpr uint8_t kSelEbcdic = 3;
inline constexpr uint8_t kSelLatin1 = 4;
inline constexpr uint8_t kSelLatin2 = 5;
inline constexpr uint8_t kSelCustom = 6;
inline constexpr uint8_t kSelUtf16 = 7;
inline constexpr uint8_t kSelUtf8 = 8;
inline constexpr uint8_t kSelPcl = 9;

class cTRANSINFO {
 public:
  cTRANSINFO() = default;
  virtual ~cTRANSINFO() = default;

  // Control bytes to 0; lists, size, status and file name stay.
  void clear() { CR = LF = TAB = BLANK = FF = NL = RS = 0; }
  // The control bytes of a code page: EBCDIC (3) or every other selector.
  void SetControlBytes(uint8_t codePage);

  uint8_t CR = 0;
  uint8_t LF = 0;
  uint8_t TAB = 0;
  uint8_t BLANK = 0;
  uint8_t FF = 0;
  uint8_t NL = 0;
  uint8_t RS = 0;
  EscPlainList Plain;
  EscPrmList Counted;
  EscPrmList Delimited;
  int32_t Size = 0;    // header block bytes StripFile wrote in front of the text
  int32_t Status = 0;  // result code of the last StripFile run
  std::string EscFile;
};
