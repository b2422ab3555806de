// The daily clean-up of old text files.
#include "processor/clean_thread.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>

#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "processor/date_time.h"

namespace {

// The length is checked first because size() - 4 would wrap around for a shorter name.
bool HasTxtExtension(const std::string& name) {
  return name.size() >= 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".txt");
}

}  // namespace

TCleanThread::TCleanThread(std::vector<std::string> folders, int keepDays)
    : folders_(std::move(folders)), keepDays_(keepDays) {}

void TCleanThread::Execute() {
  if (keepDays_ <= 0) return;
  for (const std::string& folder : folders_) CleanupLogs(folder);
}

void TCleanThread::CleanupLogs(const std::string& folder) {
  if (folder.empty()) return;
  std::string base = folder;
  if (base.back() != '/' && base.back() != '\\') base += '/';

  const long today = LocalDayNumber(std::time(nullptr));

  // A missing folder is passed over without a message.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(base.c_str()), ::closedir);
  if (!dir) return;

  // Names are gathered first and deleted after the scan, because what readdir returns is not well
  // defined for entries removed while it runs.
  std::vector<std::string> old;
  while (!Terminated()) {
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    const std::string name = entry->d_name;
    if (!HasTxtExtension(name)) continue;
    struct stat st {};
    // lstat looks at a symbolic link itself: the link's own age counts, and unlink later removes
    // the link, not its target. An entry that cannot be examined is passed over.
    if (::lstat((base + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // With keepDays_ 120, an age of 121 calendar days goes and 120 stays; a date in the future
    // gives a negative age and stays.
    if (today - LocalDayNumber(st.st_mtim.tv_sec) > keepDays_) old.push_back(name);
  }
  if (old.empty()) return;

  for (const std::string& name : old) {
    if (Terminated()) break;
    const std::string path = base + name;
    if (::unlink(path.c_str()) != 0) {
      WriteLog("TCleanThread::CleanupLogs: DeleteFile(" + path + ") error " + std::to_string(errno));
    }
  }
}
