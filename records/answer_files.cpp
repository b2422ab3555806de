#include "records/answer_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "platform/file_access.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"

namespace {

bool ReadNumber(const std::string& text, int& value) {
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || v < -2147483647LL || v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

// The last user asked for is kept: a folder's strange entries are mostly one member's, and the user database
// is read anew at each look-up.
std::string UserName(uid_t uid) {
  thread_local std::optional<std::pair<uid_t, std::string>> last;
  if (!last || last->first != uid) {
    char buffer[1024];
    passwd entry {};
    passwd* found = nullptr;
    const bool named = ::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found;
    last.emplace(uid, named ? std::string(found->pw_name) : std::to_string(uid));
  }
  return last->second;
}

// A descriptor closed at the end of its scope.
struct sFD {
  explicit sFD(int value) : fd(value) {}
  ~sFD() {
    if (fd >= 0) ::close(fd);
  }
  sFD(const sFD&) = delete;
  sFD& operator=(const sFD&) = delete;
  int fd;
};

// What this process said about the folder itself: each reason once. Never freed: a worker still going
// through the folder while the process ends must not find it destroyed.
bool FirstTime(const std::string& what) {
  static auto* const mutex = new std::mutex;
  static auto* const said = new std::set<std::string>;
  const std::lock_guard<std::mutex> lock(*mutex);
  return said->insert(what).second;
}

// A member may make any number of entries in the folder and rename them again and again. The send run
// remembers at most kSaidEntries entries it said, says at most kSaidAtOnce on lines of their own every
// kSayingWindow, and the rest in one line with their count at most once every kSayingWindow.
constexpr std::size_t kSaidEntries = 1024;
constexpr std::size_t kSaidAtOnce = 16;
constexpr auto kSayingWindow = std::chrono::minutes(10);
constexpr std::size_t kNamedInSummary = 3;

// What the send run said about the entries it leaves in one answer folder: each once while it stays there,
// known by its inode and the reason, so that a new name of the same file is not said again. Entries gone
// from the folder are forgotten at the end of each pass.
struct sSAIDENTRY {
  dev_t device;
  ino_t inode;
  std::string why;
  auto operator<=>(const sSAIDENTRY&) const = default;
};
struct sFOLDERSAYINGS {
  std::map<sSAIDENTRY, unsigned long> pass;  // the last pass that found the entry
  unsigned long passes = 0;
  std::chrono::steady_clock::time_point window{};   // when the lines of the current window began
  std::size_t saidInWindow = 0;
  std::optional<std::chrono::steady_clock::time_point> summarySaid;
};
// By folder (a process works one; tests one each). Never freed, as FirstTime.
struct sSAYINGS {
  std::mutex mutex;
  std::map<std::string, sFOLDERSAYINGS> folders;
};
sSAYINGS& Sayings() {
  static auto* const sayings = new sSAYINGS;
  return *sayings;
}

// One pass of a worker through the folder: which of the entries it leaves it says, and at its end one line
// for the rest. Only the send run says anything.
class cLEFTENTRIES {
 public:
  cLEFTENTRIES(bool say, const std::string& who) : say_(say), who_(who), folder_(AnswerFolder()) {
    if (!say_) return;
    sSAYINGS& sayings = Sayings();
    const std::lock_guard<std::mutex> lock(sayings.mutex);
    pass_ = ++sayings.folders[folder_].passes;
  }

  // Says the line for the entry unless it was said while the entry stayed there, or enough lines were said
  // lately (then it counts for the summary).
  void Say(const std::string& name, const struct stat& st, const std::string& why, const std::string& line) {
    if (!say_) return;
    {
      sSAYINGS& sayings = Sayings();
      const std::lock_guard<std::mutex> lock(sayings.mutex);
      sFOLDERSAYINGS& said = sayings.folders[folder_];
      const sSAIDENTRY entry{st.st_dev, st.st_ino, why};
      if (const auto known = said.pass.find(entry); known != said.pass.end()) {
        known->second = pass_;
        return;
      }
      const auto now = std::chrono::steady_clock::now();
      if (said.saidInWindow == 0 || now - said.window >= kSayingWindow) {
        said.window = now;
        said.saidInWindow = 0;
      }
      if (said.saidInWindow >= kSaidAtOnce || said.pass.size() >= kSaidEntries) {
        if (++unsaid_ <= kNamedInSummary) unsaidNames_ += (unsaid_ > 1 ? ", " : "") + name;
        return;
      }
      said.pass.emplace(entry, pass_);
      ++said.saidInWindow;
    }
    LogNamed(who_.c_str(), line);
  }

  // The pass went through the whole folder: the entries it did not find are forgotten.
  void End() {
    if (!say_) return;
    sSAYINGS& sayings = Sayings();
    bool summary = false;
    {
      const std::lock_guard<std::mutex> lock(sayings.mutex);
      sFOLDERSAYINGS& said = sayings.folders[folder_];
      std::erase_if(said.pass, [this](const auto& entry) { return entry.second < pass_; });
      const auto now = std::chrono::steady_clock::now();
      summary = unsaid_ > 0 && (!said.summarySaid || now - *said.summarySaid >= kSayingWindow);
      if (summary) said.summarySaid = now;
    }
    if (!summary) return;
    LogNamed(who_.c_str(), std::to_string(unsaid_) + " more entries of the answer folder " + folder_ +
                               " are not taken as answers and are left in place, " + unsaidNames_ +
                               (unsaid_ > kNamedInSummary ? " and others" : "") + " among them (each is said once "
                               "while it stays, at most " + std::to_string(kSaidAtOnce) + " on lines of their own "
                               "and this line every ten minutes)");
  }

 private:
  bool say_;
  std::string who_;
  std::string folder_;
  unsigned long pass_ = 0;
  std::size_t unsaid_ = 0;
  std::string unsaidNames_;
};

// Why the entry is not taken as an answer file; empty when it may be. self: this process's user, service:
// the service's account.
std::string NotAnAnswerFile(const struct stat& st, uid_t self, uid_t service) {
  if (S_ISDIR(st.st_mode)) return "a folder, not an answer file";
  if (S_ISLNK(st.st_mode)) return "a symbolic link, which is not followed";
  if (!S_ISREG(st.st_mode)) return "not a plain file (a FIFO, a device or a socket)";
  if (st.st_uid != self && st.st_uid != service) {
    return "a file of the user " + UserName(st.st_uid) +
           ": answers are taken only from files of the service's account and of the sender command's own user";
  }
  // Another account could have written its answer (and the unit's umask leaves a new file to the group).
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8] = {};
    std::to_chars(mode, mode + sizeof mode - 1, static_cast<unsigned>(st.st_mode & 07777), 8);
    return std::string("others may write it (mode 0") + mode +
           "): the sender command writes its answer file for its own user alone (0600)";
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxAnswerFileBytes)
    return "larger than an answer file may be (" + std::to_string(kMaxAnswerFileBytes) + " bytes)";
  if (st.st_nlink > 1) return "a second name of another file";
  return std::string();
}

