/*
 * Turns a device error into a log line, a page on up to two printers and three bytes on a serial
 * port. RaiseDeviceAlarm drives it: it looks the text up in the environment's alarm table to see
 * whether a page is due, prints through PrintAlarmPage, records the times, then opens, configures,
 * writes and closes the port. Port, printer and clock sit in one shared AlarmDevices, where the
 * setters can put replacements. Where both locks are needed, the table's AlarmLock is taken first
 * and the devices' lock inside it.
 */
#include "printconv/alarm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "foundation/scratch_folder.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/child_process.h"
#include "platform/file_io.h"
#include "printconv/out_file.h"

namespace {

// The position is the error code, so a text inserted in the middle would shift all later codes.
// Entry 0 only fills its place; the last code is 37.
constexpr std::string_view kDeviceErrors[] = {
    "",
    "Wrong number of fields",
    "Field too long",
    "Field too small",
    "Field fixed size mismatch",
    "Field range or type check failed",
    "Bad request code",
    "Unknown error",
    "Unknown error",
    "Printing type bad",
    "Cannot execute with day open",
    "RTC programming requires jumper",
    "RTC date or time invalid",
    "No records in fiscal period",
    "Device is busy in another task",
    "No more header records allowed",
    "Cannot execute with block open",
    "Block not open",
    "Bad data stream",
    "Bad signature field",
    "Z closure time limit",
    "Z closure not found",
    "Z closure record bad",
    "User browsing in progress",
    "Signature daily limit reached",
    "ΤΕΛΟΣ ΧΑΡΤΙΟΥ",
    "Printer is offline",
    "Fiscal unit is offline",
    "Fatal hardware error",
    "Fiscal unit is full",
    "No data passed for signature",
    "Signature does not exist",
    "Battery fault detected",
    "Recovery in progress",
    "Recovery only after CMOS reset",
    "Real-Time Clock needs programming",
    "Z closure date warning",
    "Bad character in stream",
};

class cSerialPort : public cAlarmPort {
 public:
  ~cSerialPort() override { Close(); }
  int Open(const std::string& device) override {
    // O_NOCTTY keeps the device from becoming the controlling terminal; O_CLOEXEC keeps the
    // descriptor out of programs started later, such as lp.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return errno;
    // The lock is advisory: it keeps out only programs that also use flock. With LOCK_NB a port
    // held elsewhere fails at once instead of delaying the alarm.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, since closing may change errno.
      const int error = errno;
      Close();
      return error;
    }
    return 0;
  }
  // Collects everything in tio and applies it in the last step, so refused settings leave the
  // device as it was. "9600,e,7,2" gives B9600, PARENB, CS7 and CSTOPB. Empty settings keep the
  // speed and stop bits, though raw mode still sets eight bits without parity.
  int Configure(const std::string& settings) override {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return errno;
    ::cfmakeraw(&tio);
    if (!settings.empty()) {
      const cANSISTRSPLIT parts(settings, ",", 4);
      const long baud = std::atol(parts.Item(0).c_str());
      const speed_t speed = baud == 1200 ? B1200 : baud == 2400 ? B2400 : baud == 4800 ? B4800
                          : baud == 9600 ? B9600 : baud == 19200 ? B19200 : baud == 38400 ? B38400
                          : baud == 57600 ? B57600 : baud == 115200 ? B115200 : B0;
      // B0 marks a speed outside the list; passed on to termios it would mean hanging up the line.
      if (speed == B0) return EINVAL;
      ::cfsetispeed(&tio, speed);
      ::cfsetospeed(&tio, speed);
      const std::string parity = parts.Item(1);
      // The fields below only add bits, so the old ones must go first: CS7 ORed onto the CS8 of
      // raw mode would still be CS8.
      tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CSIZE);
      if (parity == "e" || parity == "E") tio.c_cflag |= PARENB;
      else if (parity == "o" || parity == "O") tio.c_cflag |= PARENB | PARODD;
      else if (!parity.empty() && parity != "n" && parity != "N") return EINVAL;
      // An empty field means 8; text that is no number becomes 0 and is refused.
      const int bits = parts.Item(2).empty() ? 8 : std::atoi(parts.Item(2).c_str());
      if (bits < 5 || bits > 8) return EINVAL;
      tio.c_cflag |= bits == 5 ? CS5 : bits == 6 ? CS6 : bits == 7 ? CS7 : CS8;
      if (parts.Item(3) == "2") tio.c_cflag |= CSTOPB;
    }
    // CLOCAL ignores the modem control lines, so a device without a carrier signal can still be
    // written to.
    tio.c_cflag |= CLOCAL | CREAD;
    return ::tcsetattr(fd_, TCSANOW, &tio) == 0 ? 0 : errno;
  }
  int Write(std::string_view bytes) override {
    int error = 0;
    return WriteAll(fd_, bytes, &error) ? 0 : error;
  }
  // May be called repeatedly: the -1 turns a second call, such as the destructor's, into a no-op.
  // Closing also gives up the lock.
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class cSystemPrinter : public cAlarmPrinter {
 public:
  bool PrintPage(const std::string& printer, const std::vector<std::string>& lines, std::string& error) override {
    // The page is written by name: in a private folder, where no other account can plant a link at it.
    cSCRATCHDIR scratch;
    // Declared after the folder, so it is destroyed before it.
    const cDELFILE file(scratch.NewFile("txt"));
    if (file.Path().empty()) {
      error = "no temporary file";
      return false;
    }
    std::string page;
    for (const std::string& line : lines) page += line + "\n";
    if (!WriteNewFile(file.Path(), page + "\f")) {
      error = "cannot write " + file.Path() + ": " + std::strerror(errno);
      return false;
    }
    // An argument vector: a printer name from the settings cannot add arguments or options.
    platform::SpawnRequest request;
    request.argv = {"lp", "-d", printer, file.Path()};
    std::string out, err;
    int exitCode = 0, startError = 0;
    // False covers both an lp that did not start and one that ran out of time; an lp that ran but
    // refused the job shows in the exit code below.
    if (!platform::RunAndCapture(request, kPrintLimitMs, out, err, exitCode, &startError)) {
      error = startError == ETIMEDOUT ? "lp did not end within " + std::to_string(kPrintLimitMs / 1000) + " s"
                                      : "cannot start lp: " + std::string(std::strerror(startError));
      return false;
    }
    if (exitCode != 0) {
      error = "lp ended with " + std::to_string(exitCode) + (err.empty() ? "" : ": " + std::string(Trim(err)));
      return false;
    }
    return true;
  }

 private:
  // Also bounds how long one page keeps the locks, since RaiseDeviceAlarm waits for lp while
  // holding them.
  static constexpr int kPrintLimitMs = 30000;
};

