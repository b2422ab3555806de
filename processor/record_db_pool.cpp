#include "processor/record_db_pool.h"

#include <stdexcept>

namespace {

bool SameTarget(const cDBCONNECTION& a, const cDBCONNECTION& b) {
  return a.kind == b.kind && a.shared == b.shared && a.text == b.text;
}

// Enough for the server's concurrent state requests on a small machine, far below the database's limit.
constexpr int kPoolSize = 8;

}  // namespace

cRECORDDBPOOL::cLEASE::cLEASE(cLEASE&& other) noexcept
    : pool_(other.pool_), db_(std::move(other.db_)), generation_(other.generation_), broken_(other.broken_) {
  other.pool_ = nullptr;
}

cRECORDDBPOOL::cLEASE::~cLEASE() {
  if (pool_ && db_) pool_->Return(std::move(db_), generation_, broken_);
}

cRECORDDBPOOL::cLEASE cRECORDDBPOOL::Acquire(std::chrono::milliseconds wait) {
  const cDBCONNECTION target = GetRecordDbConnection();
  std::unique_lock<std::mutex> guard(lock_);
  // Another database since the last use (tests, a re-read environment): the kept connections point elsewhere.
  if (!SameTarget(target, target_)) {
    DropIdleLocked();
    target_ = target;
  }
  if (!freed_.wait_for(guard, wait, [this] { return !idle_.empty() || open_ < maxOpen_; })) {
    throw std::runtime_error("No records database connection free within " + std::to_string(wait.count()) + " ms");
  }
  const long generation = generation_;
  if (!idle_.empty()) {
    std::unique_ptr<cSQLITE3> db = std::move(idle_.back());
    idle_.pop_back();
    return cLEASE(this, std::move(db), generation);
  }
  ++open_;
  if (open_ > peak_) peak_ = open_;
  guard.unlock();
  // Opened outside the lock: a slow open must not hold up the holders returning theirs.
  std::unique_ptr<cSQLITE3> db;
  try {
    db = std::make_unique<cSQLITE3>("cRECORDDBPOOL", target, true);
  } catch (...) {
    Return(nullptr, generation, true);
    throw;
  }
  return cLEASE(this, std::move(db), generation);
}

void cRECORDDBPOOL::Return(std::unique_ptr<cSQLITE3> db, long generation, bool broken) {
  std::unique_ptr<cSQLITE3> closing;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A connection left in a transaction or taken before a clear is not handed out again.
    if (broken || !db || db->inTransaction() || generation != generation_) {
      closing = std::move(db);
      --open_;
    } else {
      idle_.push_back(std::move(db));
    }
  }
  freed_.notify_one();
}

void cRECORDDBPOOL::DropIdleLocked() {
  open_ -= static_cast<int>(idle_.size());
  idle_.clear();
  ++generation_;
  freed_.notify_all();
}

void cRECORDDBPOOL::Clear() {
  std::vector<std::unique_ptr<cSQLITE3>> closing;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing.swap(idle_);
    open_ -= static_cast<int>(closing.size());
    ++generation_;
  }
  freed_.notify_all();
}

int cRECORDDBPOOL::OpenCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return open_;
}

int cRECORDDBPOOL::PeakOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peak_;
}

cRECORDDBPOOL& RecordDbPool() {
  static cRECORDDBPOOL pool(kPoolSize);
  return pool;
}
