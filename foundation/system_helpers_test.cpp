/*
 * Runs the message-box helpers with a recording callback in place of a dialog, and the file,
 * settings and window helpers against files, keys and windows made by the tests. The callback
 * stores what it was given in g_calls, where the tests read back the text, caption, owner and
 * flags. Hook, presenter, title and owner handle outlast a single call, so the MsgBox fixture
 * resets them after each test.
 */
#include "foundation/system_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/admin.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "tests/support/temp_root.h"

namespace {

// Text and caption are held as copies, because the callback only gets references to them.
struct HookCall {
  void* owner;
  std::string text;
  std::string caption;
  unsigned flags;
};
std::vector<HookCall> g_calls;
// IDNO is not the default answer for MB_OK or plain MB_YESNO, so getting it back shows that the
// callback decided.
int AnswerNoToBox(void* owner, const std::string& text, const std::string& caption, unsigned flags) {
  g_calls.push_back({owner, text, caption, flags});
  return IDNO;
}

class MsgBox : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  // One test sets the address of a local variable as the owner; clearing it here keeps that
  // pointer from outliving the variable.
  void TearDown() override {
    SetMsgBoxHook(nullptr);
    SetMsgBoxPresenter(nullptr);
    SetApplicationTitle("");
    SetMainFormHandle(nullptr);
  }
};

TEST_F(MsgBox, TheHookAnswersWithTheCutTextAndTheCaption) {
  SetMsgBoxHook(&AnswerNoToBox);
  SetApplicationTitle("Ostrel");
  int form = 0;
  SetMainFormHandle(&form);
  EXPECT_EQ(ShowMsgBox("question?", MB_YESNO | MB_ICONQUESTION), IDNO);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].owner, &form);
  EXPECT_EQ(g_calls[0].text, "question?");
  EXPECT_EQ(g_calls[0].caption, "Ostrel");
  EXPECT_EQ(g_calls[0].flags, MB_YESNO | MB_ICONQUESTION);
}

TEST_F(MsgBox, LongTextsAreCutByCharactersNotBytes) {
  SetMsgBoxHook(&AnswerNoToBox);
  std::string greek;
  // Each alpha takes two bytes in UTF-8, so this text has 1025 characters in 2050 bytes. It is cut
  // to 1000 characters plus the dotted tail; a cut by bytes would keep only half as many.
  for (int i = 0; i < 1025; ++i) greek += "α";
  ShowMsgBox(greek, MB_OK);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "α";
  expected += "\r\n...\r\n...\r\n...";
  EXPECT_EQ(g_calls.back().text, expected);
  // The longest text that passes whole: 1024 characters stay as they are, one more triggers the
  // cut.
  const std::string exact(1024, 'x');
  ShowMsgBox(exact, MB_OK);
  EXPECT_EQ(g_calls.back().text, exact);
  std::ostringstream s;
  s << "from " << 42;
  ShowStreamMsgBox(s, MB_OK);
  EXPECT_EQ(g_calls.back().text, "from 42");
}

TEST_F(MsgBox, WithoutHookOrScreenTheDefaultButtonIsTaken) {
  struct Case {
    unsigned flags;
    int answer;
  };
  // The MB_DEFBUTTON flag picks the button by position: the second of yes/no is IDNO, the third of
  // yes/no/cancel is IDCANCEL. Without it the first button answers, and icon or topmost flags
  // change nothing.
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_OKCANCEL | MB_ICONWARNING | MB_TOPMOST, IDOK},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowMsgBox("x", c.flags), c.answer) << c.flags;
  SetMsgBoxPresenter(&AnswerNoToBox);
  EXPECT_EQ(ShowMsgBox("shown", MB_YESNO), IDNO);
  SetMsgBoxHook(&AnswerNoToBox);  // the hook goes first
  EXPECT_EQ(ShowMsgBox("hooked", MB_YESNO), IDNO);
  // One record from the presenter and one from the hook; a call that reached both would make
  // three.
  EXPECT_EQ(g_calls.size(), 2u);
}

TEST_F(MsgBox, ShowLastErrorShowsTheSystemTextAlone) {
  SetMsgBoxHook(&AnswerNoToBox);
  const std::string text = ShowLastError("CreateMutex FAILURE", 2);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("#2 ", 0), 0u);
  EXPECT_EQ(g_calls.back().text, text);
  // The mask keeps only the icon bits, so the button and modality flags are left open here.
  EXPECT_EQ(g_calls.back().flags & 0xF0, MB_ICONERROR);
}

