/*
 * Run goes through the checks in a fixed order and hands each finding to the sink as it is made.
 * Companies loads the agents that ProviderLogins later walks, and ProviderLogins raises the four
 * flags that decide what the address, PHP, proxy and platform checks do, so these steps cannot be
 * reordered freely. The flags start false with the object and are not lowered again, so a fresh
 * object is needed for each run.
 */
#include "desktop/setup/install_check.h"

#include <unistd.h>

#include <cctype>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <filesystem>

#include "data/http_client.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/setup/setup_common.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/file_ops.h"
#include "transmission/local_proxy.h"
#include "transmission/provider_client.h"
#include "transmission/provider_token.h"

namespace fs = std::filesystem;

namespace {

// The proxy passed the platform's answer on: it carries a status code (the name in any letter case).
bool HasStatusCode(const std::string& body) { return FoldCase(body).find("statuscode") != std::string::npos; }

// Picks between the two provider addresses: channels 0, 2 and 4 use ParochosUrl, the others
// ParochosDevUrl. Channel 5, for example, is a test channel.
bool IsProductionChannel(int channel) { return channel == 0 || channel == 2 || channel == 4; }

}  // namespace

// The result has three states: true or false when the interpreter ran and the list was read, and
// nullopt when the run failed. runError is written only in the last case.
std::optional<bool> PhpLoadsCurl(const std::string& phpExe, std::string& runError) {
  std::string out, err, errorText;
  if (!RunCommand("\"" + phpExe + "\" -m", &out, &err, &errorText, 300)) {
    // The interpreter's own error output says more than the runner's text, which serves when that
    // output is empty.
    runError = err.empty() ? errorText : err;
    return std::nullopt;
  }
  // The whole line must equal the name, so a module called "curlx" does not count.
  for (const std::string& line : cANSISTRSPLIT(out, "\r\n")) {
    if (line == "curl") return true;
  }
  return false;
}

// When neither place has the library, the interpreter's own path is returned all the same, so the
// caller has a path to name in its failure line. For /opt/php/bin/php that is
// /opt/php/bin/ext/curl.so.
std::string PhpCurlLibraryPath(const std::string& phpExe) {
  const std::string own = fs::path(phpExe).parent_path().string() + "/ext/curl.so";
  std::error_code ec;
  if (fs::exists(own, ec)) return own;
  // The system's PHP keeps its modules below /usr/lib/php/<API version>/.
  if (fs::path(phpExe).parent_path() == "/usr/bin") {
    // With the error code, a missing folder gives an empty loop instead of an exception. The first
    // version folder that holds the module wins.
    for (const auto& entry : fs::directory_iterator("/usr/lib/php", ec)) {
      const fs::path module = entry.path() / "curl.so";
      if (fs::exists(module, ec)) return module.string();
    }
  }
  return own;
}

void cSELFTEST::Run() {
  sink_.Start();
  // An exception in the first two checks becomes a warning and the later checks still run. If
  // Companies throws, Profiles is skipped, and ProviderLogins works with the agents read up to
  // then, perhaps none.
  try {
    Companies();
    Profiles();
  } catch (const std::exception& e) {
    setup::Warn(std::string("TForm1::BitBtnTestClick") + ": " + e.what());
  }
  Curl();
  Sources();
  ProviderLogins();
  ProviderAddresses();
  if (proxy_) Php();
  LocalProxy();
  if (direct_) Platform();
  sink_.Finish();
}

void cSELFTEST::Companies() {
  agents_.clear();
  // Thrown before the first use of db_; Run turns it into the warning. agents_ is already empty
  // here, so ProviderLogins creates no client with the null database.
  if (!db_) throw std::runtime_error("χωρίς σύνδεση με τη βάση δεδομένων");
  db_->prepare(
      "SELECT T1.*, T2.PVALUE AS ISSUEBRANCH FROM myagent T1  LEFT JOIN myprofile T2 ON (T2.PROFILEID=T1.PROFILEID "
      "AND T2.PNAME='ISSUEBRANCH')  ORDER BY T1.AGENTID");
  // All the rows are read and the statement is finalized before the first line goes out, so no
  // query stays open while the sink works.
  while (db_->stepQuery()) {
    cMYAGENT agent;
    agent.Read(*db_);
    agents_.push_back(agent);
  }
  db_->finalize();
  for (const cMYAGENT& a : agents_) {
    if (a.MyUserId.empty() || a.MySubKey.empty()) Line(kStepFailed, "Λείπουν τα κλειδιά Ostrel για τον ΑΦΜ " + a.Cafm);
    else Line(kStepPassed, "Κλειδιά Ostrel συμπληρωμένα για τον ΑΦΜ " + a.Cafm);
    if (a.MyProvId.empty() || a.MyProvSubK.empty() || a.MyPasswd.empty())
      Line(kStepFailed, "Λείπουν τα κλειδιά ΠΑΡΟΧΟΥ για τον ΑΦΜ " + a.Cafm);
    else Line(kStepPassed, "Κλειδιά ΠΑΡΟΧΟΥ συμπληρωμένα για τον ΑΦΜ " + a.Cafm);
    // Only a negative branch counts as not set; branch 0 passes.
    if (a.IssueBranch < 0) Line(kStepFailed, "Δεν έχει καθοριστεί το υποκατάστημα εκδότη, για τον ΑΦΜ " + a.Cafm);
    else Line(kStepPassed, "Υποκατάστημα εκδότη συμπληρωμένο, για τον ΑΦΜ " + a.Cafm);
  }
}

