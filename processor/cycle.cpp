// The processor's cycle (a tick each second, or every CycleMilliseconds) and the start of its workers.
#include <cmath>
#include <mutex>

#include "foundation/daily_log.h"
#include "processor/form_x.h"

namespace {

constexpr std::uint32_t kMinute = 60000;
// Milliseconds, like the tick. A day fits well inside the 32-bit tick, which wraps after about
// 49.7 days.
constexpr std::uint32_t kCleanInterval = 86400000;

// Serialises the start of workers; the cycle runs on the main thread, but workers report from theirs.
std::mutex gStartLock;

// Stops and frees a previous worker before its successor starts.
void StopWorker(std::unique_ptr<iPROCWORKER>& worker) {
  if (!worker) return;
  // The request must come before the wait, which would otherwise last until the worker ended by
  // itself. The caller is blocked meanwhile.
  worker->Terminate();
  worker->WaitFor();
  worker.reset();
}

}  // namespace

// A step that needs two functions, such as the report or the TCP port, is listed as soon as one of
// them is not set.
std::string sPROCESSORSTEPS::MissingSteps() const {
  std::string missing;
  auto add = [&missing](bool present, const char* name) {
    if (present) return;
    if (!missing.empty()) missing += ", ";
    missing += name;
  };
  add(static_cast<bool>(makeImportWorker), "import");
  add(static_cast<bool>(makeSendWorker), "send");
  add(readLastExport && extractReport, "daily report");
  add(static_cast<bool>(makeCleanWorker), "log clean-up");
  add(static_cast<bool>(resetTimeFromKnownUrl), "clock setting");
  add(initTcp && finishTcp, "TCP port");
  return missing;
}

void TFormX::LogMissingSteps() const {
  const std::string missing = steps_.MissingSteps();
  if (!missing.empty()) WriteLog("TFormX::FormCreate: not available in this build, skipped: " + missing);
}

void TFormX::Timer1Timer() {
  // A timer message handled while a step is working finds busy_ set and returns, so ticks do not
  // nest.
  if (busy_ || closing_) return;
  busy_ = true;
  // Each step handles its own failures; whatever escapes one is logged so the next tick still runs.
  try {
    RunCycle();
  } catch (const std::exception& e) {
    WriteLog(std::string("TFormX::Timer1Timer: ") + e.what());
  } catch (...) {
    WriteLog("TFormX::Timer1Timer: unknown exception");
  }
  busy_ = false;
}

// The clock, the last report day and the port are looked at on every tick, followed by just one of
// the four steps. With a tick each second, a given step comes round every four seconds.
void TFormX::RunCycle() {
  const std::uint32_t tick = host_.TickCount();
  if (!importStartTimes_) importStartTimes_.emplace();

  std::uint64_t workingSet = 0;
  const int memory = host_.CheckWorkingMemory(workingSet);
  if (memory == 8) {
    WriteLog("Found memory excedding limits, trying to close...");
  } else if (memory != 0) {
    WriteLog("CheckWorkingMemory() error " + std::to_string(memory));
  } else if (!inServiceSession_) {
    labelGmem_ = std::to_string(workingSet / 1000) + " kb";
  }

  CheckClock();

  // Zero stands for a day not read yet; while it stays zero, the reader is asked again on each
  // idle tick.
  if (runningCount_ == 0 && lastReportDay_ == 0 && steps_.readLastExport) {
    steps_.readLastExport(lastReportDay_);
  }

  CheckListenPort();

  // The number moves on after the step returns, so a step that throws is run again on the next
  // tick.
  switch (stepNumber_) {
    case 0:
      StepImport(tick);
      stepNumber_ = 1;
      break;
    case 1:
      StepSend(tick);
      stepNumber_ = 2;
      break;
    case 2:
      StepReport();
      stepNumber_ = 3;
      break;
    default:
      StepClean(tick);
      stepNumber_ = 0;
      break;
  }
}

