#include "transmission/provider_client.h"

#include <mutex>

#include "data/json_reader.h"
#include "data/json_writer.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/utf8.h"
#include "platform/clock.h"
#include "records/answers.h"
#include "records/file_refusals.h"
#include "records/record_model.h"
#include "transmission/provider_token.h"
#include "transmission/provider_transport.h"

std::string cPAROCHOS::TestGetUrl = "https://api.parochos.gr/api/get";

namespace {

const char kCannedQr[] = "https://www.corvantis.example/ostrel/errocode";

// The emulation's two canned answers, in the provider's error shape.
std::string CannedAnswer(int which) {
  const std::string qr = which == 1 ? std::string(kCannedQr) : std::string(kCannedQr) + "?error=00010030";
  const std::string code = which == 1 ? "00010015" : "00010030";
  return "{\"signing\":{\"paymentTokens\":[],\"authenticationCode\":null,\"qrCode\":\"" + qr +
         "\",\"pdfUploaded\":false,\"pdfFileUrl\":null,\"publishStatus\":0,\"cancellationMark\":null,\"uid\":null,"
         "\"mark\":null},\"processId\":\"6491dfe4-8160-4e27-d278-08dd31c0751b\",\"externalSystemId\":"
         "\"0.9.3.999.128621.2024-04-13\",\"errorSeverity\":2,\"timeStamp\":\"2025-01-13T07:43:42.4672999\","
         "\"attachments\":null,\"status\":2,\"errorCategory\":\"BED\",\"errorCode\":\"" +
         code + "\",\"errorMessage\":\"Sample error.\"}";
}

// The document a provider answer or a sent body names; empty when the text names none.
std::string NamedIdentifier(const std::string& json) {
  try {
    const json::jobject root = json::jobject::ParseString(json);
    if (root.IsArray() || !root.HasKey("externalSystemId")) return std::string();
    return JsonValueText(root.Get("externalSystemId"));
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string IdBody(const std::string& identifier) {
  cJDOM body(5);
  body.addString("externalSystemId", identifier);
  return body.toString();
}

void Replace(std::string& text, const std::string& secret) {
  // Short values would blot out ordinary words; every real credential is longer.
  if (secret.size() < 4) return;
  for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3))
    text.replace(pos, secret.size(), "***");
}

}  // namespace

cPAROCHOS::cPAROCHOS(cSQLITE3* database) : db(database) {}

void cPAROCHOS::SetUrl(const std::string& address) {
  baseUrl = address;
  isParochos = address.find("parochos") != std::string::npos;
}

std::string cPAROCHOS::HideSecrets(const std::string& text) const {
  std::string out = text;
  Replace(out, password);
  Replace(out, subscriptionKey);
  Replace(out, token_);
  cAUTOLOCK lock(&ProviderTokenLock(), "cPAROCHOS::HideSecrets");
  Replace(out, ParochosToken.jwt);
  Replace(out, ParochosToken.jwtRefreshToken);
  return out;
}

void cPAROCHOS::Compose(const std::string& message) {
  log.str(std::string());
  log.clear();
  log << HideSecrets(message);
}

void cPAROCHOS::LogFailure(const std::string& message, const std::string& what) {
  // The stored text stays the failure's own, whole; the log line, cut to a line's length (an answer body is
  // the peer's text), also names the record and the document.
  Compose(message);
  WriteLog(LogSafe(log.str(), 300) + what);
}

void cPAROCHOS::Log(const std::string& message) {
  Compose(message);
  WriteLog(log.str());
}

void cPAROCHOS::Show(const char* op, const std::string& message) {
  Compose(std::string(op) + ": " + message);
  ShowStreamMsgBox(log, MB_ICONEXCLAMATION | MB_TOPMOST);
}

bool cPAROCHOS::getToken(std::string& token) {
  cAUTOLOCK lock(&ProviderTokenLock(), "cPAROCHOS::getToken");
  cPAROCHOS_TOKEN& cache = ParochosToken;
  auto handOut = [&] {
    token = cache.jwt;
    token_ = cache.jwt;
    url1_ = cache.url1;
    return true;
  };
  if (cache.jwt.empty()) {
    WriteLog("Empty token");
  } else if (!cache.TokenExpired()) {
    // Said once per token: every document of a run would say it again.
    static std::string said;
    if (said != cache.jwt) WriteLog("Token not expired");
    said = cache.jwt;
    return handOut();
  } else {
    WriteLog("Token expired");
    if (cache.RefreshExpired()) {
      WriteLog("Token refresh expired");
    } else {
      WriteLog("Token refresh not expired");
      if (cache.refresh(*this)) return handOut();
      cache.jwtExpiration = 0;
    }
  }
  if (cache.getToken(*this)) return handOut();
  return false;
}

