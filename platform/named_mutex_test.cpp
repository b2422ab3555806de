#include "platform/named_mutex.h"
#include "platform/special_folders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_root.h"

namespace platform {
namespace {

TEST(NamedMutex, SecondCreatorIsToldItExists) {
  TempRoot root;
  int error = -1;
  auto first = NamedMutex::Create("Global\\OstrelPost", &error);
  ASSERT_TRUE(first);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(first->Held());
  EXPECT_TRUE(NamedMutex::Exists("Global\\OstrelPost"));
  auto second = NamedMutex::Create("Global\\OstrelPost", &error);
  ASSERT_TRUE(second);
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_FALSE(second->Held());
  second.reset();
  EXPECT_TRUE(NamedMutex::Exists("Global\\OstrelPost"));
  first.reset();
  EXPECT_FALSE(NamedMutex::Exists("Global\\OstrelPost"));
  EXPECT_FALSE(NamedMutex::Exists("Global\\NeverMade"));
  EXPECT_EQ(NamedMutex::LockFilePath("Global\\Brindle"), RunFolder() + "/Global_Brindle.lock");
}

TEST(NamedMutex, HeldByAnotherProcessUntilItDies) {
  TempRoot root;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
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
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  int error = 0;
  auto mine = NamedMutex::Create("Global\\Brindle", &error);
  EXPECT_EQ(error, kErrorAlreadyExists);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(NamedMutex::Exists("Global\\Brindle"));
  mine = NamedMutex::Create("Global\\Brindle", &error);
  EXPECT_EQ(error, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace platform
