#pragma once
// Reading the platform's answers back into the records: marks and QR URLs of sent documents and
// cancellations, and the documents returned by a request.
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// The mark the platform gave in an answer document (of a document, a cancellation or a classification), or ""
// when it gives none (a refusal, an answer of the provider or no answer document at all).
std::string MarkInAnswer(const std::string& answer);

// The reasons of the platform's error answer ("code: message; ..."), or "" when it gives none.
std::string PlatformErrorText(const std::string& answer);

// The operator's view of sending: one line per document sent (record, key, channel, mark) and per refusal,
// counted into the tally of the thread's send run, if any. The line that says a document was sent; the key
// is read from the record unless given.
std::string SentLine(cSQLITE3& db, int rid, const std::string& channel, const std::string& mark,
                     const std::string* key = nullptr);

// What a change stores in its record, column by column (MARK, RETVAL, RETDATA, PERRCODE; "" stands for
// NULL too): a later start tells from it whether a change whose line a kill prevented was stored.
using sSTOREDAS = std::vector<std::pair<std::string, std::string>>;

// Whether the record holds every value of storedAs. Throws when the database cannot be read.
bool RecordShows(cSQLITE3& db, int rid, const sSTOREDAS& storedAs);

struct sSENDCOUNTS {
  int sent = 0;
  int refused = 0;
  bool operator==(const sSENDCOUNTS&) const = default;
};

// Writes a counted line and counts it where a kill cannot lose the count nor make it say a line twice.
class cCOUNTKEEPER {
 public:
  virtual ~cCOUNTKEEPER() = default;
  // note: the line's number from Note, or -1.
  virtual void Say(const std::string& line, bool refusal, int note) = 0;
  // Notes, before a change is stored in record rid, the counted line that will say it, so that a kill
  // between the change and its line has the line said by a later start when the record shows the change.
  // The note's number (-1: not noted), forgotten by Say or Forget.
  virtual int Note(int rid, const std::string& line, bool refusal, const sSTOREDAS& storedAs) = 0;
  virtual void Forget(int note) = 0;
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

// A counted line noted before the change it says is stored: Say once the change is stored; a line not said
// is forgotten at the end of its scope. Counted into the thread's tally, if any.
class cNOTEDLINE {
 public:
  cNOTEDLINE(int rid, std::string line, bool refusal, const sSTOREDAS& storedAs);
  ~cNOTEDLINE();
  cNOTEDLINE(const cNOTEDLINE&) = delete;
  cNOTEDLINE& operator=(const cNOTEDLINE&) = delete;
  void Say();

 private:
  sSENDTALLY* tally_;
  cCOUNTKEEPER* keeper_;
  std::string line_;
  bool refusal_;
  int note_ = -1;
  bool said_ = false;
};

// 1 when a mark was stored; for requests (types 4 and 5) the result of UpdateRequestDocs; else 0.
// key: the record's key when the caller holds it (else it is read for the sent line).
int GetMarkAndUpdate(cSQLITE3& db, int rid, int recType, std::string* qrUrl, std::string* mark,
                     const std::string& answer, const std::string* key = nullptr);

// The records with a stored answer and no mark yet that filter (an SQL condition, which may end in ORDER BY)
// picks, read whole before any is marked; bind gives the filter's values. Throws on a database error.
std::vector<cFORMARKRUPDATE> ReadAnsweredUnmarked(cSQLITE3& db, const std::string& filter,
                                                  const std::function<void(cSQLITE3&)>& bind = nullptr);

// Reads every answered record that has no mark yet; with stop, only until it says so (a close: each read is a
// write of its own, and a month of them takes seconds). What is left keeps its answer for the next call, and
// no record with an answer is claimed or sent meanwhile.
void RefreshMarkData(cSQLITE3& db, const std::function<bool()>& stop = nullptr);

// Stores every invoice of a request answer as a new record of the request's company; 1 when the
// answer was stored and the request marked "ANALYZED".
int UpdateRequestDocs(cSQLITE3& db, int requestRid, int recType, pugi::xml_node root);
