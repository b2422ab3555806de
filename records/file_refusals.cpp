// Log lines about files passed over, once per file and day while the file is unchanged.
#include "records/file_refusals.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "foundation/environ.h"
#include "records/etxt_intake.h"

namespace {

struct sREMEMBERED {
  std::string identity;
  std::set<std::string> lines;
};

std::mutex gLock;
std::map<std::string, sREMEMBERED> gRemembered;  // file path -> its lines of today

std::string IdentityOf(const std::string& file) {
  struct stat st {};
  std::string identity = DayText(IntakeToday());
  if (::stat(file.c_str(), &st) == 0)
    identity += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                std::to_string(st.st_mtim.tv_nsec);
  return identity;
}

}  // namespace

cFILELINES::cFILELINES(std::string file) : file_(std::move(file)) {
  std::lock_guard<std::mutex> guard(gLock);
  const auto it = gRemembered.find(file_);
  // Most files were never kept: they are looked at on disk only when something is remembered of them.
  if (it == gRemembered.end()) return;
  identity_ = IdentityOf(file_);
  if (it->second.identity == identity_) before_ = it->second.lines;
}

bool cFILELINES::ShouldWrite(const std::string& line) {
  lines_.insert(line);
  return before_.count(line) == 0;
}

void cFILELINES::Remember() {
  if (identity_.empty()) identity_ = IdentityOf(file_);
  std::lock_guard<std::mutex> guard(gLock);
  // What was remembered on another day counts no more: the map holds only today's files. It is swept when
  // the day changes, not on every call.
  const std::string today = identity_.substr(0, identity_.find(' '));
  static std::string sweptFor;
  if (sweptFor != today) {
    for (auto it = gRemembered.begin(); it != gRemembered.end();)
      it = it->second.identity.compare(0, today.size(), today) == 0 ? std::next(it) : gRemembered.erase(it);
    sweptFor = today;
  }
  sREMEMBERED& kept = gRemembered[file_];
  kept.identity = identity_;
  kept.lines = lines_;
  kept.lines.insert(before_.begin(), before_.end());
}

void cFILELINES::Forget() {
  std::lock_guard<std::mutex> guard(gLock);
  gRemembered.erase(file_);
}

bool FirstTimeToday(const std::string& what) {
  static std::mutex lock;
  static std::map<std::string, std::string> said;  // what -> the log folder and day it was said for
  const std::string today = Env().DataDir + " " + DayText(IntakeToday());
  std::lock_guard<std::mutex> guard(lock);
  std::string& last = said[what];
  if (last == today) return false;
  last = today;
  return true;
}
