/*
 * Tests the client against a real socket in a temporary folder, with PipeServer answering on its
 * own thread. The fixture points the shared environment at the socket path and clears it
 * afterwards. A test that needs a server starts it before the query, since the client does not
 * wait for a missing socket.
 */
#include "printconv/vat_pipe.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "foundation/environ.h"
#include "tests/support/temp_root.h"

namespace {

// A server on the stand-in socket that takes one connection: it reads the request to its end, then
// does what the test asks with the connection.
class PipeServer {
 public:
  PipeServer(const std::string& path, std::function<void(int)> serve) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0) return;
    thread_ = std::thread([this, serve] {
      const int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      char buffer[256];
      // The loop ends at the client's shutdown of its sending side; until then no answer is sent.
      for (ssize_t n; (n = ::read(conn, buffer, sizeof buffer)) > 0;) request_.append(buffer, static_cast<std::size_t>(n));
      serve(conn);
      ::close(conn);
    });
  }
  ~PipeServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  // What the client sent; valid once the exchange is over.
  std::string Request() {
    // Joining first makes request_ complete and free of a race with the thread; with no client
    // yet, it would wait in accept.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int listener_ = -1;
  std::thread thread_;
  std::string request_;
};

void WriteAllTo(int fd, const std::string& data) {
  for (std::size_t sent = 0; sent < data.size();) {
    const ssize_t n = ::send(fd, data.data() + sent, std::min<std::size_t>(700, data.size() - sent), MSG_NOSIGNAL);
    // The client may stop at its bound and close, so a failed send just ends the writing.
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

class VatPipe : public ::testing::Test {
 protected:
  void SetUp() override { Env().Conv.VatPipePath = path; }
  void TearDown() override { Env().Conv.VatPipePath.clear(); }
  TempRoot root;
  // Declared after root, which its initializer uses.
  std::string path = root / "VarnelPipe.sock";
};

}  // namespace

TEST_F(VatPipe, NoServer) {
  std::ostringstream answer;
  EXPECT_FALSE(QueryAfmByPipe("094014201", answer));
  EXPECT_EQ(answer.str(), "2\tERRORDESCRIPTION=WaitNamedPipe() error 2");
  EXPECT_EQ(VatPipePath(), path);
  Env().Conv.VatPipePath.clear();
  EXPECT_TRUE(VatPipePath().ends_with("/run/VarnelPipe.sock"));
}

TEST_F(VatPipe, ServerClosesAtOnce) {
  PipeServer server(path, [](int) {});
  std::ostringstream answer;
  EXPECT_TRUE(QueryAfmByPipe("094014201", answer));
  EXPECT_EQ(answer.str(), "");
  EXPECT_EQ(server.Request(), "GetAfm 094014201");
}

TEST_F(VatPipe, LongAnswerArrivesWholeAndInOrder) {
  std::string long_answer;
  // Numbered lines make a lost or swapped chunk visible; 5000 bytes take at least ten reads of
  // 512.
  for (int i = 0; long_answer.size() < 5000; ++i) long_answer += "line " + std::to_string(i) + " ΑΦΜ=094014201\r\n";
  PipeServer server(path, [&](int conn) { WriteAllTo(conn, long_answer); });
  std::ostringstream answer;
  EXPECT_TRUE(QueryAfmByPipe("ΒΑΣΙΛΕΙΟΥ", answer));
  EXPECT_EQ(answer.str(), long_answer);
  EXPECT_EQ(server.Request(), "GetAfm ΒΑΣΙΛΕΙΟΥ");
}

TEST_F(VatPipe, AnswerBound) {
  for (const std::size_t size : {kMaxAfmAnswer - 1, kMaxAfmAnswer, kMaxAfmAnswer + 1}) {
    // Closing a listener leaves its socket file behind, and bind would fail on it in the next
    // round.
    std::filesystem::remove(path);
    PipeServer server(path, [size](int conn) { WriteAllTo(conn, std::string(size, 'x')); });
    std::ostringstream answer;
    EXPECT_TRUE(QueryAfmByPipe("1", answer));
    // Answers of 1048575, 1048576 and 1048577 bytes give 1048575, 1048576 and 1048576.
    EXPECT_EQ(answer.str().size(), std::min(size, kMaxAfmAnswer)) << size;
  }
}
