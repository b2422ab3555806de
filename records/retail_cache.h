#pragma once
// The retail summary cache: receipts summed per company, branch, VAT number, period and document
// type while an import runs, written as one summary record each at the end of the run.
#include <map>
#include <string>

// The key of a retail summary.
struct cLIANIKIKEY {
  int AGENTID = 0;
  int Branch = 0;
  std::string Afm;
  std::string Period;  // "YYYY-MM-DD" for daily summaries, "YYYY-MM" for monthly ones
  std::string DocType;  // MYDOCID

  cLIANIKIKEY() = default;
  // The owner value and the exemption text are accepted and not kept.
  cLIANIKIKEY(int agentId, int branch, std::string afm, std::string period, std::string docType, int ownOther = 1,
              const std::string& vatExempt = std::string());
};

// Field by field: numbers by value, texts byte by byte.
struct CompareLianikiKey {
  bool operator()(const cLIANIKIKEY& a, const cLIANIKIKEY& b) const;
};

// Income classification sums are kept per (category, type).
struct cCLASSKEY {
  std::string Category;  // MYCLASSCTG
  std::string Type;      // MYCLASSTYPE
};
struct CompareClassKey {
  bool operator()(const cCLASSKEY& a, const cCLASSKEY& b) const;
};
using tCLASSSUMS = std::map<cCLASSKEY, double, CompareClassKey>;

// One line of a summary: VAT category and exemption text.
struct cDETAILKEY {
  int VatCategory = 0;
  std::string VatExempt;
};
struct cDkeyCompare {
  bool operator()(const cDETAILKEY& a, const cDETAILKEY& b) const;
};
struct cDETAILREC {
  double Net = 0.0;
  double Vat = 0.0;
  tCLASSSUMS Classes;
};

// One summary in the making.
struct cLIANIKIDATA {
  std::map<cDETAILKEY, cDETAILREC, cDkeyCompare> Lines;
  std::map<std::string, double> Payments;  // by payment type text
};

using tLIANIKICACHE = std::map<cLIANIKIKEY, cLIANIKIDATA, CompareLianikiKey>;

// The FHMKEY of a summary: "%d.%d.%s.%s.%s" for the methods 1 and 2, "Unexpected <method>" otherwise.
std::string MakeSummaryKey(const cLIANIKIKEY& key, int method);
inline std::string RetailKeyText(const cLIANIKIKEY& key, int method) { return MakeSummaryKey(key, method); }

// The last day of a month "YYYY-MM" as "YYYY-MM-DD"; the period followed by "-28" when it is no month.
std::string LastDayOfPeriod(const std::string& period);
