/*
 * Finds the log files of one kind, describes each as a row of display text, and opens a chosen one
 * through a temporary copy. The kind number gives a folder and a pattern that belong together, and
 * ListLogFolder takes both. Failures in opening come back as text for the caller to show.
 */
#include "desktop/monitor/log_files.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "data/settings.h"
#include "desktop/monitor/shell_open.h"
#include "foundation/case_fold.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "platform/file_names.h"

std::string LogFolderOfKind(int kind) {
  switch (kind) {
    case 0: return Env().DataDir + "/";
    case 1: return MyGlobal.OstrelDataPath + "/";
    case 2: return MyGlobal.MyProxyPath + "/";
    default: return std::string();
  }
}

std::string LogPatternOfKind(int kind) {
  switch (kind) {
    case 0: return "xlog*.txt";
    case 1: return "log*.txt";
    case 2: return "plog*.txt";
    default: return std::string();
  }
}

std::string GroupedNumber(std::uint64_t value, char separator) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever a multiple of three digits is left: "1234567" gets one with six
    // left and one with three left, giving 1,234,567. The test on i keeps "123456" from starting
    // with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += separator;
    text += digits[i];
  }
  return text;
}

std::vector<sLOGFILEROW> ListLogFolder(const std::string& folder, const std::string& pattern, char groupSeparator) {
  std::vector<std::string> names;
  platform::FindFiles(folder, pattern, platform::FindKind::Files, names);
  // The map does the sorting, so "XLOG20240315.TXT" takes its place by date among lower-case
  // names.
  std::map<std::string, sLOGFILEROW, NoCaseCompare> rows;
  for (const std::string& name : names) {
    struct stat st {};
    // A file that vanished after the listing is skipped here, as is anything that is not a regular
    // file.
    if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::tm local{};
    localtime_r(&st.st_mtim.tv_sec, &local);
    char changed[40];
    std::snprintf(changed, sizeof changed, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000));
    sLOGFILEROW row;
    row.name = name;
    row.changed = changed;
    row.bytes = static_cast<std::uint64_t>(st.st_size);
    row.size = GroupedNumber(row.bytes, groupSeparator);
    rows[name] = std::move(row);
  }
  std::vector<sLOGFILEROW> out;
  // Names carry the date as yyyymmdd, so walking the map backwards puts the newest day first.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.push_back(std::move(it->second));
  return out;
}

std::string OpenLogCopy(const std::string& path) {
  const std::string copy = MakeTempFileName("txt");
  std::error_code ec;
  if (copy.empty() ||
      !std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec)) {
    // Without a temporary name no copy is tried and ec stays clear, so errno supplies the code, or
    // ENOENT when errno is zero.
    const int error = ec ? ec.value() : (errno ? errno : ENOENT);
    return "Το αρχείο καταγραφής " + path + " δεν αντιγράφηκε για προβολή: " +
           (error == ENOENT ? std::string("δεν υπάρχει πια") : "σφάλμα " + std::to_string(error)) + ".";
  }
  const int answer = ShellOpen("open", copy);
  // Answers above 32 mean success, as with the Windows ShellExecute call; lower ones are error
  // codes.
  if (answer <= 32) {
    // The shell's opener reports a missing program as "file not found".
    return "Το αρχείο καταγραφής " + path + " δεν άνοιξε: " +
           (answer == ENOENT ? std::string("δεν βρέθηκε πρόγραμμα που ανοίγει αρχεία κειμένου (xdg-open). "
                                           "Εγκαταστήστε το πακέτο xdg-utils ή ανοίξτε το αρχείο με έναν επεξεργαστή "
                                           "κειμένου.")
                             : "σφάλμα " + std::to_string(answer) + ".");
  }
  return std::string();
}
