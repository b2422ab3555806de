#pragma once
// "Fix PHP": makes sure the interpreter that runs the local proxy (PhpExePath) has its curl extension.
// A missing extension library is restored from a PHP distribution archive the operator picks (only
// missing files of the archive's subfolders are written, and never outside the PHP folder); PHP servers
// that this program started are stopped; and when the interpreter does not list curl, its php.ini (beside
// it, as the proxy loads it) gets the extension line.
#include <string>
#include <vector>

// The line that enables the extension.
inline constexpr const char* kPhpCurlExtensionLine = "extension=curl";

// A php.ini line that enables the curl extension but is commented out (";extension=curl",
// "; extension=php_curl.dll", ";extension=/usr/lib/php/curl.so").
bool IsCommentedCurlLine(const std::string& line);
// The edit: the first commented curl line becomes the extension line; without one the extension line goes
// after the last line beginning "extension", or after the first line (at the end of a shorter file).
void EnableCurlInIni(std::vector<std::string>& lines);

// Writes the archive's missing entries that lie in a subfolder below the PHP folder. Entries whose stored
// names point elsewhere ("../", a drive, a leading "/") are refused and named in a warning; the rest go on.
// False (shown) when the archive cannot be read at all.
bool RestorePhpFiles(const std::string& archive, const std::string& phpDir);

// Stops the PHP processes this program started (its children running the interpreter); other users' and
// other programs' PHP processes are left alone. The number stopped.
int StopOwnPhpProcesses(const std::string& phpExe);

// The command.
void FixPhpCommand();
