#pragma once
// The client of the binary request protocol: one request and at most one answer over a fresh TCP
// connection, and the parser of a mark answer. No log: every failure is told by the result alone.
#include <optional>
#include <string>

// Results of SpoolerRequest besides the answer's status.
enum : int {
  kSpoolNoHost = -1,
  kSpoolNoSocket = -2,
  kSpoolUnknownHost = -3,
  kSpoolNoBodyFile = -5,
  kSpoolBodyFileOpen = -6,
  kSpoolSendFailed = -7,
  kSpoolNoAnswerHeader = -8,
  kSpoolShortAnswer = -9,
  kSpoolAnswerTooLong = -10,
  kSpoolNoAnswerWanted = -11,
  kSpoolAnswerFileCreate = -13,
  kSpoolAnswerFileWrite = -16,
  kSpoolConnectBase = 200000,
};

// One exchange. host is "name" or "a.b.c.d", optionally ":port" (20100 without). A name starting with "!"
// goes out without it and no answer is read. With bodyLength 0 the body is a text naming a special
// request or a file. answerLength holds the answer buffer's capacity on entry (0: answer is the path of
// a file to write the text to; no cell counts as 0) and gets the answer's length. timeout in seconds,
// 0 waits without limit. The result is the answer's status or a negative client error.
int SpoolerRequest(int value1, int value2, const std::string& name, const std::string& host, const char* body,
                   int bodyLength, char* answer, int* answerLength, int timeout, int type);

// The host name before the first ":"; port gets the number after it cut to 16 bits (20100 without one).
// None when the text has 256 characters or more.
std::optional<std::string> SplitHostPort(const std::string& host, int& port);

// A connected socket, or -2 (no socket), -3 (unknown host), 200000 + errno (connect failed).
int ConnectToHost(const std::string& host, int port);

// One send after checking the socket is healthy and writable; -1 on failure, -2 on time-out.
int x_send(int sock, const char* bytes, int count, int flags, int timeout);
// One receive after waiting for data; 0 when the peer closed, -2 on time-out, other negatives on failure.
int x_recv(int sock, char* buffer, int size, int flags, int timeout);

int swin_spooler(int sock, int value1, int value2, const std::string& name, const char* body, int bodyLength,
                 char* answer, int* answerLength, int timeout, int type, bool noAnswer);
int get_z_reply(int sock, char* answer, int* answerLength, int timeout);

// The four values of a mark answer; each empty when its line is missing.
struct cOSTRELRET {
  cOSTRELRET(const char* text, int length);
  std::string Mark, QrUrl, Uid, AuthCode;
};
