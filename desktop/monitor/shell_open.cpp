#include "desktop/monitor/shell_open.h"

#include <cerrno>

#include "platform/child_process.h"
#include "qtcommon/ui_prompts.h"

namespace {

tSHELLOPEN& Opener() {
  static tSHELLOPEN opener;
  return opener;
}

// Both verbs hand the path to the desktop's opener, which shows a folder in the file manager and a file
// in the viewer of its type.
int DesktopOpen(const std::string&, const std::string& path) {
  if (path.empty()) return 2;  // the file was not found
  platform::SpawnRequest request;
  request.argv = {"xdg-open", path};
  request.capture = false;
  platform::ChildProcess child;
  int error = 0;
  if (!child.Start(request, &error)) return error > 0 && error <= 32 ? error : 31;
  child.Detach();
  return 33;
}

}  // namespace

int ShellOpen(const std::string& verb, const std::string& path) {
  return Opener() ? Opener()(verb, path) : DesktopOpen(verb, path);
}

void SetShellOpen(tSHELLOPEN opener) { Opener() = std::move(opener); }

void OpenWithShell(const std::string& target) {
  if (const int result = ShellOpen("open", target); result <= 32)
    ShowMsgBox("Δεν άνοιξε (σφάλμα " + std::to_string(result) + ")", kWarningBox);
}
