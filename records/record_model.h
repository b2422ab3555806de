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

// Claim values in ISREADY besides the station identifier.
enum : int { kClaimOnlineTcp = 101, kClaimProvider = 201 };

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
