/*
 * Carries out one request over TCP and reads its answer into a buffer or a file. SpoolerRequest
 * splits the host text, connects, and hands the socket to swin_spooler, which sends header and
 * body and then lets get_z_reply read the answer. The socket belongs to a cSOCKET for that time,
 * so each return path after the connect closes it. Timeouts apply to single waits and not to the
 * exchange as a whole, so a long transfer may take many times the given seconds.
 */
#include "transmission/spooler_request.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "transmission/spooler_codec.h"

namespace {

// Waits for the socket to become readable or writable; timeout 0 waits without limit.
bool WaitFor(int sock, short events, int timeout) {
  pollfd p{sock, events, 0};
  const int ms = timeout > 0 ? timeout * 1000 : -1;
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    // A signal only interrupts the poll; the wait starts again with the full time.
    if (n < 0 && errno == EINTR) continue;
    // An error or hang-up on the socket also counts as ready; the send or receive that follows
    // then reports it.
    return n > 0;
  }
}

class cSOCKET {
 public:
  explicit cSOCKET(int fd) : fd_(fd) {}
  ~cSOCKET() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  // Copying is barred because two owners would close the same descriptor twice, and by then the
  // number might belong to another file.
  cSOCKET(const cSOCKET&) = delete;
  cSOCKET& operator=(const cSOCKET&) = delete;

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> SplitHostPort(const std::string& host, int& port) {
  if (host.size() >= 256) return std::nullopt;
  port = spooler::kDefaultPort;
  const std::size_t colon = host.find(':');
  if (colon == std::string::npos) return host;
  // The cut to 16 bits wraps: ":70000" gives port 4464. Text without leading digits gives port 0.
  port = static_cast<int>(static_cast<std::uint16_t>(std::strtoul(host.c_str() + colon + 1, nullptr, 10)));
  return host.substr(0, colon);
}

// On success the caller owns the socket and must close it; the failure returns after its creation
// close it here.
int ConnectToHost(const std::string& host, int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return kSpoolNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // A dotted address is used as it is; other text goes to the resolver, of whose results the first
  // IPv4 address is taken.
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
      ::close(sock);
      return kSpoolUnknownHost;
    }
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved before the close, which may change errno. On Linux a refused connection (111) gives
    // 200111.
    const int error = errno;
    ::close(sock);
    return kSpoolConnectBase + error;
  }
  return sock;
}

int x_send(int sock, const char* bytes, int count, int flags, int timeout) {
  char probe;
  // Peeks without waiting or consuming, so answer bytes already there stay for the later read. A
  // pending socket error shows up here, while an empty queue (EAGAIN) is the normal case.
  const int peeked = static_cast<int>(::recv(sock, &probe, 1, MSG_PEEK | MSG_DONTWAIT));
  if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  if (timeout != 0 && !WaitFor(sock, POLLOUT, timeout)) return -2;
  // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise SIGPIPE
  // could end the process.
  return static_cast<int>(::send(sock, bytes, static_cast<std::size_t>(count), flags | MSG_NOSIGNAL));
}

int x_recv(int sock, char* buffer, int size, int flags, int timeout) {
  if (timeout != 0 && !WaitFor(sock, POLLIN, timeout)) return -2;
  return static_cast<int>(::recv(sock, buffer, static_cast<std::size_t>(size), flags));
}

int get_z_reply(int sock, char* answer, int* answerLength, int timeout) {
  unsigned char header[spooler::kAnswerHeaderSize];
  if (x_recv(sock, reinterpret_cast<char*>(header), sizeof header, 0, timeout) !=
      static_cast<int>(sizeof header)) {
    return kSpoolNoAnswerHeader;
  }
  const spooler::sDECODEDANSWER decoded = spooler::DecodeAnswerHeader(header);
  // A negative status ends the read at once: the text is not fetched and answerLength keeps the
  // caller's value.
  if (decoded.status < 0) return decoded.status;
  // The capacity must be read before the same variable is overwritten with the answer's length.
  const int capacity = answerLength ? *answerLength : 0;
  const int length = std::max(decoded.length, 0);
  // Set before the capacity check, so after kSpoolAnswerTooLong the caller knows how large a
  // buffer the text needs.
  if (answerLength) *answerLength = length;
  std::ofstream file;
  if (capacity == 0) {
    // The file is created or emptied before any text arrives, so it exists even for an answer of
    // length 0 or one that breaks off.
    file.open(answer, std::ios::binary | std::ios::trunc);
    if (!file) return kSpoolAnswerFileCreate;
  } else if (capacity < length) {
    return kSpoolAnswerTooLong;
  }
  int got = 0;
  char piece[spooler::kPieceSize];
  // A text of 5000 bytes takes at least three reads, of at most 2048, 2048 and 904 bytes. The
  // buffer gets exactly the text, with no closing zero, so callers must go by answerLength.
  while (got < length) {
    const int want = std::min(length - got, static_cast<int>(sizeof piece));
    const int n = x_recv(sock, piece, want, 0, timeout);
    if (n <= 0) break;
    if (capacity == 0) {
      if (!file.write(piece, n)) return kSpoolAnswerFileWrite;
    } else {
      std::memcpy(answer + got, piece, static_cast<std::size_t>(n));
    }
    got += n;
  }
  if (got < length) return kSpoolShortAnswer;
  // Written data may still sit in the stream's buffer; flushing here lets a full disk be reported
  // instead of passing unnoticed.
  if (capacity == 0 && !file.flush()) return kSpoolAnswerFileWrite;
  return decoded.status;
}

