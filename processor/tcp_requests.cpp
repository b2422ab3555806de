#include "processor/tcp_requests.h"

#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <stdexcept>
#include <utility>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/codepage.h"
#include "foundation/com_scope.h"
#include "foundation/daily_log.h"
#include "foundation/environ.h"
#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "platform/utf8.h"
#include "processor/http_interface.h"
#include "processor/post_ostrel_thread.h"
#include "processor/record_db_pool.h"
#include "processor/send_all.h"
#include "records/answers.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/claims.h"
#include "records/queueing.h"
#include "records/restored_database.h"
#include "records/unanswered_tries.h"
#include "transmission/spooler_codec.h"

namespace {

std::string ToWire(const std::string& utf8) { return Utf8ToCodePage(utf8, kCpWindowsGreek); }
std::string FromWire(const std::string& bytes) { return CodePageToUtf8(bytes, kCpWindowsGreek); }

// The longest field (an e-line, a key) a request 101 may carry.
constexpr std::size_t kMaxFieldBytes = 64u << 10;

// About two seconds for the post thread before a request 101 answers that it is not sent yet.
constexpr int kPostWaitChecks = 20;

// A key is text: a NUL would end it early (the look-up would match a shorter key, or the empty one), and
// no stored key holds a control character.
bool KeyRefused(const std::string& key, std::string& why) {
  if (key.empty()) {
    why = "Empty key101 on request";
    return true;
  }
  const bool control = std::any_of(key.begin(), key.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (control) why = "Key101 holds a control character";
  return control;
}

// Whether the raw text (entities not expanded) holds a character reference to NUL ("&#0;", "&#x00;"). The
// parser would expand it to a NUL that ends the value there, so "K&#0;A" would read as "K".
bool HoldsNulReference(std::string_view raw) {
  for (std::size_t at = raw.find("&#"); at != std::string_view::npos; at = raw.find("&#", at + 2)) {
    std::size_t i = at + 2;
    const bool hex = i < raw.size() && (raw[i] == 'x' || raw[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    while (i < raw.size() && raw[i] == '0') ++i;
    if (i > digits && i < raw.size() && raw[i] == ';') return true;
  }
  return false;
}

// The first element or attribute whose raw text holds a reference to NUL: its name, empty when none.
std::string NulReferenceIn(const pugi::xml_node& node) {
  for (const pugi::xml_attribute attribute : node.attributes()) {
    if (HoldsNulReference(attribute.value())) return std::string(node.name()) + "/@" + attribute.name();
  }
  for (const pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata && HoldsNulReference(child.value())) return node.name();
    if (child.type() == pugi::node_element) {
      std::string found = NulReferenceIn(child);
      if (!found.empty()) return found;
    }
  }
  return std::string();
}

// A UTF-16 or UTF-32 body decoded as the reader decodes it, but with U+FFFD for each unit that is no
// character (a lone surrogate; in UTF-32 also a value above U+10FFFF), which the reader drops or garbles.
// broken gets the byte offset of the first such unit (npos when none). A last incomplete unit is left out,
// as the reader leaves it.
std::string DecodedWide(std::string_view body, pugi::xml_encoding encoding, std::size_t& broken) {
  broken = std::string::npos;
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(body[i])); };
  const bool sixteen = encoding == pugi::encoding_utf16_le || encoding == pugi::encoding_utf16_be;
  const bool little = encoding == pugi::encoding_utf16_le || encoding == pugi::encoding_utf32_le;
  const std::size_t width = sixteen ? 2 : 4;
  const auto unit = [&](std::size_t i) {
    char32_t value = 0;
    for (std::size_t k = 0; k < width; ++k) value |= byte(i + k) << (8 * (little ? k : width - 1 - k));
    return value;
  };
  std::string text;
  text.reserve(body.size());
  for (std::size_t i = 0; i + width <= body.size(); i += width) {
    char32_t cp = unit(i);
    const std::size_t at = i;
    if (sixteen && cp >= 0xD800 && cp <= 0xDBFF && i + 2 * width <= body.size() && unit(i + width) >= 0xDC00 &&
        unit(i + width) <= 0xDFFF) {
      i += width;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i) - 0xDC00);
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      if (broken == std::string::npos) broken = at;
      cp = utf8::kInvalid;
    }
    utf8::Append(text, cp);
  }
  return text;
}

