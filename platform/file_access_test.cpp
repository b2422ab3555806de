#include "platform/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/temp_root.h"

namespace platform {
namespace {

// A folder the installation's group may write (the data folder), and root's file elsewhere that a group
// member would like root to write to.
class HostileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(shared_.c_str(), 0770), 0);
    ASSERT_EQ(chmod(shared_.c_str(), 0770), 0);  // whatever the umask
    ASSERT_EQ(mkdir((root_ / "private").c_str(), 0700), 0);
    WriteWholeFile(victim_, "keep me");
    ASSERT_EQ(chmod(victim_.c_str(), 0600), 0);
  }
  std::string VictimText() const { return ReadWholeFile(victim_); }

  TempRoot root_;
  std::string shared_ = root_ / "data";
  std::string victim_ = root_ / "private/secret.conf";
};

TEST_F(HostileFolder, NothingPlantedThereMakesTheOpenerWriteElsewhere) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> plant;
    int flags;
    int error;
  };
  const std::string victim = victim_;
  const std::string privateFolder = root_ / "private";
  const Case cases[] = {
      {"link at the name, appending", [&](const std::string& n) { ASSERT_EQ(symlink(victim.c_str(), n.c_str()), 0); },
       O_WRONLY | O_CREAT | O_APPEND, ELOOP},
      {"link at the name, emptying", [&](const std::string& n) { ASSERT_EQ(symlink(victim.c_str(), n.c_str()), 0); },
       O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
      {"second hard link, emptying", [&](const std::string& n) { ASSERT_EQ(link(victim.c_str(), n.c_str()), 0); },
       O_WRONLY | O_CREAT | O_TRUNC, EMLINK},
      {"fifo", [&](const std::string& n) { ASSERT_EQ(mkfifo(n.c_str(), 0660), 0); }, O_RDWR | O_CREAT, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = shared_ + "/xlog20261213.txt";
    std::filesystem::remove(name);
    c.plant(name);
    const int fd = OpenInstallationFile(name, c.flags, 0660);
    const int e = errno;
    if (fd >= 0) {
      (void)!write(fd, "root was here", 13);
      close(fd);
    }
    EXPECT_LT(fd, 0);
    EXPECT_EQ(e, c.error);
    EXPECT_EQ(VictimText(), "keep me");
  }

  // A folder on the way swapped for a link (the export folder, say) is refused there too.
  ASSERT_EQ(symlink(privateFolder.c_str(), (shared_ + "/export").c_str()), 0);
  errno = 0;
  EXPECT_LT(OpenInstallationFile(shared_ + "/export/secret.conf", O_WRONLY | O_TRUNC, 0660), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(VictimText(), "keep me");
}

TEST_F(HostileFolder, LinksOnlyRootOrWeCouldHavePutThereAreFollowed) {
  // Our own 0700 folder: a link in it is ours, as a home folder's would be.
  const std::string ours = root_ / "mine";
  ASSERT_EQ(mkdir(ours.c_str(), 0700), 0);
  ASSERT_EQ(symlink(shared_.c_str(), (ours + "/to-data").c_str()), 0);
  const int fd = OpenInstallationFile(ours + "/to-data/report.csv", O_WRONLY | O_CREAT | O_TRUNC, 0640);
  ASSERT_GE(fd, 0) << strerror(errno);
  close(fd);
  EXPECT_TRUE(std::filesystem::exists(shared_ + "/report.csv"));
}

TEST_F(HostileFolder, AFileIsCreatedWithItsModeWhateverTheUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    const mode_t old = umask(mask);
    const std::string name = shared_ + "/log" + std::to_string(mask);
    const int fd = OpenInstallationFile(name, O_WRONLY | O_CREAT | O_APPEND, 0660);
    umask(old);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_mode & 07777, 0660u) << "umask " << std::oct << mask;
  }
}

