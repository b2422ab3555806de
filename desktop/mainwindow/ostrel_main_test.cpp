#include "desktop/mainwindow/ostrel_main.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/child_process.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "tests/support/children.h"
#include "tests/support/temp_root.h"

namespace {

// As root, where a member of the installation's group may change the machine settings, the window does not
// start: those settings name the PHP server and the sender command that it runs, which would run as root.
// It says why in Greek and runs neither.
TEST(OstrelRootRule, AsRootItRefusesSettingsAMemberCanChange) {
  if (const std::string why = WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  TempRoot root;
  const std::string marker = root / "ran-as-root";
  const std::string script = root / "named.sh";
  WriteWholeFile(script, "#!/bin/sh\nid > '" + marker + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const gid_t group = MakeGroupInstallation(root.Path());
  ASSERT_NE(group, static_cast<gid_t>(-1));
  WriteWholeFile(platform::HiveFilePath(platform::RegHive::LocalMachine),
                 "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n\"PhpExePath\"=\"" + script +
                     "\"\r\n\"OstrelCmd\"=\"" + script + "\"\r\n");

  platform::SpawnRequest request;
  // No screen: the reason goes to standard error only.
  request.argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QB_OSTREL_PATH};
  std::string out, err;
  int code = -1, error = 0;
  ASSERT_TRUE(platform::RunAndCapture(request, 60000, out, err, code, &error)) << error;
  EXPECT_EQ(code, 4) << err;
  EXPECT_NE(err.find("Το ostrel δεν εκτελείται ως root εδώ: " + platform::ConfigRoot() +
                     " can be changed by the group"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("PhpExePath, OstrelCmd"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(platform::DataFolder())) << "it did not start at all";
}

}  // namespace
