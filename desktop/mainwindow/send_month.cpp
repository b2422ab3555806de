#include "desktop/mainwindow/send_month.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/editor/edit_rules.h"
#include "foundation/environ.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"
#include "transmission/local_proxy.h"

namespace {

const char* kMonthFilter = " AND DATEPART(year, SUBMISSION)=:YEAR AND DATEPART(month, SUBMISSION)=:MONTH ";
// An answer that says the document arrived, not yet read into its mark, is kept: it is not sent again.
const char* kNotArrived = " AND (RETVAL IS NULL OR RETVAL<>0 OR RETDATA IS NULL OR RETDATA='')";

void BindMonth(const sSENDMONTH& send) {
  DbCheck(*send.db, send.db->bind(":AGENTID", send.agentId));
  DbCheck(*send.db, send.db->bind(":YEAR", send.year));
  DbCheck(*send.db, send.db->bind(":MONTH", send.month));
}

// The condition "of the company's month" for the claim statements.
std::string MonthCondition(const sSENDMONTH& send) {
  return "AGENTID=" + std::to_string(send.agentId) + " AND DATEPART(year, SUBMISSION)=" + std::to_string(send.year) +
         " AND DATEPART(month, SUBMISSION)=" + std::to_string(send.month);
}

}  // namespace

std::string SenderCommandLine(int agentId, int year, int month) {
  char line[2048];
  std::snprintf(line, sizeof line, "\"%s\" /AGENTID=%d /RECTYPE=0 /ISREADY=%d /SUBMISSION=%04d%02d /TIMEOUT=%d",
                MyGlobal.OstrelCmd.c_str(), agentId, Env().StationId, year % 10000, month % 100, MyGlobal.PostTimeout);
  return line;
}

sCLAIMSELECTION MonthSelection(const sSENDMONTH& send) {
  sCLAIMSELECTION selection;
  selection.station = Env().StationId;
  selection.claim = Env().StationId;
  selection.agentId = send.agentId;
  selection.recType = 0;  // every type of the month, as the command line asks
  selection.year = send.year;
  selection.month = send.month;
  return selection;
}

bool CleanupRetval(const sSENDMONTH& send) {
  cSQLITE3& db = *send.db;
  try {
    // Only what this program holds: the answers of a record another process sends are that one's.
    DbCheck(db, db.prepare(std::string("UPDATE ostrel SET RETVAL=NULL, RETDATA=NULL, XMLSENT=NULL  WHERE "
                                       "AGENTID=:AGENTID AND ISREADY=:ISREADY AND CLAIMBY=:ISREADY AND ") +
                           HeldByThisProcess() + kMonthFilter + kNotArrived));
    BindMonth(send);
    DbCheck(db, db.bind(":ISREADY", Env().StationId));
    DbCheck(db, db.stepDo());
    db.finalize();
    return true;
  } catch (const std::exception& e) {
    db.finalize();
    ShowMsgBox(std::string("TForm1::CleanupRetval: Prepare database error: ") + e.what(), kWarningBox);
    return false;
  }
}

namespace {

// What the month send lets go of when a batch ends: a record its command tried without an answer (set aside,
// as ReleaseHeldClaims does) and one that has its answer. One never handed over stays this program's, queued
// ("ready"): the bookkeeper made it ready, and the next send sends it.
std::string DoneWithRecord() {
  return std::string("(RETDATA IS NOT NULL AND RETDATA<>'') OR ") + kTriedUnderClaim;
}

}  // namespace