// The answer folder, opened through the data folder without following a link at its name, and the service's
// account, the data folder's owner. fd is -1 (and why says why) when the folder is not to be used: missing,
// not the service's, or one where others may rename or remove the files.
struct sANSWERFOLDER {
  sFD fd{-1};
  uid_t service = static_cast<uid_t>(-1);
  bool missing = false;
  std::string why;
};

void OpenAnswerFolder(sANSWERFOLDER& folder) {
  const std::string data = Env().DataDir;
  if (data.empty()) {
    folder.why = "there is no data folder";
    return;
  }
  const sFD dataFd(platform::OpenFolderRefusingLinks(data));
  struct stat st {};
  if (dataFd.fd < 0 || ::fstat(dataFd.fd, &st) != 0) {
    folder.why = std::string("the data folder cannot be opened (") + std::strerror(errno) + ")";
    return;
  }
  folder.service = st.st_uid;
  folder.fd.fd = ::openat(dataFd.fd, kAnswerFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder.fd.fd < 0 || ::fstat(folder.fd.fd, &st) != 0) {
    const int e = errno;
    folder.missing = e == ENOENT;
    folder.why = e == ENOENT                 ? std::string("it is missing (quillon /install makes it)")
                 : e == ELOOP || e == ENOTDIR ? std::string("a symbolic link or a file stands at its name")
                                              : std::string("it cannot be opened (") + std::strerror(e) + ")";
  } else if (st.st_uid != folder.service) {
    folder.why = "it belongs to " + UserName(st.st_uid) + ", not to the service's account " + UserName(folder.service) +
                 " (quillon /install gives it to the service)";
  } else if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !(st.st_mode & S_ISVTX))) {
    folder.why = "others may rename and remove its files (it is not sticky; quillon /install makes it right)";
  }
  if (!folder.why.empty() && folder.fd.fd >= 0) {
    ::close(folder.fd.fd);
    folder.fd.fd = -1;
  }
}

