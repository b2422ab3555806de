/*
 * Runs the record list's queries on one connection and keeps their rows in RecList. A reload
 * empties the old rows, refreshes the answers in the database, then prepares, binds and steps the
 * select to its end. Document fields come separately, for the rows asked for, and are matched to
 * RecList by RID. Each list read holds a busy counter, which makes LoadProperties refuse until the
 * read is over. Database errors end in a warning box and, where the method returns a result, in
 * false.
 */
#include "desktop/mainwindow/record_list_state.h"

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_map>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/profiler.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/queueing.h"

namespace {

void DatabaseWarning(const std::exception& e) { ShowMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what(), kWarningBox); }


}  // namespace

// Zero padding makes the text sort in date order and match the form bound to :SUBMISSION and
// :FROMDATE.
std::string sLISTDATE::Text() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

// Goes through a plain day count, so month ends and leap days come out right: 365 days before
// 2024-06-01 is 2023-06-02, as 29 February lies between.
sLISTDATE sLISTDATE::DaysBefore(int days) const {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{year_month_day{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                                                   std::chrono::day{unsigned(day)}}} - std::chrono::days{days}};
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

void cRECORDLISTSTATE::ReadRows(std::deque<cMYRECLIST>& rows) {
  while (db_->stepQuery()) rows.emplace_back(*db_);
}

// Must run before the list select is prepared, so that the rows show what these two calls wrote.
// Exceptions pass to the caller's try block.
void cRECORDLISTSTATE::RefreshAnswers() {
  RefreshMarkData(*db_);
  RepairIsready(*db_, std::nullopt);
}

// The MARK filters test only for NULL, so a stored '0' would count as marked. A failure here only
// warns, and the reload goes on.
void cRECORDLISTSTATE::ClearZeroMarks() {
  try {
    db_->exec("UPDATE ostrel SET MARK=NULL WHERE MARK='0' ");
  } catch (const std::exception& e) {
    DatabaseWarning(e);
  }
}

// When the company is not found, AgentCafm and AgentOstrelDev keep their earlier values, so
// callers must stop on false.
bool cRECORDLISTSTATE::ReloadAgentUnitCredentials() {
  try {
    db_->prepare("SELECT CAFM, OSTRELDEV FROM myagent WHERE AGENTID=:AGENTID");
    db_->bind(":AGENTID", AgentId);
    if (!db_->stepQuery()) {
      ShowMsgBox("Η εταιρία δεν βρέθηκε στη βάση δεδομένων!", kWarningBox);
      return false;
    }
    std::string cafm = db_->getColumnText("CAFM");
    while (!cafm.empty() && cafm.back() == ' ') cafm.pop_back();
    AgentCafm = cafm;
    AgentOstrelDev = TextToInt(db_->getColumnText("OSTRELDEV"));
    // Steps the statement to its end before the connection is used for the next one.
    while (db_->stepQuery()) {
    }
    return true;
  } catch (const std::exception& e) {
    ShowMsgBox(std::string("TForm1::ReloadAgentUnitCredentials: Database error: ") + e.what(), kWarningBox);
    return false;
  }
}

bool cRECORDLISTSTATE::ReloadRecordList(bool full, const sLISTDATE& date) {
  cPROFILER profiler("TForm1::ReloadRecordList");
  sBUSY busy(busy_);
  // Cleared before the first possible exit, so a missing connection or company leaves an empty
  // list, not the previous one.
  RecList.clear();
  RecListTotal.clear();
  if (!db_) return false;
  if (full) {
    ClearZeroMarks();
    if (!ReloadAgentUnitCredentials()) return false;
  }
  // Shared by the list and count queries, which name the same parameters; each prepare needs its
  // own binding. The branch must follow the one in PeriodCondition.
  auto bindAll = [&] {
    db_->bind(":AGENTID", AgentId);
    db_->bind(":OWNOTHER", OwnOther);
    if (Filter.ShowRecModel == 1) {
      db_->bind(":YEAR", date.year);
      db_->bind(":MONTH", date.month);
    } else {
      db_->bind(":SUBMISSION", date.Text());
    }
  };
  try {
    RefreshAnswers();
    db_->prepare(BuildRecordListSql(Filter));
    bindAll();
    ReadRows(RecList);
    // Without a MARK filter the rows are already the whole, and RecListTotal stays empty to say
    // so.
    if (Filter.FilterMark != 0) {
      db_->prepare(BuildRecordCountSql(Filter));
      bindAll();
      if (db_->stepQuery()) RecListTotal = db_->getColumnTextAt(0);
      while (db_->stepQuery()) {
      }
    }
  } catch (const std::exception& e) {
    DatabaseWarning(e);
    // Drops rows read before the failure, so a partial list is not taken for the full one.
    RecList.clear();
    RecListTotal.clear();
    return false;
  }
  return true;
}

