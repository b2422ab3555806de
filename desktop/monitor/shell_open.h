#pragma once
// The shell verbs the monitoring windows use ("open" a file in its viewer, "explore" a folder), with the
// result convention of the shell: above 32 on success, else an error number. Tests replace the shell.
#include <functional>
#include <string>

using tSHELLOPEN = std::function<int(const std::string& verb, const std::string& path)>;

int ShellOpen(const std::string& verb, const std::string& path);
// Opens a page, file or folder with the "open" verb; a failure shows "Δεν άνοιξε (σφάλμα N)".
void OpenWithShell(const std::string& target);
// Replaces the shell for the process; an empty function restores the desktop's opener (xdg-open).
void SetShellOpen(tSHELLOPEN opener);
