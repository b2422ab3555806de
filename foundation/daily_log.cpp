#include "foundation/daily_log.h"

#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/case_fold.h"
#include "foundation/environ.h"
#include "foundation/file_ex.h"
#include "foundation/string_helpers.h"
#include "platform/platform_log.h"
#include "platform/special_folders.h"

namespace {

constexpr int kLockRetries = 3000;

std::mutex& SeamMutex() {
  static std::mutex m;
  return m;
}
LogClock& ClockSeam() {
  static LogClock clock;
  return clock;
}
std::function<void(const std::string&)>& EventLogSeam() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
platform::WindowHandle& MainWindowSeam() {
  static platform::WindowHandle window;
  return window;
}

std::chrono::system_clock::time_point Now() {
  std::lock_guard<std::mutex> lock(SeamMutex());
  return ClockSeam() ? ClockSeam()() : std::chrono::system_clock::now();
}

std::string ExecutableName() {
  const std::string path = platform::ProgramPath();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void WriteCleanLine(long requestId, const std::string& cleaned, bool queue) {
  const cLOGGER logger(requestId, ProgramLetter());
  cENVIRON* env = cENVIRON::Current();
  if (env == nullptr) {
    // No environment yet (a test, or code running before the program built it): standard error.
    std::fprintf(stderr, "%s%s\n", logger.Prefix.c_str(), cleaned.c_str());
    return;
  }
  logger.Write(cleaned);
  if (queue) logger.NodeJsLog(cleaned);
}

}  // namespace

std::string CleanLogText(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

char ProgramLetterFor(const std::string& fileName) {
  std::string name = fileName;
  if (name.size() > 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".exe")) {
    name.resize(name.size() - 4);
  }
  if (EqualsNoCase(name, "Hollarth")) return 'R';
  if (fileName.size() >= 4 && EqualsNoCase(std::string_view(fileName).substr(0, 3), "Tax")) {
    const unsigned char c = static_cast<unsigned char>(fileName[3]);
    return static_cast<char>(c < 0x80 ? std::toupper(c) : c);
  }
  if (EqualsNoCase(name, "ostrel")) return 'M';
  if (EqualsNoCase(name, "quillon")) return 'N';
  if (EqualsNoCase(name, "brindle")) return 'X';
  return '?';
}

char ProgramLetter() {
  static const char letter = [] {
    const std::string name = ExecutableName();
    return name.empty() ? '?' : ProgramLetterFor(name);
  }();
  return letter;
}

void SetLogClock(LogClock clock) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  ClockSeam() = std::move(clock);
}

void SetEventLogHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  EventLogSeam() = std::move(hook);
}

void SetLogMainWindow(const platform::WindowHandle& window) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  MainWindowSeam() = window;
}

void WriteEventLog(const std::string& text) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(SeamMutex());
    hook = EventLogSeam();
  }
  if (hook) {
    hook(text);
    return;
  }
  static const std::string ident = [] {
    const std::string name = ExecutableName();
    return name.empty() ? std::string("quenbrook") : name;
  }();
  openlog(ident.c_str(), LOG_PID, LOG_USER);
  syslog(LOG_INFO, "%s", text.c_str());
}

void cTEXTLOG::Init(const std::string& folder, long requestId, char letter) {
  Letter = letter;
  const auto now = Now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm {};
  localtime_r(&seconds, &tm);
  char name[64];
  std::snprintf(name, sizeof(name), "xlog%04d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  FileName = folder + "/" + name;
  char prefix[96];
  std::snprintf(prefix, sizeof(prefix), "%ld %04u-%02u-%02u %02u:%02u:%02u.%03u %c ", requestId,
                static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec),
                static_cast<unsigned>(ms < 0 ? ms + 1000 : ms), letter);
  Prefix = prefix;
}

bool cTEXTLOG::Write(const std::string& text) const {
  cFILEEX file(FileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (file.IsInvalid()) {
    WriteEventLog("Failed to open XLogbook, error " + std::to_string(file.LastError()));
    return false;
  }
  // Every writer of the file, in every program, takes this same 8-byte range, so lines never interleave.
  if (!file.Lock(8, kLockRetries)) {
    WriteEventLog("Failed to lock XLogbook, error " + std::to_string(file.LastError()));
    return false;
  }
  if (!file.Seek(0, FILE_END)) {
    WriteEventLog("Failed to move inside XLogbook, error " + std::to_string(file.LastError()));
    return false;
  }
  const std::string line = Prefix + text + "\r\n";
  if (!file.Write(line.data(), static_cast<uint32_t>(line.size()))) {
    WriteEventLog("Faile to update XLogbook, error " + std::to_string(file.LastError()));
    return false;
  }
  return true;  // closing the file releases the lock
}

cLOGGER::cLOGGER(long requestId, char letter) {
  cENVIRON* env = cENVIRON::Current();
  Init(env ? env->DataDir : std::string(), requestId, letter);
}

void cLOGGER::NodeJsLog(const std::string& text) const {
  cENVIRON* env = cENVIRON::Current();
  if (env == nullptr || env->LogPort.load() <= 0) return;
  env->LogQueue.Append(Prefix + text);
}

void WriteLogLine(long requestId, const char* text) {
  WriteCleanLine(requestId, CleanLogText(text), true);
  if (text != nullptr && std::strstr(text, "EAccessViolation") != nullptr) {
    platform::WindowHandle window;
    {
      std::lock_guard<std::mutex> lock(SeamMutex());
      window = MainWindowSeam();
    }
    if (window) {
      platform::WindowMessage message;
      message.message = platform::WM_APP + 3;
      message.wParam = 17;
      platform::PostWindowMessage(window, message);
    }
  }
}

void WriteLogLocal(const std::string& text) { WriteCleanLine(0, CleanLogText(text.c_str()), false); }

void WriteLog(const std::string& text) { WriteLogLine(0, text.c_str()); }

namespace {

// What platform code reports goes to the daily log as well, from the start of the program.
const bool kPlatformLogTaken = (platform::SetPlatformLogSink([](const std::string& line) { WriteLog(line); }), true);

}  // namespace
void WriteLogText(const char* text) { WriteLogLine(0, text); }
void WriteLogStream(const std::ostringstream& stream) { WriteLogLine(0, stream.str().c_str()); }
void WriteLogId(long requestId, const std::string& text) { WriteLogLine(requestId, text.c_str()); }
void WriteLogStreamId(long requestId, const std::ostringstream& stream) {
  WriteLogLine(requestId, stream.str().c_str());
}
void LogWinError(const std::string& text, int errorCode) {
  const std::string line = text + " error " + std::to_string(errorCode) + ": " + SystemErrorText(errorCode);
  WriteLogLine(0, line.c_str());
}