void SendBytes(long requestId, int sock, const std::string& bytes) {
  if (::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
    WriteLogId(requestId, "Failed to return socket answer, error " + std::to_string(errno));
  }
}

std::string Joined(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

}  // namespace

std::string MarkText102(const std::string& mark, const std::string& url, const std::string& uid,
                        const std::string& auth) {
  return Joined({"MARK:" + mark, "URL:" + url, "RETUID:" + uid, "AUTHCODE:" + auth});
}

std::string MarkText101(const std::string& mark, const std::string& url, const std::string& auth,
                        const std::string& uid) {
  return Joined({"MARK:" + mark, "URL:" + url, "AUTHCODE:" + auth, "RETUID:" + uid});
}

void SendAnswer(long requestId, int sock, int status, const std::string& text) {
  SendBytes(requestId, sock, spooler::EncodeAnswer(status, text));
}

// A long answer (a very long key in "Key101 not found: ", say) is cut to fit the frame.
void SendFittedAnswer(long requestId, int sock, int status, std::string text) {
  if (!spooler::FitAnswer(status, text)) {
    WriteLogId(requestId, "Too much data, does not fit in available space");
  }
  SendAnswer(requestId, sock, status, text);
}

namespace {

// A document's state by key or record, up to its WHERE's condition: its answer columns, whether a sender command
// tried it under the claim it carries (with no answer yet), and whether a claim handed it to one.
std::string StateQuery() {
  return std::string("SELECT RID, RECTYPE, TAXORIG, RETVAL, RETDATA, MARK, QRURL, RETUID, AUTHCODE, PSTATUS, PERRCODE, "
                     "TESTDOC, CASE WHEN ISREADY IS NOT NULL AND ") +
         kTriedUnderClaim + " THEN 1 ELSE 0 END AS TRIED, CASE WHEN ISREADY IS NOT NULL AND CLAIMLASTSENT IS NOT NULL "
         "THEN 1 ELSE 0 END AS HANDED FROM ostrel WHERE ";
}

}  // namespace

void AnswerOk(long requestId, int sock) { SendAnswer(requestId, sock, spooler::kStatusOk, "OK"); }

void AnswerHello(long requestId, int sock) { SendBytes(requestId, sock, std::string(spooler::kHelloText)); }

void MyConnection::fMyOneAnswer(cSQLITE3& db) {
  if (KeyRefused(key101, answerText)) {
    resultCode = spooler::kStatusEmptyKey;
    return;
  }
  try {
    if (!db.prepare(StateQuery() + "KEY101=:KEY101") ||
        !db.bind(":KEY101", FromWire(key101))) {
      throw std::runtime_error(db.lastError);
    }
    if (!db.stepQuery()) {
      answerText = "Key101 not found: " + key101;
      resultCode = spooler::kStatusKeyNotFound;
      db.finalize();
      return;
    }
    std::string mark = db.getColumnText("MARK");
    std::string url = db.getColumnText("QRURL");
    if (mark.empty() && db.getColumnText("RETVAL") == "0" && !db.getColumnText("RETDATA").empty()) {
      // The sender command stores the platform's answer; its mark is read out of it here, so that a
      // registered document is never reported as failed (and sent again by the client's retry).
      const int rid = std::atoi(db.getColumnText("RID").c_str());
      const int recType = std::atoi(db.getColumnText("RECTYPE").c_str());
      const std::string answer = db.getColumnText("RETDATA");
      db.finalize();
      std::string found, foundUrl;
      if (GetMarkAndUpdate(db, rid, recType, &foundUrl, &found, answer) == 1) {
        mark = found;
        url = foundUrl;
      }
      if (!db.prepare(StateQuery() + "RID=:RID") ||
          !db.bind(":RID", rid) || !db.stepQuery()) {
        throw std::runtime_error(db.lastError.empty() ? "record " + std::to_string(rid) + " disappeared" : db.lastError);
      }
    }
    if (!mark.empty()) {
      answerText = ToWire(MarkText102(mark, url, db.getColumnText("RETUID"), db.getColumnText("AUTHCODE")));
      resultCode = spooler::kStatusOk;
    } else if (db.getColumnText("RETVAL") == std::to_string(kRetvalTriedNoAnswer) || db.getColumnText("TRIED") == "1") {
      // The platform may hold it: status 1 (no mark, no answer of the platform) and a text that says so. Status
      // 2 is a failure, and a point of sale would issue the document again under another key.
      answerText = db.getColumnText("RETVAL").empty() ? kTriedText : kSetAsideText;
      resultCode = spooler::kStatusNotSent;
    } else if (db.getColumnText("RETVAL").empty() && db.getColumnText("HANDED") == "1") {
      // A sender command has it, and may be handing it over right now.
      answerText = kBeingSentText;
      resultCode = spooler::kStatusNotSent;
    } else if (db.getColumnText("RETVAL").empty()) {
      if (MyGlobal.TcpOnlineProc) {
        answerText = "Not sent (yet)";
        resultCode = spooler::kStatusNotSent;
      } else {
        answerText = "Online sending to Ostrel is disabled";
        resultCode = spooler::kStatusOnlineOff102;
      }
    } else {
      answerText = "Error while sending to Ostrel";
      resultCode = spooler::kStatusSendError;
      // A test sender is told what the test service refused: that is what the test is for.
      if (db.getColumnText("TESTDOC") == "1") {
        const std::string reasons = PlatformErrorText(db.getColumnText("RETDATA"));
        if (!reasons.empty()) answerText = ToWire("Error while sending to Ostrel: " + LogSafe(reasons, 400));
      }
      const int origin = std::atoi(db.getColumnText("TAXORIG").c_str());
      const int providerStatus = std::atoi(db.getColumnText("PSTATUS").c_str());
      const long errorCode = std::strtol(db.getColumnText("PERRCODE").c_str(), nullptr, 10);
      if (origin == 2 && providerStatus == 2 && (errorCode == 10030 || errorCode == 10032 || errorCode == 10040)) {
        resultCode = spooler::kStatusProviderUrl;
        const std::string url = db.getColumnText("QRURL");
        if (!url.empty()) answerText = ToWire("URL:" + url);
      }
    }
    db.finalize();
  } catch (const std::exception& e) {
    WriteLogId(requestId_, std::string("MyConnection::fMyOneAnswer: error: ") + e.what());
    dbFailed = true;
    answerText = "SQL error reading ostrel";
    resultCode = spooler::kStatusSqlError;
  }
}

