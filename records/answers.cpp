#include "records/answers.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/param_file.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "foundation/text_stream.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"

cAUTOTIMEOUT::cAUTOTIMEOUT(cSQLITE3* db, int seconds) : db_(db) {
  if (db_) previous_ = db_->setCommandTimeout(seconds);
}

cAUTOTIMEOUT::~cAUTOTIMEOUT() {
  if (db_) db_->setCommandTimeout(previous_);
}

namespace {

std::string Named(const char* name, const std::string& text) {
  std::ostringstream s;
  s << CLR(name) << text;
  return s.str();
}

bool IsJsonAnswer(const std::string& answer) {
  return answer.size() > 1 && answer.front() == '{' && answer.back() == '}';
}

std::string NoMarkText(int rid) { return "Εγγραφή " + std::to_string(rid) + ": δεν έχει καταγραφεί το MARK!"; }

// Ends a record's wait for an answer without a mark: RETVAL says why, the claim is given back (a claim kept
// would send it again with the next batch), and the operator's line is written once the row is stored.
void EndWithoutMark(cSQLITE3& db, int rid, int retval, const std::string& line) {
  try {
    cNOTEDLINE said(rid, "GetMarkAndUpdate: Εγγραφή " + std::to_string(rid) + ": " + line, true,
                    {{"RETVAL", std::to_string(retval)}, {"MARK", ""}});
    DbCheck(db, db.prepare("UPDATE ostrel SET RETVAL=:RETVAL, " + std::string(kClaimFreed) + " WHERE RID=:RID AND (MARK IS NULL OR MARK='')"));
    DbCheck(db, db.bind(":RETVAL", retval));
    DbCheck(db, db.bind(":RID", rid));
    DbCheck(db, db.stepDo());
    const bool stored = db.rowsChanged() > 0;
    db.finalize();
    // A record that has its mark meanwhile was not refused.
    if (stored) said.Say();
  } catch (const std::exception& e) {
    db.finalize();
    WarnMsgBox(Named("GetMarkAndUpdate", e.what()));
  }
}

// The platform refused the document itself (sending it again as it is cannot help): its answer stays, and
// the record is no longer waiting for one. RETVAL 0 would bring it back to every refresh; 1 says
// "answered, not registered", as the provider's refusals are stored. A technical error keeps its claim.
void EndRefusal(cSQLITE3& db, int rid, const std::string& status, const std::string& answer) {
  const std::string reasons = PlatformErrorText(answer);
  EndWithoutMark(db, rid, 1,
                 "refused by the platform (" + status + ")" + (reasons.empty() ? std::string() : ": " + LogSafe(reasons, 400)));
}

// An answer that says "Success" with a mark or address that cannot be one: it is kept as an error answer,
// without a mark, and no later run reads it again.
void EndUnusableAnswer(cSQLITE3& db, int rid, const std::string& why) {
  EndWithoutMark(db, rid, 101, "the platform's answer is not usable (" + why + "); kept as an error, no mark stored");
}

}  // namespace

namespace {
thread_local sSENDTALLY* tTally = nullptr;
}  // namespace

cCOUNTSENDS::cCOUNTSENDS(sSENDTALLY& tally) : previous_(tTally) { tTally = &tally; }

cCOUNTSENDS::~cCOUNTSENDS() { tTally = previous_; }

std::string SentLine(cSQLITE3& db, int rid, const std::string& channel, const std::string& mark,
                     const std::string* givenKey) {
  std::string key;
  if (givenKey) {
    key = *givenKey;
  } else {
    try {
      DbCheck(db, db.prepare("SELECT COALESCE(NULLIF(KEY101, ''), FHMKEY) FROM ostrel WHERE RID=:RID"));
      DbCheck(db, db.bind(":RID", rid));
      if (DbNextRow(db)) key = db.getColumnTextAt(0);
      db.finalize();
    } catch (const std::exception&) {
      db.finalize();
    }
  }
  return "Sent: RID=" + std::to_string(rid) + ", key " + LogSafe(key, 120) + ", " + channel + ", MARK " + mark;
}

