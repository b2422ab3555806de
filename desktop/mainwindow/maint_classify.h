#pragma once
// "Χαρακτηρισμός εσόδων/εξόδων": a classification record (type 2 on the own side, 3 on the third-parties
// side) for one sent invoice, tied to it by its MARK, with one amount per invoice line equal to the line's
// net value and the line's number.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "records/record_model.h"

class cSQLITE3;

// The properties of the classification record of the type for the invoice's mark and its line properties
// (the invoice's "invoiceDetails..." rows), in the order they are written.
std::vector<std::pair<std::string, std::string>> ClassificationProperties(int recType, const std::string& mark,
                                                                           const PropertyMap& lines);

struct sCLASSIFYREQUEST {
  int agentId = 0;
  int ownOther = 1;
  int rid = 0;             // the invoice
  std::string creDayTime;  // the start time, "yyyy-mm-dd hh:nn:ss"
  // Asks the submission day within the month on show; false when the operator gave up.
  std::function<bool(std::string& day)> pickDay;
};

// Checks the invoice, asks when it is already classified, asks the day and writes the record and its
// properties in one transaction. The new RID, 0 when nothing was made (after a warning or a No).
int MakeClassification(cSQLITE3& db, const sCLASSIFYREQUEST& request);
