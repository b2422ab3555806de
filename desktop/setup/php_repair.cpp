/*
 * Repairs the PHP interpreter's curl extension in stages, each of which can end the command with a
 * message. FixPhpCommand first sees that the extension library exists, restoring it from a chosen
 * archive if need be, then stops this program's own PHP children and asks the interpreter whether
 * it loads curl. Only when it answers no is php.ini edited and replaced. The order matters:
 * enabling the extension in php.ini would achieve nothing while its library is absent.
 */
#include "desktop/setup/php_repair.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "data/settings.h"
#include "data/zip_reader.h"
#include "desktop/setup/install_check.h"
#include "desktop/setup/setup_common.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/child_process.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;
using setup::Warn;

namespace {

// One limit for all the processes being stopped together, not for each.
constexpr int kStopWaitMs = 3000;

std::string ZipText(ZRESULT code) {
  char buffer[256];
  ZipResultText(code, buffer, sizeof buffer);
  return buffer;
}

// A process is gone once it ended, even while its parent has not yet collected it.
bool Alive(pid_t pid) { return !platform::ProcessStartTime(pid).empty(); }

}  // namespace

// Blanks, tabs and semicolons are dropped from the whole line before the case is folded, so ";
// extension=PHP_CURL.DLL" is compared as "extension=php_curl.dll" and matches. Prose that merely
// mentions curl fails the "extension=" prefix.
bool IsCommentedCurlLine(const std::string& line) {
  if (line.empty() || line[0] != ';') return false;
  std::string rest;
  for (char c : line.substr(1)) {
    if (c != ' ' && c != '\t' && c != ';') rest += c;
  }
  rest = FoldCase(rest);
  return rest.rfind("extension=", 0) == 0 && rest.find("curl") != std::string::npos;
}

void EnableCurlInIni(std::vector<std::string>& lines) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (IsCommentedCurlLine(lines[i])) {
      lines[i] = kPhpCurlExtensionLine;
      return;
    }
    // The comparison is case-sensitive and takes any line with this beginning, "extension_dir"
    // included. With no such line, last stays 0 and the new line goes after the first.
    if (lines[i].rfind("extension", 0) == 0) last = i;
  }
  // A file of one line or none has no line after which to insert: the line goes at its end.
  const std::size_t at = std::min(last + 1, lines.size());
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), kPhpCurlExtensionLine);
}

bool RestorePhpFiles(const std::string& archive, const std::string& phpDir) {
  ZipHandle* zip = ZipOpenFile(archive);
  if (!zip) {
    Warn("Δεν ανοίγει το " + archive);
    return false;
  }
  ZipEntry summary;
  // Index -1 asks for the archive's summary, whose index field then serves as the number of
  // entries.
  ZRESULT result = ZipGetItem(zip, -1, &summary);
  if (result == kZipOk) result = ZipSetBaseDir(zip, phpDir);
  if (result != kZipOk) {
    Warn("ZIP error: " + ZipText(result));
    ZipClose(zip);
    return false;
  }
  std::vector<std::string> refused;
  for (int i = 0; i < summary.index; ++i) {
    ZipEntry entry;
    result = ZipGetItem(zip, i, &entry);
    if (result != kZipOk) {
      Warn("TForm1::NFixPhpClick: ZIP error: " + ZipText(result));
      // A damaged entry ends the loop but not the function: refused names gathered so far are
      // still shown and the result is true.
      break;
    }
    const bool folder = (entry.attr & kZipAttrFolder) || (!entry.name.empty() && entry.name.back() == '/');
    // The name held here is the cleaned one: "../evil.so" arrives as "evil.so". Extracting it
    // would write a file at a place the archive never named, so the flag decides, not the look of
    // the name.
    if (entry.nameSanitised) {
      refused.push_back(entry.name);
      continue;
    }
    // Files at the archive's top level (the interpreter itself) are never replaced.
    if (folder || entry.name.find('/') == std::string::npos) continue;
    std::error_code ec;
    if (fs::exists(phpDir + "/" + entry.name, ec)) continue;
    result = ZipExtractItem(zip, i, entry.name);
    if (result != kZipOk) Warn("ZIP error for " + entry.name + ": " + ZipText(result));
  }
  ZipClose(zip);
  if (!refused.empty()) {
    std::string names;
    for (const std::string& name : refused) names += "\r\n" + name;
    Warn("ZIP entries refused, they point outside the PHP folder:" + names);
  }
  return true;
}

