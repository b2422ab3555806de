#pragma once
// The actions the preferences window offers besides editing, without a screen: composing and testing the
// records database's connection string, backing the database up, testing the PHP server and the
// provider's login with a company's credentials, the provider address presets, and the service restart
// that ends a save.
#include <functional>
#include <string>

#include "data/records_backup.h"
#include "desktop/common/service_restart.h"
#include "desktop/prefs/pref_agents.h"

// The parts of a connection string as the composing dialog edits them.
struct sCONNPARTS {
  bool server = false;    // false: a SQLite file
  std::string file;       // SQLite: the database file; empty for the data folder's ostrel.db3
  std::string host, port, dbname, user, password, sslmode;
};
// "host=... port=... dbname=... user=... password=... sslmode=..." (empty parts left out, values quoted
// where they must be) for a server, the file for SQLite.
std::string ComposeConnectionString(const sCONNPARTS& parts);
// The parts of a stored string (key=value pairs or a postgresql:// address; anything else is a file).
sCONNPARTS ParseConnectionString(const std::string& text);

// The box of a connection that answered.
inline constexpr const char* kConnectionTestPassed = "Η σύνδεση με τη βάση δεδομένων λειτουργεί.";
// "Δοκιμή": opens the database the text names and asks it one question. Shows kConnectionTestPassed or why not. A
// SQLite file that does not exist is reported, never created. An empty text tests the default local database
// (the data folder's) and the box names its file.
bool TestConnectionString(const std::string& text);

// The backup file's name: ".bak" added, or put in place of another extension.
std::string BackupFileName(const std::string& chosen);

// "Δοκιμή" of the PHP server: the stored PhpExePath run with -m must list the module curl.
void TestPhpServer();

// The provider test of a company row: logs in with the row's credentials at the stored address of its
// channel, with an empty token cache before and after. Shows the outcome.
void TestProviderLogin(const tAGENTROW& row);

// The presets of the address menu: provider 0 "Orvane Net", 1 "Parochos"; dev: the test address.
std::string ProviderPreset(int provider, bool dev);