bool cPAROCHOS::Post(int rid) {
  static const sPROVNAMES kNames{"cPAROCHOS::Post", false, "WEB read data error "};
  std::string identifier, json;
  const bool built = jsonToSend.empty();
  otherIdentifier.clear();
  if (built) {
    if (!FillJson8(rid, identifier, json)) {
      if (!unreadableDocument.empty())
        StoreRefusedUnsent(rid, "The document's XML cannot be read: " + unreadableDocument);
      else if (!unsendableDocument.empty())
        StoreRefusedUnsent(rid, "The document is not sent as the platform takes it: " + unsendableDocument);
      return false;
    }
  } else {
    if (!ReadExternalSystemId(*this, jsonToSend)) return false;
    identifier = externalSystemId;
    json = jsonToSend;
  }
  if (json.empty() || !utf8::IsValid(json)) {
    Log("Error in ostrel8 contents!");
    // The same record would give the same bytes at every try: it is answered once, as refused.
    if (built)
      StoreRefusedUnsent(rid, json.empty() ? "The provider's document came out empty"
                                           : "The document's text is not UTF-8 and cannot be sent as JSON");
    return false;
  }
  if (MyGlobal.EmulationRet == 0 && !TakeIdentifier(rid, identifier)) return false;
  if (built && MyGlobal.SaveJsonToSend) StoreOnRecord(rid, "UPDATE ostrel SET JSONTOSEND=:VALUE WHERE RID=:RID", &json);

  std::string answerText;
  const int emulation = MyGlobal.EmulationRet;
  std::unique_ptr<iPROVTRANSPORT> transport;
  const std::string what = " (RID=" + std::to_string(rid) + ", document " + identifier + ")";
  cJANSWER answer;
  bool asked = false;
  if (emulation != 0) {
    if (emulation != 1 && emulation != 2) {
      Log("Emulated error " + std::to_string(emulation));
      StoreFailure(rid);
      return false;
    }
    answerText = CannedAnswer(emulation);
  } else {
    std::string token;
    if (!getToken(token)) {
      noToken = true;
      Log("cPAROCHOS::Post: no provider token; not sent" + what);
      return false;
    }
    transport = MakeProviderTransport();
    // A try that may have reached the provider (an answer dropped or too late, a process that died while
    // sending) is asked for first: the provider may hold the document, and it must not get it twice.
    if (TriedBefore(rid)) {
      NoteProviderRequest("get/asked first");
      std::string message;
      const eProvFailure failure =
          transport->Post(JoinUrl(url1_, "/api/get"), IdBody(identifier), token_, kNames, answerText, message);
      if (failure != eProvFailure::None) {
        if (message.empty()) return false;
        LogFailure(message, what);
        StoreFailure(rid);
        return false;
      }
      if (!answer.reset(answerText)) {
        LogFailure(answerText, what);
        StoreFailure(rid);
        return false;
      }
      if (!answer.IsAbout(identifier)) {
        Log("cPAROCHOS::Post: asked for the document, the answer is about " + answer.externalSystemId +
            "; not sent, asked again later" + what);
        StoreFailure(rid);
        return false;
      }
      asked = answer.status == 0 || answer.status == 1;
      if (asked) Log("cPAROCHOS::Post: the provider already holds the document; not sent again" + what);
      else
        Log("cPAROCHOS::Post: the provider does not hold the document (status " + std::to_string(answer.status) +
            (answer.errorCode.empty() ? std::string() : ", " + LogSafe(answer.errorCode, 64)) + "); it is sent" + what);
    }
    if (!asked) {
      // The try's time is stored before the document leaves, so that its outcome is asked for should
      // the answer never arrive.
      StoreOnRecord(rid, "UPDATE ostrel SET LASTSENT=GETDATE() WHERE RID=:RID", nullptr);
      std::string message;
      const eProvFailure failure =
          transport->Post(JoinUrl(url1_, "/api/send"), json, token, kNames, answerText, message);
      if (failure != eProvFailure::None) {
        if (message.empty()) return false;  // the body file could not be written; SaveJsonInFile logged why
        LogFailure(message, what);
        StoreFailure(rid);
        return false;
      }
    }
  }

  if (!asked && !answer.reset(answerText)) {
    SetOstrelRetdata(rid, answer, answerText);
    return false;
  }
  // An answer about another document gives this one nothing: it is asked for again by its own identifier.
  // (The emulation's canned answers name a document of their own.)
  auto aboutThis = [&]() {
    if (!transport || answer.IsAbout(identifier)) return true;
    Log("cPAROCHOS::Post: the answer is about document " + answer.externalSystemId + ", not " + identifier +
        "; no mark stored, asked again (RID=" + std::to_string(rid) + ")");
    answer = cJANSWER{};
    answer.status = 0;
    return false;
  };
  aboutThis();

  // Polling until the provider has a result; bounded by the number of polls, not by the pause.
  if (answer.status == 0 && transport) {
    const std::string url = JoinUrl(url1_, "/api/get");
    const std::string body = IdBody(identifier);
    for (int polls = 0; answer.status == 0 && polls < kMaxPolls; ++polls) {
      // A close does not wait for the polls: the provider holds the document, and the next run asks for it.
      if (stopRequested && stopRequested()) {
        Log("cPAROCHOS::Post: the provider has not finished the document; asked for again in a later run" + what);
        SetOstrelRetdata(rid, answer, "In progress timeout");
        return false;
      }
      platform::SleepMs(static_cast<uint32_t>(PollPauseMs));
      NoteProviderRequest("get/poll");
      std::string message;
      const eProvFailure failure = transport->Post(url, body, token_, kNames, answerText, message);
      if (failure != eProvFailure::None) {
        if (message.empty()) return false;
        LogFailure(message, what);
        if (failure != eProvFailure::NoSession) StoreFailure(rid);
        return false;
      }
      if (!answer.reset(answerText)) {
        LogFailure(answerText, what);
        StoreFailure(rid);
        return false;
      }
      aboutThis();
    }
  }

  if (answer.status == 1 && !answer.mark.empty()) return SaveMarkInfo(rid, answerText, answer);
  SetOstrelRetdata(rid, answer, answer.status == 0 ? std::string("In progress timeout") : answerText);
  return false;
}

