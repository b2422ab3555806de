#pragma once
// The SQL texts of the record list: the list query composed from the side, the period view and the
// filters, the count without the MARK filter, the period finder's counts, the cancellations list, the
// records found by id and the two queries of the document fields shown per row.
#include <set>
#include <string>
#include <vector>

struct sRECLISTFILTER {
  std::set<int> RecTypes{1, 2, 3, 4, 5, 6};
  int FilterReady = 0;   // 0 all, 1 queued only, 2 unqueued only
  int FilterMark = 0;    // 0 all, 1 with a MARK only, 2 without
  int ShowRecModel = 1;  // 1 a calendar month, 0 one day
};

// " AND RECTYPE IN (...) " (fewer than six types only), the ready and the MARK conditions.
std::string TypeCondition(const sRECLISTFILTER& filter);
std::string ReadyCondition(const sRECLISTFILTER& filter);
std::string MarkCondition(const sRECLISTFILTER& filter);
// The month or day condition on SUBMISSION (:YEAR and :MONTH, or :SUBMISSION).
std::string PeriodCondition(const sRECLISTFILTER& filter);

// The list query; binds :AGENTID, :OWNOTHER and the period's parameters.
std::string BuildRecordListSql(const sRECLISTFILTER& filter);
// The same records counted without the MARK condition.
std::string BuildRecordCountSql(const sRECLISTFILTER& filter);
// Records per month (YM) or per day (SUBMISSION) with NREC, newest first; binds :AGENTID and :OWNOTHER.
std::string BuildPeriodFinderSql(const sRECLISTFILTER& filter);
// A finder caption ("MM-YYYY" or "DD-MM-YYYY") back to a date; false when it names no valid date.
bool PeriodCaptionToDate(const std::string& caption, int showRecModel, int& year, int& month, int& day);
// "YYYY-MM" to "MM-YYYY".
std::string MonthCaption(const std::string& ym);

// The column list every list query reads.
extern const char* const kRecListSelect;
// Own unsent records of the last year pointing to a record that no cancellation covers yet; binds
// :AGENTID and :FROMDATE.
std::string BuildCanListSql();
// The records of the given ids, in RID order.
std::string BuildFoundRecordsSql(const std::vector<int>& rids);
// The six document fields and the line counts of the given records.
std::string BuildPropertiesSql(const std::vector<int>& rids);
std::string BuildLineCountSql(const std::vector<int>& rids);
