#pragma once
// What the maintenance actions of the record list share: reading a query's rows in full before the next
// statement, the company check that every action makes per record, the stored answer read into a mark,
// the check of an accepted invoice, the look for its cancellation, the new row's id from this connection's
// insert, the record XML rebuilt into XMLTOSEND, and the boxes.
#include <exception>
#include <functional>
#include <string>
#include <vector>

class cSQLITE3;

using tMAINTROW = std::vector<std::string>;

// Every row of the prepared statement, each column as text (NULL as ""), then the statement closed.
std::vector<tMAINTROW> ReadAllRows(cSQLITE3& db, int columns);
// Runs a statement whose one parameter is :RID; a failure throws.
void ExecForRecord(cSQLITE3& db, const std::string& sql, int rid);
// The record's AGENTID, RECTYPE, MARK, FHMKEY, RETVAL and RETDATA; no row when it is gone.
std::vector<tMAINTROW> ReadRecordHead(cSQLITE3& db, int rid);

// The common check of one record: false (after the agent warning) when it belongs to another company;
// otherwise, when it has no mark but a stored answer, that answer is read and a mark found in it is
// stored in the record and put into mark.
bool CheckRecordAndMark(cSQLITE3& db, int agentId, int rid, int rowAgentId, int recType, std::string& mark,
                        const std::string& retdata);

// The common check over rows of (RID, AGENTID, RECTYPE, MARK, RETVAL, RETDATA): the ids of the company's
// records whose mark is still empty, in row order. A marked record is warned about with refusal(rid), or
// kept as well when refusal is empty.
std::vector<int> UnmarkedRecords(cSQLITE3& db, int agentId, const std::vector<tMAINTROW>& rows,
                                 const std::function<std::string(int rid)>& refusal);

// Runs the query (those six columns) and UnmarkedRecords on its rows; none gives the warning
// "Δεν βρέθηκαν (κατάλληλες) εγγραφές!".
std::vector<int> CollectUnmarked(cSQLITE3& db, int agentId, const std::string& sql,
                                 const std::function<std::string(int rid)>& refusal);

// The ids less those set aside as sent without an answer: such a document may be at the platform as it was
// sent, so a correction is refused with its reason (one warning naming them). Raises on a database error.
std::vector<int> WithoutSetAside(cSQLITE3& db, const std::vector<int>& ids);

// The refusals of AcceptedInvoiceRefusal that name the action, each as shown.
struct sINVOICECHECKTEXTS {
  const char* onlyInvoice;  // the record is not an invoice (type 1)
  const char* notAccepted;  // its answer is not an acceptance
  const char* noMark;       // the accepted answer gives no mark
};

// The check before a record is made from an accepted invoice of the company: the text of the refusal, or ""
// when it may go ahead; then mark holds the invoice's mark (read from its stored answer, and stored in it,
// when the record had none).
std::string AcceptedInvoiceRefusal(cSQLITE3& db, int agentId, int rid, const sINVOICECHECKTEXTS& texts,
                                   std::string& mark);

// Whether the company has a cancellation (type 6) of the mark; the caller holds the mark's key lock.
bool CancellationExists(cSQLITE3& db, int agentId, const std::string& mark);

// The RID of the row that the last insert on this connection made; 0 when there is none.
int LastInsertedRid(cSQLITE3& db);

// Builds the record's XML of the type and stores it in XMLTOSEND; false when the build failed.
bool RebuildXmlToSend(cSQLITE3& db, int rid, int recType);

// The warning of the forms (an OK box with the exclamation icon, on top).
void MaintWarn(const std::string& text);
// A plain message with an OK button.
void MaintInfo(const std::string& text);

// Closes the statement and rolls back an open transaction after a failure.
void MaintCleanUp(cSQLITE3& db);
// MaintCleanUp, then the warning "Database error: <what>".
void MaintDatabaseError(cSQLITE3& db, const std::exception& e);
