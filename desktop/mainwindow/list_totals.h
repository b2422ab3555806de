#pragma once
// Totals of records of the list, without widgets: the sums of the records' document totals, the net value
// per invoice type and the income-classification amounts per category and per type, and the HTML page
// that shows them.
//
// A cancelled sale counts in no month, as on the platform, which keeps a cancelled document under its issue
// date marked cancelled and counts it nowhere: whether the platform's cancellation of its mark or the
// device's cancelling document linked to it says so, and in whichever month that record lies, the sale adds
// nothing to its own month and the cancelling records add nothing to theirs. A device's cancelling document
// not linked to its sale stands for that unknown sale: its own amounts are subtracted in its own month
// (unless it pairs with a sale the platform cancelled, which is out already). So the sum of the months does
// not depend on the order in which the links and the cancellations were made.
//
// A credit note (invoice types 5.1, 5.2, 11.4, 13.31, 14.31) takes back a sale or a purchase: its amounts
// count against the others, in every sum of the page. A document in another currency than EUR is summed
// apart, per currency and in it, and left out of the sums in euro (its classifications too).
//
// The window hands the record ids (bound to the statements as parameters) and shows the page; everything
// runs on the caller's connection, which raises its database errors.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/case_fold.h"

class cSQLITE3;

// A sum per text key, in case-insensitive text order ("11.1" before "2.1").
using tTOTALSMAP = std::map<std::string, double, NoCaseCompare>;

// One income-classification line of one record.
struct cINCOMECLASF {
  std::string category;
  std::string type;
  double amount = 0;
};
// Keyed by record id, "." and the line number.
using tINCOMELINES = std::map<std::string, cINCOMECLASF>;

// The documents of one other currency than EUR, summed in it.
struct sCURRENCYTOTALS {
  int count = 0;
  tTOTALSMAP summary;  // by property path of the three document totals
};

struct sLISTTOTALS {
  int count = 0;            // documents and cancellations counted
  tTOTALSMAP summary;       // by property path of the three document totals, documents in EUR
  tTOTALSMAP invoiceTypes;  // net value per invoice type
  tTOTALSMAP categories;    // classification amount per category
  tTOTALSMAP types;         // classification amount per type
  std::map<std::string, sCURRENCYTOTALS> otherCurrencies;  // by currency code
};

// Add (add true) or subtract the values of the records of the ids; no ids do nothing.
void AddSummaryTotals(cSQLITE3& db, tTOTALSMAP& map, const std::vector<int>& ids, bool add);
void AddInvoiceTypeTotals(cSQLITE3& db, tTOTALSMAP& map, const std::vector<int>& ids, bool add);
void AddIncomeClassificationTotals(cSQLITE3& db, tINCOMELINES& lines, const std::vector<int>& ids, bool add);

// How one record counts in the figures.
enum class eCOUNTAS { Nothing, Adds, Subtracts };
struct sCOUNTROLE {
  int type = 0;               // the record type
  eCOUNTAS as = eCOUNTAS::Nothing;
  bool cancelling = false;    // a platform cancellation (type 6) or a device's cancelling document
  int cancels = 0;            // a cancelling record: the sale it cancels, 0 when not known
  int cancelledBy = 0;        // a sale: the record that cancels it, 0 when it stands
  bool credit = false;        // a credit note: it subtracts where a sale adds
  std::string currency;       // another currency than EUR; empty for EUR
};
// The roles of the records of the ids (ids of no record are left out). Database errors raise.
std::map<int, sCOUNTROLE> ReadCountRoles(cSQLITE3& db, const std::vector<int>& rids);
// The role as a person reads it in an export: empty for a standing sale in EUR and for other records.
std::string CountRoleText(const sCOUNTROLE& role);
// Whether the record's amounts go into the sums in euro (added or subtracted).
bool CountsInEuro(const sCOUNTROLE& role);

// The device's cancelling documents of the companies that are linked to no sale but stand for a sale the
// platform cancelled too (same company, invoice type, totals and device, issued before the document; each
// sale paired once): that sale is already counted as cancelled, so such a document counts for nothing.
std::set<int> UnlinkedCancellingOfPlatformCancelledSales(cSQLITE3& db, const std::set<int>& agents);
// The same, each document with the sale it is paired with.
std::map<int, int> PairUnlinkedCancelling(cSQLITE3& db, const std::set<int>& agents);

// The totals of the records, each counted by its role above; other types than 1 and 6 are ignored. False when no record counted. Database errors raise.
bool ComputeListTotals(cSQLITE3& db, const std::vector<int>& rids, sLISTTOTALS& totals);

// The head of the report pages: links to the program folder's style sheet and scripts, left open for the
// caller to continue ("</head>" not written).
std::string ReportPageHead(const std::string& installDir);
// Text for a page: & < > " ' escaped.
std::string HtmlText(const std::string& text);

// The whole totals page, labelled with the month and year.
std::string BuildTotalsPage(const sLISTTOTALS& totals, int year, int month, const std::string& installDir);

// The command: the asterisk beep for no ids, a warning box for a database error; true with the page when
// there is one to show.
bool MakeTotalsPage(cSQLITE3& db, const std::vector<int>& rids, int year, int month, std::string& page);
