#pragma once
// CSV import profiles (table myascii) and the loading of one text file by a profile: every line
// becomes a line record handed to the intake.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/window_messages.h"

class cSENDFILEOSTREL;
class cSQLITE3;

// One CSV import profile.
struct cCSVPARAM {
  std::string alias;
  int identification = 1;  // 1: the line's file key is the document's UID
  int ownOther = 1;        // 1 own documents, 2 received ones
  int encoding = 0;        // 0 UTF-8, 1 Windows-1253 (ELOT 928), 2 DOS Greek 737
  int headerMode = 1;      // 0 no header, 1 the first line holds the field numbers, 2 a header to skip
  char delimiter = ';';
  // The mark the source writes before decimals ("," for "1.234,56", "." for "1,234.56"); 0 when its files
  // tell (an amount like "10.000" that nothing in its file settles then waits, with its reason).
  char decimalMark = 0;
  std::string fieldList;  // field numbers of the columns, by ";" or ",", when the header mode is not 1
  std::string file;       // the file to load
  // What the note of the file's stored lines is kept by: the import source and the path below its folder,
  // which stay when the data root is moved or restored elsewhere. Empty: the key of the CSV source whose
  // folder holds the file, as the processor loads it, else the file's full path.
  std::string noteKey;

  cCSVPARAM() = default;
};

// Empties the vector and fills it with profiles 0 to the highest PROFILEID of myascii (at most 100);
// numbers without rows are default profiles. False after a log line when the table cannot be read.
bool ReadCsvProfileData(std::vector<cCSVPARAM>& profiles);
// Applies the current myascii row (PNAME, PVALUE) to the profile; other names are ignored.
void SetCsvProfileValue(const cSQLITE3& db, cCSVPARAM& profile);
void SetCsvProfileValue(const std::string& name, const std::string& value, cCSVPARAM& profile);

// A file's text in the profile's encoding as UTF-8. ok (when given) turns false for UTF-8 input that
// is not valid UTF-8; the result is then empty.
std::string ConvertCsvText(const std::string& text, int encoding, bool* ok = nullptr);

// Splits one line at the delimiter, quote-aware: a value in double quotes may hold the delimiter, and
// "" inside it is one quote. False when a quoted value is not closed before the line ends.
bool SplitCsvLine(const std::string& line, char delimiter, std::vector<std::string>& parts);

// The document date of a CSV line as YYYY-MM-DD, from the year first (YYYY-M-D, YYYY/M/D, YYYY.M.D), the day
// first (D/M/YYYY, D.M.YYYY, D-M-YYYY, D/M/YY, D.M.YY), YYYYMMDD, YYMMDD or YYYYMMDDhhmm (a time after a blank
// or a "T" is dropped). 1: a date; 0: none of these forms; -1: a known form whose day does not exist; -2:
// digits too few or too many for any form, or a form cut before its day or year (a date cut short).
int CsvDocumentDate(std::string text, std::string& date);

// What loads of CSV files took in; each load adds to it.
struct cCSVLOADCOUNTS {
  static constexpr std::size_t kReasonsKept = 10;
  int stored = 0;   // records stored
  int skipped = 0;  // lines not taken in, each named in the log with its file and line
  // When the last load kept its file for a later run: why, and how many retail receipts gathered from it
  // were let go again (they are gathered anew with the file).
  std::string keptBecause;
  int receiptsLetGo = 0;
  // The keys of the retail receipts the last load gave the summary cache (a file leaves once they are
  // in stored summaries).
  std::vector<std::string> receipts;
  std::vector<std::string> reasons;  // the log lines of the first kReasonsKept skipped lines
  platform::sFILESTAMP read;  // the file as the last load read it
};

// Loads the profile's file into the intake. True when every line was dealt with (stored, found, passed
// over by a rule or gathered for a retail summary), so the file counts as handled. False when the file
// must be offered again: it could not be read or prepared, a line cannot be taken in as it stands (a
// damaged amount, total, date or text: logged with the file and line, the other lines stored and their
// retail receipts left in the summary cache; the file waits until it is mended; a line of a company not
// held or of a type without a rule is passed over and
// counted, and keeps no file), a line could not be taken now (a store or count failed, a retail receipt of
// today: the receipts it gave the cache are dropped again), or its last line has no line end and the file
// changed lately; a later load takes the lines
// not yet stored without storing the stored ones again. The note of the stored lines stays also after
// a whole load, so that loading the file again stores nothing twice until the caller, once the file is
// safe (moved away), drops the note with ForgetTakenCsvLines. progress: the window that receives
// WM_APP+1 with a status text for each line, or null. counts (when given) grows by what this load did.
bool LoadCSVfile(cSENDFILEOSTREL& context, const cCSVPARAM& profile, const platform::WindowHandle* progress,
                 cCSVLOADCOUNTS* counts = nullptr);
// The key of the note of a file named name in the folder of CSV source source ("source N/name").
std::string CsvSourceNoteKey(int source, const std::string& name);
// Drops the note of the file's stored lines: a later load of that file takes every line anew.
void ForgetTakenCsvLines(const cCSVPARAM& profile);
void ForgetTakenCsvLines(const std::string& file);
// Lines a load stores in one transaction at most (500; tools and tests make groups small).
void SetCsvGroupLines(std::size_t lines);
