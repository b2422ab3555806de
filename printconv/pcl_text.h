#pragma once
// PCL page data (with or without PJL job-control lines) to plain text: the bytes are parsed into commands
// and text runs, the cursor commands are replayed to learn where each run was printed, and every page and
// vertical position that received text becomes one line, the runs placed at columns from their x.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The symbol set text bytes from 128 up are read in: as Windows-1253 bytes, the Greek set of code page 737
// (12G), ISO-8859-7 (12N) or UTF-8 (18N); any other set reads them as Windows-1253 bytes.
enum class ePCLSET : uint8_t { kBytes, kGreek737, kIsoGreek, kUtf8 };

// One parsed item: a text run (code -1, the text in command) or a command (code = its byte offset).
// Escape sequences carry their group ("&a", "(s", empty for two-character sequences), control bytes
// their name ("PAGE_EJECT", "LINE_FEED", ..., "Unknown command #N").
struct cPCLCOMMAND2 {
  int32_t code = -1;
  std::string command;
  std::string value;
  std::string terminator;
};

class cPCLVECTOR {
 public:
  // Appends the item; an item "(" selects the symbol set it names (12G the Greek set, 18N UTF-8, 12N
  // ISO-8859-7) and any other the plain bytes.
  void Add(cPCLCOMMAND2 item);

  std::vector<cPCLCOMMAND2> Items;
  bool Greek = false;
  ePCLSET Set = ePCLSET::kBytes;
};

// The cursor state while a job's commands are replayed. Positions are kept in one scale, decipoints (1/720
// inch, the unit of ESC&a#H/#V), whatever the job's unit of measure: ESC*p#X/#Y count in the units per inch
// in force when they come (ESC&u#D, 300 after a reset), a line feed moves by VMI (1/48 inch; ESC&l#C, or
// 48 / ESC&l#D lines per inch), a backspace and ESC&a#C by HMI (1/120 inch; ESC&k#H). A reset (ESC E) prints
// a page that holds text and brings these back to their defaults.
struct cPOSTEXT {
  int32_t page = 0;
  int32_t x = 0;
  int32_t y = 0;
  double HMI = 12;
  double VMI = 8;
  int32_t UnitsPerInch = 300;
  int32_t LineTermination = 0;  // 1 and 3: CR moves down a line too; 2 and 3: LF and FF go to the line start
  bool Marked = false;          // the page holds text
  std::vector<std::pair<int32_t, int32_t>> Stack;

  // Applies one item; true for a text run (the caller records it at the current place). Moves saturate at
  // the 32-bit range instead of wrapping.
  bool Apply(const cPCLCOMMAND2& item);
};

// One placed text run.
struct cPTSTR {
  int32_t page = 0;
  int32_t x = 0;
  int32_t y = 0;
  std::string text;
};

void ParsePcl(std::string_view data, cPCLVECTOR& out);

// Bytes from 128 up while the Greek symbol set is selected: read as a DOS 737 job's bytes are
// (ConvertFromPrinterCodePage type 0): each letter and sign to the same one in Windows-1253, box drawing
// (and 251, 254) to "*".
unsigned char PclGreekByteToCp1253(unsigned char byte);

// The text lines of a job (Windows-1253 bytes, each line followed by CR LF, each page after the first
// opened by a form feed). The text of a run is
// Windows-1253: the bytes of the symbol sets above are converted (a character 1253 lacks becomes "?"), and
// the en and em dash and the minus sign become "-" (a credit note's minus). Lines have 20 columns to the inch.
//
// A run placed by a positioning command starts at the column of its x, unless it starts right of the run
// before it on its line. Then it follows that run when the gap between them is less than a blank of the
// font (drivers that space text themselves place every glyph, or every word, closer than these columns),
// stands at its own column but at least one blank after it otherwise, and is printed over it when it
// starts well inside it. The font's advances come from what the job selects, the primary or (after SO) the
// secondary font: a fixed font's pitch, a proportional font's height and the widths of its family (serif or
// sans-serif faces), and, where glyphs are placed one by one, from the driver's own positions (a digit's
// advance and a comma's, which every face keeps in about the same proportion). Where neither tells the
// advances (a face of no known family, a font chosen by its number, the printer's own default), a run placed
// right of the last one stands apart from it: two fields the page shows apart are never joined.
//
// A run that follows another with no positioning
// command between them (a font, bold or underline change) continues after it; a tab goes on to the next
// stop of 8 columns, a backspace one column back. A value that starts with "+" or "-" moves from the
// cursor; a move up or down alone, and the pop of a pushed position, keep where the next run goes along the
// line. The line termination mode (&k G) makes a CR a CR LF (1, 3) and a LF or FF a CR LF or CR FF (2, 3).
// A PJL line is one that starts a line. Only a move back (carriage return, backspace, a position) writes
// over placed text, and neither a blank nor an underscore takes the place of a letter. The data bytes a
// command announces (every W, and raster planes ESC*b#V) and HP-GL/2 drawings (up to the return to PCL)
// print nothing; a macro prints where it is executed or called, and an overlay macro on every page that
// holds text.
//
// False, with the reason when asked, when the text would be more than kMaxTextGrowth times the data
// (out_file.h) or its macros would be replayed more than that, and for a job cut before its end: data that
// ends inside an escape sequence, a transfer of data bytes or an HP-GL/2 drawing, a PJL job (@PJL JOB)
// without its @PJL EOJ, a job opened by a UEL that does not close with one, or a last text run that ends in
// a figure (a digit or its separator) with nothing after it.
bool PclToText(std::string_view data, std::string& text, std::string* error = nullptr);

// Reads the source, writes the target anew, whole or not at all (a killed run leaves no cut text under the
// target's name, and a failed one removes the target); false with the error text (when given) on failure.
bool ConvertPclToText(const std::string& source, const std::string& target, std::string* error);

// PCL font and position commands from two-letter settings (LE, UP, SY, SP, CP, HE, ST, WE, FA; keys
// compared exactly), in that order; out is emptied first.
void BuildPclFontCommands(const std::map<std::string, std::string>& settings, std::string& out);
