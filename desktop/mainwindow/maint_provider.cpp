/*
 * Sends provider records from the main window, either by posting their stored JSON again or by
 * uploading a PDF for one that has its mark. Both paths first read the record and its company's
 * credentials and channel from the database, refuse with a warning whatever does not qualify, and
 * only then give the client an address and let it send. The client works on the same database
 * object, so the rows are read in full before it starts. Database exceptions end in a clean-up and
 * a warning instead of reaching the window. The posting mutex is not taken by the posting routine;
 * its caller holds it.
 */
#include "desktop/mainwindow/maint_provider.h"

#include <map>
#include <sstream>
#include <stdexcept>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/mainwindow/maint_common.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "platform/named_mutex.h"
#include "records/queueing.h"
#include "records/record_model.h"
#include "records/unanswered_tries.h"
#include "transmission/provider_answer.h"
#include "transmission/provider_client.h"

namespace {

// "<origin>: <text>" as a warning.
void WarnFrom(const char* origin, const std::string& text) { MaintWarn(std::string(origin) + ": " + text); }

// Sets the client's address by the channel; false after the warning naming the origin.
bool SetChannelUrl(cPAROCHOS& client, int channel, const char* origin, const char* emptyText) {
  // Two failures get separate warnings: a channel number that is not known, which yields no value,
  // and a known channel whose address was never set, which yields an empty one.
  const std::optional<std::string> url = ProviderUrlForChannel(channel);
  if (!url) {
    WarnFrom(origin, "Άγνωστη τιμή OSTRELDEV=" + std::to_string(channel));
    return false;
  }
  client.SetUrl(*url);
  if (client.GetUrl().empty()) {
    WarnFrom(origin, emptyText);
    return false;
  }
  return true;
}

// A record set aside as sent without an answer, in a statement.
const std::string kSetAside = "RETVAL=" + std::to_string(kRetvalTriedNoAnswer) + " AND RETDATA='" + kTriedNoAnswer + "'";

// Why each of the records is not posted again to the provider, a line each.
std::string NotRepostedReasons(cSQLITE3& db, const std::vector<int>& ids) {
  // RETVAL and RETDATA may be null, which makes the set-aside condition null as well; the CASE
  // turns that into a plain 0. An id with no row in the table gets no line in the text.
  DbCheck(db, db.prepare("SELECT RID, MARK, TAXORIG, LEN(JSONTOSEND), CASE WHEN " + kSetAside +
                         " THEN 1 ELSE 0 END FROM ostrel WHERE RID IN (" + JoinInts(ids, ',') + ") ORDER BY RID"));
  std::string text;
  for (const tMAINTROW& row : ReadAllRows(db, 5)) {
    text += "\nΕγγραφή " + row[0] + ": ";
    // The order of the tests matters. A mark settles the record whatever else it holds, and a
    // set-aside record is reported as such even if it is not a provider record. The last branch is
    // left for an unmarked provider record that has no JSON to post.
    if (!Trim(row[1]).empty()) text += "έχει ήδη ΜΑΡΚ " + std::string(Trim(row[1])) + ".";
    else if (IntFromText(row[4]) != 0)
      text += "στάλθηκε χωρίς να ληφθεί απάντηση και μπορεί να είναι ήδη στην πλατφόρμα· δεν στέλνεται ξανά πριν "
              "τακτοποιηθεί. Αναζητήστε την στην πλατφόρμα και γράψτε το ΜΑΡΚ της με «Καταχώριση ΜΑΡΚ "
              "πλατφόρμας», ή, αν δεν είναι εκεί, βάλτε την ξανά σε αποστολή (R).";
    else if (IntFromText(row[2]) != kOrigForceProvider)
      text += "δεν στέλνεται μέσω παρόχου· στέλνεται με «Αποστολή».";
    else text += "δεν έχει σταλεί ακόμη στον πάροχο· στέλνεται με «Αποστολή».";
  }
  return text;
}

}  // namespace

std::optional<std::string> ProviderUrlForChannel(int channel) {
  switch (channel) {
    case kDevDirect: case kDevProxy: case kDevProvider: return MyGlobal.ParochosUrl;
    case kDevDirectTest: case kDevProxyTest: case kDevProviderTest: return MyGlobal.ParochosDevUrl;
    default: return std::nullopt;
  }
}

std::unique_ptr<platform::NamedMutex> HoldPostMutex() {
  const std::string name = "Global\\OstrelPost";
  int error = 0;
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(name, &error);
  // A nonzero error counts as failure even when an object came back; that object is released on
  // return. On success the caller owns the mutex and holds it for as long as the pointer lives.
  if (!mutex || error != 0) {
    MaintWarn("CreateMutex(" + name + ") error " + std::to_string(error));
    return nullptr;
  }
  return mutex;
}

