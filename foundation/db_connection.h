#pragma once
// Where a database wrapper connects and with which back end.
#include <string>

struct sqlite3;

struct cDBCONNECTION {
  // 0: a SQLite file; any other value: the server back end (1 is the only one the system makes).
  int kind = 0;
  // An already open SQLite connection to use instead of opening the file; never filled by the system.
  sqlite3* shared = nullptr;
  // Kind 0: the database file's path; kind 1: the connection string.
  std::string text;

  cDBCONNECTION() = default;
  // A descriptor made from a connection string is always of kind 1.
  explicit cDBCONNECTION(const std::string& connectionString) : kind(1), text(connectionString) {}
};
