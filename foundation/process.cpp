/*
 * Runs child programs, hands out temporary file names and wraps a few desktop and permission
 * tasks. RunCommand splits the command line, starts the child and then polls it, gathering both
 * output streams until it ends, writes to standard error or passes its time limit. Temporary names
 * come from a scratch folder that is kept in process-wide variables, checked again on each request
 * and guarded by one lock. RunAsAdmin and ShowFileInExplorer start children through the same
 * platform class but capture nothing.
 */
#include "foundation/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/scratch_folder.h"
#include "foundation/system_helpers.h"
#include "platform/admin.h"
#include "platform/child_process.h"
#include "platform/command_line.h"
#include "platform/file_names.h"
#include "platform/special_folders.h"

namespace {


// The first snprintf only measures and the second writes. The size passed is one more than the
// string's length because the closing null lands on the string's own terminator.
std::string Format(const char* format, int number, const std::string& text) {
  const int size = std::snprintf(nullptr, 0, format, number, text.c_str());
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, number, text.c_str());
  return out;
}

}  // namespace

int ZeroCommandLimitMs() {
  const char* env = std::getenv("TAXEXEWAIT");
  if (!env) return kDefaultCommandLimitMs;
  return static_cast<int>(std::strtol(env, nullptr, 10));  // no number reads as 0: no limit
}

// In each round standard error is judged first, then the child's end, then the time limit. A child
// found ended in the round in which its limit passes therefore still counts as finished.
bool RunCommand(const std::string& commandLine, std::string* stdOut, std::string* stdErr,
                std::string* errorText, int timeLimitSeconds, const char* workFolder) {
  // A start without waiting has no output to give: its pointers may be null.
  std::string unusedOut, unusedErr, unusedError;
  if (timeLimitSeconds < 0) {
    if (!stdOut) stdOut = &unusedOut;
    if (!stdErr) stdErr = &unusedErr;
    if (!errorText) errorText = &unusedError;
  }
  // This check comes before the clearing below, so a call refused for a null pointer leaves the
  // caller's strings as they were.
  if (!stdOut || !stdErr || !errorText) return false;
  int limitMs = 0;
  if (timeLimitSeconds > 0) {
    // Limits above 2147483 seconds would overflow int when turned into milliseconds, so 2147484
    // and more become INT_MAX.
    limitMs = timeLimitSeconds > INT_MAX / 1000 ? INT_MAX : timeLimitSeconds * 1000;
  } else if (timeLimitSeconds == 0) {
    limitMs = ZeroCommandLimitMs();
  }
  stdOut->clear();
  stdErr->clear();
  errorText->clear();

  platform::SpawnRequest request;
  request.argv = platform::SplitWindowsCommandLine(commandLine);
  if (workFolder) request.workDir = workFolder;
  request.capture = timeLimitSeconds >= 0;
  platform::ChildProcess child;
  int error = 0;
  if (request.argv.empty() || !child.Start(request, &error)) {
    *errorText = "Could not start command '" + commandLine + "', error " +
                 std::to_string(request.argv.empty() ? EINVAL : error);
    return false;
  }
  if (timeLimitSeconds < 0) {
    child.Detach();
    return true;
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The end is sampled before the pipes are read, so whatever the child wrote before ending is
    // still collected in this round. Sampling after the reads could lose output written in
    // between.
    const bool ended = child.CheckEnded();
    child.ReadAvailableStderr(*stdErr);
    if (!stdErr->empty()) {
      *errorText = "EXE error. " + *stdErr;
      child.Kill();
      return false;
    }
    child.ReadAvailableStdout(*stdOut);
    if (ended) return errorText->empty();
    // The steady clock keeps the limit right when the system time is changed. A limit of 0 or
    // below skips the test, so the loop then runs until the child ends or writes to standard
    // error.
    if (limitMs > 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
      *errorText = Format("Timeout (%d ms) for '%s'", limitMs, commandLine);
      child.Kill();
      return false;
    }
    child.WaitForActivity(10);
  }
}

namespace {

// Held for every use of the two pointers below, including the cleanup at exit.
std::mutex gScratchLock;
cSCRATCHDIR* gScratch = nullptr;
std::vector<cSCRATCHDIR*>* gScratchMade = nullptr;  // every folder made, kept for the process's life

// At exit a folder goes when empty; one still holding a file (a copy a viewer may have open) goes with the
// sweep of a later process.
void RemoveScratchFolders() {
  std::lock_guard<std::mutex> guard(gScratchLock);
  if (!gScratchMade) return;
  for (cSCRATCHDIR* folder : *gScratchMade) folder->RemoveIfEmpty();
}

// lstat does not follow links, so a symbolic link to a folder is refused. The mask demands that
// group and others have no rights: mode 0700 passes, while 0750 leaves 050 and fails.
bool IsOwnPrivateFolder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// This process's folder in the current temporary folder, made when there is none yet; gScratchLock held.
cSCRATCHDIR* CurrentScratch() {
  // The remembered folder is used again only while the temporary folder is the same and the folder
  // itself still exists and is private; otherwise a new one is made.
  if (gScratch && gScratch->Parent() == platform::TempFolder() && IsOwnPrivateFolder(gScratch->Path())) {
    return gScratch;
  }
  auto made = std::make_unique<cSCRATCHDIR>();
  if (!made->Make()) return nullptr;
  if (!gScratchMade) {
    gScratchMade = new std::vector<cSCRATCHDIR*>;
    // The handler is registered once, along with the first folder. The vector is never deleted, so
    // it is still there when the handler runs.
    std::atexit(RemoveScratchFolders);
  }
  gScratch = made.release();
  gScratchMade->push_back(gScratch);
  return gScratch;
}

}  // namespace

