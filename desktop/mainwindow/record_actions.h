#pragma once
// What the record list's actions do to the selected records, without the window: queueing and
// un-queueing, reading stored answers into marks, and the selection check of a provider re-query.
// The window (TForm1) collects the selected RIDs, calls these on its connection and repaints.
//
// Every action stays inside the list's company (cRECORDLISTSTATE::AgentId): a record of another company
// that a search put into the list is passed over without a message.
#include <string>
#include <vector>

class cSQLITE3;
class cRECORDLISTSTATE;

// Queues (ready) or un-queues the records of the ids and writes the new states into the list's rows. A
// record another running process holds (a processor or a sender command's lease sending it) is left to it,
// with a warning that names it; the rest of the ids are handled.
// All of it is one transaction; the warnings are shown once it has ended, so no box holds the database.
// False when the list should not be repainted (nothing selected, or a database error).
bool SetReadyState(cSQLITE3& db, cRECORDLISTSTATE& list, const std::vector<int>& ids, bool ready);

// The warning for a record another running process (station) holds, which was left as it was.
std::string HeldElsewhereText(int rid, int station);

// Takes one record off the queue; false (after a warning) on a database error or when another running
// process holds it.
bool ClearReady(cSQLITE3& db, int rid);

// "Εμφάνιση MARK": reads the stored answers of the selected, successfully sent records of the company
// into MARK and QRURL. The number of records whose answer was read.
int ShowMarks(cSQLITE3& db, int agentId, const std::vector<int>& ids);

// "Επανάληψη λήψης MARK": the selected records without a mark that went through the provider (TAXORIG
// 2) and belong to the company, for the sending window's provider query.
std::vector<int> RegetMarkIds(cSQLITE3& db, int agentId, const std::vector<int>& ids);