void MyConnection::Run() {
  [[maybe_unused]] cCOINIT com;
  // A stored answer this request reads into its mark (one a command stored after its processor was killed) is
  // said with the single-record posts' counts: the run counts add up to the "Sent:" lines.
  cCOUNTSENDS counting(TSendAllThread::SingleRecordTally());
  if (function_ == spooler::kTypeState) {
    // A state request is one short SELECT: opening a connection for it would cost far more than the query.
    try {
      cRECORDDBPOOL::cLEASE lease = RecordDbPool().Acquire();
      fMyOneAnswer(lease.db());
      if (dbFailed) lease.MarkBroken();
    } catch (const std::exception& e) {
      WriteLogId(requestId_, std::string("MyConnection::Run: ") + e.what());
      answerText = "SQL error reading ostrel";
      resultCode = spooler::kStatusSqlError;
    }
    return;
  }
  cMYSQLITE3 db;
  fMyOneStart(db);
}

void AnswerTc102(long requestId, int sock, const std::string& payload) {
  WriteLogId(requestId, "Using TC/102");
  MyConnection connection(spooler::kTypeState, requestId);
  connection.key101 = payload;
  connection.Run();
  SendFittedAnswer(requestId, sock, connection.resultCode, std::move(connection.answerText));
}

std::chrono::milliseconds RequestWaitBudget(int clientWait) {
  if (clientWait <= 0) return kWaitWithoutClientLimit;
  const long long client = std::min<long long>(clientWait, kMaxClientWait.count()) * 1000;
  // Room to build and send the answer while the client still listens: a tenth, at least two seconds.
  const long long margin = std::max<long long>(2000, client / 10);
  return std::chrono::milliseconds(std::max<long long>(1000, client - margin));
}

int RunTc101(long requestId, const std::string& payload, std::string& answer, int clientWait) {
  MyConnection connection(spooler::kTypeSubmit, requestId);
  connection.answerBy = std::chrono::steady_clock::now() + RequestWaitBudget(clientWait);
  if (connection.InitializeXmlDoc(payload)) {
    try {
      connection.Run();
    } catch (const std::exception& e) {
      WriteLogId(requestId, e.what());
      connection.resultCode = spooler::kStatusException;
    }
  }
  answer = connection.answerText;
  return connection.resultCode;
}

