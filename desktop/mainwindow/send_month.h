#pragma once
// Sending one company's month from the main window: the documents queued for direct transmission go to
// the outside sender command, then the provider-queued ones to the provider, each batch behind the sending
// window. The program sends only what it holds itself: each batch takes the month's queued documents that
// no running process holds (a processor's run, its sender command's lease), the sender command runs under
// a lease that holds them as a processor's does, and what was not sent is let go after the batch. The window itself is handed in (tSHOWSENDING), so the batches run without one in tests.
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

// The question, the preparation of the month's records and both batches. False when nothing was sent
// because the operator declined or a preparation step failed.
bool DoSendMonth(const sSENDMONTH& send);
// Clears the stored answers of the company's records of the month that this program holds for the direct batch.
bool CleanupRetval(const sSENDMONTH& send);
void DoSendDirect(const sSENDMONTH& send);
void DoSendProvider(const sSENDMONTH& send);
// The sender command line of a company's month.
std::string SenderCommandLine(int agentId, int year, int month);
// What the direct batch's lease takes over from this program: the company's month, every record type.
sCLAIMSELECTION MonthSelection(const sSENDMONTH& send);
