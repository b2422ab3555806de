#pragma once
// The parts of the live log viewer that need no window: the tail of a growing log file, the paths of
// today's log files, and TMslotThread, the worker that follows the local log service and checks once a
// day for a newer companion spooler.
//
// How the viewer drives the thread:
//   thread.onLine = ...;  (and the seams below when a test replaces them)
//   thread.Resume();                 // runs until Terminate; polls only while active is true
//   thread.active = true/false;  thread.lastSeq = 0;   // from the main thread, any time
//   thread.Terminate(); thread.WaitFor();               // on the main thread, before the owner goes
// onLine and OnNotice run on the main thread through Synchronize.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/thread.h"

// The most lines kept in the live memo and in a file tail.
inline constexpr int kLiveLogMaxLines = 200;

// The last lines of one log file, read on by what was added since the previous read. Only whole lines are
// taken: a line still being written is read once its line end has arrived.
class cFILETAIL {
 public:
  explicit cFILETAIL(std::size_t maxLines = kLiveLogMaxLines) : maxLines_(maxLines ? maxLines : 1) {}

  // Reads the lines added to the file since the last read. Another path than the last one (the day
  // changed, another tab) starts afresh; so does a file that became shorter than the position reached.
  // False when the file cannot be opened: the lines read before stay.
  bool Refresh(const std::string& path);
  // Forgets the lines and reads the file from its beginning next time (the path stays).
  void Erase();

  const std::deque<std::string>& Lines() const { return lines_; }
  // The lines, each followed by CR LF.
  std::string Text() const;
  std::uint64_t Position() const { return position_; }
  const std::string& Path() const { return path_; }
  // Reads tried, opened or not.
  int Reads() const { return reads_; }

 private:
  std::size_t maxLines_;
  std::deque<std::string> lines_;
  std::uint64_t position_ = 0;
  std::string path_;
  int reads_ = 0;
};

// Today's file of a log kind: 1 the daily log "xlog", 2 the SQL log "sql3log" (both in the data folder),
// 3 the platform data's "log" (in the platform-data folder); empty for another kind. date: yyyymmdd.
std::string LogFilePathFor(int kind, const std::string& date);
// Today's date as yyyymmdd in local time.
std::string TodayYyyymmdd();

// The system's milliseconds since start-up, cut to 32 bits as the tick count is.
std::uint32_t SystemTickCount();

// A version check is due this long after the last one.
inline constexpr std::uint32_t kVersionCheckPeriodMs = 86400000;

class TMslotThread : public platform::Thread {
 public:
  TMslotThread();
  ~TMslotThread() override;

  std::string line;    // the live line being handed to the window
  std::string notice;  // the newer-version notice
  std::atomic<bool> active{false};
  std::atomic<long> lastSeq{0};
  std::function<void(const std::string&)> onLine;

  // Seams, set before Resume. Defaults: the environment's log-service name ("quenbrook" when none is
  // set) and port, the system's tick count, the maker's update service for "dunmark", and no notice
  // handler (the main window takes no action on the notice).
  std::function<std::string()> AppName;
  std::function<int()> Port;
  std::function<std::uint32_t()> TickCount;
  std::function<bool(std::string& version)> QueryVersion;
  std::function<void(const std::string&)> OnNotice;

  // One question to the log service; true when it brought lines (each handed to onLine in order).
  bool PollLogService();
  // Asks the update service when a day has passed since the last check of this program or of the
  // companion spooler (shared through LastVersionCheck in the user's settings).
  void DailyVersionCheck();

  // The tick count of the last version check, program-wide (tests reset it).
  static std::atomic<std::uint32_t> LastCheckTick;

 protected:
  void Execute() override;

 private:
  // Sleeps up to ms, waking early when asked to terminate.
  void Pause(int ms);
};
