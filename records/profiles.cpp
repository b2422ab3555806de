/*
 * Turns profile rows, given as name and value texts, into typed settings and document rules, and
 * finds the rule for a document. A rule row fills one field of the rule under its parsed key, so
 * several rows build up one rule whatever order they come in. The lookup reads the same map, whose
 * key order ignores the case of the series. The number helpers differ in strictness: some want the
 * whole text to be a number, one takes what stands at the front.
 */
#include "records/profiles.h"

#include <charconv>
#include <climits>

#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"

namespace {

// Parses an optional sign and digits at the start; returns how many characters were used.
std::size_t ParseInt(std::string_view t, int& out) {
  out = 0;
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  long long value = 0;
  const std::size_t digitsFrom = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    // Growth stops once the value reaches INT_MAX, so the long long cannot overflow, while the
    // remaining digits still count as used. "99999999999" stops at 9999999999, becomes 2147483647
    // and returns 11.
    if (value < INT_MAX) value = value * 10 + (t[i] - '0');
    ++i;
  }
  // A sign without digits uses nothing, so "-" is not a number.
  if (i == digitsFrom) return 0;
  if (value > INT_MAX) value = INT_MAX;
  out = static_cast<int>(negative ? -value : value);
  return i;
}

}  // namespace

int IntOrZero(std::string_view text) {
  const std::string_view t = Trim(text);
  int value = 0;
  // "12a" uses 2 of its 3 characters and gives 0 here, where LeadingInt gives 12.
  return !t.empty() && ParseInt(t, value) == t.size() ? value : 0;
}

bool DigitsValue(std::string_view text, int& value) {
  const std::string_view t = Trim(text);
  // Nine digits give at most 999999999, so the sum below needs no overflow check.
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string_view::npos) return false;
  value = 0;
  for (char c : t) value = value * 10 + (c - '0');
  return true;
}

int LeadingInt(std::string_view text) {
  int value = 0;
  ParseInt(Trim(text), value);
  return value;
}

cMYPROFKEY cMYPROFKEY::Parse(std::string_view name, std::size_t prefixLength) {
  cMYPROFKEY key;
  // The number ends at the dash by itself; a name without digits after the prefix gives type 0.
  if (prefixLength < name.size()) key.DocType = LeadingInt(name.substr(prefixLength));
  // The first dash splits the name, so a series may hold dashes: "PROC173-A-1" gives "A-1".
  const std::size_t dash = name.find('-');
  if (dash != std::string_view::npos) key.SubKey = std::string(name.substr(dash + 1));
  return key;
}

bool cMyCompar::operator()(const cMYPROFKEY& a, const cMYPROFKEY& b) const {
  if (a.DocType != b.DocType) return a.DocType < b.DocType;
  return CompareNoCase(a.SubKey, b.SubKey) < 0;
}

void cMYPROFILE::SetValue(const std::string& name, const std::string& value) {
  if (name == "ISSUEBRANCH") {
    ISSUEBRANCH = IntOrZero(value);
  } else if (name == "CPARTBRANCH") {
    CPARTBRANCH = IntOrZero(value);
  } else if (name == "LOADINGADDRSTREET") {
    LOADINGADDRSTREET = value;
  } else if (name == "LOADINGADDRNUMBER") {
    LOADINGADDRNUMBER = value;
  } else if (name == "LOADINGADDRZIP") {
    LOADINGADDRZIP = value;
  } else if (name == "LOADINGADDRCITY") {
    LOADINGADDRCITY = value;
  } else if (name == "CPARTCOUNTRY") {
    CPARTCOUNTRY = std::string(Trim(value));
  } else if (name == "EFTEXCLUDEPAYTYPE") {
    // A later row replaces the set. Blank parts are passed over because LeadingInt would put a 0
    // into it for them.
    EFTEXCLUDEPAYTYPE.clear();
    for (const std::string& part : cANSISTRSPLIT(value, ".,;-/"))
      if (!Trim(part).empty()) EFTEXCLUDEPAYTYPE.insert(LeadingInt(part));
  } else {
    // Rule rows: prefix + document type [+ "-" + series]. The order matters: MYCLASSTYPE before
    // MYCLASSCTG and so on, as the names were always tested.
    static const char* const kPrefixes[] = {"PROC",          "MYDOCID",        "MYPAYTYPE",   "MYCLASSTYPE",
                                            "MYCLASSCTG",    "MYEXPCLASSTYPE", "MYEXPCLASSCTG", "MYVATEXEMPT",
                                            "MYWITHHELDCTG", "MYMEASUREUNIT"};
    for (const char* prefix : kPrefixes) {
      const std::string_view p(prefix);
      if (name.compare(0, p.size(), p) != 0) continue;
      // The first row of a key creates its rule with default values, so a rule without a PROC row
      // keeps PROC 0.
      cMYPROFDOC& doc = Docs[cMYPROFKEY::Parse(name, p.size())];
      // A rule's codes as the codes they are: a value typed "1.1 " names the type 1.1 on every back end
      // (one keeps the blank, the other drops it when read).
      const std::string code(Trim(value));
      if (p == "PROC") doc.PROC = IntOrZero(value);
      else if (p == "MYDOCID") doc.MYDOCID = code;
      else if (p == "MYPAYTYPE") doc.MYPAYTYPE = code;
      else if (p == "MYCLASSTYPE") doc.MYCLASSTYPE = code;
      else if (p == "MYCLASSCTG") doc.MYCLASSCTG = code;
      else if (p == "MYEXPCLASSTYPE") doc.MYEXPCLASSTYPE = code;
      else if (p == "MYEXPCLASSCTG") doc.MYEXPCLASSCTG = code;
      else if (p == "MYVATEXEMPT") doc.MYVATEXEMPT = code;
      else if (p == "MYWITHHELDCTG") doc.MYWITHHELDCTG = code;
      else doc.MYMEASUREUNIT = code;
      return;
    }
  }
}

const cMYPROFDOC* cMYPROFILE::FindRule(int docType, const std::string& series) const {
  auto it = Docs.find(cMYPROFKEY(docType, series));
  // With an empty series the second search would repeat the first.
  if (it == Docs.end() && !series.empty()) it = Docs.find(cMYPROFKEY(docType, std::string()));
  // The pointer leads into the map and stays valid while later rows are added, as long as the
  // profile itself lives.
  return it == Docs.end() ? nullptr : &it->second;
}
