#include "processor/run_counts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "platform/child_process.h"
#include "platform/file_access.h"
#include "platform/special_folders.h"

namespace {

// One record of fixed size, rewritten in place by one write within the file's first page: a kill leaves
// the old record or the new one, never a mix.
constexpr std::size_t kRecord = 2048;
constexpr std::size_t kTextRoom = 1800;

std::string Prefix(cKEPTCOUNTS::eKIND kind) {
  return (kind == cKEPTCOUNTS::eKIND::kSendRun ? "sendrun-" : "posts-") + std::to_string(Env().StationId) + "-";
}

struct sRECORD {
  int pid = 0;
  std::string started;
  sSENDCOUNTS counts;
  char pending = '-';  // 's' a sent line, 'r' a refusal line, 'u' the summary; '-' nothing
  long long size = 0;  // the daily file's size before the pending line
  std::string file;    // the daily file's name in the data folder ("-": none)
  std::string text;    // the pending line as written, without its time prefix (+ CR LF when whole)
  std::string line;    // the same without CR LF
};

// A line noted before the change it says is stored: the record after the first, by its number.
struct sNOTE {
  int index = -1;
  char kind = '-';  // 's' a sent line, 'r' a refusal line; '-' free
  int rid = 0;
  std::string text;  // the line as written, cut as the first record cuts it
  sSTOREDAS storedAs;
};

off_t NoteOffset(int index) { return static_cast<off_t>(kRecord) * (1 + index); }

// Writes note index (free without a note); false when it does not fit or was not written.
bool WriteNote(int fd, int index, const sNOTE* note) {
  std::string record = "-\n";
  if (note) {
    record = std::string(1, note->kind) + " " + std::to_string(note->rid) + "\n" + note->text + "\n";
    for (const auto& [column, value] : note->storedAs) record += column + "=" + value + "\n";
  }
  if (record.size() >= kRecord) return false;
  record.resize(kRecord, ' ');
  record.back() = '\n';
  return ::pwrite(fd, record.data(), record.size(), NoteOffset(index)) == static_cast<ssize_t>(record.size());
}

std::vector<sNOTE> ReadNotes(int fd) {
  std::vector<sNOTE> notes;
  std::string buf(kRecord, '\0');
  for (int index = 0; ::pread(fd, buf.data(), buf.size(), NoteOffset(index)) == static_cast<ssize_t>(buf.size());
       ++index) {
    if (buf[0] != 's' && buf[0] != 'r') continue;
    sNOTE note;
    note.index = index;
    note.kind = buf[0];
    std::size_t at = buf.find('\n');
    note.rid = std::atoi(buf.c_str() + 2);
    const std::size_t textEnd = at == std::string::npos ? at : buf.find('\n', at + 1);
    if (textEnd == std::string::npos || note.rid <= 0) continue;
    note.text = buf.substr(at + 1, textEnd - at - 1);
    for (at = textEnd + 1;;) {
      const std::size_t end = buf.find('\n', at);
      if (end == std::string::npos) break;
      const std::string field = buf.substr(at, end - at);
      const std::size_t equals = field.find('=');
      if (equals == std::string::npos) break;
      note.storedAs.emplace_back(field.substr(0, equals), field.substr(equals + 1));
      at = end + 1;
    }
    if (!note.text.empty() && !note.storedAs.empty()) notes.push_back(std::move(note));
  }
  return notes;
}

void WriteRecord(int fd, const sRECORD& r) {
  const bool whole = r.text.size() <= kTextRoom;
  std::string record = std::to_string(r.pid) + " " + r.started + " " + std::to_string(r.counts.sent) + " " +
                       std::to_string(r.counts.refused) + " " + r.pending + " " + std::to_string(r.size) + " " +
                       (r.file.empty() ? std::string("-") : r.file) + " " + (whole ? "1" : "0") + "\n" +
                       r.text.substr(0, kTextRoom) + "\n";
  record.resize(kRecord, ' ');
  record.back() = '\n';
  [[maybe_unused]] const ssize_t written = ::pwrite(fd, record.data(), record.size(), 0);
}

bool ReadRecord(int fd, sRECORD& r) {
  std::string buf(kRecord, '\0');
  const ssize_t n = ::pread(fd, buf.data(), buf.size(), 0);
  if (n <= 0) return false;
  buf.resize(static_cast<std::size_t>(n));
  char started[64] = {0}, file[256] = {0};
  int whole = 1;
  char pending = '-';
  // Four fields: a file an earlier build wrote, with nothing pending.
  const int fields = std::sscanf(buf.c_str(), "%d %63s %d %d %c %lld %255s %d", &r.pid, started, &r.counts.sent,
                                 &r.counts.refused, &pending, &r.size, file, &whole);
  if (fields < 4) return false;
  r.started = started;
  if (fields < 8) return true;
  r.pending = pending;
  r.file = file;
  const std::size_t from = buf.find('\n');
  const std::size_t to = from == std::string::npos ? std::string::npos : buf.find('\n', from + 1);
  if (to == std::string::npos) return false;
  r.text = buf.substr(from + 1, to - from - 1);
  r.line = r.text;
  // Only a whole line is looked for to its end: "sent 1" must not be found in "sent 12".
  if (whole) r.text += "\r\n";
  return true;
}

// Whether the daily file holds the line after the size noted.
bool LineWritten(const sRECORD& r) {
  if (r.file.empty() || r.file == "-" || r.file.find('/') != std::string::npos || r.text.empty()) return false;
  const int fd = ::open((Env().DataDir + "/" + r.file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The text follows the time prefix's blank.
  const std::string needle = " " + r.text;
  std::string window;
  std::vector<char> chunk(1 << 16);
  bool found = false;
  for (off_t at = r.size;;) {
    const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
    if (n <= 0) break;
    at += n;
    window.append(chunk.data(), static_cast<std::size_t>(n));
    if (window.find(needle) != std::string::npos) {
      found = true;
      break;
    }
    if (window.size() > needle.size()) window.erase(0, window.size() - needle.size());
  }
  ::close(fd);
  return found;
}

}  // namespace

cKEPTCOUNTS::cKEPTCOUNTS(sSENDTALLY& tally, eKIND kind) : tally_(tally), kind_(kind) {
  path_ = platform::RunFolder() + "/" + Prefix(kind) + std::to_string(::getpid()) + ".count";
  started_ = platform::ProcessStartTime(::getpid());
  fd_ = platform::OpenInstallationFile(path_, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // (A run outside a processor, as in a test, may find no run folder.)
  if (fd_ < 0 && errno != ENOENT)
    WriteLog("cKEPTCOUNTS: " + path_ + " not written, error " + std::to_string(errno) + "; a kill would lose these counts");
  if (fd_ < 0) return;
  Store('-', std::string(), 0, std::string());
  tally_.keeper = this;
}

cKEPTCOUNTS::~cKEPTCOUNTS() {
  tally_.keeper = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void cKEPTCOUNTS::Store(char pending, const std::string& file, long long size, const std::string& text) {
  sRECORD r;
  r.pid = static_cast<int>(::getpid());
  r.started = started_;
  r.counts = tally_.Counts();
  r.pending = pending;
  const std::size_t slash = file.rfind('/');
  r.file = slash == std::string::npos ? file : file.substr(slash + 1);
  r.size = size;
  r.text = text;
  WriteRecord(fd_, r);
}

void cKEPTCOUNTS::Say(const std::string& line, bool refusal, int note) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) {
    WriteLog(line);
  } else {
    WriteLogNoting(line, [&](const std::string& file, long long size, const std::string& written) {
      Store(refusal ? 'r' : 's', file, size, written);
    });
  }
  // The note goes while the first record still holds the line: a later start finds the one or the other.
  if (note >= 0 && static_cast<std::size_t>(note) < notes_.size()) {
    if (fd_ >= 0) WriteNote(fd_, note, nullptr);
    notes_[note] = false;
  }
  ++(refusal ? tally_.refused : tally_.sent);
  if (fd_ >= 0) Store('-', std::string(), 0, std::string());
}

int cKEPTCOUNTS::Note(int rid, const std::string& line, bool refusal, const sSTOREDAS& storedAs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return -1;
  sNOTE note;
  note.kind = refusal ? 'r' : 's';
  note.rid = rid;
  note.text = CleanLogText(line.c_str()).substr(0, kTextRoom);
  note.storedAs = storedAs;
  for (const auto& [column, value] : storedAs)
    if (column.find_first_of("=\n") != std::string::npos || value.find('\n') != std::string::npos) return -1;
  std::size_t index = 0;
  while (index < notes_.size() && notes_[index]) ++index;
  if (!WriteNote(fd_, static_cast<int>(index), &note)) return -1;
  if (index == notes_.size()) notes_.push_back(true);
  else notes_[index] = true;
  return static_cast<int>(index);
}

void cKEPTCOUNTS::Forget(int note) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (note < 0 || static_cast<std::size_t>(note) >= notes_.size()) return;
  if (fd_ >= 0) WriteNote(fd_, note, nullptr);
  notes_[note] = false;
}

void cKEPTCOUNTS::SaySummary(const std::function<std::string(const sSENDCOUNTS&)>& summary) {
  std::lock_guard<std::mutex> lock(mutex_);
  const sSENDCOUNTS said = tally_.Counts();
  const std::string line = summary(said);
  if (line.empty()) return;
  if (fd_ < 0) {
    WriteLog(line);
  } else {
    WriteLogNoting(line, [&](const std::string& file, long long size, const std::string& written) {
      Store('u', file, size, written);
    });
  }
  if (kind_ == eKIND::kSendRun) {
    tally_.keeper = nullptr;
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
      ::unlink(path_.c_str());
    }
    return;
  }
  tally_.sent -= said.sent;
  tally_.refused -= said.refused;
  if (fd_ >= 0) Store('-', std::string(), 0, std::string());
}

