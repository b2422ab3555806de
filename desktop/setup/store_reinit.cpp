/*
 * Turns a store number and typed credentials into a prepared PostgreSQL database and the machine
 * settings that point to it. StoreReinitCommand gathers the answers in one sSTOREINIT;
 * PrepareStoreDatabase logs in with its administrator part, and StoreConnectionString composes the
 * programs' login from the rest. The settings are written only after the database steps succeed,
 * so a failure there leaves the old connection string in place. Both steps report through the
 * shared error text, which the command shows. Built without QB_HAVE_LIBPQ, the database step fails
 * at once and no settings are written.
 */
#include "desktop/setup/store_reinit.h"

#ifdef QB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <memory>

#include "data/settings.h"
#include "desktop/prefs/pref_tools.h"
#include "desktop/setup/setup_common.h"
#include "foundation/string_helpers.h"
#include "platform/registry.h"
#include "qtcommon/ui_prompts.h"

using setup::Warn;

namespace {

constexpr const char* kCaption = "Σύνδεση με τον SQL server";

#ifdef QB_HAVE_LIBPQ

using tCONN = std::unique_ptr<PGconn, void (*)(PGconn*)>;

// Gives an open connection that closes itself, or a null one with the reason in error. An empty
// port goes through as it is, because libpq takes an empty value as its default.
tCONN Connect(const sSTOREINIT& init, const char* database, std::string& error) {
  // Names and values pair up by position and both arrays end at the nullptr, so an entry must be
  // added to both at the same place.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* values[] = {init.host.c_str(), init.port.c_str(), init.adminUser.c_str(),
                          init.adminPassword.c_str(), database, "15", nullptr};
  tCONN conn(PQconnectdbParams(keys, values, 0), &PQfinish);
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied into error before the return closes
    // it.
    error = conn ? PQerrorMessage(conn.get()) : "out of memory";
    return tCONN(nullptr, &PQfinish);
  }
  return conn;
}

// Runs one statement; with a parameter, a question whose answer is whether it gave a row.
bool Run(PGconn* conn, const std::string& sql, std::string& error, const char* parameter = nullptr,
         bool* hasRow = nullptr) {
  const char* values[] = {parameter};
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(
      PQexecParams(conn, sql.c_str(), parameter ? 1 : 0, nullptr, parameter ? values : nullptr, nullptr, nullptr, 0),
      &PQclear);
  // libpq can return no result at all, for example when out of memory; that counts as a fatal
  // error here.
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  // Commands end with the first status and the SELECT questions with the second, also when they
  // find no row.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = PQerrorMessage(conn);
    return false;
  }
  if (hasRow) *hasRow = PQntuples(result.get()) > 0;
  return true;
}

// A text as an SQL literal for the statements that take no parameters (a role's password).
std::string Literal(PGconn* conn, const std::string& text) {
  std::unique_ptr<char, void (*)(void*)> quoted(PQescapeLiteral(conn, text.c_str(), text.size()), &PQfreemem);
  // PQescapeLiteral adds the enclosing quotes itself (it's becomes 'it''s'), so even an empty text
  // gives two characters. An empty string from here therefore means that escaping failed.
  return quoted ? quoted.get() : std::string();
}

#endif

bool Ask(const char* prompt, std::string& value) { return Prompts().InputBox(kCaption, prompt, value); }
bool AskSecret(const char* prompt, std::string& value) { return Prompts().PasswordBox(kCaption, prompt, value); }

}  // namespace

bool ParseStoreNumber(const std::string& typed, std::string& number) {
  const std::string text(Trim(typed));
  // At most nine digits keeps the value at 999999999 or below, so stoi below cannot overflow and
  // throw. The digit test also refuses a sign.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  if (std::stoi(text) < kStoreNumberMin) return false;
  // The text is kept, not the parsed number: "0150" passes as 150 but names the host rowstore0150.
  number = text;
  return true;
}

std::string StoreHostName(const std::string& number) { return kStoreHostPrefix + number; }

std::string StoreConnectionString(const sSTOREINIT& init) {
  sCONNPARTS parts;
  parts.server = true;
  parts.host = init.host;
  parts.port = init.port;
  parts.dbname = kStoreDatabase;
  parts.user = kStoreRole;
  parts.password = init.userPassword;
  return ComposeConnectionString(parts);
}

