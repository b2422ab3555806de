/*
 * Sends one request over a local stream socket and copies the reply into the caller's stream.
 * QueryAfmByPipe checks the path, connects, sends, ends its sending side and reads, in that order.
 * A failure up to the send writes one error line through ErrorLine and returns false, while the
 * end of reading, whatever its cause, returns true.
 */
#include "printconv/vat_pipe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/environ.h"
#include "platform/special_folders.h"

namespace {

// How long a busy server may keep its queue full before the client gives up, as the pipe's default wait.
constexpr auto kServerWait = std::chrono::milliseconds(50);
constexpr std::size_t kChunk = 512;

bool ErrorLine(std::ostream& answer, const char* what, int code) {
  answer << code << "\tERRORDESCRIPTION=" << what << code;
  return false;
}

// Closes the descriptor on each return path; copying is barred because two owners would close it
// twice.
class cFD {
 public:
  explicit cFD(int fd) : fd_(fd) {}
  ~cFD() {
    if (fd_ >= 0) ::close(fd_);
  }
  cFD(const cFD&) = delete;
  cFD& operator=(const cFD&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string VatPipePath() {
  const std::string& configured = Env().Conv.VatPipePath;
  return configured.empty() ? platform::RunFolder() + "/VarnelPipe.sock" : configured;
}

bool QueryAfmByPipe(const std::string& query, std::ostream& answer) {
  const std::string path = VatPipePath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too: the zeroed last byte must remain as terminator.
  if (path.size() >= sizeof address.sun_path) return ErrorLine(answer, "WaitNamedPipe() error ", ENAMETOOLONG);
  std::memcpy(address.sun_path, path.data(), path.size());

  const cFD sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return ErrorLine(answer, "Pipe open error ", errno);
  const auto start = std::chrono::steady_clock::now();
  while (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EAGAIN || std::chrono::steady_clock::now() - start > kServerWait)
      return ErrorLine(answer, "WaitNamedPipe() error ", errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  const std::string request = "GetAfm " + query;
  for (std::size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process; a short send resumes at sent.
    const ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ErrorLine(answer, "Pipe write error ", errno);
    sent += static_cast<std::size_t>(n);
  }
  // The end of the request: the server reads up to here.
  ::shutdown(sock.get(), SHUT_WR);

  // The limit holds for each recv, not the whole answer: arriving data starts it anew.
  timeval idle{kAfmReadIdleSeconds, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  char chunk[kChunk];
  for (std::size_t total = 0; total < kMaxAfmAnswer;) {
    // The smaller size keeps total from passing kMaxAfmAnswer.
    const ssize_t n = ::recv(sock.get(), chunk, std::min(kChunk, kMaxAfmAnswer - total), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.write(chunk, n);
    total += static_cast<std::size_t>(n);
  }
  return true;
}
