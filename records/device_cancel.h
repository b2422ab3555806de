#pragma once
// Device cancellations: a fiscal device voids a signed sale with a cancelling document (type 215) that
// names the sale only in its printed text (_a.txt). These functions link such a document's record to the
// sale through XFLAG, mark or delete the ones without a recipient VAT number, and make the platform
// cancellation record (type 6) of a linked sale that holds its mark.
#include <functional>
#include <string>

class cSQLITE3;

// XFLAG of a cancelling document: NULL not examined yet, a value above 0 the RID of the own sale of the
// same company that it cancels, and these markers, which no RID can take. Everything that follows XFLAG
// to a record (the send-all thread, the cancellations list, CreateCancellation) treats only values above
// 0 as links: select with "XFLAG > 0", test with IsCancelLink.
inline constexpr int kXFlagNoRecipient = -1;   // no recipient VAT number, marked with AutoProcessCan 1
inline constexpr int kXFlagSaleNotFound = -2;  // examined; the sale is missing, ambiguous or unreadable
inline constexpr bool IsCancelLink(long long xflag) { return xflag > 0; }

// The document type code of a device's cancelling document.
inline constexpr int kCancelDocType = 215;

// One cancelling document to link.
struct cCANCELDATA {
  int RID = 0;
  std::string FHMKEY;
};

// Finds the unsent cancelling documents of the tax-centre table and links or handles them; only when the
// first import source takes its documents from that table. progress, when given, receives the share done
// ("%.2lf%%") after each candidate. Errors are logged.
void CheckCancelations(cSQLITE3& db, const std::function<void(const std::string&)>& progress = nullptr);

// Links one cancelling document to its sale, reading its printed text under folder/serial/Z. True when
// linked; otherwise XFLAG says kXFlagSaleNotFound, or stays NULL when the database failed.
bool GetCancelationData(cSQLITE3& db, const std::string& folder, const cCANCELDATA& candidate);

// "UPDATE ostrel SET XFLAG=:XFLAG WHERE RID=:RID"; a failure is shown.
bool UpdateXFlag(cSQLITE3& db, int rid, int value);

// Makes the cancellation record of the sale that the record's XFLAG links to. True when inserted;
// otherwise the reason is shown.
bool CreateCancellation(cSQLITE3& db, int rid);

// The number in a printed text under the "ΤΙΜ.ΠΩΛΗΣΗΣ" label that follows an "ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ" line;
// -1 when there is none (no marker, no label, nothing or no digits under the label).
long long FindCancelledNumber(const std::string& printedText);
