#include "records/restored_database.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/local_time.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/file_io.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"

namespace {

// Whether the database lacks the row that says it is in use as it stands; false when the table is missing.
bool CameBack(cSQLITE3& db) {
  try {
    DbCheck(db, db.prepare(std::string("SELECT COUNT(*) FROM ") + kStateTable + " WHERE PNAME=:PNAME"));
    DbCheck(db, db.bind(":PNAME", std::string(kInUseRow)));
    const bool missing = DbNextRow(db) && IntFromText(db.getColumnTextAt(0)) == 0;
    db.finalize();
    return missing;
  } catch (const std::exception&) {
    db.finalize();
    tTABLESET tables;
    if (!db.inTransaction() && db.getDatabaseTables(tables) && !tables.count(kStateTable)) return false;
    throw;
  }
}

// When the database was last settled, in the daily log's own time ("yyyy-mm-dd hh:mm:ss.zzz", local); "" when
// it never was.
constexpr const char* kSettledRow = "SettledAt";

std::string SettledAt(cSQLITE3& db) {
  DbCheck(db, db.prepare(std::string("SELECT PVALUE FROM ") + kStateTable + " WHERE PNAME=:PNAME"));
  DbCheck(db, db.bind(":PNAME", std::string(kSettledRow)));
  const std::string at = DbNextRow(db) ? db.getColumnTextAt(0) : std::string();
  db.finalize();
  return at;
}

std::string LogTimeNow() {
  const sLOCALSTAMP t = LocalStamp(std::chrono::system_clock::now());
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

// The longest daily log read, and how many days back: a month's lines are a few megabytes.
constexpr std::size_t kMaxLogBytes = 256u << 20;
constexpr int kLogDays = 40;

struct sLOGGEDMARK {
  std::string key, mark;
};

// The records the daily logs of folder say were marked after `after` (the lines' own time), the newest line of
// each. The logs lie in the data folder: a link is not followed, and a line can only make a record look marked
// (which sets documents aside, never sends one).
std::map<int, sLOGGEDMARK> MarksInLogs(const std::string& folder, const std::string& after) {
  std::map<int, sLOGGEDMARK> marks;
  std::vector<std::string> days;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 16 && name.rfind("xlog", 0) == 0 && name.compare(12, 4, ".txt") == 0) days.push_back(name);
  }
  std::sort(days.begin(), days.end());
  if (days.size() > static_cast<std::size_t>(kLogDays)) days.erase(days.begin(), days.end() - kLogDays);
  const std::string sent = "Sent: RID=", keyAt = ", key ", markAt = ", MARK ";
  for (const std::string& day : days) {
    std::string text;
    if (!platform::ReadPlainFile(folder + "/" + day, text, nullptr, kMaxLogBytes)) continue;
    std::size_t line = 0;
    while (line < text.size()) {
      std::size_t end = text.find('\n', line);
      if (end == std::string::npos) end = text.size();
      const std::string_view row(text.data() + line, end - line);
      line = end + 1;
      // "<request> <date> <time> <letter> Sent: RID=<n>, key <key>, <channel>, MARK <mark>"
      const std::size_t at = row.find(sent), space = row.find(' ');
      if (at == std::string_view::npos || space == std::string_view::npos || row.size() < space + 24) continue;
      const std::string when(row.substr(space + 1, 23));
      if (!after.empty() && when <= after) continue;
      std::size_t i = at + sent.size();
      int rid = 0;
      while (i < row.size() && row[i] >= '0' && row[i] <= '9' && rid < 100000000) rid = rid * 10 + (row[i++] - '0');
      const std::size_t k = row.find(keyAt, i), m = row.rfind(markAt);
      if (rid <= 0 || k != i || m == std::string_view::npos || m < k) continue;
      std::string key(row.substr(k + keyAt.size(), m - k - keyAt.size()));
      for (const char* channel : {", cancellation, platform", ", platform", ", provider"}) {
        const std::size_t n = std::strlen(channel);
        if (key.size() >= n && key.compare(key.size() - n, n, channel) == 0) {
          key.resize(key.size() - n);
          break;
        }
      }
      std::string mark(row.substr(m + markAt.size()));
      while (!mark.empty() && (mark.back() == '\r' || mark.back() == ' ')) mark.pop_back();
      marks[rid] = {key, mark};
    }
  }
  return marks;
}

// Calls use with the ids of rids, comma-separated, in slices: no statement carries thousands of them.
template <class tUSE>
void ForEachSlice(const std::vector<int>& rids, tUSE&& use) {
  constexpr std::size_t kSlice = 500;
  for (std::size_t from = 0; from < rids.size(); from += kSlice)
    use(JoinInts(std::vector<int>(rids.begin() + static_cast<std::ptrdiff_t>(from),
                                  rids.begin() + static_cast<std::ptrdiff_t>(std::min(rids.size(), from + kSlice))),
                 ','));
}

// Of the records the logs say were marked, those the database shows as a send path would send them again: the
// same key, no mark, no answer (or only a failure in passing), not set aside.
std::vector<int> LostMarks(cSQLITE3& db, const std::map<int, sLOGGEDMARK>& logged) {
  std::vector<int> lost;
  std::vector<int> rids;
  for (const auto& [rid, mark] : logged) rids.push_back(rid);
  ForEachSlice(rids, [&](const std::string& ids) {
    DbCheck(db, db.prepare("SELECT RID, COALESCE(NULLIF(KEY101, ''), FHMKEY) FROM ostrel WHERE RID IN (" + ids +
                           ") AND (MARK IS NULL OR MARK='') AND (RETDATA IS NULL OR RETDATA='' OR " + DueAfterPause() +
                           ")"));
    while (DbNextRow(db)) {
      const int rid = IntFromText(db.getColumnTextAt(0));
      const auto found = logged.find(rid);
      if (found != logged.end() && LogSafe(db.getColumnTextAt(1), 120) == found->second.key) lost.push_back(rid);
    }
    db.finalize();
  });
  return lost;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

void UpdateEach(cSQLITE3& db, const std::string& set, const std::vector<int>& rids) {
  ForEachSlice(rids, [&](const std::string& ids) {
    DbCheck(db, db.prepare("UPDATE ostrel SET " + set + " WHERE RID IN (" + ids + ") AND (MARK IS NULL OR MARK='')"));
    DbCheck(db, db.stepDo());
    db.finalize();
  });
}

}  // namespace

