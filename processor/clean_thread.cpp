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

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

bool HasTxtExtension(const std::string& name) {
  return name.size() >= 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".txt");
}

}  // namespace

long LocalDayNumber(long long unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  return DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                       static_cast<unsigned>(local.tm_mday));
}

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

  std::vector<std::string> old;
  while (!Terminated()) {
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    const std::string name = entry->d_name;
    if (!HasTxtExtension(name)) continue;
    struct stat st {};
    if (::lstat((base + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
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