int StopOwnPhpProcesses(const std::string& phpExe) {
  std::error_code ec;
  // The exe links under /proc hold resolved paths, so the interpreter's path must be resolved too;
  // a symbolic link such as /usr/bin/php would otherwise never match.
  const fs::path interpreter = fs::canonical(phpExe, ec);
  if (ec) return 0;
  std::vector<pid_t> ours;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      // Names that are not numbers, such as "self", become 0 and are passed over.
      const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
      // Processes end while the folder is read: one that is gone has no parent (0), never an error.
      if (pid <= 0 || platform::ProcessParent(pid) != ::getpid()) continue;
      const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && exe == interpreter) ours.push_back(pid);
    }
    ::closedir(proc);
  }
  // Every process gets SIGTERM before any waiting begins, so they all shut down during the same 3
  // seconds. Whatever is still alive at the deadline gets SIGKILL.
  for (pid_t pid : ours) ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  for (pid_t pid : ours) {
    while (Alive(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Alive(pid)) ::kill(pid, SIGKILL);
  }
  return static_cast<int>(ours.size());
}

void FixPhpCommand() {
  const std::string php = MyGlobal.PhpExePath;
  if (php.empty()) return Warn("Δεν έχει οριστεί το εκτελέσιμο του PHP!");
  std::error_code ec;
  if (!fs::is_regular_file(php, ec)) return Warn("Το αρχείο δεν υπάρχει: " + php);
  const std::string phpDir = fs::path(php).parent_path().string();
  const std::string library = PhpCurlLibraryPath(php);
  if (!fs::exists(library, ec)) {
    std::string archive = "php-linux-x86_64.zip";
    if (!Prompts().OpenFileName("Αρχείο zip του PHP", "Αρχείο ZIP (*.zip *.ZIP)", archive))
      return Warn("Δεν επιλέχθηκε αρχείο ZIP!");
    if (!RestorePhpFiles(archive, phpDir)) return;
    if (!fs::exists(PhpCurlLibraryPath(php), ec)) return Warn("Δεν υπάρχει το αρχείο " + library);
  }
  // PHP loads its extensions when it starts, so a server already running would go on without curl.
  StopOwnPhpProcesses(php);
  std::string runError;
  const std::optional<bool> loads = PhpLoadsCurl(php, runError);
  // An empty optional means that the interpreter gave no answer, which is different from answering
  // that curl is absent; php.ini stays untouched then.
  if (!loads) return Warn(runError);
  if (*loads) return Warn("Το PHP είναι εντάξει.");
  const std::string ini = phpDir + "/php.ini";
  std::string text;
  int error = 0;
  if (!platform::ReadWholeFile(ini, text, &error)) return Warn(ini + ": " + SystemErrorText(error));
  std::vector<std::string> lines = SplitLinesKeepEmpty(text);
  EnableCurlInIni(lines);
  // The file keeps its kind of line end.
  const char* end = text.find("\r\n") != std::string::npos || text.empty() ? "\r\n" : "\n";
  std::string edited;
  // Each line is given the line end, the last one too, so the file ends with one even if it did
  // not before.
  for (const std::string& line : lines) edited += line + end;
  if (!platform::ReplaceFileAtomically(ini, edited, 0644, &error)) return Warn(ini + ": " + SystemErrorText(error));
  Warn("Το PHP διορθώθηκε, ελέγξτε ξανά!");
}
