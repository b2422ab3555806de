#pragma once
// Reading the platform's answers back into the records: marks and QR URLs of sent documents and
// cancellations, and the documents returned by a request.
#include <atomic>
#include <functional>
#include <string>

#include <pugixml.hpp>

class cSQLITE3;

// One record whose answer is to be read.
struct cFORMARKRUPDATE {
  int rid = 0;
  int recType = 0;
  std::string answer;
  std::string key;  // the record's key, as the sent line names it
};

// Sets a connection's command time-out for a scope and puts the previous one back at its end.
class cAUTOTIMEOUT {
 public:
  cAUTOTIMEOUT(cSQLITE3* db, int seconds);
  ~cAUTOTIMEOUT();
  cAUTOTIMEOUT(const cAUTOTIMEOUT&) = delete;
  cAUTOTIMEOUT& operator=(const cAUTOTIMEOUT&) = delete;

 private:
  cSQLITE3* db_;
  int previous_ = 0;
};

// What an answer may store: a mark of digits only, an address (QR, download) that is https and holds no
// blank or control character. Anything else makes the answer an error.
bool UsableMark(const std::string& mark);
bool UsableHttpsAddress(const std::string& address);

// The reasons of the platform's error answer ("code: message; ..."), or "" when it gives none.
std::string PlatformErrorText(const std::string& answer);

// The operator's view of sending: one line per document sent (record, key, channel, mark) and per refusal,
// counted into the tally of the thread's send run, if any. The key is read from the record unless given.
void LogSentDocument(cSQLITE3& db, int rid, const std::string& channel, const std::string& mark,
                     const std::string* key = nullptr);
// Writes the line that says a document was refused, and counts it.
void LogRefusal(const std::string& line);

struct sSENDCOUNTS {
  int sent = 0;
  int refused = 0;
  bool operator==(const sSENDCOUNTS&) const = default;
};

// Writes a counted line and counts it where a kill cannot lose the count nor make it say a line twice.
class cCOUNTKEEPER {
 public:
  virtual ~cCOUNTKEEPER() = default;
  virtual void Say(const std::string& line, bool refusal) = 0;
};

// What one send run has sent and refused so far; threads count into it through cCOUNTSENDS.
struct sSENDTALLY {
  std::atomic<int> sent{0};
  std::atomic<int> refused{0};
  sSENDCOUNTS Counts() const { return {sent.load(), refused.load()}; }
  // When set, each counted line goes through it; else the line is written and then counted.
  std::atomic<cCOUNTKEEPER*> keeper{nullptr};
};

// While it lives, what this thread sends and refuses is counted into the tally (a send run counts its own
// work, not that of the single-record posts beside it). Scopes nest; the inner one counts.
class cCOUNTSENDS {
 public:
  explicit cCOUNTSENDS(sSENDTALLY& tally);
  ~cCOUNTSENDS();
  cCOUNTSENDS(const cCOUNTSENDS&) = delete;
  cCOUNTSENDS& operator=(const cCOUNTSENDS&) = delete;

 private:
  sSENDTALLY* previous_;
};

// 1 when a mark was stored; for requests (types 4 and 5) the result of UpdateRequestDocs; else 0.
// key: the record's key when the caller holds it (else it is read for the sent line).
int GetMarkAndUpdate(cSQLITE3& db, int rid, int recType, std::string* qrUrl, std::string* mark,
                     const std::string& answer, const std::string* key = nullptr);

// Reads every answered record that has no mark yet; with stop, only until it says so (a close: each read is a
// write of its own, and a month of them takes seconds). What is left keeps its answer for the next call, and
// no record with an answer is claimed or sent meanwhile.
void RefreshMarkData(cSQLITE3& db, const std::function<bool()>& stop = nullptr);

// Stores every invoice of a request answer as a new record of the request's company; 1 when the
// answer was stored and the request marked "ANALYZED".
int UpdateRequestDocs(cSQLITE3& db, int requestRid, int recType, pugi::xml_node root);
