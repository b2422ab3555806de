#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/file_access.h"
#include "platform/listen_socket.h"

extern char** environ;

namespace platform {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (Running()) Kill();
  ClosePipes();
}

void ChildProcess::ClosePipes() {
  CloseFd(outFd_);
  CloseFd(errFd_);
}

bool ChildProcess::Start(const SpawnRequest& request, int* error) {
  auto fail = [error](int e) {
    if (error) *error = e;
    return false;
  };
  if (pid_ > 0 || request.argv.empty() || request.argv[0].empty()) return fail(EINVAL);
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (request.capture) {
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return fail(errno);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      const int e = errno;
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return fail(e);
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (request.capture) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Only the three standard descriptors reach the child, whatever was opened without close-on-exec, and the
  // listening sockets handed over as descriptors 3 on, named in the child's environment. Each goes through
  // a copy above them, so that none is overwritten before its turn (and a dup2 onto itself, which would
  // keep close-on-exec, never happens).
  std::vector<int> handedCopies;
  std::vector<std::string> environment;
  std::vector<char*> envp;
  const bool handing = !request.listenFds.empty();
  if (handing) {
    std::string numbers;
    for (const int fd : request.listenFds) {
      const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3 + static_cast<int>(request.listenFds.size()));
      if (copy < 0) continue;
      const int target = 3 + static_cast<int>(handedCopies.size());
      handedCopies.push_back(copy);
      posix_spawn_file_actions_adddup2(&actions, copy, target);
      numbers += (numbers.empty() ? "" : ",") + std::to_string(target);
    }
    const std::string variable = std::string(kListenFdVariable) + "=";
    for (char** entry = environ; *entry; ++entry) {
      if (std::strncmp(*entry, variable.c_str(), variable.size()) != 0) environment.emplace_back(*entry);
    }
    environment.push_back(variable + numbers);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3 + static_cast<int>(handedCopies.size()));
  if (!request.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.workDir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, (request.ownGroup ? POSIX_SPAWN_SETPGROUP : 0) | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool search = request.argv[0].find('/') == std::string::npos;
  char** const env = handing ? envp.data() : environ;
  const int rc = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env)
                        : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env);
  for (const int copy : handedCopies) ::close(copy);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (request.capture) {
    ::close(outPipe[1]);
    ::close(errPipe[1]);
  }
  if (rc != 0) {
    if (request.capture) {
      ::close(outPipe[0]);
      ::close(errPipe[0]);
    }
    return fail(rc);
  }
  pid_ = pid;
  ended_ = false;
  status_ = 0;
  if (request.capture) {
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    ::fcntl(outFd_, F_SETFL, ::fcntl(outFd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(errFd_, F_SETFL, ::fcntl(errFd_, F_GETFL) | O_NONBLOCK);
  }
  if (error) *error = 0;
  return true;
}

bool ChildProcess::CheckEnded() {
  if (pid_ <= 0) return true;
  if (ended_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    ended_ = true;
    status_ = status;
  }
  return ended_;
}

int ChildProcess::ExitCode() const {
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

void ChildProcess::ReadAvailable(int& fd, std::string& out) {
  if (fd < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) CloseFd(fd);  // the write ends are all closed
    return;
  }
}

void ChildProcess::WaitForActivity(int ms) {
  pollfd fds[2];
  nfds_t n = 0;
  if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
  if (n == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  ::poll(fds, n, ms);
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || ended_) return;
  ::kill(-pid_, SIGKILL);  // the whole group: a child's own children go too
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  status_ = status;
}

void ChildProcess::Detach() {
  ClosePipes();
  if (pid_ > 0 && !ended_) {
    const pid_t pid = pid_;
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
  ended_ = false;
}

bool RunAndCapture(const SpawnRequest& request, int timeoutMs, std::string& out, std::string& err,
                   int& exitCode, int* error) {
  out.clear();
  err.clear();
  exitCode = -1;
  ChildProcess child;
  SpawnRequest r = request;
  r.capture = true;
  if (!child.Start(r, error)) return false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const bool ended = child.CheckEnded();
    child.ReadAvailableStdout(out);
    child.ReadAvailableStderr(err);
    if (ended) break;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
      child.Kill();
      if (error) *error = ETIMEDOUT;
      return false;
    }
    child.WaitForActivity(10);
  }
  exitCode = child.ExitCode();
  if (error) *error = 0;
  return true;
}

