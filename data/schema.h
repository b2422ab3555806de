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

// The definitions of the records database's tables.
const tTABLEDEF& OstrelTableDef(const std::string& table);

// Creates or upgrades the records database; on false the error text says why.
bool CreateOstrelDbTables(std::string& error);
bool CreateOstrelDbTables(const cDBCONNECTION& db, std::string& error);
