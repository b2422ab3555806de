#pragma once
// The preferences tests' fixture: a records database in a temporary root, and the process's settings
// object put back as it was after each test.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "platform/registry.h"
#include "tests/support/records_db.h"

// Holds the machine settings store's lock as another process would: every write waits, then fails.
class cSTOREHOLDER {
 public:
  cSTOREHOLDER() {
    const std::string lock = platform::HiveFilePath(platform::RegHive::LocalMachine) + ".lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    // The writer under test waits for this lock in vain: it need not wait the whole usual time.
    savedWait_ = std::exchange(platform::StoreLockWaitMs, 300);
  }
  ~cSTOREHOLDER() {
    platform::StoreLockWaitMs = savedWait_;
    if (fd_ >= 0) ::close(fd_);
  }
  cSTOREHOLDER(const cSTOREHOLDER&) = delete;
  cSTOREHOLDER& operator=(const cSTOREHOLDER&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  int savedWait_ = 0;
};

class PrefTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    ClearRecordDbConnection();  // what an earlier window left pinned
    RecordsDbTest::SetUp();
    savedSettings_ = MyGlobal;
  }
  void TearDown() override {
    MyGlobal = savedSettings_;
    ClearRecordDbConnection();
    RecordsDbTest::TearDown();
  }

 private:
  cMYGLOBAL savedSettings_;
};
