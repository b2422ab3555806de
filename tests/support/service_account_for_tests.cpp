/*
 * Makes and removes the system accounts of installation tests by running the machine's own account
 * commands. Both classes work alike: the constructor picks a name from the process id, refuses one
 * that is taken, and sets made_ once the command has succeeded. Only then does the destructor
 * remove anything. Failures do not throw but stay in error_, which the caller reads through
 * Error().
 */
#include "tests/support/service_account_for_tests.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace {

// An account command; the account files are locked while another test's command runs, so that failure
// (exit 1 or 10) is tried again.
bool AccountCommand(const std::vector<std::string>& argv, std::string& error) {
  // Twenty tries with 250 ms after each failed one come to about 5 seconds of waiting, besides the
  // time the commands take.
  for (int attempt = 0; attempt < 20; ++attempt) {
    platform::SpawnRequest request;
    request.argv = argv;
    request.argv[0] = "/usr/sbin/" + argv[0];
    std::string out, err;
    int code = -1, e = 0;
    if (!platform::RunAndCapture(request, 60000, out, err, code, &e)) {
      error = argv[0] + " could not be run";
      return false;
    }
    // Success leaves the text of an earlier failed try in error, so callers that pass error_ clear
    // it afterwards.
    if (code == 0) return true;
    error = argv[0] + " failed (exit " + std::to_string(code) + "): " + err;
    if (code != 1 && code != 10) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

}  // namespace

cSERVICEACCOUNTFORTESTS::cSERVICEACCOUNTFORTESTS() {
  if (::geteuid() != 0) {
    const passwd* me = ::getpwuid(::geteuid());
    user_ = me ? me->pw_name : "";
    gid_ = ::getegid();
    if (user_.empty()) error_ = "the caller's account cannot be read";
    return;
  }
  // Process 4242 gets "qbt4242". When the name exists, made_ stays false and the destructor leaves
  // that account alone.
  user_ = "qbt" + std::to_string(::getpid());
  if (::getpwnam(user_.c_str()) || ::getgrnam(user_.c_str())) {
    error_ = "the account " + user_ + " is already on this machine";
    return;
  }
  if (!AccountCommand({"groupadd", "--system", user_}, error_)) return;
  // Set before the group is read back, so that it is removed even when the reading fails.
  made_ = true;
  error_.clear();
  const group* g = ::getgrnam(user_.c_str());
  if (g) gid_ = g->gr_gid;
  else error_ = "the group " + user_ + " cannot be read back";
}

cSERVICEACCOUNTFORTESTS::~cSERVICEACCOUNTFORTESTS() {
  if (!made_) return;
  std::string ignored;
  // The user goes first, as groupdel refuses the primary group of an existing user. Both names are
  // looked up because the user may never have been made and userdel may already have taken the
  // group.
  if (::getpwnam(user_.c_str())) AccountCommand({"userdel", user_}, ignored);
  if (::getgrnam(user_.c_str())) AccountCommand({"groupdel", user_}, ignored);
}

bool cSERVICEACCOUNTFORTESTS::Use(const std::string& root) {
  if (!error_.empty()) return false;
  const std::string config = root + "/etc/Corvantis/Quenbrook";
  std::error_code ec;
  std::filesystem::create_directories(config, ec);
  // An owner of -1 leaves the owner unchanged. A folder that could not be made shows up here as
  // well, since chown then fails.
  if (::chown(config.c_str(), static_cast<uid_t>(-1), gid_) != 0) {
    error_ = "cannot give " + config + " to the group " + std::to_string(gid_);
    return false;
  }
  ::setenv("QUENBROOK_SERVICE_USER", user_.c_str(), 1);
  return true;
}

bool cSERVICEACCOUNTFORTESTS::MakeUser(const std::string& home) {
  if (!error_.empty() || !made_) return false;
  // A text of its own, so that a try that failed before a success does not leave error_ set.
  std::string error;
  if (::getpwnam(user_.c_str())) {  // an earlier test of this process had /install make it
    if (AccountCommand({"usermod", "--home", home, user_}, error)) return true;
    error_ = error;
    return false;
  }
  if (AccountCommand({"useradd", "--system", "--gid", user_, "--home-dir", home, "--no-create-home", "--shell",
                      "/usr/sbin/nologin", user_},
                     error))
    return true;
  error_ = error;
  return false;
}

cTHROWAWAYMEMBER::cTHROWAWAYMEMBER(gid_t group, bool ownGroup) : ownGroup_(ownGroup) {
  if (::geteuid() != 0) {
    error_ = "only root makes accounts";
    return;
  }
  // Counts within the process, so several members can live at once: the second of process 4242 is
  // "qbm4242x2".
  static int made = 0;
  user_ = "qbm" + std::to_string(::getpid()) + "x" + std::to_string(++made);
  if (::getpwnam(user_.c_str()) || (ownGroup && ::getgrnam(user_.c_str()))) {
    error_ = "the account " + user_ + " is already on this machine";
    return;
  }
  // For group 990 this gives "--user-group --groups 990" or "--gid 990".
  const std::vector<std::string> groups =
      ownGroup ? std::vector<std::string>{"--user-group", "--groups", std::to_string(group)}
               : std::vector<std::string>{"--gid", std::to_string(group)};
  std::vector<std::string> command = {"useradd", "--system"};
  command.insert(command.end(), groups.begin(), groups.end());
  command.insert(command.end(), {"--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin", user_});
  if (!AccountCommand(command, error_)) {
    // A group of her name made before the user failed is no less hers to remove.
    std::string ignored;
    if (ownGroup && ::getgrnam(user_.c_str())) AccountCommand({"groupdel", user_}, ignored);
    return;
  }
  made_ = true;
  error_.clear();
  const passwd* pw = ::getpwnam(user_.c_str());
  if (pw) uid_ = pw->pw_uid;
  else error_ = "the user " + user_ + " cannot be read back";
}

cTHROWAWAYMEMBER::~cTHROWAWAYMEMBER() {
  if (!made_) return;
  std::string ignored;
  if (::getpwnam(user_.c_str())) AccountCommand({"userdel", user_}, ignored);
  // userdel takes her own group along only where the machine is set up so.
  if (ownGroup_ && ::getgrnam(user_.c_str())) AccountCommand({"groupdel", user_}, ignored);
}
