#include "platform/window_messages.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "platform/named_mutex.h"
#include "platform/special_folders.h"
#include "tests/support/children.h"
#include "tests/support/temp_root.h"

namespace platform {
namespace {

TEST(WindowMessages, PostedFromAnotherProcessToThePropertysWindow) {
  TempRoot root;
  MessageWindow window;
  ASSERT_TRUE(window.Create("Brindle"));
  std::vector<WindowMessage> got;
  window.SetHandler([&](const WindowMessage& m) {
    got.push_back(m);
    return 0;
  });
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const WindowHandle w = FindWindowSocket("Brindle");
    bool ok = static_cast<bool>(w);
    ok = ok && PostWindowMessage(w, WindowMessage{WM_CLOSE, 0, 0, ""});
    ok = ok && PostWindowMessage(w, WindowMessage{WM_APP + 1, 7, -3, "Αρχείο x, γραμμή 2"});
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(window.ProcessMessages(1000), 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_CLOSE);
  EXPECT_EQ(got[1].message, WM_APP + 1);
  EXPECT_EQ(got[1].wParam, 7u);
  EXPECT_EQ(got[1].lParam, -3);
  EXPECT_EQ(got[1].text, "Αρχείο x, γραμμή 2");
}

// A data folder deeper than a socket address holds: the window is still made, found and reached.
TEST(WindowMessages, ADeepDataFolderStillCarriesMessages) {
  TempRoot root;
  const std::string deep = root.Path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  ::setenv("QUENBROOK_ROOT", deep.c_str(), 1);
  ASSERT_GT((RunFolder() + "/Brindle.sock").size(), sizeof(sockaddr_un{}.sun_path));
  MessageWindow window;
  ASSERT_TRUE(window.Create("Brindle"));
  window.SetHandler([](const WindowMessage& m) { return static_cast<int64_t>(m.wParam) + 1; });
  const WindowHandle found = FindWindowSocket("Brindle");
  ASSERT_TRUE(static_cast<bool>(found));
  EXPECT_TRUE(PostWindowMessage(found, WindowMessage{WM_APP, 1, 0, ""}));
  EXPECT_EQ(window.ProcessMessages(1000), 1);
  MessageWindow second;
  EXPECT_FALSE(second.Create("Brindle")) << "the first window still holds its name";
}

TEST(WindowMessages, SentMessageWaitsForTheHandlersResult) {
  TempRoot root;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    MessageWindow window;
    if (!window.Create("OstrelProperty")) _exit(2);
    window.SetHandler([](const WindowMessage& m) { return static_cast<int64_t>(m.wParam * 10 + m.text.size()); });
    for (int i = 0; i < 200; ++i) {
      if (window.ProcessMessages(50) > 0) _exit(0);
    }
    _exit(1);
  }
  WindowHandle w;
  for (int i = 0; i < 200 && !w; ++i) {
    w = FindWindowSocket("OstrelProperty");
    if (!w) usleep(10000);
  }
  ASSERT_TRUE(w);
  int64_t result = 0;
  int error = 0;
  EXPECT_TRUE(SendWindowMessage(w, WindowMessage{WM_APP + 2, 1, 0, "1.2.3.4"}, &result, 5000, &error)) << error;
  EXPECT_EQ(result, 17);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The program has ended and removed its socket.
  EXPECT_FALSE(FindWindowSocket("OstrelProperty"));
}

TEST(WindowMessages, AStaleSocketIsIgnoredRemovedAndReplaced) {
  TempRoot root;
  ASSERT_TRUE(EnsureRunFolder());
  const std::string path = RunFolder() + "/Brindle.sock";
  {
    // A program that died without cleaning up leaves its bound socket file behind.
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(FindWindowSocket("Brindle"));
  EXPECT_FALSE(std::filesystem::exists(path));
  int error = 0;
  EXPECT_FALSE(PostWindowMessage(WindowHandle{path}, WindowMessage{WM_CLOSE, 0, 0, ""}, &error));
  MessageWindow window;
  EXPECT_TRUE(window.Create("Brindle", &error)) << error;
  MessageWindow twin;
  EXPECT_FALSE(twin.Create("Brindle", &error));
  EXPECT_EQ(error, EADDRINUSE);
}

// A member of the installation's group who renames a link over root's socket name must not get root to give
// the link's target the group and mode of the socket.
TEST(WindowMessages, AGroupMembersLinkNeverTurnsRootsSocketSetUpOntoAnotherFile) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  TempRoot root;
  const gid_t group = MakeGroupInstallation(root.Path());
  ASSERT_NE(group, static_cast<gid_t>(-1));
  const std::string victim = root / "victim";
  WriteWholeFile(victim, "root only");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_TRUE(EnsureRunFolder());
  const std::string sock = RunFolder() + "/Brindle.sock";

  // The racer of the attack: it keeps renaming fresh links to the victim over the socket's name.
  const pid_t racer = fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    if (!BecomeOtherUser(group)) _exit(2);
    const std::string link = RunFolder() + "/planted." + std::to_string(getpid());
    for (;;) {
      if (symlink(victim.c_str(), link.c_str()) == 0 && rename(link.c_str(), sock.c_str()) != 0) unlink(link.c_str());
    }
  }
  struct sSTOPRACER {
    pid_t pid;
    ~sSTOPRACER() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stopRacer{racer};
  int bound = 0;
  for (int i = 0; i < 400; ++i) {
    MessageWindow window;
    bound += window.Create("Brindle") ? 1 : 0;
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 0600u) << "after " << i + 1 << " starts";
    ASSERT_EQ(st.st_gid, 0u) << "after " << i + 1 << " starts";
  }
  EXPECT_GT(bound, 0);

