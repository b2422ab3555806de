/*
 * These tests run real child processes and real files to check command capture, time limits,
 * scratch files and the shell wrappers. Most commands start the helper program qb_child, whose
 * arguments tell it what to print, how long to sleep or which file to create. Results are then
 * judged from the captured strings, the elapsed time and what is left on disk or in the process
 * table. TempRoot gives a test its own folder tree, and the scratch files are expected under its
 * tmp folder.
 */
#include "foundation/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/system_helpers.h"
#include "platform/file_io.h"
#include "tests/support/temp_root.h"

namespace {

// The folder of the helper comes from the QB_PEERS_DIR macro, which the build has to define as a
// string.
const std::string kChild = std::string(QB_PEERS_DIR) + "/qb_child";

TEST(RunCommand, CapturesLargeOutputWholeAndInOrder) {
  std::string out, err, error;
  ASSERT_TRUE(RunCommand(kChild + " out:10000", &out, &err, &error, 10)) << error;
  ASSERT_EQ(out.size(), 10000u);
  // The expected text is the digits 0 to 9 over and over, so a lost or doubled byte shifts the
  // rest and shows up at its index.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<char>('0' + i % 10)) << i;
  EXPECT_TRUE(err.empty());
  EXPECT_TRUE(error.empty());
}

TEST(RunCommand, AnythingOnStandardErrorFailsTheCall) {
  std::string out, err, error;
  EXPECT_FALSE(RunCommand(kChild + " err:bad_thing", &out, &err, &error, 10));
  EXPECT_EQ(err, "bad_thing\n");
  EXPECT_EQ(error, "EXE error. bad_thing\n");
}

TEST(RunCommand, ArgumentsArriveAsWindowsQuotingMeansThem) {
  std::string out, err, error;
  // After C++ unescaping the line holds "a b", c\"d and "$HOME;|*". A backslash before a quote
  // makes it a literal quote, and the last argument arrives unchanged because no shell expands it.
  ASSERT_TRUE(RunCommand(kChild + " args \"a b\" c\\\"d \"$HOME;|*\"", &out, &err, &error, 10)) << error;
  EXPECT_EQ(out, "[a b]\n[c\"d]\n[$HOME;|*]\n");
}

TEST(RunCommand, RunsInTheGivenWorkingFolder) {
  TempRoot dir;
  std::string out, err, error;
  ASSERT_TRUE(RunCommand(kChild + " cwd", &out, &err, &error, 10, dir.Path().c_str())) << error;
  // The expected path is made canonical because the child may report its folder with symbolic
  // links resolved.
  EXPECT_EQ(out, std::filesystem::canonical(dir.Path()).string() + "\n");
}

TEST(RunCommand, MissingProgramIsReportedNotStarted) {
  std::string out, err, error;
  const std::string line = "/nonexistent/program arg";
  EXPECT_FALSE(RunCommand(line, &out, &err, &error, 10));
  EXPECT_EQ(error, "Could not start command '" + line + "', error " + std::to_string(ENOENT));
  EXPECT_FALSE(RunCommand("", &out, &err, &error, 10));
  // Only the start of the message is compared, which leaves the error number for an empty command
  // line open.
  EXPECT_EQ(error.rfind("Could not start command ''", 0), 0u);
}

TEST(RunCommand, MissingOutParametersChangeNothing) {
  std::string out = "keep", error = "keep";
  // A call that waits needs all three strings. It is refused before anything is cleared, so both
  // others still hold "keep".
  EXPECT_FALSE(RunCommand(kChild, &out, nullptr, &error, 10));
  EXPECT_EQ(out, "keep");
  EXPECT_EQ(error, "keep");
}

TEST(RunCommand, TimedOutChildIsKilledAndReaped) {
  std::string out, err, error;
  const auto start = std::chrono::steady_clock::now();
  // The child would sleep for 30 seconds against a limit of 1, so returning within 10 shows it was
  // not waited for. The line it printed before the time-out is still handed over.
  EXPECT_FALSE(RunCommand(kChild + " say:started sleep:30000", &out, &err, &error, 1));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, "Timeout (1000 ms) for '" + kChild + " say:started sleep:30000'");
  EXPECT_EQ(out, "started\n");
  EXPECT_LT(took, std::chrono::seconds(10));
  // No child of ours is left, running or as a zombie.
  int status = 0;
  // With WNOHANG, a running child would give 0 and a zombie its process id. Only -1 with ECHILD
  // means that no child is left.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunCommand, ZeroLimitReadsTheEnvironmentInMilliseconds) {
  // The variable counts milliseconds while the parameter counts seconds, and the 300 turns up
  // unchanged in the message.
  setenv("TAXEXEWAIT", "300", 1);
  std::string out, err, error;
  EXPECT_FALSE(RunCommand(kChild + " sleep:20000", &out, &err, &error, 0));
  EXPECT_EQ(error, "Timeout (300 ms) for '" + kChild + " sleep:20000'");
  // The variable is process-wide, so it is removed here; otherwise the next call and later tests
  // would run under the 300 ms limit.
  unsetenv("TAXEXEWAIT");
  EXPECT_TRUE(RunCommand(kChild + " say:quick", &out, &err, &error, 0)) << error;
  EXPECT_EQ(out, "quick\n");
}

