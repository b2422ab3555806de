#pragma once
// The service's account for tests that run "quillon /install". Outside root it is the caller's own user
// and group. As root it is a group of this process's own, made here, and a user of the same name that
// /install makes (or MakeUser, for a test that needs it beforehand); both are removed at the end, so a
// test run leaves no account behind and never makes the name a real installation would take.
#include <sys/types.h>

#include <string>

class cSERVICEACCOUNTFORTESTS {
 public:
  cSERVICEACCOUNTFORTESTS();
  ~cSERVICEACCOUNTFORTESTS();
  cSERVICEACCOUNTFORTESTS(const cSERVICEACCOUNTFORTESTS&) = delete;
  cSERVICEACCOUNTFORTESTS& operator=(const cSERVICEACCOUNTFORTESTS&) = delete;

  // Empty when the account is ready.
  const std::string& Error() const { return error_; }
  const std::string& User() const { return user_; }
  gid_t Group() const { return gid_; }

  // Makes the installation under a temporary root this account's: its config folder (made when missing)
  // gets the account's group, and the programs the test starts take the user (QUENBROOK_SERVICE_USER).
  bool Use(const std::string& root);
  // As root: makes the user now (or changes it) with the given home, as an earlier installation or test
  // might have left it.
  bool MakeUser(const std::string& home);

 private:
  std::string user_;
  gid_t gid_ = static_cast<gid_t>(-1);
  bool made_ = false;
  std::string error_;
};

// As root: a user of its own for one test, a member of the group (as a desktop user who works with the
// installation), made without a home and removed at the end. ownGroup: her primary group is a group of her
// own (made and removed with her), and the installation's group one she is a member of, as for most users.
class cTHROWAWAYMEMBER {
 public:
  explicit cTHROWAWAYMEMBER(gid_t group, bool ownGroup = false);
  ~cTHROWAWAYMEMBER();
  cTHROWAWAYMEMBER(const cTHROWAWAYMEMBER&) = delete;
  cTHROWAWAYMEMBER& operator=(const cTHROWAWAYMEMBER&) = delete;

  // Empty when the user is ready.
  const std::string& Error() const { return error_; }
  const std::string& User() const { return user_; }
  uid_t Uid() const { return uid_; }

 private:
  std::string user_;
  uid_t uid_ = static_cast<uid_t>(-1);
  bool made_ = false;
  bool ownGroup_ = false;
  std::string error_;
};
