#pragma once
// The daily CSV report: the station's own documents created on one day, written to
// "myexport-yyyy-mm-dd.csv" in AutoExportPath, and the table myexport that remembers the days reported.
// Both calls run on the processor's main thread and open their own records-database connection.
#include <string>

// The newest reported day (midnight, days since 1899-12-30); 1 when none was ever reported, 0 when the
// stored value is no date. Left unchanged on a database error.
void ReadLastExport(double& lastDay);

// Writes the report of the day (midnight) and records it in myexport. True when the file was written
// completely, whether or not its myexport row could be stored.
bool ExtractReport(double day);

// A report value as one CSV field: a would-be formula shown as text (SpreadsheetText), then quoted (quotes
// doubled) when it holds ";", a quote or a line break.
std::string ReportCsvField(const std::string& value);

// The report's file name for a day: "myexport-yyyy-mm-dd.csv".
std::string ReportFileName(double day);
