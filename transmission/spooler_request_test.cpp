/*
 * Exercises the spooler client against a real TCP peer on the loopback interface, and the byte
 * codec without any socket. The codec tests pin the header and answer layouts as literal hex; the
 * request tests then build their expected bytes and canned replies with that codec. Most start a
 * peer, run SpoolerRequest on the test thread against its port, and read what arrived only after
 * the peer's thread has been joined. A peer serves a single connection, so a second request needs
 * a new one.
 */
#include "transmission/spooler_request.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_root.h"
#include "transmission/spooler_codec.h"

namespace {

// A one-connection peer on 127.0.0.1: reads header and announced body, keeps the bytes, sends a
// canned reply (none when reply is empty).
class OneShotPeer {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname reads back. Listening starts before
  // the thread, so a client may connect as soon as the constructor returns.
  explicit OneShotPeer(std::string reply) : reply_(std::move(reply)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  // Joining comes before closing because Serve still uses the listening socket. The join waits for
  // a client: a peer that nobody connects to stays in accept.
  ~OneShotPeer() {
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // The join makes the bytes readable without a lock, and it ends only once the client has closed
  // its side, so call this after SpoolerRequest has returned.
  const std::string& Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void ReadExactly(int fd, std::size_t count) {
    char buffer[4096];
    while (count > 0) {
      // Asking for no more than count keeps bytes of the next part out of this read.
      const ssize_t n = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
      if (n <= 0) return;
      received_.append(buffer, static_cast<std::size_t>(n));
      count -= static_cast<std::size_t>(n);
    }
  }
  void Serve() {
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    ReadExactly(fd, spooler::kHeaderSize);
    // Decoding a short header would read past the received bytes; at this point received_ holds
    // nothing but the header.
    if (received_.size() == spooler::kHeaderSize) {
      const auto h = spooler::DecodeRequestHeader(reinterpret_cast<const unsigned char*>(received_.data()));
      if (h.length > 0) ReadExactly(fd, static_cast<std::size_t>(h.length));
    }
    // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a SIGPIPE
    // that would end the test process.
    if (!reply_.empty()) ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Draining until the client closes avoids closing a socket with unread bytes, which would
    // reset the connection and could cost the client its reply.
    char sink[256];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  }

  std::string reply_;
  int listen_ = -1;
  int port_ = 0;
  std::string received_;
  std::thread thread_;
};

// The unsigned loop variable keeps bytes from 0x80 up from giving a negative index: 0xff becomes
// "ff".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

TEST(SpoolerCodec, HeaderBytesAreBigEndianAndZeroPadded) {
  // Type at 0, length at 4, name at 8 over 44 bytes, time-out at 52 and the two caller values at
  // 56 and 60, 64 bytes in all. The length 0x01020304 differs in each byte, so a swapped order
  // would show.
  const spooler::RequestHeader h = spooler::EncodeRequestHeader(102, 0x01020304, "dummy", 30, -1, 7);
  const std::string bytes(reinterpret_cast<const char*>(h.data()), h.size());
  EXPECT_EQ(Hex(bytes),
            "00000066"                  // type 102
            "01020304"                  // length
            "64756d6d79000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "0000001e"                  // time-out 30
            "ffffffff"                  // caller value 1 = -1
            "00000007");
  // A name of 44 characters or more fills its field without a terminating zero.
  const std::string longName(50, 'n');
  const spooler::RequestHeader full = spooler::EncodeRequestHeader(100, 0, longName, 0, 0, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&full[8]), 44), std::string(44, 'n'));
  // Byte 52 opens the time-out, so a zero here shows that the 50-character name did not run over
  // its field.
  EXPECT_EQ(full[52], 0);
  const auto decoded = spooler::DecodeRequestHeader(h.data());
  EXPECT_EQ(decoded.type, 102);
  EXPECT_EQ(decoded.length, 0x01020304);
  EXPECT_EQ(decoded.timeout, 30);  // how long the client waits for the answer: the server answers within it
}

TEST(SpoolerCodec, AnswerFrameAndItsBound) {
  // Status, then text length, four bytes each, then the text: 4f4b is "OK", and -5 travels as
  // two's complement fffffffb.
  EXPECT_EQ(Hex(spooler::EncodeAnswer(0, "OK")), "00000000000000024f4b");
  EXPECT_EQ(Hex(spooler::EncodeAnswer(-5, "")), "fffffffb00000000");
  // Never more than the frame, whatever the text.
  EXPECT_EQ(spooler::EncodeAnswer(0, std::string(9000, 'x')).size(), spooler::kAnswerFrameSize);

  int status = 100133;
  // Text at the limit passes untouched; one character more replaces both the status and the text.
  std::string text(spooler::kMaxAnswerText, 'k');
  EXPECT_TRUE(spooler::FitAnswer(status, text));
  EXPECT_EQ(status, 100133);
  text += 'k';
  EXPECT_FALSE(spooler::FitAnswer(status, text));
  EXPECT_EQ(status, spooler::kStatusNoSpace);
  EXPECT_EQ(text, "Error no space");
}

TEST(SpoolerCodec, WireTypesAndSpecialBodies) {
  EXPECT_EQ(spooler::WireType(1), 2);
  EXPECT_EQ(spooler::WireType(2), 3);
  EXPECT_EQ(spooler::WireType(0), 0);
  EXPECT_EQ(spooler::WireType(-4), 0);
  EXPECT_EQ(spooler::WireType(102), 102);
  struct Case {
    const char* text;
    int wire;
    bool special;
    int type;
    int length;
  } cases[] = {
      {"ISSUE_Z", 5, true, 12, 1},         {"QRCODE", 5, true, 30, 1},
      {"QUERY_ALL", 5, true, 11, 0},       {"QUERY_SEIRA", 5, true, 14, 0},
      {"QUERY_VERSION", 5, true, 4096, 0}, {"anything", 8000, true, 8000, 0},
      {"anything", 8002, true, 8002, 0},   {"a-file.txt", 101, false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto s = spooler::SpecialBody(c.text, c.wire);
    EXPECT_EQ(s.special, c.special) << c.text;
    if (!c.special) continue;
    EXPECT_EQ(s.type, c.type) << c.text;
    EXPECT_EQ(s.length, c.length) << c.text;
    EXPECT_EQ(s.body, c.length ? "X" : "") << c.text;
  }
}

TEST(SpoolerRequest, SendsGoldenBytesAndReadsTheAnswer) {
  OneShotPeer peer(spooler::EncodeAnswer(0, "OK"));
  char answer[16];
  // Goes in as the buffer's capacity and comes out as the length of the answer.
  int length = sizeof answer;
  EXPECT_EQ(SpoolerRequest(3, 4, "dummy", peer.Host(), " ", 1, answer, &length, 5, 100), 0);
  EXPECT_EQ(std::string(answer, static_cast<std::size_t>(length)), "OK");
  const spooler::RequestHeader golden = spooler::EncodeRequestHeader(100, 1, "dummy", 5, 3, 4);
  EXPECT_EQ(Hex(peer.Received()), Hex(std::string(golden.begin(), golden.end()) + " "));
}

TEST(SpoolerRequest, AnswerExactlyAtCapacityFitsAndOneMoreIsRefused) {
  const std::string text(100, 'a');
  {
    OneShotPeer peer(spooler::EncodeAnswer(0, text));
    std::string answer(100, '\0');
    int length = 100;
    EXPECT_EQ(SpoolerRequest(0, 0, "n", peer.Host(), "k", 1, answer.data(), &length, 5, 102), 0);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(answer, text);
  }
  {
    OneShotPeer peer(spooler::EncodeAnswer(0, text + "b"));
    std::string answer(100, '\0');
    int length = 100;
    EXPECT_EQ(SpoolerRequest(0, 0, "n", peer.Host(), "k", 1, answer.data(), &length, 5, 102), kSpoolAnswerTooLong);
    EXPECT_EQ(length, 101);  // the announced length is left in the cell
  }
}

TEST(SpoolerRequest, BangNameSendsTheWordAndReadsNoAnswer) {
  OneShotPeer peer("");
  int length = 0;
  // The leading "!" is cut from the name in the header and makes the client return without reading
  // a reply.
  EXPECT_EQ(SpoolerRequest(0, 0, "!word", peer.Host(), "k", 1, nullptr, &length, 5, 102), kSpoolNoAnswerWanted);
  const std::string& got = peer.Received();
  ASSERT_GE(got.size(), spooler::kHeaderSize);
  EXPECT_EQ(std::string(got.data() + 8, 4), "word");
  EXPECT_EQ(got[12], '\0');
}

TEST(SpoolerRequest, BodyOverOnePieceGoesWholeAndFromAFile) {
  std::string body(5000, 'z');
  // A repeating alphabet rather than one letter makes a lost or repeated piece visible.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  {
    OneShotPeer peer(spooler::EncodeAnswer(0, ""));
    int length = 8;
    char answer[8];
    EXPECT_EQ(SpoolerRequest(0, 0, "n", peer.Host(), body.data(), static_cast<int>(body.size()), answer, &length,
                             5, 101),
              0);
    EXPECT_EQ(peer.Received().substr(spooler::kHeaderSize), body);
  }
  TempRoot root;
  const std::string path = root.Path() + "/body.xml";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // request reads it.
  std::ofstream(path, std::ios::binary) << body;
  {
    OneShotPeer peer(spooler::EncodeAnswer(0, "done"));
    const std::string answerPath = root.Path() + "/answer.txt";
    int length = 0;  // capacity 0: the answer goes to the file
    // Body length 0 makes the body argument a file path.
    EXPECT_EQ(SpoolerRequest(0, 0, "n", peer.Host(), path.c_str(), 0, const_cast<char*>(answerPath.c_str()),
                             &length, 5, 101),
              0);
    EXPECT_EQ(peer.Received().substr(spooler::kHeaderSize), body);
    std::ifstream in(answerPath, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "done");
  }
  // Nothing is expected to listen on port 1; the refused connection is reported although the body
  // file is missing as well.
  EXPECT_EQ(SpoolerRequest(0, 0, "n", "127.0.0.1:1", (root.Path() + "/none").c_str(), 0, nullptr, nullptr, 5, 101),
            kSpoolConnectBase + ECONNREFUSED);
}

TEST(SpoolerRequest, ClientFailures) {
  EXPECT_EQ(SpoolerRequest(0, 0, "n", std::string(256, 'h'), "k", 1, nullptr, nullptr, 1, 102), kSpoolNoHost);
  EXPECT_EQ(SpoolerRequest(0, 0, "n", "no-such-host.invalid:1", "k", 1, nullptr, nullptr, 1, 102), kSpoolUnknownHost);
  {
    // The explicit length is needed: the literal alone would end at its first zero and the peer
    // would send nothing.
    OneShotPeer peer(std::string("\0\0", 2));  // fewer than 8 answer bytes
    char answer[8];
    int length = 8;
    EXPECT_EQ(SpoolerRequest(0, 0, "n", peer.Host(), "k", 1, answer, &length, 5, 102), kSpoolNoAnswerHeader);
  }
  {
    // The header still announces 6 bytes, but 4 arrive.
    std::string cut = spooler::EncodeAnswer(0, "abcdef");
    cut.resize(cut.size() - 2);
    OneShotPeer peer(cut);
    char answer[8];
    int length = 8;
    EXPECT_EQ(SpoolerRequest(0, 0, "n", peer.Host(), "k", 1, answer, &length, 5, 102), kSpoolShortAnswer);
  }
  {
    OneShotPeer peer(spooler::EncodeAnswer(-42, "x"));
    char answer[8];
    int length = 8;
    EXPECT_EQ(SpoolerRequest(0, 0, "n", peer.Host(), "k", 1, answer, &length, 5, 102), -42);
  }
  int port = 0;
  EXPECT_EQ(SplitHostPort("127.0.0.1", port).value(), "127.0.0.1");
  EXPECT_EQ(port, 20100);
  EXPECT_EQ(SplitHostPort("host:20104", port).value(), "host");
  EXPECT_EQ(port, 20104);
  SplitHostPort("host:abc", port);
  EXPECT_EQ(port, 0);
  // The number wraps at 16 bits: 65537 - 65536 = 1.
  SplitHostPort("host:65537", port);
  EXPECT_EQ(port, 1);
}

TEST(SpoolerRequest, MarkAnswerParsesInAnyOrder) {
  // Lines may end in CRLF, LF or nothing; the lower-case key is not taken, and of two MARK lines
  // the later wins.
  const std::string text = "URL:x\r\nMARK:1\r\nAUTHCODE:a\nRETUID:u\r\nmark:ignored";
  const cOSTRELRET r(text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(r.Mark, "1");
  EXPECT_EQ(r.QrUrl, "x");
  EXPECT_EQ(r.Uid, "u");
  EXPECT_EQ(r.AuthCode, "a");
  const std::string later = "MARK:1\nMARK:2\nURL:";
  const cOSTRELRET second(later.data(), static_cast<int>(later.size()));
  EXPECT_EQ(second.Mark, "2");
  EXPECT_EQ(second.QrUrl, "");
}