void cSELFTEST::Profiles() {
  db_->prepare("SELECT COUNT(*) FROM myprofile WHERE PNAME LIKE 'PROC%' ");
  // A query that gives no row counts as zero profiles.
  const int count = db_->stepQuery() ? TextToInt(db_->getColumnTextAt(0)) : 0;
  db_->finalize();
  if (count == 0) Line(kStepFailed, "Δεν έχετε συμπληρώσει κάποιο προφίλ αντιστοίχισης εισαγωγής!");
  else Line(kStepPassed, "Έχει συμπληρωθεί τουλάχιστον ένα προφίλ αντιστοίχισης εισαγωγής!");
}

void cSELFTEST::Curl() {
  if (!MyGlobal.ProvUseCurl) {
    Line(kStepNote, "ΔΕΝ έχετε δηλώσει χρήση curl!");
    return;
  }
  Line(kStepNote, "Έχετε δηλώσει χρήση curl για τον πάροχο!");
  // Only a missing file adds a line here; a present one adds nothing.
  if (!platform::FileExists(MyGlobal.CurlExePath)) Line(kStepFailed, "Δεν υπάρχει το εκτελέσιμο curl!");
}

void cSELFTEST::Sources() {
  const std::vector<MYIMPORTSRC>& sources = MyGlobal.ImportSources;
  if (sources.empty()) {
    Line(kStepFailed, "Δεν έχετε δηλώσει πηγές!");
    return;
  }
  Line(kStepPassed, "Έχετε δηλώσει πηγές!");
  bool summaries = false;
  // One source with a nonzero LianSendMethod is enough to fail the check for the whole list.
  for (const MYIMPORTSRC& source : sources) summaries = summaries || source.LianSendMethod != 0;
  if (summaries) Line(kStepFailed, "Δεν έχετε δηλώσει ανάλυση Λιανικής!");
  else Line(kStepPassed, "Ανάλυση Λιανικής ΟΚ!");
}

void cSELFTEST::ProviderLogins() {
  for (const cMYAGENT& a : agents_) {
    const int channel = a.OstrelDev;
    // Channels below 2 go direct, 2 and 3 go through the local proxy, and 4 and 5 set neither
    // flag. The flags are raised before the skip below, so a company without provider keys still
    // has its route and address checked.
    direct_ = direct_ || channel < 2;
    proxy_ = proxy_ || channel == 2 || channel == 3;
    const bool production = IsProductionChannel(channel);
    production_ = production_ || production;
    test_ = test_ || !production;
    const std::string url(Trim(production ? MyGlobal.ParochosUrl : MyGlobal.ParochosDevUrl));
    const std::string email(Trim(a.MyProvId)), key(Trim(a.MyProvSubK)), password(Trim(a.MyPasswd));
    // Adds no line of its own: Companies reports empty keys, and ProviderAddresses reports an
    // empty address.
    if (email.empty() || key.empty() || password.empty() || url.empty()) continue;
    cPAROCHOS client(db_);
    client.Email = email;
    client.subscriptionKey = key;
    client.password = password;
    client.SetUrl(url);
    if (LoginAfresh(client, "TForm1::BitBtnTestClick")) Line(kStepPassed, "ΑΦΜ " + a.Cafm + ": Η λήψη token από τον Πάροχο, ήταν επιτυχής!");
    else Line(kStepFailed, "ΑΦΜ " + a.Cafm + ": Αποτυχία λήψης token από τον Πάροχο!");
    // The test query runs even after a failed login, which then gives two failure lines for the
    // company. Its error goes through HideSecrets before it is shown.
    if (!client.isParochos) {
      std::string error;
      if (client.GetTest(error)) Line(kStepPassed, "Το αίτημα get-test πέτυχε");
      else Line(kStepFailed, "get-test: " + client.HideSecrets(error));
    }
    // Empties the shared token cache after each company, so that one company's token cannot serve
    // the next, and none is left when the loop ends.
    ForgetProviderToken("TForm1::BitBtnTestClick");
  }
}