void AnswerTc101(long requestId, int sock, const std::string& payload, int clientWait) {
  WriteLogId(requestId, "Using TC/101");
  std::string text;
  const int status = RunTc101(requestId, payload, text, clientWait);
  SendFittedAnswer(requestId, sock, status, std::move(text));
}

void DispatchRequest(long requestId, int sock, int code, const std::string& payload, int clientWait) {
  switch (code) {
    case spooler::kTypeTest:
      AnswerOk(requestId, sock);
      break;
    case spooler::kTypeSubmit:
      AnswerTc101(requestId, sock, payload, clientWait);
      break;
    case spooler::kTypeState:
      AnswerTc102(requestId, sock, payload);
      break;
    case spooler::kCodeHttpGet:
      HandleHttpGet(requestId, sock, payload);
      break;
    case spooler::kCodeShort:
      AnswerHello(requestId, sock);
      break;
    default:
      break;
  }
}

bool MyConnection::InitializeXmlDoc(const std::string& payload) {
  const pugi::xml_parse_result parsed = xmlDoc.load_buffer(payload.data(), payload.size());
  if (!parsed) {
    WriteLogId(requestId_, "MyConnection::InitializeXmlDoc: Got " + std::to_string(payload.size()) +
                               " bytes, XML read error: " + parsed.description());
    resultCode = spooler::kStatusBadXml;
    return false;
  }
  // The reader drops a UTF-16 unit that is no character (a lone surrogate) and garbles such a UTF-32 one: a
  // key "K<D800>A" would be stored and looked up as "KA", another document's key, and a figure could lose a
  // unit between its digits. Such a body is refused; one whose key does not decode whole as a key's fault.
  if (parsed.encoding == pugi::encoding_utf16_le || parsed.encoding == pugi::encoding_utf16_be ||
      parsed.encoding == pugi::encoding_utf32_le || parsed.encoding == pugi::encoding_utf32_be) {
    std::size_t broken = std::string::npos;
    const std::string decoded = DecodedWide(payload, parsed.encoding, broken);
    if (broken != std::string::npos) {
      pugi::xml_document marked;
      const bool inKey =
          marked.load_buffer(decoded.data(), decoded.size(), pugi::parse_default, pugi::encoding_utf8) &&
          std::string_view(marked.document_element().child_value("tax_key101")).find("\xEF\xBF\xBD") !=
              std::string_view::npos;
      const bool sixteen = parsed.encoding == pugi::encoding_utf16_le || parsed.encoding == pugi::encoding_utf16_be;
      const std::string what = sixteen ? "a UTF-16 unit that is no character (half of a surrogate pair alone)"
                                       : "a UTF-32 unit that is no character (a surrogate or a value above U+10FFFF)";
      if (inKey) {
        answerText = "Key101 does not decode whole: it holds " + what;
        resultCode = spooler::kStatusEmptyKey;
        return false;
      }
      WriteLogId(requestId_, "MyConnection::InitializeXmlDoc: Got " + std::to_string(payload.size()) +
                                 " bytes, XML read error: the body holds " + what + " at byte " +
                                 std::to_string(broken));
      resultCode = spooler::kStatusBadXml;
      return false;
    }
  }
  // A field of a document is some kilobytes at most; a longer one would be copied, parsed and logged whole.
  for (const pugi::xml_node field : xmlDoc.document_element().children()) {
    const std::size_t length = std::strlen(field.child_value());
    if (length > kMaxFieldBytes) {
      WriteLogId(requestId_, "MyConnection::InitializeXmlDoc: field " + LogSafe(field.name(), 40) + " of " +
                                 std::to_string(length) + " bytes refused");
      resultCode = spooler::kStatusBadXml;
      return false;
    }
  }
  // A reference to NUL is no XML character. Looked for in the text before references are expanded. A body
  // of one-byte units holds one only where its bytes hold "&#" ("&amp;" in a name is no such); in UTF-16
  // and UTF-32, which the reader decodes itself, "&" and "#" are no neighbouring bytes, so such a body is
  // always read again.
  const bool byteUnits = parsed.encoding == pugi::encoding_utf8 || parsed.encoding == pugi::encoding_latin1;
  if (!byteUnits || payload.find("&#") != std::string::npos) {
    pugi::xml_document raw;
    if (raw.load_buffer(payload.data(), payload.size(), pugi::parse_default & ~pugi::parse_escapes)) {
      const pugi::xml_node root = raw.document_element();
      if (HoldsNulReference(root.child_value("tax_key101"))) {
        answerText = "Key101 holds a NUL character";
        resultCode = spooler::kStatusEmptyKey;
        return false;
      }
      const std::string where = NulReferenceIn(root);
      if (!where.empty()) {
        WriteLogId(requestId_, "MyConnection::InitializeXmlDoc: " + LogSafe(where, 80) +
                                   " holds a character reference to NUL, which XML does not allow");
        resultCode = spooler::kStatusBadXml;
        return false;
      }
    }
  }
  const pugi::xml_node keyField = xmlDoc.document_element().child("tax_key101");
  // The reader gives a key's first text only: one split by a comment, an instruction, a CDATA section or an
  // element ("K<!---->A") would be stored and looked up as "K", another document's key.
  const pugi::xml_node keyText = keyField.first_child();
  if (keyText != keyField.last_child() ||
      (keyText && keyText.type() != pugi::node_pcdata && keyText.type() != pugi::node_cdata)) {
    answerText = "Key101 is split by markup";
    resultCode = spooler::kStatusEmptyKey;
    return false;
  }
  // Only blanks are trimmed from its ends: a control character there would be cut away, and the key taken
  // for the one without it.
  const std::string_view sent = keyField.child_value();
  if (std::any_of(sent.begin(), sent.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7f;
      })) {
    answerText = "Key101 holds a control character";
    resultCode = spooler::kStatusEmptyKey;
    return false;
  }
  const std::string key(Trim(sent));
  key101 = ToWire(key);
  if (KeyRefused(key101, answerText)) {
    resultCode = spooler::kStatusEmptyKey;
    return false;
  }
  // The key is stored as sent and looked up in the wire's code page: a letter that page lacks would be
  // stored under one key and looked up under another, so its document could never be found.
  if (FromWire(key101) != key) {
    answerText = "Key101 holds a letter that Windows-1253 cannot hold";
    resultCode = spooler::kStatusEmptyKey;
    return false;
  }
  return true;
}

