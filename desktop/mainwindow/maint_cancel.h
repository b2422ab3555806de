#pragma once
// Cancellation records (type 6: XMLTOSEND holds the MARK of the cancelled invoice, FHMKEY "CAN." + MARK)
// made from the records list for each selected invoice, or from the cancellations list for the sale that
// a device's cancelling document points to. A second cancellation of the same invoice is refused.
#include <functional>
#include <string>
#include <vector>

#include "desktop/mainwindow/new_record.h"

class cSQLITE3;

// One cancellation per selected accepted invoice of the company; each refusal is a warning "RID <id>..."
// and the next id follows. The number of cancellations made; the list is to be reloaded in any case.
int CancelSelectedDocuments(cSQLITE3& db, const sNEWRECORD& target, const std::vector<int>& ids);

// The cancellation of the sale that the cancelling document's XFLAG links to; its RID, 0 when none was
// made (the reason was shown).
int CancelFromCancellationsList(cSQLITE3& db, int cancellingRid);

// "Ελεγχος Ακυρωτικών": on a connection of its own, reads stored answers into marks and pairs the devices'
// cancelling documents with their sales; progress gets the share done ("12.50%").
void CheckCancellationsNow(const std::function<void(const std::string&)>& progress);