// Ignores Filter and OwnOther: the query fixes the side itself and takes just the company and the
// starting date.
bool cRECORDLISTSTATE::ReloadCanList(const sLISTDATE& today) {
  cPROFILER profiler("TForm1::ReloadCanList");
  sBUSY busy(busy_);
  RecList.clear();
  RecListTotal.clear();
  if (!db_ || !ReloadAgentUnitCredentials()) return false;
  try {
    RefreshAnswers();
    const std::string from = today.DaysBefore(365).Text();
    db_->prepare(BuildCanListSql());
    db_->bind(":AGENTID", AgentId);
    db_->bind(":FROMDATE", from);
    ReadRows(RecList);
  } catch (const std::exception& e) {
    DatabaseWarning(e);
    RecList.clear();
    return false;
  }
  return true;
}

// Expects at least one row, with valid RecList indexes; both callers check this. The counters go
// up before the reads, so a failed read is counted too.
void cRECORDLISTSTATE::ReadDocumentFields(const std::vector<int>& rows) {
  ++propertyReads_;
  propertyRowsAsked_ += static_cast<int>(rows.size());
  // The rows asked for by RID; the first row wins when a RID appears twice.
  std::unordered_map<int, int> rowOf;
  std::vector<int> rids;
  for (const int row : rows) {
    // A repeated RID is not inserted again, which also keeps it out of the id list sent to the
    // database.
    if (rowOf.emplace(RecList[row].RID, row).second) rids.push_back(RecList[row].RID);
  }
  auto rowOfCurrent = [&]() -> cMYRECLIST* {
    const auto found = rowOf.find(TextToInt(db_->getColumnText("RID")));
    return found == rowOf.end() ? nullptr : &RecList[found->second];
  };
  db_->prepare(BuildPropertiesSql(rids));
  // Each result row carries one property, so a record is filled over several steps.
  while (db_->stepQuery()) {
    if (cMYRECLIST* row = rowOfCurrent()) row->SetProperty(db_->getColumnText("PNAME"), db_->getColumnText("PVALUE"));
  }
  db_->prepare(BuildLineCountSql(rids));
  while (db_->stepQuery()) {
    if (cMYRECLIST* row = rowOfCurrent()) row->LineCount = TextToInt(db_->getColumnText("N1"));
  }
}

bool cRECORDLISTSTATE::LoadRecordFound(const std::vector<int>& rids) {
  cPROFILER profiler("TForm1::LoadRecordFound");
  sBUSY busy(busy_);
  RecList.clear();
  RecListTotal.clear();
  // No ids is a successful empty result, and returning here keeps an empty IN list out of the SQL.
  if (rids.empty()) return true;
  if (!db_ || !ReloadAgentUnitCredentials()) return false;
  try {
    RefreshAnswers();
    db_->prepare(BuildFoundRecordsSql(rids));
    ReadRows(RecList);
    std::vector<int> rows(RecList.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
    if (!rows.empty()) ReadDocumentFields(rows);
  } catch (const std::exception& e) {
    DatabaseWarning(e);
    return false;
  }
  return true;
}

// The range may overrun the list on both sides and is cut to it. Rows already loaded are skipped:
// with ten documents and 2 to 4 read, asking for 0 to 100 reads the other seven.
bool cRECORDLISTSTATE::LoadProperties(int first, int last) {
  if (Busy() || !db_) return false;
  sBUSY busy(busy_);
  std::vector<int> rows;
  for (int i = std::max(first, 0); i <= last && i < static_cast<int>(RecList.size()); ++i) {
    if (!RecList[i].PropsLoaded) rows.push_back(i);
  }
  if (rows.empty()) return true;
  try {
    ReadDocumentFields(rows);
  } catch (const std::exception& e) {
    DatabaseWarning(e);
    return false;
  }
  return true;
}

int cRECORDLISTSTATE::FindRow(int rid) const {
  for (std::size_t i = 0; i < RecList.size(); ++i) {
    if (RecList[i].RID == rid) return static_cast<int>(i);
  }
  return -1;
}

std::string cRECORDLISTSTATE::RecordCountText() const {
  // The noun goes with the number read last: "1 εγγραφή", "1/40 εγγραφές".
  const long long last = RecListTotal.empty() ? static_cast<long long>(RecList.size()) : TextToInt(RecListTotal);
  std::string text = std::to_string(RecList.size());
  if (!RecListTotal.empty()) text += "/" + RecListTotal;
  return text + (last == 1 ? " εγγραφή" : " εγγραφές");
}

// Applies the type, ready and MARK filters but no period, and leaves RecList alone. Answers are
// not refreshed first, so the counts reflect the table as it stands.
bool cRECORDLISTSTATE::PeriodCounts(std::vector<std::pair<std::string, std::string>>& rows) {
  sBUSY busy(busy_);
  rows.clear();
  try {
    db_->prepare(BuildPeriodFinderSql(Filter));
    db_->bind(":AGENTID", AgentId);
    db_->bind(":OWNOTHER", OwnOther);
    while (db_->stepQuery()) {
      std::string caption = db_->getColumnTextAt(0);
      // The query returns months as "2024-03" and days as "05-03-2024"; they become "03/2024" and
      // "05/03/2024", forms PeriodCaptionToDate can read back.
      if (Filter.ShowRecModel == 1) caption = MonthCaption(caption);
      else std::replace(caption.begin(), caption.end(), '-', '/');  // dd/mm/yyyy, as every date shown
      rows.emplace_back(caption, db_->getColumnText("NREC"));
    }
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
    rows.clear();
    return false;
  }
  return true;
}
