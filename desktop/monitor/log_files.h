#pragma once
// What the log-files window lists without a window: the daily log files of one kind, newest first, with
// their last change and their size as 64-bit numbers (files of 4 GB and more show their real size).
#include <cstdint>
#include <string>
#include <vector>

struct sLOGFILEROW {
  std::string name;
  std::string changed;  // "yyyy-mm-dd hh:mm:ss.zzz", local time
  std::string size;     // bytes, grouped by thousands
  std::uint64_t bytes = 0;
};

// Kind 0 the daily logs of the data folder ("xlog*.txt"), 1 the platform data's logs ("log*.txt"),
// 2 the PHP proxy's logs ("plog*.txt"); the folder ends in "/". Empty texts for another kind.
std::string LogFolderOfKind(int kind);
std::string LogPatternOfKind(int kind);

// The files (not folders) of folder that match the pattern, in descending order of their names compared
// without regard to case. A folder that cannot be listed gives none.
std::vector<sLOGFILEROW> ListLogFolder(const std::string& folder, const std::string& pattern, char groupSeparator = ',');

// The number as "#,##0" with the given thousands separator.
std::string GroupedNumber(std::uint64_t value, char separator = ',');

// Copies the file to a new temporary ".txt" file (the viewer gets a copy, never the live log) and opens
// the copy; the text of the failure in Greek, naming the file and why, empty on success.
std::string OpenLogCopy(const std::string& path);
