#pragma once
// What the setup commands of the main window share: the warning box and the administrator gate.
#include <functional>
#include <string>

#include "desktop/common/ui_prompts.h"

namespace setup {

inline void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }

// The text of the gate below, shown when the process may not write the machine settings.
inline constexpr const char* kNeedAdministrator =
    "Η ενέργεια χρειάζεται δικαιώματα διαχειριστή: ξεκινήστε το πρόγραμμα ως μέλος της ομάδας της εγκατάστασης.";

// Commands that change machine-wide state need the environment's administrator flag. The windows never
// raise their own rights, so without it the operator is told how to get them and the command ends.
bool HasAdministratorOrTell();

}  // namespace setup
