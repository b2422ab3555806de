/*
 * Carries out the main window's commands for the service and the message program, and turns their
 * outcome into message boxes. Start, stop and query calls go to the shared control from
 * platform::DefaultServiceControl() and come back as integer codes, while install and uninstall
 * run quillon as a child process and show its output. StartOstrelService and StopOstrelService
 * hand the reason back to their caller; the click functions show it themselves. ServiceFailureText
 * prefers the control's last message, so it must get the control that failed, before another call
 * is made on it.
 */
#include "desktop/control/service_control.h"

#include <thread>

#include "desktop/common/ui_prompts.h"
#include "desktop/mainwindow/startup.h"
#include "desktop/mainwindow/status_panels.h"
#include "foundation/process.h"
#include "foundation/string_helpers.h"
#include "platform/child_process.h"
#include "platform/service_control.h"

namespace {

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

// The message program gets 15 looks, a second apart, to let go of its lock.
constexpr int kPelloryCloseLooks = 15;

// Runs quillon with one switch from the program's folder and shows what it said: its report on success,
// its reason on failure (for instance that writing the unit needs root).
bool RunQuillon(const std::string& installDir, const char* command) {
  platform::SpawnRequest request;
  request.argv = {installDir + "/quillon", command};
  request.workDir = installDir;
  std::string out, err;
  int code = 0, error = 0;
  // A false return is reported with error and the path, before code or the captured text is looked
  // at; an exit code other than 0 is dealt with further down.
  if (!platform::RunAndCapture(request, kQuillonCommandLimitMs, out, err, code, &error)) {
    Warn("Η διεργασία δεν ξεκίνησε, σφάλμα " + std::to_string(error) + " (" + request.argv[0] + ")");
    return false;
  }
  // On failure stderr wins and stdout is the fallback, for a command that explains itself there.
  // After Trim, output of mere whitespace counts as nothing said.
  const std::string said = std::string(Trim(code == 0 ? out : (err.empty() ? out : err)));
  if (code != 0) {
    // A silent failure still gets a box: "/install" ending with 3 and no output gives "quillon
    // /install απέτυχε, κωδικός εξόδου 3".
    Warn(said.empty() ? "quillon " + std::string(command) + " απέτυχε, κωδικός εξόδου " + std::to_string(code) : said);
    return false;
  }
  if (!said.empty()) ShowMsgBox(said, MB_OK | MB_ICONINFORMATION);
  return true;
}

}  // namespace

std::string ServiceFailureText(platform::ServiceControl& control, int code) {
  const std::string said = control.LastMessage();
  if (!said.empty()) return said;
  switch (code) {
    case platform::kErrorServiceDoesNotExist: return "Η υπηρεσία δεν είναι εγκατεστημένη.";
    case platform::kErrorServiceNotActive: return "Η υπηρεσία δεν έχει ξεκινήσει.";
    case platform::kErrorServiceAlreadyRunning: return "Η υπηρεσία λειτουργεί ήδη.";
    default: return "Υπηρεσία " + std::string(kOstrelServiceName) + ": σφάλμα " + std::to_string(code) + ": " +
                    SystemErrorText(code);
  }
}

bool StartOstrelService(std::string& why) {
  platform::ServiceControl& control = platform::DefaultServiceControl();
  const int code = control.Start(kOstrelServiceName);
  // An already running service is the state the caller wants, so it counts as success. On success
  // why is left untouched.
  if (code == 0 || code == platform::kErrorServiceAlreadyRunning) return true;
  why = ServiceFailureText(control, code);
  return false;
}

bool StopOstrelService(std::string& why) {
  platform::ServiceControl& control = platform::DefaultServiceControl();
  const int code = control.Stop(kOstrelServiceName);
  // Nothing to stop: a service that is not running, or not installed (the processor may still run by hand,
  // which the caller's wait finds out).
  if (code == 0 || code == platform::kErrorServiceNotActive || code == platform::kErrorServiceDoesNotExist) return true;
  why = ServiceFailureText(control, code);
  return false;
}

void ServiceStartClick(const std::function<void()>& refresh) {
  std::string why;
  if (!StartOstrelService(why)) Warn(why);
  // Refreshed after a refusal too, so the status bar follows the real state; an empty refresh is
  // allowed.
  if (refresh) refresh();
}

void ServiceStopClick(const std::function<void()>& refresh) {
  platform::ServiceControl& control = platform::DefaultServiceControl();
  const int code = control.Stop(kOstrelServiceName);
  // Unlike StopOstrelService, this warns when the service is not installed; one that is merely not
  // running passes silently.
  if (code != 0 && code != platform::kErrorServiceNotActive) Warn(ServiceFailureText(control, code));
  if (refresh) refresh();
}

