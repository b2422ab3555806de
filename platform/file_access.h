#pragma once
// Who may touch the installation's files and talk to its programs. An installation has one group, the group
// that owns the config root; its folders and shared files belong to that group and are never open to every
// local user.
#include <sys/types.h>

#include <string>
#include <utility>

namespace platform {

// The group of the installation: the config root's group, or this process's group before installation
// (a demo or test under QUENBROOK_ROOT).
gid_t InstallationGroup();

// Whether the user belongs to the group: its primary group, or a member through the group database.
bool UserInGroup(uid_t uid, gid_t primary, gid_t group);

// Whether a process with these credentials may send our programs orders: our own user, root, or a member of
// the installation's group.
bool IsTrustedPeer(uid_t uid, gid_t gid);

// Who a folder of the installation is given to when it is not to be ours (the installer's folders for the
// service's user).
struct FolderOwner {
  uid_t uid;
  gid_t gid;
};

// Creates the folder (and missing parents) and gives the last one the mode and the installation's group.
// An existing folder of ours is narrowed to the mode; a symbolic link (ELOOP) or a folder of someone else
// that every user may write to (EPERM) is refused. With an owner the folder, whoever's it was, gets that
// owner and the mode, set on its descriptor (EPERM when that is not allowed). error gets errno.
bool MakeInstallationFolder(const std::string& path, mode_t mode, int* error = nullptr,
                            const FolderOwner* owner = nullptr);

// The one way to open a file in a folder that others may write (the data, run and export folders), where a
// link or a second name planted by a group member would make a privileged program write elsewhere.
// Opens (creating when asked) a plain file: a symbolic link at its name, one in its folder path where
// someone else could have put it, a second hard link or anything but a plain file is refused. O_TRUNC
// empties the file only after those checks. A file of ours gets the mode and the installation's group
// whatever the umask. Close-on-exec; -1 with errno (ELOOP, EMLINK, EINVAL).
int OpenInstallationFile(const std::string& path, int flags, mode_t mode);

// Opens a folder (O_PATH) component by component; a symbolic link on the way is followed only in a folder
// of root or ours that nobody else may write. -1 with errno (ELOOP for a refused link).
int OpenFolderRefusingLinks(const std::string& folder);

// Gives a descriptor of ours the mode and the installation's group (failures are left to the mode alone).
void SetInstallationAccess(int fd, mode_t mode);

// A folder judged by JudgeFolder: why others could change what is found there (empty when nobody can), and
// otherwise its descriptor (O_PATH) and the physical path of what was judged.
struct sJUDGEDFOLDER {
  sJUDGEDFOLDER() = default;
  sJUDGEDFOLDER(const sJUDGEDFOLDER&) = delete;
  sJUDGEDFOLDER& operator=(const sJUDGEDFOLDER&) = delete;
  sJUDGEDFOLDER(sJUDGEDFOLDER&& other) noexcept
      : why(std::move(other.why)), missing(other.missing), sealed(other.sealed), fd(other.fd),
        physical(std::move(other.physical)) {
    other.fd = -1;
  }
  ~sJUDGEDFOLDER();

  std::string why;
  bool missing = false;  // it is not there, and only root (or also) could make it
  bool sealed = false;   // it lies in a folder of root's that nobody else may enter
  int fd = -1;
  std::string physical;
};

// Walks the folder's path as given, component by component and link by link, and judges every folder on
// the way, the folders that hold a link included: only root (and the user also, when not 0) may change
// them (owner, group and every-user write bits, and the ACL), except that a sticky folder of root's may let
// others add entries of their own as long as the next one on the path is root's. Nothing below a folder of
// root's that nobody else may enter is judged. The caller reads through the descriptor (or the physical
// path, whose folders were all judged), never through the given name again.
sJUDGEDFOLDER JudgeFolder(const std::string& folder, uid_t also);

// Why someone other than root and also could change the folder or anything in it, at any depth: the folder
// is judged by JudgeFolder, every entry below must be of root or also and writable by nobody else (ACL
// included), and no entry may be a link. Empty when nobody can.
std::string WhyOthersMayChangeTree(const std::string& folder, uid_t also);

// Why the processor and the service must not run as root here: an account other than root could change the
// machine settings, which name the programs they start (those would then run as root). Empty when only root
// can: the config root is judged by JudgeFolder, and its store must be root's and writable by no one else.
// judged gets the physical config root, through which the settings are to be read from then on
// (PinConfigRoot); empty when the config root is missing.
std::string WhyNotRunAsRoot(std::string* judged = nullptr);
// For a program that runs what the settings name: as root, WhyNotRunAsRoot, and the config root that was
// judged is pinned (PinConfigRoot) so that the settings are read through it from then on. Empty when this
// process is not root, or when only root can change the settings.
std::string WhyThisRootRunIsRefused();

}  // namespace platform