// The order matters: the role must exist before it can own the database, and the database before
// the second login. The steps share no transaction, as CREATE DATABASE cannot run inside one, so a
// failure leaves the earlier steps done.
bool PrepareStoreDatabase(const sSTOREINIT& init, std::string& error) {
#ifdef QB_HAVE_LIBPQ
  // Logs in to the postgres database because the records database may not exist yet.
  tCONN admin = Connect(init, "postgres", error);
  if (!admin) return false;
  PGconn* c = admin.get();
  // These names go into the statements unquoted, where PostgreSQL folds them to lower case, while
  // the $1 lookups compare the exact text. The constants must stay plain lower-case identifiers.
  const std::string role = kStoreRole, database = kStoreDatabase;
  bool exists = false;
  // The login role: made when missing, its password the one typed either way.
  if (!Run(c, "SELECT 1 FROM pg_roles WHERE rolname = $1", error, kStoreRole, &exists)) return false;
  const std::string password = Literal(c, init.userPassword);
  if (password.empty()) return error = PQerrorMessage(c), false;
  if (!Run(c, (exists ? "ALTER ROLE " : "CREATE ROLE ") + role + " WITH LOGIN PASSWORD " + password, error))
    return false;
  // The database, owned by the role (what db_owner gives on the other server).
  if (!Run(c, "SELECT 1 FROM pg_database WHERE datname = $1", error, kStoreDatabase, &exists)) return false;
  // template0 is named because PostgreSQL accepts an encoding other than the template's only with
  // it.
  if (!exists && !Run(c, "CREATE DATABASE " + database + " OWNER " + role + " TEMPLATE template0 ENCODING 'UTF8'",
                      error))
    return false;
  // Matters for a database found already there, perhaps under another owner.
  if (!Run(c, "ALTER DATABASE " + database + " OWNER TO " + role, error)) return false;
  if (!Run(c, "GRANT ALL PRIVILEGES ON DATABASE " + database + " TO " + role, error)) return false;
  // Inside it the role owns the schema the tables go into.
  tCONN inside = Connect(init, kStoreDatabase, error);
  // ALTER SCHEMA acts on the connected database, hence the second login. If that fails, Connect
  // has already filled error.
  return inside && Run(inside.get(), "ALTER SCHEMA public OWNER TO " + role, error);
#else
  (void)init;
  error = "Αυτή η έκδοση δεν υποστηρίζει PostgreSQL";
  return false;
#endif
}

bool WriteStoreSettings(const std::string& connectionString, std::string& error) {
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::ReadWrite, true)) {
    error = "Δεν ανοίγουν οι ρυθμίσεις!";
    return false;
  }
  // The chain stops at the first failed write; values written before it stay, and LastError tells
  // of the failed one.
  const bool ok = key.WriteString("OstrelConnectionString", connectionString) &&
                  key.WriteString("EafdssImportPath", kStoreImportPath) && key.WriteDword("ImportMoveFiles", 1) &&
                  key.WriteDword("ListenPort", kStoreListenPort);
  if (!ok) error = "Σφάλμα ρυθμίσεων: " + SystemErrorText(key.LastError());
  return ok;
}

void StoreReinitCommand(const std::function<void()>& closeMainWindow) {
  if (!setup::HasAdministratorOrTell()) return;
  if (!AskDataQuestion("Η επιλογή αυτή θα αλλάξει την παραμετροποίηση.\r\nΕίστε σίγουροι;")) return;
  std::string typed;
  if (!Ask("Αριθμός καταστήματος", typed)) return;
  std::string number;
  if (!ParseStoreNumber(typed, number)) return Warn("Ο αριθμός καταστήματος δεν μοιάζει σωστός!");
  sSTOREINIT init;
  init.host = StoreHostName(number);
  init.adminUser = "postgres";
  // The boxes come in this order, and the first one refused ends the command before the server is
  // contacted.
  if (!Ask("Χρήστης διαχειριστή", init.adminUser) || !AskSecret("Κωδικός διαχειριστή", init.adminPassword) ||
      !AskSecret("Νέος κωδικός του χρήστη ostrel", init.userPassword))
    return;
  if (init.userPassword.empty()) return Warn("Ο κωδικός του χρήστη ostrel δεν μπορεί να είναι κενός!");
  std::string error;
  if (!PrepareStoreDatabase(init, error) || !WriteStoreSettings(StoreConnectionString(init), error))
    return Warn(error);
  Warn("Ολοκληρώθηκε. Ανοίξτε ξανά το Quenbrook!");
  if (closeMainWindow) closeMainWindow();
}
