#pragma once
// Backing the records database up: a consistent copy while the programs keep writing. The copy leaves out the
// row that says a database is in use as it stands (kInUseRow, data/schema.h): put back, it tells that it came
// from a backup, and what it shows unmarked is settled before anything is sent from it
// (records/restored_database.h).
#include <string>

// A value of a key=value connection string, quoted when it is empty or holds a blank, a quote or a backslash.
std::string ConnStringValue(const std::string& value);

// The records database file a non-server connection string names (the data folder's for an empty one).
std::string RecordsDbFileOf(const std::string& connectionString);

// Backs the stored records database up into the file: a SQLite database through SQLite's online backup
// (a consistent copy while others write), a server database through pg_dump when it is installed. The
// copy appears whole under its name or not at all, readable by the installation's group only. False with
// the reason in error (never a password).
bool BackupRecordsDb(const std::string& connectionString, const std::string& file, std::string& error);
// Where pg_dump is looked for: the given program (tests), else PATH.
void SetPgDumpProgram(const std::string& program);
