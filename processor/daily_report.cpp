// The daily CSV report and its log of exported days.
#include "processor/daily_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/calendar.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/profiler.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/file_access.h"
#include "processor/send_all.h"
#include "records/answers.h"
#include "records/record_model.h"

namespace {

// The nineteen names stand in the order in which ExtractReport writes a line: record id, type
// name, FHMKEY, ready text, then the fifteen entries of kColumns. A column added, dropped or moved
// here needs the same change there, or values end up under the wrong heading.
const char* const kHeader =
    "Id εγγραφής;Τύπος εγγραφής;Ταυτότητα;Ετοιμη;Προς υποβολή;Δημιουργήθηκε;Αποστάλθηκε;Απάντηση;Mark;"
    "Απάντηση (bytes);Υποκ/μα;Είδος παρ/κού;Σειρά;Α/Α;ΑΦΜ;Καθ.αξία;Συνολ.αξία;Τύπος εσόδου;Κατηγορία εσόδου";

// Every type property meets every category property of the record here; the rows whose two names
// belong to different classification lines are left out while reading (SameClassification).
const char* const kReportQuery =
    "SELECT T1.RID, T1.RECTYPE, T1.FHMKEY, T1.ISREADY, CONVERT(VARCHAR, T1.SUBMISSION, 120) AS SUBMISSION, "
    "CONVERT(VARCHAR, T1.CREDAYTIME, 120) AS CREDAYTIME, CONVERT(VARCHAR, T1.LASTSENT, 120) AS LASTSENT, "
    "T1.RETVAL, T1.MARK, LEN(T1.RETDATA) AS DATALEN, "
    "T2.PVALUE AS DOCSERIES, T3.PVALUE AS DOCAA, T4.PVALUE AS DOCNET, T5.PVALUE AS DOCGROSS, "
    "T6.PVALUE AS DOCTYPE, T7.PVALUE AS ISSBRANCH, T8.PVALUE AS DESTAFM, "
    "T9.PVALUE AS INCOMETYPE, T10.PVALUE AS INCOMECTG, T9.PNAME AS INCOMETYPENAME, T10.PNAME AS INCOMECTGNAME "
    "FROM ostrel T1 "
    "LEFT JOIN myprop T2 ON T2.RID=T1.RID AND T2.PNAME='invoiceHeader/series' "
    "LEFT JOIN myprop T3 ON T3.RID=T1.RID AND T3.PNAME='invoiceHeader/aa' "
    "LEFT JOIN myprop T4 ON T4.RID=T1.RID AND T4.PNAME='invoiceSummary/totalNetValue' "
    "LEFT JOIN myprop T5 ON T5.RID=T1.RID AND T5.PNAME='invoiceSummary/totalGrossValue' "
    "LEFT JOIN myprop T6 ON T6.RID=T1.RID AND T6.PNAME='invoiceHeader/invoiceType' "
    "LEFT JOIN myprop T7 ON T7.RID=T1.RID AND T7.PNAME='issuer/branch' "
    "LEFT JOIN myprop T8 ON T8.RID=T1.RID AND T8.PNAME='counterpart/vatNumber' "
    "LEFT JOIN myprop T9 ON T9.RID=T1.RID AND T9.PNAME LIKE 'invoiceSummary/incomeClassification%/N1:classificationType' "
    "LEFT JOIN myprop T10 ON T10.RID=T1.RID AND T10.PNAME LIKE "
    "'invoiceSummary/incomeClassification%/N1:classificationCategory' "
    "WHERE CONVERT(DATE, T1.CREDAYTIME)=:CREDATE AND OWNOTHER=1";

// Rounding down drops the time of day, so a day value with a fraction still gives its own date.
// ExtractReport uses this text both for the file name and for the query's :CREDATE, which keeps
// the two on the same date.
std::string DayText(double day) {
  const sDATETIMEPARTS p = DecodeDateTime(std::floor(day));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
  return text;
}

// Local midnight of the day as the database's date-time.
tDBTIME DayAsDbTime(double day) {
  const sDATETIMEPARTS p = DecodeDateTime(std::floor(day));
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so 2026-12-09 is stored as 126, 11 and 9.
  local.tm_year = p.year - 1900;
  local.tm_mon = p.month - 1;
  local.tm_mday = p.day;
  // -1 lets mktime work out whether summer time applies on that date; a fixed 0 would move
  // midnight by an hour on summer days.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Whether a type and a category property name the same classification line ("...incomeClassification.2/");
// a row with only one of them stands.
bool SameClassification(const std::string& typeName, const std::string& categoryName) {
  // The LEFT JOINs still return the record when it has no matching type or category property, so a
  // missing name must not drop the row.
  if (typeName.empty() || categoryName.empty()) return true;
  const std::size_t typeCut = typeName.rfind('/');
  const std::size_t categoryCut = categoryName.rfind('/');
  return typeCut == categoryCut && typeName.compare(0, typeCut, categoryName, 0, categoryCut) == 0;
}

// strtol stops at the first character that is no digit, so empty text and plain words give 0
// instead of an error.
int IntOrZero(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// ISREADY holds the number of whoever claimed the record, 0 for nobody. At station 7, a 7 gives
// "NAI", while 9 or 201 gives "ΑΛΛΟΣ".
std::string ReadyText(const std::string& isReady) {
  const int claim = IntOrZero(isReady);
  if (claim == 0) return "";
  return claim == Env().StationId ? "NAI" : "ΑΛΛΟΣ";
}

// Writes all of the text or throws with the reason.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so each round goes on from the first byte not yet
    // written.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too; otherwise the loop could spin without progress.
    if (n <= 0) throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

// Closes the file on each way out of ExtractReport's try block, exceptions included; -1 means
// nothing was opened.
struct cFILEDESC {
  int fd = -1;
  ~cFILEDESC() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string ReportCsvField(const std::string& raw) {
  // This must come before the quoting, so that a mark it puts in front lands inside the quotes: a
  // formula starting with = becomes "'=... and not '"=...
  const std::string value = SpreadsheetText(raw);
  if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string ReportFileName(double day) { return "myexport-" + DayText(day) + ".csv"; }

void ReadLastExport(double& lastDay) {
  try {
    cMYSQLITE3 db;
    // MAX over an empty table still returns one row, holding null, so the "never reported" case is
    // recognised by the empty text below and not by a missing row.
    db.prepare("SELECT CONVERT(VARCHAR, MAX(EXPORTTIME), 120) FROM myexport");
    std::string text;
    if (db.stepQuery()) text = db.getColumnTextAt(0);
    db.finalize();
    if (text.empty()) {
      lastDay = 1;
      return;
    }
    cANSISTRSPLIT parts(text, "- ", 3);
    const double day = EncodeDate(IntOrZero(parts.Item(0)), IntOrZero(parts.Item(1)), IntOrZero(parts.Item(2)));
    if (day == 0) WriteLog("TFormX::ReadLastExport: Datetime conversion failed for " + text);
    lastDay = day;
  } catch (const std::exception& e) {
    // lastDay is assigned only after the reading has succeeded, so the caller's value survives an
    // exception.
    WriteLog(std::string("TFormX::ReadLastExport: ") + e.what());
  }
}

bool ExtractReport(double day) {
  if (MyGlobal.AutoExportPath.empty()) return false;
  cPROFILER profile("TFormX::ExtractReport");
  std::filesystem::path file;
  try {
    cMYSQLITE3 db;
    const std::filesystem::path folder(MyGlobal.AutoExportPath);
    file = folder / ReportFileName(day);
    try {
      if (!std::filesystem::is_directory(folder)) std::filesystem::create_directories(folder);
    } catch (const std::exception& e) {
      WriteLog(std::string("TFormX::ExtractReport: ") + e.what());
      return false;
    }
    {
      // Said with the single-record posts' counts, so that the counts add up to the "Sent:" lines.
      cCOUNTSENDS counting(TSendAllThread::SingleRecordTally());
      // Runs before the report query, so the query sees whatever this call stores, and before the
      // file is opened, so an exception here leaves an earlier report of the day untouched.
      RefreshMarkData(db);
    }
    db.setCommandTimeout(1200);

    cFILEDESC out;
    // O_TRUNC makes a second run for the same day replace the report. A failure after this point
    // can leave a partly written file behind, which the false result tells the caller.
    out.fd = platform::OpenInstallationFile(file.string(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (out.fd < 0) throw std::runtime_error(file.string() + ": " + std::strerror(errno));
    WriteAll(out.fd, std::string(kHeader) + "\r\n");
    db.prepare(kReportQuery);
    db.bind(":CREDATE", DayText(day));
    static const char* const kColumns[] = {"SUBMISSION", "CREDAYTIME", "LASTSENT", "RETVAL", "MARK",
                                           "DATALEN", "ISSBRANCH", "DOCTYPE", "DOCSERIES", "DOCAA",
                                           "DESTAFM", "DOCNET", "DOCGROSS", "INCOMETYPE", "INCOMECTG"};
    while (db.stepQuery()) {
      if (!SameClassification(db.getColumnText("INCOMETYPENAME"), db.getColumnText("INCOMECTGNAME"))) continue;
      std::string line = ReportCsvField(db.getColumnText("RID"));
      line += ';' + ReportCsvField(GetRecTypeName(IntOrZero(db.getColumnText("RECTYPE"))));
      line += ';' + ReportCsvField(db.getColumnText("FHMKEY"));
      // Goes in without ReportCsvField because ReadyText returns only fixed words that need no
      // quoting.
      line += ';' + ReadyText(db.getColumnText("ISREADY"));
      for (const char* column : kColumns) line += ';' + ReportCsvField(db.getColumnText(column));
      line += "\r\n";
      WriteAll(out.fd, line);
    }
    db.finalize();
    // A write can succeed while the data is still in memory; waiting for the disk here means the
    // day is entered in myexport only once the report is stored.
    if (::fsync(out.fd) != 0) throw std::runtime_error(std::string("fsync failed: ") + std::strerror(errno));
  } catch (const std::exception& e) {
    WriteLog(std::string("TFormX::ExtractReport: Read/write report error: ") + e.what());
    return false;
  }

  // Has its own try block because the report is already complete: a refused row, such as a second
  // one for the same day, is logged and the result stays true.
  try {
    cMYSQLITE3 db;
    db.prepare("INSERT INTO myexport (EXPORTTIME, REPORTCRETIME) VALUES(:EXPORTTIME, :REPORTCRETIME)");
    db.bind(":EXPORTTIME", DayAsDbTime(day));
    db.bind(":REPORTCRETIME", std::chrono::system_clock::now());
    db.stepDo();
    db.finalize();
  } catch (const std::exception& e) {
    WriteLog(std::string("TFormX::ExtractReport: Read/write report error: ") + e.what());
  }
  return true;
}
