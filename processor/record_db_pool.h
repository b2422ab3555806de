#pragma once
// A small, bounded set of open records-database connections that short requests share instead of
// opening one each. A connection serves one thread at a time; one that failed is closed, not kept.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "data/sqlite3_wrapper.h"

class cRECORDDBPOOL {
 public:
  explicit cRECORDDBPOOL(int maxOpen) : maxOpen_(maxOpen < 1 ? 1 : maxOpen) {}
  ~cRECORDDBPOOL() { Clear(); }
  cRECORDDBPOOL(const cRECORDDBPOOL&) = delete;
  cRECORDDBPOOL& operator=(const cRECORDDBPOOL&) = delete;

  // One connection for the holder's use; back to the pool when it goes, unless marked broken.
  class cLEASE {
   public:
    cLEASE(cLEASE&& other) noexcept;
    cLEASE& operator=(cLEASE&&) = delete;
    ~cLEASE();
    cSQLITE3& db() { return *db_; }
    void MarkBroken() { broken_ = true; }

   private:
    friend class cRECORDDBPOOL;
    cLEASE(cRECORDDBPOOL* pool, std::unique_ptr<cSQLITE3> db, long generation)
        : pool_(pool), db_(std::move(db)), generation_(generation) {}
    cRECORDDBPOOL* pool_;
    std::unique_ptr<cSQLITE3> db_;
    long generation_;
    bool broken_ = false;
  };

  // Waits while all connections are taken; raises when none came free within the wait.
  cLEASE Acquire(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Closes the idle connections; those in use are closed when they come back.
  void Clear();
  // Connections open now (idle and in use) and the most ever open at once.
  int OpenCount() const;
  int PeakOpen() const;
  int MaxOpen() const { return maxOpen_; }

 private:
  void Return(std::unique_ptr<cSQLITE3> db, long generation, bool broken);
  void DropIdleLocked();

  const int maxOpen_;
  mutable std::mutex lock_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<cSQLITE3>> idle_;
  int open_ = 0;
  int peak_ = 0;
  long generation_ = 0;
  cDBCONNECTION target_;
};

// The processor's pool for request 102; emptied when the TCP server closes.
cRECORDDBPOOL& RecordDbPool();
