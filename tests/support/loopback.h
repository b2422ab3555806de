#pragma once
// Plain TCP exchanges with a server on 127.0.0.1, for tests of what goes over the wire.
#include <string>
#include <vector>

// A connected socket (from the given local IPv4 address when one is named), or -1; a named address that
// cannot be bound gives -2.
int ConnectLoopback(int port, const char* from = nullptr);
// Everything the peer sends until it closes, or until limitMs has passed.
std::string ReadUntilClosed(int sock, int limitMs = 10000);
// Connects, sends the bytes, reads until the peer closes, closes: the bytes received, "<no connection>",
// or "<no bind>" when the local address could not be used.
std::string LoopbackExchange(int port, const std::string& bytes, const char* from = nullptr);

// The same over this machine's IPv6 loopback, ::1.
std::string Loopback6Exchange(int port, const std::string& bytes);

// A GET with libcurl, as a browser or a script sends it (no proxy): the status, the header lines as
// received and the body; ok false when no answer came.
struct sHTTPREPLY {
  bool ok = false;
  long status = 0;
  std::string head;
  std::string body;
};
// headers: further request header lines ("Name: value").
sHTTPREPLY CurlGet(const std::string& url, const std::vector<std::string>& headers = {});
// The text percent-encoded for a URL.
std::string UrlEscape(const std::string& text);
// A port on 127.0.0.1 that nothing listened on a moment ago and that no other test process of the machine
// is given while this one lives (0 when none is left).
int FreeLoopbackPort();
