#pragma once
// Reading the platform's answers back into the records: marks and QR URLs of sent documents and
// cancellations, and the documents returned by a request.
#include <string>

#include <pugixml.hpp>

class cSQLITE3;

// One record whose answer is to be read.
struct cFORMARKRUPDATE {
  int rid = 0;
  int recType = 0;
  std::string answer;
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

// 1 when a mark was stored; for requests (types 4 and 5) the result of UpdateRequestDocs; else 0.
int GetMarkAndUpdate(cSQLITE3& db, int rid, int recType, std::string* qrUrl, std::string* mark,
                     const std::string& answer);

// Reads every answered record that has no mark yet.
void RefreshMarkData(cSQLITE3& db);

// Stores every invoice of a request answer as a new record of the request's company; 1 when the
// answer was stored and the request marked "ANALYZED".
int UpdateRequestDocs(cSQLITE3& db, int requestRid, int recType, pugi::xml_node root);