namespace {

// Fields of /proc/<pid>/stat after the command name: the state (field 3), the parent (field 4), the process
// group (field 5) and the start time (field 22).
bool ReadStat(pid_t pid, char& state, std::string& started, pid_t* parent = nullptr, pid_t* group = nullptr) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');  // the command name may hold blanks and parentheses
  if (!p) return false;
  std::vector<std::string> fields;
  std::string field;
  for (++p; *p; ++p) {
    if (*p == ' ') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += *p;
    }
  }
  if (!field.empty()) fields.push_back(field);
  if (fields.size() < 20) return false;
  state = fields[0].empty() ? '?' : fields[0][0];
  started = fields[19];
  if (parent) *parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
  if (group) *group = static_cast<pid_t>(std::atol(fields[2].c_str()));
  return true;
}

// A group whose leader has ended while members run on: the leader's pid is not given to a new process
// while the group it names exists, so such a group is still the one the leader made.
bool LeaderlessGroupRuns(pid_t group) {
  return group > 1 && ProcessStartTime(group).empty() && !ProcessGroupMembers(group).empty();
}

}  // namespace

std::string ProcessStartTime(pid_t pid) {
  char state = 0;
  std::string started;
  if (pid <= 0 || !ReadStat(pid, state, started) || state == 'Z' || state == 'X') return std::string();
  return started;
}

