#pragma once
// The device-error alarm of the companion spooler's processes: a log line, an alarm page on up to two
// printers at most once per alarm text within the repeat interval, and three bytes to a serial port where
// an alarm device hangs. Settings and the alarm table live in the environment (Env().Conv.Alarm...).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The serial port the alarm bytes go to. Each step answers 0 or the system error code.
class cAlarmPort {
 public:
  virtual ~cAlarmPort() = default;
  virtual int Open(const std::string& device) = 0;         // an existing device, read-write, not shared
  virtual int Configure(const std::string& settings) = 0;  // "9600,n,8,1"; empty keeps the device's own
  virtual int Write(std::string_view bytes) = 0;
  virtual void Close() = 0;
};

// The printers the alarm page goes to. False with the reason when the page could not be printed.
class cAlarmPrinter {
 public:
  virtual ~cAlarmPrinter() = default;
  virtual bool PrintPage(const std::string& printer, const std::vector<std::string>& lines, std::string& error) = 0;
};

// A termios serial port (the default).
std::unique_ptr<cAlarmPort> MakeSerialPort();
// Prints a page as plain text through the system's print command ("lp -d printer").
std::unique_ptr<cAlarmPrinter> MakeSystemPrinter();

// Replaces the port, the printer or the clock (seconds) the alarm uses; null restores the default.
void SetAlarmPort(std::unique_ptr<cAlarmPort> port);
void SetAlarmPrinter(std::unique_ptr<cAlarmPrinter> printer);
void SetAlarmClock(std::function<double()> clock);

// The text of a fiscal-device error code ("Unknown error" for codes without one).
std::string_view DeviceErrorText(int code);
// The lines of an alarm page: date and time, the warning, the alarm text, the request to call support.
std::vector<std::string> AlarmPageLines(const std::string& text);
// Prints one alarm page on the named printer; failures are logged.
void PrintAlarmPage(const std::string& printer, const std::string& text);
// Raises the alarm (see above); never throws. Device error codes above 0 add the device's error text.
void RaiseDeviceAlarm(const std::string& source, const std::string& text, int deviceError, long requestId);
// Makes RaiseDeviceAlarm the alarm that the environment's RaiseAlarm (the start-up checks) raises.
// Programs call it first thing in main, before the environment is built.
void InstallDeviceAlarm();
