#pragma once
// Records made by hand from the records tab: an empty document (opened in the editor afterwards), or a
// request or cancellation made from one MARK the operator types. The window asks the questions; these
// insert the row on its connection and give back the new RID, read on that same connection.
#include <string>
#include <vector>

class cSQLITE3;

struct sNEWRECORD {
  int agentId = 0;
  int ownOther = 1;
  std::string creDayTime;  // the start time, "yyyy-mm-dd hh:nn:ss"
  std::string submission;  // the chosen day, "yyyy-mm-dd"
};

// The types the new-record menu offers on a side (1 own issue, 2 third parties).
std::vector<int> NewRecordTypes(int ownOther);
// The menu caption of a type ("5. Ζήτηση αποσταλέντων") and the type read back from one (0: none).
std::string NewRecordCaption(int recType);
int NewRecordTypeOfCaption(const std::string& caption);

// The start time as the key writes it: days since 30 December 1899, the time of day as the fraction.
double DaysSince1899(int year, int month, int day, int hour, int minute, int second);

// Inserts an empty document with the first free "USER.<start>.<n>" key; its RID, 0 after a warning.
int InsertNewDocument(cSQLITE3& db, const sNEWRECORD& record, double startDays);
// Inserts a request (4, 5) or a cancellation (6) of the MARK text; an empty text of a request takes the
// next MARK of the company's documents of that side; a cancellation needs a whole number above 0. Its
// RID, 0 after a warning.
int InsertRecordByMark(cSQLITE3& db, const sNEWRECORD& record, int recType, std::string mark);