void cSELFTEST::ProviderAddresses() {
  // An address is missing only when some company uses it. Without companies both flags are false
  // and both lines pass.
  if (production_ && Trim(MyGlobal.ParochosUrl).empty()) Line(kStepFailed, "Δεν έχει συμπληρωθεί το URL του παρόχου!");
  else Line(kStepPassed, "Το URL του παρόχου συμπληρώθηκε!");
  if (test_ && Trim(MyGlobal.ParochosDevUrl).empty()) Line(kStepFailed, "Δεν έχει συμπληρωθεί το DEV URL του παρόχου!");
  else Line(kStepPassed, "Το DEV URL του παρόχου συμπληρώθηκε!");
}

void cSELFTEST::Php() {
  // Each check builds on the one before, so the first failure ends the chain with its own line as
  // the last.
  const std::string& php = MyGlobal.PhpExePath;
  if (php.empty()) return Line(kStepFailed, "Δεν έχετε ορίσει τη διαδρομή του PHP!");
  if (!platform::FileExists(php)) return Line(kStepFailed, "Το αρχείο δεν υπάρχει: " + php);
  Line(kStepPassed, "Βρέθηκε η διαδρομή του PHP");
  const std::string library = PhpCurlLibraryPath(php);
  if (!platform::FileExists(library)) return Line(kStepFailed, "Δεν υπάρχει το αρχείο " + library);
  Line(kStepPassed, "Βρέθηκε το php_curl.dll");
  const std::string units = Env().GetInstallDir() + "/web/myunits.php";
  if (!platform::FileExists(units)) return Line(kStepFailed, "Δεν υπάρχει το αρχείο " + units);
  Line(kStepPassed, "Έλεγχος αρχείου myunits.php: εντάξει");
  if (!PrepareWebIni()) return Line(kStepFailed, "Δεν δημιουργήθηκε το αρχείο php_ini_file!");
  Line(kStepPassed, "Έλεγχος αρχείου php_ini_file: εντάξει");
  std::string error;
  // An empty optional means that PHP itself failed, which is reported apart from a module list
  // without curl.
  const std::optional<bool> loads = PhpLoadsCurl(php, error);
  if (!loads) Line(kStepFailed, "Σφάλμα φόρτωσης του php/curl: " + error);
  else if (*loads) Line(kStepPassed, "Το php/curl φορτώνεται");
  else Line(kStepFailed, "Δεν φορτώνεται το module php/curl!");
}

void cSELFTEST::LocalProxy() {
  if (!proxy_ || !platform::FileExists(MyGlobal.PhpExePath)) return Line(kStepNote, "Δεν απαιτείται έλεγχος τοπικού διαμεσολαβητή");
  cPROXYRUN run;
  // From here on no path returns early, so the started proxy always reaches run.End() below.
  if (!PrepareLocalProxy(run)) return;  // it has shown why
  iCINTERNET net;
  if (!net.Ok) {
    Line(kStepFailed, "Δεν ξεκίνησε η σύνδεση με το διαδίκτυο!");
  } else {
    Line(kStepPassed, "Η σύνδεση με το διαδίκτυο ξεκίνησε!");
    net.IgnoreUntrustedCA = true;
    net.IgnoreRevocation = true;
    const std::string url = "http://127.0.0.1:" + std::to_string(LocalProxyPort()) + "/myproxy.php";
    if (!net.OpenUrl(url)) {
      // A 404 makes OpenUrl fail, but it is an answer that came back over the connection, so it
      // counts as working.
      if (net.HttpStatus == 404) Line(kStepPassed, "Η επικοινωνία με την πλατφόρμα μέσω διαμεσολαβητή λειτουργεί (404)!");
      else Line(kStepFailed, "Σφάλμα στο άνοιγμα του " + url + ": " + net.ErrorText);
    } else {
      net.OnProgress = Progress;
      std::ostringstream stream;
      if (!net.ReadData(&stream)) {
        Line(kStepFailed, "Σφάλμα επικοινωνίας με την πλατφόρμα μέσω διαμεσολαβητή!");
      } else if (HasStatusCode(stream.str())) {
        Line(kStepPassed, "Η επικοινωνία με την πλατφόρμα μέσω διαμεσολαβητή λειτουργεί!");
      } else {
        Line(kStepNote, "Επικοινωνία με την πλατφόρμα: " + stream.str());
      }
    }
  }
  run.End();
}

void cSELFTEST::Platform() {
  // The direct request goes through the proxy address of the environment, unlike the loopback
  // request in LocalProxy.
  const std::string proxy = Env().ProxyAddress;
  iCINTERNET net(proxy, 1);
  if (!net.Ok) return Line(kStepFailed, "Δεν ξεκίνησε η σύνδεση με το διαδίκτυο!");
  net.IgnoreUntrustedCA = true;
  net.IgnoreRevocation = true;
  // Reachability is the question here, so a 404 from the host is as good as a page.
  if (net.OpenUrl(PlatformUrl) || net.HttpStatus == 404) Line(kStepPassed, "Η απευθείας επικοινωνία με την πλατφόρμα λειτουργεί!");
  else Line(kStepFailed, "Σφάλμα στο άνοιγμα του " + PlatformUrl + ": " + net.ErrorText);
}
