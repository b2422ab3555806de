#include "platform/window_messages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/file_access.h"
#include "platform/named_mutex.h"
#include "platform/special_folders.h"

namespace platform {
namespace {

constexpr uint32_t kMagicPost = 0x4D574251;   // "QBWM"
constexpr uint32_t kMagicReply = 0x52574251;  // "QBWR"
constexpr size_t kMaxText = 60000;

#pragma pack(push, 1)
struct Header {
  uint32_t magic;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
  uint32_t wantReply;
  uint32_t textLength;
};
struct Reply {
  uint32_t magic;
  int64_t result;
};
#pragma pack(pop)

// Windows of this process, so a thread sending to its own window is answered directly.
std::mutex g_windowsMutex;
std::map<std::string, MessageWindow*> g_windows;

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

std::string SocketPath(const std::string& property) { return RunFolder() + "/" + property + ".sock"; }

// Connects a datagram socket to path: ECONNREFUSED when nobody listens there any more.
// A path longer than a socket address holds (a deep data folder) is reached through its open folder.
int ConnectTo(const std::string& path, int* error) {
  sockaddr_un addr;
  int folder = -1;
  if (!MakeAddress(path, addr)) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
      folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || !MakeAddress("/proc/self/fd/" + std::to_string(folder) + path.substr(slash), addr)) {
      if (folder >= 0) ::close(folder);
      if (error) *error = ENAMETOOLONG;
      return -1;
    }
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int e = fd < 0 ? errno : 0;
  if (e == 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) e = errno;
  if (folder >= 0) ::close(folder);
  if (e != 0) {
    if (fd >= 0) ::close(fd);
    if (error) *error = e;
    return -1;
  }
  return fd;
}

std::string Encode(const WindowMessage& m, bool wantReply) {
  Header h{kMagicPost, m.message, m.wParam, m.lParam, wantReply ? 1u : 0u,
           static_cast<uint32_t>(std::min(m.text.size(), kMaxText))};
  std::string out(reinterpret_cast<const char*>(&h), sizeof h);
  out.append(m.text.data(), h.textLength);
  return out;
}

// The kernel's credentials of the sender (SO_PASSCRED): our own user, root or the installation's group.
bool FromTrustedSender(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
    ucred cred{};
    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
    return IsTrustedPeer(cred.uid, cred.gid);
  }
  return false;
}


