/*
 * Turns the provider's answer text into a cJANSWER and stores the outcome of a request in the
 * record's ostrel row. Post and Get read the text with reset, then call SaveMarkInfo for a
 * finished answer with a mark and SetOstrelRetdata for other outcomes. SaveMarkInfo itself falls
 * back to SetOstrelRetdata when the answer is unusable. The storing methods share the client's one
 * connection, so a statement is finalized before the next is prepared. Each notes its log line
 * before the update and says it only after the update succeeded.
 */
#include "transmission/provider_answer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "data/json_reader.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/string_helpers.h"
#include "records/answers.h"
#include "records/claims.h"
#include "records/record_model.h"
#include "transmission/provider_client.h"

namespace {

// The integer at the start of the text (an optional minus, then digits); 0 without digits.
int LeadingInteger(const std::string& text) {
  // "12abc" gives 12, "-3" gives -3 and "abc" gives 0.
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1000000000) break;  // far beyond any status; keeps the value in range
  }
  return static_cast<int>(negative ? -value : value);
}

// The callers look values up by key, so a top-level array is turned into an exception here and
// ends in their handling of unreadable text.
json::jobject ParseObject(const std::string& text) {
  json::jobject root = json::jobject::ParseString(text);
  if (root.IsArray()) throw json::parsing_error("Input is not a valid object");
  return root;
}

// Called inside the try blocks, so a missing connection is reported the same way as a failed
// statement. It is also why the handlers test db before finalizing.
void RequireDb(cSQLITE3* db) {
  if (!db) throw std::runtime_error("no database connection");
}

}  // namespace

// Lets a number arrive bare or quoted: 1 and "1" both give the text 1. A null becomes the same
// empty text as an absent key.
std::string JsonValueText(const std::string& raw) {
  if (raw == "null") return std::string();
  if (!raw.empty() && raw[0] == '"') return json::DecodeJsonString(raw);
  return raw;
}

// Post reuses one cJANSWER for all its polls, so the object is cleared first: a mark or code from
// an earlier answer must not survive into this one. A failure before the status is read leaves the
// default 2, an error.
bool cJANSWER::reset(const std::string& answer) {
  *this = cJANSWER{};
  try {
    const json::jobject root = ParseObject(answer);
    if (!root.HasKey("status")) {
      WarnMsgBox("cJANSWER::reset: post result: could not find /status");
      return false;
    }
    // Text that does not start with a number gives 0, which the callers treat as in progress.
    status = LeadingInteger(JsonValueText(root.Get("status")));
    if (root.HasKey("errorCode")) errorCode = JsonValueText(root.Get("errorCode"));
    if (root.HasKey("errorMessage")) errorMessage = JsonValueText(root.Get("errorMessage"));
    if (root.HasKey("externalSystemId")) externalSystemId = JsonValueText(root.Get("externalSystemId"));
    const std::string signing = root.HasKey("signing") ? root.Get("signing") : std::string();
    // A "signing" that is null or anything but an object is handled like an absent one.
    if (!signing.empty() && signing[0] == '{') {
      const json::jobject inner = ParseObject(signing);
      for (const json::kvp& entry : inner.entries()) {
        if (entry.key == "authenticationCode") authenticationCode = JsonValueText(entry.value);
        else if (entry.key == "uid") uid = JsonValueText(entry.value);
        else if (entry.key == "mark") mark = JsonValueText(entry.value);
        else if (entry.key == "qrCode") qrCode = JsonValueText(entry.value);
      }
      // True does not promise a mark: "mark" may be null here, so the callers test it before they
      // call SaveMarkInfo.
      return true;
    }
    // Only a finished answer needs "signing"; one in progress or in error is complete without it.
    if (status == 1) {
      WarnMsgBox("cJANSWER::reset: post result: could not find /signing");
      return false;
    }
    return true;
  } catch (const std::exception&) {
    WarnMsgBox("cJANSWER::reset: Failed to read json");
    return false;
  }
}

// Without the key the client keeps its former identifier, while a null or empty value clears it;
// both return false.
bool ReadExternalSystemId(cPAROCHOS& client, const std::string& json) {
  try {
    const json::jobject root = ParseObject(json);
    if (!root.HasKey("externalSystemId")) {
      WarnMsgBox("Could not read externalSystemId!");
      return false;
    }
    client.externalSystemId = JsonValueText(root.Get("externalSystemId"));
    return !client.externalSystemId.empty();
  } catch (const std::exception&) {
    WarnMsgBox("Could not read JSON!");
    return false;
  }
}

