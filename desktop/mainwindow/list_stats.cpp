/*
 * Counts the records of the chosen companies by month and by state (sent, waiting, refused,
 * cancelled), split into own and received, and turns the counts into an HTML table. One table of
 * SQL conditions drives both halves: each entry is run as a grouped query that fills a map from
 * month to company to counts, and the page writer walks the same entries to print a row for each.
 * The page is built from the map alone, after the database work is done. The retail functions
 * below are separate counts shown in a message box. The functions that report to the user catch
 * exceptions, finalize the shared database object and show the error text.
 */
#include "desktop/mainwindow/list_stats.h"

#include <cstdio>
#include <exception>
#include <set>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/mainwindow/list_totals.h"
#include "foundation/environ.h"
#include "records/answers.h"
#include "records/record_model.h"

tAGENTLIST AgentListFromGrid(const std::vector<std::pair<std::string, std::string>>& rows) {
  tAGENTLIST agents;
  for (const auto& [id, name] : rows) agents.emplace(IntFromText(id), name);
  return agents;
}

namespace {

// The three counts of a month: the condition of each and its own and received fields.
struct sCOUNTKIND {
  // SQL placed after an "AND" in the query of ReadCounts, so an OR at its top level needs its own
  // parentheses.
  const char* condition;
  const char* title;
  const char* css;
  // Pointers to members, so that ReadCounts and CountRow serve every kind with the same code.
  int cDATA2::*own;
  int cDATA2::*received;
};
// A record without a mark that the platform answered refused it (RETVAL 101 keeps a provider's state while
// its answer is still awaited); requests and their answers are neither. The same test as the record list's.
// A sale cancelled by a platform cancellation of its mark or by a device's cancelling document linked to it
// counts as cancelled only; a device's cancelling document (an XFLAG) is left out where it is linked to its
// sale and counts as the cancelled sale where it is not, unless that sale is counted through its platform
// cancellation (ReadStatistics leaves such documents out).
#define QB_CANCELLED_SALE                                                                                     \
  "(ISNULL(RECTYPE, 0) = 1 AND XFLAG IS NULL AND (EXISTS (SELECT 1 FROM ostrel C WHERE C.AGENTID=ostrel.AGENTID " \
  "AND C.RECTYPE=6 AND LEN(ostrel.MARK) > 0 AND C.XMLTOSEND=ostrel.MARK) OR EXISTS (SELECT 1 FROM ostrel C "     \
  "WHERE C.AGENTID=ostrel.AGENTID AND C.RECTYPE=1 AND C.XFLAG=ostrel.RID)))"
// The outer row's columns are written with "ostrel." because a bare name inside the subquery would
// mean S. An XFLAG of -2 fails "ostrel.XFLAG > 0", so no sale is found and the document is
// unlinked; an XFLAG of 12 is linked when the same company has record 12 of type 1.
#define QB_UNLINKED_CANCELLING                                                                                \
  "(ISNULL(RECTYPE, 0) = 1 AND XFLAG IS NOT NULL AND NOT EXISTS (SELECT 1 FROM ostrel S WHERE ostrel.XFLAG > 0 " \
  "AND S.RID=ostrel.XFLAG AND S.AGENTID=ostrel.AGENTID AND S.RECTYPE=1))"
// Ends in AND, so a condition must follow it. It drops type 1 records with an XFLAG whether linked
// or not; the unlinked ones come back only through the last kind.
#define QB_NOT_CANCELLED "NOT " QB_CANCELLED_SALE " AND (ISNULL(RECTYPE, 0) <> 1 OR XFLAG IS NULL) AND "
// The order here is the order of the rows in the page. The conditions must not overlap, or the
// month's total would count a record twice. An unmarked, uncancelled sale with ISREADY 0, an
// answer of 8 characters and RETVAL 1 is refused; with RETVAL 101, or with ISREADY 7, it is
// waiting.
constexpr sCOUNTKIND kCountKinds[] = {
    {QB_NOT_CANCELLED "LEN(MARK) > 0", "Απεσταλμένα", "num green", &cDATA2::ownSent, &cDATA2::receivedSent},
    {QB_NOT_CANCELLED "(MARK IS NULL OR LEN(MARK)=0) AND (RECTYPE NOT IN (1, 2, 3, 6) OR ISNULL(ISREADY, 0) <> 0 OR "
                      "ISNULL(LEN(RETDATA), 0) = 0 OR ISNULL(RETVAL, 0) = 101)",
     "Σε αναμονή", "num errordata", &cDATA2::ownWaiting, &cDATA2::receivedWaiting},
    {QB_NOT_CANCELLED "(MARK IS NULL OR LEN(MARK)=0) AND RECTYPE IN (1, 2, 3, 6) AND ISNULL(ISREADY, 0) = 0 AND "
                      "ISNULL(LEN(RETDATA), 0) > 0 AND ISNULL(RETVAL, 0) <> 101",
     "Απορρίφθηκαν", "num err", &cDATA2::ownRefused, &cDATA2::receivedRefused},
    {"(" QB_CANCELLED_SALE " OR " QB_UNLINKED_CANCELLING ")", "Ακυρωμένα", "num err",
     &cDATA2::ownCancelled, &cDATA2::receivedCancelled},
};
#undef QB_CANCELLED_SALE
#undef QB_UNLINKED_CANCELLING
#undef QB_NOT_CANCELLED

// Reads one of the counts into the map.
void ReadCounts(cSQLITE3& db, const std::string& ids, const sCOUNTKIND& kind, const std::string& exclude,
                tMONTHSTATS& stats) {
  DbCheck(db, db.prepare(std::string("SELECT AGENTID, DATEPART(year, SUBMISSION) AS YEAR, DATEPART(month, "
                                     "SUBMISSION) AS MONTH,  OWNOTHER, COUNT(*) AS N1 FROM ostrel  WHERE AGENTID IN (") +
                         ids + ") AND " + kind.condition + exclude +
                         "  GROUP BY AGENTID, DATEPART(year, SUBMISSION), DATEPART(month, SUBMISSION), OWNOTHER"));
  while (DbNextRow(db)) {
    const int agent = IntFromText(db.getColumnText("AGENTID"));
    // March 2024 becomes 202403, one number that sorts by date and that BuildStatisticsPage splits
    // again.
    const int key = IntFromText(db.getColumnText("YEAR")) * 100 + IntFromText(db.getColumnText("MONTH"));
    const int n = IntFromText(db.getColumnText("N1"));
    // Creates the month and the company on first use, so a month is in the map only if some kind
    // found a record in it.
    cDATA2& counts = stats[key][agent];
    // Any OWNOTHER but 1 counts as received. Several groups of the query may therefore land on the
    // same field, which is why the count is added and not assigned.
    counts.*(IntFromText(db.getColumnText("OWNOTHER")) == 1 ? kind.own : kind.received) += n;
  }
  db.finalize();
}

// A company's count in the sent or waiting row: empty unless above 0.
std::string Count(int n) { return n > 0 ? std::to_string(n) : std::string(); }

// Writes the cells after the row's title and closes the row, which the caller has opened. A
// company's zero is left blank, but the two sums at the end are printed even when 0.
void CountRow(std::string& page, const sCOUNTKIND& kind, const tAGENTLIST& agents,
              const std::map<int, cDATA2>& month) {
  const char* css = kind.css;
  int own = 0, received = 0;
  for (const auto& [id, name] : agents) {
    const auto it = month.find(id);
    // A company without records in the month still needs its two cells, or the later columns would
    // shift left.
    const cDATA2 d = it == month.end() ? cDATA2() : it->second;
    const int o = d.*kind.own, r = d.*kind.received;
    own += o;
    received += r;
    page += std::string("<td class=\"") + css + "\">" + Count(o) + "</td><td class=\"" + css + "\">" + Count(r) +
            "</td>";
  }
  page += std::string("<td class=\"") + css + "\">" + std::to_string(own) + "</td><td class=\"" + css + "\">" +
          std::to_string(received) + "</td></tr>";
}

}  // namespace

