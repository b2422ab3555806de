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
// with a warning that names it; the rest of the ids are handled. Before a record set aside as sent without
// an answer is queued, the operator is asked (No the default): the platform may hold it already, and sent
// again it may be registered twice. No leaves it set aside.
// All of it is one transaction; the questions are asked before it and the warnings shown once it has ended,
// so no box holds the database. False when the list should not be repainted (nothing selected, or a
// database error).
bool SetReadyState(cSQLITE3& db, cRECORDLISTSTATE& list, const std::vector<int>& ids, bool ready);

// What a person looks a record's document up by on the platform: its type, series, number, date and gross
// value ("11.1 Απόδειξη Λιανικής Πώλησης, σειρά 0, α/α 41, 30/11/2026, συνολική αξία 1.395,74"), each only as
// far as the record holds it. Raises on a database error.
std::string DocumentLookupText(cSQLITE3& db, int rid);

// The question asked before a record set aside as sent without an answer is queued again; document is its
// DocumentLookupText.
std::string ResendTriedQuestion(int rid, const std::string& key, const std::string& document);

// The records of the company set aside as sent without an answer (their mark, if the platform gave one, is
// unknown) and not queued again, in RID order; raises on a database error.
std::vector<int> TriedNoAnswerIds(cSQLITE3& db, int agentId);

// Why the text typed is no mark the record could carry: a mark as the platform's answers give it (digits,
// not 0), and no other record's. Empty when it may be written. Raises on a database error.
std::string FoundMarkRefusal(cSQLITE3& db, int rid, const std::string& mark);

// Writes the mark the operator found on the platform into a record of the company set aside as sent without
// an answer, once: a record marked, answered or queued again meanwhile is left as it is. The mark is judged
// by FoundMarkRefusal; the reason of a refusal, or why the record no longer waits for its mark, is shown.
// Whether the mark was written.
bool WriteFoundMark(cSQLITE3& db, int agentId, int rid, const std::string& typed);

// The caption and prompt of the box that asks for the mark found on the platform.
inline constexpr const char* kFoundMarkCaption = "Καταχώριση ΜΑΡΚ πλατφόρμας";
std::string FoundMarkPrompt(int rid, const std::string& key, const std::string& document);

// "Καταχώριση ΜΑΡΚ πλατφόρμας": one selected record of the company, set aside as sent without an answer: asks
// for the mark found on the platform and writes it (WriteFoundMark); the list's row shows it. Whether a mark
// was written.
bool WriteFoundMarkAction(cSQLITE3& db, cRECORDLISTSTATE& list, const std::vector<int>& ids);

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
