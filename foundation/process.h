#pragma once
// Commands with captured output, temporary files and the few shell wrappers the programs use.
#include <string>

// Runs a command line (split into arguments as Windows splits it, never through a shell) with standard
// output and standard error captured. timeLimitSeconds > 0: that many seconds; 0: TAXEXEWAIT milliseconds,
// or 120000 ms when it is not set; < 0: start the command and return at once without waiting or pipes.
// The output pointers may be null for a start without waiting. True when errorText is empty at the end. Anything on standard error fails the call ("EXE error. ...").
// A command still running when the call gives up (time-out, output on standard error) is killed and reaped.
bool RunCommand(const std::string& commandLine, std::string* stdOut, std::string* stdErr,
                std::string* errorText, int timeLimitSeconds, const char* workFolder = nullptr);

// What a time limit of 0 means now: TAXEXEWAIT milliseconds, kDefaultCommandLimitMs when it is not set,
// and 0 or below (no limit) when it is 0 or no number.
inline constexpr int kDefaultCommandLimitMs = 120000;
int ZeroCommandLimitMs();

// Creates a new empty file in this process's scratch folder and returns its full name: the current time in
// milliseconds modulo 10^8, ".", the extension cut to 3 characters. An empty name when no file could be made.
// The scratch folder is a folder of this process alone inside the temporary folder (see ScratchFolder), so
// a name made beside a scratch file (another extension) cannot be planted by anyone else either.
std::string MakeTempFileName(const std::string& extension);
// This process's scratch folder (foundation/scratch_folder.h): made inside the temporary folder, again when
// the temporary folder changed or the folder went; removed at exit once empty, and by a later process's
// sweep when it was left. Empty when none could be made.
std::string ScratchFolder();

// Deletes its file at scope end; a missing file is no error.
class cDELFILE {
 public:
  explicit cDELFILE(std::string path) : path_(std::move(path)) {}
  cDELFILE(const cDELFILE&) = delete;
  cDELFILE& operator=(const cDELFILE&) = delete;
  ~cDELFILE();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Closes its owner's descriptor at scope end when the variable holds one (> 0; 0 and -1 mean none).
class cAUTOHANDLE {
 public:
  explicit cAUTOHANDLE(int& handle) : handle_(handle) {}
  cAUTOHANDLE(const cAUTOHANDLE&) = delete;
  cAUTOHANDLE& operator=(const cAUTOHANDLE&) = delete;
  ~cAUTOHANDLE();

 private:
  int& handle_;
};

// Starts a program with its parameters (a Windows-style parameter line). The windows never raise their own
// rights, so it starts the program as it is; with wait it waits until the program ends. Failures are shown
// through ShowMsgBox and give false.
bool RunAsAdmin(const std::string& program, const std::string& parameters, const char* workFolder, bool wait);

// Gives every user read and write access to the folder tree (folders also searchable); 0, or errno when
// the folder cannot be reached. Entries that cannot be changed are passed over.
int GrantEveryoneFullAccess(const std::string& folder);

// Whether the process has administrator rights (platform/admin.h); 0, the out value set.
int IsElevated(bool& elevated);

// Opens the file manager on the file's folder.
void ShowFileInExplorer(const std::string& fileName);
