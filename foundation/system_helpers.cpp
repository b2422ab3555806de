/*
 * Shows messages and answers questions about files, folders, settings and the machine. A message
 * is shortened and given its caption, then goes to the hook if one is set, else to the presenter,
 * else to the log with the default button as the answer. Hook, presenter, owner and title are
 * process-wide; the first three are atomics and the title has a mutex, so they can be set while
 * another thread shows a box. The other functions keep no state and mostly report failure through
 * a default or an untouched output.
 */
#include "foundation/system_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "foundation/daily_log.h"
#include "foundation/string_helpers.h"
#include "foundation/utf8.h"
#include "platform/admin.h"
#include "platform/child_process.h"
#include "platform/file_names.h"
#include "platform/registry.h"
#include "platform/special_folders.h"

namespace {

std::atomic<MsgBoxHook> g_hook{nullptr};
std::atomic<MsgBoxPresenter> g_presenter{nullptr};
std::atomic<void*> g_mainForm{nullptr};
std::mutex g_titleMutex;
std::string g_title;

std::string Title() {
  std::lock_guard<std::mutex> lock(g_titleMutex);
  if (!g_title.empty()) return g_title;
  const std::string exe = platform::ProgramPath();
  // Without a "/" rfind gives npos, and adding 1 wraps it to 0, so the whole text is the name.
  return exe.substr(exe.rfind('/') + 1);
}

// The build's version with four numbers.
std::string BuildVersion() {
  std::string v = QB_VERSION;
  int dots = 0;
  for (char c : v) dots += c == '.';
  for (; dots < 3; ++dots) v += ".0";
  return v;
}

// The first "a.b.c.d" (two to four numbers) in text, padded to four; empty when there is none.
std::string VersionIn(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // A scan starts just at the first digit of a run; otherwise a rejected "12" would be tried
    // again from its "2".
    if (!isdigit(static_cast<unsigned char>(text[i])) || (i > 0 && isdigit(static_cast<unsigned char>(text[i - 1])))) {
      continue;
    }
    size_t j = i;
    int numbers = 0;
    std::string v;
    while (j < text.size() && numbers < 4) {
      size_t k = j;
      while (k < text.size() && isdigit(static_cast<unsigned char>(text[k]))) ++k;
      if (k == j) break;
      v += text.substr(j, k - j);
      ++numbers;
      j = k;
      // A dot is taken only with a digit behind it, so the full stop in "version 1.2." stays out.
      if (numbers < 4 && j + 1 < text.size() && text[j] == '.' && isdigit(static_cast<unsigned char>(text[j + 1]))) {
        v += '.';
        ++j;
      } else {
        break;
      }
    }
    if (numbers >= 2) {
      for (; numbers < 4; ++numbers) v += ".0";
      return v;
    }
  }
  return {};
}

}  // namespace

int DefaultMsgBoxButton(unsigned flags) {
  // Rows follow the button-set values 0 to 5, columns the default button. Sets with fewer than
  // three buttons repeat their last one, so MB_DEFBUTTON3 still gives a button the box has.
  static const int kButtons[6][3] = {
      {IDOK, IDOK, IDOK},          {IDOK, IDCANCEL, IDCANCEL},      {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL},     {IDYES, IDNO, IDNO},             {IDRETRY, IDCANCEL, IDCANCEL},
  };
  const unsigned type = flags & 0xF;
  // For MB_YESNO | MB_DEFBUTTON2, 0x104, type is 4 and def is 1, which picks IDNO. Icon and
  // topmost bits fall outside both masks.
  const unsigned def = (flags >> 8) & 0xF;
  if (type > 5) return IDOK;
  return kButtons[type][def > 2 ? 0 : def];
}

void SetMsgBoxHook(MsgBoxHook hook) { g_hook = hook; }
void SetMsgBoxPresenter(MsgBoxPresenter presenter) { g_presenter = presenter; }
void SetMainFormHandle(void* owner) { g_mainForm = owner; }

void SetApplicationTitle(const std::string& title) {
  std::lock_guard<std::mutex> lock(g_titleMutex);
  g_title = title;
}

