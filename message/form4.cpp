/*
 * Runs the message program's life cycle: start-up takes the mutex, prepares folders and settings
 * and then starts the timer. Each tick first checks the processor and then, if enough time has
 * passed, scans for notices. Either check can end in CloseForm, which stops the timer and tells
 * the owner through OnClose.
 */
#include "message/form4.h"

#include <QTimer>
#include <cerrno>
#include <string>

#include "data/settings.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "message/auto_reset.h"
#include "message/msg_time_dialog_form.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"

TForm4::TForm4(TMsgTimeDialogForm* dialog, QWidget* parent) : QWidget(parent), dialog_(dialog) {
  setObjectName("Form4");
  setWindowTitle("Pellory");
  Env().SetLogAppName("quenbrook");
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Show = [this](const std::string& text) { return ShowNoticeDialog(text); };
}

TForm4::~TForm4() { FormDestroy(); }

bool TForm4::FormCreate() {
  int error = 0;
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(kPelloryMutex, &error);
  if (!mutex || error != 0) {
    // A second instance, or one that may not take the mutex, ends at once and silently.
    if (error != platform::kErrorAlreadyExists && error != EACCES && error != EPERM) {
      ShowLastError("CreateMutex FAILURE", error);
      StartExitCode = 1;
    }
    return false;
  }
  // Held by the form from here on; as a local it would be released on return and let a second
  // instance start.
  mutexHandle = std::move(mutex);
  PrepareAppDataDirs();
  LoadRegistrySettings(true);
  if (ApplicationTerminated()) {
    StartExitCode = 1;
    return false;
  }
  Timer1->start();
  return true;
}

bool TForm4::IsBrindleRunning() {
  int error = 0;
  return platform::NamedMutex::Exists(kProcessorMutex, &error) || error != 0;
}

void TForm4::Timer1Timer() {
  // Showing a notice runs a nested event loop in which this timer still fires; the guard marks the
  // outer call as busy.
  const cAUTORESET guard(timerBusy_);
  // A tick while a notice is on show (its dialog runs a loop of its own) neither checks nor scans.
  if (!guard.Owner()) return;
  if (!IsBrindleRunning()) {
    CloseForm("the processor is not running");
    return;
  }
  const std::uint32_t now = platform::GetTickCount();
  // The unsigned difference stays right when the count wraps: from 0xFFFFF000 to 0x1000 is 0x2000,
  // or 8192 ms, so no scan yet.
  if (static_cast<std::uint32_t>(now - lastScanTick_) >= kScanIntervalMs) {
    // Stamped before the scan, so time spent showing notices counts towards the interval.
    lastScanTick_ = now;
    ScanMessages();
  }
}

bool TForm4::ScanMessages() {
  // The leading :: selects the free function; without it the name would mean this member.
  if (::ScanMessages(Env().DataDir, Show) == eSCANRESULT::Scanned) return true;
  CloseForm("a close notice was found");
  return false;
}

bool TForm4::ShowNoticeDialog(const std::string& text) {
  dialog_->SetNoticeText(text);
  dialog_->exec();
  return dialog_->confirmed;
}

void TForm4::CloseForm(const char* why) {
  Timer1->stop();
  Closed = true;
  WriteLog(std::string("TForm4::Timer1Timer: ending, ") + why);
  if (OnClose) OnClose();
}

// May run twice, by hand and from the destructor; resetting an empty pointer does nothing.
void TForm4::FormDestroy() { mutexHandle.reset(); }