// Adds to what the map already holds, so the caller passes an empty one; a second call on the same
// map would double the counts.
void ReadStatistics(cSQLITE3& db, const tAGENTLIST& agents, tMONTHSTATS& stats) {
  // No company: nothing to count (an empty IN list is not SQL).
  if (agents.empty()) return;
  std::string ids;
  for (const auto& [id, name] : agents) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  // A cancelling document standing for a sale the platform cancelled too: the sale is counted once, itself.
  std::set<int> agentIds;
  for (const auto& [id, name] : agents) agentIds.insert(id);
  // Records 12 and 15 give " AND RID NOT IN (12,15)"; with none the text stays empty and the query
  // is unchanged.
  std::string exclude;
  for (const int rid : UnlinkedCancellingOfPlatformCancelledSales(db, agentIds))
    exclude += (exclude.empty() ? " AND RID NOT IN (" : ",") + std::to_string(rid);
  if (!exclude.empty()) exclude += ")";
  for (const sCOUNTKIND& kind : kCountKinds) ReadCounts(db, ids, kind, exclude, stats);
}

std::string BuildStatisticsPage(const tAGENTLIST& agents, const tMONTHSTATS& stats, const std::string& installDir) {
  std::string page = ReportPageHead(installDir);
  page += "</head><body><h4>Σύνολα εγγραφών</h4><table class=\"stack\"><col span=2>";
  for (std::size_t i = 0; i < agents.size(); ++i)
    page += i % 2 == 0 ? "<col span=2>" : "<col span=2 style=\"background-color:#F6F6F6;\">";
  page += "<thead><tr><td rowspan=2>Μήνας</td><td rowspan=2>Εγγραφές</td>";
  for (const auto& [id, name] : agents)
    page += "<td colspan=2>Εταιρία #" + std::to_string(id) + " " + HtmlText(name) + "</td>";
  page += "<td colspan=2>Σύνολο</td></tr><tr>";
  for (std::size_t i = 0; i < agents.size(); ++i) page += "<td>Ίδια έκδοση</td><td>Τρίτων</td>";
  page += "</tr></thead><tbody>";
  for (const auto& [key, month] : stats) {
    char label[32];
    std::snprintf(label, sizeof label, "%02d/%04d", key % 100, key / 100);
    // The month's cell spans a row for each kind and the total row, 4 + 1 = 5; a kind added to the
    // table widens it by itself.
    page += std::string("<tr><td rowspan=") + std::to_string(std::size(kCountKinds) + 1) + " class=\"nowrap\">" +
            label + "</td>";
    for (const sCOUNTKIND& kind : kCountKinds) {
      // The first kind continues the row that the month's cell opened; the others start their own.
      if (&kind != kCountKinds) page += "<tr>";
      page += std::string("<td>") + kind.title + "</td>";
      CountRow(page, kind, agents, month);
    }
    page += "<tr><td>Σύνολο</td>";
    int own = 0, received = 0;
    for (const auto& [id, name] : agents) {
      const auto it = month.find(id);
      if (it == month.end()) {
        page += "<td colspan=2 class=\"num tot\"></td>";
        continue;
      }
      const cDATA2& d = it->second;
      own += d.OwnAll();
      received += d.ReceivedAll();
      page += "<td class=\"num tot\">" + std::to_string(d.OwnAll()) + "</td><td class=\"num tot\">" +
              std::to_string(d.ReceivedAll()) + "</td>";
    }
    page += "<td class=\"num tot vtot\">" + std::to_string(own) + "</td><td class=\"num tot vtot\">" +
            std::to_string(received) + "</td></tr>";
  }
  page += "</tbody></table></body></html>";
  return page;
}