std::vector<int> cPAROCHOS::IdentifierScope(int agentId) {
  // The provider knows documents by their identifier within one account: the companies that log in with
  // the same provider login share one space of identifiers.
  std::vector<int> scope;
  DbCheck(*db, db->prepare("SELECT T2.AGENTID FROM myagent T1 JOIN myagent T2 ON (T2.MYPROVID=T1.MYPROVID) WHERE "
                           "T1.AGENTID=:AGENTID AND LEN(T1.MYPROVID)>0 ORDER BY T2.AGENTID"));
  DbCheck(*db, db->bind(":AGENTID", agentId));
  while (DbNextRow(*db)) scope.push_back(IntFromText(db->getColumnTextAt(0)));
  db->finalize();
  if (scope.empty()) scope.push_back(agentId);
  return scope;
}

bool cPAROCHOS::TakeIdentifier(int rid, const std::string& identifier) {
  if (!db) return true;
  // Longer than the column: it cannot be noted, nor compared.
  if (identifier.size() > kMaxNotedIdentifier) return true;
  int agentId = 0, first = 0;
  std::string firstKey;
  try {
    // Read before the transaction: looking through the company's earlier records takes a while, and a
    // write transaction keeps every other writer of the records waiting (the sender command too).
    DbCheck(*db, db->prepare("SELECT AGENTID FROM ostrel WHERE RID=:RID"));
    DbCheck(*db, db->bind(":RID", rid));
    if (!DbNextRow(*db)) {
      db->finalize();
      return false;
    }
    agentId = IntFromText(db->getColumnTextAt(0));
    db->finalize();
    if (!identifiersNoted) NoteIdentifiersSentBefore(agentId);
    DbCheck(*db, db->startTrans());
    DbCheck(*db, db->prepare("SELECT DOCID FROM ostrel WHERE RID=:RID"));
    DbCheck(*db, db->bind(":RID", rid));
    if (!DbNextRow(*db)) {
      db->finalize();
      db->abortTrans();
      return false;
    }
    const bool noted = db->getColumnTextAt(0) == identifier;
    db->finalize();
    const std::vector<int> scope = IdentifierScope(agentId);
    // The same document under its other form (with or without the issuer's VAT number) is a record of this
    // company sent before identifiers carried it, or after.
    const std::string other = otherIdentifier.empty() ? identifier : otherIdentifier;
    const std::string plain = other.size() < identifier.size() ? other : identifier;
    // Two stations posting two such records at once (in either form): one of them notes the identifier first.
    DbCheck(*db, db->lockKey(RecordKeyLock(scope.front(), "PROVID." + plain)));
    // Only a record the provider holds or may hold keeps the identifier: marked, being sent, or sent
    // without the provider's refusal. One the provider refused (or that was never sent) does not: its
    // corrected copy goes out under the same identifier.
    // Each alternative names its company and identifier, so that both are looked up in the index on them
    // (inside the write, a look through the companies' records would keep every other writer waiting).
    DbCheck(*db, db->prepare("SELECT RID, COALESCE(NULLIF(KEY101, ''), FHMKEY) FROM ostrel WHERE ((AGENTID IN (" +
                             JoinInts(scope, ',') + ") AND DOCID=:DOCID) OR (AGENTID=:AGENTID AND DOCID=:OTHER)) AND "
                             "RID<>:RID AND ((MARK IS NOT NULL AND MARK<>'') OR ISREADY IS NOT NULL OR (LASTSENT IS NOT "
                             "NULL AND (RETVAL IS NULL OR RETVAL<>1 OR PSTATUS IN (0, 1)))) ORDER BY RID"));
    DbCheck(*db, db->bind(":DOCID", identifier));
    DbCheck(*db, db->bind(":OTHER", other));
    DbCheck(*db, db->bind(":AGENTID", agentId));
    DbCheck(*db, db->bind(":RID", rid));
    if (DbNextRow(*db)) {
      first = IntFromText(db->getColumnTextAt(0));
      firstKey = db->getColumnTextAt(1);
    }
    db->finalize();
    if (first == 0 && !noted) {
      DbCheck(*db, db->prepare("UPDATE ostrel SET DOCID=:DOCID WHERE RID=:RID"));
      DbCheck(*db, db->bind(":DOCID", identifier));
      DbCheck(*db, db->bind(":RID", rid));
      DbCheck(*db, db->stepDo());
      db->finalize();
    }
    DbCheck(*db, db->completeTrans());
  } catch (const std::exception& e) {
    db->finalize();
    if (db->inTransaction()) db->abortTrans();
    Log(std::string("cPAROCHOS::Post: ") + e.what() + " (RID=" + std::to_string(rid) + ")");
    return false;
  }
  if (first == 0) return true;
  // The provider knows a document by its identifier alone: this record would be the other one to it and
  // take its mark. It is refused, and says which record holds the identifier.
  const std::string text = "The provider identifier " + identifier + " is already that of RID=" + std::to_string(first) +
                           " (key " + firstKey + "); two documents cannot share it at the provider. Not sent.";
  StoreRefusedUnsent(rid, text);
  return false;
}

