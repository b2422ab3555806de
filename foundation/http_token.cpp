/*
 * Keeps a shared secret text in one file and compares offered texts with it. HttpTokenOrMake reads
 * the file first and, if that gives nothing, generates random hex, puts it in place and reads it
 * back. Failures along the way come out as an empty string, which HttpTokenMatches refuses.
 */
#include "foundation/http_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/special_folders.h"

namespace {

constexpr mode_t kTokenMode = 0640;
// Gives 48 hex characters, 49 bytes in the file with the newline, well within kMaxTokenFile.
constexpr std::size_t kTokenBytes = 24;
constexpr std::size_t kMaxTokenFile = 256;

std::string RandomHex(std::size_t bytes) {
  // Caps the bytes argument at 64.
  unsigned char raw[64];
  std::size_t got = 0;
  while (got < bytes) {
    // May return fewer bytes than asked, hence the loop.
    const ssize_t n = ::getrandom(raw + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    // High half first: byte 0xA7 becomes "a7".
    text += kHex[raw[i] >> 4];
    text += kHex[raw[i] & 15];
  }
  return text;
}

}  // namespace

std::string HttpTokenPath() { return platform::ConfigRoot() + "/http.token"; }

std::string ReadHttpToken() {
  const int fd = platform::OpenInstallationFile(HttpTokenPath(), O_RDONLY, 0);
  if (fd < 0) return {};
  char buffer[kMaxTokenFile];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  std::string token(buffer, static_cast<std::size_t>(n));
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  return token;
}

std::string HttpTokenOrMake() {
  std::string token = ReadHttpToken();
  if (!token.empty()) return token;
  int e = 0;
  if (!platform::MakeFolders(platform::ConfigRoot(), &e)) return {};
  const std::string made = RandomHex(kTokenBytes);
  if (made.empty()) return {};
  // Written whole under another name and renamed in: no reader meets it half written, and a file that a
  // crash left empty is replaced. Of two programs making it at once, the last one's stands for both.
  if (!platform::ReplaceInstallationFile(HttpTokenPath(), made + "\n", kTokenMode, &e)) return {};
  // Read back rather than returning made, since another program may have replaced the file
  // meanwhile.
  return ReadHttpToken();
}

bool HttpTokenMatches(std::string_view offered, std::string_view token) {
  if (token.empty() || offered.size() != token.size()) return false;
  unsigned char difference = 0;
  // Gathers differing bits without leaving early: '1' against '3' leaves 2, which later equal
  // characters cannot clear.
  for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(offered[i] ^ token[i]);
  return difference == 0;
}