std::string cJANSWER::Unusable() const {
  // Stricter than IsAbout, which lets an answer without a name pass: a mark is stored only when
  // the answer says whose it is.
  if (externalSystemId.empty()) return "it names no document";
  if (!UsableMark(mark)) return "the mark is not digits";
  if (!qrCode.empty() && !UsableHttpsAddress(qrCode)) return "the QR address is not https";
  // An empty text passes, so an absent uid or authentication code does not stop the mark.
  const auto code = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    });
  };
  if (!code(uid) || !code(authenticationCode)) return "its uid or authentication code holds other characters";
  // With the limit of 40, a text of 40 characters passes and one of 41 is refused.
  if (uid.size() > kMaxAnswerUid || authenticationCode.size() > kMaxAnswerAuthCode)
    return "its uid or authentication code is longer than the platform's " + std::to_string(kMaxAnswerUid) +
           " characters";
  return std::string();
}

bool cPAROCHOS::SaveMarkInfo(int rid, const std::string& answerUtf8, const cJANSWER& answer) {
  if (const std::string why = answer.Unusable(); !why.empty()) {
    // A spoofed or broken answer gives the document no mark: it is kept whole as an error, and the
    // document is asked for again later.
    WriteLog("cPAROCHOS::SaveMarkInfo: RID=" + std::to_string(rid) + ": the provider's answer is not usable (" + why +
             "); kept as an error, no mark stored");
    // Only the status is carried over, so none of the unusable answer's codes or addresses reaches
    // a column of its own. Without an error code the row gets RETVAL 101.
    cJANSWER error;
    error.status = answer.status;
    SetOstrelRetdata(rid, error, answerUtf8);
    return false;
  }
  try {
    RequireDb(db);
    // The line is noted before the mark is stored: a kill between the two has it said at the next start.
    const std::string marker = ThisProcessAsMarker();
    cNOTEDLINE said(rid, SentLine(*db, rid, "provider", answer.mark), false, {{"MARK", answer.mark}, {"MARKBY", marker}});
    // The WHERE lets a first or a different mark through; a row that already has this mark changes
    // nothing, yet the method still returns true. FIRSTSENT keeps its earliest time.
    DbCheck(*db, db->prepare("UPDATE ostrel SET RETVAL=0, RETDATA=:RETDATA, MARK=:MARK, MARKBY=:MARKBY, QRURL=:QRURL,  RETUID=:RETUID, "
                             "AUTHCODE=:AUTHCODE, FIRSTSENT=COALESCE(FIRSTSENT, GETDATE()), LASTSENT=GETDATE(), " +
                             std::string(kClaimFreed) + " WHERE RID=:RID AND (MARK IS NULL OR MARK<>:MARK)"));
    // The stored answer is the peer's text and may repeat a credential, so those are masked first.
    DbCheck(*db, db->bind(":RETDATA", HideSecrets(answerUtf8)));
    DbCheck(*db, db->bind(":MARK", answer.mark));
    DbCheck(*db, db->bind(":MARKBY", marker));
    DbCheck(*db, db->bind(":QRURL", answer.qrCode));
    DbCheck(*db, db->bind(":RETUID", answer.uid));
    DbCheck(*db, db->bind(":AUTHCODE", answer.authenticationCode));
    DbCheck(*db, db->bind(":RID", rid));
    DbCheck(*db, db->stepDo());
    // The same mark stored by another process (or thread) meanwhile was said and counted there.
    const bool stored = db->rowsChanged() > 0;
    db->finalize();
    if (stored) said.Say();
    return true;
  } catch (const std::exception& e) {
    if (db) db->finalize();
    WriteLog(std::string("cPAROCHOS::SaveMarkInfo: ") + e.what());
    return false;
  }
}