int SettleRestoredDatabase(cSQLITE3& db, const char* who, const std::string& logFolder) {
  std::string why;
  std::string settledAt;
  try {
    if (CameBack(db)) {
      why = "it lacks the row a backup leaves out";
    } else if (!logFolder.empty()) {
      tTABLESET tables;
      if (db.getDatabaseTables(tables) && tables.count(kStateTable)) {
        settledAt = SettledAt(db);
        const std::map<int, sLOGGEDMARK> logged = MarksInLogs(logFolder, settledAt);
        const std::vector<int> lost = LostMarks(db, logged);
        if (!lost.empty()) {
          const sLOGGEDMARK& first = logged.at(lost.front());
          why = "the daily log says " + RidRanges(lost) + " got their marks (RID " + std::to_string(lost.front()) +
                ": MARK " + LogSafe(first.mark, 40) + "), which the database does not show";
        }
      }
    }
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed(who, std::string("the records database's state cannot be read: ") + e.what());
    return -1;
  }
  if (why.empty()) return 0;
  std::vector<int> setAside, askFirst;
  try {
    DbCheck(db, db.startTrans());
    // One process settles it: another that found the same waits here, then finds it settled.
    DbCheck(db, db.lockKey("restored-database"));
    if (!CameBack(db) && SettledAt(db) != settledAt) {
      DbCheck(db, db.completeTrans());
      return 0;
    }
    // Every document a send path could have sent since the copy was taken: unmarked, without an answer of the
    // platform, or with a failure in passing that a later run tries again. A device's cancelling document is
    // never sent itself.
    DbCheck(db, db.prepare(std::string("SELECT T1.RID, T1.TAXORIG, T2.OSTRELDEV FROM ostrel T1 LEFT JOIN myagent T2 ON "
                                       "T2.AGENTID=T1.AGENTID WHERE T1.RECTYPE IN (1, 6) AND T1.OWNOTHER=1 AND "
                                       "(T1.MARK IS NULL OR T1.MARK='') AND T1.XFLAG IS NULL AND (T1.TESTDOC IS NULL OR "
                                       "T1.TESTDOC=0) AND (T1.RETDATA IS NULL OR T1.RETDATA='' OR ") +
                           DueAfterPause() + ") ORDER BY T1.RID"));
    while (DbNextRow(db)) {
      int channel = IntFromText(db.getColumnTextAt(2));
      MapDevByOrigin(channel, IntFromText(db.getColumnTextAt(1)));
      (channel == kDevProvider || channel == kDevProviderTest ? askFirst : setAside)
          .push_back(IntFromText(db.getColumnTextAt(0)));
    }
    db.finalize();
    UpdateEach(db, TriedNoAnswerSet(), setAside);
    // The provider knows a document by its identifier: a try noted makes the send ask for it first.
    UpdateEach(db, "LASTSENT=COALESCE(LASTSENT, '1900-01-01 00:00:00'), " + std::string(kClaimFreed), askFirst);
    // What the copy still shows claimed was held by processes of the time of the backup.
    DbCheck(db, db.prepare("UPDATE ostrel SET " + std::string(kClaimFreed) + " WHERE ISREADY IS NOT NULL"));
    DbCheck(db, db.stepDo());
    db.finalize();
    // In use as it stands from now on; what the logs said before now is settled.
    for (const auto& [name, value] : {std::pair<std::string, std::string>{kInUseRow, UtcNow()}, {kSettledRow, LogTimeNow()}}) {
      DbCheck(db, db.prepare(std::string("DELETE FROM ") + kStateTable + " WHERE PNAME=:PNAME"));
      DbCheck(db, db.bind(":PNAME", name));
      DbCheck(db, db.stepDo());
      DbCheck(db, db.prepare(std::string("INSERT INTO ") + kStateTable + " (PNAME, PVALUE) VALUES (:PNAME, :PVALUE)"));
      DbCheck(db, db.bind(":PNAME", name));
      DbCheck(db, db.bind(":PVALUE", value));
      DbCheck(db, db.stepDo());
      db.finalize();
    }
    DbCheck(db, db.completeTrans());
  } catch (const std::exception& e) {
    db.finalize();
    if (db.inTransaction()) db.abortTrans();
    LogNamed(who, std::string("the records database came back from a backup and could not be settled; nothing is "
                              "sent from it: ") + e.what());
    return -1;
  }
  LogNamed(who, "the records database came back from a backup (" + why + "): the documents not marked in it may have "
                "reached the platform since the backup was taken. " +
                    (setAside.empty() ? std::string("None of the sender command's")
                                      : std::to_string(setAside.size()) + " of the sender command's (" +
                                            RidRanges(setAside) + ") are") +
                    " set aside as \"" + kTriedNoAnswer + "\": settle each from the platform's list (the mark found, or "
                    "ready again); " +
                    (askFirst.empty() ? std::string("none of the provider's")
                                      : std::to_string(askFirst.size()) + " of the provider's (" + RidRanges(askFirst) +
                                            ") are") +
                    " asked for at the provider before they are sent");
  return static_cast<int>(setAside.size() + askFirst.size());
}
