#include "foundation/log_appender.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>

#include "foundation/file_ex.h"

namespace {

// About three seconds for another program's write before a line is given up.
constexpr unsigned kLockTries = 3000;
enum : int { kWaiting, kWritten, kYourTurn };

}  // namespace

struct cLOGAPPENDER::sENTRY {
  sENTRY(const std::string* f, const std::string* b) : fileName(f), bytes(b) {}
  const std::string* fileName;
  const std::string* bytes;
  // Waits until the state leaves kWaiting; a plain wait, without the spinning and yielding of
  // std::atomic::wait, which cost more here than the write itself.
  int Wait() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return state != kWaiting; });
    return state;
  }
  void Set(int to) {
    {
      std::lock_guard<std::mutex> guard(lock);
      state = to;
    }
    changed.notify_one();
  }

  std::string failure;
  std::mutex lock;
  std::condition_variable changed;
  int state = kWaiting;
};

struct cLOGAPPENDER::sOPENFILE {
  explicit sOPENFILE(const std::string& fileName)
      : file(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS),
        name(fileName) {}
  cFILEEX file;
  std::string name;
};

cLOGAPPENDER::cLOGAPPENDER(unsigned lockTries) : lockTries_(lockTries) {}

cLOGAPPENDER::~cLOGAPPENDER() { delete open_; }

cLOGAPPENDER& cLOGAPPENDER::Process() {
  // Never destroyed: threads may still log while the program's statics go.
  static cLOGAPPENDER* const appender = [] {
    auto* made = new cLOGAPPENDER(kLockTries);
    pthread_atfork(&cLOGAPPENDER::BeforeFork, &cLOGAPPENDER::AfterForkParent, &cLOGAPPENDER::AfterForkChild);
    return made;
  }();
  return *appender;
}

namespace {
// Made before main, for the same reason as the fork handlers themselves: a fork while a thread is still
// making it would leave the child waiting for it.
[[maybe_unused]] cLOGAPPENDER& gAppenderReady = cLOGAPPENDER::Process();
}  // namespace

// The fork copies the waiting list whole. The child writes through a file of its own: a shared open file
// would share the lock that keeps the processes apart. The parent's open file is left alone in the child
// (a writing thread of the parent may have been changing it), never used or closed there.
void cLOGAPPENDER::BeforeFork() { Process().lock_.lock(); }
void cLOGAPPENDER::AfterForkParent() { Process().lock_.unlock(); }
void cLOGAPPENDER::AfterForkChild() {
  cLOGAPPENDER& self = Process();
  // The threads that waited or wrote exist only in the parent, which writes their lines.
  self.waiting_.clear();
  self.writing_ = false;
  self.open_ = nullptr;
  self.lock_.unlock();
}

std::string cLOGAPPENDER::Append(const std::string& fileName, const std::string& bytes) {
  const auto entry = std::make_shared<sENTRY>(&fileName, &bytes);
  bool lead;
  {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.push_back(entry);
    lead = !writing_;
    writing_ = true;
  }
  if (!lead) {
    if (entry->Wait() == kWritten) return std::move(entry->failure);
  }
  // This caller writes everything waiting, its own line among it.
  tBATCH batch;
  {
    std::lock_guard<std::mutex> guard(lock_);
    batch.swap(waiting_);
  }
  WriteBatch(batch);
  std::shared_ptr<sENTRY> next;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (waiting_.empty()) writing_ = false;
    else next = waiting_.front();
  }
  for (const auto& written : batch) {
    if (written == entry) continue;
    written->Set(kWritten);
  }
  if (next) next->Set(kYourTurn);
  return std::move(entry->failure);
}

void cLOGAPPENDER::WriteBatch(const tBATCH& batch) {
  // Consecutive lines for one file go out in one write; a new day's file starts a new run.
  std::string run;
  std::size_t first = 0;
  for (std::size_t i = 0; i <= batch.size(); ++i) {
    if (i < batch.size() && (i == first || *batch[i]->fileName == *batch[first]->fileName)) {
      run += *batch[i]->bytes;
      continue;
    }
    const std::string failure = WriteRun(*batch[first]->fileName, run);
    for (std::size_t j = first; j < i; ++j) batch[j]->failure = failure;
    run.clear();
    first = i;
    if (i < batch.size()) run = *batch[i]->bytes;
  }
}

std::string cLOGAPPENDER::WriteRun(const std::string& fileName, const std::string& bytes) {
  if (open_ && open_->name == fileName) {
    // Deleted under us (an old-log clean-up, a user): lines written to it would be lost.
    struct stat st {};
    if (::fstat(open_->file.Handle(), &st) != 0 || st.st_nlink == 0) {
      delete open_;
      open_ = nullptr;
    }
  } else {
    delete open_;
    open_ = nullptr;
  }
  if (!open_) {
    auto made = std::make_unique<sOPENFILE>(fileName);
    if (made->file.IsInvalid()) return "Failed to open XLogbook, error " + std::to_string(made->file.LastError());
    open_ = made.release();
  }
  cFILEEX& file = open_->file;
  if (!file.Lock(8, lockTries_)) return "Failed to lock XLogbook, error " + std::to_string(file.LastError());
  std::string failure;
  if (!file.Seek(0, FILE_END)) {
    failure = "Failed to move inside XLogbook, error " + std::to_string(file.LastError());
  } else {
    const off_t end = ::lseek(file.Handle(), 0, SEEK_CUR);
    if (!file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
      failure = "Faile to update XLogbook, error " + std::to_string(file.LastError());
      // A full disk takes part of the lines: the part goes again, so no line is left cut in two.
      if (end >= 0 && ::ftruncate(file.Handle(), end) != 0) failure += " (a part of a line is left)";
    }
  }
  file.Unlock();
  return failure;
}
