#pragma once
// "AB/Rowanmart (reinit)": prepares a store of the retail chain: on the store's database server it makes
// the records database, its login role and the role's rights, and it writes the installation's connection
// string and import settings where the programs read them. Every step looks before it acts, so running it
// again finishes what an earlier run left undone and changes nothing else (the role's password is set to
// the one typed).
#include <functional>
#include <string>

// The chain's store servers are named by this prefix and the store's number.
inline constexpr const char* kStoreHostPrefix = "rowstore";
inline constexpr int kStoreNumberMin = 100;
inline constexpr const char* kStoreDatabase = "ostrel";
inline constexpr const char* kStoreRole = "ostrel";
// The companion spooler suite's back-end folder, the first import source of a store.
inline constexpr const char* kStoreImportPath = "/srv/gerrivan5";
inline constexpr int kStoreListenPort = 20104;

struct sSTOREINIT {
  std::string host;  // the store's server
  std::string port;  // empty: the server's default
  std::string adminUser, adminPassword;
  std::string userPassword;  // the records database role's
};

// The typed number: blanks around it dropped, then digits only and at least kStoreNumberMin. The number
// as text, or false.
bool ParseStoreNumber(const std::string& typed, std::string& number);
std::string StoreHostName(const std::string& number);
// The connection string the programs use afterwards: the store server's records database as its role.
std::string StoreConnectionString(const sSTOREINIT& init);

// The database, the role and the rights on the server; false with the server's error text.
bool PrepareStoreDatabase(const sSTOREINIT& init, std::string& error);
// OstrelConnectionString, EafdssImportPath, ImportMoveFiles and ListenPort under the settings key of the
// machine store; false with the reason.
bool WriteStoreSettings(const std::string& connectionString, std::string& error);

// The command: administrator only; asks to confirm, for the store number and for the credentials, then
// runs the two steps above and closes the main window so that the program is started afresh.
void StoreReinitCommand(const std::function<void()>& closeMainWindow);