bool RecordShows(cSQLITE3& db, int rid, const sSTOREDAS& storedAs) {
  static const char* const kColumns[] = {"MARK", "MARKBY", "RETVAL", "RETDATA", "PERRCODE"};
  std::string select;
  for (const auto& [column, value] : storedAs) {
    if (std::find_if(std::begin(kColumns), std::end(kColumns), [&](const char* c) { return column == c; }) ==
        std::end(kColumns))
      throw std::invalid_argument("RecordShows: no such column " + column);
    select += (select.empty() ? "" : ", ") + column;  // NULL reads as ""
  }
  if (select.empty()) return false;
  bool shows = false;
  try {
    DbCheck(db, db.prepare("SELECT " + select + " FROM ostrel WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", rid));
    if (DbNextRow(db)) {
      shows = true;
      for (std::size_t i = 0; i < storedAs.size(); ++i)
        shows = shows && db.getColumnTextAt(static_cast<int>(i)) == storedAs[i].second;
    }
    db.finalize();
  } catch (...) {
    db.finalize();
    throw;
  }
  return shows;
}

cNOTEDLINE::cNOTEDLINE(int rid, std::string line, bool refusal, const sSTOREDAS& storedAs)
    : tally_(tTally), keeper_(tTally ? tTally->keeper.load() : nullptr), line_(std::move(line)), refusal_(refusal) {
  if (keeper_) note_ = keeper_->Note(rid, line_, refusal_, storedAs);
}

cNOTEDLINE::~cNOTEDLINE() {
  if (!said_ && keeper_ && note_ >= 0) keeper_->Forget(note_);
}

// Counted once its line is written, so that the count never says more than the lines.
void cNOTEDLINE::Say() {
  if (said_) return;
  said_ = true;
  if (keeper_) {
    keeper_->Say(line_, refusal_, note_);
    return;
  }
  WriteLog(line_);
  if (tally_) ++(refusal_ ? tally_->refused : tally_->sent);
}

