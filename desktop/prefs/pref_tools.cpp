/*
 * Converts connection strings to editable parts and back, names backup files, and runs the trial
 * actions of the preferences window. Each trial checks its input first, then makes a real attempt
 * (a query, a program run or a login) and tells the user the outcome in a message box. The PHP and
 * provider trials take their program path and addresses from MyGlobal, so those must hold the
 * values to be tried before the call.
 */
#include "desktop/prefs/pref_tools.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#ifdef QB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include "data/agent.h"
#include "data/db_driver.h"
#include "data/pg_driver.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/child_process.h"
#include "qtcommon/ui_prompts.h"
#include "transmission/local_proxy.h"
#include "transmission/provider_client.h"
#include "transmission/provider_token.h"

namespace {

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

}  // namespace

std::string ComposeConnectionString(const sCONNPARTS& p) {
  if (!p.server) return p.file;
  std::string s;
  // The blank goes in only when something precedes it, so leaving out the host gives "port=5433
  // dbname=x" without a leading blank.
  auto add = [&s](const char* key, const std::string& value) {
    if (!value.empty()) s += std::string(s.empty() ? "" : " ") + key + "=" + ConnStringValue(value);
  };
  add("host", p.host);
  add("port", p.port);
  add("dbname", p.dbname);
  add("user", p.user);
  add("password", p.password);
  add("sslmode", p.sslmode);
  return s;
}

sCONNPARTS ParseConnectionString(const std::string& text) {
  sCONNPARTS p;
  if (!IsServerConnectionString(text)) {
    // The whole text is kept unchanged as the file, so composing it again gives the same text,
    // empty text included.
    p.file = text;
    return p;
  }
  p.server = true;
#ifdef QB_HAVE_LIBPQ
  // libpq returns null for a string it cannot parse; the result is then still a server, with all
  // its parts empty.
  if (PQconninfoOption* options = PQconninfoParse(text.c_str(), nullptr)) {
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      // The array lists every option libpq knows, and those without a value have a null pointer,
      // which a std::string must not be given.
      if (!o->val) continue;
      const std::string k = o->keyword;
      if (k == "host") p.host = o->val;
      else if (k == "port") p.port = o->val;
      else if (k == "dbname") p.dbname = o->val;
      else if (k == "user") p.user = o->val;
      else if (k == "password") p.password = o->val;
      else if (k == "sslmode") p.sslmode = o->val;
    }
    // The values belong to libpq's array; they were copied into the parts above, so it can be
    // released here.
    PQconninfoFree(options);
  }
#endif
  return p;
}

bool TestConnectionString(const std::string& text) {
  // An empty row is the default: the local database in the data folder. The answer says which was tested.
  const std::string tested = text.empty() ? "\nΔοκιμάστηκε η προεπιλεγμένη τοπική βάση: " + RecordsDbFileOf(text) : "";
  if (!IsServerConnectionString(text)) {
    // The file is looked for before the open below, so a missing database is reported and not
    // created by opening it.
    const std::string file = RecordsDbFileOf(text);
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) {
      Warn(text.empty() ? "Η προεπιλεγμένη τοπική βάση δεν υπάρχει: " + file : "Το αρχείο της βάσης δεν υπάρχει: " + file);
      return false;
    }
  }
  try {
    cSQLITE3 db("PrefTest", cDBCONNECTION(text), true);
    db.prepare("SELECT 1");
    // The row itself does not matter: the test passes when neither opening, preparing nor stepping
    // throws.
    db.stepQuery();
  } catch (const std::exception& e) {
    Warn(e.what() + tested);
    return false;
  }
  ShowMsgBox(kConnectionTestPassed + tested, MB_OK | MB_ICONINFORMATION);
  return true;
}

std::string BackupFileName(const std::string& chosen) {
  const auto slash = chosen.find_last_of("/\\");
  const auto dot = chosen.rfind('.');
  // A dot before the last slash belongs to a folder: "/b.d/ostrel" has no extension and becomes
  // "/b.d/ostrel.bak".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return chosen + ".bak";
  if (EqualsNoCase(chosen.substr(dot), ".bak")) return chosen;
  return chosen.substr(0, dot) + ".bak";
}



void TestPhpServer() {
  const std::string php = MyGlobal.PhpExePath;
  if (php.empty()) {
    Prompts().Beep();
    return;
  }
  struct stat st {};
  if (::stat(php.c_str(), &st) != 0) {
    Warn("Το αρχείο δεν υπάρχει: " + php);
    return;
  }
  if (!PrepareWebIni()) {
    Warn("Δεν δημιουργήθηκε το αρχείο php_ini_file!");
    return;
  }
  std::string out, err, errorText;
  // The quotes keep a path with blanks together as one program name.
  const bool ran = RunCommand("\"" + php + "\" -m", &out, &err, &errorText, 300);
  if (!ran) {
    Warn(errorText);
    return;
  }
  // Anything on the error output ends the test with that text, even when the module list came out
  // as well.
  if (!err.empty()) {
    Warn(err);
    return;
  }
  bool curl = false;
  // Whole lines are compared, so a module named curl_ext does not pass for curl.
  for (const std::string& line : cANSISTRSPLIT(out, "\r\n")) curl = curl || line == "curl";
  if (curl) ShowMsgBox(out + "\nΕΝΤΑΞΕΙ!", MB_OK | MB_ICONINFORMATION);
  else ShowMsgBox(out + "\nΠΡΟΒΛΗΜΑ!", MB_OK | MB_ICONERROR);
}

void TestProviderLogin(const tAGENTROW& row) {
  const int channel = GetOstrelDevIndex(row[kAgChannel]);
  const std::string email(Trim(row[kAgProvId]));
  const std::string key(Trim(row[kAgProvSubKey]));
  const std::string password(Trim(row[kAgProvPassword]));
  // The values are already trimmed, so a cell of blanks counts as missing and no login is
  // attempted.
  if (email.empty() || key.empty() || password.empty()) {
    Warn("ΔΟΚΙΜΗ ΠΑΡΟΧΟΥ\r\nΔεν έχουν συμπληρωθεί τα στοιχεία σύνδεσης!");
    return;
  }
  // Channels 0, 2 and 4 use the production address and all others the DEV one; neither stands in
  // for the other when it is empty.
  const bool production = channel == 0 || channel == 2 || channel == 4;
  const std::string url(Trim(production ? MyGlobal.ParochosUrl : MyGlobal.ParochosDevUrl));
  if (url.empty()) {
    Warn(production ? "Δεν έχει συμπληρωθεί το URL του παρόχου!" : "Δεν έχει συμπληρωθεί το DEV URL του παρόχου!");
    return;
  }
  // Declared before the client that receives its address, so it is destroyed after it.
  cMYSQLITE3 db;
  cPAROCHOS client(&db);
  client.Email = email;
  client.subscriptionKey = key;
  client.password = password;
  client.SetUrl(url);
  const bool ok = LoginAfresh(client, "TestProviderLogin");
  // The token is dropped after success and failure alike, so that no later send runs on the
  // credentials tried here.
  ForgetProviderToken("TestProviderLogin");
  ShowMsgBox(ok ? "Η λήψη token ήταν επιτυχής!" : "Αποτυχία λήψης token!",
             ok ? MB_OK | MB_ICONINFORMATION : kWarningBox);
}

std::string ProviderPreset(int provider, bool dev) {
  // No published address is known for this provider here: reserved example hosts until one is configured.
  if (provider == 0) return dev ? "https://accounts-test.orvane.example" : "https://accounts.orvane.example";
  return dev ? "https://accounts-test.parochos.gr" : "https://accounts.parochos.gr";
}