TEST_F(HostileFolder, EmptyingStillWorksOnAPlainFile) {
  const std::string name = shared_ + "/STOP";
  WriteWholeFile(name, "left over");
  const int fd = OpenInstallationFile(name, O_WRONLY | O_CREAT | O_TRUNC, 0660);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(ReadWholeFile(name), "");
}

// The installer gives a folder to the service's user: a new and an existing folder get owner and mode, a link
// planted at the name is refused and what it points to keeps its own.
TEST_F(HostileFolder, AFolderGivenToAnOwnerGetsItOrIsRefused) {
  // Root gives it away; anyone else can only give it to itself.
  const FolderOwner owner = geteuid() == 0 ? FolderOwner{65534, 65534} : FolderOwner{geteuid(), getegid()};
  ASSERT_EQ(mkdir((root_ / "existing").c_str(), 0755), 0);
  ASSERT_EQ(symlink((root_ / "private").c_str(), (root_ / "planted").c_str()), 0);
  struct Case {
    const char* name;
    int error;
  };
  for (const Case& c : {Case{"new/run", 0}, Case{"existing", 0}, Case{"planted", ELOOP}}) {
    SCOPED_TRACE(c.name);
    int e = -1;
    EXPECT_EQ(MakeInstallationFolder(root_ / c.name, 01770, &e, &owner), c.error == 0);
    EXPECT_EQ(e, c.error);
    struct stat st {};
    ASSERT_EQ(lstat((root_ / c.name).c_str(), &st), 0);
    if (c.error != 0) continue;
    EXPECT_EQ(st.st_uid, owner.uid);
    EXPECT_EQ(st.st_gid, owner.gid);
    EXPECT_EQ(st.st_mode & 07777, 01770u);
  }
  struct stat target {};
  ASSERT_EQ(stat((root_ / "private").c_str(), &target), 0);
  EXPECT_EQ(target.st_uid, geteuid());
  EXPECT_EQ(target.st_mode & 07777, 0700u);
}

// Root runs the processor only where nobody else can change its settings: they name the programs it runs.
TEST(RootRule, OthersWhoCanChangeTheSettingsAreNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "folders of root are made by root only";
  constexpr gid_t kGroup = 47047;  // an installation's group of no account of the machine
  struct Case {
    const char* what;
    mode_t rootMode;
    gid_t configGroup;
    mode_t configMode;
    uid_t storeOwner;  // (uid_t)-1: no store
    const char* refusal;  // empty: root may run it
  } cases[] = {
      {"behind a folder only root enters", 0700, kGroup, 0770, 0, ""},
      {"the group is root's", 0755, 0, 0770, 0, ""},
      {"a group may write the config root", 0755, kGroup, 0770, 0, "Quenbrook can be changed by the group"},
      {"every user may write it", 0755, 0, 0777, static_cast<uid_t>(-1), "Quenbrook can be changed by every user"},
      {"the store is another user's", 0755, 0, 0755, 65534, "machine.reg can be changed by the user"},
      {"a sticky root lets others make the folders", 01777, 0, 0, static_cast<uid_t>(-1), "/etc is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    ASSERT_EQ(::chmod(root.Path().c_str(), c.rootMode), 0);
    const std::string config = root / "etc/Corvantis/Quenbrook";
    if (c.configMode != 0) {
      std::filesystem::create_directories(config);
      ASSERT_EQ(::chown(config.c_str(), 0, c.configGroup), 0);
      ASSERT_EQ(::chmod(config.c_str(), c.configMode), 0);
    }
    if (c.storeOwner != static_cast<uid_t>(-1)) {
      WriteWholeFile(config + "/machine.reg", "REGEDIT4\r\n");
      ASSERT_EQ(::chown((config + "/machine.reg").c_str(), c.storeOwner, 0), 0);
      ASSERT_EQ(::chmod((config + "/machine.reg").c_str(), 0640), 0);
    }
    const std::string why = WhyNotRunAsRoot();
    if (*c.refusal == 0) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
  }
}

}  // namespace
}  // namespace platform
