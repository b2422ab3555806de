/*
 * Carries scope durations from cPROFILER's destructor to the log and, with TimingStats on, into a
 * per-name table kept by the cXTIMER registered in g_process. Samples are summed under that
 * timer's lock. The table goes out as tab-separated text when WriteFile is called and again when
 * the timer ends.
 */
#include "foundation/profiler.h"

#include "platform/file_io.h"

#include <atomic>
#include <cstdio>

#include "foundation/auto_lock.h"
#include "foundation/case_fold.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "platform/clock.h"
#include "platform/special_folders.h"

namespace {

std::atomic<cXTIMER*> g_process{nullptr};

std::string Printf(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

cXTIMER::cXTIMER() : start_(platform::GetTickCount()) {
  cXTIMER* none = nullptr;
  // Succeeds only while the slot is null, so a timer made while another is registered receives
  // just the samples handed to it directly.
  g_process.compare_exchange_strong(none, this);
}

cXTIMER::~cXTIMER() {
  cXTIMER* self = this;
  // Clears the slot only if it holds this object; ending an unregistered timer leaves the
  // registered one in place.
  g_process.compare_exchange_strong(self, nullptr);
  WriteFile();
}

cXTIMER* cXTIMER::Process() { return g_process.load(); }

void cXTIMER::AddSample(const std::string& name, uint32_t ms) {
  cAUTOLOCK lock(&lock_, "cXTIMER::AddSample");
  auto it = stats_.find(name);
  if (it == stats_.end()) {
    stats_.emplace(name, cXCOUNT{1, ms});
  } else {
    it->second.count += 1;
    it->second.total += ms;
  }
}

std::string cXTIMER::FileName() const {
  std::string program = ProgramFile.empty() ? platform::ProgramPath() : ProgramFile;
  // The folder goes first, so a dot in a folder name is never taken for the extension:
  // "/opt/q/TaxSample.exe" becomes "TaxSample", then "TaxSample.txt", then "Sample.txt", and
  // finally "timerSample.txt".
  const auto slash = program.find_last_of("/\\");
  if (slash != std::string::npos) program = program.substr(slash + 1);
  const auto dot = program.rfind('.');
  if (dot != std::string::npos) program.resize(dot);
  program += ".txt";
  if (program.size() >= 3 && EqualsNoCase(program.substr(0, 3), "Tax")) program = program.substr(3);
  std::string folder = Folder;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + "timer" + program;
}

bool cXTIMER::WriteFile() const {
  const auto file = platform::OpenOutputFile(FileName());
  if (!file) return false;
  std::ostream& out = *file;
  uint32_t totalCount = 0;
  for (const auto& [name, cell] : stats_) {
    std::string shown = name;
    for (char& c : shown) {
      // A tab inside a name would shift the columns after it.
      if (c == '\t') c = ' ';
    }
    out << shown << '\t' << cell.count << '\t' << cell.total << '\t'
        << Printf("%1.3lf", static_cast<double>(cell.total) / cell.count) << "\r\n";
    totalCount += cell.count;
  }
  out << "Total count\t\t" << totalCount << "\r\n";
  out << "Total elapsed\t\t" << static_cast<uint32_t>(platform::GetTickCount() - start_) << "\r\n";
  out.flush();
  return static_cast<bool>(out);
}

cPROFILER::cPROFILER(const std::string& name, uint32_t thresholdMs)
    : name_(name), start_(platform::GetTickCount()), threshold_(thresholdMs == 0 ? 1000 : thresholdMs) {}

cPROFILER::~cPROFILER() {
  // Unsigned subtraction survives a tick wrap: from 0xFFFFFFFB to 5 gives 10.
  const uint32_t elapsed = platform::GetTickCount() - start_;
  if (elapsed > threshold_) WriteLog(name_ + Printf(" elapsed %.3lf sec", elapsed * 0.001));
  const cENVIRON* env = cENVIRON::Current();
  if (env && env->TimingStats) {
    if (cXTIMER* timer = cXTIMER::Process()) timer->AddSample(name_, elapsed);
  }
}
