#pragma once
// The answers of the processor's TCP server: binary requests 100 (test), 101 (submit a document) and 102
// (a document's state by its key), the bare "Hello" of a short request, and HTTP GET. Each handler writes
// its whole answer, one frame, to the socket itself.
#include <chrono>
#include <sstream>
#include <string>

#include <pugixml.hpp>

class cSQLITE3;
class cSENDFILEOSTREL;

// The dispatcher the server calls for every request read whole; clientWait: the time-out (s) the client of a
// binary request said it waits for its answer (0: without limit).
void DispatchRequest(long requestId, int sock, int code, const std::string& payload, int clientWait = 0);

void AnswerOk(long requestId, int sock);
void AnswerHello(long requestId, int sock);
void AnswerTc101(long requestId, int sock, const std::string& payload, int clientWait = 0);
void AnswerTc102(long requestId, int sock, const std::string& payload);
// The status of a request 101 and its answer text; clientWait as for DispatchRequest.
int RunTc101(long requestId, const std::string& payload, std::string& answer, int clientWait = 0);

// How long a request 101 may wait for the records database (another writer holding it): within the time its
// client waits for the answer, less room to build and send it, so that the answer (stored or not, and why)
// comes while the client still listens. A client that gives no time-out is given kWaitWithoutClientLimit.
inline constexpr std::chrono::milliseconds kWaitWithoutClientLimit{60000};
inline constexpr std::chrono::seconds kMaxClientWait{300};
std::chrono::milliseconds RequestWaitBudget(int clientWait);

// The text of status 100140 when the records database stayed busy (another writer held it) for as long as the
// client waits: nothing was stored, and the same request may simply be sent again.
inline constexpr const char* kBusyNotStoredText =
    "The records database was busy: the document was not stored; send it again";

// The texts of status 1 for a document a sender command took (it is stored and on its way, or at the platform
// already): a point of sale must not issue it again under another key. A record set aside as tried without an
// answer waits for the operator or a later answer; one tried under a claim still in force waits for its answer;
// one handed over but not yet tried is being sent.
inline constexpr const char* kSetAsideText =
    "Sent, but the platform's answer was not received (tried, no answer): do not issue it again; it is not sent "
    "again until its answer is known";
inline constexpr const char* kTriedText = "Sent, waiting for the platform's answer: do not issue it again";
inline constexpr const char* kBeingSentText = "Being sent: do not issue it again";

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
  // Request 101: by when its answer must be out; every wait for the database ends before.
  std::chrono::steady_clock::time_point answerBy = std::chrono::steady_clock::time_point::max();

 private:
  // Request 101: gives the connection's waits for the database the time left before answerBy.
  void WaitAtMostUntilAnswer(cSQLITE3& db) const;
  // Request 101 whose record is stored: stores its XML and claim, starts its post and answers its state.
  void ClaimAndPost(cSQLITE3& db, cSENDFILEOSTREL& intake);
};

// The mark text of a request 102 (and of a request 101 whose sending ended): mark, URL, UID, code.
std::string MarkText102(const std::string& mark, const std::string& url, const std::string& uid,
                        const std::string& auth);
// The mark text of a request 101 that found its document already marked: mark, URL, code, UID.
std::string MarkText101(const std::string& mark, const std::string& url, const std::string& auth,
                        const std::string& uid);
