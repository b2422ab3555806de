#pragma once
// The document record: its ostrel row, its properties (paths into the platform XML with their
// values) and the flattening of a received XML document into such properties.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "foundation/case_fold.h"

class cSQLITE3;

// Path -> value. Paths are unique without regard to case and are visited in NoCaseCompare order,
// so invoiceDetails.1/... comes before invoiceDetails.10/... before invoiceDetails.2/...
using PropertyMap = std::map<std::string, std::string, NoCaseCompare>;

// Record types (RECTYPE).
enum : int {
  kRecDocument = 1,
  kRecIncomeClassification = 2,
  kRecExpenseClassification = 3,
  kRecRequestReceived = 4,
  kRecRequestSent = 5,
  kRecCancellation = 6,
  kRecDocumentLike = 7,
  kRecPayment = 12,
};

// OWNOTHER
enum : int { kOwnDocument = 1, kReceivedDocument = 2 };

// Claim values in ISREADY besides the station identifier. kClaimHeldBack: taken from another machine's claim that
// looked abandoned while it had handed the record to a sender command; held unsent for a further stale time, in
// case its holder only stood still and its command wakes up with it.
enum : int { kClaimOnlineTcp = 101, kClaimProvider = 201, kClaimHeldBack = 301 };

// One ostrel row as the record actions and the editor hold it.
struct cMYRECORD {
  explicit cMYRECORD(int rid) : RID(rid) {}

  int RID = 0;
  int RECTYPE = 0;
  std::string RETVAL;
  std::string RETDATA;
  std::string XMLTOSEND;
  std::string XMLSENT;
  std::string FIRSTSENT;
  std::string LASTSENT;
  std::string FHMKEY;
  std::string SUBMISSION;
  std::string QRURL;
  std::string KEY101;
  std::string JSONTOSEND;
};

// The label under which a record type is shown; "%d# unknown type" for any other value.
std::string GetRecTypeName(int recType);

// Flattens the elements below the traversed element into properties. Only nodes with text give
// an entry; an element name that occurs more than once among its siblings carries ".N" (N from 1)
// in the path, as the paths the system writes itself do, so repeated lines, payments and
// classifications are all kept. The first value of a path stays.
class simple_walker : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& node) override;

  PropertyMap props;

 private:
  struct SiblingCount {
    std::size_t total = 0;
    std::size_t seen = 0;
  };
  std::string Segment(const pugi::xml_node& node);

  std::map<const void*, std::string> paths_;  // element -> its path below the traversed element
  std::map<std::pair<const void*, std::string>, SiblingCount> counts_;  // (parent, name)
};

// Fills props with every myprop row of the record (a later name replaces an earlier one; the map is
// not cleared first). A database error is shown and gives false.
bool ReadProperties(cSQLITE3& db, int rid, PropertyMap& props);

// Insert every entry as a row of myprop / myb2g, at most 1000 rows per statement. No delete and no
// transaction: the callers do both when they need them. 1 on success (also for an empty map), 0
// on failure (shown); rows of statements already run stay for the caller's transaction to decide.
int InsertProperties(cSQLITE3* db, int rid, const PropertyMap& props);
int InsertB2Gdata(cSQLITE3* db, int rid, const PropertyMap& props);

// The UBL value map: the platform's codes matched to UBL codes, by group.
struct cPEPPOLKEY {
  int group = 0;  // 0 document type, 1 measurement unit, 2 VAT category, 3 e-mail for a VAT number
  std::string value;
};
struct PeppolCompare {
  bool operator()(const cPEPPOLKEY& a, const cPEPPOLKEY& b) const {
    if (a.group != b.group) return a.group < b.group;
    return CompareNoCase(a.value, b.value) < 0;
  }
};
using tPEPPOLMAP = std::map<cPEPPOLKEY, std::string, PeppolCompare>;

// One per process; filled on the main thread, only looked up by workers.
extern tPEPPOLMAP PeppolMap;

// Reloads PeppolMap from myublmatch; without a connection it opens its own on the records database.
void ReadPeppolData(cSQLITE3* db);

// Helpers the record operations share.
// A column text trimmed and read as a whole decimal integer; 0 when it is not one.
int IntFromText(const std::string& text);
// Raises the wrapper's last error when a wrapper made without raising reported a failure.
void DbCheck(cSQLITE3& db, bool ok);
// stepQuery that also raises when a wrapper made without raising failed rather than ran out of rows.
bool DbNextRow(cSQLITE3& db);
// The text under which writers of one key of a company's records hold each other off
// (cSQLITE3::lockKey) between the look-up of the key and the insert it decides.
std::string RecordKeyLock(int agentId, const std::string& key);
// A daily-log line that begins with the function's name, a colon and a blank.
void LogNamed(const char* name, const std::string& text);
// The local date, days from today, as "yyyy-mm-dd"; the local date and time as "yyyy-mm-dd hh:nn:ss".
std::string LocalDateText(int daysFromToday);
std::string LocalDateTimeText();
// Message boxes of the record operations (warning, topmost) and their Yes/No question.
void WarnMsgBox(const std::string& text);
bool AskYesNo(const std::string& text);
