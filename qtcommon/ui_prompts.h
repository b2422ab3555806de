#pragma once
// Everything the desktop program asks the operator goes through one small interface: message boxes (the
// system's ShowMsgBox ends here), input boxes and file and folder pickers. The program installs the Qt
// dialogs (cQTPROMPTS); tests install an answerer of their own and see every question asked.
#include <string>
#include <vector>

#include "foundation/system_helpers.h"

// The warning of the forms: an OK box with the exclamation icon, kept on top.
inline constexpr unsigned kWarningBox = MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST;
// A question whose Yes loses or changes data: No is the default button, so a stray Enter keeps the data.
inline constexpr unsigned kDataQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
// Asks the text as a kDataQuestion; true for Yes.
inline bool AskDataQuestion(const std::string& text) { return ShowMsgBox(text, kDataQuestion) == IDYES; }

class iUIPROMPTS {
 public:
  virtual ~iUIPROMPTS() = default;
  // The button pressed (IDOK, IDYES, ...); flags as ShowMsgBox takes them.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // True with the edited value when confirmed.
  virtual bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) = 0;
  // As InputBox, the typing not shown (passwords).
  virtual bool PasswordBox(const std::string& caption, const std::string& prompt, std::string& value) {
    return InputBox(caption, prompt, value);
  }
  // File pickers: filter as Qt writes it ("Texts (*.txt)"); true with the chosen path.
  virtual bool OpenFileName(const std::string& title, const std::string& filter, std::string& path) = 0;
  virtual bool SaveFileName(const std::string& title, const std::string& filter, std::string& path) = 0;
  // The folder picker, starting at folder when it is not empty.
  virtual bool BrowseFolder(const std::string& title, std::string& folder) = 0;
  // The asterisk sound of a command with nothing to act on.
  virtual void Beep() = 0;
  // A pick list: the index of the chosen text, -1 when nothing was chosen; current is marked.
  virtual int SelectValue(const std::string& caption, const std::vector<std::string>& choices,
                          const std::string& current) {
    (void)caption, (void)choices, (void)current;
    return -1;
  }
};

// The prompts of the process (the Qt dialogs unless replaced); SetPrompts(nullptr) restores those.
iUIPROMPTS& Prompts();
void SetPrompts(iUIPROMPTS* prompts);
// Routes ShowMsgBox to Prompts(), on the UI thread whichever thread asks.
void InstallMsgBoxPresenter();

class cQTPROMPTS : public iUIPROMPTS {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool PasswordBox(const std::string& caption, const std::string& prompt, std::string& value) override;
  bool OpenFileName(const std::string& title, const std::string& filter, std::string& path) override;
  bool SaveFileName(const std::string& title, const std::string& filter, std::string& path) override;
  bool BrowseFolder(const std::string& title, std::string& folder) override;
  void Beep() override;
  int SelectValue(const std::string& caption, const std::vector<std::string>& choices,
                  const std::string& current) override;
};
