/*
 * Checks wildcard matching, folder listing, lookup without regard to case, and the moving, copying
 * and deleting of files. Apart from the wildcard table, every test works on real files and links
 * under a TempRoot of its own, so results come from the actual file system. Steps within a test
 * build on each other: a file moved or a vector filled by one step is the starting point of the
 * next. Failures are checked by their errno value as well as by what is left on disk.
 */
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "tests/support/temp_root.h"

namespace platform {
namespace {

TEST(Wildcards, MatchAsWindowsDoesWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Ignoring case does not ignore accents: the capital iota in the pattern matches the plain small
  // one but not the accented one, hence false for one Greek name and true for the other. The
  // question marks are escaped because two of them followed by a hyphen form a trigraph, which a
  // compiler that honours trigraphs would replace.
  const Case cases[] = {
      {"*.*", "noext", true},        {"*", "a.b.c", true},          {"*_e.txt", "0001_E.TXT", true},
      {"*_e.txt", "0001_e.txt.bak", false}, {"?.txt", "a.txt", true}, {"?.txt", "ab.txt", false},
      {"Z*", "z0001", true},         {"*.zip", "ARCH.ZIP", true},   {"*.zip", "arch.zipx", false},
      {"done", "DONE", true},        {"name.*", "name", true},      {"name.*", "name.txt", true},
      {"*.", "noext", true},         {"*.", "has.ext", false},      {"ΑΡΧΕΙΟ*", "αρχείο1", false},
      {"ΑΡΧΕΙΟ*", "αρχειο1", true},  {"a*b*c", "axxbyyc", true},    {"a*b*c", "axxbyy", false},
      {"\?\?\?\?-\?\?", "2026-01", true}, {"\?\?\?\?-\?\?", "2026-1", false},
      // Plain ASCII on one side only, and the edges.
      {"ΑΡΧΕΙΟ*", "archive1", false}, {"a*", "αρχείο", false},        {"*.txt", "αρχείο.TXT", true},
      {"*_E.*", "QBR1_e", true},       {"Q?R*_e.TXT", "qbr1_E.txt", true}, {"*.*", "", true},
      {"", "", true},                  {"", "a", false},               {"a", "", false},
  };
  // The pattern and name are printed so that a failing row can be told from the others; the loop
  // goes on after a failure.
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FindFiles, FilesOrFoldersAndNoMatchToldApartFromErrors) {
  TempRoot dir;
  WriteWholeFile(dir / "b_e.txt", "");
  WriteWholeFile(dir / "A_E.TXT", "");
  WriteWholeFile(dir / "other.dat", "");
  std::filesystem::create_directories(dir / "Z0001");
  std::filesystem::create_directories(dir / "z0002.txt");
  // The same vector serves all the calls, so the counts below also show that FindFiles replaces
  // its contents rather than appending.
  std::vector<std::string> names;
  EXPECT_EQ(FindFiles(dir.Path(), "*_e.txt", FindKind::Files, names), FindResult::Found);
  EXPECT_EQ(names, (std::vector<std::string>{"A_E.TXT", "b_e.txt"}));
  EXPECT_EQ(FindFiles(dir.Path(), "z*", FindKind::Folders, names), FindResult::Found);
  EXPECT_EQ(names, (std::vector<std::string>{"Z0001", "z0002.txt"}));
  EXPECT_EQ(FindFiles(dir.Path(), "*.txt", FindKind::Files, names), FindResult::Found);
  // Two, not three: z0002.txt matches the pattern but is a folder.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(FindFiles(dir.Path(), "*.*", FindKind::Any, names), FindResult::Found);
  // Three files and two folders; "." and ".." would make it seven.
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(FindFiles(dir.Path(), "*.zip", FindKind::Files, names), FindResult::NoMatch);
  // The vector held five names before this call, so a search without a match must clear it.
  EXPECT_TRUE(names.empty());
  int error = 0;
  EXPECT_EQ(FindFiles(dir / "missing", "*", FindKind::Any, names, &error), FindResult::Error);
  EXPECT_EQ(error, ENOENT);
}

// Links that lead out of the searched folder are not listed (nothing is read or moved through them);
// links inside it are.
TEST(FindFiles, LinksOutOfTheFolderAreNotListed) {
  TempRoot dir;
  ASSERT_TRUE(ForceDirectories(dir / "data/DEV1/Z0001"));
  ASSERT_TRUE(ForceDirectories(dir / "outside/Z0002"));
  WriteWholeFile(dir / "outside/secret_e.txt", "x");
  WriteWholeFile(dir / "data/DEV1/Z0001/a_e.txt", "x");
  // The ASSERT inside leaves only this lambda, not the test: after a failed symlink the listings
  // below still run and may fail too.
  const auto link = [&](const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink((dir / target).c_str(), (dir / at).c_str()), 0) << at;
  };
  link("outside", "data/DEV2");                       // a device folder elsewhere
  link("outside/Z0002", "data/DEV1/Z0002");           // a Z folder elsewhere
  link("outside/secret_e.txt", "data/DEV1/Z0001/b_e.txt");
  link("data/DEV1/Z0001", "data/DEV1/Z0003");         // inside: listed
  link("data/DEV1/Z0001/a_e.txt", "data/DEV1/Z0001/c_e.txt");
  link("data/nowhere", "data/DEV1/Z0001/d_e.txt");    // dangling
  std::vector<std::string> names;
  FindFiles(dir / "data", "*", FindKind::Folders, names);
  // DEV2 is missing because its target lies beside data, not under it.
  EXPECT_EQ(names, std::vector<std::string>{"DEV1"});
  FindFiles(dir / "data/DEV1", "*", FindKind::Folders, names);
  // Z0003 resolves to its own sibling, so it stays within the searched folder, while Z0002
  // resolves to a place outside.
  EXPECT_EQ(names, (std::vector<std::string>{"Z0001", "Z0003"}));
  FindFiles(dir / "data/DEV1/Z0001", "*.*", FindKind::Any, names);
  // Of the three links here only c_e.txt remains: b_e.txt leads outside and d_e.txt points to
  // nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"a_e.txt", "c_e.txt"}));
}

TEST(FileNames, ComputedNamesAreFoundWhateverTheirCase) {
  TempRoot dir;
  std::filesystem::create_directories(dir / "Data/DONE");
  WriteWholeFile(dir / "Data/DONE/Catalog.db3", "x");
  EXPECT_EQ(FindNameNoCase(dir / "Data", "done"), std::optional<std::string>("DONE"));
  EXPECT_EQ(FindNameNoCase(dir / "Data", "nothing"), std::nullopt);
  // Backslashes are accepted and three parts are corrected in turn, each looked up in the folder
  // found for the part before it.
  EXPECT_EQ(ResolvePathNoCase(dir.Path() + "\\data\\Done\\catalog.DB3"), dir / "Data/DONE/Catalog.db3");
  // The existing folders take their real spelling while the last part, which matches nothing,
  // keeps the one given.
  EXPECT_EQ(ResolvePathNoCase(dir / "data/done/new.txt"), dir / "Data/DONE/new.txt");
  EXPECT_EQ(ResolvePathNoCase(dir / "nope/Done"), dir / "nope/Done");
  EXPECT_EQ(NormalizeSeparators("a\\b/c"), "a/b/c");
}

TEST(FileOps, MoveHonoursReplaceAndCopyHonoursFailIfExists) {
  TempRoot dir;
  WriteWholeFile(dir / "a", "A");
  WriteWholeFile(dir / "b", "B");
  int error = 0;
  // Without the replace flag the rename is done by renameat2 with RENAME_NOREPLACE, so the kernel
  // checks for the target and renames in one step.
  EXPECT_FALSE(MoveFileEx(dir / "a", dir / "b", 0, &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(::ReadWholeFile(dir / "b"), "B");
  EXPECT_TRUE(MoveFileEx(dir / "a", dir / "b", kMoveReplaceExisting, &error));
  EXPECT_EQ(::ReadWholeFile(dir / "b"), "A");
  EXPECT_FALSE(FileExists(dir / "a"));
  // The move before took a away, so this fails for want of a source and creates no c.
  EXPECT_FALSE(MoveFile(dir / "a", dir / "c", &error));
  EXPECT_EQ(error, ENOENT);

  WriteWholeFile(dir / "c", "C");
  EXPECT_FALSE(CopyFile(dir / "b", dir / "c", true, &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(::ReadWholeFile(dir / "c"), "C");
  EXPECT_TRUE(CopyFile(dir / "b", dir / "c", false, &error));
  EXPECT_EQ(::ReadWholeFile(dir / "c"), "A");
  EXPECT_TRUE(CopyFile(dir / "b", dir / "d", true, &error));
  // CopyContent sets the times after the last write, since writing would change the modification
  // time again.
  EXPECT_EQ(std::filesystem::last_write_time(dir / "b"), std::filesystem::last_write_time(dir / "d"));
  EXPECT_TRUE(DeleteFile(dir / "d"));
  EXPECT_FALSE(DeleteFile(dir / "d", &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(ForceDirectories(dir / "x/y/z"));
  EXPECT_TRUE(DirectoryExists(dir / "x/y"));
}

// A copy (device-file synchronisation copies out of folders that others write) takes plain files only: a
// FIFO or a device at the name fails at once, never waits for a writer or reads what a device gives.
TEST(FileOps, CopyTakesPlainFilesOnly) {
  TempRoot dir;
  const std::string fifo = dir / "fifo_e.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A copy stuck on the FIFO is let go after a while, so that the test fails instead of hanging.
  std::jthread release([fifo](std::stop_token done) {
    // The jthread's destructor requests a stop and joins, so a passing test waits about one 20 ms
    // sleep here and not the 30 seconds.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !done.stop_requested() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Opening the write end lets a reader blocked in open continue, and closing it gives that
    // reader end of file. With O_NONBLOCK the open fails at once when nobody is reading, which is
    // the normal case.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  int error = 0;
  EXPECT_FALSE(CopyFile(fifo, dir / "copy_e.txt", true, &error));
  EXPECT_EQ(error, kNotPlainFile);
  // Reading /dev/null gives end of file at once, so without the check on the file's kind this
  // would succeed and leave an empty copy.
  EXPECT_FALSE(CopyFile("/dev/null", dir / "null", true, &error));
  EXPECT_EQ(error, kNotPlainFile);
  EXPECT_FALSE(std::filesystem::exists(dir / "copy_e.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "null"));
  WriteWholeFile(dir / "plain_e.txt", "12.40");
  // The target name is the one refused above, and failIfExists is set: this succeeds only if the
  // refusal left nothing behind.
  EXPECT_TRUE(CopyFile(dir / "plain_e.txt", dir / "copy_e.txt", true, &error)) << error;
  EXPECT_EQ(::ReadWholeFile(dir / "copy_e.txt"), "12.40");
}

TEST(FileOps, MoveAcrossFileSystemsCopiesWhenAllowed) {
  // /dev/shm is a memory file system on Linux, another device than the temp folder in most set-ups.
  TempRoot dir;
  // The process id keeps test runs going on at the same time from using the same name.
  const std::string shm = "/dev/shm/qb_move_" + std::to_string(getpid());
  // Larger than CopyContent's buffer of 65536 bytes, so a copy needs more than one read: 65536
  // bytes and then the other 34464.
  WriteWholeFile(dir / "src", std::string(100000, 'q'));
  int error = 0;
  // Where both folders share a file system the plain rename succeeds and the block is skipped.
  // Otherwise the failed attempt must leave src in place for the second one.
  if (!MoveFileEx(dir / "src", shm, 0, &error)) {
    ASSERT_EQ(error, EXDEV);
    EXPECT_TRUE(MoveFileEx(dir / "src", shm, kMoveCopyAllowed, &error)) << error;
  }
  EXPECT_FALSE(FileExists(dir / "src"));
  EXPECT_EQ(::ReadWholeFile(shm), std::string(100000, 'q'));
  // The file lies outside dir, and the link move below starts without the replace flag, so a
  // leftover would make it fail with EEXIST.
  std::filesystem::remove(shm);

  // A link moves as a link: the file it points to is neither read nor copied nor moved.
  WriteWholeFile(dir / "secret", "not to be copied");
  ASSERT_EQ(::symlink((dir / "secret").c_str(), (dir / "link").c_str()), 0);
  if (!MoveFileEx(dir / "link", shm, 0, &error)) {
    ASSERT_EQ(error, EXDEV);
    EXPECT_TRUE(MoveFileEx(dir / "link", shm, kMoveCopyAllowed, &error)) << error;
  }
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_TRUE(std::filesystem::is_symlink(shm));
  // The link's text is carried over unchanged, so it still names the file in dir.
  EXPECT_EQ(std::filesystem::read_symlink(shm), dir / "secret");
  EXPECT_EQ(::ReadWholeFile(dir / "secret"), "not to be copied");
  std::filesystem::remove(shm);
}

TEST(FileOps, MovesBetweenOpenFoldersKeepToTheFoldersOpened) {
  TempRoot dir;
  ForceDirectories(dir / "from");
  ForceDirectories(dir / "to");
  WriteWholeFile(dir / "from/a", "A");
  WriteWholeFile(dir / "from/b", "B");
  WriteWholeFile(dir / "to/b", "old");
  // Both folders are opened before the renames further down, and the descriptors stay with these
  // folders whatever their paths later lead to.
  cOPENFOLDER from(dir / "from");
  cOPENFOLDER to(dir / "to");
  ASSERT_TRUE(from.IsOpen() && to.IsOpen());
  int error = 0;
  EXPECT_TRUE(MoveFileBetween(from, "a", to, "a", kMoveWriteThrough, &error)) << error;
  EXPECT_EQ(::ReadWholeFile(dir / "to/a"), "A");
  EXPECT_FALSE(FileExists(dir / "from/a"));
  // Replacing only when asked, as MoveFileEx.
  EXPECT_FALSE(MoveFileBetween(from, "b", to, "b", 0, &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_TRUE(MoveFileBetween(from, "b", to, "b", kMoveReplaceExisting, &error));
  EXPECT_EQ(::ReadWholeFile(dir / "to/b"), "B");
  EXPECT_FALSE(MoveFileBetween(from, "gone", to, "gone", kMoveReplaceExisting, &error));
  EXPECT_EQ(error, ENOENT);

  // A folder put in the target's place after it was opened receives nothing.
  WriteWholeFile(dir / "from/c", "C");
  // The descriptor in to now refers to the folder named to.old, while the path given to it leads
  // to the new, empty one.
  std::filesystem::rename(dir / "to", dir / "to.old");
  ForceDirectories(dir / "to");
  EXPECT_TRUE(MoveFileBetween(from, "c", to, "c", 0, &error)) << error;
  EXPECT_EQ(::ReadWholeFile(dir / "to.old/c"), "C");
  EXPECT_FALSE(FileExists(dir / "to/c"));

  // A folder that could not be opened is reached by its path.
  WriteWholeFile(dir / "from/d", "D");
  // The open fails and is not tried again, so the object stays closed after the folder is created.
  // MoveFileBetween then joins path and name and calls MoveFileEx.
  const cOPENFOLDER missing(dir / "later");
  EXPECT_FALSE(missing.IsOpen());
  ForceDirectories(dir / "later");
  EXPECT_TRUE(MoveFileBetween(from, "d", missing, "d", 0, &error)) << error;
  EXPECT_EQ(::ReadWholeFile(dir / "later/d"), "D");
}

}  // namespace
}  // namespace platform
