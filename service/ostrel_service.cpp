#include "service/ostrel_service.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/daily_log.h"
#include "foundation/local_time.h"
#include "foundation/string_helpers.h"
#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/listen_socket.h"
#include "platform/named_mutex.h"
#include "platform/window_messages.h"
#include "service/service_unit.h"

namespace {

const char kProcessorMutex[] = "Global\\Brindle";
const char kProcessorProperty[] = "Brindle";
const char kProcessorFile[] = "brindle";

class cMACHINESERVICEHOST : public iSERVICEHOST {
 public:
  ~cMACHINESERVICEHOST() override {
    // A processor that outlived the stop's wait lives on by itself.
    for (const auto& child : started_) child->Detach();
    for (const int fd : listeners_) ::close(fd);
  }
  double Now() override { return LocalDateTimeNow(); }
  bool ProcessorRunning() override {
    ReapEnded();
    return platform::NamedMutex::Exists(kProcessorMutex);
  }
  bool StartedProcessorAlive() override {
    ReapEnded();
    return !started_.empty();
  }
  bool StartProcessor(const std::string& program, int& error) override {
    child_ = std::make_unique<platform::ChildProcess>();
    platform::SpawnRequest request;
    request.argv = {program};
    request.capture = false;
    request.listenFds = listeners_;
    if (!child_->Start(request, &error)) {
      child_.reset();
      return false;
    }
    return true;
  }
  bool WaitProcessorReady(std::chrono::milliseconds limit) override {
    const auto until = std::chrono::steady_clock::now() + limit;
    bool ready = false;
    while (child_) {
      if (ProcessorRunning()) {
        ready = true;
        break;
      }
      if (child_->CheckEnded() || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Kept until it has ended, so that a stop can wait for the process and not only for its lock.
    if (child_) started_.push_back(std::move(child_));
    return ready;
  }
  bool PostCloseToProcessor() override {
    const platform::WindowHandle window = FindWindowByProp(kProcessorProperty);
    if (!window) return false;
    platform::WindowMessage message;
    message.message = platform::WM_CLOSE;
    // A processor that went away between the look-up and the post is the same as none.
    return platform::PostWindowMessage(window, message);
  }
  void Log(const std::string& line) override { WriteLog(line); }
  void HoldProcessorPort() override {
    std::string note;
    listeners_ = platform::TakeGivenListeners(&note);
    if (!note.empty()) WriteLog("The processor's port: " + note);
    if (!listeners_.empty()) {
      const int port = platform::SocketPort(listeners_.front());
      WriteLog("Holding the processor's port " + std::to_string(port) + ", which systemd handed over, between "
               "processor runs");
      if (!platform::ServeBothFamilies(listeners_)) HoldOtherSide(port, false);
      return;
    }
    // Without systemd's socket (the local back end, or a unit written before it had one) the service binds
    // the port itself: then it is free only while no service runs.
    const int port = ConfiguredListenPort();
    if (port < 80) return;  // no port, or one the processor does not serve
    const int listener = platform::ListenOnPort(port, kBacklog);
    if (listener >= 0) {
      listeners_.push_back(listener);
      WriteLog("Holding the processor's port " + std::to_string(port) + " between processor runs");
    } else {
      WriteLog("The processor's port " + std::to_string(port) + " cannot be held (" + std::strerror(errno) +
               "): each processor binds it itself");
    }
  }

  void KeepProcessorPort() override {
    if (sideMissing_) HoldOtherSide(platform::SocketPort(listeners_.front()), true);
    // A processor started without that side is closed in order, as for its half-day restart; the next tick
    // starts one with both.
    if (closeForSide_ && (!ProcessorRunning() || PostCloseToProcessor())) closeForSide_ = false;
  }

 private:
  static constexpr int kBacklog = 64;
  // How often a side that stays taken is said again.
  static constexpr std::chrono::minutes kSideMissingRepeat{10};

  // The socket systemd handed over serves one family (a socket unit that an earlier /install wrote for
  // IPv4 alone): the other side of the port would be free for any account to take and answer the
  // processor's clients. The service holds that side itself and hands it to the processors too. Taken by
  // another program when the service starts (it is free while the service itself restarts: only a unit
  // that /install writes now closes that), it is tried again every tick until it is held.
  void HoldOtherSide(int port, bool again) {
    const std::string given = platform::FamilyName(listeners_.front());
    const std::string other = given == "IPv4" ? "IPv6" : "IPv4";
    const int side = platform::ListenOnOtherSide(listeners_.front(), kBacklog);
    const int error = errno;
    const std::string fix = OneSideFix(port);
    if (side >= 0) {
      listeners_.push_back(side);
      sideMissing_ = false;
      if (!again) {
        WriteLog("The socket systemd handed over holds the port " + std::to_string(port) + " for " + given +
                 " only (a socket unit of an earlier installation): the service holds its " + other +
                 " side itself. " + fix);
        return;
      }
      closeForSide_ = ProcessorRunning();
      WriteLog("The " + other + " side of the port " + std::to_string(port) + " is free again: the service holds "
               "it now" + (closeForSide_ ? std::string(", and closes the processor so that the next one serves it") : "") +
               ". " + fix);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (again && now - sideSaid_ < kSideMissingRepeat) return;
    sideMissing_ = error != EINVAL;
    sideSaid_ = now;
    WriteLog("The socket systemd handed over holds the port " + std::to_string(port) + " for " + given +
             " only, and its " + other + " side " + (again ? "still " : "") + "cannot be held (" +
             (error == EINVAL ? std::string("the socket is bound to one address") : std::strerror(error)) +
             "): another account may answer the processor's clients there" +
             (sideMissing_ ? std::string("; the service tries again every second") : std::string()) + ". " + fix);
  }

  // What gives systemd both sides. Once /install has written the socket unit anew, only its restart is
  // missing: systemd keeps the socket it made from the earlier unit until then.
  static std::string OneSideFix(int port) {
    const std::string unit = ServiceUnitFolder() + "/" + kSocketUnitFileName;
    std::string text;
    if (platform::ReadWholeFile(unit, text, nullptr, 64 << 10) && SocketUnitHoldsBothSides(text, port)) {
      return "The socket unit " + unit + " holds both sides already (quillon /install wrote it): systemctl "
             "daemon-reload and systemctl restart " + kSocketUnitFileName + " " + kUnitFileName +
             " have systemd hold both";
    }
    return "Run quillon /install again, then systemctl daemon-reload and systemctl restart "
           "OstrelService.socket OstrelService.service, so that systemd holds both";
  }

  // Reaps the processors that have ended (each tick asks, so none stays a zombie for long).
  void ReapEnded() {
    std::erase_if(started_, [](const std::unique_ptr<platform::ChildProcess>& child) { return child->CheckEnded(); });
  }

  std::unique_ptr<platform::ChildProcess> child_;
  std::vector<std::unique_ptr<platform::ChildProcess>> started_;
  std::vector<int> listeners_;
  bool sideMissing_ = false;   // the other side of a one-family socket is to be taken once it is free
  bool closeForSide_ = false;  // a processor started without that side is to be closed
  std::chrono::steady_clock::time_point sideSaid_{};
};

}  // namespace

std::unique_ptr<iSERVICEHOST> MakeMachineServiceHost() { return std::make_unique<cMACHINESERVICEHOST>(); }

TOstrelService::TOstrelService(iSERVICEHOST& host, std::string installDir)
    : host_(host), installDir_(std::move(installDir)) {}

std::string TOstrelService::ProcessorPath() const { return installDir_ + "/" + kProcessorFile; }

void TOstrelService::ServiceCreate() {
  host_.Log("Service create");
  lastStart_ = 0;
  stopped_ = true;
}

void TOstrelService::ServiceStart(bool& started) {
  host_.Log("Service start");
  stopped_ = false;
  closeUnposted_ = false;
  started = true;
}

void TOstrelService::ServiceStop(bool& stopped) {
  stopped_ = true;
  PostCloseToBrindle();
  stopped = true;
}

void TOstrelService::ServicePause(bool& paused) {
  stopped_ = true;
  PostCloseToBrindle();
  paused = true;
}

void TOstrelService::ServiceContinue(bool& continued) {
  stopped_ = false;
  closeUnposted_ = false;
  continued = true;
}

void TOstrelService::ServiceDestroy() { host_.Log("Service destroy"); }

void TOstrelService::Timer1Timer() {
  if (inTimer_) return;
  host_.KeepProcessorPort();
  if (stopped_) {
    RepostUnpostedClose();
    return;
  }
  inTimer_ = true;
  if (lastStart_ > 0 && host_.Now() - lastStart_ > kRestartAge) PostCloseToBrindle();
  StartBrindle();
  inTimer_ = false;
}

void TOstrelService::StartBrindle() {
  if (host_.ProcessorRunning()) return;
  int error = 0;
  if (!host_.StartProcessor(ProcessorPath(), error)) {
    host_.Log("Could not start Brindle.exe, error " + UIntToText(static_cast<std::uint32_t>(error)));
    return;
  }
  host_.Log("Did start Brindle.exe");
  // A processor that never takes its lock must not hold up the service for ever.
  if (!host_.WaitProcessorReady(kReadyLimit)) {
    host_.Log("Brindle.exe did not become ready within " + std::to_string(kReadyLimit.count() / 1000) +
              " s, going on");
  }
  lastStart_ = host_.Now();
}

void TOstrelService::PostCloseToBrindle() {
  host_.Log("Service stop");
  closeUnposted_ = !host_.PostCloseToProcessor();
  if (closeUnposted_) host_.Log("FindWindowByProp() failed");
}

void TOstrelService::RepostUnpostedClose() {
  if (!closeUnposted_) return;
  // A processor of ours that is still starting takes its lock and opens its window later.
  if (!host_.ProcessorRunning() && !host_.StartedProcessorAlive()) {
    closeUnposted_ = false;
    return;
  }
  if (!host_.PostCloseToProcessor()) return;
  closeUnposted_ = false;
  host_.Log("Service stop: the close was posted once the starting processor's window was up");
}
