#pragma once
// "Αντιγραφή (νέα εγγραφή)": each selected document (type 1 or 7) becomes a new unsent type 1 record of the
// company on the side on show, on the chosen day, with the source's key and copies of all its properties
// and B2G values. Each copy is one transaction.
#include <string>
#include <vector>

#include "desktop/mainwindow/new_record.h"

class cSQLITE3;

// The RID of the last copy made (0: none made); -1 after a database failure or an identity error, which
// end the whole operation (copies made before stay; the list is then not reloaded).
int CopyRecords(cSQLITE3& db, const sNEWRECORD& target, const std::vector<int>& ids);
