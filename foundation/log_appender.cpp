#include "foundation/log_appender.h"

#include <pthread.h>
#include <sys/stat.h>

#include "foundation/file_ex.h"

namespace {

// About three seconds for another program's write before a line is given up.
constexpr unsigned kLockTries = 3000;

}  // namespace

struct cLOGAPPENDER::sENTRY {
  const std::string* fileName;
  const std::string* bytes;
  bool done = false;
  std::string failure;
};

cLOGAPPENDER::cLOGAPPENDER(unsigned lockTries) : lockTries_(lockTries) {}

cLOGAPPENDER::~cLOGAPPENDER() = default;

cLOGAPPENDER& cLOGAPPENDER::Process() {
  // Never destroyed: threads may still log while the program's statics go.
  static cLOGAPPENDER* const appender = [] {
    auto* made = new cLOGAPPENDER(kLockTries);
    pthread_atfork(&cLOGAPPENDER::BeforeFork, &cLOGAPPENDER::AfterForkParent, &cLOGAPPENDER::AfterForkChild);
    return made;
  }();
  return *appender;
}

// A fork must not copy the appender in the middle of a change, and the child writes through a file of its
// own: a shared open file would share the lock that is to keep the processes apart.
void cLOGAPPENDER::BeforeFork() {
  cLOGAPPENDER& self = Process();
  std::unique_lock<std::mutex> guard(self.lock_);
  self.written_.wait(guard, [&self] { return !self.writing_; });
  guard.release();  // held until after the fork
}
void cLOGAPPENDER::AfterForkParent() { Process().lock_.unlock(); }
void cLOGAPPENDER::AfterForkChild() {
  cLOGAPPENDER& self = Process();
  // The threads that waited or wrote exist only in the parent, which writes their lines.
  self.waiting_.clear();
  self.writing_ = false;
  self.ForgetFile();
  self.lock_.unlock();
}

std::string cLOGAPPENDER::Append(const std::string& fileName, const std::string& bytes) {
  sENTRY entry{&fileName, &bytes, false, {}};
  std::unique_lock<std::mutex> guard(lock_);
  waiting_.push_back(&entry);
  while (!entry.done) {
    if (writing_) {
      written_.wait(guard);
      continue;
    }
    writing_ = true;
    std::vector<sENTRY*> batch;
    batch.swap(waiting_);
    guard.unlock();
    WriteBatch(batch);
    guard.lock();
    for (sENTRY* e : batch) e->done = true;
    writing_ = false;
    written_.notify_all();
  }
  return std::move(entry.failure);
}

void cLOGAPPENDER::WriteBatch(const std::vector<sENTRY*>& batch) {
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
  if (file_ && fileName_ == fileName) {
    // Deleted under us (an old-log clean-up, a user): lines written to it would be lost.
    struct stat st {};
    if (::fstat(file_->Handle(), &st) != 0 || st.st_nlink == 0) ForgetFile();
  } else {
    ForgetFile();
  }
  if (!file_) {
    auto file = std::make_unique<cFILEEX>(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          OPEN_ALWAYS);
    if (file->IsInvalid()) return "Failed to open XLogbook, error " + std::to_string(file->LastError());
    file_ = std::move(file);
    fileName_ = fileName;
  }
  if (!file_->Lock(8, lockTries_)) return "Failed to lock XLogbook, error " + std::to_string(file_->LastError());
  std::string failure;
  if (!file_->Seek(0, FILE_END)) {
    failure = "Failed to move inside XLogbook, error " + std::to_string(file_->LastError());
  } else if (!file_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    failure = "Faile to update XLogbook, error " + std::to_string(file_->LastError());
  }
  file_->Unlock();
  return failure;
}

void cLOGAPPENDER::ForgetFile() {
  file_.reset();
  fileName_.clear();
}