void TFormX::CheckClock() {
  if (!steps_.resetTimeFromKnownUrl || settings_.syncOsTime <= 0 || runningCount_ != 0) return;
  const double now = host_.Now();
  if ((now - lastClockSetting_) * 24 * 60 < settings_.syncOsTime) return;
  if (steps_.resetTimeFromKnownUrl()) {
    lastClockSetting_ = now;
  } else {
    // Dated five minutes back so that a failure is retried sooner: with syncOsTime 60 after 55
    // minutes, with 5 or less on the next idle tick.
    lastClockSetting_ = now - 5.0 / 1440.0;
  }
}

void TFormX::CheckListenPort() {
  if (!steps_.initTcp || !steps_.finishTcp) return;
  if (settings_.listenPort == lastListenPort_) return;
  // Stored before the attempt, so a port that cannot be opened is logged once and not tried again
  // until the setting changes. A value below 80 just closes the port.
  lastListenPort_ = settings_.listenPort;
  steps_.finishTcp();
  if (settings_.listenPort >= 80 && !steps_.initTcp(settings_.listenPort)) {
    WriteLog("Could not initialize TCP/IP, port " + std::to_string(settings_.listenPort));
  }
}

void TFormX::StepImport(std::uint32_t tick) {
  const std::uint32_t interval = static_cast<std::uint32_t>(settings_.serviceCollect) * kMinute;
  auto& startTimes = *importStartTimes_;
  const int count = settings_.importSourceCount;
  if (count <= 0) return;
  // Each step begins after the source started last: a source due on every step (an interval of 0, or one
  // shorter than its own run) would otherwise be the only one ever started.
  const int first = nextImportSource_ % count;
  for (int k = 0; k < count; ++k) {
    // A worker that starts raises runningCount_ and so ends the loop after one start. When a start
    // fails the count is back at 0 and the next due source gets its chance.
    if (runningCount_ != 0) break;
    const int index = (first + k) % count;
    const std::uint32_t started = startTimes.count(index) ? startTimes[index] : 0;
    // Unsigned subtraction keeps the interval right across the wrap: started at 0xFFFFFFF0, a tick
    // of 0x10 gives 32 ms.
    if (static_cast<std::uint32_t>(tick - started) > interval) {
      RunDataImport(index);
      // Renewed even if RunDataImport started nothing, so a refused source waits a full interval.
      startTimes[index] = tick;
      nextImportSource_ = (index + 1) % count;
    }
  }
}

void TFormX::StepSend(std::uint32_t tick) {
  if (!steps_.makeSendWorker) return;
  const std::uint32_t interval = static_cast<std::uint32_t>(settings_.serviceSend) * kMinute;
  if (static_cast<std::uint32_t>(tick - lastSendStart_) <= interval) return;
  if (runningCount_ != 0) {
    // Said once while the same work goes on, not on every tick.
    if (!saidRunning_) WriteLog("Time for post, but found running");
    saidRunning_ = true;
    return;
  }
  saidRunning_ = false;
  const std::string name = "Global\\OstrelPost";
  // The mutex is a probe for another sender. Its handle closes when this method returns, so it is
  // not held while the worker sends. A refusal leaves lastSendStart_ alone, and the next send step
  // tries again.
  std::unique_ptr<iMUTEXHANDLE> post;
  const int error = host_.CreateNamedMutex(name, post);
  if (!post || error != 0) {
    WriteLog("CreateMutex(" + name + ") error " + std::to_string(error));
    return;  // the handle, if any, closes here
  }
  RunPostData();
  lastSendStart_ = tick;
}

void TFormX::StepReport() {
  if (!steps_.extractReport || runningCount_ != 0 || settings_.autoExportTime <= 0) return;
  const double now = host_.Now();
  const int hours = settings_.autoExportTime / 100;
  const int minutes = settings_.autoExportTime % 100;
  double timeOfDay = 0;
  if (hours > 23 || minutes > 59) {
    WriteLog("Failed to calculate report export time");
  } else {
    // The setting reads as hours and minutes: 130 is 1:30, or 90 / 1440 = 0.0625 of a day. An
    // impossible time such as 2460 leaves midnight.
    timeOfDay = (hours * 60 + minutes) / 1440.0;
  }
  const double today = std::floor(now);
  // With lastReportDay_ 46000 and 1:30, the report for day 46001 falls due at 46002.0625. If the
  // program next runs on day 46004, only 46003 is extracted and the days between are passed over.
  if (today >= lastReportDay_ + 3 || now >= lastReportDay_ + 2 + timeOfDay) {
    // A failed extraction keeps the old day, so the next report step tries again.
    if (steps_.extractReport(today - 1)) lastReportDay_ = today - 1;
  }
}

