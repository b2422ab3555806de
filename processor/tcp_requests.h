#pragma once
// The answers of the processor's TCP server: binary requests 100 (test), 101 (submit a document) and 102
// (a document's state by its key), the bare "Hello" of a short request, and HTTP GET. Each handler writes
// its whole answer, one frame, to the socket itself.
#include <sstream>
#include <string>

#include <pugixml.hpp>

class cSQLITE3;

// The dispatcher the server calls for every request read whole.
void DispatchRequest(long requestId, int sock, int code, const std::string& payload);

void AnswerOk(long requestId, int sock);
void AnswerHello(long requestId, int sock);
void AnswerTc101(long requestId, int sock, const std::string& payload);
void AnswerTc102(long requestId, int sock, const std::string& payload);
// The status of a request 101 and its answer text.
int RunTc101(long requestId, const std::string& payload, std::string& answer);

// Status and text into one frame, cut to the frame's room, sent with one call; a failure is logged.
void SendAnswer(long requestId, int sock, int status, const std::string& text);

// One request 101 or 102. Texts that travel (key, answer) are Windows-1253 bytes.
class MyConnection {
 public:
  MyConnection(int function, long requestId) : function_(function), requestId_(requestId) {}

  // Request 102 borrows a pooled connection; request 101 opens its own (raises when it cannot).
  void Run();
  void fMyOneAnswer(cSQLITE3& db);
  // Request 101: parses the body and takes the key; false with the status set.
  bool InitializeXmlDoc(const std::string& payload);
  void fMyOneStart(cSQLITE3& db);
  bool PrerequisitesOk(const std::string& xml);
  // The record is claimed (by anyone), holds the platform's answer or was tried without one.
  static bool HeldOrAnswered(cSQLITE3& db, int rid);

  pugi::xml_document xmlDoc;

  int function_;
  long requestId_;
  int resultCode = -1;
  std::string answerText;
  std::string key101;
  // The state query failed on the database: its connection is not reused.
  bool dbFailed = false;
};

// The mark text of a request 102 (and of a request 101 whose sending ended): mark, URL, UID, code.
std::string MarkText102(const std::string& mark, const std::string& url, const std::string& uid,
                        const std::string& auth);
// The mark text of a request 101 that found its document already marked: mark, URL, code, UID.
std::string MarkText101(const std::string& mark, const std::string& url, const std::string& auth,
                        const std::string& uid);
