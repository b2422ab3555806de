// The records database's collation and functions as a loadable SQLite extension, so the sqlite3 shell and
// other tools can read the database: ".load <program folder>/qb_sqlite". Built on its own, not in the core.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "data/sqlite_functions.h"

extern "C" __attribute__((visibility("default"))) int sqlite3_qbsqlite_init(sqlite3* db, char** error,
                                                                            const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  (void)error;
  return RegisterTsqlFunctions(db);
}
