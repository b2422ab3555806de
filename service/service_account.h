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

// The local proxy's folder beside quillon: its pages, its lock and its settings file.
std::string LocalProxyFolder(const std::string& program);

// Gives the local proxy's folder, when there is one, to the group (the service writes its lock and settings
// file there) and an existing lock or settings file to the user. False with the reason.
bool ShareLocalProxyFolder(const std::string& folder, const std::string& user, const std::string& group,
                           std::string& report, std::string& error);

// The unit's options for this machine: quillon's path, the account, the data folder and config root, the
// proxy's and the desktop's log folders, the local proxy's folder, and the import, export and stop-file
// folders of the machine settings.
ServiceUnitOptions MachineUnitOptions(const std::string& program, const std::string& user,
                                      const std::string& group);
