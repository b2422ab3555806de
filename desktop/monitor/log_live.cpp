/*
 * Reads a growing log file piece by piece and runs a worker thread that polls the log service and
 * looks for a newer version. cFILETAIL keeps a bounded queue of lines and the byte position after
 * the last whole line taken. TMslotThread puts each result in a member and hands it to the main
 * thread through Synchronize. The time of the last version check is shared by all its instances
 * and also stored in the user's settings.
 */
#include "desktop/monitor/log_live.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <thread>
#include <vector>

#include "data/settings.h"
#include "foundation/environ.h"
#include "foundation/log_service.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"
#include "platform/registry.h"
#include "records/record_model.h"
#include "transmission/version_query.h"

namespace {

constexpr const char* kCompanionKey = "SOFTWARE\\Varnel Hellas\\Dunmark";
constexpr const char* kLastCheckValue = "LastVersionCheck";

}  // namespace

bool cFILETAIL::Refresh(const std::string& path) {
  if (path != path_) {
    lines_.clear();
    position_ = 0;
    path_ = path;
  }
  ++reads_;
  // The data folder is the group's: a link at a log's name is not followed, and a FIFO there (a day's log
  // not yet written, say) is refused at once instead of holding the window.
  const int fd = platform::OpenPlainFile(path);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) < position_) {
    // Replaced or cut back: what was shown no longer belongs to this file.
    lines_.clear();
    position_ = 0;
  }
  std::string text;
  char buffer[65536];
  // The read offset runs ahead of position_, which counts finished lines only. With "abc\nde" the
  // offset reaches 6 and position_ stops at 4, so the next call reads "de" again.
  for (std::uint64_t at = position_;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop, and the lines taken so far are kept.
    if (n <= 0) break;
    at += static_cast<std::uint64_t>(n);
    text.append(buffer, static_cast<std::size_t>(n));
    // Whole lines only: one without its line end yet is read again once it is written.
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      std::string line = text.substr(start, end - start);
      // Counted before the CR is dropped, because the position is in file bytes: "abc\r\n"
      // advances it by 5.
      position_ += line.size() + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(std::move(line));
      while (lines_.size() > maxLines_) lines_.pop_front();
      start = end + 1;
    }
    // The unfinished rest stays at the front of text, so a line that spans two blocks is joined.
    text.erase(0, start);
  }
  ::close(fd);
  return true;
}

void cFILETAIL::Erase() {
  lines_.clear();
  position_ = 0;
}

std::string cFILETAIL::Text() const {
  std::string text;
  for (const std::string& l : lines_) text += l + "\r\n";
  return text;
}

std::string LogFilePathFor(int kind, const std::string& date) {
  switch (kind) {
    case 1: return Env().DataDir + "/xlog" + date + ".txt";
    case 2: return Env().DataDir + "/sql3log" + date + ".txt";
    case 3: return MyGlobal.OstrelDataPath + "/log" + date + ".txt";
    default: return std::string();
  }
}

std::string TodayYyyymmdd() {
  std::string date = LocalDateText(0);
  std::erase(date, '-');
  return date;
}

std::uint32_t SystemTickCount() {
  timespec ts{};
  // On Linux this clock also counts time spent suspended, which CLOCK_MONOTONIC does not.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // The cut value wraps to 0 after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(ms);
}

std::atomic<std::uint32_t> TMslotThread::LastCheckTick{0};

TMslotThread::TMslotThread() {
  // Looked up anew for each poll, so a changed service name takes effect without a restart of the
  // thread.
  AppName = [] {
    const std::string name = Env().LogAppName();
    return name.empty() ? std::string("quenbrook") : name;
  };
  Port = [] { return Env().LogPort.load(); };
  TickCount = SystemTickCount;
  QueryVersion = [](std::string& version) { return QueryMaxVersion("dunmark", version); };
}

TMslotThread::~TMslotThread() {
  // The thread must end here, since the members that Execute uses are destroyed right after this
  // body.
  Terminate();
  WaitFor();
}

void TMslotThread::Pause(int ms) {
  // Short slices let a request to terminate be noticed within about 50 ms.
  for (int waited = 0; waited < ms && !Terminated(); waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TMslotThread::Execute() {
  while (!Terminated()) {
    bool more = false;
    try {
      DailyVersionCheck();
      // A poll that brought lines is followed by the next round at once; otherwise the loop rests
      // for a second. The version check runs even while active is false.
      more = active && PollLogService();
    } catch (...) {
      more = false;
    }
    if (!more) Pause(1000);
  }
}

bool TMslotThread::PollLogService() {
  std::vector<std::string> answer;
  if (!QueryLog(AppName(), Port(), lastSeq.load(), &answer)) return false;
  // The first element is the sequence number, so an answer of one element carries no lines.
  if (answer.size() <= 1) return false;
  lastSeq = IntFromText(answer[0]);
  for (std::size_t i = 1; i < answer.size(); ++i) {
    line = answer[i];
    // The next pass overwrites line, so this relies on Synchronize returning only after the
    // handler has run.
    if (onLine) Synchronize([this] { onLine(line); });
  }
  return true;
}

void TMslotThread::DailyVersionCheck() {
  const std::uint32_t now = TickCount();
  // Unsigned subtraction stays right across the wrap: from 4294967000 to 704 is 1000 ms.
  if (static_cast<std::uint32_t>(now - LastCheckTick.load()) < kVersionCheckPeriodMs) return;
  {
    platform::RegistryKey key;
    std::uint32_t stored = 0;
    if (key.Open(platform::RegHive::CurrentUser, kCompanionKey, platform::RegAccess::Read) &&
        key.ReadDword(kLastCheckValue, stored)) {
      // Taking over the stored tick lets later rounds stop at the first test without opening the
      // settings again.
      LastCheckTick = stored;
      if (static_cast<std::uint32_t>(now - stored) < kVersionCheckPeriodMs) return;
    }
  }
  // Recorded before the query, so a failed one is not repeated every round but waits for the next
  // period.
  LastCheckTick = now;
  {
    platform::RegistryKey key;
    if (key.Open(platform::RegHive::CurrentUser, kCompanionKey, platform::RegAccess::ReadWrite, true)) {
      key.WriteDword(kLastCheckValue, now);
    }
  }
  std::string version;
  if (!QueryVersion || !QueryVersion(version) || CompareVersions(version, Env().Version) <= 0) return;
  notice = "Υπάρχει νεότερη έκδοση: " + version;
  if (OnNotice) Synchronize([this] { OnNotice(notice); });
}
