/*
 * Offers a newer version to the user and, on consent, saves its package in the Downloads folder.
 * DownloadInstaller checks the version text first, because the address, the file name and the
 * command lines are built from it. It then asks, and fetches with the external curl or the
 * built-in client as the setting says. Each fetcher shows its own error and returns false, so the
 * caller only has to clean up.
 */
#include "desktop/setup/installer_download.h"

#include <cstdlib>
#include <filesystem>

#include "data/http_client.h"
#include "data/settings.h"
#include "desktop/setup/setup_common.h"
#include "foundation/environ.h"
#include "foundation/process.h"

namespace fs = std::filesystem;
using setup::Warn;

namespace {

constexpr std::size_t kMaxVersionText = 40;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The path is checked before the command is built, so a missing setting gives a clear message
// instead of a failed start. The command follows redirects and keeps the method of a POST across a
// 301 or 302.
bool DownloadWithCurl(const std::string& url, const std::string& file) {
  const std::string& curl = MyGlobal.CurlExePath;
  std::error_code ec;
  if (curl.empty() || !fs::is_regular_file(curl, ec)) {
    Warn("Το εκτελέσιμο curl δεν έχει καθορισθεί (σωστά)!");
    return false;
  }
  // --fail: an error page of the service must not end up as the installer.
  const std::string command =
      Quoted(curl) + " -s -S -L --fail --post301 --post302 -o " + Quoted(file) + " " + Quoted(url);
  std::string out, err, errorText;
  if (!RunCommand(command, &out, &err, &errorText, kInstallerCurlLimitSeconds)) {
    // Curl's own message comes first; the runner's text serves when curl wrote nothing, as when it
    // could not start.
    Warn("curl error: " + (err.empty() ? errorText : err));
    return false;
  }
  return true;
}

bool DownloadWithClient(const std::string& url, const std::string& file, const sINSTALLERHOOKS& hooks) {
  const std::string proxy = Env().ProxyAddress;
  iCINTERNET net(proxy, 1);
  if (!net.Ok) {
    Warn("Δεν ξεκίνησε η σύνδεση με το διαδίκτυο!");
    return false;
  }
  net.IgnoreUntrustedCA = true;
  net.IgnoreRevocation = true;
  if (!net.OpenUrl(url)) {
    Warn("Σφάλμα στο άνοιγμα του " + url + ": " + net.ErrorText);
    return false;
  }
  // Only this way of fetching reports progress; the curl command does not use the hook.
  net.OnProgress = hooks.progress;
  if (!net.ReadDataToFile(file)) {
    Warn("Αποτυχία λήψης δεδομένων!");
    return false;
  }
  return true;
}

}  // namespace

std::string InstallerUrl(const std::string& updateHost, const std::string& latest) {
  // A host without a scheme gets https, while an address that names http or https keeps its own.
  // The test is case-sensitive and looks only at the beginning.
  const bool hasScheme = updateHost.rfind("http://", 0) == 0 || updateHost.rfind("https://", 0) == 0;
  return (hasScheme ? updateHost : "https://" + updateHost) +
         "/myweb/lumenfix.php?f=getinstall&prog[]=ostrel&version[]=" + latest;
}

std::string InstallerFileName(const std::string& home, const std::string& latest) {
  // The home folder may end in a slash or not: /home/u and /home/u/ with version 2.1 both give
  // /home/u/Downloads/QuenbrookSetup2.1.deb.
  std::string folder = home;
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "Downloads/QuenbrookSetup" + latest + ".deb";
}

// The text must begin with a digit, have at most 40 characters and hold only ASCII letters,
// digits, dot, hyphen and underscore. So "2.0.3-b1" passes, while "v2.0", "2.0/x" and an empty
// text fail. Quotes, slashes and blanks would break the address, the path or the quoted command.
bool IsPlainVersionText(const std::string& latest) {
  if (latest.empty() || latest.size() > kMaxVersionText || latest[0] < '0' || latest[0] > '9') return false;
  for (const char c : latest) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Returns true only when the complete package is on disk, and writes downloaded only then.
// Declining, cancelling and failing all return false.
bool DownloadInstaller(const std::string& latest, const sINSTALLERHOOKS& hooks, std::string* downloaded) {
  if (!IsPlainVersionText(latest)) {
    Warn("Δεν διαβάστηκε η απάντηση για την έκδοση: " + latest);
    return false;
  }
  const std::string url = InstallerUrl(MyGlobal.UpdateHost, latest);
  const int answer = ShowMsgBox(
      "Έχετε την έκδοση " + Env().Version + ". Υπάρχει νεότερη έκδοση: " + latest +
          "\r\nΠληκτρολογήστε την παρακάτω URL στον browser σας:\r\n" + url +
          "\r\n\r\nΝα γίνει αυτόματη λήψη;\r\n[ NAI, παρακαλούμε περιμένετε ]\r\n"
          "[ OXI, μόνο αντιγραφή της URL στο πρόχειρο ]\r\n[ ΑΚΥΡΟ ]",
      MB_YESNOCANCEL | MB_ICONQUESTION);
  // "No" still helps the user: the address goes to the clipboard, when a hook is given, and
  // nothing is downloaded.
  if (answer == IDNO) {
    if (hooks.setClipboard) hooks.setClipboard(url);
    return false;
  }
  if (answer != IDYES) return false;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    Warn("Δεν βρέθηκε η μεταβλητή HOME!");
    return false;
  }
  const std::string file = InstallerFileName(home, latest);
  std::error_code ec;
  // The error code keeps an existing or refused folder from throwing. If the folder is not there,
  // the download fails when it writes the file and reports that.
  fs::create_directories(fs::path(file).parent_path(), ec);
  const bool ok = MyGlobal.MetaUseCurl ? DownloadWithCurl(url, file) : DownloadWithClient(url, file, hooks);
  if (!ok) {
    // A part of a package is no installer: it must not be found and installed later.
    fs::remove(file, ec);
    return false;
  }
  if (downloaded) *downloaded = file;
  ShowMsgBox("Η νέα έκδοση " + latest + " αποθηκεύτηκε στο αρχείο:\r\n" + file +
                 "\r\n\r\nΚλείστε το πρόγραμμα και εγκαταστήστε την με την εντολή:\r\nsudo apt install " +
                 Quoted(file),
             MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
  return true;
}
