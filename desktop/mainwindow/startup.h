#pragma once
// The start-up and shut-down steps of the desktop program that need no window: the single-instance lock
// "Local\Quenbrook" with the hand-over to a running instance, the wait of "/restart", the sibling
// programs' versions, the message program's start and stop, and the import-folder checks of the first
// show. TForm1 calls them in order; each warns through ShowMsgBox.
#include <memory>
#include <string>
#include <vector>

namespace platform {
class NamedMutex;
}

inline constexpr const char* kInstanceMutex = "Local\\Quenbrook";
inline constexpr const char* kOstrelProperty = "OstrelProperty";
// What a second start sends the running window (WM_APP with this wParam): show yourself.
inline constexpr unsigned kShowFromOtherInstance = 2;

// With "/restart" among the arguments (any letter case): waits until no process holds the instance lock.
void WaitForPreviousInstance(const std::vector<std::string>& args);

enum class eINSTANCE { Acquired, HandedOver, AlreadyRunning, Failed };
// Takes the instance lock for the life of the process (held). When another instance holds it, that
// instance is asked to come to the front (HandedOver) or, when its window cannot be found, the operator is
// told it is already running.
eINSTANCE AcquireSingleInstance(std::unique_ptr<platform::NamedMutex>& held);

// Compares "quillon", "brindle" and "pellory" beside this program with its version; warns about the first
// that differs. The file named in the warning, empty when all agree.
std::string CheckSiblingVersions(const std::string& installDir, const std::string& ownVersion);

// The companion maker's service that the station needs beside this program.
inline constexpr const char* kCompanionService = "Tollerbeck";
// True when the service exists. A missing service is told in Greek once a user (what is missing and what
// to do); a service that cannot be read is told with what the query reported.
bool CheckCompanionService(const std::string& name);
std::string CompanionServiceMissingText(const std::string& name);

// Starts the message program from installDir unless it runs; a missing program is logged once a process.
// True when it was started.
bool StartPelloryIfMissing(const std::string& installDir);
// Asks the running message program to close through the close notice in the data folder. With
// reportMissing, a message program that is not running is told (kPelloryNotRunningText); true then too.
bool StopPellory(bool reportMissing, bool tellUser, const std::string& dataDir);
inline constexpr const char* kPelloryNotRunningText = "Το πρόγραμμα μηνυμάτων δεν εκτελείται· δεν υπάρχει κάτι να σταματήσει.";

// True for a path on a network file system (or one whose kind cannot be read).
bool IsNonLocalDrive(const std::string& path);
// The warnings of the first show about the import sources' folders.
void CheckImportFolders(const std::string& spoolerUserDataDir);
