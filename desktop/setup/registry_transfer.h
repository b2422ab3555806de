#pragma once
// The machine settings key saved to and loaded back from a REGEDIT4 text file (".regx"), to move an
// installation's settings to another machine. The export writes what the registry editor reads; the reload
// merges such a file into our settings store (values of the file replace those of the same name, other
// values stay), taking only keys at or below the settings key.
#include <cstddef>
#include <functional>
#include <string>

// A settings file above this size is refused unread (an export is a few kilobytes).
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{4} << 20;

// "Εξαγωγή registry": asks for the file and writes the settings key into it; "Ολοκληρώθηκε!" or a warning.
void ExportSettingsCommand();

// Merges the file into the machine settings store. False with the reason (nothing merged) when the file
// cannot be read, is no REGEDIT4 text, has a line that does not read, or names a key outside the settings
// key. keys: the number of keys written.
bool MergeSettingsFile(const std::string& fileName, std::string& error, int* keys = nullptr);

// "Reload registry": administrator only; asks for the file, merges it and, once the operator confirms,
// restarts the service and closes the main window so that every program reads the new settings.
struct sRELOADHOOKS {
  std::function<void()> restartService;
  std::function<void()> closeMainWindow;
};
void ReloadSettingsCommand(const sRELOADHOOKS& hooks);
// What the reload says before the service restarts and the window closes.
inline constexpr const char* kReloadRestartNotice =
    "Προσοχή!\r\nΟι ρυθμίσεις φορτώθηκαν. Για να ισχύσουν, πρέπει να ξεκινήσουν ξανά όλα, και το πρόγραμμα αυτό.\r\n"
    "Πατήστε «OK» για να γίνει τώρα.";
