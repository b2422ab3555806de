/*
 * Makes a classification record for an accepted invoice by copying the net value and number of its
 * lines under the names that the classification XML uses. MakeClassification first gets the mark,
 * through a check that may itself store it in the invoice, then puts its questions to the
 * operator, and only after that opens the transaction. The new row, the read of the invoice's
 * properties and the insert of the derived ones lie inside that transaction, so a failure leaves
 * no record without its amounts. ClassificationProperties does the renaming without touching the
 * database.
 */
#include "desktop/mainwindow/maint_classify.h"

#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "desktop/mainwindow/maint_common.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "qtcommon/ui_prompts.h"
#include "records/answers.h"
#include "records/record_model.h"

namespace {

// The order follows the fields of sINVOICECHECKTEXTS: wrong type, not accepted, no mark in the
// answer.
const sINVOICECHECKTEXTS kClassifyChecks{
    "Μπορείτε να κάνετε χαρακτηρισμό μόνο για εγγραφή τύπου «Παραστατικό»!",
    "Δεν έχει υποβληθεί (με επιτυχία), δεν μπορεί να γίνει χαρακτηρισμός!", "Δεν έχει υποβληθεί (με επιτυχία)!"};

}  // namespace

std::vector<std::pair<std::string, std::string>> ClassificationProperties(int recType, const std::string& mark,
                                                                           const PropertyMap& lines) {
  const bool income = recType == 2;
  const std::string group = income ? "invoicesIncomeClassificationDetails." : "invoicesExpensesClassificationDetails.";
  const std::string amount =
      income ? "/incomeClassificationDetailData.1/N1:amount" : "/expensesClassificationDetailData.1/ecls:amount";
  std::vector<std::pair<std::string, std::string>> props{{"invoiceMark", mark}};
  for (const auto& [name, value] : lines) {
    // Splitting at both separators turns "invoiceDetails.2/netValue" into invoiceDetails, 2,
    // netValue. A deeper name such as "invoiceDetails.1/incomeClassification.1/amount" gives five
    // parts and is passed over, so a line yields only its net value.
    const cANSISTRSPLIT parts(name, "/.", 0);
    if (parts.Count() != 3 || parts.Item(0) != "invoiceDetails" || parts.Item(2) != "netValue") continue;
    const std::string& line = parts.Item(1);
    props.emplace_back(group + line + amount, value);
    // A line without a number still gets its amount; only the number property is left out.
    const auto number = lines.find("invoiceDetails." + line + "/lineNumber");
    if (number != lines.end()) props.emplace_back(group + line + "/lineNumber", number->second);
  }
  return props;
}

int MakeClassification(cSQLITE3& db, const sCLASSIFYREQUEST& request) {
  // Any side other than 1 gives the expenses type.
  const int recType = request.ownOther == 1 ? 2 : 3;
  const int rid = request.rid;
  try {
    std::string mark;
    const std::string refusal = AcceptedInvoiceRefusal(db, request.agentId, rid, kClassifyChecks, mark);
    if (!refusal.empty()) {
      MaintWarn(refusal);
      return 0;
    }
    const std::string key = "CLASS." + mark;
    // Both types are searched, so an income classification also raises the question when an
    // expenses one is asked for.
    DbCheck(db, db.prepare("SELECT RID FROM ostrel WHERE AGENTID=:AGENTID AND RECTYPE IN (2,3) AND FHMKEY=:FHMKEY"));
    DbCheck(db, db.bind(":AGENTID", request.agentId));
    DbCheck(db, db.bind(":FHMKEY", key));
    std::vector<std::string> earlier;
    for (const tMAINTROW& r : ReadAllRows(db, 1)) earlier.push_back(std::string(Trim(r[0])));
    if (!earlier.empty()) {
      std::string list;
      for (const std::string& r : earlier) list += (list.empty() ? "" : ", ") + r;
      if (!AskDataQuestion("Ήδη έχει χαρακτηρισθεί. Εγγραφή(ές): " + list + "\r\nΣυνέχεια;")) return 0;
    }
    std::string day;
    // The day is asked before startTrans, so no transaction stays open while the operator decides.
    // A missing callback counts as giving up.
    if (!request.pickDay || !request.pickDay(day)) return 0;

    DbCheck(db, db.startTrans());
    DbCheck(db, db.prepare("INSERT INTO ostrel (AGENTID, OWNOTHER, RECTYPE, FHMKEY, CREDAYTIME, SUBMISSION)  "
                           "VALUES(:AGENTID, :OWNOTHER, :RECTYPE, :FHMKEY, :CREDAYTIME, :SUBMISSION)"));
    DbCheck(db, db.bind(":AGENTID", request.agentId));
    DbCheck(db, db.bind(":OWNOTHER", request.ownOther));
    DbCheck(db, db.bind(":RECTYPE", recType));
    DbCheck(db, db.bind(":FHMKEY", key));
    DbCheck(db, db.bind(":CREDAYTIME", request.creDayTime));
    DbCheck(db, db.bind(":SUBMISSION", day));
    DbCheck(db, db.stepDo());
    db.finalize();
    const int newRid = LastInsertedRid(db);
    if (newRid == 0) {
      MaintCleanUp(db);
      MaintWarn("Σφάλμα ταυτότητας εγγραφής!");
      return 0;
    }
    // The pattern also brings in names that are no net value or line number;
    // ClassificationProperties drops them.
    DbCheck(db, db.prepare("SELECT PNAME, PVALUE FROM myprop WHERE RID=:RID AND PNAME LIKE 'invoiceDetails%' "));
    DbCheck(db, db.bind(":RID", rid));
    PropertyMap lines;
    for (const tMAINTROW& r : ReadAllRows(db, 2)) lines.emplace(r[0], r[1]);
    PropertyMap classification;
    for (auto& [name, value] : ClassificationProperties(recType, mark, lines))
      classification.emplace(std::move(name), std::move(value));
    // A failed insert has been shown already.
    if (!InsertProperties(&db, newRid, classification)) {
      // Rolling back also removes the ostrel row inserted above.
      MaintCleanUp(db);
      return 0;
    }
    DbCheck(db, db.completeTrans());
    return newRid;
  } catch (const std::exception& e) {
    MaintCleanUp(db);
    MaintWarn(e.what());
    return 0;
  }
}