void cPAROCHOS::NoteIdentifiersSentBefore(int agentId) {
  for (int company : IdentifierScope(agentId)) NoteEarlierIdentifiers(company);
  identifiersNoted = true;
}

void cPAROCHOS::NoteEarlierIdentifiers(int agentId) {
  // Records sent before identifiers were noted carry none. What each was sent as (the body kept with it),
  // else what the provider's stored answer names, is noted once; a record that names nothing gets an empty
  // note, which matches no identifier and is not read again. Nothing is guessed from a record's XML: a
  // document the provider never received must not keep another from being sent.
  std::vector<std::pair<int, std::string>> notes;
  DbCheck(*db, db->prepare("SELECT RID, JSONTOSEND, RETDATA FROM ostrel WHERE AGENTID=:AGENTID AND DOCID IS NULL AND "
                           "(JSONTOSEND LIKE '%externalSystemId%' OR RETDATA LIKE '%externalSystemId%') ORDER BY RID"));
  DbCheck(*db, db->bind(":AGENTID", agentId));
  while (DbNextRow(*db)) {
    std::string named = NamedIdentifier(db->getColumnTextAt(1));
    if (named.empty()) named = NamedIdentifier(db->getColumnTextAt(2));
    if (named.size() > kMaxNotedIdentifier) named.clear();
    notes.emplace_back(IntFromText(db->getColumnTextAt(0)), std::move(named));
  }
  db->finalize();
  for (const auto& [rid, named] : notes) {
    DbCheck(*db, db->prepare("UPDATE ostrel SET DOCID=:DOCID WHERE RID=:RID AND DOCID IS NULL"));
    DbCheck(*db, db->bind(":DOCID", named));
    DbCheck(*db, db->bind(":RID", rid));
    DbCheck(*db, db->stepDo());
    db->finalize();
  }
}

