/*
 * Inserts hand-made rows into ostrel and supplies the menu's record types and captions. Each
 * insert first settles its key, from a free counter for an empty document or from the MARK for a
 * request or cancellation, then binds the common columns, runs the statement and reads the new RID
 * on the same connection. A RID is above 0, so 0 serves as the failure value throughout. Database
 * errors end in one handler that shows them and returns that 0.
 */
#include "desktop/mainwindow/new_record.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "foundation/string_helpers.h"
#include "records/record_model.h"

namespace {

// The new row's RID, from the insert just made on this connection.
int NewRid(cSQLITE3& db) {
  // Must follow the insert directly, as another insert on this connection would change the answer.
  DbCheck(db, db.prepare("SELECT @@IDENTITY"));
  const int rid = DbNextRow(db) ? IntFromText(db.getColumnTextAt(0)) : 0;
  db.finalize();
  if (rid < 1) ShowMsgBox("Σφάλμα ταυτότητας εγγραφής!", kWarningBox);
  return rid < 1 ? 0 : rid;
}

// Runs the prepared insert; the new row's RID.
int InsertAndReadRid(cSQLITE3& db) {
  DbCheck(db, db.stepDo());
  db.finalize();
  return NewRid(db);
}

// Returns 0 so that a catch block can hand the result straight back as "no RID".
int DatabaseError(cSQLITE3& db, const std::exception& e) {
  db.finalize();
  ShowMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what(), kWarningBox);
  return 0;
}

// Fills the five parameters both inserts share, so either statement must already be prepared and
// name all of them.
void BindCommon(cSQLITE3& db, const sNEWRECORD& record, const std::string& key) {
  DbCheck(db, db.bind(":AGENTID", record.agentId));
  DbCheck(db, db.bind(":OWNOTHER", record.ownOther));
  DbCheck(db, db.bind(":FHMKEY", key));
  DbCheck(db, db.bind(":CREDAYTIME", record.creDayTime));
  DbCheck(db, db.bind(":SUBMISSION", record.submission));
}

// The whole text must be one number that fits 64 bits: "12a" stops early, "99999999999999999999"
// overflows, and an empty text is already an error before front() is reached.
bool IsPositiveMark(const std::string& text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0 && text.front() != '+';
}

}  // namespace

std::vector<int> NewRecordTypes(int ownOther) {
  return ownOther == 2 ? std::vector<int>{1, 4} : std::vector<int>{1, 5, 6, 12};
}

std::string NewRecordCaption(int recType) { return std::to_string(recType) + ". " + GetRecTypeName(recType); }

// Without a dot, find gives npos and the whole caption is read as the number.
int NewRecordTypeOfCaption(const std::string& caption) { return IntFromText(caption.substr(0, caption.find('.'))); }

// Years are counted from March, so the leap day falls at the end. For 2024-03-01 14:09:03: era 5,
// yoe 24, doy 0, doe 8766, hence 19783 days since 1970; plus 25569 is 45352, and 50943 of 86400
// seconds add 0.589618.
double DaysSince1899(int year, int month, int day, int hour, int minute, int second) {
  // Days from the civil date (proleptic Gregorian), then moved to the 1899-12-30 origin.
  const int y = year - (month <= 2);
  // Division truncates toward zero, so negative years are shifted first to land in the era below.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days1970 = era * 146097LL + doe - 719468;
  return static_cast<double>(days1970 + 25569) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

int InsertNewDocument(cSQLITE3& db, const sNEWRECORD& record, double startDays) {
  try {
    std::string key;
    // Tries .1, .2 and so on until no document has the key; two documents with the same start time
    // differ only here.
    for (int n = 1;; ++n) {
      const std::string candidate = "USER." + FloatToStrDot(startDays, 6) + "." + std::to_string(n);
      DbCheck(db, db.prepare("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND FHMKEY=:FHMKEY"));
      DbCheck(db, db.bind(":FHMKEY", candidate));
      if (!DbNextRow(db)) {
        db.finalize();
        ShowMsgBox("Αποτυχία μέτρησης εγγραφών!", kWarningBox);
        return 0;
      }
      const int count = IntFromText(db.getColumnTextAt(0));
      db.finalize();
      if (count == 0) {
        key = candidate;
        break;
      }
    }
    DbCheck(db, db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION)  "
                           "VALUES(:AGENTID, 1, :OWNOTHER, :FHMKEY, :CREDAYTIME, :SUBMISSION)"));
    BindCommon(db, record, key);
    return InsertAndReadRid(db);
  } catch (const std::exception& e) {
    return DatabaseError(db, e);
  }
}

int InsertRecordByMark(cSQLITE3& db, const sNEWRECORD& record, int recType, std::string mark) {
  // Any other type is turned away without a message.
  if (recType != 4 && recType != 5 && recType != 6) return 0;
  if (recType == 6 && !IsPositiveMark(mark)) {
    ShowMsgBox("Χρειάζεται οπωσδήποτε να καθορίσετε ΜΑΡΚ!", kWarningBox);
    return 0;
  }
  try {
    if (mark.empty()) {
      // Cast to a number because as text "9" would sort above "10". The side follows from the
      // type, not from record.ownOther.
      DbCheck(db, db.prepare("SELECT MAX(CAST(MARK AS BIGINT)) + 1 FROM ostrel WHERE AGENTID=:AGENTID  AND "
                             "OWNOTHER=:SIDE AND RECTYPE=1"));
      DbCheck(db, db.bind(":AGENTID", record.agentId));
      DbCheck(db, db.bind(":SIDE", recType == 4 ? 2 : 1));
      if (DbNextRow(db)) mark = db.getColumnTextAt(0);
      db.finalize();
      // MAX over no rows is NULL, which reads as an empty text, so numbering starts at 1.
      if (mark.empty()) mark = "1";
    }
    DbCheck(db, db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, CREDAYTIME, SUBMISSION, "
                           "XMLTOSEND)  VALUES(:AGENTID, :RECTYPE, :OWNOTHER, :FHMKEY, :CREDAYTIME, :SUBMISSION, "
                           ":XMLTOSEND)"));
    // Only the key gets the "CAN." prefix; XMLTOSEND holds the bare mark.
    BindCommon(db, record, recType == 6 ? "CAN." + mark : mark);
    DbCheck(db, db.bind(":RECTYPE", recType));
    DbCheck(db, db.bind(":XMLTOSEND", mark));
    return InsertAndReadRid(db);
  } catch (const std::exception& e) {
    return DatabaseError(db, e);
  }
}
