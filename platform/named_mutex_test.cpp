/*
 * Checks the lock files through their effects: what Create and Exists report, which modes the
 * folder and files end up with, and who gets the lock. Each test makes a TempRoot before it
 * touches a lock file. Contention is tried inside one process, across a fork and from another
 * user's account; symbolic links are put in place of a lock file and of the folder to see them
 * refused with ELOOP.
 */
#include "platform/named_mutex.h"
#include "platform/file_access.h"
#include "platform/special_folders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "tests/support/children.h"
#include "tests/support/temp_root.h"

namespace platform {
namespace {

TEST(NamedMutex, SecondCreatorIsToldItExists) {
  TempRoot root;
  // Starts at -1, so a 0 afterwards shows that Create wrote it.
  int error = -1;
  auto first = NamedMutex::Create("Global\\OstrelPost", &error);
  ASSERT_TRUE(first);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(first->Held());
  EXPECT_TRUE(NamedMutex::Exists("Global\\OstrelPost"));
  // flock belongs to the open file, not to the process, so a second open here conflicts just as
  // one from another program would.
  auto second = NamedMutex::Create("Global\\OstrelPost", &error);
  ASSERT_TRUE(second);
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_FALSE(second->Held());
  // Dropping the object that holds nothing must leave the first one's lock alone.
  second.reset();
  EXPECT_TRUE(NamedMutex::Exists("Global\\OstrelPost"));
  first.reset();
  EXPECT_FALSE(NamedMutex::Exists("Global\\OstrelPost"));
  EXPECT_FALSE(NamedMutex::Exists("Global\\NeverMade"));
  EXPECT_EQ(NamedMutex::LockFilePath("Global\\Brindle"), RunFolder() + "/Global_Brindle.lock");
}

// A look that fails says so, apart from a mutex never made; a planted link is never followed.
TEST(NamedMutex, ExistsTellsAFailedLook) {
  TempRoot root;
  int error = -1;
  EXPECT_FALSE(NamedMutex::Exists("Global\\NeverMade", &error));
  EXPECT_EQ(error, 0);
  auto held = NamedMutex::Create("Global\\Held", &error);
  ASSERT_TRUE(held && error == 0);
  EXPECT_TRUE(NamedMutex::Exists("Global\\Held", &error));
  EXPECT_EQ(error, 0);
  ASSERT_EQ(::symlink("/dev/null", NamedMutex::LockFilePath("Global\\Planted").c_str()), 0);
  EXPECT_FALSE(NamedMutex::Exists("Global\\Planted", &error));
  EXPECT_EQ(error, ELOOP);
}

TEST(NamedMutex, HeldByAnotherProcessUntilItDies) {
  TempRoot root;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Forked before any Create: a descriptor inherited across fork would share the lock, and the
  // parent's copy would keep it after the child's death.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int e = 0;
    auto m = NamedMutex::Create("Global\\Brindle", &e);
    const char c = (m && e == 0) ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    pause();  // killed below, never released by hand
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has tried the lock, so the parent's own Create surely comes second.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  int error = 0;
  auto mine = NamedMutex::Create("Global\\Brindle", &error);
  EXPECT_EQ(error, kErrorAlreadyExists);
  kill(pid, SIGKILL);
  // Once the child is reaped its descriptors are closed, so the lock is gone before the next look.
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(NamedMutex::Exists("Global\\Brindle"));
  mine = NamedMutex::Create("Global\\Brindle", &error);
  EXPECT_EQ(error, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(NamedMutex, TheRunFolderBelongsToTheInstallation) {
  TempRoot root;
  // An older version left the folder open to everyone, with a lock file to match.
  ASSERT_TRUE(MakeFolders(RunFolder()));
  // Unlike a mode given at creation, chmod is not cut by the umask.
  ASSERT_EQ(::chmod(RunFolder().c_str(), 01777), 0);
  const int old = ::open(NamedMutex::LockFilePath("Global\\Brindle").c_str(), O_CREAT | O_RDWR, 0666);
  ASSERT_GE(old, 0);
  ::fchmod(old, 0666);
  ::close(old);
  int error = -1;
  // Create must both take the lock and narrow the old modes of folder and file.
  auto mutex = NamedMutex::Create("Global\\Brindle", &error);
  ASSERT_TRUE(mutex && mutex->Held()) << error;
  struct stat st {};
  ASSERT_EQ(::stat(RunFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, kRunFolderMode);
  EXPECT_EQ(st.st_gid, InstallationGroup());
  ASSERT_EQ(::stat(NamedMutex::LockFilePath("Global\\Brindle").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, kRunFileMode);

  // A link planted at a lock's name is not followed, and a link in place of the folder is refused.
  const std::string target = root / "victim";
  WriteWholeFile(target, "x");
  ASSERT_EQ(::symlink(target.c_str(), NamedMutex::LockFilePath("Global\\OstrelRunning").c_str()), 0);
  EXPECT_FALSE(NamedMutex::Create("Global\\OstrelRunning", &error));
  EXPECT_EQ(error, ELOOP);
  mutex.reset();
  const std::string moved = root / "run_moved";
  ASSERT_EQ(::rename(RunFolder().c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(moved.c_str(), RunFolder().c_str()), 0);
  // Refused even though the link leads to the real folder.
  EXPECT_FALSE(EnsureRunFolder(&error));
  EXPECT_EQ(error, ELOOP);
}

// Another local user can neither hold the processor's mutex (so it would refuse to start) nor find it held.
TEST(NamedMutex, AnotherUserCannotHoldTheProgramsMutex) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  TempRoot root;
  ::chmod(root.Path().c_str(), 0755);
  ASSERT_TRUE(EnsureRunFolder());
  // The codes keep the cases apart: 0 when the lock was taken, 1 when refused with EACCES, 2 for
  // any other outcome.
  const int code = RunAsOtherUser([] {
    int e = 0;
    auto m = NamedMutex::Create("Global\\Brindle", &e);
    if (m && m->Held()) return 0;
    return e == EACCES ? 1 : 2;
  });
  EXPECT_EQ(code, 1);
  int error = -1;
  auto mutex = NamedMutex::Create("Global\\Brindle", &error);
  ASSERT_TRUE(mutex);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(mutex->Held());
}

}  // namespace
}  // namespace platform
