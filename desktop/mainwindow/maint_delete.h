#pragma once
// Deleting records: the selection ("Διαγραφή"), and every unsent record of a company or of its earliest
// month ("Διαγραφή όλων"). A record is deleted with its rows in all four tables (ostrel, myprop, myb2g,
// mylianiki) in one transaction, so no property, B2G value or retail member outlives its record.
#include <functional>
#include <string>
#include <vector>

class cSQLITE3;

// The company whose records may be deleted even when the platform has accepted them (a test company).
inline constexpr const char* kDeleteMarkedCafm = "518273640";
// The most records one transaction of the batch delete removes.
inline constexpr int kDeleteBatchSize = 1000;

// Progress of the batch delete: the number of ids done after each committed batch.
using tDELETEPROGRESS = std::function<void(int done)>;

// "Διαγραφή" for the selected ids (not empty): asks, refuses records of another company and records with a
// mark (unless the company's VAT number is the test one), deletes the rest in one transaction. True when
// records were deleted and the list is to be reloaded.
bool DeleteSelectedRecords(cSQLITE3& db, int agentId, const std::string& agentCafm, const std::vector<int>& ids);

// Deletes the unsent records of the ids in transactions of at most kDeleteBatchSize (a record that got a mark
// since its id was collected stays whole); false (after a warning) when a batch failed: that batch is rolled
// back, those before it stay deleted.
bool DeleteRecordBatches(cSQLITE3& db, const std::vector<int>& ids, const tDELETEPROGRESS& progress);

// "Διαγραφή όλων": after reading every stored answer into marks, deletes the company's unsent records, or
// those of the month of its earliest record. The number of records deleted, -1 after a failure.
int DeleteUnsentAll(cSQLITE3& db, int agentId, const tDELETEPROGRESS& progress);
int DeleteUnsentFirstMonth(cSQLITE3& db, int agentId, const tDELETEPROGRESS& progress);
