// Log lines about files passed over, once per file and day while the file is unchanged.
#include "records/file_refusals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>
#include <mutex>

#include "foundation/environ.h"
#include "foundation/sha1.h"
#include "foundation/string_helpers.h"
#include "platform/file_access.h"
#include "platform/named_mutex.h"
#include "platform/special_folders.h"
#include "records/etxt_intake.h"

namespace {

// What was said today, for every process of the installation: a file in the run folder, so a process
// started again on the same day does not repeat it. Its first line names the day; each further line is
//   "+ F L"  line L was said for file F      "- F"  file F was dealt with: what was said of it is void
//   "W K"    the once-a-day text K was said
// with F, L and K digests (no path or text of a document reaches the run folder). Without the file (no run
// folder yet, or one it cannot safely open) the memory is this process's alone, as before.
class cSAIDTODAY {
 public:
  // Whether anything is remembered of any file: while nothing is, no file's key is needed.
  bool AnyFileKnown() {
    Refresh();
    return !files_.empty();
  }
  bool FileKnown(const std::string& file) {
    Refresh();
    const auto it = files_.find(file);
    return it != files_.end() && !it->second.empty();
  }
  bool Said(const std::string& file, const std::string& line) {
    const auto it = files_.find(file);
    return it != files_.end() && it->second.count(line) > 0;
  }
  void Note(const std::string& file, const std::vector<std::string>& lines) {
    if (lines.empty()) return;  // a file remembered holds a line
    Refresh();
    std::string text;
    for (const std::string& line : lines)
      if (files_[file].insert(line).second) text += "+ " + file + " " + line + "\n";
    Append(text);
  }
  void Void(const std::string& file) {
    Refresh();
    const auto it = files_.find(file);
    if (it == files_.end() || it->second.empty()) return;
    files_.erase(it);
    Append("- " + file + "\n");
  }
  // True and noted when the key was not said today; under the file's lock, so that of two processes
  // asking at once only one says it.
  bool FirstTime(const std::string& key) {
    Refresh(true);
    const bool locked = Lock();
    if (locked) Refresh(true);
    const bool first = said_.insert(key).second;
    if (first) Append("W " + key + "\n");
    if (locked) ::flock(fd_, LOCK_UN);
    return first;
  }

 private:
  // A bound on what is read: a file grown beyond it (by a fault or by someone else) is not read further.
  static constexpr off_t kMaxBytes = 4 * 1024 * 1024;
  static constexpr const char* kName = "said_today";
  static constexpr std::chrono::milliseconds kLookEvery{100};

  void Clear() {
    header_.clear();
    files_.clear();
    said_.clear();
    offset_ = 0;
    partial_.clear();
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Brings the memory up to the file: opens it for the current run folder and day, reads what other
  // processes added since the last look. The look at the file is made at most every kLookEvery unless
  // exact is asked for: it is asked once or twice for every document of a run, and what another process
  // added in the meantime only costs a line said twice.
  void Refresh(bool exact = false) {
    const std::string today = DayText(IntakeToday());
    const std::string folder = platform::RunFolder();
    if (folder != folder_ || today != day_) {
      Close();
      Clear();
      folder_ = folder;
      day_ = today;
      Open();
    }
    if (fd_ < 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (!exact && now - lastLook_ < kLookEvery) return;
    lastLook_ = now;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0 || st.st_size < offset_) {
      // Removed, or started afresh by a process of another day: read from the start.
      Close();
      Clear();
      Open();
      if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
    }
    ReadFrom(st.st_size);
  }

  void Open() {
    struct stat folderSt {};
    // The folder is made by the programs' locks; a process that has none keeps its memory to itself.
    if (::stat(folder_.c_str(), &folderSt) != 0 || !S_ISDIR(folderSt.st_mode)) return;
    const std::string path = folder_ + "/" + kName;
    fd_ = platform::OpenInstallationFile(path, O_RDWR | O_CREAT | O_APPEND, platform::kRunFileMode);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Close();
    // A file that someone outside the installation put there is not ours to read or believe: it is
    // replaced (a process that may not remove it keeps its memory to itself).
    if (!OursToUse(st)) {
      Close();
      if (::unlink(path.c_str()) != 0) return;
      fd_ = platform::OpenInstallationFile(path, O_RDWR | O_CREAT | O_EXCL | O_APPEND, platform::kRunFileMode);
      if (fd_ < 0 || ::fstat(fd_, &st) != 0) return Close();
    }
    ReadFrom(st.st_size);
    if (header_ == day_) return;
    // Another day's memory, a fresh file, or one whose day is later than today (written while the clock
    // was ahead, or garbage): started again under the lock, unless another process did so meanwhile.
    const bool locked = Lock();
    Clear();
    if (::fstat(fd_, &st) == 0) ReadFrom(st.st_size);
    if (header_ != day_) {
      Clear();
      const std::string first = "D " + day_ + "\n";
      if (::ftruncate(fd_, 0) != 0 || ::write(fd_, first.data(), first.size()) != static_cast<ssize_t>(first.size())) {
        if (locked) ::flock(fd_, LOCK_UN);
        return Close();
      }
      header_ = day_;
      offset_ = static_cast<off_t>(first.size());
    }
    if (locked) ::flock(fd_, LOCK_UN);
  }

  // Made by this process's user, by root, or by a member of the installation's group.
  static bool OursToUse(const struct stat& st) {
    if (st.st_uid == ::geteuid() || st.st_uid == 0) return true;
    const gid_t group = platform::InstallationGroup();
    if (group == static_cast<gid_t>(-1)) return false;
    // The owner's own primary group is looked up with its other groups.
    return platform::UserInGroup(st.st_uid, static_cast<gid_t>(-1), group);
  }

  // Whoever holds the lock for long (a member of the group may take it) only costs a repeated line.
  bool Lock() {
    if (fd_ < 0) return false;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK) return false;
      ::usleep(2000);
    }
    return false;
  }

