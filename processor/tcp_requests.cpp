#include "processor/tcp_requests.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/codepage.h"
#include "foundation/com_scope.h"
#include "foundation/daily_log.h"
#include "transmission/spooler_codec.h"

namespace {

std::string ToWire(const std::string& utf8) { return Utf8ToCodePage(utf8, kCpWindowsGreek); }
std::string FromWire(const std::string& bytes) { return CodePageToUtf8(bytes, kCpWindowsGreek); }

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

void AnswerOk(long requestId, int sock) { SendAnswer(requestId, sock, spooler::kStatusOk, "OK"); }

void AnswerHello(long requestId, int sock) { SendBytes(requestId, sock, std::string(spooler::kHelloText)); }

void HandleHttpGet(long requestId, int sock, const std::string&) {
  SendBytes(requestId, sock, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

void MyConnection::fMyOneAnswer(cSQLITE3& db) {
  if (key101.empty()) {
    answerText = "Empty key101 on request";
    resultCode = spooler::kStatusEmptyKey;
    return;
  }
  try {
    if (!db.prepare("SELECT TAXORIG, RETVAL, MARK, QRURL, RETUID, AUTHCODE, PSTATUS, PERRCODE  FROM ostrel "
                    "WHERE KEY101=:KEY101") ||
        !db.bind(":KEY101", FromWire(key101))) {
      throw std::runtime_error(db.lastError);
    }
    if (!db.stepQuery()) {
      answerText = "Key101 not found: " + key101;
      resultCode = spooler::kStatusKeyNotFound;
      db.finalize();
      return;
    }
    const std::string mark = db.getColumnText("MARK");
    if (!mark.empty()) {
      answerText = ToWire(MarkText102(mark, db.getColumnText("QRURL"), db.getColumnText("RETUID"),
                                      db.getColumnText("AUTHCODE")));
      resultCode = spooler::kStatusOk;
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
    answerText = "SQL error reading ostrel";
    resultCode = spooler::kStatusSqlError;
  }
}

void MyConnection::Run() {
  [[maybe_unused]] cCOINIT com;
  cMYSQLITE3 db;
  if (function_ == spooler::kTypeState) fMyOneAnswer(db);
}

void AnswerTc102(long requestId, int sock, const std::string& payload) {
  WriteLogId(requestId, "Using TC/102");
  MyConnection connection(spooler::kTypeState, requestId);
  connection.key101 = payload;
  connection.Run();
  // A very long key comes back in "Key101 not found: "; the answer never outgrows the frame.
  int status = connection.resultCode;
  if (!spooler::FitAnswer(status, connection.answerText)) {
    WriteLogId(requestId, "Too much data, does not fit in available space");
  }
  SendAnswer(requestId, sock, status, connection.answerText);
}

void AnswerTc101(long requestId, int sock, const std::string&) {
  WriteLogId(requestId, "Using TC/101");
  SendAnswer(requestId, sock, spooler::kStatusException, "");
}

void DispatchRequest(long requestId, int sock, int code, const std::string& payload) {
  switch (code) {
    case spooler::kTypeTest:
      AnswerOk(requestId, sock);
      break;
    case spooler::kTypeSubmit:
      AnswerTc101(requestId, sock, payload);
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