void TFormX::StepClean(std::uint32_t tick) {
  if (!steps_.makeCleanWorker || runningCount_ != 0) return;
  if (static_cast<std::uint32_t>(tick - lastCleanStart_) > kCleanInterval) {
    RunCleanThread();
    lastCleanStart_ = tick;
  }
}

// The source's previous worker is stopped first, even if the mode then forbids a new one. The
// count is taken before the worker is made, so each later exit without a running worker must give
// it back.
void TFormX::RunDataImport(int sourceIndex) {
  if (closing_) return;
  auto found = importThreads_.find(sourceIndex);
  if (found != importThreads_.end()) {
    StopWorker(found->second);
    importThreads_.erase(found);
  }
  if (settings_.enableService != 1 && settings_.enableService != 2) return;
  if (!steps_.makeImportWorker || !CountWorkerIn("Reject r#2")) return;
  sIMPORTWORKER made = steps_.makeImportWorker(sourceIndex);
  if (!made.worker) {
    ReleaseRunningMutex();
    return;
  }
  // The reference stays valid after the move, since only ownership of the worker passes to the
  // map.
  iPROCWORKER& worker = *made.worker;
  importThreads_[sourceIndex] = std::move(made.worker);
  WriteLog("Searching date (YYMMDD): " + made.startDate);
  if (!worker.Resume()) {
    // Never started, it never reports its end: its count goes back now.
    WriteLog("The import worker could not be started");
    importThreads_.erase(sourceIndex);
    ReleaseRunningMutex();
  }
}

void TFormX::RunPostData() {
  if (closing_) return;
  StopWorker(sendThread_);
  if (settings_.enableService != 2 && settings_.enableService != 3) return;
  if (!steps_.makeSendWorker || !CountWorkerIn("Reject r#1")) return;
  sendThread_ = steps_.makeSendWorker();
  if (!sendThread_) {
    ReleaseRunningMutex();
    return;
  }
  if (!sendThread_->Resume()) {
    WriteLog("The send worker could not be started");
    sendThread_.reset();
    ReleaseRunningMutex();
  }
}

// This worker is not counted in runningCount_, so imports and sends may start while it runs.
void TFormX::RunCleanThread() {
  if (closing_) return;
  StopWorker(cleanThread_);
  if (!steps_.makeCleanWorker) return;
  cleanThread_ = steps_.makeCleanWorker();
  if (cleanThread_ && !cleanThread_->Resume()) {
    WriteLog("The log clean-up worker could not be started");
    cleanThread_.reset();
  }
}

bool TFormX::CountWorkerIn(const char* rejectText) {
  std::lock_guard<std::mutex> lock(gStartLock);
  if (CreateRunningMutex()) return true;
  WriteLog(rejectText);
  return false;
}

// The first worker creates the named mutex and later ones only add to the count, so the name stays
// taken until the last has been released.
bool TFormX::CreateRunningMutex() {
  if (runningCount_ > 0 || runningMutex_) {
    ++runningCount_;
    return true;
  }
  std::unique_ptr<iMUTEXHANDLE> handle;
  const int error = host_.CreateNamedMutex("Global\\OstrelRunning", handle);
  // A handle can come back together with the "already exists" error; it closes on return, so the
  // other program's mutex is not kept alive from here.
  if (!handle || error != 0) {
    if (error == kERROR_ALREADY_EXISTS) {
      WriteLog("hRunning already exists!");
    } else {
      WriteLog("CreateRunningMutex error " + std::to_string(error));
    }
    return false;
  }
  runningMutex_ = std::move(handle);
  runningCount_ = 1;
  return true;
}

void TFormX::ReleaseRunningMutex() {
  // A finish message without a counted worker must not push the count below zero.
  if (runningCount_ <= 0) return;
  --runningCount_;
  if (runningCount_ == 0) runningMutex_.reset();
}