void cKEPTCOUNTS::SayCutCounts() {
  const std::string folder = platform::RunFolder();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  DIR* list = ::fdopendir(dir);
  if (!list) {
    ::close(dir);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(list)) {
    const std::string name = entry->d_name;
    if ((name.rfind(Prefix(eKIND::kSendRun), 0) == 0 || name.rfind(Prefix(eKIND::kPosts), 0) == 0) &&
        name.size() > 6 && name.substr(name.size() - 6) == ".count")
      names.push_back(name);
  }
  for (const std::string& name : names) {
    const bool run = name.rfind(Prefix(eKIND::kSendRun), 0) == 0;
    // Only a file of this user that nobody else may write: no one else can make this station say counts.
    const int fd = ::openat(::dirfd(list), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    sRECORD r;
    // Another start saying the same file holds its lock.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !ReadRecord(fd, r) ||
        platform::ProcessStartTime(r.pid) == r.started) {  // its process still runs
      ::close(fd);
      continue;
    }
    const bool written = r.pending != '-' && LineWritten(r);
    // The noted changes whose record shows them and whose line was not written: their lines are said now.
    // A note whose line the first record holds as pending was written when that line was found.
    std::vector<sNOTE> unsaid;
    const std::vector<sNOTE> notes = ReadNotes(fd);
    if (!notes.empty()) {
      try {
        cSQLITE3 db("cKEPTCOUNTS", Env().RecordsDb, true);
        for (const sNOTE& note : notes) {
          if (written && r.pending == note.kind && r.line == note.text) continue;
          if (RecordShows(db, note.rid, note.storedAs)) unsaid.push_back(note);
        }
      } catch (const std::exception& e) {
        WriteLog("cKEPTCOUNTS: " + name + " is left for a later start: the records it names cannot be read now (" +
                 e.what() + ")");
        ::close(fd);
        continue;
      }
    }
    const bool summarySaid = r.pending == 'u' && written;
    if (summarySaid) r.counts = sSENDCOUNTS{};
    if (written && r.pending == 's') ++r.counts.sent;
    if (written && r.pending == 'r') ++r.counts.refused;
    for (const sNOTE& note : unsaid) {
      // As a running process says it: pending in the first record, written, its note gone, counted.
      WriteLogNoting(note.text, [&](const std::string& file, long long size, const std::string& text) {
        const std::size_t slash = file.rfind('/');
        r.file = slash == std::string::npos ? file : file.substr(slash + 1);
        r.size = size;
        r.text = text;
        r.pending = note.kind;
        WriteRecord(fd, r);
      });
      WriteNote(fd, note.index, nullptr);
      ++(note.kind == 'r' ? r.counts.refused : r.counts.sent);
      r.pending = '-';
      WriteRecord(fd, r);
    }
    if (summarySaid && unsaid.empty()) {  // said before its process ended
      ::unlinkat(::dirfd(list), name.c_str(), 0);
      ::close(fd);
      continue;
    }
    const std::string line =
        std::string(run ? "Send run" : "Single-record posts") + " cut short (process " + std::to_string(r.pid) +
        " ended): sent " + std::to_string(r.counts.sent) + ", refused " + std::to_string(r.counts.refused);
    if (run || r.counts.sent != 0 || r.counts.refused != 0) {
      // The file becomes that of the line now said: a kill before the file is removed does not say it again.
      WriteLogNoting(line, [&](const std::string& file, long long size, const std::string& text) {
        const std::size_t slash = file.rfind('/');
        r.file = slash == std::string::npos ? file : file.substr(slash + 1);
        r.size = size;
        r.text = text;
        r.pending = 'u';
        WriteRecord(fd, r);
      });
    }
    ::unlinkat(::dirfd(list), name.c_str(), 0);
    ::close(fd);
  }
  ::closedir(list);
}