int swin_spooler(int sock, int value1, int value2, const std::string& name, const char* body, int bodyLength,
                 char* answer, int* answerLength, int timeout, int type, bool noAnswer) {
  std::int32_t wireType = spooler::WireType(type);
  std::int32_t length = bodyLength;
  std::string fixedBody;
  std::ifstream file;
  bool fromFile = false;
  // A length of 0 means that body is a text to interpret; with any other length it is the data
  // itself.
  if (bodyLength == 0) {
    const std::string text = body ? body : "";
    const spooler::sSPECIALBODY special = spooler::SpecialBody(text, wireType);
    if (special.special) {
      wireType = special.type;
      length = special.length;
      fixedBody = special.body;
    } else {
      // The error code form reports a missing file through ec instead of throwing. The size is
      // needed now because the header goes out before the body.
      std::error_code ec;
      const auto size = std::filesystem::file_size(text, ec);
      if (ec) return kSpoolNoBodyFile;
      file.open(text, std::ios::binary);
      if (!file) return kSpoolBodyFileOpen;
      length = static_cast<std::int32_t>(size);
      fromFile = true;
    }
  }
  // These types carry one fixed byte whatever the caller gave.
  if (wireType == 12 || wireType == 13 || wireType == 30) {
    fixedBody.assign(1, 'X');
    fromFile = false;
  }
  const spooler::RequestHeader header = spooler::EncodeRequestHeader(wireType, length, name, timeout, value1, value2);
  if (x_send(sock, reinterpret_cast<const char*>(header.data()), static_cast<int>(header.size()), 0, timeout) !=
      static_cast<int>(header.size())) {
    return kSpoolSendFailed;
  }
  std::int64_t sent = 0;
  char piece[spooler::kPieceSize];
  const bool fixed = !fixedBody.empty();
  const char* memory = fixed ? fixedBody.data() : body;
  // A negative length counts as no body here, although the header carries it unchanged.
  const std::int64_t memorySize = fixed ? static_cast<std::int64_t>(fixedBody.size()) : std::max(length, 0);
  if (fromFile || memorySize > 0) {
    for (;;) {
      int count;
      const char* data;
      if (fromFile) {
        file.read(piece, sizeof piece);
        count = static_cast<int>(file.gcount());
        data = piece;
      } else {
        count = static_cast<int>(std::min<std::int64_t>(spooler::kPieceSize, memorySize - sent));
        data = memory + sent;
      }
      if (count > 0) {
        const int n = x_send(sock, data, count, 0, timeout);
        if (n < 0 || n < count) return kSpoolSendFailed;
        sent += n;
      }
      // A piece below 2048 bytes is the last one. A body of 5000 bytes goes out as 2048, 2048 and
      // 904; one of 4096 ends with an empty third turn that sends nothing.
      if (count < static_cast<int>(spooler::kPieceSize)) break;
    }
  }
  // Catches a file that became shorter after its size was read: the header promised more bytes
  // than were sent.
  if (sent < length) return kSpoolSendFailed;
  // Negative although the whole request went out, so callers must not take this result for a
  // failure.
  if (noAnswer) return kSpoolNoAnswerWanted;
  return get_z_reply(sock, answer, answerLength, timeout);
}

int SpoolerRequest(int value1, int value2, const std::string& name, const std::string& host, const char* body,
                   int bodyLength, char* answer, int* answerLength, int timeout, int type) {
  int port = 0;
  const std::optional<std::string> hostName = SplitHostPort(host, port);
  if (!hostName) return kSpoolNoHost;
  const int sock = ConnectToHost(*hostName, port);
  // A descriptor never reaches 200000, so such a value is a connect failure.
  if (sock < 0 || sock >= kSpoolConnectBase) return sock;
  // Takes ownership only after the check above, so an error code is never closed as if it were a
  // descriptor.
  cSOCKET owner(sock);
  const bool noAnswer = !name.empty() && name[0] == '!';
  return swin_spooler(sock, value1, value2, noAnswer ? name.substr(1) : name, body, bodyLength, answer,
                      answerLength, timeout, type, noAnswer);
}

cOSTRELRET::cOSTRELRET(const char* text, int length) {
  // A null text or a negative length gives an empty string, which leaves all four values empty.
  const std::string all(text ? text : "", text ? static_cast<std::size_t>(std::max(length, 0)) : 0);
  std::size_t start = 0;
  while (start <= all.size()) {
    // Either character ends a line, so "\r\n" leaves an empty line between the two, which matches
    // no prefix.
    std::size_t end = all.find_first_of("\r\n", start);
    if (end == std::string::npos) end = all.size();
    const std::string_view line(all.data() + start, end - start);
    auto take = [&line](std::string_view prefix, std::string& into) {
      if (line.substr(0, prefix.size()) != prefix) return false;
      // Values longer than 2048 characters are cut.
      into = std::string(line.substr(prefix.size(), 2048));
      return true;
    };
    // The chain stops at the first prefix that fits; "MARK:12\r\nURL:x" sets Mark to 12 and QrUrl
    // to x. A repeated prefix overwrites the earlier value.
    take("MARK:", Mark) || take("URL:", QrUrl) || take("RETUID:", Uid) || take("AUTHCODE:", AuthCode);
    start = end + 1;
  }
}
