#include "foundation/daily_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/case_fold.h"
#include "foundation/environ.h"
#include "foundation/local_time.h"
#include "foundation/log_appender.h"
#include "foundation/string_helpers.h"
#include "foundation/utf8.h"
#include "platform/platform_log.h"
#include "platform/special_folders.h"

namespace {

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

// Set while a clock seam is in place, so that the common case reads the clock without a lock.
std::atomic<bool> gClockReplaced{false};

std::chrono::system_clock::time_point Now() {
  if (!gClockReplaced.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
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
  if (utf8::IsValid(out)) return out;
  // A raw byte of a damaged name would make the whole file binary to text tools: write it as \xNN.
  std::string escaped;
  escaped.reserve(out.size() + 16);
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t start = pos;
    if (utf8::Decode(out, pos) == utf8::kInvalid && pos - start == 1) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(out[start]));
      escaped += hex;
    } else {
      escaped.append(out, start, pos - start);
    }
  }
  return escaped;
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

namespace {
// Made before main: a child forked while another thread was still making it would wait for it for good.
[[maybe_unused]] const char gLetterReady = ProgramLetter();
}  // namespace

void SetLogClock(LogClock clock) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  ClockSeam() = std::move(clock);
  gClockReplaced.store(static_cast<bool>(ClockSeam()), std::memory_order_release);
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
  const sLOCALSTAMP t = LocalStamp(Now());
  char name[64];
  std::snprintf(name, sizeof(name), "xlog%04d%02d%02d.txt", t.year, t.month, t.day);
  FileName = folder + "/" + name;
  char prefix[96];
  std::snprintf(prefix, sizeof(prefix), "%ld %04u-%02u-%02u %02u:%02u:%02u.%03u %c ", requestId,
                static_cast<unsigned>(t.year), static_cast<unsigned>(t.month), static_cast<unsigned>(t.day),
                static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second),
                static_cast<unsigned>(t.millisecond), letter);
  Prefix = prefix;
}

bool cTEXTLOG::Write(const std::string& text) const {
  // Every writer of the file, in every program, takes the same 8-byte lock, so lines never interleave.
  const std::string failure = cLOGAPPENDER::Process().Append(FileName, Prefix + text + "\r\n");
  if (failure.empty()) return true;
  WriteEventLog(failure);
  // The line itself goes where the operator of a tool or a service unit still looks (a full disk
  // takes the log file and often the system log with it).
  std::fprintf(stderr, "%s%s\n", Prefix.c_str(), text.c_str());
  return false;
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

void WriteLogNoting(const std::string& text,
                    const std::function<void(const std::string& file, long long size, const std::string& written)>& before) {
  const std::string cleaned = CleanLogText(text.c_str());
  if (cENVIRON::Current() == nullptr) {
    before(std::string(), 0, cleaned);
    WriteCleanLine(0, cleaned, true);
    return;
  }
  // One logger for the size and the line: a line written just after midnight still goes to the file noted.
  const cLOGGER logger(0, ProgramLetter());
  struct stat st {};
  before(logger.FileName, ::stat(logger.FileName.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0LL, cleaned);
  logger.Write(cleaned);
  logger.NodeJsLog(cleaned);
}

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
