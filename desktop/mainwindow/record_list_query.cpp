/*
 * Composes SQL text over ostrel and myprop without running it. Agent, side and dates stay named
 * parameters for the caller to bind, while filter choices and record ids are written into the
 * text. The optional conditions come back empty or with their own leading AND, so they can be
 * chained in a row; the period condition has none, and the builders put it right after an AND. The
 * caption functions turn a finder month into its shown form and a shown caption back into a date.
 */
#include "desktop/mainwindow/record_list_query.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/str_split.h"

const char* const kRecListSelect =
    "SELECT T1.RID, T1.RECTYPE, T1.FHMKEY, T1.ISREADY, CONVERT(VARCHAR, T1.SUBMISSION, 120) AS  SUBMISSION, "
    "CONVERT(VARCHAR, T1.CREDAYTIME, 120) AS CREDAYTIME, T1.XFLAG, T1.TAXORIG,  CONVERT(VARCHAR, T1.FIRSTSENT, "
    "120) AS FIRSTSENT,  CONVERT(VARCHAR, T1.LASTSENT, 120) AS LASTSENT, T1.RETVAL, T1.MARK, LEN(T1.RETDATA) AS  "
    "DATALEN FROM ostrel T1 ";

// Six or more chosen types drop the condition altogether, so records of other types, such as 12,
// are then listed too. With {1} it narrows to RECTYPE IN (1).
std::string TypeCondition(const sRECLISTFILTER& filter) {
  if (filter.RecTypes.size() >= 6) return {};
  return " AND RECTYPE IN (" + JoinIntSet(filter.RecTypes, ',') + ") ";
}

namespace {
// Any choice other than 0 and 1 falls to IS NULL, so callers must keep to 0, 1 and 2.
std::string NullCondition(const char* column, int choice) {
  if (choice == 0) return {};
  return std::string(" AND ") + column + (choice == 1 ? " IS NOT NULL " : " IS NULL ");
}
}  // namespace

std::string ReadyCondition(const sRECLISTFILTER& filter) { return NullCondition("ISREADY", filter.FilterReady); }

std::string MarkCondition(const sRECLISTFILTER& filter) { return NullCondition("MARK", filter.FilterMark); }

// The caller must bind to match the same ShowRecModel: :YEAR and :MONTH for 1, :SUBMISSION
// otherwise.
std::string PeriodCondition(const sRECLISTFILTER& filter) {
  return filter.ShowRecModel == 1 ? " DATEPART(year, SUBMISSION)=:YEAR AND DATEPART(month, SUBMISSION)=:MONTH "
                                  : " SUBMISSION=:SUBMISSION ";
}

std::string BuildRecordListSql(const sRECLISTFILTER& filter) {
  return std::string(kRecListSelect) + "WHERE AGENTID=:AGENTID AND OWNOTHER=:OWNOTHER AND " +
         PeriodCondition(filter) + TypeCondition(filter) + ReadyCondition(filter) + MarkCondition(filter) +
         " ORDER BY RECTYPE, CREDAYTIME, RID";
}

// Leaves MarkCondition out on purpose: with a MARK filter the list may hold 12 rows while this
// gives the 40 they were picked from.
std::string BuildRecordCountSql(const sRECLISTFILTER& filter) {
  return "SELECT COUNT(*) FROM ostrel T1 WHERE AGENTID=:AGENTID AND OWNOTHER=:OWNOTHER AND " +
         PeriodCondition(filter) + TypeCondition(filter) + ReadyCondition(filter);
}