bool cPAROCHOS::ScopeIdentifier(int rid, const std::string& issuerVat, std::string& identifier) {
  otherIdentifier.clear();
  if (!db) return true;
  try {
    DbCheck(*db, db->prepare("SELECT T1.DOCID, T1.LASTSENT, T2.CAFM, T2.MYPROVID FROM ostrel T1 JOIN myagent T2 ON "
                             "(T2.AGENTID=T1.AGENTID) WHERE T1.RID=:RID"));
    DbCheck(*db, db->bind(":RID", rid));
    if (!DbNextRow(*db)) {
      db->finalize();
      return true;
    }
    const std::string noted = db->getColumnTextAt(0);
    const bool tried = !db->getColumnTextAt(1).empty();
    const std::string companyVat = db->getColumnTextAt(2);
    const std::string login = db->getColumnTextAt(3);
    db->finalize();
    if (login.empty()) return true;
    DbCheck(*db, db->prepare("SELECT COUNT(*) FROM myagent WHERE MYPROVID=:LOGIN AND CAFM<>:CAFM"));
    DbCheck(*db, db->bind(":LOGIN", login));
    DbCheck(*db, db->bind(":CAFM", companyVat));
    const bool shared = DbNextRow(*db) && IntFromText(db->getColumnTextAt(0)) > 0;
    db->finalize();
    const std::string vat = issuerVat.empty() ? companyVat : issuerVat;
    if (!shared || vat.empty()) return true;
    // A record tried before under its plain identifier keeps it: the provider may hold it by that one.
    if (tried && noted == identifier) {
      otherIdentifier = vat + "." + identifier;
      return true;
    }
    otherIdentifier = identifier;
    identifier = vat + "." + identifier;
    return true;
  } catch (const std::exception& e) {
    db->finalize();
    Log(std::string("cPAROCHOS::Post: ") + e.what() + " (RID=" + std::to_string(rid) + ")");
    return false;
  }
}

bool cPAROCHOS::TriedBefore(int rid) {
  if (!db) return false;
  try {
    DbCheck(*db, db->prepare("SELECT LASTSENT FROM ostrel WHERE RID=:RID"));
    DbCheck(*db, db->bind(":RID", rid));
    const bool tried = DbNextRow(*db) && !db->getColumnText("LASTSENT").empty();
    db->finalize();
    return tried;
  } catch (const std::exception& e) {
    db->finalize();
    Log(std::string("cPAROCHOS::Post: ") + e.what());
    return true;  // asking costs one request; sending twice costs a duplicate
  }
}

void cPAROCHOS::StoreOnRecord(int rid, const char* sql, const std::string* value) {
  if (!db) return;
  try {
    DbCheck(*db, db->prepare(sql));
    if (value) DbCheck(*db, db->bind(":VALUE", *value));
    DbCheck(*db, db->bind(":RID", rid));
    DbCheck(*db, db->stepDo());
    db->finalize();
  } catch (const std::exception& e) {
    db->finalize();
    Log(std::string("cPAROCHOS::Post: ") + e.what());
  }
}

