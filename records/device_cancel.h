#pragma once
// Device cancellations: a fiscal device voids a signed sale with a cancelling document (type 215) that
// names the sale only in its printed text (_a.txt). These functions link such a document's record to the
// sale through XFLAG, mark or delete the ones without a recipient VAT number, and make the platform
// cancellation record (type 6) of a linked sale that holds its mark.
#include <functional>
#include <optional>
#include <string>
#include <vector>

class cSQLITE3;

// XFLAG of a cancelling document: NULL not examined yet, a value above 0 the RID of the own sale of the
// same company that it cancels, and these markers, which no RID can take. Everything that follows XFLAG
// to a record (the send-all thread, the cancellations list, CreateCancellation) treats only values above
// 0 as links: select with "XFLAG > 0", test with IsCancelLink. A record with any XFLAG is a cancelling
// document, never a sale to send.
inline constexpr int kXFlagNoRecipient = -1;   // no recipient VAT number, marked with AutoProcessCan 1
inline constexpr int kXFlagSaleNotFound = -2;  // examined; the sale is missing, ambiguous or unreadable
inline constexpr int kXFlagUnexamined = -3;    // taken in from a device file as type 215, not examined yet
inline constexpr bool IsCancelLink(long long xflag) { return xflag > 0; }

// The document type code of a device's cancelling document.
inline constexpr int kCancelDocType = 215;

// The XFLAG a newly taken-in own record starts with: kXFlagUnexamined for a device's cancelling document,
// so that no send takes it for a sale before the check has seen it; otherwise none (NULL).
std::optional<int> InitialXFlag(int ownOther, int deviceDocType, const std::string& fhmkey);

// One cancelling document to link.
struct cCANCELDATA {
  int RID = 0;
  std::string FHMKEY;
};

// Finds the unsent cancelling documents and links or handles them. With the tax-centre table as the first
// import source (model 3) they are the table's type 215 lines; with device folders (model 1) or the
// spooler's folder (model 0) the records the intake marked kXFlagUnexamined, whose printed texts are
// looked for in the source's folder, its Done folder and their month folders. progress, when given,
// receives the share done ("%.2lf%%") after each candidate. Errors are logged.
void CheckCancelations(cSQLITE3& db, const std::function<void(const std::string&)>& progress = nullptr);

// The folders the printed texts of a cancelling document submitted on submission (yyyy-mm-dd...) may lie
// under, by the first import source's model: the spooler's save folder for the spooler and the tax centre,
// the source's folders for device folders; empty for a model without device files.
std::vector<std::string> CancelTextFolders(const std::string& submission);

// Links one cancelling document to its sale, reading its printed text under folder/serial/Z of the first
// folder that holds it. True when linked; otherwise XFLAG says kXFlagSaleNotFound, or stays as it was when
// the database failed.
bool GetCancelationData(cSQLITE3& db, const std::vector<std::string>& folders, const cCANCELDATA& candidate);

// "UPDATE ostrel SET XFLAG=:XFLAG WHERE RID=:RID"; a failure is shown.
bool UpdateXFlag(cSQLITE3& db, int rid, int value);

// Makes the cancellation record of the sale that the record's XFLAG links to. True when inserted;
// otherwise the reason is shown.
bool CreateCancellation(cSQLITE3& db, int rid);

// The number in a printed text under the "ΤΙΜ.ΠΩΛΗΣΗΣ" label that follows an "ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ" line;
// -1 when there is none (no marker, no label, nothing or no digits under the label).
long long FindCancelledNumber(const std::string& printedText);