// Returns a copy of the path, so the caller needs no lock to use it.
std::string ScratchFolder() {
  std::lock_guard<std::mutex> guard(gScratchLock);
  const cSCRATCHDIR* folder = CurrentScratch();
  return folder ? folder->Path() : std::string();
}

std::string MakeTempFileName(const std::string& extension) {
  // Enough numbers to step over every name a busy folder holds, yet an end when nothing can be created.
  constexpr int kMaxAttempts = 10000;
  const std::string ext = extension.size() > 3 ? extension.substr(0, 3) : extension;
  std::lock_guard<std::mutex> guard(gScratchLock);
  cSCRATCHDIR* folder = CurrentScratch();
  if (!folder) return {};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  long long n = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // The first number is the time modulo 10^8, so 1700000012345 gives "12345" without leading
  // zeros. A taken name moves on to the next number, and 99999999 is followed by 0.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt, ++n) {
    n %= 100000000;
    const std::string name = std::to_string(n) + "." + ext;
    if (folder->Create(name)) return folder->Path() + "/" + name;
    // Only an existing name is worth another try. errno must be read right after Create, before
    // another call can change it.
    if (errno != EEXIST) return {};
  }
  return {};
}

cDELFILE::~cDELFILE() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// The variable is read through the reference at scope end, so a descriptor stored after the guard
// was made is closed too, and one the owner set to -1 is left alone. The variable keeps its old
// value afterwards.
cAUTOHANDLE::~cAUTOHANDLE() {
  if (handle_ > 0) ::close(handle_);
}


bool RunAsAdmin(const std::string& program, const std::string& parameters, const char* workFolder, bool wait) {
  platform::SpawnRequest request;
  // The "x" takes the program's place while the parameters are split. The program name is put in
  // afterwards as a single argument, so spaces or quotes in it are not split.
  request.argv = platform::SplitWindowsCommandLine("x " + parameters);
  if (request.argv.empty()) request.argv.push_back("x");
  request.argv[0] = platform::NormalizeSeparators(program);
  if (workFolder) request.workDir = workFolder;
  request.capture = false;
  platform::ChildProcess child;
  int error = 0;
  if (!child.Start(request, &error)) {
    ShowMsgBox("Η διεργασία δεν ξεκίνησε, σφάλμα " + std::to_string(error), MB_OK | MB_ICONWARNING | MB_TOPMOST);
    return false;
  }
  if (!wait) {
    child.Detach();
    return true;
  }
  while (!child.CheckEnded()) child.WaitForActivity(50);
  return true;
}

int GrantEveryoneFullAccess(const std::string& folder) {
  namespace fs = std::filesystem;
  using fs::perms;
  std::error_code ec;
  const fs::path root(platform::NormalizeSeparators(folder));
  // A missing folder returns the system's error, while a path that exists but is no folder leaves
  // ec clear and gives ENOTDIR.
  if (!fs::is_directory(root, ec)) return ec ? ec.value() : ENOTDIR;
  auto grant = [](const fs::path& p) {
    std::error_code e;
    const bool dir = fs::is_directory(p, e);
    perms add = perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                perms::others_read | perms::others_write;
    if (dir) add |= perms::owner_exec | perms::group_exec | perms::others_exec;
    // The add option keeps the permission bits already there, and an error on one entry stays in
    // its own e, so the walk goes on.
    fs::permissions(p, add, fs::perm_options::add, e);
  };
  // The recursive iterator does not yield its starting folder, so the root needs its own call,
  // made before the walk has to list it.
  grant(root);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    grant(it->path());
  }
  return 0;
}

int IsElevated(bool& elevated) {
  elevated = platform::IsAdministrator();
  return 0;
}

void ShowFileInExplorer(const std::string& fileName) {
  // Opening the file manager is a convenience, so neither an exception nor a failed start reaches
  // the caller.
  try {
    const std::string path = platform::NormalizeSeparators(fileName);
    const auto slash = path.rfind('/');
    platform::SpawnRequest request;
    // The folder is the part before the last slash: "/d/a.txt" gives "/d", "/a.txt" gives "/" and
    // a bare "a.txt" gives the current folder.
    request.argv = {"xdg-open", slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash))};
    request.capture = false;
    platform::ChildProcess child;
    if (child.Start(request, nullptr)) child.Detach();
  } catch (...) {
  }
}
