/*
 * Builds the database wrapper with its command timeout set, and turns a standard exception into a
 * shown warning and null.
 */
#include "desktop/setup/main_db.h"

#include <exception>

#include "data/sqlite3_wrapper.h"
#include "desktop/setup/setup_common.h"

std::unique_ptr<cMYSQLITE3> NewMainDb() {
  try {
    auto db = std::make_unique<cMYSQLITE3>();
    db->setCommandTimeout(kMainDbCommandTimeout);
    return db;
  } catch (const std::exception& e) {
    setup::Warn(std::string("Σφάλμα βάσης δεδομένων: ") + e.what());
    return nullptr;
  }
}
