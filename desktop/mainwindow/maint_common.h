#pragma once
// What the maintenance actions of the record list share: reading a query's rows in full before the next
// statement, the company check that every action makes per record, the stored answer read into a mark,
// the new row's id from this connection's insert, and the record XML rebuilt into XMLTOSEND.
#include <exception>
#include <functional>
#include <string>
#include <vector>

class cSQLITE3;

using tMAINTROW = std::vector<std::string>;

// Every row of the prepared statement, each column as text (NULL as ""), then the statement closed.
std::vector<tMAINTROW> ReadAllRows(cSQLITE3& db, int columns);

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

// The RID of the row that the last insert on this connection made; 0 when there is none.
int LastInsertedRid(cSQLITE3& db);

// Builds the record's XML of the type and stores it in XMLTOSEND; false when the build failed.
bool RebuildXmlToSend(cSQLITE3& db, int rid, int recType);

// The warning of the forms (an OK box with the exclamation icon, on top).
void MaintWarn(const std::string& text);
// A plain message with an OK button.
void MaintInfo(const std::string& text);
// A Yes/No question; true for Yes.
bool MaintAsk(const std::string& text);

// Closes the statement and rolls back an open transaction after a failure.
void MaintCleanUp(cSQLITE3& db);
// MaintCleanUp, then the warning "Database error: <what>".
void MaintDatabaseError(cSQLITE3& db, const std::exception& e);
