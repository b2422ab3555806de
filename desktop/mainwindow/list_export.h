#pragma once
// Exports of a company's records of the list's period, without widgets: a ";"-separated UTF-8 text
// (quoted as RFC 4180 does) or a workbook in the XML spreadsheet format of 2003, for the company's own
// documents (group 1), its own documents with their income-classification lines (group 3) or the documents
// received from third parties (group 2).
//
// The CSV is written row by row as the statement reads it; only how each record of the period counts in
// its totals (list_totals.h: a few integers a record) is read beforehand. The last three columns say that:
// the record's state ("Ακυρωμένο από την εγγραφή N", "Πιστωτικό: αφαιρείται", ...) and its net and gross
// value as the totals count them in euro (negated for a credit note and for a cancelling document that stands
// for its sale, empty where it counts nothing or in another currency), so that the two columns sum to the
// totals page's figures in euro.
// Everything runs on the caller's connection.
#include <string>
#include <vector>

class cSQLITE3;

// The CSV for a person's spreadsheet under a Greek locale: the amounts with a decimal comma ("2190,04"), which
// such a spreadsheet sums, and a UTF-8 byte-order mark. Format 1 keeps the amounts as they are stored
// ("2190.04"), for the programs that read the export.
inline constexpr int kExportCsvGreek = 3;

struct sEXPORTJOB {
  int agentId = 0;
  int group = 1;   // 1 own, 2 received, 3 own with classification lines
  int format = 1;  // 1 CSV, 2 Excel XML, kExportCsvGreek
  bool monthView = true;
  int year = 2000, month = 1, day = 1;
  int stationId = 0;  // a record claimed by this station reads "NAI"
};

// The proposed file name without extension: "myexport-2024-03" (month view), "myexport-2024-03-05" (day view).
std::string ExportFileName(const sEXPORTJOB& job);
// The save dialog's filter and default extension of a format; false for a format that does not exist.
bool ExportFileType(int format, std::string& filter, std::string& extension);

// The statement of a group in either view (bound: :AGENTID, :OWNOTHER and :YEAR, :MONTH or :SUBMISSION).
std::string BuildExportSql(int group, bool monthView);
// The title row of a group.
std::vector<std::string> ExportTitles(int group);

// One CSV field: a would-be formula shown as text (SpreadsheetText), then quoted, with its quotes doubled,
// when it holds ";", a quote or a line break.
std::string CsvField(const std::string& value);
// A stored amount written with a decimal comma and two decimals at least ("-1885.06": "-1885,06", "1234.5":
// "1234,50"); any other text as it is.
std::string GreekDecimalText(const std::string& stored);
// Whether a workbook cell may be typed Number: its whole text is one finite number. A workbook with any
// other text in a Number cell does not open.
bool IsWorkbookNumber(const std::string& text);
// The fields joined with ";" and ended with CR LF.
std::string CsvLine(const std::vector<std::string>& fields);

// Writes the file (an existing one is replaced). False with the text to show ("Σφάλμα εξαγωγής: " and the
// reason, or "Σφάλμα αποθήκευσης XML"); a CSV stays as far as it was written.
bool WriteExport(cSQLITE3& db, const sEXPORTJOB& job, const std::string& path, std::string& error);

// The command after the company was re-read: stored answers read into marks and claims of marked records
// released, then the file; a failure is shown. True when the file was written.
bool ExportRecordsToFile(cSQLITE3& db, const sEXPORTJOB& job, const std::string& path);
