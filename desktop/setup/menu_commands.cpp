/*
 * Steps the emulation setting through its cycle, names today's live-log files and holds the
 * keyboard help. A press updates MyGlobal and then the machine-wide registry key; the running
 * service takes the value only after a restart, which is why the command ends by offering one.
 */
#include "desktop/setup/menu_commands.h"

#include "data/settings.h"
#include "desktop/monitor/log_live.h"
#include "desktop/monitor/shell_open.h"
#include "desktop/setup/setup_common.h"
#include "foundation/string_helpers.h"
#include "platform/registry.h"

// The letter before "(mark)" is the Greek capital, not the Latin M that looks the same; the tests
// check for it.
const char* const kKeyboardHelpText =
    "Πατήστε:\r\nC (cancel) για να ακυρώσετε μια εγγραφή\r\nR (ready)/ U (unready) για να κάνετε μια εγγραφή "
    "έτοιμη (ναι/όχι)\r\nΜ (mark) για να εμφανίσετε το MARK μιας εγγραφής\r\nDel για να σβήσετε μια "
    "εγγραφή\r\nCtrl-F για να βρείτε μια εγγραφή\r\n\r\nΚάντε double click σε μια εγγραφή, για Επεξεργασία/ "
    "Προβολή";

int NextEmulationRet(int current) { return current >= 0 && current < 3 ? current + 1 : 0; }

void EmulationButtonCommand(const std::function<void()>& refreshButton, const std::function<void()>& restartService) {
  if (!setup::HasAdministratorOrTell()) return;
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::ReadWrite, true))
    return setup::Warn("Δεν μπόρεσα να ανοίξω το registry για ενημέρωση!");
  MyGlobal.EmulationRet = NextEmulationRet(MyGlobal.EmulationRet);
  if (!key.WriteInteger("EmulationRet", MyGlobal.EmulationRet)) return setup::Warn(SystemErrorText(key.LastError()));
  if (refreshButton) refreshButton();
  // The question stands first in the condition, so it is asked even when no restart callback was
  // given.
  if (ShowMsgBox("Πρέπει να επανεκκινήσετε την υπηρεσία, για να λάβει υπόψη την αλλαγή!\r\nΕπανεκκίνηση τώρα;",
                 MB_YESNO | MB_ICONQUESTION) == IDYES &&
      restartService)
    restartService();
}

std::string LiveLogFileName(std::string& out, int kind) {
  out = LogFilePathFor(kind, TodayYyyymmdd());
  return out;
}
