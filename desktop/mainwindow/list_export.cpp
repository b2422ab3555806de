#include "desktop/mainwindow/list_export.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "data/excel_xml.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/mainwindow/list_totals.h"
#include "foundation/case_fold.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"

// "inf" and "nan" parse too, but no workbook takes them in a Number cell.
bool IsWorkbookNumber(const std::string& text) {
  if (text.empty()) return false;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

namespace {

// Statement columns in the order of the export's columns 1 to 17; group 3 adds the path and value of one
// classification leaf of the record per row.
const char* const kColumns[] = {"RID",      "RECTYPE",   "FHMKEY", "ISREADY", "SUBMISSION", "CREDAYTIME",
                                "LASTSENT", "RETVAL",    "MARK",   "DATALEN", "ISSBRANCH",  "DOCTYPE",
                                "DOCSERIES", "DOCAA",    "DESTAFM", "DOCNET", "DOCGROSS",   "CLASSPATH",
                                "CLASSVALUE"};
constexpr int kBaseColumns = 17;
// Exports hold the company's records: not for every local user.
constexpr mode_t kExportFileMode = 0640;

// "NAI" for this station's claim, "ΑΛΛΟΣ" for any other, nothing when unclaimed.
std::string ReadyText(const std::string& isReady, int stationId) {
  const std::string_view t = Trim(isReady);
  if (t.empty() || t == "0") return {};
  return IntFromText(std::string(t)) == stationId ? "NAI" : "ΑΛΛΟΣ";
}


// The classification lines of one record, by line number and the path up to the line's leaf.
class cRECORDLINES {
 public:
  void Add(const std::string& path, const std::string& value) {
    const auto slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) return;
    const std::string line = path.substr(0, slash);
    const auto dot = line.rfind('.');
    const int number = dot == std::string::npos ? 0 : IntFromText(line.substr(dot + 1));
    sLINE& l = lines_[{number, line}];
    (EqualsNoCase(std::string_view(path).substr(slash + 1), "N1:classificationType") ? l.type : l.category) = value;
  }
  // One row per line with its own type and category; a record without lines still gets its row.
  template <class SINK>
  void Emit(std::vector<std::string>& values, SINK& sink) {
    values.resize(kBaseColumns + 2);
    if (lines_.empty()) {
      values[kBaseColumns] = values[kBaseColumns + 1] = "";
      sink(values);
    }
    for (const auto& [key, line] : lines_) {
      values[kBaseColumns] = line.type;
      values[kBaseColumns + 1] = line.category;
      sink(values);
    }
    lines_.clear();
  }

 private:
  struct sLINE {
    std::string type, category;
  };
  std::map<std::pair<int, std::string>, sLINE> lines_;
};

// Reads the statement's rows and hands each export row's values to the sink. Group 3 gathers the rows of
// one record (they come together) into its lines, so only one record is ever held.
void BindPeriod(cSQLITE3& db, const sEXPORTJOB& job) {
  DbCheck(db, db.bind(":AGENTID", job.agentId));
  DbCheck(db, db.bind(":OWNOTHER", job.group == 2 ? 2 : 1));
  if (job.monthView) {
    DbCheck(db, db.bind(":YEAR", job.year));
    DbCheck(db, db.bind(":MONTH", job.month));
  } else {
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", job.year, job.month, job.day);
    DbCheck(db, db.bind(":SUBMISSION", std::string(day)));
  }
}

// How the period's records count in its totals (list_totals.h): read before the rows, on the same
// connection, as the rows' statement holds it while they are read.
std::map<int, sCOUNTROLE> ReadPeriodRoles(cSQLITE3& db, const sEXPORTJOB& job) {
  std::string sql = BuildExportSql(1, job.monthView);
  sql = "SELECT T1.RID FROM ostrel T1 " + sql.substr(sql.find(" WHERE "));
  DbCheck(db, db.prepare(sql));
  BindPeriod(db, job);
  std::vector<int> rids;
  while (DbNextRow(db)) rids.push_back(IntFromText(db.getColumnTextAt(0)));
  db.finalize();
  return ReadCountRoles(db, rids);
}

// A stored amount as it counts: as it stands, negated, or nothing.
std::string CountedAmount(const std::string& stored, eCOUNTAS as) {
  const std::string value(Trim(stored));
  if (as == eCOUNTAS::Nothing || value.empty()) return {};
  if (as == eCOUNTAS::Adds) return value;
  if (value.front() == '-') return value.substr(1);
  return "-" + value;
}

template <class SINK>
void ReadRows(cSQLITE3& db, const sEXPORTJOB& job, SINK&& rowSink) {
  const std::map<int, sCOUNTROLE> roles = ReadPeriodRoles(db, job);
  // Every row gets its record's state; its amounts as they count in the totals go on the record's first
  // row only, so that summing the column over the rows gives the totals page's figure.
  int lastCounted = 0;
  const auto sink = [&](std::vector<std::string>& values) {
    const std::size_t base = values.size();
    const int rid = IntFromText(values[0]);
    const auto it = roles.find(rid);
    const sCOUNTROLE role = it == roles.end() ? sCOUNTROLE{} : it->second;
    const eCOUNTAS as = rid == lastCounted || !CountsInEuro(role) ? eCOUNTAS::Nothing : role.as;
    lastCounted = rid;
    values.push_back(CountRoleText(role));
    values.push_back(CountedAmount(values[15], as));
    values.push_back(CountedAmount(values[16], as));
    rowSink(values);
    values.resize(base);
  };
  DbCheck(db, db.prepare(BuildExportSql(job.group, job.monthView)));
  BindPeriod(db, job);
  const bool classified = job.group == 3;
  const std::size_t n = classified ? kBaseColumns + 2 : kBaseColumns;
  std::vector<int> index;
  std::vector<std::string> values;
  cRECORDLINES lines;
  std::string rid;  // of the record whose lines are being gathered; empty before the first
  while (DbNextRow(db)) {
    if (index.empty())
      for (std::size_t c = 0; c < n; ++c) index.push_back(db.getColumnIndex(kColumns[c]));
    const std::string rowRid = db.getColumnTextAt(index[0]);
    const bool newRecord = !classified || rowRid != rid;
    if (classified && newRecord && !rid.empty()) lines.Emit(values, sink);
    if (newRecord) {
      values.resize(kBaseColumns);
      for (std::size_t c = 0; c < kBaseColumns; ++c) values[c] = db.getColumnTextAt(index[c]);
      rid = rowRid;
      values[1] = GetRecTypeName(IntFromText(values[1]));
      values[3] = ReadyText(values[3], job.stationId);
    }
    if (!classified) {
      sink(values);
      continue;
    }
    lines.Add(db.getColumnTextAt(index[kBaseColumns]), db.getColumnTextAt(index[kBaseColumns + 1]));
  }
  if (classified && !rid.empty()) lines.Emit(values, sink);
  db.finalize();
}

bool WriteCsv(cSQLITE3& db, const sEXPORTJOB& job, const std::string& path, std::string& error) {
  const std::unique_ptr<std::ostream> file = platform::OpenOutputFile(path, kExportFileMode);
  if (!file) {
    error = "Σφάλμα εξαγωγής: δεν δημιουργείται το " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostream& out = *file;
  const bool greek = job.format == kExportCsvGreek;
  // A spreadsheet told the file's text by its byte-order mark reads the Greek titles whole.
  if (greek) out << "\xEF\xBB\xBF";
  const std::vector<std::string> titles = ExportTitles(job.group);
  out << CsvLine(titles);
  const std::size_t last = titles.size();
  std::vector<std::string> shown;
  ReadRows(db, job, [&](const std::vector<std::string>& values) {
    if (greek) {
      shown = values;
      for (const std::size_t number : {std::size_t{15}, std::size_t{16}, last - 2, last - 1})
        shown[number] = GreekDecimalText(shown[number]);
    }
    out << CsvLine(greek ? shown : values);
    if (!out) throw std::runtime_error("cannot write " + path);
  });
  out.flush();
  if (!out) {
    error = "Σφάλμα εξαγωγής: δεν γράφεται το " + path;
    return false;
  }
  return true;
}

bool WriteWorkbook(cSQLITE3& db, const sEXPORTJOB& job, const std::string& path, std::string& error) {
  cMYEXCEL book;
  book.addStyle("dec2;NumberFormat;0.00");
  book.addWorksheet("Εγγραφές");
  const std::vector<std::string> titles = ExportTitles(job.group);
  const std::size_t last = titles.size();
  for (const std::string& column : {std::string("16"), std::string("17"), std::to_string(last - 1), std::to_string(last)})
    book.addColumns({{"ss:Index", column}, {"ss:StyleID", "dec2"}, {"ss:AutoFitWidth", "0"}});
  book.addRow(titles, {});
  std::vector<std::string> types(last);
  ReadRows(db, job, [&](const std::vector<std::string>& values) {
    for (const std::size_t number : {std::size_t{15}, std::size_t{16}, last - 2, last - 1})
      types[number] = IsWorkbookNumber(values[number]) ? "Number" : "";
    book.addRow(values, types);
  });
  const auto out = platform::OpenOutputFile(path, kExportFileMode);
  if (!out || !book.save(*out)) {
    error = "Σφάλμα αποθήκευσης XML";
    return false;
  }
  return true;
}

}  // namespace

std::string ExportFileName(const sEXPORTJOB& job) {
  char name[48];
  if (job.monthView) std::snprintf(name, sizeof name, "myexport-%d-%02d", job.year, job.month);
  else std::snprintf(name, sizeof name, "myexport-%04d-%02d-%02d", job.year, job.month, job.day);
  return name;
}

std::string GreekDecimalText(const std::string& stored) {
  if (!IsWorkbookNumber(stored) || stored.find_first_of("eE") != std::string::npos) return stored;
  std::string text = stored;
  std::size_t point = text.find('.');
  if (point == std::string::npos) {
    point = text.size();
    text += '.';
  }
  text[point] = ',';
  // Money as a person reads it: two decimals at least, none taken away.
  while (text.size() - point - 1 < 2) text += '0';
  return text;
}

bool ExportFileType(int format, std::string& filter, std::string& extension) {
  if (format == kExportCsvGreek) {
    filter = "CSV για υπολογιστικό φύλλο, ποσά 1234,50 (*.CSV)";
    extension = ".CSV";
  } else if (format == 1) {
    filter = "CSV για προγράμματα, ποσά 1234.50 (*.CSV)";
    extension = ".CSV";
  } else if (format == 2) {
    filter = "Αρχείο Excel XML (*.XML)";
    extension = ".XML";
  } else {
    return false;
  }
  return true;
}

std::string BuildExportSql(int group, bool monthView) {
  std::string sql =
      "SELECT T1.RID, T1.RECTYPE, T1.FHMKEY, T1.ISREADY, CONVERT(VARCHAR, T1.SUBMISSION, 120) AS SUBMISSION,  "
      "CONVERT(VARCHAR, T1.CREDAYTIME, 120) AS CREDAYTIME, CONVERT(VARCHAR, T1.LASTSENT, 120) AS LASTSENT,  "
      "T1.RETVAL, T1.MARK, LEN(T1.RETDATA) AS DATALEN,  "
      "T2.PVALUE AS DOCSERIES, T3.PVALUE AS DOCAA, T4.PVALUE AS DOCNET, T5.PVALUE AS DOCGROSS,  T6.PVALUE AS "
      "DOCTYPE, T7.PVALUE AS ISSBRANCH, T8.PVALUE AS DESTAFM ";
  if (group == 3) sql += ", T9.PNAME AS CLASSPATH, T9.PVALUE AS CLASSVALUE ";
  sql += " FROM ostrel T1  LEFT JOIN myprop T2 ON (T2.RID=T1.RID AND T2.PNAME='invoiceHeader/series')  LEFT JOIN "
         "myprop T3 ON (T3.RID=T1.RID AND T3.PNAME='invoiceHeader/aa')  LEFT JOIN myprop T4 ON (T4.RID=T1.RID AND "
         "T4.PNAME='invoiceSummary/totalNetValue')  LEFT JOIN myprop T5 ON (T5.RID=T1.RID AND "
         "T5.PNAME='invoiceSummary/totalGrossValue')  LEFT JOIN myprop T6 ON (T6.RID=T1.RID AND "
         "T6.PNAME='invoiceHeader/invoiceType')  LEFT JOIN myprop T7 ON (T7.RID=T1.RID AND T7.PNAME='issuer/branch')  "
         "LEFT JOIN myprop T8 ON (T8.RID=T1.RID AND T8.PNAME='counterpart/vatNumber') ";
  // Every type and category leaf of the record's classification lines; the rows are paired by line as they
  // are read, so two lines give two rows, each type with its own line's category.
  if (group == 3)
    sql += " LEFT JOIN myprop T9 ON (T9.RID=T1.RID AND (T9.PNAME LIKE "
           "'invoiceSummary/incomeClassification%/N1:classificationType' OR T9.PNAME LIKE "
           "'invoiceSummary/incomeClassification%/N1:classificationCategory')) ";
  sql += " WHERE T1.AGENTID=:AGENTID AND T1.OWNOTHER=:OWNOTHER AND ";
  sql += monthView ? " DATEPART(year, T1.SUBMISSION)=:YEAR AND DATEPART(month, T1.SUBMISSION)=:MONTH "
                   : " SUBMISSION=:SUBMISSION ";
  sql += " ORDER BY T1.RECTYPE, T1.SUBMISSION, T1.RID";
  return sql;
}

std::vector<std::string> ExportTitles(int group) {
  std::vector<std::string> titles = {"Id εγγραφής", "Τύπος εγγραφής", "Ταυτότητα",     "Έτοιμη",      "Προς υποβολή",
                                     "Δημιουργήθηκε", "Αποστάλθηκε", "Απάντηση",      "ΜΑΡΚ",        "Απάντηση (bytes)",
                                     "Υποκ/μα",     "Είδος παρ/κού", "Σειρά",         "Α/Α",         "ΑΦΜ",
                                     "Καθ.αξία",    "Συνολ.αξία"};
  if (group == 3) {
    titles.push_back("Τύπος εσόδου");
    titles.push_back("Κατηγορία εσόδου");
  }
  // What the record is to the totals, and its amounts as the totals count them (empty when not at all).
  titles.push_back("Κατάσταση");
  titles.push_back("Καθ.αξία στα σύνολα");
  titles.push_back("Συνολ.αξία στα σύνολα");
  return titles;
}

std::string CsvField(const std::string& raw) {
  const std::string value = SpreadsheetText(raw);
  if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ';';
    line += CsvField(fields[i]);
  }
  return line + "\r\n";
}

bool WriteExport(cSQLITE3& db, const sEXPORTJOB& job, const std::string& path, std::string& error) {
  try {
    if (job.format == 2) return WriteWorkbook(db, job, path, error);
    if (job.format == 1 || job.format == kExportCsvGreek) return WriteCsv(db, job, path, error);
    error = "Σφάλμα εξαγωγής: άγνωστη μορφή " + std::to_string(job.format);
    return false;
  } catch (const std::exception& e) {
    db.finalize();
    error = std::string("Σφάλμα εξαγωγής: ") + e.what();
    return false;
  }
}

bool ExportRecordsToFile(cSQLITE3& db, const sEXPORTJOB& job, const std::string& path) {
  RefreshMarkData(db);
  RepairIsready(db, std::nullopt);
  std::string error;
  if (WriteExport(db, job, path, error)) return true;
  ShowMsgBox(error, kWarningBox);
  return false;
}
