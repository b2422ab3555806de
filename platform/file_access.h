#pragma once
// Who may touch the installation's files and talk to its programs. An installation has one group, the group
// that owns the config root; its folders and shared files belong to that group and are never open to every
// local user.
#include <sys/types.h>

#include <string>

namespace platform {

// The group of the installation: the config root's group, or this process's group before installation
// (a demo or test under QUENBROOK_ROOT).
gid_t InstallationGroup();

// Whether a process with these credentials may send our programs orders: our own user, root, or a member of
// the installation's group.
bool IsTrustedPeer(uid_t uid, gid_t gid);

// Creates the folder (and missing parents) and gives the last one the mode and the installation's group.
// An existing folder of ours is narrowed to the mode; a symbolic link (ELOOP) or a folder of someone else
// that every user may write to (EPERM) is refused. error gets errno.
bool MakeInstallationFolder(const std::string& path, mode_t mode, int* error = nullptr);

// Opens (creating when asked) a file without following a symbolic link at its name, close-on-exec; a file
// of ours gets the mode and the installation's group. -1 with errno.
int OpenInstallationFile(const std::string& path, int flags, mode_t mode);

// Gives a descriptor of ours the mode and the installation's group (failures are left to the mode alone).
void SetInstallationAccess(int fd, mode_t mode);

}  // namespace platform