sSENTBATCH DoSendDirect(const sSENDMONTH& send) {
  cSQLITE3& db = *send.db;
  const int station = Env().StationId;
  sSENTBATCH batch;
  const std::string letGo = "(" + MonthCondition(send) + ") AND (" + DoneWithRecord() + ")";
  try {
    // A record under this station's claim that only the provider may take stops the batch, as it always did.
    DbCheck(db, db.prepare(std::string("SELECT COUNT(*) FROM ostrel WHERE AGENTID=:AGENTID ") + kMonthFilter +
                           " AND ISREADY=:ISREADY AND TAXORIG=2"));
    BindMonth(send);
    DbCheck(db, db.bind(":ISREADY", station));
    const bool providerOnly = DbNextRow(db) && IntFromText(db.getColumnTextAt(0)) > 0;
    db.finalize();
    if (providerOnly) {
      ShowMsgBox("Βρέθηκαν απρόσμενα εγγραφές με TAXORIG=2 (αποστολή μέσω παρόχου) στον ονομαστικό σταθμό!", kWarningBox);
      return batch;
    }
    // This program sends only what it holds itself: of the month's records queued for this station, those
    // it holds, and those whose holder has ended, become its own; what a running process holds is left to it.
    TakeOverQueued(db, station, station, MonthCondition(send), MyGlobal.ClaimStaleSeconds);
    DbCheck(db, db.prepare(std::string("SELECT RID FROM ostrel WHERE AGENTID=:AGENTID ") + kMonthFilter +
                           " AND ISREADY=:ISREADY AND CLAIMBY=:ISREADY AND " + HeldByThisProcess() + kNotArrived +
                           " ORDER BY RID"));
    BindMonth(send);
    DbCheck(db, db.bind(":ISREADY", station));
    while (DbNextRow(db)) batch.rids.push_back(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    ShowMsgBox(e.what(), kWarningBox);
    ReleaseHeldClaims(db, station, letGo);
    batch.rids.clear();
    return batch;
  }
  // Nothing held: no command runs.
  if (batch.rids.empty()) return batch;
  batch.notRun = "η προετοιμασία της αποστολής απέτυχε";
  if (CleanupRetval(send)) {
    cPROXYRUN proxy;
    bool ready = true;
    if (send.ostrelDev >= kDevProxy) {
      if (MyGlobal.PhpExePath.empty() || ::access(MyGlobal.PhpExePath.c_str(), F_OK) != 0)
        ShowMsgBox("Η διαδρομή του PHP δεν έχει οριστεί (σωστά)!", kWarningBox);
      ready = PrepareLocalProxy(proxy);
    }
    batch.notRun = ready ? std::string() : "ο τοπικός διακομιστής (proxy) της αποστολής δεν ξεκίνησε";
    if (ready) send.show(0, {}, SenderCommandLine(send.agentId, send.year, send.month), static_cast<int>(batch.rids.size()));
    if (proxy.Running()) proxy.End();
  }
  // What the command tried without an answer is set aside, what has its answer is free again for any station;
  // what it never handed over stays ready.
  ReleaseHeldClaims(db, station, letGo);
  return batch;
}

sSENTBATCH DoSendProvider(const sSENDMONTH& send) {
  cSQLITE3& db = *send.db;
  const int station = Env().StationId;
  sSENTBATCH batch;
  // The month's records queued for the provider that no running process holds.
  const std::set<int> held = TakeOverQueued(db, station, kClaimProvider, MonthCondition(send), MyGlobal.ClaimStaleSeconds);
  if (held.empty()) return batch;
  batch.rids.assign(held.begin(), held.end());
  send.show(1, batch.rids, "", static_cast<int>(held.size()));
  // Let go of what has its answer; one the window never posted stays ready.
  std::set<int> answered;
  try {
    DbCheck(db, db.prepare("SELECT RID FROM ostrel WHERE RID IN (" + JoinIntSet(held, ',') + ") AND ((MARK IS NOT NULL "
                           "AND MARK<>'') OR (RETDATA IS NOT NULL AND RETDATA<>''))"));
    while (DbNextRow(db)) answered.insert(IntFromText(db.getColumnTextAt(0)));
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    LogNamed("DoSendProvider", std::string("Database error: ") + e.what());
  }
  ReleaseProviderClaims(db, station, answered);
  return batch;
}

namespace {

constexpr std::size_t kNamedRecords = 15;

std::string RecordsText(const std::vector<int>& rids) {
  std::string text = rids.size() == 1 ? "εγγραφή " : "εγγραφές ";
  for (std::size_t i = 0; i < rids.size() && i < kNamedRecords; ++i) text += (i ? ", " : "") + std::to_string(rids[i]);
  if (rids.size() > kNamedRecords) text += " και άλλες " + std::to_string(rids.size() - kNamedRecords);
  return text;
}

}  // namespace

std::string SendMonthSummary(cSQLITE3& db, const sSENDMONTH& send, const sSENTBATCH& direct, const sSENTBATCH& provider) {
  // Why a record was not sent: what kind of why, and its words; said for one record or for several.
  enum eWHY { kNotHandedOver, kRefused, kFailed, kOther };
  std::vector<int> sent, setAside;
  std::map<std::pair<eWHY, std::string>, std::vector<int>> notSent;
  const std::string mine = HeldByThisProcess();
  for (const sSENTBATCH* batch : {&direct, &provider}) {
    if (batch->rids.empty()) continue;
    DbCheck(db, db.prepare("SELECT RID, RECTYPE, MARK, RETVAL, RETDATA, ISREADY, CASE WHEN " + mine +
                           " THEN 1 ELSE 0 END FROM ostrel WHERE RID IN (" + JoinInts(batch->rids, ',') + ") ORDER BY RID"));
    while (DbNextRow(db)) {
      const int rid = IntFromText(db.getColumnTextAt(0));
      const std::string retval(Trim(db.getColumnTextAt(3)));
      const std::string retdata = db.getColumnTextAt(4);
      if (!Trim(db.getColumnTextAt(2)).empty() || HasSuccessAnswer(IntFromText(db.getColumnTextAt(1)), retval, retdata)) {
        sent.push_back(rid);
      } else if (retval == std::to_string(kRetvalTriedNoAnswer) && retdata == kTriedNoAnswer) {
        setAside.push_back(rid);
      } else if (!Trim(retdata).empty()) {
        const std::string errors = PlatformErrorText(retdata);
        notSent[{retval == "1" ? kRefused : kFailed, LogSafe(errors.empty() ? std::string(Trim(retdata)) : errors, 200)}]
            .push_back(rid);
      } else if (!db.getColumnTextAt(5).empty() && IntFromText(db.getColumnTextAt(6)) != 0) {
        notSent[{kNotHandedOver, batch->notRun.empty() ? "η αποστολή σταμάτησε πριν φτάσει σε αυτήν" : batch->notRun}]
            .push_back(rid);
      } else {
        notSent[{kOther, std::string()}].push_back(rid);
      }
    }
    db.finalize();
  }
  // The month's documents made ready, still without an answer, that another running program holds and sends.
  std::vector<int> elsewhere;
  DbCheck(db, db.prepare(std::string("SELECT RID FROM ostrel WHERE AGENTID=:AGENTID ") + kMonthFilter +
                         " AND ISREADY IS NOT NULL AND (MARK IS NULL OR MARK='') AND (RETDATA IS NULL OR RETDATA='') "
                         "AND CASE WHEN " + mine + " THEN 1 ELSE 0 END=0 ORDER BY RID"));
  BindMonth(send);
  while (DbNextRow(db)) elsewhere.push_back(IntFromText(db.getColumnTextAt(0)));
  db.finalize();

  std::string text = "Η αποστολή του μήνα " + std::to_string(send.month) + "/" + std::to_string(send.year) +
                     " τελείωσε.\r\nΣτάλθηκαν: " + std::to_string(sent.size()) + ".";
  if (setAside.size() == 1)
    text += "\r\nΣτάλθηκε χωρίς να ληφθεί απάντηση (" + RecordsText(setAside) +
            "): μπορεί να είναι ήδη στην πλατφόρμα και δεν στέλνεται ξανά μόνη της· βρίσκεται στο «Χωρίς απάντηση».";
  else if (!setAside.empty())
    text += "\r\nΣτάλθηκαν χωρίς να ληφθεί απάντηση (" + RecordsText(setAside) +
            "): μπορεί να είναι ήδη στην πλατφόρμα και δεν στέλνονται ξανά μόνες τους· βρίσκονται στο «Χωρίς "
            "απάντηση».";
  if (!notSent.empty()) {
    text += "\r\nΔεν στάλθηκαν:";
    for (const auto& [why, rids] : notSent) {
      const bool one = rids.size() == 1;
      text += "\r\n" + RecordsText(rids) + ": ";
      switch (why.first) {
        case kNotHandedOver:
          text += std::string(one ? "δεν παραδόθηκε" : "δεν παραδόθηκαν") + " στην πλατφόρμα (" + why.second + ") και " +
                  (one ? "μένει έτοιμη" : "μένουν έτοιμες") + " για την επόμενη αποστολή.";
          break;
        case kRefused: text += std::string("η πλατφόρμα ") + (one ? "την" : "τις") + " απέρριψε: " + why.second; break;
        case kFailed: text += "η αποστολή απέτυχε: " + why.second; break;
        case kOther:
          text += std::string(one ? "δεν στάλθηκε και δεν είναι πια έτοιμη" : "δεν στάλθηκαν και δεν είναι πια έτοιμες") +
                  (one ? "· βάλτε την ξανά σε αποστολή (R)." : "· βάλτε τις ξανά σε αποστολή (R).");
          break;
      }
    }
  }
  if (!elsewhere.empty())
    text += "\r\nΣε αποστολή από άλλο πρόγραμμα (" + RecordsText(elsewhere) + "): τις στέλνει εκείνο.";
  return text;
}

bool DoSendMonth(const sSENDMONTH& send) {
  const std::string question = "Αποστολή όλων (ίδιας έκδοσης και τρίτων) της εταιρίας #" +
                               std::to_string(send.agentId) + " για τον μήνα " + std::to_string(send.month) + "/" +
                               std::to_string(send.year) + ".\r\nΣυνέχεια;";
  if (ShowMsgBox(question, kDataQuestion) != IDYES) return false;
  // Answers that say a document arrived become marks first: such a record is never sent again.
  RefreshMarkData(*send.db);
  if (RepairIsready(*send.db, std::nullopt) <= 0) return false;
  if (MakeAllXmlToSend(*send.db, send.agentId) <= 0) return false;
  const sSENTBATCH direct = DoSendDirect(send);
  const sSENTBATCH provider = DoSendProvider(send);
  // Nothing was held: nothing more to say.
  if (direct.rids.empty() && provider.rids.empty()) return true;
  std::string summary;
  try {
    summary = SendMonthSummary(*send.db, send, direct, provider);
  } catch (const std::exception& e) {
    send.db->finalize();
    summary = std::string("Η αποστολή τελείωσε, αλλά το αποτέλεσμά της δεν διαβάστηκε: ") + e.what();
  }
  const bool whole = summary.find("χωρίς να ληφθεί απάντηση (") == std::string::npos &&
                     summary.find("\r\nΔεν στάλθηκαν") == std::string::npos;
  ShowMsgBox(summary, whole ? (MB_OK | MB_ICONINFORMATION) : kWarningBox);
  return true;
}