// Binds the socket inside a private folder of ours, gives it the group and mode there, where no one else can
// put another entry in its place, and only then renames it to its name in the run folder. Set by path in
// the run folder itself, the group and mode would go to whatever a group member had just renamed there.
// 0 or errno.
int BindPrivately(int fd, int runFolderFd, const std::string& name) {
  static std::atomic<unsigned> counter{0};
  std::string privateName;
  for (int attempt = 0;; ++attempt) {
    privateName = ".bind." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    if (::mkdirat(runFolderFd, privateName.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt > 100) return errno;
  }
  const int privateFd = ::openat(runFolderFd, privateName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int e = privateFd < 0 ? errno : 0;
  struct stat st {};
  if (e == 0 && (::fstat(privateFd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) e = EPERM;
  static const char kInside[] = "s";
  sockaddr_un addr;
  if (e == 0 && !MakeAddress("/proc/self/fd/" + std::to_string(privateFd) + "/" + kInside, addr)) e = ENAMETOOLONG;
  if (e == 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) e = errno;
  if (e == 0) {
    // Orders come only from the installation's users; the credentials of each datagram are checked too.
    if (::fchownat(privateFd, kInside, static_cast<uid_t>(-1), InstallationGroup(), AT_SYMLINK_NOFOLLOW) != 0) {
      // not a member of that group: our own group stays, the mode keeps others out
    }
    if (::fchmodat(privateFd, kInside, kRunFileMode, 0) != 0 ||
        ::renameat(privateFd, kInside, runFolderFd, name.c_str()) != 0) {
      e = errno;
      ::unlinkat(privateFd, kInside, 0);
    }
  }
  if (privateFd >= 0) ::close(privateFd);
  ::unlinkat(runFolderFd, privateName.c_str(), AT_REMOVEDIR);
  return e;
}

}  // namespace

WindowHandle FindWindowSocket(const std::string& property) {
  const std::string path = SocketPath(property);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  int error = 0;
  const int fd = ConnectTo(path, &error);
  if (fd < 0) {
    if (error == ECONNREFUSED) ::unlink(path.c_str());  // its program is gone
    return {};
  }
  ::close(fd);
  return WindowHandle{path};
}

bool PostWindowMessage(const WindowHandle& window, const WindowMessage& message, int* error) {
  const int fd = ConnectTo(window.socketPath, error);
  if (fd < 0) return false;
  const std::string data = Encode(message, false);
  const bool ok = ::send(fd, data.data(), data.size(), MSG_DONTWAIT) == static_cast<ssize_t>(data.size());
  if (error) *error = ok ? 0 : errno;
  ::close(fd);
  return ok;
}

bool SendWindowMessage(const WindowHandle& window, const WindowMessage& message, int64_t* result,
                       int timeoutMs, int* error) {
  {
    std::unique_lock<std::mutex> lock(g_windowsMutex);
    auto it = g_windows.find(window.socketPath);
    if (it != g_windows.end() && it->second->owner_ == std::this_thread::get_id() && it->second->handler_) {
      MessageWindow::Handler handler = it->second->handler_;
      lock.unlock();
      const int64_t r = handler(message);  // our own window: answered at once, as Windows does
      if (result) *result = r;
      if (error) *error = 0;
      return true;
    }
  }
  const int fd = ConnectTo(window.socketPath, error);
  if (fd < 0) return false;
  // An address of our own (autobind) so the handler's result can come back.
  sockaddr_un self{};
  self.sun_family = AF_UNIX;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0) {
    if (error) *error = errno;
    ::close(fd);
    return false;
  }
  const std::string data = Encode(message, true);
  if (::send(fd, data.data(), data.size(), MSG_DONTWAIT) != static_cast<ssize_t>(data.size())) {
    if (error) *error = errno;
    ::close(fd);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    Reply reply{};
    const ssize_t n = ::recv(fd, &reply, sizeof reply, 0);
    if (n == static_cast<ssize_t>(sizeof reply) && reply.magic == kMagicReply) {
      if (result) *result = reply.result;
      if (error) *error = 0;
      ::close(fd);
      return true;
    }
  }
  if (error) *error = ETIMEDOUT;
  ::close(fd);
  return false;
}

MessageWindow::~MessageWindow() { Destroy(); }

bool MessageWindow::Create(const std::string& property, int* error) {
  Destroy();
  int e = 0;
  if (!EnsureRunFolder(&e)) {
    if (error) *error = e;
    return false;
  }
  const std::string path = SocketPath(property);
  // Two programs putting the same property on at once: one at a time checks and binds.
  const int guard = OpenInstallationFile(path + ".lock", O_RDWR | O_CREAT, kRunFileMode);
  if (guard >= 0) ::flock(guard, LOCK_EX);
  struct GuardCloser {
    int fd;
    ~GuardCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{guard};
  if (FindWindowSocket(property)) {  // also clears a stale socket
    if (error) *error = EADDRINUSE;
    return false;
  }
  const int folderFd = OpenFolderRefusingLinks(RunFolder());
  if (folderFd < 0) {
    if (error) *error = errno;
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  e = fd < 0 ? errno : 0;
  if (e == 0 && ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) e = errno;
  const std::string name = property + ".sock";
  if (e == 0) e = BindPrivately(fd, folderFd, name);
  if (e != 0) {
    if (fd >= 0) ::close(fd);
    ::close(folderFd);
    if (error) *error = e;
    return false;
  }
  folderFd_ = folderFd;
  name_ = name;
  fd_ = fd;
  path_ = path;
  owner_ = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_windows[path_] = this;
  }
  if (error) *error = 0;
  return true;
}

void MessageWindow::Destroy() {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    g_windows.erase(path_);
  }
  ::close(fd_);
  ::unlinkat(folderFd_, name_.c_str(), 0);
  ::close(folderFd_);
  fd_ = -1;
  folderFd_ = -1;
  path_.clear();
  name_.clear();
}

int MessageWindow::ProcessMessages(int waitMs) {
  if (fd_ < 0) return 0;
  if (waitMs > 0) {
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, waitMs);
  }
  int handled = 0;
  char buf[sizeof(Header) + kMaxText];
  for (;;) {
    sockaddr_un from{};
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // nothing more waiting
    }
    const socklen_t fromLen = msg.msg_namelen;
    if (!FromTrustedSender(msg)) continue;
    Header h;
    if (static_cast<size_t>(n) < sizeof h) continue;
    std::memcpy(&h, buf, sizeof h);
    if (h.magic != kMagicPost || h.textLength > static_cast<size_t>(n) - sizeof h) continue;
    WindowMessage m;
    m.message = h.message;
    m.wParam = h.wParam;
    m.lParam = h.lParam;
    m.text.assign(buf + sizeof h, h.textLength);
    const int64_t result = handler_ ? handler_(m) : 0;
    ++handled;
    if (h.wantReply && fromLen > sizeof(sa_family_t)) {
      const Reply reply{kMagicReply, result};
      ::sendto(fd_, &reply, sizeof reply, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  }
  return handled;
}

}  // namespace platform
