#include "desktop/common/service_restart.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "desktop/mainwindow/startup.h"
#include "desktop/mainwindow/status_panels.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "platform/service_control.h"
#include "qtcommon/ui_prompts.h"

namespace {
void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }
// The service manager's own words when it gave some (why a policy refused), else the code's text.
std::string Said(platform::ServiceControl& control, int code) {
  const std::string said = control.LastMessage();
  return said.empty() ? SystemErrorText(code) : said;
}
}  // namespace

void StartPelloryAgainWithProcessor(std::chrono::milliseconds processorLimit) {
  const auto deadline = std::chrono::steady_clock::now() + processorLimit;
  while (!ProcessorRuns() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!ProcessorRuns()) return;  // Pellory would only end again at once
  // Pellory looks for the processor once a second: one that saw the gap ends within that time.
  const auto settled = std::chrono::steady_clock::now() + kPelloryNoticeTime;
  while (PelloryRuns() && std::chrono::steady_clock::now() < settled)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  StartPelloryIfMissing(Env().InstallDir);
}

bool RestartOstrelService(const std::function<void()>& refresh, std::chrono::milliseconds stopLimit) {
  platform::ServiceControl& control = platform::DefaultServiceControl();
  // Pellory ends when it finds the processor gone, as it is for a moment during the restart.
  const bool pelloryRan = PelloryRuns();
  const std::string name = "OstrelService";
  const platform::ServiceQuery before = control.Query(name);
  if (before.managerError != 0 || before.openError != 0) {
    Warn("Η υπηρεσία " + name + " δεν υπάρχει!");
    return false;
  }
  bool ok = true;
  const int stopError = control.Stop(name);
  if (stopError != 0 && stopError != platform::kErrorServiceNotActive) {
    Warn("Η υπηρεσία " + name + " δεν σταμάτησε: " + Said(control, stopError));
    ok = false;
  } else {
    const auto deadline = std::chrono::steady_clock::now() + stopLimit;
    for (;;) {
      const platform::ServiceQuery q = control.Query(name);
      if (q.openError != 0 || q.state == platform::kServiceStopped) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        // The start is still asked for: the service manager runs it once the stop has finished.
        Warn("Η υπηρεσία " + name + " δεν σταμάτησε μέσα σε " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stopLimit).count()) + " δευτ.!");
        ok = false;
        break;
      }
      std::this_thread::sleep_for(std::min(stopLimit, std::chrono::milliseconds(200)));
    }
  }
  if (refresh) refresh();
  const int startError = control.Start(name);
  if (startError != 0 && startError != platform::kErrorServiceAlreadyRunning) {
    Warn("Η υπηρεσία " + name + " δεν ξεκίνησε: " + Said(control, startError));
    ok = false;
  } else if (pelloryRan) {
    StartPelloryAgainWithProcessor(kProcessorStartLimit);
  }
  if (refresh) refresh();
  return ok;
}