int DoDirectPostProvider(cSQLITE3& db, const std::vector<int>& ids) {
  static const char kOrigin[] = "TForm1::DoDirectPostProvider";
  if (ids.empty()) {
    MaintWarn("Δεν έχετε επιλέξει εγγραφή(ές)!");
    return 0;
  }
  // The map sorts by record id and drops duplicates, which gives both the posting order and,
  // through begin(), the record whose company is used.
  std::map<int, std::string> jsons;
  // The set-aside test is compared as a number, not negated. For a record never answered RETVAL is
  // null, NOT would give null too, and the WHERE would drop exactly the records that may be
  // posted.
  try {
    // A record set aside as sent without an answer may be at the platform: it waits for its settling.
    DbCheck(db, db.prepare("SELECT RID, JSONTOSEND FROM ostrel WHERE RID IN (" + JoinInts(ids, ',') +
                           ") AND MARK IS NULL AND TAXORIG=2 AND LEN(JSONTOSEND)>0 AND CASE WHEN " + kSetAside +
                           " THEN 1 ELSE 0 END=0"));
    for (const tMAINTROW& row : ReadAllRows(db, 2)) jsons[IntFromText(row[0])] = row[1];
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    MaintWarn(e.what());
    return 0;
  }
  if (jsons.empty()) {
    std::string text = "Δεν υπάρχουν κατάλληλες εγγραφές!";
    try {
      text += NotRepostedReasons(db, ids);
    } catch (const std::exception&) {
      MaintCleanUp(db);  // the box goes out without the reasons
    }
    MaintWarn(text);
    return 0;
  }
  cPAROCHOS client(&db);
  int channel = 0;
  // The empty case has returned above, so begin() points to a record.
  const int first = jsons.begin()->first;
  try {
    DbCheck(db, db.prepare("SELECT T2.OSTRELDEV, T2.MYPROVID, T2.MYPROVSUBK, T2.MYPASSWD, T2.USESALTMERE FROM ostrel T1 "
                           " JOIN myagent T2 ON (T2.AGENTID=T1.AGENTID)  WHERE RID=:RID"));
    DbCheck(db, db.bind(":RID", first));
    const std::vector<tMAINTROW> rows = ReadAllRows(db, 4);
    if (rows.empty()) {
      WarnFrom(kOrigin, "Δεν βρέθηκε η εταιρία της εγγραφής RID=" + std::to_string(first));
      return 0;
    }
    channel = IntFromText(rows.front()[0]);
    client.Email = std::string(Trim(rows.front()[1]));
    client.subscriptionKey = std::string(Trim(rows.front()[2]));
    client.password = std::string(Trim(rows.front()[3]));
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    WarnFrom(kOrigin, e.what());
    return 0;
  }
  // The values were trimmed when read, so a password of two blanks counts as missing.
  if (client.Email.empty() || client.subscriptionKey.empty() || client.password.empty()) {
    MaintWarn("Λείπουν τα διαπιστευτήρια του παρόχου!");
    return 0;
  }
  if (!SetChannelUrl(client, channel, kOrigin, "Δεν έχει οριστεί το URL του παρόχου")) return 0;
  for (const auto& [rid, json] : jsons) {
    // The stored JSON is already UTF-8, the system's text.
    client.jsonToSend = json;
    client.Post(rid);
  }
  // This counts the records handed to Post, whatever the provider answered; the outcome of each is
  // not looked at here.
  return static_cast<int>(jsons.size());
}

bool UploadPdf(cSQLITE3& db, int rid, const std::function<bool(std::string& path)>& chooseFile) {
  static const char kOrigin[] = "TForm1::ActionUploadPdfExecute";
  cPAROCHOS client(&db);
  int channel = 0;
  std::string answer;
  try {
    DbCheck(db, db.prepare("SELECT T1.MARK, T1.RETDATA, T1.TAXORIG, T2.OSTRELDEV, T2.MYPROVID, T2.MYPROVSUBK, "
                           "T2.MYPASSWD, T2.USESALTMERE FROM ostrel T1  JOIN myagent T2 ON (T2.AGENTID=T1.AGENTID)  "
                           "WHERE T1.RID=:RID"));
    DbCheck(db, db.bind(":RID", rid));
    const std::vector<tMAINTROW> rows = ReadAllRows(db, 7);
    if (rows.empty()) {
      MaintWarn("Η εγγραφή " + std::to_string(rid) + " δεν βρέθηκε!");
      return false;
    }
    const tMAINTROW& row = rows.front();
    // The checks run from the record itself outwards: it exists, it has a mark, it is a provider
    // record. Each return leaves before the answer is parsed or a file is asked for.
    if (Trim(row[0]).empty()) {
      MaintWarn("Η εγγραφή δεν έχει ΜΑΡΚ!");
      return false;
    }
    if (IntFromText(row[2]) != kOrigForceProvider) {
      MaintWarn("Επιτρέπονται μόνο εγγραφές παρόχου!");
      return false;
    }
    channel = IntFromText(row[3]);
    client.Email = row[4];
    client.subscriptionKey = row[5];
    client.password = row[6];
    // The answer is copied out because the rows end with this block, while the parsing comes after
    // it.
    answer = row[1];
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    MaintWarn(e.what());
    return false;
  }
  // The upload names the document by the identifier in the stored answer, so an answer that cannot
  // be read ends the action here.
  if (!ReadExternalSystemId(client, answer)) return false;
  std::string path;
  // An empty callback is treated like a cancelled dialog: false, without a warning.
  if (!chooseFile || !chooseFile(path)) return false;
  if (!SetChannelUrl(client, channel, kOrigin, "Δεν έχει οριστεί το URL του παρόχου")) return false;
  return client.Upload(rid, path);
}