// The names of the answer files waiting, oldest record first, read through the folder's descriptor. An
// entry that is no answer file to take is left, and leave told of it (with its status and why), as it is
// found: only the names of the files to take are kept, however many entries others put there.
std::vector<std::string> AnswerFileNames(
    int folderFd, uid_t self, uid_t service,
    const std::function<void(const std::string& name, const struct stat& st, const std::string& why)>& leave) {
  std::vector<std::string> names;
  const int listed = ::dup(folderFd);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return names;
  }
  const std::string end = kAnswerFileEnd;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= end.size() || name.compare(name.size() - end.size(), end.size(), end) != 0) continue;
    struct stat st {};
    if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) leave(name, st, std::strerror(errno));
      continue;  // gone: another worker stored it
    }
    if (const std::string why = NotAnAnswerFile(st, self, service); !why.empty()) {
      leave(name, st, why);
      continue;
    }
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The whole file, but never more than one byte beyond what an answer file may hold; false on a read error.
// Removes the entry name of folder only while it is still the file that was read: a name given meanwhile to
// another file keeps that file.
void RemoveIfStillRead(int folder, const std::string& name, const struct stat& read) {
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (now.st_ino != read.st_ino || now.st_dev != read.st_dev) return;
  ::unlinkat(folder, name.c_str(), 0);
}

