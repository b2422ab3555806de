/*
 * Exercises cFILEEX against real files in a temporary folder: positions and sizes, open errors,
 * name lookup, deferred deletion and locking. The lock tests open the same path separately in each
 * process or thread, because a lock belongs to the open file description and a shared one would
 * not conflict with itself. Pipes and joins fix the order of events, so the outcomes don't hang on
 * scheduling.
 */
#include "foundation/file_ex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/temp_root.h"

namespace {

// A pipe to tell a child when to let go.
struct Signal {
  int fds[2];
  Signal() { EXPECT_EQ(pipe(fds), 0); }
  ~Signal() {
    close(fds[0]);
    close(fds[1]);
  }
  void Send() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  // Blocks until Send has put a byte in the pipe; each Send satisfies one Wait.
  void Wait() {
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
  }
};

TEST(FileEx, WriteReadSeekTruncateAndSize) {
  TempRoot dir;
  cFILEEX f(dir / "a.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_FALSE(f.IsInvalid());
  // The length 12 keeps the NUL and the tail in the string, so the size of 5 below shows that
  // WriteText stopped at the NUL.
  EXPECT_TRUE(f.WriteText(std::string("hello\0hidden", 12)));
  uint32_t size = 0;
  EXPECT_TRUE(f.GetSize(&size));
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(f.GetSize(nullptr));
  EXPECT_TRUE(f.Seek(1, FILE_BEGIN));
  char buf[4] = {};
  EXPECT_TRUE(f.Read(buf, 3));
  EXPECT_EQ(std::string(buf, 3), "ell");
  EXPECT_FALSE(f.Read(buf, 3));  // only one byte is left
  // From size 5 this lands on offset 2, where Truncate then cuts.
  EXPECT_TRUE(f.Seek(-3, FILE_END));
  EXPECT_TRUE(f.Truncate());
  EXPECT_TRUE(f.GetSize(&size));
  EXPECT_EQ(size, 2u);
}

TEST(FileEx, OpenFailuresAndCaseInsensitiveNames) {
  TempRoot dir;
  cFILEEX missing(dir / "none.txt", GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_TRUE(missing.IsInvalid());
  EXPECT_EQ(missing.LastError(), static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(missing.Seek(0, FILE_BEGIN));
  EXPECT_FALSE(missing.Write("x", 1));
  WriteWholeFile(dir / "Catalog.DB3", "abc");
  // Differs from the file on disk in both separator and case, so both conversions are needed to
  // open it.
  cFILEEX found(dir.Path() + "\\catalog.db3", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_FALSE(found.IsInvalid());
  char buf[3];
  EXPECT_TRUE(found.Read(buf, 3));
  cFILEEX exists(dir / "Catalog.DB3", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_TRUE(exists.IsInvalid());
  EXPECT_EQ(exists.LastError(), static_cast<uint32_t>(EEXIST));
}

TEST(FileEx, DeletePathGoesAtDestructionEvenAfterAFailedOpen) {
  TempRoot dir;
  WriteWholeFile(dir / "victim", "x");
  {
    cFILEEX f(dir / "missing/x", GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_TRUE(f.IsInvalid());
    f.SetDeletePath(dir / "victim");
    f.Close();  // holds nothing: only marked closed
    EXPECT_TRUE(std::filesystem::exists(dir / "victim"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "victim"));
}

TEST(FileEx, LockHeldByAnotherProcessIsWaitedForThenGivenUp) {
  TempRoot dir;
  const std::string path = dir / "log.txt";
  WriteWholeFile(path, "0123456789");
  // Made before the fork so that parent and child hold the same pipes.
  Signal locked, release;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cFILEEX f(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    const bool ok = f.Lock(8, 0);
    locked.Send();
    release.Wait();
    // Skips destructors, so f never unlocks itself: the lock goes when the kernel closes the
    // child's descriptor.
    _exit(ok ? 0 : 1);
  }
  // Without this the parent could take the lock before the child does.
  locked.Wait();
  cFILEEX f(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_TRUE(f.Lock(0, 5));  // length 0 holds nothing
  EXPECT_FALSE(f.Lock(8, 20));
  EXPECT_TRUE(f.LastError() == EAGAIN || f.LastError() == EACCES) << f.LastError();
  EXPECT_EQ(f.LockedLength(), 0u);
  release.Send();
  int status = 0;
  // Reaping the child first means its descriptors are already closed when the parent locks again.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(f.Lock(8, 3000));  // the child's end released it
  EXPECT_EQ(f.LockedLength(), 8u);
}

TEST(FileEx, LockHeldByAnotherThreadExcludesThisOne) {
  TempRoot dir;
  const std::string path = dir / "log.txt";
  WriteWholeFile(path, "0123456789");
  cFILEEX holder(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_TRUE(holder.Lock(10, 0));
  // Starts as true so that the first check proves the thread stored a refusal; that false then
  // serves the second check the same way.
  std::atomic<bool> got{true};
  std::thread([&] {
    cFILEEX other(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    got = other.Lock(10, 5);
  }).join();
  EXPECT_FALSE(got);
  holder.Close();
  std::thread([&] {
    cFILEEX other(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    got = other.Lock(10, 5);
  }).join();
  EXPECT_TRUE(got);
}

}  // namespace