// The lock covers the use of the members as well as their replacement. A null port or printer is
// made at the next use; a null clock means the system clock.
struct AlarmDevices {
  std::mutex lock;
  std::unique_ptr<cAlarmPort> port;
  std::unique_ptr<cAlarmPrinter> printer;
  std::function<double()> clock;
};

AlarmDevices& Devices() {
  static AlarmDevices devices;
  return devices;
}

// Seconds since 1970, with fractions. Takes the devices' lock, which is not recursive, so a caller
// must not hold it already.
double Now() {
  std::lock_guard<std::mutex> guard(Devices().lock);
  if (Devices().clock) return Devices().clock();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::unique_ptr<cAlarmPort> MakeSerialPort() { return std::make_unique<cSerialPort>(); }
std::unique_ptr<cAlarmPrinter> MakeSystemPrinter() { return std::make_unique<cSystemPrinter>(); }

void SetAlarmPort(std::unique_ptr<cAlarmPort> port) {
  std::lock_guard<std::mutex> guard(Devices().lock);
  Devices().port = std::move(port);
}
void SetAlarmPrinter(std::unique_ptr<cAlarmPrinter> printer) {
  std::lock_guard<std::mutex> guard(Devices().lock);
  Devices().printer = std::move(printer);
}
void SetAlarmClock(std::function<double()> clock) {
  std::lock_guard<std::mutex> guard(Devices().lock);
  Devices().clock = std::move(clock);
}

std::string_view DeviceErrorText(int code) {
  if (code > 0 && code < static_cast<int>(std::size(kDeviceErrors))) return kDeviceErrors[code];
  return "Unknown error";
}

std::vector<std::string> AlarmPageLines(const std::string& text) {
  const std::time_t now = static_cast<std::time_t>(Now());
  std::tm local{};
  localtime_r(&now, &local);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return {date, "ΠΡΟΣΟΧΗ!!!", "ΠΡΟΒΛΗΜΑ ΣΤΗΝ ΕΦΑΡΜΟΓΗ DUNMARK:", text, "ΕΝΗΜΕΡΩΣΤΕ ΤΟ ΤΕΧΝΙΚΟ ΤΜΗΜΑ ΙΤ",
          "www.corvantis.example"};
}

void PrintAlarmPage(const std::string& printer, const std::string& text) {
  // Built before the lock is taken, because AlarmPageLines calls Now, which takes the same lock.
  const std::vector<std::string> lines = AlarmPageLines(text);
  std::string error;
  bool ok = false;
  {
    std::lock_guard<std::mutex> guard(Devices().lock);
    if (!Devices().printer) Devices().printer = MakeSystemPrinter();
    ok = Devices().printer->PrintPage(printer, lines, error);
  }
  if (!ok) WriteLog("PrintAlarmPage(" + LogSafe(printer) + ") error: " + error);
}

void InstallDeviceAlarm() { SetAlarmHandler(&RaiseDeviceAlarm); }

// The device's error text becomes part of the table key: "paper out" with 25 and with 26 are two
// alarms, each with its own interval.
void RaiseDeviceAlarm(const std::string& source, const std::string& alarm, int deviceError, long requestId) {
  std::string text = alarm;
  if (deviceError > 0) text += " error " + std::to_string(deviceError) + ": " + std::string(DeviceErrorText(deviceError));
  WriteLogId(requestId, "ALARM: " + text);
  cCONVTABLES& env = Env().Conv;
  {
    // Held until the entry is updated, so two threads raising the same text cannot both find the
    // page due.
    std::lock_guard<std::mutex> guard(env.AlarmLock);
    const double now = Now();
    const auto it = env.Alarms.find(text);
    // A text not seen before counts as printed at 0, which makes its first page due at once.
    double lastPrinted = it == env.Alarms.end() ? 0.0 : it->second.LastPrinted;
    // An interval of 0 turns pages off. With 60, a page printed at second 1000 is followed by the
    // next at 1060 at the earliest.
    if (env.AlarmInterval > 0 && now - lastPrinted >= env.AlarmInterval) {
      if (!env.AlarmPrinter1.empty()) PrintAlarmPage(env.AlarmPrinter1, text);
      if (!env.AlarmPrinter2.empty()) PrintAlarmPage(env.AlarmPrinter2, text);
      // Set even when printing failed or no printer is named, so a broken printer is not tried
      // again before the interval has passed.
      lastPrinted = now;
    }
    cALARMTIME& entry = env.Alarms[text];
    entry.Source = source;
    entry.LastRaised = now;
    entry.LastPrinted = lastPrinted;
    env.AlarmRaised = true;
  }
  // The interval does not apply from here on: the bytes go out at every alarm.
  if (env.AlarmPort.empty()) return;
  // Held from open to close, so alarms of several threads do not mix on the port and SetAlarmPort
  // cannot destroy it during use.
  std::lock_guard<std::mutex> guard(Devices().lock);
  if (!Devices().port) Devices().port = MakeSerialPort();
  cAlarmPort& port = *Devices().port;
  if (const int error = port.Open(env.AlarmPort); error != 0) {
    WriteLogId(requestId, "Could not open " + env.AlarmPort + ", error " + std::to_string(error));
    return;
  }
  if (const int error = port.Configure(env.AlarmPortSettings); error != 0) {
    WriteLogId(requestId, "BuildCommDCB() error " + std::to_string(error));
    port.Close();
    return;
  }
  if (const int error = port.Write(std::string_view("\xFF\x01\x01", 3)); error != 0)
    WriteLogId(requestId, "WriteFile(" + env.AlarmPort + ") error " + std::to_string(error));
  port.Close();
}