int ShowMsgBox(const std::string& text, unsigned flags) {
  std::string shown = text;
  // Length and cut both count characters, so a multi-byte letter is not split. Texts of 1001 to
  // 1024 characters pass whole.
  if (utf8::Length(text) > 1024) shown = std::string(utf8::Left(text, 1000)) + "\r\n...\r\n...\r\n...";
  const std::string caption = Title();
  // The pointer is loaded once, so the one tested is the one called even if another thread
  // replaces the hook in between.
  if (const MsgBoxHook hook = g_hook.load()) return hook(g_mainForm.load(), shown, caption, flags);
  if (const MsgBoxPresenter presenter = g_presenter.load()) return presenter(g_mainForm.load(), shown, caption, flags);
  // No screen to show it on: the log keeps the text and the box's default answer is taken.
  const int answer = DefaultMsgBoxButton(flags);
  WriteLog("MessageBox(" + std::to_string(answer) + "): " + shown);
  return answer;
}

int ShowStreamMsgBox(const std::ostringstream& stream, unsigned flags) { return ShowMsgBox(stream.str(), flags); }

std::string ShowLastError(const std::string& heading, int code) {
  (void)heading;  // the box shows the system's text alone
  // errno is read before the box is shown, since the calls made there may overwrite it.
  const std::string text = SystemErrorText(code == -1 ? errno : code);
  ShowMsgBox(text, MB_OK | MB_ICONERROR);
  return text;
}

void GetFileVersionText(const char* fileName, std::string& text) {
  // Set first, so the early returns below leave "Undefined" or add an error number to it.
  text = "Undefined";
  try {
    if (!fileName) {
      text = BuildVersion();
      return;
    }
    const std::string path = platform::NormalizeSeparators(fileName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      text += ", error " + std::to_string(static_cast<unsigned>(errno));
      return;
    }
    // Only a program can answer; any other file has no version block.
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return;
    platform::SpawnRequest request;
    // The version is obtained by running the file itself and searching what it prints. A non-zero
    // exit code or output without a version leaves "Undefined".
    request.argv = {path, "--version"};
    std::string out, err;
    int exitCode = 0, error = 0;
    if (!platform::RunAndCapture(request, 5000, out, err, exitCode, &error)) {
      text += ", error " + std::to_string(static_cast<unsigned>(error));
      return;
    }
    if (exitCode != 0) return;
    const std::string v = VersionIn(out);
    if (!v.empty()) text = v;
  } catch (const std::exception& e) {
    text = std::string("Undefined, error: ") + e.what();
  }
}

uint64_t GetFileSizeByName(const std::string& fileName) {
  const std::string name(Trim(fileName));
  if (name.empty()) return 0;
  const int fd = ::open(platform::ResolvePathNoCase(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  // Type and size come from the open descriptor, so both describe the file that was opened even if
  // the name is replaced meanwhile. An empty file also gives 0, which callers cannot tell from a
  // failure.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return ok ? static_cast<uint64_t>(st.st_size) : 0;
}

bool IsFolderEmpty(const std::string& folder) {
  DIR* dir = ::opendir(platform::NormalizeSeparators(folder).c_str());
  if (!dir) return true;
  bool empty = true;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // readdir also lists the folder itself and its parent, which do not count as content. The
    // first other name settles the answer.
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

bool GetCommonAppDataW(std::string& folder) {
  const std::string f = platform::CommonAppDataFolder();
  if (f.empty()) return false;
  folder = f;
  return true;
}

void GetDunmarkLanguage(int& language) {
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::CurrentUser, "\\SOFTWARE\\Varnel Hellas\\Dunmark", platform::RegAccess::Read)) {
    return;
  }
  // Reading into a local keeps language untouched unless ReadInteger succeeds.
  int32_t value = 0;
  if (key.ReadInteger("language", value)) language = value;
}

void GetVarnelPath(std::string* path) {
  if (!path) return;
  platform::RegistryKey key;
  if (!key.Open(platform::RegHive::LocalMachine, "\\SOFTWARE\\Varnel Hellas", platform::RegAccess::Read)) return;
  std::string value;
  // A value that is present but empty is treated like a missing one.
  if (key.ReadString("MyPath", value) && !value.empty()) {
    *path = value;
  } else {
    *path = platform::CommonAppDataFolder() + "/Varnel Hellas";  // the maker's default folder on this system
  }
}

bool CanOpenSCManager() { return platform::IsAdministrator(); }

// Asks the kernel for the machine name, not for the width of this process. Other 64-bit machines
// such as "aarch64" give false, as does a failed call.
bool IsWow64Native() {
  utsname u{};
  if (::uname(&u) != 0) return false;
  const std::string m = u.machine;
  return m == "x86_64" || m == "ia64";
}

platform::WindowHandle FindWindowByProp(const std::string& property) { return platform::FindWindowSocket(property); }