bool UsableMark(const std::string& mark) {
  return !mark.empty() && mark.size() <= 20 &&
         std::all_of(mark.begin(), mark.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool UsableHttpsAddress(const std::string& address) {
  if (address.size() <= 8 || address.size() > 2048 || !EqualsNoCase(std::string_view(address).substr(0, 8), "https://")) return false;
  return std::all_of(address.begin(), address.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

std::string PlatformErrorText(const std::string& answer) {
  pugi::xml_document doc;
  if (!doc.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_auto)) return std::string();
  std::string text;
  for (const pugi::xml_node error : doc.first_child().child("response").child("errors").children("error")) {
    const std::string code = XmlChildText(error, "code");
    const std::string message = XmlChildText(error, "message");
    if (code.empty() && message.empty()) continue;
    text += (text.empty() ? "" : "; ") + code + (code.empty() || message.empty() ? "" : ": ") + message;
  }
  return text;
}

std::string MarkInAnswer(const std::string& answer) {
  if (IsJsonAnswer(answer)) return std::string();
  pugi::xml_document doc;
  if (!doc.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_auto)) return std::string();
  const pugi::xml_node response = doc.first_child().child("response");
  if (!EqualsNoCase(XmlChildText(response, "statusCode"), "Success")) return std::string();
  for (const char* name : {"invoiceMark", "cancellationMark", "classificationMark"}) {
    const std::string mark = XmlChildText(response, name);
    if (!mark.empty()) return mark;
  }
  return std::string();
}

int GetMarkAndUpdate(cSQLITE3& db, int rid, int recType, std::string* qrUrl, std::string* mark,
                     const std::string& answer, const std::string* key) {
  if (IsJsonAnswer(answer)) return 0;  // the provider's answers are read by its client

  pugi::xml_document doc;
  if (!doc.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_auto)) return 0;
  pugi::xml_node root = doc.first_child();
  if (!root) return 0;

  const char* markName = nullptr;
  switch (recType) {
    case kRecDocument: markName = "invoiceMark"; break;
    case kRecCancellation: markName = "cancellationMark"; break;
    case kRecRequestReceived:
    case kRecRequestSent: return UpdateRequestDocs(db, rid, recType, root);
    default: return 0;
  }

  std::string newMark;
  if (pugi::xml_node response = root.child("response")) {
    const std::string status = XmlChildText(response, "statusCode");
    if (!EqualsNoCase(status, "Success")) {
      if (EqualsNoCase(status, "ValidationError") || EqualsNoCase(status, "XMLSyntaxError")) EndRefusal(db, rid, status, answer);
      return 0;
    }
    newMark = XmlChildText(response, markName);
    const std::string url = XmlChildText(response, "qrUrl");
    if (!newMark.empty() && (!UsableMark(newMark) || (!url.empty() && !UsableHttpsAddress(url)))) {
      EndUnusableAnswer(db, rid, !UsableMark(newMark) ? "the mark is not digits" : "the QR address is not https");
      return 0;
    }
    if (mark) *mark = newMark;
    if (qrUrl) *qrUrl = url;
    if (!newMark.empty()) {
      try {
        // The line is noted before the mark is stored: a kill between the two has it said at the next start,
        // if this process stored that mark (another may have stored it meanwhile, and said it).
        const std::string marker = ThisProcessAsMarker();
        cNOTEDLINE said(rid, SentLine(db, rid, recType == kRecCancellation ? "cancellation, platform" : "platform", newMark, key),
                        false, {{"MARK", newMark}, {"MARKBY", marker}});
        // The same stored answer can be read by two threads or processes at once (a send run and a report,
        // or a run that waited for an earlier process's command): only the one whose update stores the mark
        // says and counts it. The test is in the update itself, so no read before it can go stale.
        DbCheck(db, db.prepare("UPDATE ostrel SET MARK=:MARK, MARKBY=:MARKBY, QRURL=:QRURL, " + std::string(kClaimFreed) +
                               " WHERE RID=:RID AND (MARK IS NULL OR MARK<>:MARK)"));
        DbCheck(db, db.bind(":MARK", newMark));
        DbCheck(db, db.bind(":MARKBY", marker));
        DbCheck(db, db.bind(":QRURL", url));
        DbCheck(db, db.bind(":RID", rid));
        DbCheck(db, db.stepDo());
        const bool stored = db.rowsChanged() > 0;
        db.finalize();
        if (stored) said.Say();
        return 1;
      } catch (const std::exception& e) {
        db.finalize();
        WarnMsgBox(Named("GetMarkAndUpdate", e.what()));
        return 0;
      }
    }
  }

  // No mark: unattended, say so; with an operator, offer to send again unless a send is pending.
  if (Env().IsService) {
    WarnMsgBox(NoMarkText(rid));
    return 0;
  }
  try {
    DbCheck(db, db.prepare("SELECT ISREADY FROM ostrel WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", rid));
    // A sender command's lease holds its records under a value below 0: a send is pending then too.
    const bool claimed = DbNextRow(db) && IntFromText(db.getColumnText("ISREADY")) != 0;
    db.finalize();
    if (claimed) return 0;
  } catch (const std::exception& e) {
    db.finalize();
    WarnMsgBox(Named("GetMarkAndUpdate", e.what()));
  }
  if (AskYesNo(NoMarkText(rid) + "\r\nΝα γίνει επανάληψη αποστολής;")) SetReadyToSend(db, rid, recType);
  return 0;
}

std::vector<cFORMARKRUPDATE> ReadAnsweredUnmarked(cSQLITE3& db, const std::string& filter,
                                                  const std::function<void(cSQLITE3&)>& bind) {
  std::vector<cFORMARKRUPDATE> answered;
  DbCheck(db, db.prepare("SELECT RID, RECTYPE, RETDATA, COALESCE(NULLIF(KEY101, ''), FHMKEY) AS SENTKEY FROM ostrel "
                         "WHERE (MARK IS NULL OR MARK='') AND RETVAL=0 AND LEN(RETDATA) > 0 AND " + filter));
  if (bind) bind(db);
  while (DbNextRow(db)) {
    answered.push_back({IntFromText(db.getColumnText("RID")), IntFromText(db.getColumnText("RECTYPE")),
                        db.getColumnText("RETDATA"), db.getColumnText("SENTKEY")});
  }
  db.finalize();
  return answered;
}

void RefreshMarkData(cSQLITE3& db, const std::function<bool()>& stop) {
  cAUTOTIMEOUT timeout(&db, 1200);
  std::vector<cFORMARKRUPDATE> pending;
  try {
    pending = ReadAnsweredUnmarked(db, "RECTYPE IN (1, 4, 5, 6)");
  } catch (const std::exception& e) {
    db.finalize();
    WarnMsgBox(Named("RefreshMarkData", e.what()));
    return;
  }
  for (const cFORMARKRUPDATE& p : pending) {
    if (stop && stop()) break;
    GetMarkAndUpdate(db, p.rid, p.recType, nullptr, nullptr, p.answer, &p.key);
  }
}

int UpdateRequestDocs(cSQLITE3& db, int requestRid, int recType, pugi::xml_node root) {
  const char* const kName = "UpdateRequestDocs";
  pugi::xml_node invoices = root.child("invoicesDoc");
  if (!invoices) return 0;

  int ownOther = 0;
  if (recType == kRecRequestReceived) ownOther = kReceivedDocument;
  else if (recType == kRecRequestSent) ownOther = kOwnDocument;
  else return 0;

  for (pugi::xml_node child : invoices.children())
    if (std::string_view(child.name()) != "invoice") return 0;

  int agentId = 0;
  std::string requestDate;
  try {
    DbCheck(db, db.prepare("SELECT AGENTID, CONVERT(VARCHAR, SUBMISSION, 120) AS SUBMISSION FROM ostrel WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", requestRid));
    if (!DbNextRow(db)) {
      db.finalize();
      LogNamed(kName, "Record disappeared for RID=" + std::to_string(requestRid));
      return 0;
    }
    agentId = IntFromText(db.getColumnText("AGENTID"));
    requestDate = db.getColumnText("SUBMISSION");
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed(kName, e.what());
    return 0;
  }

  try {
    DbCheck(db, db.startTrans());
    for (pugi::xml_node invoice : invoices.children("invoice")) {
      const std::string created = LocalDateTimeText();
      simple_walker walker;
      invoice.traverse(walker);
      const PropertyMap& props = walker.props;

      auto markIt = props.find("mark");
      const std::string mark = (markIt == props.end() || markIt->second.empty()) ? "0" : markIt->second;

      // The same document may be stored for another company (the counterpart in this database) or
      // in the other direction; only a copy of this company and direction is a duplicate. Another
      // station reading the same answer waits here until this transaction ends.
      DbCheck(db, db.lockKey(RecordKeyLock(agentId, "MARK." + std::to_string(ownOther) + "." + mark)));
      DbCheck(db, db.prepare("SELECT COUNT(*) FROM ostrel WHERE MARK=:MARK AND AGENTID=:AGENTID AND OWNOTHER=:OWNOTHER"));
      DbCheck(db, db.bind(":MARK", mark));
      DbCheck(db, db.bind(":AGENTID", agentId));
      DbCheck(db, db.bind(":OWNOTHER", ownOther));
      const bool exists = DbNextRow(db) && IntFromText(db.getColumnTextAt(0)) > 0;
      db.finalize();
      if (exists) {
        LogNamed(kName, "Invoice mark " + mark + " already exists");
        continue;
      }

      auto dateIt = props.find("invoiceHeader/issueDate");
      const std::string date = dateIt != props.end() ? dateIt->second : requestDate;

      DbCheck(db, db.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, CREDAYTIME, SUBMISSION, MARK, FHMKEY, "
                             "RETVAL)  VALUES(:AGENTID, :RECTYPE, :OWNOTHER, :CREDAYTIME, :SUBMISSION, :MARK, "
                             ":FHMKEY, :RETVAL)"));
      DbCheck(db, db.bind(":AGENTID", agentId));
      DbCheck(db, db.bind(":RECTYPE", static_cast<int>(kRecDocument)));
      DbCheck(db, db.bind(":OWNOTHER", ownOther));
      DbCheck(db, db.bind(":CREDAYTIME", created));
      DbCheck(db, db.bind(":SUBMISSION", date));
      DbCheck(db, db.bind(":MARK", mark));
      DbCheck(db, db.bind(":FHMKEY", std::string("Ostrel")));
      DbCheck(db, db.bind(":RETVAL", 0));
      DbCheck(db, db.stepDo());

      DbCheck(db, db.prepare("SELECT @@IDENTITY"));
      const int newRid = DbNextRow(db) ? IntFromText(db.getColumnTextAt(0)) : 0;
      db.finalize();
      if (newRid <= 0) {
        LogNamed(kName, "New RID: either not read or read NULL or 0");
        db.abortTrans();
        return 0;
      }

      DbCheck(db, db.prepare("INSERT INTO myprop (RID, PNAME, PVALUE) VALUES(:RID, :PNAME, :PVALUE)"));
      for (const auto& [path, value] : props) {
        DbCheck(db, db.reset());
        DbCheck(db, db.bind(":RID", newRid));
        DbCheck(db, db.bind(":PNAME", path));
        DbCheck(db, db.bind(":PVALUE", value));
        DbCheck(db, db.stepDo());
      }
      db.finalize();
    }
    DbCheck(db, db.prepare("UPDATE ostrel SET MARK='ANALYZED' WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", requestRid));
    DbCheck(db, db.stepDo());
    db.finalize();
    DbCheck(db, db.completeTrans());
    return 1;
  } catch (const std::exception& e) {
    db.finalize();
    if (db.inTransaction()) db.abortTrans();
    LogNamed(kName, std::string("Database error: ") + e.what());
    return 0;
  }
}
