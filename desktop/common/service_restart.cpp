#include "desktop/common/service_restart.h"

#include <chrono>
#include <string>
#include <thread>

#include "foundation/string_helpers.h"
#include "platform/service_control.h"
#include "qtcommon/ui_prompts.h"

namespace {
void Warn(const std::string& text) { ShowMsgBox(text, kWarningBox); }
}  // namespace

void RestartOstrelService(const std::function<void()>& refresh) {
  platform::ServiceControl& control = platform::DefaultServiceControl();
  const std::string name = "OstrelService";
  const platform::ServiceQuery before = control.Query(name);
  if (before.managerError != 0 || before.openError != 0) {
    Warn("Service " + name + " does not exist!");
    return;
  }
  const int stopError = control.Stop(name);
  if (stopError != 0 && stopError != platform::kErrorServiceNotActive) {
    Warn("Service " + name + " stop error: " + SystemErrorText(stopError));
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const platform::ServiceQuery q = control.Query(name);
      if (q.openError != 0 || q.state == platform::kServiceStopped || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  if (refresh) refresh();
  const int startError = control.Start(name);
  if (startError != 0 && startError != platform::kErrorServiceAlreadyRunning)
    Warn("Service " + name + " start error: " + SystemErrorText(startError));
  if (refresh) refresh();
}
