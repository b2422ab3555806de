#pragma once
// Sending one company's month from the main window: the documents queued for direct transmission go to
// the outside sender command, then the provider-queued ones to the provider, each batch behind the sending
// window. The program sends only what it holds itself: each batch takes the month's queued documents that
// no running process holds (a processor's run, its sender command's lease), the sender command runs under
// a lease that holds them as a processor's does; what was settled is let go after the batch, what was never
// handed over stays ready. The window itself is handed in (tSHOWSENDING), so the batches run without one in
// tests.
#include <functional>
#include <string>
#include <vector>

#include "records/claims.h"

class cSQLITE3;

// Shows the sending window modally for one run: model 0 with the command line (and the number of records
// it selects), model 1 with the record ids.
using tSHOWSENDING =
    std::function<void(int model, const std::vector<int>& rids, const std::string& commandLine, int records)>;

struct sSENDMONTH {
  cSQLITE3* db = nullptr;
  int agentId = 0;
  int ostrelDev = 0;  // the company's channel: 2 and above need the local proxy for direct sending
  int year = 0;
  int month = 0;
  tSHOWSENDING show;
};

// The question, the preparation of the month's records, both batches and, when a batch held anything, the
// summary (SendMonthSummary) in a box. False when nothing was sent because the operator declined or a
// preparation step failed.
bool DoSendMonth(const sSENDMONTH& send);
// Clears the stored answers of the company's records of the month that this program holds for the direct batch.
bool CleanupRetval(const sSENDMONTH& send);

// The records a batch held and handed to its window, and why its command did not run (empty when it ran).
struct sSENTBATCH {
  std::vector<int> rids;
  std::string notRun;
};
// Each batch lets go of what was settled (its answer stored, or set aside as sent without an answer); a record
// it never handed over stays queued and held by this program, as the bookkeeper made it ready.
sSENTBATCH DoSendDirect(const sSENDMONTH& send);
sSENTBATCH DoSendProvider(const sSENDMONTH& send);
// What became of the batches' records, in Greek: how many were sent, which were sent without an answer, which
// were not sent and why, and which of the month's ready ones another running program holds. Raises on a
// database error.
std::string SendMonthSummary(cSQLITE3& db, const sSENDMONTH& send, const sSENTBATCH& direct, const sSENTBATCH& provider);
// The sender command line of a company's month.
std::string SenderCommandLine(int agentId, int year, int month);
// What the direct batch's lease takes over from this program: the company's month, every record type.
sCLAIMSELECTION MonthSelection(const sSENDMONTH& send);
