/*
 * Carries out the save of the preferences window as a chain of stages that share the global
 * settings object and the open settings key. Each stage either lets the next one run or ends the
 * save with a result that tells how far it got. Earlier stages aren't rolled back. The records
 * database has to follow the connection row before the companies are saved, as they are written
 * into it.
 */
#include "desktop/prefs/pref_save.h"

#include <exception>
#include <stdexcept>

#include "data/schema.h"
#include "data/settings.h"
#include "desktop/prefs/pref_params.h"
#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "platform/registry.h"
#include "qtcommon/ui_prompts.h"

namespace {

void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

// Creates or upgrades the tables of the records database in use; a failure is shown and the save goes on.
void CreateTables() {
  std::string error;
  if (!CreateOstrelDbTables(error)) Warn(error);
}

}  // namespace

ePREFSAVE SavePreferences(sPREFSCREEN& screen, const std::function<void()>& restart) {
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::ReadWrite, true)) {
    Warn("Δεν μπόρεσα να ανοίξω το registry για ενημέρωση!");
    return ePREFSAVE::NothingSaved;
  }
  try {
    // Copied beforehand because SaveGeneralParams changes MyGlobal itself.
    const std::string before = MyGlobal.OstrelConnectionString;
    if (!SaveGeneralParams(screen.general, MyGlobal, key)) return ePREFSAVE::NothingSaved;
    // A database named just now may have no tables yet; the companies are written into it next.
    if (MyGlobal.OstrelConnectionString != before) CreateTables();
    if (!SaveAgents(screen.agents)) return ePREFSAVE::GeneralOnly;
    std::vector<MYIMPORTSRC> sources;
    const bool datesOk = CollectSources(screen.sources, sources);
    MyGlobal.ImportSources = sources;
    if (!datesOk) return ePREFSAVE::StoppedAtSources;
    if (!WriteSources(sources)) throw std::runtime_error("Δεν γράφτηκαν οι πηγές εισαγωγής");
    // Assigned again because WriteSources adds a default source to an empty list.
    MyGlobal.ImportSources = sources;
    if (!MyGlobal.OstrelConnectionString.empty()) {
      UseRecordsDb(MyGlobal.OstrelConnectionString);
      CreateTables();
    }
  } catch (const std::exception& e) {
    Warn(std::string("Λάθος στην ενημέρωση του registry: ") + e.what());
    return ePREFSAVE::Failed;
  }
  // Has its own try block: by now the rest is stored, so a failure here only warns and the restart
  // question still follows.
  try {
    SaveTcpRules(screen.rules);
  } catch (const std::exception& e) {
    Warn(std::string("Λάθος στην ενημέρωση του registry (μερική ενημέρωση): ") + e.what());
  }
  if (ShowMsgBox("Πρέπει να επανεκκινήσετε την υπηρεσία, για να λάβει υπόψη τις αλλαγές!\r\nΕπανεκκίνηση τώρα;",
                 MB_YESNO | MB_ICONQUESTION) == IDYES &&
      restart)
    restart();
  return ePREFSAVE::Saved;
}
