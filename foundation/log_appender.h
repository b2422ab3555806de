#pragma once
// Appends finished lines to the daily files for every thread of the process. A caller's line is in the
// file (or its failure known) when Append returns, as with a write of its own, but threads that log at the
// same time share one write: the first caller that finds no write going on writes every line waiting, in
// the order they came, under one lock of the file's first 8 bytes (the lock every writer of every program
// takes), then wakes exactly the callers it wrote for and hands the next write to the first caller still
// waiting. The day's file stays open between writes; it is opened again when the name changes, when the
// open file was deleted, and in a forked child.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class cFILEEX;

class cLOGAPPENDER {
 public:
  // lockTries: attempts, 1 ms apart, at the lock that another program may hold.
  explicit cLOGAPPENDER(unsigned lockTries);
  ~cLOGAPPENDER();
  cLOGAPPENDER(const cLOGAPPENDER&) = delete;
  cLOGAPPENDER& operator=(const cLOGAPPENDER&) = delete;

  // Appends bytes (whole lines) to the file; empty on success, else the failure's text for the event log.
  std::string Append(const std::string& fileName, const std::string& bytes);

  // The process's appender.
  static cLOGAPPENDER& Process();

 private:
  struct sENTRY;
  struct sOPENFILE;
  using tBATCH = std::vector<std::shared_ptr<sENTRY>>;
  void WriteBatch(const tBATCH& batch);
  std::string WriteRun(const std::string& fileName, const std::string& bytes);
  static void BeforeFork();
  static void AfterForkParent();
  static void AfterForkChild();

  const unsigned lockTries_;
  std::mutex lock_;  // guards waiting_ and writing_, held for a few instructions only
  tBATCH waiting_;
  bool writing_ = false;
  // The day's file, used only by the writing caller.
  sOPENFILE* open_ = nullptr;
};