  void ReadFrom(off_t size) {
    if (size > kMaxBytes) size = kMaxBytes;
    std::string chunk;
    while (offset_ < size) {
      char buffer[65536];
      const auto want = static_cast<std::size_t>(std::min<off_t>(size - offset_, sizeof buffer));
      const ssize_t got = ::pread(fd_, buffer, want, offset_);
      if (got <= 0) break;
      chunk.append(buffer, static_cast<std::size_t>(got));
      offset_ += got;
    }
    partial_ += chunk;
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
      Apply(std::string_view(partial_).substr(start, end - start));
    partial_.erase(0, start);
  }

  void Apply(std::string_view line) {
    if (line.size() < 3 || line[1] != ' ') return;
    const std::string_view rest = line.substr(2);
    switch (line[0]) {
      case 'D':
        if (header_.empty() || rest != header_) {
          header_ = std::string(rest);
          files_.clear();
          said_.clear();
        }
        break;
      case '+': {
        const std::size_t blank = rest.find(' ');
        if (blank != std::string_view::npos)
          files_[std::string(rest.substr(0, blank))].insert(std::string(rest.substr(blank + 1)));
        break;
      }
      case '-':
        files_.erase(std::string(rest));
        break;
      case 'W':
        said_.insert(std::string(rest));
        break;
      default:
        break;
    }
  }

  void Append(const std::string& text) {
    if (fd_ < 0 || text.empty()) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size + static_cast<off_t>(text.size()) > kMaxBytes) return;
    // One write of whole lines with O_APPEND: lines of other processes never interleave with it. They are
    // read back with the others' on the next look, in the file's order.
    // A last line left unfinished (a process ended in its write, or garbage) must not swallow the first
    // line written after it.
    std::string whole;
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n') whole = "\n" + text;
    const std::string& out = whole.empty() ? text : whole;
    if (::write(fd_, out.data(), out.size()) < 0) return;
  }

  std::string folder_, day_, header_, partial_;
  std::chrono::steady_clock::time_point lastLook_;
  int fd_ = -1;
  off_t offset_ = 0;
  std::map<std::string, std::set<std::string>> files_;
  std::set<std::string> said_;
};

std::mutex gLock;
cSAIDTODAY gSaid;

std::string Digest(const std::string& text) {
  std::uint8_t digest[SHA1HashSize];
  makeSHA1(text.data(), static_cast<long long>(text.size()), digest);
  return BytesToHex(digest, 12);
}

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
  // Most files were never kept: they are looked at on disk only when something is remembered of them,
  // and their key is made only when something is remembered of any file.
  if (gSaid.AnyFileKnown() && gSaid.FileKnown(Key())) identity_ = IdentityOf(file_);
}

const std::string& cFILELINES::Key() {
  if (key_.empty()) key_ = Digest(file_);
  return key_;
}

std::string cFILELINES::LineKey(const std::string& line) const { return Digest(identity_ + "\n" + line); }

bool cFILELINES::ShouldWrite(const std::string& line) {
  lines_.insert(line);
  if (identity_.empty()) return true;
  std::lock_guard<std::mutex> guard(gLock);
  return !gSaid.Said(Key(), LineKey(line));
}

void cFILELINES::Remember() {
  if (lines_.empty()) return;  // nothing was said of it
  if (identity_.empty()) identity_ = IdentityOf(file_);
  std::vector<std::string> keys;
  for (const std::string& line : lines_) keys.push_back(LineKey(line));
  std::lock_guard<std::mutex> guard(gLock);
  gSaid.Note(Key(), keys);
}

void cFILELINES::Forget() {
  std::lock_guard<std::mutex> guard(gLock);
  if (gSaid.AnyFileKnown()) gSaid.Void(Key());
}

bool FirstTimeToday(const std::string& what) {
  const std::string key = Digest(Env().DataDir + "\n" + what);
  std::lock_guard<std::mutex> guard(gLock);
  return gSaid.FirstTime(key);
}

bool FirstTimeTodayFor(const std::string& file, const std::string& line) {
  cFILELINES lines(file);
  const bool write = lines.ShouldWrite(line);
  lines.Remember();
  return write;
}
