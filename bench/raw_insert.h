#pragma once
// The baseline of the storage benchmarks: document records and their properties written with raw SQLite
// prepared statements, so many records to a transaction, on a database with the records schema.
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "data/sqlite_functions.h"

struct sRAWRECORD {
  int agentId = 1;
  std::string fhmkey;
  std::string credaytime = "2024-03-05 14:07:09";
  int ownOther = 1;
  std::string submission = "2024-03-05";
  std::vector<std::pair<std::string, std::string>> props;  // PNAME, PVALUE
};

// Inserts count records, record(r) giving the r-th, into the database file. The error text of the first
// failed step, empty when all went in.
template <class RecordAt>
std::string RawInsertRecords(const std::string& path, int count, int perTransaction, RecordAt record) {
  std::string error;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 30000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  RegisterTsqlFunctions(db);  // the schema's text columns use the case-folding collation
  sqlite3_stmt *rec = nullptr, *prop = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO ostrel (AGENTID, RECTYPE, FHMKEY, CREDAYTIME, OWNOTHER, SUBMISSION) VALUES (?, 1, "
                     "?, ?, ?, ?)",
                     -1, &rec, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO myprop (RID, PNAME, PVALUE) VALUES (?, ?, ?)", -1, &prop, nullptr);
  for (int r = 0; r < count; ++r) {
    if (r % perTransaction == 0) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const sRAWRECORD& one = record(r);
    sqlite3_bind_int(rec, 1, one.agentId);
    sqlite3_bind_text(rec, 2, one.fhmkey.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(rec, 3, one.credaytime.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(rec, 4, one.ownOther);
    sqlite3_bind_text(rec, 5, one.submission.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(rec) != SQLITE_DONE && error.empty()) error = sqlite3_errmsg(db);
    sqlite3_reset(rec);
    const sqlite3_int64 rid = sqlite3_last_insert_rowid(db);
    for (const auto& [name, value] : one.props) {
      sqlite3_bind_int64(prop, 1, rid);
      sqlite3_bind_text(prop, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(prop, 3, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(prop) != SQLITE_DONE && error.empty()) error = sqlite3_errmsg(db);
      sqlite3_reset(prop);
    }
    if (r % perTransaction == perTransaction - 1 || r == count - 1)
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(rec);
  sqlite3_finalize(prop);
  sqlite3_close(db);
  return error;
}
