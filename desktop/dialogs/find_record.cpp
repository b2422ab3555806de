/*
 * Turns a find request into SQL over ostrel and collects the matching record ids. FindRecords
 * first settles the cases that need no query, then lets BuildFindQuery write the text, binds its
 * values by name and steps through the rows. What the user typed reaches the database only as
 * bound values; the company ids are the part written into the text itself.
 */
#include "desktop/dialogs/find_record.h"

#include <exception>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"

// A set of agents that is present but empty would give IN () here; FindRecords returns before
// that, and any other caller has to do the same.
std::optional<sFINDQUERY> BuildFindQuery(const sFINDREQUEST& request, const std::optional<std::set<int>>& agents) {
  sFINDQUERY q;
  q.sql = "SELECT T1.RID FROM ostrel T1 ";
  // The operator's companies: ids from the database, never typed text.
  const std::string agentCondition =
      agents ? " AND T1.AGENTID IN (" + JoinIntSet(*agents, ',') + ") " : std::string();
  switch (request.kind) {
    case eFINDKIND::Id:
      // RID can stand without T1 because this case joins no other table.
      q.sql += " WHERE RID=:RID" + agentCondition;
      q.rid = TextToInt(request.id);
      break;
    case eFINDKIND::Document: {
      const std::string series(Trim(request.series)), number(Trim(request.number)), type(Trim(request.type));
      if (series.empty() && number.empty() && type.empty()) return std::nullopt;
      if (!series.empty()) q.sql += " LEFT JOIN myprop T2 ON (T2.RID=T1.RID AND T2.PNAME='invoiceHeader/series') ";
      if (!number.empty()) q.sql += " LEFT JOIN myprop T3 ON (T3.RID=T1.RID AND T3.PNAME='invoiceHeader/aa') ";
      if (!type.empty()) q.sql += " LEFT JOIN myprop T4 ON (T4.RID=T1.RID AND T4.PNAME='invoiceHeader/invoiceType') ";
      // Always true, so that whichever conditions follow can each begin with AND.
      q.sql += " WHERE 1=1 ";
      if (!series.empty()) {
        q.sql += " AND T2.PVALUE=:DOCSERIES ";
        q.textBinds.emplace_back(":DOCSERIES", series);
      }
      if (!number.empty()) {
        q.sql += " AND T3.PVALUE=:DOCAA ";
        q.textBinds.emplace_back(":DOCAA", number);
      }
      if (!type.empty()) {
        // LIKE lets the user type a pattern: 11% finds 11.1 as well as 11.2.
        q.sql += " AND T4.PVALUE LIKE :DOCTYPE ";
        q.textBinds.emplace_back(":DOCTYPE", type);
      }
      q.sql += agentCondition + " ORDER BY T1.RID";
      break;
    }
    case eFINDKIND::Mark:
      q.sql += " WHERE MARK LIKE (:MARK)" + agentCondition + " ORDER BY T1.RID";
      q.textBinds.emplace_back(":MARK", std::string(Trim(request.mark)));
      break;
    case eFINDKIND::Key:
      q.sql += " WHERE FHMKEY LIKE (:FHMKEY)" + agentCondition + " ORDER BY T1.RID";
      q.textBinds.emplace_back(":FHMKEY", std::string(Trim(request.key)));
      break;
    case eFINDKIND::None:
      return std::nullopt;
  }
  return q;
}

bool FindRecords(cSQLITE3& db, const sFINDREQUEST& request, const std::optional<std::set<int>>& agents,
                 std::vector<int>& rids) {
  rids.clear();
  // No company of the operator's: nothing to find (and no "IN ()" for the database to refuse).
  if (agents && agents->empty()) return true;
  const std::optional<sFINDQUERY> query = BuildFindQuery(request, agents);
  // Nothing to search for is a success with no records, not a failure.
  if (!query) return true;
  try {
    db.prepare(query->sql);
    if (query->rid) db.bind(":RID", *query->rid);
    for (const auto& [name, value] : query->textBinds) db.bind(name, value);
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
    return false;
  }
  // A failure part way through the rows drops those already collected, so the caller never gets a
  // partial list.
  try {
    while (db.stepQuery()) rids.push_back(TextToInt(db.getColumnTextAt(0)));
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
    rids.clear();
    return false;
  }
  return true;
}