// The page is assigned only on success; on failure the caller's text is untouched.
bool MakeStatisticsPage(cSQLITE3& db, const tAGENTLIST& agents, std::string& page) {
  tMONTHSTATS stats;
  try {
    // Must come before the counts, whose conditions depend on MARK.
    RefreshMarkData(db);
    ReadStatistics(db, agents, stats);
  } catch (const std::exception& e) {
    // An exception skips the finalize in ReadCounts, so an open statement is released here.
    db.finalize();
    ShowMsgBox(e.what(), kWarningBox);
    return false;
  }
  page = BuildStatisticsPage(agents, stats, Env().InstallDir);
  return true;
}

// Covers all companies and periods. The condition on PVALUE also drops records without an invoice
// type, despite the LEFT JOIN; "11.4" matches, "1.1" does not.
void CountRetailDocuments(cSQLITE3& db, int& submitted, int& notSubmitted) {
  const auto count = [&db](const char* markCondition) {
    DbCheck(db, db.prepare(std::string("SELECT COUNT(*) FROM ostrel T1  LEFT JOIN myprop T2 ON (T2.RID=T1.RID AND "
                                       "T2.PNAME='invoiceHeader/invoiceType')  WHERE T1.MARK ") +
                           markCondition + " AND T2.PVALUE LIKE '11.%' "));
    const int n = DbNextRow(db) ? IntFromText(db.getColumnTextAt(0)) : 0;
    // Releases the statement before the second count prepares its own on the same object.
    db.finalize();
    return n;
  };
  submitted = count("IS NOT NULL");
  notSubmitted = count("IS NULL");
}

void ShowRetailCounts(cSQLITE3& db) {
  int submitted = 0, notSubmitted = 0;
  try {
    RefreshMarkData(db);
    CountRetailDocuments(db, submitted, notSubmitted);
  } catch (const std::exception& e) {
    db.finalize();
    ShowMsgBox(e.what(), kWarningBox);
    return;
  }
  // Greek letters take two bytes in UTF-8: the fixed text is 71 bytes and two numbers add at most
  // 22, so 160 is enough.
  char text[160];
  std::snprintf(text, sizeof text, "Λιανική: υποβλήθηκαν %d, δεν υποβλήθηκαν %d", submitted, notSubmitted);
  ShowMsgBox(text, kWarningBox);
}

void ShowRetailSummaryCount(cSQLITE3& db) {
  std::string count;
  try {
    DbCheck(db, db.prepare("SELECT COUNT(*) FROM mylianiki"));
    count = DbNextRow(db) ? db.getColumnTextAt(0) : "0";
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    ShowMsgBox(e.what(), kWarningBox);
    return;
  }
  ShowMsgBox(CountText(TextToInt(count), "εγγραφή", "εγγραφές"), kWarningBox);
}
