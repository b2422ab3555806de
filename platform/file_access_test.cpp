#include "platform/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "platform/special_folders.h"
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

// Gives the entry an access ACL with an entry for the user (perm: 7 rwx, 5 r-x) as setfacl would; false
// where the file system keeps no ACLs.
bool GiveUserAcl(const std::string& path, uid_t user, std::uint16_t perm) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {{0x01, 7, ~0u}, {0x02, perm, user}, {0x04, 5, ~0u}, {0x10, 7, ~0u}, {0x20, 5, ~0u}};
  std::string value(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(value.data(), &version, 4);
  for (const Entry& e : entries) {
    char raw[8];
    std::memcpy(raw, &e.tag, 2);
    std::memcpy(raw + 2, &e.perm, 2);
    std::memcpy(raw + 4, &e.id, 4);
    value.append(raw, 8);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// Root runs the processor only where nobody else can change its settings: they name the programs it runs.
TEST(RootRule, OthersWhoCanChangeTheSettingsAreNamed) {
  if (::geteuid() != 0) {
    ASSERT_FALSE(OnCi()) << "CI runs the tests as root";
    GTEST_SKIP() << "folders of root are made by root only";
  }
  constexpr gid_t kGroup = 47047;  // an installation's group of no account of the machine
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* what;
    mode_t rootMode;
    gid_t configGroup;
    mode_t configMode;
    uid_t storeOwner;  // (uid_t)-1: no store
    const char* refusal;  // empty: root may run it
    const char* aclOn = "";  // "config" or "store": an ACL entry for another account
    std::uint16_t aclPerm = 7;
  } cases[] = {
      {"behind a folder only root enters", 0700, kGroup, 0770, 0, ""},
      {"the group is root's", 0755, 0, 0770, 0, ""},
      {"a group may write the config root", 0755, kGroup, 0770, 0, "Quenbrook can be changed by the group"},
      {"every user may write it", 0755, 0, 0777, static_cast<uid_t>(-1), "Quenbrook can be changed by every user"},
      {"the store is another user's", 0755, 0, 0755, 65534, "machine.reg can be changed by the user"},
      {"a sticky root lets others make the folders", 01777, 0, 0, static_cast<uid_t>(-1), "/etc is missing"},
      {"an ACL lets another user write the config root", 0755, 0, 0755, 0, "Quenbrook can be changed by the user",
       "config"},
      {"an ACL lets another user write the store", 0755, 0, 0755, 0, "machine.reg can be changed by the user",
       "store"},
      {"an ACL lets another user read only", 0755, 0, 0755, 0, "", "config", 5},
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
    if (*c.aclOn && !GiveUserAcl(std::string(c.aclOn) == "config" ? config : config + "/machine.reg", kOther,
                                 c.aclPerm)) {
      ASSERT_FALSE(OnCi()) << "no ACLs on " << root.Path() << ": " << std::strerror(errno);
      std::cerr << "skipped, the file system keeps no ACLs: " << c.what << "\n";
      continue;
    }
    const std::string why = WhyNotRunAsRoot();
    if (*c.refusal == 0) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
  }
}

// Every folder on the settings' path is judged as given, a folder that holds a link included, and the
// settings are then read from the folder that was judged, whatever the link points to later.
TEST(RootRule, EveryFolderOnThePathAsGivenIsJudgedLinksIncluded) {
  if (::geteuid() != 0) {
    ASSERT_FALSE(OnCi()) << "CI runs the tests as root";
    GTEST_SKIP() << "folders of root are made by root only";
  }
  constexpr gid_t kGroup = 47047;
  struct Case {
    const char* what;
    mode_t etcMode;  // the folder that holds the link Corvantis
    gid_t etcGroup;
    uid_t linkOwner;
    bool relative;
    const char* refusal;
  } cases[] = {
      {"a link in a folder of root's", 0755, kGroup, 0, false, ""},
      {"a relative link in a folder of root's", 0755, kGroup, 0, true, ""},
      {"a link in a folder the group may write", 0775, kGroup, 0, false, "/etc can be changed by the group"},
      {"root's link in a sticky folder", 01777, 0, 0, false, ""},
      {"another user's link in a sticky folder", 01777, 0, 65534, false, "Corvantis is a link that every user may"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
    const std::string safe = root / "safe/Corvantis/Quenbrook";
    std::filesystem::create_directories(safe);
    WriteWholeFile(safe + "/machine.reg", "REGEDIT4\r\n");
    ASSERT_EQ(::mkdir((root / "etc").c_str(), 0700), 0);
    ASSERT_EQ(::chown((root / "etc").c_str(), 0, c.etcGroup), 0);
    ASSERT_EQ(::chmod((root / "etc").c_str(), c.etcMode), 0);
    const std::string link = root / "etc/Corvantis";
    ASSERT_EQ(::symlink(c.relative ? "../safe/Corvantis" : (root / "safe/Corvantis").c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
    std::string judged;
    const std::string why = WhyNotRunAsRoot(&judged);
    if (*c.refusal != 0) {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
      EXPECT_EQ(judged, "");
      continue;
    }
    EXPECT_EQ(why, "");
    EXPECT_EQ(judged, std::filesystem::canonical(safe).string());
    // Pinned, the settings stay where they were judged when the link is turned to another tree.
    PinConfigRoot(judged);
    std::filesystem::create_directories(root / "evil/Corvantis/Quenbrook");
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink((root / "evil/Corvantis").c_str(), link.c_str()), 0);
    EXPECT_EQ(ConfigRoot(), judged);
    ::unsetenv("QUENBROOK_CONFIG_ROOT");
  }
}

}  // namespace
}  // namespace platform