bool ReadWhole(int fd, std::string& text) {
  text.clear();
  char buffer[16384];
  while (text.size() <= kMaxAnswerFileBytes) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

enum class eFILEFATE { kStored, kLeft, kRemoved };

// The records a file's answer may go into: held by the worker and tried by its command since they were handed
// to it, or (for the send run) set aside as tried without an answer.
std::string WaitingRecord(const std::string& held, eANSWERWORKER worker) {
  const std::string tried = "((" + held + ") AND " + kTriedUnderClaim + ")";
  if (worker == eANSWERWORKER::kLease) return tried;
  return "(" + tried + " OR (ISREADY IS NULL AND RETVAL=" + std::to_string(kRetvalTriedNoAnswer) + " AND RETDATA='" +
         kTriedNoAnswer + "'))";
}

// One file's answer into its record.
eFILEFATE StoreOne(cSQLITE3& db, const sANSWERFILE& file, const std::string& held, eANSWERWORKER worker,
                   const std::string& who, const std::string& name, const struct stat& listed,
                   cLEFTENTRIES& left) {
  auto say = [&](const std::string& text) {
    LogNamed(who.c_str(), "RID=" + std::to_string(file.rid) + ": " + text + " (" + name + ")");
  };
  DbCheck(db, db.prepare("SELECT FHMKEY, KEY101 FROM ostrel WHERE RID=:RID"));
  DbCheck(db, db.bind(":RID", file.rid));
  const bool sameKey = DbNextRow(db) && (db.getColumnTextAt(0) == file.key || db.getColumnTextAt(1) == file.key);
  db.finalize();
  if (!sameKey) {
    if (worker == eANSWERWORKER::kLease) return eFILEFATE::kLeft;
    say("the sender command's answer file names no record of its key " + LogSafe(file.key, 120) + "; removed");
    return eFILEFATE::kRemoved;
  }
  // Judged and stored in one statement: a record answered, marked or taken meanwhile is left alone.
  DbCheck(db, db.prepare("UPDATE ostrel SET RETVAL=:RETVAL, RETDATA=:RETDATA WHERE RID=:RID AND (MARK IS NULL OR "
                         "MARK='') AND " + WaitingRecord(held, worker)));
  DbCheck(db, db.bind(":RETVAL", file.retval));
  DbCheck(db, db.bind(":RETDATA", file.answer));
  DbCheck(db, db.bind(":RID", file.rid));
  DbCheck(db, db.stepDo());
  const bool stored = db.rowsChanged() > 0;
  db.finalize();
  if (stored) {
    say("the answer the sender command received but could not store is stored from its file");
    return eFILEFATE::kStored;
  }
  // The rest is the send run's to judge: a lease leaves it.
  if (worker == eANSWERWORKER::kLease) return eFILEFATE::kLeft;
  DbCheck(db, db.prepare("SELECT MARK, RETVAL, RETDATA, ISREADY FROM ostrel WHERE RID=:RID"));
  DbCheck(db, db.bind(":RID", file.rid));
  const bool found = DbNextRow(db);
  // Stored by another worker that read the same file (and perhaps read into its mark since).
  const bool same =
      found && db.getColumnTextAt(2) == file.answer && db.getColumnTextAt(1) == std::to_string(file.retval);
  const std::string recordMark = found ? db.getColumnTextAt(0) : std::string();
  const bool marked = !recordMark.empty();
  const bool setAside =
      found && db.getColumnTextAt(1) == std::to_string(kRetvalTriedNoAnswer) && db.getColumnTextAt(2) == kTriedNoAnswer;
  const bool answered = found && !db.getColumnTextAt(2).empty() && !setAside;
  const bool free = found && db.getColumnTextAt(3).empty();
  db.finalize();
  if (same) return eFILEFATE::kRemoved;
  if (!found) {
    say("the sender command's answer file names no record of its key " + LogSafe(file.key, 120) + "; removed");
    return eFILEFATE::kRemoved;
  }
  if (marked) {
    // The platform's own answer is what a mark written by hand is judged by: one that does not agree stays, and
    // is said, so that the operator finds the mistyped mark (or the document the platform registered twice).
    const std::string fileMark = MarkInAnswer(file.answer);
    if (fileMark == recordMark) {
      say("the sender command's answer file came after the record's mark and gives the same mark; removed");
      return eFILEFATE::kRemoved;
    }
    if (FirstTime(AnswerFolder() + "/" + name + " differs " + std::to_string(file.rid))) {
      say("the record's mark " + LogSafe(recordMark, 40) + " differs from the platform's answer in the sender "
          "command's answer file, which came after it (" +
          (fileMark.empty() ? std::string("it gives no mark") : "it gives the mark " + LogSafe(fileMark, 40)) +
          "): the mark is not changed, and the file is left in place to be compared on the platform");
    }
    return eFILEFATE::kLeft;
  }
  if (answered) {
    say("the record holds an answer already; the sender command's answer file is removed");
    return eFILEFATE::kRemoved;
  }
  // A record another process holds waits for it to let go. A free one that no command tried under a hand-over
  // (never sent, or made ready again since it was set aside) takes no answer from a file.
  if (free) {
    left.Say(name, listed, "untried " + std::to_string(file.rid),
             "RID=" + std::to_string(file.rid) + ": no try of a sender command waits for an answer in the record (it "
             "was never handed over and tried, nor set aside as tried without an answer); the answer file is not "
             "taken and is left in place (" + name + ")");
  }
  return eFILEFATE::kLeft;
}

}  // namespace

std::string AnswerFolder() { return Env().DataDir + "/" + kAnswerFolderName; }

bool MakeAnswerFolder(const std::string& who) {
  const std::string folder = AnswerFolder();
  sANSWERFOLDER opened;
  OpenAnswerFolder(opened);
  // Only the service's account makes it or gives it its mode: a member's program would make a folder of its
  // own, which the service does not use.
  if (!Env().DataDir.empty() && opened.service == ::geteuid() && (opened.missing || opened.fd.fd >= 0)) {
    int error = 0;
    if (!platform::MakeInstallationFolder(folder, kAnswerFolderMode, &error)) {
      LogNamed(who.c_str(), "the answer folder " + folder + " cannot be made (" + std::strerror(error) +
                                "): an answer the sender command cannot store is lost");
      return false;
    }
    if (opened.missing) {
      opened.fd.fd = -1;
      opened.why.clear();
      OpenAnswerFolder(opened);
    }
  }
  if (opened.fd.fd < 0) {
    LogNamed(who.c_str(), "the answer folder " + folder + " is not used: " + opened.why +
                              "; an answer the sender command cannot store is lost");
    return false;
  }
  return true;
}

