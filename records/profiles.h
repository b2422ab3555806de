#pragma once
// Import profiles: per company and direction, how the documents of each fiscal document type (and
// series) are taken in, with the platform codes they get.
#include <map>
#include <set>
#include <string>
#include <string_view>

// The key of a document rule: fiscal document type and series (empty for "any series").
struct cMYPROFKEY {
  int DocType = 0;
  std::string SubKey;

  cMYPROFKEY() = default;
  cMYPROFKEY(int docType, std::string subKey) : DocType(docType), SubKey(std::move(subKey)) {}

  // From a profile row name such as "MYDOCID173-B" with the prefix length 7: type 173, series "B".
  static cMYPROFKEY Parse(std::string_view name, std::size_t prefixLength);
};

// Document type first, then the series without regard to case.
struct cMyCompar {
  bool operator()(const cMYPROFKEY& a, const cMYPROFKEY& b) const;
};

// The rule for one document type (and series).
struct cMYPROFDOC {
  int PROC = 0;  // 0 not imported, 1 one record per document, 2 gathered into retail summaries
  std::string MYDOCID;
  std::string MYPAYTYPE;
  std::string MYCLASSCTG;
  std::string MYCLASSTYPE;
  std::string MYEXPCLASSCTG;
  std::string MYEXPCLASSTYPE;
  std::string MYVATEXEMPT;
  std::string MYWITHHELDCTG;
  std::string MYMEASUREUNIT;
};

using tPROFDOCMAP = std::map<cMYPROFKEY, cMYPROFDOC, cMyCompar>;

// One import profile: all myprofile rows of one PROFILEID.
struct cMYPROFILE {
  int ISSUEBRANCH = 0;
  int CPARTBRANCH = 0;
  std::string LOADINGADDRSTREET;
  std::string LOADINGADDRNUMBER;
  std::string LOADINGADDRZIP;
  std::string LOADINGADDRCITY;
  std::string CPARTCOUNTRY = "GR";
  std::set<int> EFTEXCLUDEPAYTYPE;
  tPROFDOCMAP Docs;

  // Applies one myprofile row (PNAME compared exactly); unknown names are ignored.
  void SetValue(const std::string& name, const std::string& value);
  // The rule for the type and series, else the rule for the type without series; null when none.
  const cMYPROFDOC* FindRule(int docType, const std::string& series) const;
};

// The whole trimmed text as a decimal integer; 0 when it is not one.
int IntOrZero(std::string_view text);
// The whole trimmed text as a count of 1 to 9 decimal digits (no sign) into value; false, value
// untouched, for anything else.
bool DigitsValue(std::string_view text, int& value);
// The leading decimal number of the trimmed text (an optional sign, then digits); 0 when none.
int LeadingInt(std::string_view text);
