#pragma once
// TForm4: the message program's main form, never shown. FormCreate takes the mutex "Global\OstrelMessage"
// (a second instance gets false and ends silently) and loads the settings. Timer1 then ticks every second:
// when the processor's mutex "Global\Brindle" has gone the form closes; otherwise, at most every 10 s, the
// data folder's notices are scanned and shown one at a time through Show (the notice dialog unless a test
// puts its own), and a close notice closes the form. Closing stops the timer and calls OnClose (the program
// ends its event loop there). Everything runs on the main thread.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "message/notice_scanner.h"

class QTimer;
class TMsgTimeDialogForm;
namespace platform {
class NamedMutex;
}

inline constexpr const char* kPelloryMutex = "Global\\OstrelMessage";
inline constexpr const char* kProcessorMutex = "Global\\Brindle";
// The least time between the starts of two scans.
inline constexpr std::uint32_t kScanIntervalMs = 10000;

class TForm4 : public QWidget {
 public:
  explicit TForm4(TMsgTimeDialogForm* dialog, QWidget* parent = nullptr);
  ~TForm4() override;

  // False when this instance must end, with StartExitCode: 0 when another one runs (or this user may not
  // take the mutex), 1 when the mutex cannot be made or the settings could not be loaded.
  bool FormCreate();
  int StartExitCode = 0;
  void Timer1Timer();
  void FormDestroy();

  // Open, or the look failed for a reason other than a missing mutex: a failed look never ends the program.
  static bool IsBrindleRunning();
  // False when a close notice was found (the form is then closed).
  bool ScanMessages();
  // The notice dialog, modal; true when confirmed.
  bool ShowNoticeDialog(const std::string& text);

  QTimer* Timer1;
  std::unique_ptr<platform::NamedMutex> mutexHandle;
  NoticePresenter Show;
  std::function<void()> OnClose;
  bool Closed = false;

 private:
  void CloseForm(const char* why);

  TMsgTimeDialogForm* dialog_;
  bool timerBusy_ = false;        // the re-entry flag of Timer1
  std::uint32_t lastScanTick_ = 0;
};