bool ServiceInstallClick(const std::string& installDir) { return RunQuillon(installDir, "/install"); }

bool ServiceUninstallClick(const std::string& installDir, const std::function<void()>& refresh) {
  // The result is ignored on purpose of the flow: a service that is stopped or not registered must
  // not keep "/uninstall" from running, and quillon's result alone decides the return value.
  platform::DefaultServiceControl().Stop(kOstrelServiceName);
  if (refresh) refresh();
  return RunQuillon(installDir, "/uninstall");
}

std::string StartTypeText(int startType) {
  // The start type's number is the index, so the order is fixed: 2 gives "Αυτόματη εκκίνηση", 3
  // "Κατ' απαίτηση". The bound 5 below must match the number of entries.
  static const char* const kTexts[] = {"Εκκίνηση κατά την εκκίνηση (οδηγός)", "Εκκίνηση από το σύστημα (οδηγός)", "Αυτόματη εκκίνηση", "Κατ' απαίτηση",
                                       "Ανενεργή"};
  return startType >= 0 && startType < 5 ? kTexts[startType] : "";
}

std::string FormatServiceInfo(const platform::ServiceConfig& config) {
  return "Εκκίνηση: " + StartTypeText(config.startType) + "\r\n" + "Διαδρομή: " + config.binaryPath + "\r\n" +
         "Λογαριασμός εκκίνησης: " + config.accountName + "\r\n" + "Εμφανιζόμενο όνομα: " + config.displayName + "\r\n" +
         "Λογαριασμός σύνδεσης: " + config.accountName;
}

void ServiceInfoClick() {
  platform::ServiceControl& control = platform::DefaultServiceControl();
  // The errors are checked from the outside in: the manager, then a missing service, then any
  // other failure to open it. The registration is read once all three are ruled out.
  const platform::ServiceQuery q = control.Query(kOstrelServiceName);
  if (q.managerError != 0) {
    Warn("Δεν ανοίγει η διαχείριση υπηρεσιών! Σφάλμα " + std::to_string(static_cast<unsigned>(q.managerError)));
    return;
  }
  if (q.openError == platform::kErrorServiceDoesNotExist) {
    Warn("Η υπηρεσία δεν είναι εγκατεστημένη.");
    return;
  }
  if (q.openError != 0) {
    Warn("Δεν ανοίγει η υπηρεσία! Σφάλμα " + std::to_string(q.openError));
    return;
  }
  platform::ServiceConfig config;
  if (const int code = control.QueryConfig(kOstrelServiceName, config); code != 0) {
    const std::string said = control.LastMessage();
    Warn("Δεν διαβάστηκαν οι ρυθμίσεις της υπηρεσίας, σφάλμα " + std::to_string(code) + (said.empty() ? "" : "\r\n" + said));
    return;
  }
  ShowMsgBox(FormatServiceInfo(config), MB_OK | MB_ICONINFORMATION);
}

void PelloryStopClick(const std::string& dataDir) { StopPellory(true, true, dataDir); }

void ServiceListClick() { RunAsAdmin("x-terminal-emulator", "-e systemctl list-units --type=service --all", nullptr, false); }

void TaskManagerClick() { RunAsAdmin("x-terminal-emulator", "-e top", nullptr, false); }

void ContactClick() { Warn(std::string("Ιστότοπος: ") + kMakerWebAddress + "\r\nEmail: " + kMakerEmailAddress); }

void PelloryRestartClick(const std::string& installDir, const std::string& dataDir, sPELLORYRESTART hooks) {
  // hooks is a copy, so missing entries can be filled in here, one independent of the other.
  if (!hooks.runs) hooks.runs = [] { return PelloryRuns(); };
  if (!hooks.sleep) hooks.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  if (StopPellory(true, true, dataDir)) {
    // The lock is checked before each sleep, so a program already gone costs no wait. One that
    // stays costs 15 x 1000 ms, and the start below is tried regardless.
    for (int look = 0; look < kPelloryCloseLooks && hooks.runs(); ++look) hooks.sleep(std::chrono::milliseconds(1000));
  }
  platform::SpawnRequest request;
  request.argv = {installDir + "/pellory"};
  request.capture = false;
  platform::ChildProcess child;
  int error = 0;
  if (!child.Start(request, &error)) {
    Warn("Το πρόγραμμα μηνυμάτων δεν ξεκίνησε: " + request.argv[0] + " (" + SystemErrorText(error) + ")");
    return;
  }
  // pellory has to outlive this call, so it is let go before child leaves scope.
  child.Detach();
  Warn("Η εργασία ολοκληρώθηκε!");
}
