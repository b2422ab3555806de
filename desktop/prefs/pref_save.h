#pragma once
// The preferences window's save without a screen: the general parameters, the companies, the import
// sources, the tables, the TCP rules and the restart question, in that order, each stage stopping the
// save as the window's rules say.
#include <functional>
#include <string>
#include <vector>

#include "desktop/prefs/pref_agents.h"
#include "desktop/prefs/pref_sources.h"

// What the window's tabs hold when the save starts.
struct sPREFSCREEN {
  std::vector<std::string> general;      // the 32 rows' texts
  std::vector<tAGENTROW> agents;          // the companies grid's data rows (id cells may be set by the save)
  std::vector<tSOURCECELLS> sources;      // the sources grid's columns
  cTCPSECVECTOR rules;                    // the TCP list, in list order
};

enum class ePREFSAVE {
  NothingSaved,       // the store could not be opened, or the excluded-device list was refused
  GeneralOnly,        // the companies were refused or failed: the general values stay written
  StoppedAtSources,   // a source date was refused: general values and companies stay written
  Failed,             // a write failed part way (warning shown)
  Saved,              // everything written; the restart question was asked
};

// The whole save. restart is called when the operator answers Yes to the restart question.
ePREFSAVE SavePreferences(sPREFSCREEN& screen, const std::function<void()>& restart);
