#pragma once
// Child processes started with posix_spawn (never through a shell), standard output and standard error on
// pipes, waited for with time limits. A child that is still running when its ChildProcess object goes away
// is killed and reaped, so no child is left behind and none becomes a zombie.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace platform {

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] without a "/" is looked up in PATH
  std::string workDir;            // empty: the caller's
  bool capture = true;            // pipes for standard output and standard error; else both go to /dev/null
  bool ownGroup = true;           // a process group of its own; false: stays in the caller's, and goes with it
  // Listening sockets of one port handed to the child as descriptors 3 on (see listen_socket.h).
  std::vector<int> listenFds = {};
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts the child (in a process group of its own unless asked otherwise), standard input from /dev/null.
  // False with errno.
  bool Start(const SpawnRequest& request, int* error);
  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !ended_; }

  // True once the child has ended (without waiting); status is the waitpid status.
  bool CheckEnded();
  int Status() const { return status_; }
  // The exit code, or 128 + the signal that ended it.
  int ExitCode() const;

  // Appends what the pipe holds now, without blocking; eof becomes true once the pipe is closed.
  void ReadAvailableStdout(std::string& out) { ReadAvailable(outFd_, out); }
  void ReadAvailableStderr(std::string& out) { ReadAvailable(errFd_, out); }
  // Waits up to ms milliseconds for output on either pipe or for the child's end.
  void WaitForActivity(int ms);

  // Kills the child's process group and reaps the child.
  void Kill();
  // Leaves the child running on its own; a background thread reaps it when it ends.
  void Detach();
  void ClosePipes();

 private:
  void ReadAvailable(int& fd, std::string& out);

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  int outFd_ = -1;
  int errFd_ = -1;
};

// A child noted in a pid file, so that a later process of the program can find it after a crash: its
// pid and the start time the kernel gives it (which tells it from a later process with the same pid).
struct NotedProcess {
  std::string path;  // the pid file
  pid_t pid = -1;
  std::string started;
  std::string executable;  // what /proc/<pid>/exe named when it was noted
};

// The start time of a running process ("" when there is none).
std::string ProcessStartTime(pid_t pid);
// The program a process runs ("" when it cannot be read: ended, or of another user).
std::string ProcessExecutable(pid_t pid);
// The parent of a running process (0 when it cannot be read).
pid_t ProcessParent(pid_t pid);
// A process as the log names it: its pid, command name and user, "4242 (sleep, user maria)"; what cannot
// be read is left out.
std::string DescribeProcess(pid_t pid);
// Writes <folder>/<name> (a plain file of one name, no link followed, mode 0600) naming pid, its start time
// and its program; false with errno.
bool NoteProcess(const std::string& folder, const std::string& name, pid_t pid, int* error = nullptr);
// The pid files of the folder whose name starts with prefix: plain files of one name, of this user and
// writable by it alone, so that no one else can name a process for it to wait for or kill.
std::vector<NotedProcess> NotedProcesses(const std::string& folder, const std::string& prefix);
// True while the noted process runs: the same pid, start time and program, and of this user (a zombie counts
// as ended). A note without a start time or program, or naming pid 1 or less, never counts.
bool NotedProcessRuns(const NotedProcess& noted);
// True while the noted process runs, or while its process group does after it ended (a leader killed alone
// leaves the children it started in its group running).
bool NotedGroupRuns(const NotedProcess& noted);
// The processes of this user in a process group, zombies not counted.
std::vector<pid_t> ProcessGroupMembers(pid_t group);
// The processes of this user whose line of parents leads to root (root itself not among them), zombies not
// counted. A process that made itself a child subreaper finds here all that its children started, also what
// left their process group or session.
std::vector<pid_t> ProcessDescendants(pid_t root);
// Kills every process of the group and waits until none is left, up to limit; false when some still ran.
bool EndProcessGroup(pid_t group, std::chrono::milliseconds limit);
// True while the noted process runs as a child of this process: one of its own threads waits for it.
bool NotedProcessIsOwnChild(const NotedProcess& noted);
// True when this very process wrote the note (NoteProcess) of a child of its own: one of its threads started
// that process and waits for it, also once it has ended while its process group runs on.
bool NotedHere(const NotedProcess& noted);
// Kills the noted process's group, if it still runs (as NotedGroupRuns tells).
void KillNotedProcess(const NotedProcess& noted);

// Runs argv to its end with a time limit (ms, < 0 for none), collecting both outputs. False when the start
// failed (error = errno) or the limit passed (error = ETIMEDOUT; the child is killed and reaped).
bool RunAndCapture(const SpawnRequest& request, int timeoutMs, std::string& out, std::string& err,
                   int& exitCode, int* error);

}  // namespace platform
