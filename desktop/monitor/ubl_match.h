#pragma once
// UBL code matching (table myublmatch) without a window: the four groups the window shows (document
// types, measurement units and VAT categories of the platform matched to UBL codes, and an e-mail address
// per recipient VAT number), their defaults, the load of the stored values and the save.
//
// A save replaces the table in one transaction. When any row cannot be written the transaction is rolled
// back first, and only then is the process-wide map (PeppolMap) reloaded, so the map always holds what
// is committed; a failed save offers no service restart.
#include <array>
#include <map>
#include <string>
#include <vector>

#include "foundation/case_fold.h"

class cSQLITE3;

// One row of an editor: the key column's text and the value.
struct sUBLROW {
  std::string key;
  std::string value;
  bool operator==(const sUBLROW&) const = default;
};
using tUBLPAGES = std::array<std::vector<sUBLROW>, 4>;

// "group:value" -> UBL value, both trimmed, keys compared without regard to case.
using tUBLSTORED = std::map<std::string, std::string, NoCaseCompare>;

// The rows of groups 0 to 2 with their default UBL values ("code description" keys); group 3 is empty.
tUBLPAGES DefaultUblPages();

// The code of a key column text: its part up to the first blank.
std::string UblCode(const std::string& key);

// Reads the table; false with the message after a failure (what was read stays in out).
bool ReadUblTable(cSQLITE3& db, tUBLSTORED& out, std::string& error);

// Puts the stored values into the pages: groups 0 to 2 by code (rows without a stored value keep theirs),
// group 3 in the map's order into its first rows (rows added as needed). True when a row of groups 0 to 2
// holds a value that is not stored (the table needs updating).
bool ApplyUblStored(const tUBLSTORED& stored, tUBLPAGES& pages);

struct sUBLSAVE {
  bool saved = false;
  std::vector<std::string> warnings;  // "AFM not goog: ..." (the row is written all the same, when not empty)
  std::string error;                  // "Database error: ..." of the failure
};

// Replaces the table's rows with the pages' (groups 0 to 2 only non-empty values; group 3 every row with
// a VAT number) in one transaction, then reloads PeppolMap from what is committed.
sUBLSAVE SaveUblTable(cSQLITE3& db, const tUBLPAGES& pages);