// VARCHAR(7) cuts the style 120 text after the month, "2024-03", which also sorts by date. Style
// 105 gives day first, "05-03-2024", so the day view orders by the style 120 text instead.
std::string BuildPeriodFinderSql(const sRECLISTFILTER& filter) {
  const std::string conditions = TypeCondition(filter) + ReadyCondition(filter) + MarkCondition(filter);
  if (filter.ShowRecModel == 1) {
    return "SELECT CONVERT(VARCHAR(7), SUBMISSION, 120) AS YM, COUNT(*) AS NREC FROM ostrel  WHERE "
           "AGENTID=:AGENTID AND OWNOTHER=:OWNOTHER " +
           conditions + " GROUP BY CONVERT(VARCHAR(7), SUBMISSION, 120)  ORDER BY YM DESC";
  }
  return "SELECT CONVERT(VARCHAR, SUBMISSION, 105) AS SUBMISSION, COUNT(*) AS NREC FROM ostrel  WHERE "
         "AGENTID=:AGENTID AND OWNOTHER=:OWNOTHER " +
         conditions + " GROUP BY SUBMISSION  ORDER BY CONVERT(VARCHAR, SUBMISSION, 120) DESC";
}

std::string MonthCaption(const std::string& ym) {
  const cANSISTRSPLIT parts(ym, "-", 2);
  return parts.Item(1) + "/" + parts.Item(0);
}

namespace {
// Empty text or trailing characters give 0, as "12x" does, and ValidDate then refuses the date
// because no part of it may be 0.
int ToInt(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return (text.empty() || *end != '\0') ? 0 : static_cast<int>(value);
}
bool ValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}
}  // namespace

// year, month and day are written only on success, so a refused caption leaves the caller's values
// as they were. A month caption gives the first: "03/2024" becomes 2024, 3, 1.
bool PeriodCaptionToDate(const std::string& caption, int showRecModel, int& year, int& month, int& day) {
  // Shown as "03/2024" and "29/02/2024"; the dashes of earlier captions read the same.
  std::string slashed = caption;
  std::replace(slashed.begin(), slashed.end(), '-', '/');
  const cANSISTRSPLIT parts(slashed, "/", 3);
  int y, m, d;
  if (showRecModel == 1) {
    d = 1;
    m = ToInt(parts.Item(0));
    y = ToInt(parts.Item(1));
  } else {
    d = ToInt(parts.Item(0));
    m = ToInt(parts.Item(1));
    y = ToInt(parts.Item(2));
  }
  if (!ValidDate(y, m, d)) return false;
  year = y;
  month = m;
  day = d;
  return true;
}

// C2 is the record T1 points to through XFLAG, and C3 a type 6 record of the same company whose
// XMLTOSEND holds C2's MARK. Keeping only rows where C3.RID is NULL leaves the uncovered ones. If
// C2 has no MARK the comparison matches nothing, so T1 stays listed.
std::string BuildCanListSql() {
  return std::string(kRecListSelect) +
         " LEFT JOIN ostrel C2 ON C2.RID=T1.XFLAG  LEFT JOIN ostrel C3 ON (C3.AGENTID=C2.AGENTID AND "
         "C3.OWNOTHER=1 AND  C3.RECTYPE=6 AND C3.XMLTOSEND=C2.MARK)  WHERE T1.AGENTID=:AGENTID AND "
         "T1.OWNOTHER=1 AND T1.SUBMISSION>=:FROMDATE AND T1.MARK IS NULL AND  T1.XFLAG IS NOT NULL AND C3.RID IS "
         "NULL  ORDER BY T1.RID";
}

std::string BuildFoundRecordsSql(const std::vector<int>& rids) {
  return std::string(kRecListSelect) + " WHERE T1.RID IN (" + JoinInts(rids, ',') + ")  ORDER BY T1.RID";
}

std::string BuildPropertiesSql(const std::vector<int>& rids) {
  return "SELECT RID, PNAME, PVALUE FROM myprop WHERE RID IN ( " + JoinInts(rids, ',') +
         ")  AND PNAME IN ('invoiceHeader/series', 'invoiceHeader/aa',  'invoiceSummary/totalGrossValue', "
         "'invoiceHeader/invoiceType', 'issuer/branch',  'counterpart/vatNumber')";
}

// Grouping by RID returns no row for a record without matching lines, so its count is not set from
// here.
std::string BuildLineCountSql(const std::vector<int>& rids) {
  return "SELECT RID, COUNT(*) AS N1 FROM myprop WHERE RID IN ( " + JoinInts(rids, ',') +
         ")  AND PNAME LIKE  'invoiceDetails%/lineNumber' GROUP BY RID";
}