std::string ProcessExecutable(pid_t pid) {
  if (pid <= 0) return std::string();
  char link[4096];
  const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

pid_t ProcessParent(pid_t pid) {
  char state = 0;
  std::string started;
  pid_t parent = 0;
  if (pid <= 0 || !ReadStat(pid, state, started, &parent) || state == 'Z' || state == 'X') return 0;
  return parent;
}

std::string DescribeProcess(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::string details;
  // The command name is readable for every process, also where its program is not.
  char name[64] = {0};
  const int fd = ::open((folder + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (n > 0) details.assign(name, static_cast<std::size_t>(n));
    if (!details.empty() && details.back() == '\n') details.pop_back();
    // Any process may name itself: no line break or other control character of its name reaches the log.
    for (char& c : details)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    const bool named = ::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found;
    details += (details.empty() ? "user " : ", user ") + (named ? std::string(found->pw_name) : std::to_string(st.st_uid));
  }
  return std::to_string(pid) + (details.empty() ? std::string() : " (" + details + ")");
}

namespace {

// The processes this process noted (pid and start time), with the pid of the process that noted them: a
// child made by fork noted none of them.
std::mutex gNotedHereMutex;
pid_t gNotedBy = 0;
std::set<std::string> gNotedHere;

void RememberNotedHere(pid_t pid, const std::string& started) {
  std::lock_guard<std::mutex> lock(gNotedHereMutex);
  if (gNotedBy != ::getpid()) {
    gNotedHere.clear();
    gNotedBy = ::getpid();
  }
  // Those of which nothing runs any more are forgotten: the memory stays as small as what may still run.
  if (gNotedHere.size() >= 1024) {
    for (auto it = gNotedHere.begin(); it != gNotedHere.end();) {
      const pid_t noted = static_cast<pid_t>(std::atoi(it->c_str()));
      const bool runs = ProcessStartTime(noted) == it->substr(it->find(' ') + 1) || !ProcessGroupMembers(noted).empty();
      it = runs ? std::next(it) : gNotedHere.erase(it);
    }
  }
  gNotedHere.insert(std::to_string(pid) + " " + started);
}

}  // namespace

bool NotedHere(const NotedProcess& noted) {
  std::lock_guard<std::mutex> lock(gNotedHereMutex);
  return gNotedBy == ::getpid() && gNotedHere.count(std::to_string(noted.pid) + " " + noted.started) > 0;
}

bool NoteProcess(const std::string& folder, const std::string& name, pid_t pid, int* error) {
  const std::string started = ProcessStartTime(pid);
  const std::string executable = ProcessExecutable(pid);
  // The run folder is the installation group's: no link, second name or pipe planted there is written, and
  // the note is ours alone, so that no member of the group can rewrite it to name a process of theirs.
  const int fd = OpenInstallationFile(folder + "/" + name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  const std::string text = std::to_string(pid) + " " + started + " " + executable + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int writeError = errno;
  ::close(fd);
  if (!ok && error) *error = writeError;
  // A child of this process: one of its threads waits for it (a process it did not start is another's).
  if (ok && !started.empty() && ProcessParent(pid) == ::getpid()) RememberNotedHere(pid, started);
  return ok;
}

std::vector<NotedProcess> NotedProcesses(const std::string& folder, const std::string& prefix) {
  std::vector<NotedProcess> noted;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return noted;
  DIR* list = ::fdopendir(dir);
  if (!list) {
    ::close(dir);
    return noted;
  }
  while (const dirent* entry = ::readdir(list)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    // Only a plain file of one name that this user wrote and nobody else may write counts: another member
    // of the group must not name a process to wait for or kill, through a second name of one of ours either.
    const int fd = ::openat(::dirfd(list), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        (st.st_mode & (S_IWGRP | S_IWOTH))) {
      ::close(fd);
      continue;
    }
    char buf[4200];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    NotedProcess p;
    p.path = folder + "/" + name;
    if (n > 0) {
      buf[n] = 0;
      char started[64] = {0};
      int pid = -1;
      int used = 0;
      if (std::sscanf(buf, "%d %63s %n", &pid, started, &used) >= 1) {
        p.pid = pid;
        p.started = started;
        if (used > 0) {
          std::string executable(buf + used);
          while (!executable.empty() && (executable.back() == '\n' || executable.back() == '\r')) executable.pop_back();
          p.executable = executable;
        }
      }
    }
    noted.push_back(p);
  }
  ::closedir(list);
  return noted;
}

bool NotedProcessRuns(const NotedProcess& noted) {
  // Without its start time a pid may name any process that took the number since; without the owner and the
  // program, one that a note not written by us names.
  if (noted.pid <= 1 || noted.started.empty() || noted.executable.empty()) return false;
  if (ProcessStartTime(noted.pid) != noted.started) return false;
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(noted.pid)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  return ProcessExecutable(noted.pid) == noted.executable;
}

bool NotedGroupRuns(const NotedProcess& noted) {
  if (NotedProcessRuns(noted)) return true;
  return noted.pid > 1 && !noted.started.empty() && LeaderlessGroupRuns(noted.pid);
}

namespace {

// Every process of this user that /proc shows now, with its state, parent and group.
struct sPROCESS {
  pid_t pid, parent, group;
  char state;
  bool ended() const { return state == 'Z' || state == 'X'; }
};
std::vector<sPROCESS> OwnProcesses() {
  std::vector<sPROCESS> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const uid_t self = ::geteuid();
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    sPROCESS p{pid, 0, 0, 0};
    std::string started;
    if (!ReadStat(pid, p.state, started, &p.parent, &p.group)) continue;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != self) continue;
    found.push_back(p);
  }
  ::closedir(proc);
  return found;
}

}  // namespace

std::vector<pid_t> ProcessGroupMembers(pid_t group) {
  std::vector<pid_t> members;
  if (group <= 1) return members;
  // No process at all in the group (the usual answer about an ended claimant): said without reading every
  // process of the machine, which on a busy one takes a while and may be asked once per claim.
  if (::kill(-group, 0) != 0 && errno == ESRCH) return members;
  for (const sPROCESS& p : OwnProcesses())
    if (p.group == group && !p.ended()) members.push_back(p.pid);
  return members;
}

std::vector<pid_t> ProcessDescendants(pid_t root) {
  std::vector<pid_t> found;
  if (root <= 0) return found;
  const std::vector<sPROCESS> all = OwnProcesses();
  std::map<pid_t, pid_t> parents;
  for (const sPROCESS& p : all) parents[p.pid] = p.parent;
  for (const sPROCESS& p : all) {
    if (p.ended() || p.pid == root) continue;
    // A line of parents is short; a loop (a pid read again as another process's parent) ends at the bound.
    pid_t up = p.parent;
    for (int depth = 0; up > 1 && up != root && depth < 4096; ++depth) up = parents.count(up) ? parents[up] : 0;
    if (up == root) found.push_back(p.pid);
  }
  return found;
}

bool EndProcessGroup(pid_t group, std::chrono::milliseconds limit) {
  if (group <= 1) return true;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ProcessGroupMembers(group).empty()) return true;
    ::kill(-group, SIGKILL);
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool NotedProcessIsOwnChild(const NotedProcess& noted) {
  char state = 0;
  std::string started;
  pid_t parent = 0;
  return NotedProcessRuns(noted) && ReadStat(noted.pid, state, started, &parent) && parent == ::getpid();
}

void KillNotedProcess(const NotedProcess& noted) {
  if (!NotedProcessRuns(noted)) {
    // A lease killed alone may leave its command running in its group.
    if (NotedGroupRuns(noted)) ::kill(-noted.pid, SIGKILL);
    return;
  }
  if (::getpgid(noted.pid) == noted.pid) ::kill(-noted.pid, SIGKILL);  // its own group: its children go too
  ::kill(noted.pid, SIGKILL);
}

}  // namespace platform