TEST(RunCommand, NegativeLimitStartsAndReturnsAtOnce) {
  TempRoot dir;
  const std::string marker = (dir / "ran");
  std::string out = "x", err = "x", error = "x";
  const auto start = std::chrono::steady_clock::now();
  // The child sleeps for 300 ms and the call must return within 250, so a version that waited
  // would fail. The strings start as "x" to show that they are cleared even though nothing is
  // captured.
  EXPECT_TRUE(RunCommand(kChild + " sleep:300 touch:" + marker + " say:ignored", &out, &err, &error, -5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(err.empty());
  EXPECT_TRUE(error.empty());
  // Nobody waits for the detached child, so the test polls for its marker file for up to about 5
  // seconds (500 times 10 ms).
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
  // A start without waiting takes null outputs (nothing would be written to them).
  std::filesystem::remove(marker);
  EXPECT_TRUE(RunCommand(kChild + " touch:" + marker, nullptr, nullptr, nullptr, -1));
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// A child gets only the standard descriptors: neither a file opened without close-on-exec nor a stream
// of ours reaches it, and our own output files are close-on-exec in the first place.
TEST(RunCommand, ChildrenInheritNoDescriptors) {
  TempRoot root;
  const std::string leaky = root / "leaky";
  // Opened without O_CLOEXEC on purpose, so that an ordinary start of a child would pass this
  // descriptor on.
  const int fd = ::open(leaky.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string streamed = root / "streamed";
  const auto stream = platform::OpenOutputFile(streamed);
  ASSERT_TRUE(stream);
  bool found = false;
  // The stream does not give out its descriptor, so it is found by the file that an entry in
  // /proc/self/fd points to. An entry that cannot be read gives an empty path and is skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) != streamed) continue;
    found = true;
    EXPECT_TRUE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC);
  }
  // Without this the test would also pass if the stream's descriptor was never found and its flag
  // never checked.
  EXPECT_TRUE(found);
  std::string out, err, error;
  ASSERT_TRUE(RunCommand(kChild + " fds", &out, &err, &error, 10)) << error;
  EXPECT_EQ(out, "");
  ::close(fd);
}

TEST(MakeTempFileName, CutsTheExtensionAndNeverReusesAName) {
  TempRoot root;
  const std::string a = MakeTempFileName("json");
  const std::string b = MakeTempFileName("json");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  // Extensions are cut to three characters, so "json" ends as ".jso".
  EXPECT_EQ(a.substr(a.size() - 4), ".jso");
  EXPECT_EQ(a.rfind(root.Path() + "/tmp/", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_EQ(std::filesystem::file_size(a), 0u);
  { cDELFILE del(a); }
  EXPECT_FALSE(std::filesystem::exists(a));
  { cDELFILE del(a); }  // a missing file is no error
  std::filesystem::remove(b);
}

// The temporary folder may be every user's: another account plants links at the names the next seconds give,
// for a scratch file and for a file made beside it (a result with another extension). Nothing is written
// through them: scratch names lie in a folder of this process alone.
TEST(MakeTempFileName, NamesBesideAScratchFileCannotBePlanted) {
  TempRoot root;
  const std::string temp = root.Path() + "/tmp";
  std::filesystem::create_directories(temp);
  ::chmod(temp.c_str(), 01777);
  const std::string victim = root.Path() + "/victim";
  WriteWholeFile(victim, "secret");
  ::chmod(victim.c_str(), 0600);
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  // Names follow the clock in milliseconds, so 20000 numbers cover the next 20 seconds. Every
  // number gets an .ese link but only the even ones a .928 link, so in a shared folder an odd
  // number would be free for the scratch file while its sibling still led to the victim.
  for (long long n = now; n < now + 20000; ++n) {
    const std::string base = temp + "/" + std::to_string(n % 100000000);
    std::filesystem::create_symlink(victim, base + ".ese");
    if (n % 2 == 0) std::filesystem::create_symlink(victim, base + ".928");
  }
  const std::string name = MakeTempFileName("928");
  ASSERT_FALSE(name.empty());
  EXPECT_FALSE(std::filesystem::is_symlink(name));
  // A consumer that writes the sibling by its name, as a converter writes its result beside its input.
  std::ofstream(name.substr(0, name.rfind('.')) + ".ese") << "1=  2=  3=";
  // The text was written to the sibling name, so an unchanged victim shows that no planted link
  // was followed.
  EXPECT_EQ(ReadWholeFile(victim), "secret");
  const std::string folder = std::filesystem::path(name).parent_path().string();
  EXPECT_EQ(std::filesystem::path(folder).parent_path().string(), temp);
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The owner has full rights and nobody else any, which keeps other accounts from creating names
  // inside.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ScratchFolder(), folder) << "one folder for the process's scratch files";
}

TEST(MakeTempFileName, GivesUpWithAnEmptyNameWhenNoFileCanBeCreated) {
  TempRoot root;
  std::filesystem::create_directories(root.Path() + "/tmp");
  // The limit set below applies to a whole process, so it is tried in a forked child and the test
  // process keeps its own descriptors.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_NOFILE, &none);  // every open now fails, so every attempt does
    // _exit ends the child at once, without the exit handlers and buffered output it inherited
    // from the test process. The result travels back as the exit code.
    _exit(MakeTempFileName("txt").empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit code to trust, so the normal end is checked first.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AutoHandle, ClosesOnlyAFilledDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  { cAUTOHANDLE guard(fds[0]); }
  // fcntl fails on a closed descriptor, which proves that the guard closed the read end. The write
  // end was never guarded, so the test closes it itself.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  int none = -1;
  { cAUTOHANDLE guard(none); }
  close(fds[1]);
}

}  // namespace

namespace {

// The hook is a plain function and cannot capture a local variable, so the message text is passed
// to the test through this global.
std::string g_box;
int Box(void*, const std::string& text, const std::string&, unsigned) {
  g_box = text;
  return 1;
}

TEST(ShellWrappers, RunAsAdminStartsAndWaitsOrShowsTheFailure) {
  TempRoot dir;
  const std::string marker = dir / "started";
  // The child sleeps for 100 ms before it makes the marker, so the file can be there right after
  // the call only if the call waited.
  EXPECT_TRUE(RunAsAdmin(kChild, "sleep:100 \"touch:" + marker + "\"", nullptr, true));
  EXPECT_TRUE(std::filesystem::exists(marker));
  SetMsgBoxHook(&Box);
  EXPECT_FALSE(RunAsAdmin(dir / "missing", "", nullptr, false));
  // The hook is global, so it is taken out again before later tests can run into it.
  SetMsgBoxHook(nullptr);
  EXPECT_EQ(g_box, "Η διεργασία δεν ξεκίνησε, σφάλμα " + std::to_string(ENOENT));
}

TEST(ShellWrappers, GrantEveryoneFullAccessOpensTheWholeTree) {
  TempRoot dir;
  std::filesystem::create_directories(dir / "tree/sub");
  WriteWholeFile(dir / "tree/sub/f", "x");
  // The file starts with nothing but read permission for its owner, so the write bit found for
  // others must come from the call.
  std::filesystem::permissions(dir / "tree/sub/f", std::filesystem::perms::owner_read);
  EXPECT_EQ(GrantEveryoneFullAccess(dir / "tree"), 0);
  const auto p = std::filesystem::status(dir / "tree/sub/f").permissions();
  EXPECT_NE(p & std::filesystem::perms::others_write, std::filesystem::perms::none);
  const auto d = std::filesystem::status(dir / "tree/sub").permissions();
  EXPECT_NE(d & std::filesystem::perms::others_exec, std::filesystem::perms::none);
  EXPECT_EQ(GrantEveryoneFullAccess(dir / "missing"), ENOENT);
  bool elevated = false;
  // Only the return code is checked, because whether the process is elevated depends on the
  // account that runs the tests.
  EXPECT_EQ(IsElevated(elevated), 0);
}

}  // namespace
