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

}  // namespace

ePREFSAVE SavePreferences(sPREFSCREEN& screen, const std::function<void()>& restart) {
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::ReadWrite, true)) {
    Warn("Δεν μπόρεσα να ανοίξω το registry για ενημέρωση!");
    return ePREFSAVE::NothingSaved;
  }
  try {
    if (!SaveGeneralParams(screen.general, MyGlobal, key)) return ePREFSAVE::NothingSaved;
    if (!SaveAgents(screen.agents)) return ePREFSAVE::GeneralOnly;
    std::vector<MYIMPORTSRC> sources;
    const bool datesOk = CollectSources(screen.sources, sources);
    MyGlobal.ImportSources = sources;
    if (!datesOk) return ePREFSAVE::StoppedAtSources;
    if (!WriteSources(sources)) throw std::runtime_error("Failed to write the import sources");
    MyGlobal.ImportSources = sources;
    if (!MyGlobal.OstrelConnectionString.empty()) {
      UseRecordsDb(MyGlobal.OstrelConnectionString);
      std::string error;
      if (!CreateOstrelDbTables(error)) Warn(error);
    }
  } catch (const std::exception& e) {
    Warn(std::string("Λάθος στην ενημέρωση του registry: ") + e.what());
    return ePREFSAVE::Failed;
  }
  try {
    SaveTcpRules(screen.rules);
  } catch (const std::exception& e) {
    Warn(std::string("Λάθος στην ενημέρωση του registry (μερική ενημέρωση): ") + e.what());
  }
  if (ShowMsgBox("Πρέπει να επανεκκινήσετε το service, για να λάβει υπόψη τις αλλαγές!\r\nΕπανεκκίνηση τώρα;",
                 MB_YESNO | MB_ICONQUESTION) == IDYES &&
      restart)
    restart();
  return ePREFSAVE::Saved;
}