  // Once root's socket is there, a group member can neither replace nor remove it.
  MessageWindow window;
  ASSERT_TRUE(window.Create("Brindle"));
  const int replaced = RunAsOtherUser(
      [&] {
        const std::string link = RunFolder() + "/planted";
        unlink(link.c_str());
        if (symlink(victim.c_str(), link.c_str()) != 0) return 3;
        if (rename(link.c_str(), sock.c_str()) == 0) return 1;
        return unlink(sock.c_str()) == 0 ? 2 : 0;
      },
      group);
  EXPECT_EQ(replaced, 0);
  struct stat st {};
  ASSERT_EQ(lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, kRunFileMode);
}

TEST(WindowMessages, SendingToTheOwnWindowIsAnsweredDirectly) {
  TempRoot root;
  MessageWindow window;
  ASSERT_TRUE(window.Create("Self"));
  window.SetHandler([](const WindowMessage& m) { return static_cast<int64_t>(m.message); });
  int64_t result = 0;
  EXPECT_TRUE(SendWindowMessage(window.Handle(), WindowMessage{WM_APP, 0, 0, ""}, &result, 100));
  EXPECT_EQ(result, static_cast<int64_t>(WM_APP));
}

TEST(WindowMessages, APostToAProgramThatReadsNothingFailsInsteadOfBlocking) {
  TempRoot root;
  MessageWindow window;
  ASSERT_TRUE(window.Create("Deaf"));
  int error = 0;
  bool refused = false;
  for (int i = 0; i < 100000 && !refused; ++i) {
    refused = !PostWindowMessage(window.Handle(), WindowMessage{WM_APP, 0, 0, std::string(1000, 'x')}, &error);
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(error, EAGAIN);
  EXPECT_GT(window.ProcessMessages(0), 0);
  EXPECT_TRUE(PostWindowMessage(window.Handle(), WindowMessage{WM_APP, 0, 0, ""}, &error));
}

// Another local user must not be able to stop, block or stand in for a program; its own user still can.
TEST(WindowMessages, OnlyTheInstallationsUsersMayOrderAProgram) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  TempRoot root;
  ::chmod(root.Path().c_str(), 0755);  // only our own folders decide who gets in
  MessageWindow window;
  ASSERT_TRUE(window.Create("Brindle"));
  int closes = 0;
  window.SetHandler([&](const WindowMessage& m) {
    closes += m.message == WM_CLOSE;
    return 0;
  });
  struct stat st {};
  ASSERT_EQ(::stat(RunFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01770u);  // sticky: a member cannot replace root's entries
  ASSERT_EQ(::stat((RunFolder() + "/Brindle.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  const auto postClose = [] {
    return PostWindowMessage(WindowHandle{RunFolder() + "/Brindle.sock"}, WindowMessage{WM_CLOSE, 0, 0, ""}) ? 0 : 1;
  };
  // Through the folder's rights: neither a message nor a window of the same name.
  EXPECT_EQ(RunAsOtherUser(postClose), 1);
  EXPECT_EQ(RunAsOtherUser([] { return MessageWindow().Create("Ostrel") ? 0 : 1; }), 1);
  // And where the folder and the socket were opened to everyone, the sender's credentials still decide.
  ASSERT_EQ(::chmod(RunFolder().c_str(), 0777), 0);
  ASSERT_EQ(::chmod((RunFolder() + "/Brindle.sock").c_str(), 0666), 0);
  EXPECT_EQ(RunAsOtherUser(postClose), 0);
  window.ProcessMessages(200);
  EXPECT_EQ(closes, 0);
  // A process of the program's own user still closes it.
  EXPECT_EQ(RunInChildren({postClose}), std::vector<int>{0});
  window.ProcessMessages(1000);
  EXPECT_EQ(closes, 1);
}

TEST(WindowMessages, ALinkAtTheGuardsNameIsNotFollowed) {
  TempRoot root;
  ASSERT_TRUE(EnsureRunFolder());
  const std::string target = root / "elsewhere";
  WriteWholeFile(target, "keep");
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  ASSERT_EQ(::symlink(target.c_str(), (RunFolder() + "/Brindle.sock.lock").c_str()), 0);
  MessageWindow window;
  window.Create("Brindle");  // the guard cannot be taken through the link
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(ReadWholeFile(target), "keep");
}

}  // namespace
}  // namespace platform
