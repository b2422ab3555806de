/*
 * Checks at start whether this process may go on, and tells the user in message boxes what is
 * amiss around it. Whether another instance or pellory runs is read from named mutexes, while
 * pellory is asked to stop through a file in the data folder. WaitForPreviousInstance belongs
 * before AcquireSingleInstance: otherwise a restart could still meet the old process's lock and
 * end as HandedOver or AlreadyRunning. What outlasts a call is the held lock, a once-a-process log
 * flag and a once-a-user registry value.
 */
#include "desktop/common/ui_prompts.h"
#include "desktop/mainwindow/startup.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "data/settings.h"
#include "desktop/common/window_helpers.h"
#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/service_state.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "desktop/mainwindow/status_panels.h"
#include "platform/child_process.h"
#include "platform/file_access.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/window_messages.h"

// Blocks the calling thread, looking at the lock every 100 ms, and takes nothing itself: the lock
// still has to be acquired afterwards. Without the argument it returns at once.
void WaitForPreviousInstance(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!EqualsNoCase(arg, "/restart")) continue;
    while (platform::NamedMutex::Exists(kInstanceMutex)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return;
  }
}

eINSTANCE AcquireSingleInstance(std::unique_ptr<platform::NamedMutex>& held) {
  int error = 0;
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(kInstanceMutex, &error);
  // held changes only here, so after any other result the caller's pointer is as it was. The lock
  // lasts as long as that pointer, and resetting it lets another instance in.
  if (mutex && error == 0) {
    held = std::move(mutex);
    return eINSTANCE::Acquired;
  }
  if (error == platform::kErrorAlreadyExists) {
    // The running instance is found by a window property, not by title. A window that is found but
    // does not take the message ends the same way as no window: message 12 and AlreadyRunning.
    const platform::WindowHandle window = FindWindowByProp(kOstrelProperty);
    int64_t result = 0;
    if (window && platform::SendWindowMessage(window, {platform::WM_APP, kShowFromOtherInstance, 0, {}}, &result,
                                              10000)) {
      return eINSTANCE::HandedOver;
    }
    ShowMsgBox(Env().GetMessageText(12), kWarningBox);
    return eINSTANCE::AlreadyRunning;
  }
  ShowLastError("CreateMutex FAILURE", error);
  return eINSTANCE::Failed;
}

std::string CheckSiblingVersions(const std::string& installDir, const std::string& ownVersion) {
  for (const char* name : {"quillon", "brindle", "pellory"}) {
    const std::string path = installDir + "/" + name;
    // Starts empty for each sibling, so a version that could not be read differs from any
    // non-empty ownVersion and is warned about too.
    std::string version;
    GetFileVersionText(path.c_str(), version);
    if (version != ownVersion) {
      ShowMsgBox("Διαφορά στην έκδοση, Quenbrook=" + ownVersion + ", " + path + "=" + ShownVersion(version) +
                     "\r\nΕπαναλάβετε την εγκατάσταση!",
                 kWarningBox);
      return path;
    }
  }
  return {};
}

std::string CompanionServiceMissingText(const std::string& name) {
  return "Η υπηρεσία «" + name +
         "» της συνοδευτικής εφαρμογής του κατασκευαστή δεν είναι εγκατεστημένη σε αυτόν τον υπολογιστή.\n"
         "Το πρόγραμμα λειτουργεί και χωρίς αυτήν. Αν τη χρειάζεστε, εγκαταστήστε τη με το πρόγραμμα "
         "εγκατάστασης του κατασκευαστή ή ζητήστε το από τον διαχειριστή.\n"
         "Το μήνυμα αυτό δεν θα εμφανιστεί ξανά.";
}

bool CheckCompanionService(const std::string& name) {
  int state = 0;
  std::ostringstream message;
  if (ServiceExists(name, state, message)) return true;
  // ServiceExists gives only yes or no, so a second query separates a service that is not
  // installed from one that could not be examined. The latter is told on every call, since the
  // once-a-user value is not consulted on this path.
  if (platform::DefaultServiceControl().Query(name).openError != platform::kErrorServiceDoesNotExist) {
    ShowMsgBox("Δεν ήταν δυνατός ο έλεγχος της υπηρεσίας «" + name + "»: " + message.str(), kWarningBox);
    return false;
  }
  // A station without the service stays so: told once a user, not at every start.
  const std::string told = "CompanionServiceMissingTold";
  platform::RegistryKey key;
  uint32_t already = 0;
  // The value counts only when it reads as 1. A missing key, a missing value or a failed read
  // leads to telling the user again.
  if (key.Open(platform::RegHive::CurrentUser, kSettingsKey, platform::RegAccess::Read) &&
      key.ReadDword(told, already) && already == 1)
    return false;
  WriteLog("Service " + name + " does not exist");
  ShowMsgBox(CompanionServiceMissingText(name), kWarningBox);
  platform::RegistryKey writable;
  // Written after the box has been shown. If the key cannot be opened for writing, the notice
  // simply returns at the next start.
  if (writable.Open(platform::RegHive::CurrentUser, kSettingsKey, platform::RegAccess::ReadWrite, true))
    writable.WriteDword(told, 1);
  return false;
}

