#pragma once
// Quarantine of unsent documents (their submission date moved to 1 January 2000) and the two maintenance
// actions on the own retail documents (invoice types 11.x) of every company: a new identity key, and the
// removal of the counterpart data from the unsent ones.
#include <functional>
#include <string>
#include <vector>

class cSQLITE3;

// The submission date of a quarantined record.
inline constexpr const char* kQuarantineDate = "2000-01-01";

// "Quarantine" for the selected ids: every record without a mark or an accepted answer is moved to the
// quarantine date; the others are refused with a warning. False when a read failed (the list is then not
// reloaded).
bool QuarantineRecords(cSQLITE3& db, const std::vector<int>& ids);
// One record's date; false after the warning "Database error: ...".
bool MoveToQuarantine(cSQLITE3& db, int rid);

// The next identity key of a retail document: the text before the first "#", "#", and the number after
// it plus 1 ("K" -> "K#1", "K#1" -> "K#2", "K#x" -> "K#1", "a#2#b" -> "a#3").
std::string NextRetailKey(const std::string& key);

// "Νέο κλειδί λιανικής": asks, then gives every own retail document (marked ones too) its next key, all in
// one transaction. The number of records renumbered, -1 when nothing was done.
int RenewRetailKeys(cSQLITE3& db);

// "Εκκαθάριση Λιανικής": asks, reads the stored answers into marks, then removes the counterpart properties
// of every unmarked own retail document and rebuilds its XML, in one transaction; progress(k, n) after each.
// True when the changes were committed.
bool CleanRetail(cSQLITE3& db, const std::function<void(int done, int total)>& progress);