bool MyConnection::PrerequisitesOk(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str())) {
    WriteLogId(requestId_, "Reload XML failed");
    return false;
  }
  const pugi::xml_node invoice = doc.document_element().child("invoice");
  if (Trim(invoice.child("invoiceHeader").child_value("invoiceType")).empty()) {
    WriteLogId(requestId_, "Empty Invoice Type!");
    return false;
  }
  const pugi::xml_node counterpart = invoice.child("counterpart");
  if (!EqualsNoCase(Trim(counterpart.child_value("country")), "GR")) return true;
  const std::string_view afm = Trim(counterpart.child_value("vatNumber"));
  if (afm.size() == 9 && IsValidAfm(afm)) return true;
  WriteLogId(requestId_, "Counterpart AFM not good!");
  return false;
}

bool MyConnection::HeldOrAnswered(cSQLITE3& db, int rid) {
  DbCheck(db, db.prepare("SELECT ISREADY, RETVAL, RETDATA FROM ostrel WHERE RID=:RID"));
  DbCheck(db, db.bind(":RID", rid));
  bool held = false;
  if (DbNextRow(db)) {
    // Also one a sender command tried without an answer: the platform may hold it.
    held = !db.getColumnText("ISREADY").empty() ||
           (db.getColumnText("RETVAL") == "0" && !db.getColumnText("RETDATA").empty()) ||
           db.getColumnText("RETVAL") == std::to_string(kRetvalTriedNoAnswer);
  }
  db.finalize();
  return held;
}