bool cPAROCHOS::Get(int rid) {
  static const sPROVNAMES kNames{"cPAROCHOS::Get", false, "WEB read data error "};
  std::string mark, source;
  bool heldBefore = false;  // the provider answered before that it holds the document (in progress or done)
  if (!db) {
    WarnMsgBox("cPAROCHOS::Get: no database connection");
    return false;
  }
  try {
    DbCheck(*db, db->prepare("SELECT MARK, RETDATA, JSONTOSEND, PSTATUS FROM ostrel WHERE RID=:RID"));
    DbCheck(*db, db->bind(":RID", rid));
    if (!DbNextRow(*db)) {
      db->finalize();
      WarnMsgBox("Post(): record disappeared: " + std::to_string(rid));
      return false;
    }
    mark = db->getColumnText("MARK");
    source = db->getColumnText(useSentJson ? "JSONTOSEND" : "RETDATA");
    const std::string stored = db->getColumnText("PSTATUS");
    heldBefore = stored == "0" || stored == "1";
    db->finalize();
  } catch (const std::exception& e) {
    db->finalize();
    WarnMsgBox(std::string("cPAROCHOS::Get: ") + e.what());
    return false;
  }
  if (!mark.empty()) return false;
  if (source.empty()) {
    WarnMsgBox(std::string("cPAROCHOS::Get: Empty ") + (useSentJson ? "JSONTOSEND" : "RETDATA") +
               " for rid=" + std::to_string(rid));
    return false;
  }
  if (!ReadExternalSystemId(*this, source)) return false;
  std::string token;
  if (!getToken(token)) {
    noToken = true;
    return false;
  }

  NoteProviderRequest("get/asked");
  std::string answerText, message;
  const eProvFailure failure = MakeProviderTransport()->Post(JoinUrl(url1_, "/api/get"), IdBody(externalSystemId),
                                                             token, kNames, answerText, message);
  if (failure != eProvFailure::None) {
    if (message.empty()) return false;
    Log(message);
    if (failure == eProvFailure::PostFailed || failure == eProvFailure::ReadFailed) StoreFailure(rid);
    return false;
  }
  cJANSWER answer;
  if (!answer.reset(answerText)) return false;
  if (!answer.IsAbout(externalSystemId)) {
    Log("cPAROCHOS::Get: the answer is about document " + answer.externalSystemId + ", not " + externalSystemId +
        "; nothing stored (RID=" + std::to_string(rid) + ")");
    return false;
  }
  if (answer.status == 1 && !answer.mark.empty()) return SaveMarkInfo(rid, answerText, answer);
  if (askFirst && answer.status != 0 && answer.status != 1 && !heldBefore) {
    // The try before failed without the provider's word on the document, and the provider does not hold
    // it ("not found"): that is no refusal, the document still has to be sent. Its stored failure stays,
    // and the send run's retry sends it (asking first once more). Said once a day: every run asks.
    if (FirstTimeToday("not held by the provider " + std::to_string(rid)))
      Log("cPAROCHOS::Get: RID=" + std::to_string(rid) + ": the provider does not hold document " + externalSystemId +
        " (status " + std::to_string(answer.status) +
        (answer.errorCode.empty() ? std::string() : ", " + LogSafe(answer.errorCode, 64)) + "); it is sent again");
    return false;
  }
  if (answer.status == 1) {
    SetOstrelRetdata(rid, answer, answerText);
    WarnMsgBox("No MARK returned!");
  } else if (answer.status == 0) {
    SetOstrelRetdata(rid, answer, "In progress (unexpected)...");
  } else {
    SetOstrelRetdata(rid, answer, answerText);
    WarnMsgBox("Error (unexpected)...");
  }
  return false;
}

bool cPAROCHOS::GetTest(std::string& error) {
  static const sPROVNAMES kNames{"cPAROCHOS::GetTest", false, "WEB read data error "};
  error.clear();
  std::string token;
  if (!getToken(token)) {
    error = "getToken() failed";
    return false;
  }
  std::string answerText, message;
  const eProvFailure failure =
      MakeProviderTransport()->Post(TestGetUrl, IdBody("0-0-0-0"), token, kNames, answerText, message);
  if (failure != eProvFailure::None) {
    if (message.empty()) {
      error = "SaveJsonInFile() failed";
    } else {
      Log(message);
      error = log.str();
    }
    return false;
  }
  cJANSWER answer;
  if (!answer.reset(answerText)) {
    error = "cJANSWER.reset() failed";
    return false;
  }
  return true;
}

std::string GetPeppolValue(pugi::xml_node element, const std::string& reference) {
  const std::size_t colon = reference.find(':');
  if (colon == std::string::npos) return std::string();
  int group = 0;
  const std::string groupText = reference.substr(0, colon);
  for (std::size_t i = 0; i < groupText.size() && groupText[i] >= '0' && groupText[i] <= '9' && i < 9; ++i)
    group = group * 10 + (groupText[i] - '0');
  const std::string text = element.child(reference.substr(colon + 1).c_str()).text().as_string();
  if (text.empty()) return std::string();
  const auto it = PeppolMap.find(cPEPPOLKEY{group, text});
  return it == PeppolMap.end() ? std::string() : it->second;
}
