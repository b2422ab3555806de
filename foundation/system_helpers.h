#pragma once
// System-facing helpers every program calls: the message box all user-visible errors and questions go
// through, file and folder facts, the companion maker's settings values and window lookup by property.
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/window_messages.h"

// Message-box flags and answers, with the values the callers pass and test.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_TOPMOST = 0x40000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The replacement hook: (owner window or null, text, caption, flags) -> the button the box would return.
using MsgBoxHook = int (*)(void* owner, const std::string& text, const std::string& caption, unsigned flags);
// What shows a box where there is a screen (the GUI programs install one that shows a dialog on their UI
// thread); same signature. Without one the text is logged and the default button is the answer.
using MsgBoxPresenter = MsgBoxHook;

// Texts over 1024 characters are cut to 1000 and three lines of dots; the hook, when installed, answers
// instead of any box.
int ShowMsgBox(const std::string& text, unsigned flags);
int ShowStreamMsgBox(const std::ostringstream& stream, unsigned flags);
void SetMsgBoxHook(MsgBoxHook hook);
void SetMsgBoxPresenter(MsgBoxPresenter presenter);
// The caption of every box (the program's name unless set); the owner window handed to the hook.
void SetApplicationTitle(const std::string& title);
void SetMainFormHandle(void* owner);
// The default button of the flags' button set (MB_DEFBUTTON2/3 pick the second or third).
int DefaultMsgBoxButton(unsigned flags);
// Shows SystemErrorText of the code (errno when -1) with the error icon and returns that text.
std::string ShowLastError(const std::string& heading, int code);

// "a.b.c.d" of a program: ours answers "--version"; the running program's is the build's version.
// "Undefined" when the file gives none, "Undefined, error N" when it cannot be run or read.
void GetFileVersionText(const char* fileName, std::string& text);
// The size of a readable file, 0 for an empty name, a file that cannot be opened or a folder.
uint64_t GetFileSizeByName(const std::string& fileName);
// True when the folder holds nothing, or cannot be listed.
bool IsFolderEmpty(const std::string& folder);
// The common application-data folder; false leaves folder unchanged.
bool GetCommonAppDataW(std::string& folder);
// The companion spooler's user setting "language"; unchanged when missing or not a number.
void GetDunmarkLanguage(int& language);
// The companion maker's folder "MyPath"; <common app data>/Varnel Hellas when the key exists without it; unchanged
// when the key does not exist or path is null.
void GetVarnelPath(std::string* path);
// True when the process has administrator rights (it may write the machine-wide settings store).
bool CanOpenSCManager();
// True on a 64-bit x86 machine.
bool IsWow64Native();
// The window of a live program that carries the property; empty when none does.
platform::WindowHandle FindWindowByProp(const std::string& property);