void MyConnection::fMyOneStart(cSQLITE3& db) {
  const std::string origin = "MyConnection::fMyOneStart: ";
  cSENDFILEOSTREL intake(&db, 0, 4);
  intake.TAXORIG = kOrigForceDirect;
  intake.buildXml = true;
  intake.logId = requestId_;
  int devices = 0;
  if (!intake.prepare(devices)) {
    resultCode = spooler::kStatusNoIntake;
    return;
  }
  if (devices == 0) {
    WriteLogId(requestId_, "Δεν έχουν ορισθεί Agent (ΑΦΜ) ή ΦΗΜ, στο Ostrel!");
    resultCode = spooler::kStatusNoDevices;
    return;
  }
  const pugi::xml_node root = xmlDoc.document_element();
  if (std::atoi(std::string(Trim(root.child_value("tax_provider"))).c_str()) != 0) {
    intake.TAXORIG = kOrigForceProvider;
  }
  const int forced = std::atoi(std::string(Trim(root.child_value("tax_agentid"))).c_str());
  if (forced > 0) intake.forceAgentId = forced;

  int found = 0, newCount = 0;
  // The document waits for the records database (another writer may hold it) as long as its client waits.
  WaitAtMostUntilAnswer(db);
  if (!intake.sendEtxt(root, found, newCount, nullptr) || intake.RID <= 0) {
    WriteLogId(requestId_, "sfmy.sendEtxt() failed");
    if (!intake.refusal.empty()) {
      // The document itself is at fault: the client hears why, and nothing was stored.
      answerText = ToWire("Document refused: " + intake.refusal);
      resultCode = spooler::kStatusBadXml;
      return;
    }
    resultCode = spooler::kStatusNotStored;
    // Only the file was busy: the client may simply send the same document again.
    if (db.busy()) answerText = kBusyNotStoredText;
    return;
  }
  if (!intake.MARK.empty()) {
    WriteLogId(requestId_, "Got MARK for rid=" + std::to_string(intake.RID));
    answerText = ToWire(MarkText101(intake.MARK, intake.QRURL, intake.AUTHCODE, intake.RETUID));
    resultCode = spooler::kStatusOk;
    return;
  }
  try {
    ClaimAndPost(db, intake);
  } catch (const std::exception& e) {
    // The record is stored, whatever failed after: its client hears its state, never that it was not stored
    // or not saved (a clerk would issue the receipt again).
    WriteLogId(requestId_, origin + "RID=" + std::to_string(intake.RID) + " is stored; " + e.what() +
                               "; answered with its state");
    answerText.clear();
    WaitAtMostUntilAnswer(db);
    fMyOneAnswer(db);
  }
}

void MyConnection::WaitAtMostUntilAnswer(cSQLITE3& db) const {
  if (answerBy == std::chrono::steady_clock::time_point::max()) return;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(answerBy - std::chrono::steady_clock::now());
  db.setCommandTimeout(static_cast<int>(std::max<long long>(1, left.count())));
}