// False covers three cases: pellory already runs, its file is missing or not executable, or the
// start failed. Callers cannot tell them apart from the result.
bool StartPelloryIfMissing(const std::string& installDir) {
  static std::atomic<bool> missingLogged{false};
  if (PelloryRuns()) return false;
  const std::string path = installDir + "/pellory";
  if (::access(path.c_str(), X_OK) != 0) {
    // exchange returns the previous value, so only the first caller logs, even when several
    // threads get here together.
    if (!missingLogged.exchange(true)) WriteLog("TForm1::FormCreate: the message program " + path + " is not there");
    return false;
  }
  platform::SpawnRequest request;
  request.argv = {path};
  request.capture = false;
  platform::ChildProcess child;
  int error = 0;
  if (!child.Start(request, &error)) return false;  // not reported, as a failed shell start
  // pellory is meant to go on running after child goes out of scope at the return.
  child.Detach();
  return true;
}

// True means the notice was written or there was nothing to stop, not that pellory has ended. A
// caller that needs it gone has to watch PelloryRuns.
bool StopPellory(bool reportMissing, bool tellUser, const std::string& dataDir) {
  if (!PelloryRuns()) {
    // Nothing failed: there is simply nothing to stop.
    if (reportMissing) ShowMsgBox(kPelloryNotRunningText, kWarningBox);
    return true;
  }
  const std::string path = dataDir + "/myclose.msg";
  static const std::string kCloseText = "_PELLORY_CLOSE_";
  const int fd = platform::OpenInstallationFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0660);
  // A failed open skips the write, and a partial write counts as failure, because the notice must
  // be there in full.
  const bool written = fd >= 0 && ::write(fd, kCloseText.data(), kCloseText.size()) ==
                                      static_cast<ssize_t>(kCloseText.size());
  // Saved before close, which may overwrite errno and so lose the reason shown in the box.
  const int e = errno;
  if (fd >= 0) ::close(fd);
  if (!written) {
    ShowMsgBox("Δεν δόθηκε η εντολή παύσης στο πρόγραμμα μηνυμάτων: δεν γράφτηκε το αρχείο " + path + " (" +
                   SystemErrorText(e) + ").",
               kWarningBox);
    return false;
  }
  WriteLog("Requested close message app.");
  if (tellUser) {
    ShowMsgBox("Η εντολή παύσης δόθηκε, παρακαλούμε περιμένετε τουλάχιστον 60 δευτερόλεπτα!", kWarningBox);
  }
  return true;
}

bool IsNonLocalDrive(const std::string& path) {
  // Network-style prefixes are decided from the text alone, without asking the file system.
  if (path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0) return true;
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return true;
  // f_type is a signed type on common Linux targets. Where it is 32 bits wide, values such as
  // 0xFF534D42 would be negative, and the cast makes them match the unsigned constants.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x65735546:  // FUSE (sshfs and the like)
    case 0x01021994:  // tmpfs: a RAM disk
      return true;
    default:
      return false;
  }
}

void CheckImportFolders(const std::string& spoolerUserDataDir) {
  for (const MYIMPORTSRC& source : MyGlobal.ImportSources) {
    std::string folder;
    // Models 0 and 3 share the spooler's folder, while 1 and 2 bring their own path. The continue
    // under default belongs to the for loop, so an unknown model gets one warning and skips the
    // folder checks.
    switch (source.EafdssImportModel) {
      case 0:
      case 3: folder = spoolerUserDataDir; break;
      case 1:
      case 2: folder = source.EafdssImportPath; break;
      default:
        ShowMsgBox("Λάθος μοντέλο εισαγωγής: " + std::to_string(source.EafdssImportModel), kWarningBox);
        continue;
    }
    if (!folder.empty() && IsNonLocalDrive(folder)) {
      ShowMsgBox("Ο δίσκος εισαγωγής ΦΗΜ είναι δικτυακός ή άγνωστου τύπου!", kWarningBox);
    }
    // Only model 1 is checked for moving files. The test is independent of the one above, so a
    // single source can raise both warnings.
    if (MyGlobal.ImportMoveCheck && source.EafdssImportModel == 1 && !folder.empty() && !source.ImportMoveFiles) {
      ShowMsgBox("Προσοχή!\r\nΈχετε δηλώσει διαδρομή εισαγωγής ΦΗΜ, αλλά όχι μετακίνηση αρχείων!", kWarningBox);
    }
  }
}