bool ParseAnswerFile(const std::string& text, sANSWERFILE& file) {
  file = sANSWERFILE{};
  const std::size_t blank = text.find("\n\n");
  if (blank == std::string::npos) return false;
  bool rid = false, key = false, retval = false;
  std::size_t start = 0;
  while (start < blank) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos || end > blank) end = blank;
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "RID") rid = ReadNumber(value, file.rid) && file.rid > 0;
    else if (name == "KEY") key = !value.empty() && value.size() <= 200 && (file.key = value, true);
    else if (name == "RETVAL") retval = ReadNumber(value, file.retval);
  }
  file.answer = text.substr(blank + 2);
  return rid && key && retval;
}

std::string AnswerFileText(const sANSWERFILE& file) {
  return "RID=" + std::to_string(file.rid) + "\nKEY=" + file.key + "\nRETVAL=" + std::to_string(file.retval) +
         "\n\n" + file.answer;
}

int StoreAnswerFiles(cSQLITE3& db, const std::string& held, eANSWERWORKER worker, const std::string& who) {
  const bool sayAll = worker == eANSWERWORKER::kSendRun;
  sANSWERFOLDER folder;
  OpenAnswerFolder(folder);
  if (folder.fd.fd < 0) {
    // A folder not made yet holds nothing; one not to be used is said once.
    if (sayAll && !folder.missing && FirstTime(AnswerFolder() + " " + folder.why))
      LogNamed(who.c_str(), "the answer folder " + AnswerFolder() + " is not used: " + folder.why);
    return 0;
  }
  const uid_t self = ::geteuid();
  // Each entry left is said once while it stays, by the send run; another entry at its name is said again.
  cLEFTENTRIES left(sayAll, who);
  const auto leave = [&](const std::string& name, const struct stat& st, const std::string& why) {
    const std::string path = AnswerFolder() + "/" + name;
    left.Say(name, st, why, "the entry " + path + " is not taken as an answer and is left in place: " + why);
  };
  int stored = 0;
  for (const std::string& name : AnswerFileNames(folder.fd.fd, self, folder.service, leave)) {
    const std::string path = AnswerFolder() + "/" + name;
    struct stat listed {};
    if (::fstatat(folder.fd.fd, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) leave(name, listed, std::strerror(errno));
      continue;  // gone: another worker stored it
    }
    if (const std::string why = NotAnAnswerFile(listed, self, folder.service); !why.empty()) {
      leave(name, listed, why);
      continue;
    }
    const sFD file(::openat(folder.fd.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) {
      if (errno != ENOENT) leave(name, listed, std::string("it cannot be opened (") + std::strerror(errno) + ")");
      continue;
    }
    // Workers of several processes may read the same file: the first to store its answer removes it, and the
    // others find the record holding that very answer. One that already removed it is no fault of the file.
    struct stat now {};
    if (::fstat(file.fd, &now) != 0 || now.st_nlink == 0 || now.st_ino != listed.st_ino || now.st_dev != listed.st_dev)
      continue;
    // Judged again as opened: its owner may have changed its mode since it was listed.
    if (const std::string why = NotAnAnswerFile(now, self, folder.service); !why.empty()) {
      leave(name, now, why);
      continue;
    }
    std::string text;
    if (!ReadWhole(file.fd, text)) {
      leave(name, now, std::string("it cannot be read (") + std::strerror(errno) + ")");
      continue;
    }
    if (text.size() > kMaxAnswerFileBytes) {
      leave(name, now, "larger than an answer file may be (" + std::to_string(kMaxAnswerFileBytes) + " bytes)");
      continue;
    }
    sANSWERFILE answer;
    if (!ParseAnswerFile(text, answer)) {
      if (!sayAll) continue;
      LogNamed(who.c_str(), "the file " + path + " is no answer file of the sender command's; removed");
      RemoveIfStillRead(folder.fd.fd, name, now);
      continue;
    }
    eFILEFATE fate;
    try {
      fate = StoreOne(db, answer, held, worker, who, name, now, left);
    } catch (const std::exception& e) {
      db.finalize();
      LogNamed(who.c_str(), std::string("the sender command's answer files wait: ") + e.what());
      return -1;
    }
    if (fate == eFILEFATE::kLeft) continue;
    if (fate == eFILEFATE::kStored) ++stored;
    RemoveIfStillRead(folder.fd.fd, name, now);
  }
  left.End();
  return stored;
}
