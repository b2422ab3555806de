#pragma once
// Table upkeep driven by table definitions, and the records database's own schema.
#include <string>
#include <vector>

#include "data/db_connection.h"
#include "data/sqlite3_wrapper.h"

// One entry of a table definition: a column {name, SQL type with attributes}, or a table constraint
// named "PRIMARY KEY" or "UNIQUE" whose type is its column list.
struct sFIELDDEF {
  std::string name;
  std::string type;
};
using tTABLEDEF = std::vector<sFIELDDEF>;

// Creates a missing table, or adds the columns the definition has and the table lacks.
bool local_make_table(const cDBCONNECTION& db, const tTABLESET& tables, const std::string& table,
                      const tTABLEDEF& def, std::string& error);
// Drops the columns of an existing table that the definition no longer lists.
bool remove_old_fields(const cDBCONNECTION& db, const tTABLESET& tables, const std::string& table,
                       const tTABLEDEF& def, std::string& error);

// The records database's own state: a table of named values. Its row kInUseRow is written when the table is
// made (a new database, or the first start after the upgrade that brought it) and again once a database put
// back from a backup has been settled; a backup taken by this system leaves it out of the copy. A database that
// has the table but not the row came back from such a backup.
inline constexpr const char* kStateTable = "mystate";
inline constexpr const char* kInUseRow = "InUse";

// The definitions of the records database's tables.
const tTABLEDEF& OstrelTableDef(const std::string& table);

// Creates or upgrades the records database; on false the error text says why.
bool CreateOstrelDbTables(std::string& error);
bool CreateOstrelDbTables(const cDBCONNECTION& db, std::string& error);
