/*
 * Compares the folder functions' answers with expected paths, first under a TempRoot and then with
 * QUENBROOK_ROOT removed, and checks both outcomes of MakeFolders. The second test changes the
 * environment of the whole process, so it puts the old value back at its end. Only the first and
 * third work inside a TempRoot.
 */
#include "platform/special_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/temp_root.h"

namespace platform {
namespace {

TEST(SpecialFolders, EverythingMovesUnderTheRootVariable) {
  TempRoot root;
  const std::string r = root.Path();
  EXPECT_EQ(CommonAppDataFolder(), r + "/var/lib");
  EXPECT_EQ(DataFolder(), r + "/var/lib/Corvantis/Quenbrook");
  EXPECT_EQ(ConfigRoot(), r + "/etc/Corvantis/Quenbrook");
  EXPECT_EQ(UserConfigFolder(), r + "/home/.config/Corvantis/Quenbrook");
  EXPECT_EQ(TempFolder(), r + "/tmp");
  EXPECT_EQ(RunFolder(), r + "/var/lib/Corvantis/Quenbrook/run");
}

TEST(SpecialFolders, SystemPlacesWithoutTheRootVariable) {
  const char* old = getenv("QUENBROOK_ROOT");
  // Copied before unsetenv, which may invalidate the text old points to; afterwards old only tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  unsetenv("QUENBROOK_ROOT");
  EXPECT_EQ(DataFolder(), "/var/lib/Corvantis/Quenbrook");
  EXPECT_EQ(ConfigRoot(), "/etc/Corvantis/Quenbrook");
  EXPECT_EQ(ProgramPath().substr(ProgramPath().rfind('/') + 1), "platform_tests");
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(ProgramPath().rfind(ProgramFolder() + "/", 0), 0u);
  if (old) setenv("QUENBROOK_ROOT", saved.c_str(), 1);
}

TEST(SpecialFolders, MakeFoldersCreatesParentsAndReportsFailure) {
  TempRoot dir;
  // Not 0 beforehand, so the 0 expected below must come from MakeFolders.
  int error = -1;
  EXPECT_TRUE(MakeFolders((dir / "a/b/c"), &error));
  EXPECT_EQ(error, 0);
  ::WriteWholeFile((dir / "file"), "x");
  // A regular file stands where a parent folder is needed.
  EXPECT_FALSE(MakeFolders((dir / "file/sub"), &error));
  EXPECT_NE(error, 0);
}

}  // namespace
}  // namespace platform
