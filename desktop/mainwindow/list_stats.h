#pragma once
// Statistics over the whole records database, without widgets: record counts per company of the company
// grid and per month, sent, waiting, refused and cancelled, own and received, as an HTML page; and the counts of retail
// documents with and without a mark. The window hands the grid's rows and shows the page or box.
#include <map>
#include <string>
#include <utility>
#include <vector>

class cSQLITE3;

// The counts of one company in one month; a record without a mark is refused when the platform answered it,
// waiting otherwise.
// A cancelled sale counts once, as cancelled, whether the platform's cancellation or the device's cancelling
// document says so; the device's cancelling document is no record of its own there, unless it is not linked
// to its sale, when it stands for it.
struct cDATA2 {
  int ownSent = 0, ownWaiting = 0, ownRefused = 0, ownCancelled = 0;                      // OWNOTHER 1
  int receivedSent = 0, receivedWaiting = 0, receivedRefused = 0, receivedCancelled = 0;  // any other OWNOTHER

  int OwnAll() const { return ownSent + ownWaiting + ownRefused + ownCancelled; }
  int ReceivedAll() const { return receivedSent + receivedWaiting + receivedRefused + receivedCancelled; }
};

// Company id -> name, ascending.
using tAGENTLIST = std::map<int, std::string>;
// Month key (year * 100 + month) -> company id -> counts, both ascending.
using tMONTHSTATS = std::map<int, std::map<int, cDATA2>>;

// The company list from the grid's rows {id text, name}: the id trimmed as a number (0 when it is not
// one); a repeated id keeps its first name.
tAGENTLIST AgentListFromGrid(const std::vector<std::pair<std::string, std::string>>& rows);

// Adds the counts of the listed companies; no company reads nothing. Database errors raise.
void ReadStatistics(cSQLITE3& db, const tAGENTLIST& agents, tMONTHSTATS& stats);

std::string BuildStatisticsPage(const tAGENTLIST& agents, const tMONTHSTATS& stats, const std::string& installDir);

// The command: stored answers read into marks first; a database error shows a warning and gives false.
bool MakeStatisticsPage(cSQLITE3& db, const tAGENTLIST& agents, std::string& page);

// Retail documents (invoice types 11.x) of every company with a mark and without one. Errors raise.
void CountRetailDocuments(cSQLITE3& db, int& submitted, int& notSubmitted);
// "Λιανική: υποβλήθηκαν %d, δεν υποβλήθηκαν %d" in a box, or the database error.
void ShowRetailCounts(cSQLITE3& db);
// The retail summary rows (mylianiki) of every company, "N records" in a box, or the database error.
void ShowRetailSummaryCount(cSQLITE3& db);
