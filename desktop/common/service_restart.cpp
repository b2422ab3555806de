#include "desktop/common/service_restart.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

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

bool RestartOstrelService(const std::function<void()>& refresh, std::chrono::milliseconds stopLimit) {
  platform::ServiceControl& control = platform::DefaultServiceControl();
  const std::string name = "OstrelService";
  const platform::ServiceQuery before = control.Query(name);
  if (before.managerError != 0 || before.openError != 0) {
    Warn("Service " + name + " does not exist!");
    return false;
  }
  bool ok = true;
  const int stopError = control.Stop(name);
  if (stopError != 0 && stopError != platform::kErrorServiceNotActive) {
    Warn("Service " + name + " stop error: " + Said(control, stopError));
    ok = false;
  } else {
    const auto deadline = std::chrono::steady_clock::now() + stopLimit;
    for (;;) {
      const platform::ServiceQuery q = control.Query(name);
      if (q.openError != 0 || q.state == platform::kServiceStopped) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        // The start is still asked for: the service manager runs it once the stop has finished.
        Warn("Service " + name + " did not stop within " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stopLimit).count()) + " s!");
        ok = false;
        break;
      }
      std::this_thread::sleep_for(std::min(stopLimit, std::chrono::milliseconds(200)));
    }
  }
  if (refresh) refresh();
  const int startError = control.Start(name);
  if (startError != 0 && startError != platform::kErrorServiceAlreadyRunning) {
    Warn("Service " + name + " start error: " + Said(control, startError));
    ok = false;
  }
  if (refresh) refresh();
  return ok;
}
