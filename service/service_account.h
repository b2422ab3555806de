#pragma once
// The service's own system user and the installation's folders it runs in, made by "quillon /install".
#include <string>

#include "service/service_unit.h"

// The user the service runs as: QUENBROOK_SERVICE_USER when set (a site's own name, or a test's), else
// the default system user.
std::string ServiceUserName();

// The installation's group: the group that owns the config root when that exists, else the default group.
std::string ServiceGroupName();

// Makes the group and the system user when they are missing (needs root), puts the user in the group, and
// gives the config root, the data folder with its run folder and the log folders beside it their owners
// and modes. Lines of what was done
// go to report. False with the reason.
bool PrepareServiceAccount(const std::string& user, const std::string& group, std::string& report,
                           std::string& error);

// The local proxy's folder beside quillon: its pages.
std::string LocalProxyFolder(const std::string& program);

// Keeps the local proxy's folder, when there is one, writable by its owner alone: PHP runs its pages with the
// rights of whoever starts the proxy (root's processor, any desktop user). A lock or settings file that an
// earlier installation kept there goes (they lie in the run folder now); what still lets others change a
// page is reported. False with the reason.
bool KeepLocalProxyFolderPrivate(const std::string& folder, std::string& report, std::string& error);

// The unit's options for this machine: quillon's path, the account, the data folder and config root, the
// proxy's and the desktop's log folders, and the import, export and stop-file folders of the machine settings.
ServiceUnitOptions MachineUnitOptions(const std::string& program, const std::string& user,
                                      const std::string& group);
