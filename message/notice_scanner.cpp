/*
 * Turns the notice files of a folder into texts for a presenter and removes those that are done
 * with. ScanMessages drives each pass: ReadNotice yields bounded UTF-8 text and the file's time,
 * SplitNoticeLines cuts it into lines, and NoticeCreatedLine adds the closing line. Nothing is
 * remembered between passes, so a file's presence alone decides whether it is handled again.
 */
#include "message/notice_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "foundation/codepage.h"
#include "platform/file_names.h"
#include "platform/utf8.h"

namespace {

// Drops a UTF-8 sequence that the size limit cut in two.
void TrimCutSequence(std::string& text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const unsigned char c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // The lead byte tells how long the sequence should be. If "α" (CE B1) was cut after CE, length
    // 2 exceeds back 1 and that byte is dropped; a complete "α" gives 2 against 2 and stays.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) text.resize(size - back);
    return;
  }
}

}  // namespace

std::vector<std::string> SplitNoticeLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool ReadNotice(const std::string& path, std::string& text, std::time_t& written, int* error) {
  text.clear();
  // Not blocking: a pipe that someone named "x.msg" must not stop the scan.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  struct stat st {};
  const int why = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (why != 0) {
    ::close(fd);
    if (error) *error = why;
    return false;
  }
  written = st.st_mtime;
  char buffer[8192];
  bool cut = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int why = errno;
      ::close(fd);
      if (error) *error = why;
      return false;
    }
    if (n == 0) break;
    const std::size_t room = kMaxNoticeBytes - text.size();
    text.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    // A file of exactly the limit leaves room at 0 and then reads 0 bytes, so it does not count as
    // cut; one byte more does.
    if (static_cast<std::size_t>(n) > room) {
      cut = true;
      break;
    }
  }
  ::close(fd);
  // Must come before the UTF-8 check: half a character at the end would make the whole text pass
  // for Windows-1253.
  if (cut) TrimCutSequence(text);
  if (!utf8::IsValid(text)) text = CodePageToUtf8(text, kCpWindowsGreek);
  return true;
}

std::string NoticeCreatedLine(std::time_t written) {
  struct tm local {};
  if (!::localtime_r(&written, &local)) return {};
  char line[128];
  std::snprintf(line, sizeof line, "Δημιουργήθηκε στις %02d/%02d/%04d %02d:%02d:%02d", local.tm_mday,
                local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return line;
}

void ShowMessageFile(const NoticePresenter& show, const std::string& text, const std::string& path) {
  // If the presenter throws, the delete is not reached and the notice stays.
  if (show(text)) ::unlink(path.c_str());
}

eSCANRESULT ScanMessages(const std::string& dataDir, const NoticePresenter& show) {
  std::vector<std::string> names;
  platform::FindFiles(dataDir, "*.msg", platform::FindKind::Files, names);
  for (const std::string& name : names) {
    const std::string path = dataDir + "/" + name;
    try {
      std::string content;
      std::time_t written = 0;
      if (!ReadNotice(path, content, written)) continue;  // tried again at the next scan
      std::vector<std::string> lines = SplitNoticeLines(content);
      // The whole line must match, case and spaces included.
      if (!lines.empty() && lines.front() == kCloseMarker) {
        ::unlink(path.c_str());
        return eSCANRESULT::CloseRequested;
      }
      const std::string created = NoticeCreatedLine(written);
      if (!created.empty()) {
        lines.emplace_back();
        lines.push_back(created);
      }
      std::string text;
      // Every line gets CR LF, whichever line ends the file had.
      for (const std::string& line : lines) text += line + "\r\n";
      ShowMessageFile(show, text, path);
    } catch (const std::exception&) {
      // One notice's failure never stops the others.
    }
  }
  return eSCANRESULT::Scanned;
}
