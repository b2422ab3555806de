#pragma once
// The offer of a newer version: its installer is a package file that the update service serves. The
// download lands in the user's Downloads folder and the operator is told how to install it; this program
// never installs anything itself (nothing runs as root).
#include <cstdint>
#include <functional>
#include <string>

// The address of the installer of a version: the update service (MyGlobal.UpdateHost: host[:port], over
// HTTPS, or a whole "http(s)://host[:port]" base) and the installer's path and query.
std::string InstallerUrl(const std::string& updateHost, const std::string& latest);
// "<home>/Downloads/QuenbrookSetup<latest>.deb".
std::string InstallerFileName(const std::string& home, const std::string& latest);
// A version text the service may name: digits, letters, ".", "-" and "_", at most 40, starting with a
// digit. Anything else would reach the file name and the address, so it is refused.
bool IsPlainVersionText(const std::string& latest);

// The download's whole time limit through the curl program.
inline constexpr int kInstallerCurlLimitSeconds = 3600;

struct sINSTALLERHOOKS {
  std::function<void(int64_t bytes)> progress;          // the running count of an HTTP-client download
  std::function<void(const std::string&)> setClipboard;  // "No": the address for the operator's browser
};

// Offers the version: Yes downloads it, No puts the address on the clipboard, Cancel ends. True when the
// installer was downloaded (its file name in file).
bool DownloadInstaller(const std::string& latest, const sINSTALLERHOOKS& hooks, std::string* file = nullptr);