TEST(SystemHelpers, FileVersionsComeFromTheBuildOrTheProgramsAnswer) {
  std::string v;
  // A null path asks for the build's own version, which has four parts and therefore three dots.
  GetFileVersionText(nullptr, v);
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3);
  EXPECT_EQ(v.rfind(QB_VERSION, 0), 0u);
  TempRoot dir;
  WriteWholeFile(dir / "plain.txt", "no version here");
  GetFileVersionText((dir / "plain.txt").c_str(), v);
  EXPECT_EQ(v, "Undefined");
  GetFileVersionText((dir / "missing.exe").c_str(), v);
  // A file that cannot be found adds the error number, unlike an existing file without a version.
  EXPECT_EQ(v, "Undefined, error " + std::to_string(ENOENT));
  WriteWholeFile(dir / "prog", "#!/bin/sh\necho 'prog 2.14.3'\n");
  // The version comes from running the script, which needs the execute permission.
  std::filesystem::permissions(dir / "prog", std::filesystem::perms::owner_all);
  GetFileVersionText((dir / "prog").c_str(), v);
  // The three parts the script prints are filled up with a zero to four.
  EXPECT_EQ(v, "2.14.3.0");
}

TEST(SystemHelpers, FileSizesAndEmptyFolders) {
  TempRoot dir;
  WriteWholeFile(dir / "Ten.bin", "0123456789");
  EXPECT_EQ(GetFileSizeByName(dir / "Ten.bin"), 10u);
  // Blanks around the name are dropped and letter case is ignored, so ten.BIN finds Ten.bin.
  EXPECT_EQ(GetFileSizeByName("  " + (dir / "ten.BIN") + " "), 10u);
  EXPECT_EQ(GetFileSizeByName("   "), 0u);
  EXPECT_EQ(GetFileSizeByName(dir / "none"), 0u);
  // A folder gives 0 just as a blank or missing name does, so 0 alone does not prove an empty
  // file.
  EXPECT_EQ(GetFileSizeByName(dir.Path()), 0u);
  EXPECT_FALSE(IsFolderEmpty(dir.Path()));
  std::filesystem::create_directories(dir / "empty");
  EXPECT_TRUE(IsFolderEmpty(dir / "empty"));
  EXPECT_TRUE(IsFolderEmpty(dir / "missing"));
}

TEST(SystemHelpers, CompanionValuesFromTheSettingsStore) {
  TempRoot root;
  platform::SetAdministratorOverride(true);
  std::string folder = "kept";
  EXPECT_TRUE(GetCommonAppDataW(folder));
  EXPECT_EQ(folder, root / "var/lib");

  std::string path = "unchanged";
  GetVarnelPath(&path);
  EXPECT_EQ(path, "unchanged");  // no key at all
  platform::RegistryKey machine;
  ASSERT_TRUE(machine.Open(platform::RegHive::LocalMachine, "SOFTWARE\\Varnel Hellas", platform::RegAccess::ReadWrite, true));
  GetVarnelPath(&path);
  // The key exists but has no MyPath value yet, so the path falls back to a folder under the
  // common application data.
  EXPECT_EQ(path, platform::CommonAppDataFolder() + "/Varnel Hellas");
  ASSERT_TRUE(machine.WriteString("MyPath", "/opt/varnel"));
  GetVarnelPath(&path);
  EXPECT_EQ(path, "/opt/varnel");
  // Passes by returning: a null target must be tolerated.
  GetVarnelPath(nullptr);

  // Starts at 1 so that the stored 0 shows up as a change, and a failed read as none.
  int language = 1;
  GetDunmarkLanguage(language);
  EXPECT_EQ(language, 1);
  platform::RegistryKey user;
  ASSERT_TRUE(user.Open(platform::RegHive::CurrentUser, "SOFTWARE\\Varnel Hellas\\Dunmark", platform::RegAccess::ReadWrite, true));
  ASSERT_TRUE(user.WriteString("language", "0"));
  GetDunmarkLanguage(language);
  EXPECT_EQ(language, 1);  // a text is not an integer
  ASSERT_TRUE(user.WriteDword("language", 0));
  GetDunmarkLanguage(language);
  EXPECT_EQ(language, 0);

  EXPECT_TRUE(CanOpenSCManager());
  platform::SetAdministratorOverride(false);
  EXPECT_FALSE(CanOpenSCManager());
  // An empty optional removes the override, so later tests do not inherit it.
  platform::SetAdministratorOverride(std::nullopt);
}

TEST(SystemHelpers, FindWindowByPropFindsOnlyLivePrograms) {
  TempRoot root;
  EXPECT_FALSE(FindWindowByProp("Brindle"));
  platform::MessageWindow window;
  ASSERT_TRUE(window.Create("Brindle"));
  EXPECT_TRUE(FindWindowByProp("Brindle"));
  // The name must stop being found once its window is destroyed, not only when the program ends.
  window.Destroy();
  EXPECT_FALSE(FindWindowByProp("Brindle"));
}

}  // namespace