void MyConnection::ClaimAndPost(cSQLITE3& db, cSENDFILEOSTREL& intake) {
  const std::string origin = "MyConnection::fMyOneStart: ";
  if (intake.forceAgentId <= 0 && IsTestDocument(db, intake.RID)) {
    answerText = "RID=" + std::to_string(intake.RID) + " is a test document; it is never sent for real";
    WriteLogId(requestId_, answerText);
    resultCode = spooler::kStatusSendError;
    return;
  }
  // A database put back from a backup is settled first: the record may be at the platform already.
  if (SettleRestoredDatabase(db, "MyConnection::fMyOneStart") < 0) {
    fMyOneAnswer(db);
    return;
  }
  if (HeldOrAnswered(db, intake.RID)) {
    // A repeated 101: the record is being sent, or the platform has answered; it is not sent again.
    WriteLogId(requestId_, "RID=" + std::to_string(intake.RID) + " is claimed or answered already; not sent again");
    fMyOneAnswer(db);
    return;
  }
  std::ostringstream xml;
  WaitAtMostUntilAnswer(db);
  if (!MakeRecordXml(db, intake.RID, 1, std::nullopt, xml)) {
    WriteLogId(requestId_, "Error " + std::to_string(spooler::kStatusNoXml) + ": ConvertDataToXml() failed");
    resultCode = spooler::kStatusNoXml;
    return;
  }
  if (!PrerequisitesOk(xml.str())) {
    WriteLogId(requestId_,
               "Error " + std::to_string(spooler::kStatusPrerequisites) + ": PrerequisitesOk() failed");
    resultCode = spooler::kStatusPrerequisites;
    return;
  }
  // The post's model: the test service, the sender command for this record, or the provider.
  int model = 0, channel = 0;
  if (intake.forceAgentId <= 0) {
    channel = intake.agent.OstrelDev;
    MapDevByOrigin(channel, intake.TAXORIG);
    model = channel <= kDevProxyTest ? 1 : (channel == kDevProvider || channel == kDevProviderTest) ? 2 : -1;
  }
  try {
    // The claim keeps the send-all run off the record while the post thread owns it.
    // Only an unclaimed record is taken: a send-all run may have claimed it since it was looked at.
    // A test document is marked so for good: no send path but the test post ever takes it.
    // A record that goes straight to the sender command has its try's time noted with the claim.
    WaitAtMostUntilAnswer(db);
    db.prepare(std::string("UPDATE ostrel SET XMLTOSEND=:XMLTOSEND, ISREADY=") +
               (MyGlobal.TcpOnlineProc ? "101" + ClaimStamp(Env().StationId, model == 1) : std::string("NULL")) +
               (intake.forceAgentId > 0 ? ", TESTDOC=1" : "") +
               ",  RETVAL=NULL, RETDATA=NULL, XMLSENT=NULL, ONLINECUT=NULL WHERE RID=:RID AND ISREADY IS NULL AND (MARK IS NULL OR "
               "MARK='') AND (RETVAL IS NULL OR RETVAL<>" + std::to_string(kRetvalTriedNoAnswer) + ")");
    db.bind(":XMLTOSEND", xml.str());
    db.bind(":RID", intake.RID);
    db.stepDo();
    const bool taken = db.rowsChanged() > 0;
    db.finalize();
    if (!taken) {
      WriteLogId(requestId_, "RID=" + std::to_string(intake.RID) + " was claimed meanwhile; not sent here");
      fMyOneAnswer(db);
      return;
    }
  } catch (const std::exception& e) {
    db.finalize();
    // Stored, but neither its XML nor its claim: a send run sends it once its wait has passed.
    WriteLogId(requestId_, origin + "Exception: " + e.what() + "; RID=" + std::to_string(intake.RID) +
                               " is stored and left to the send-all run");
    if (!MyGlobal.TcpOnlineProc) {
      resultCode = spooler::kStatusOnlineOff;
      return;
    }
    WaitAtMostUntilAnswer(db);
    fMyOneAnswer(db);
    return;
  }
  if (!MyGlobal.TcpOnlineProc) {
    WriteLogId(requestId_, "cemy.TcpOnlineProc is false");
    resultCode = spooler::kStatusOnlineOff;
    return;
  }
  if (intake.forceAgentId > 0 && MyGlobal.EmulationRet > 0) {
    resultCode = MyGlobal.EmulationRet + 1;
    if (resultCode == spooler::kStatusProviderUrl) answerText = std::string("URL:") + kMakerSite;
    return;
  }
  if (intake.forceAgentId > 0 && MyGlobal.TestPostUrl.empty()) {
    // The record keeps its claim, as a canned answer leaves it: a test document never goes out for real.
    answerText = "Test sending is not set up: the setting TestPostUrl is empty";
    WriteLogId(requestId_, origin + answerText);
    resultCode = spooler::kStatusNoTestTarget;
    return;
  }
  auto thread = std::make_unique<TPostOstrelThread>(static_cast<std::size_t>(std::max(MyGlobal.THeapSize, 0)));
  if (intake.forceAgentId > 0) {
    thread->model = 0;
    thread->xml = xml.str();
  } else {
    if (model < 0) {
      WriteLogId(requestId_, origin + "Unexpected pmt->xostreldev: " + std::to_string(channel));
      resultCode = spooler::kStatusBadChannel;
      return;
    }
    thread->model = model;
    thread->channel = channel;
  }
  thread->rid = intake.RID;
  thread->agent = intake.agent;
  thread->origin = intake.TAXORIG;
  if (thread->rid == 0 || thread->agent.AgentId == 0) {
    WriteLogId(requestId_, origin + "Rid: " + std::to_string(thread->rid) +
                               " Agent Id: " + std::to_string(thread->agent.AgentId));
    resultCode = spooler::kStatusNoRidOrAgent;
    return;
  }
  // The thread frees itself; the shared flag is all this request keeps of it.
  const std::shared_ptr<std::atomic<bool>> done = thread->done;
  thread->SetFreeOnTerminate(true);
  if (!thread->Resume()) {
    WriteLogId(requestId_, origin + "Could not start the post thread");
    resultCode = spooler::kStatusNoRidOrAgent;
    return;
  }
  thread.release();
  for (int i = 0; i < kPostWaitChecks && !done->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (done->load()) {
    WaitAtMostUntilAnswer(db);
    fMyOneAnswer(db);
  } else {
    resultCode = spooler::kStatusNotSent;
    answerText.clear();
  }
}
