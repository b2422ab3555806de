#include "records/answer_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "data/sqlite3_wrapper.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "platform/file_access.h"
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

// The file's text, read without following a link and only as far as an answer file goes.
bool ReadAnswerText(const std::string& path, std::string& text) {
  const int fd = platform::OpenInstallationFile(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  text.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kMaxAnswerFileBytes) {
      ::close(fd);
      return n == 0;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The answer files waiting, oldest record first.
std::vector<std::string> AnswerFileNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  const std::string end = kAnswerFileEnd;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
      names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

enum class eFILEFATE { kStored, kKept, kRemoved };

// One file's answer into its record.
eFILEFATE StoreOne(cSQLITE3& db, const sANSWERFILE& file, const std::string& held, const std::string& who,
                   const std::string& name) {
  auto say = [&](const std::string& text) {
    LogNamed(who.c_str(), "RID=" + std::to_string(file.rid) + ": " + text + " (" + name + ")");
  };
  DbCheck(db, db.prepare("SELECT FHMKEY, KEY101, MARK FROM ostrel WHERE RID=:RID"));
  DbCheck(db, db.bind(":RID", file.rid));
  const bool found = DbNextRow(db);
  const bool sameKey = found && (db.getColumnTextAt(0) == file.key || db.getColumnTextAt(1) == file.key);
  const bool marked = found && !db.getColumnTextAt(2).empty();
  db.finalize();
  if (!sameKey) {
    say("the sender command's answer file names no record of its key " + LogSafe(file.key, 120) + "; removed");
    return eFILEFATE::kRemoved;
  }
  if (marked) {
    say("the sender command's answer file came after the record's mark; removed");
    return eFILEFATE::kRemoved;
  }
  // Only where the record waits for it: an answer stored meanwhile, or a record sent again since it was made
  // ready by hand (held by that send), is not overwritten.
  const std::string unanswered = "(RETDATA IS NULL OR RETDATA='' OR (RETVAL=" + std::to_string(kRetvalTriedNoAnswer) +
                                 " AND RETDATA='" + kTriedNoAnswer + "'))";
  DbCheck(db, db.prepare("UPDATE ostrel SET RETVAL=:RETVAL, RETDATA=:RETDATA WHERE RID=:RID AND (MARK IS NULL OR "
                         "MARK='') AND " + unanswered + " AND (ISREADY IS NULL" +
                         (held.empty() ? std::string() : " OR (" + held + ")") + ")"));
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
  DbCheck(db, db.prepare("SELECT COUNT(*) FROM ostrel WHERE RID=:RID AND " + unanswered));
  DbCheck(db, db.bind(":RID", file.rid));
  const bool waiting = DbNextRow(db) && IntFromText(db.getColumnTextAt(0)) > 0;
  db.finalize();
  if (waiting) return eFILEFATE::kKept;  // another process holds it: its answer waits for it to let go
  say("the record holds an answer already; the sender command's answer file is removed");
  return eFILEFATE::kRemoved;
}

}  // namespace

std::string AnswerFolder() { return Env().DataDir + "/answers"; }

bool MakeAnswerFolder(const std::string& who) {
  const std::string folder = AnswerFolder();
  int error = 0;
  if (Env().DataDir.empty() || !platform::MakeInstallationFolder(folder, kDataFolderMode, &error)) {
    LogNamed(who.c_str(), "the answer folder " + folder + " cannot be made (" + std::strerror(error) +
                              "): an answer the sender command cannot store is lost");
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

int StoreAnswerFiles(cSQLITE3& db, const std::string& held, const std::string& who) {
  const std::string folder = AnswerFolder();
  int stored = 0;
  for (const std::string& name : AnswerFileNames(folder)) {
    const std::string path = folder + "/" + name;
    std::string text;
    sANSWERFILE file;
    if (!ReadAnswerText(path, text) || !ParseAnswerFile(text, file)) {
      LogNamed(who.c_str(), "the file " + path + " is no answer file of the sender command's; removed");
      ::unlink(path.c_str());
      continue;
    }
    eFILEFATE fate;
    try {
      fate = StoreOne(db, file, held, who, name);
    } catch (const std::exception& e) {
      db.finalize();
      LogNamed(who.c_str(), std::string("the sender command's answer files wait: ") + e.what());
      return -1;
    }
    if (fate == eFILEFATE::kKept) continue;
    if (fate == eFILEFATE::kStored) ++stored;
    ::unlink(path.c_str());
  }
  return stored;
}