void cPAROCHOS::SetOstrelRetdata(int rid, const cJANSWER& answer, const std::string& text) {
  // A code or address the platform would never give is not stored as one: the answer stays an error
  // answer without a code (RETDATA keeps it whole).
  const bool codeUsable = answer.errorCode.size() <= kMaxAnswerErrorCode &&
                          std::all_of(answer.errorCode.begin(), answer.errorCode.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
  // An empty code counts as usable, so an answer that simply has none is stored without the extra
  // log line below.
  const std::string errorCode = codeUsable ? answer.errorCode : std::string();
  const bool qrUsable = !answer.qrCode.empty() && UsableHttpsAddress(answer.qrCode);
  // PSTATUS takes 0 to 99; a status such as -1 or 100 is stored as 2, the default error.
  const int status = answer.status >= 0 && answer.status <= 99 ? answer.status : 2;
  try {
    RequireDb(db);
    // A refusal already stored (the same document asked for again) is neither said nor counted again.
    bool refusedBefore = false;
    if (!errorCode.empty()) {
      DbCheck(*db, db->prepare("SELECT RETVAL, PERRCODE FROM ostrel WHERE RID=:RID"));
      DbCheck(*db, db->bind(":RID", rid));
      // RETVAL 1 with the same code is a repeat; a different code counts as a new refusal and is
      // said.
      refusedBefore = DbNextRow(*db) && db->getColumnTextAt(0) == "1" && db->getColumnTextAt(1) == errorCode;
      db->finalize();
    }
    // A refusal's line is noted before it is stored: a kill between the two has it said at the next start.
    std::optional<cNOTEDLINE> said;
    // Left unset for a repeat or an answer without a code, so nothing is said for those after the
    // update.
    if (codeUsable && !errorCode.empty() && !refusedBefore)
      said.emplace(rid,
                   "cPAROCHOS: RID=" + std::to_string(rid) + ": refused by the provider (" + LogSafe(errorCode, 64) + ")" +
                       (answer.errorMessage.empty() ? std::string() : ": " + LogSafe(HideSecrets(answer.errorMessage), 400)),
                   true, sSTOREDAS{{"RETVAL", "1"}, {"PERRCODE", errorCode}});
    // SENDTRIES grows with each outcome stored here, repeats and "in progress" included;
    // SaveMarkInfo leaves it alone.
    DbCheck(*db, db->prepare("UPDATE ostrel SET RETVAL=:RETVAL, RETDATA=:RETDATA, QRURL=:QRURL,  "
                             "FIRSTSENT=COALESCE(FIRSTSENT, GETDATE()), LASTSENT=GETDATE(),  PSTATUS=:PSTATUS, "
                             "PERRCODE=:PERRCODE, " + std::string(kClaimFreed) + ",  SENDTRIES=COALESCE(SENDTRIES, 0) + 1 WHERE RID=:RID"));
    // The difference matters to TakeIdentifier: RETVAL 1 frees the document's identifier for
    // another record unless PSTATUS is 0 or 1, while 101 keeps it taken, since the provider may
    // hold the document.
    DbCheck(*db, db->bind(":RETVAL", errorCode.empty() ? 101 : 1));
    DbCheck(*db, db->bind(":RETDATA", HideSecrets(text)));
    DbCheck(*db, qrUsable ? db->bind(":QRURL", answer.qrCode) : db->bindnull(":QRURL"));
    // Get reads this back: a stored 0 or 1 means the provider has already said that it holds the
    // document.
    DbCheck(*db, db->bind(":PSTATUS", status));
    DbCheck(*db, errorCode.empty() ? db->bindnull(":PERRCODE") : db->bind(":PERRCODE", errorCode));
    DbCheck(*db, db->bind(":RID", rid));
    DbCheck(*db, db->stepDo());
    db->finalize();
    if (!codeUsable) {
      WriteLog("cPAROCHOS: RID=" + std::to_string(rid) +
               ": the provider's error code is not usable (too long or holding blanks); kept as an error without a code");
    } else if (said) {
      said->Say();
    }
  } catch (const std::exception& e) {
    if (db) db->finalize();
    WarnMsgBox(std::string("cPAROCHOS::SetOstrelRetdata: ") + e.what());
  }
}

// Stores whatever message was last composed into log, so Log or LogFailure must run first. The
// default answer gives status 2, RETVAL 101 and no QR address.
void cPAROCHOS::StoreFailure(int rid) { SetOstrelRetdata(rid, cJANSWER{}, log.str()); }

// For documents stopped before sending: LASTSENT, PSTATUS and SENDTRIES stay as they were, unlike
// in SetOstrelRetdata.
void cPAROCHOS::StoreRefusedUnsent(int rid, const std::string& text) {
  try {
    RequireDb(db);
    cNOTEDLINE said(rid, "cPAROCHOS::Post: RID=" + std::to_string(rid) + ": refused, not sent: " + LogSafe(text, 400), true,
                    {{"RETVAL", "1"}, {"MARK", ""}});
    // RETVAL 1 with an answer: refused, never claimed again, shown with its reason.
    DbCheck(*db, db->prepare("UPDATE ostrel SET RETVAL=1, RETDATA=:RETDATA, " + std::string(kClaimFreed) + " WHERE RID=:RID AND "
                             "(MARK IS NULL OR MARK='')"));
    DbCheck(*db, db->bind(":RETDATA", text));
    DbCheck(*db, db->bind(":RID", rid));
    DbCheck(*db, db->stepDo());
    // Read before the statement is finalized; it is 0 when the record already has a mark or no
    // longer exists.
    const bool stored = db->rowsChanged() > 0;
    db->finalize();
    // A record that has its mark meanwhile was not refused.
    if (stored) said.Say();
  } catch (const std::exception& e) {
    if (db) db->finalize();
    WriteLog(std::string("cPAROCHOS::StoreRefusedUnsent: ") + e.what() + " (RID=" + std::to_string(rid) + ")");
  }
}
