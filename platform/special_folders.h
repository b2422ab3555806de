#pragma once
// The folders the programs live in. With QUENBROOK_ROOT set, every folder below lies under that folder
// (tests and demos); otherwise they are the system's own places. Paths carry no trailing "/".
#include <string>

namespace platform {

// QUENBROOK_ROOT without a trailing "/"; empty when it is not set (the machine's own folders).
std::string Root();
// The common application-data folder shared by all users: /var/lib.
std::string CommonAppDataFolder();
// The data folder: <common app data>/Corvantis/Quenbrook (daily logs, run folder, records database).
std::string DataFolder();
// The machine-wide configuration root: /etc/Corvantis/Quenbrook (the HKLM settings store), or the folder
// pinned by PinConfigRoot.
std::string ConfigRoot();
// Makes ConfigRoot() the folder for this process and the programs it starts (QUENBROOK_CONFIG_ROOT): a root
// process pins the physical folder the root rule judged, so that a link on the way that is turned afterwards
// cannot send its reads elsewhere. Called before any thread exists.
void PinConfigRoot(const std::string& folder);
// The user's configuration folder: ~/.config/Corvantis/Quenbrook (the HKCU settings store).
std::string UserConfigFolder();
// $TMPDIR, or /tmp.
std::string TempFolder();
// The folder of the running executable (never moved under QUENBROOK_ROOT: the binaries stay where they are).
std::string ProgramFolder();
// The full path of the running executable.
std::string ProgramPath();
// <data folder>/run: lock files of named mutexes, window sockets, pid files.
std::string RunFolder();

// Creates the folder and every missing parent; true when it exists afterwards. error gets errno.
bool MakeFolders(const std::string& path, int* error = nullptr);

}  // namespace platform
