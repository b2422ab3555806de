#pragma once
// The retail summary cache: receipts summed per company, branch, VAT number, period and document
// type while an import runs, written as one summary record each at the end of the run.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "records/platform_rules.h"

struct cEDATA;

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
using tCLASSSUMS = std::map<cCLASSKEY, long long, CompareClassKey>;  // in cents

// One line of a summary: VAT category and exemption text.
struct cDETAILKEY {
  int VatCategory = 0;
  std::string VatExempt;
};
struct cDkeyCompare {
  bool operator()(const cDETAILKEY& a, const cDETAILKEY& b) const;
};
// Amounts in cents: sums of many receipts stay exact.
struct cDETAILREC {
  long long Net = 0;
  long long Vat = 0;
  tCLASSSUMS Classes;
};

// One VAT part of a receipt: the net and VAT (in cents, without sign) of one of its slots, fields 12 to
// 16 with their VAT in 17 to 20 (slot 5 has none), and the category it is summed under.
using sRECEIPTVAT = sSLOTVAT;

// One receipt of a summary: its key (the one mylianiki lists it by; empty when it has none) and its parts.
struct cRECEIPTPART {
  std::string Key;
  std::string Where;  // its file and line, as the intake names them
  std::vector<sRECEIPTVAT> Parts;
  std::string VatExempt;  // MYVATEXEMPT
  cCLASSKEY Class;        // its income classification, which each part's net carries
  std::string PayType;
  long long Paid = 0;  // cents
  bool Summed = false;  // written in a summary by this cache already
  // Why the last save could put it on no line the rule takes (a part alone beyond it that no other receipt
  // of its summary balances): it is left out of its summary and waits. Empty otherwise.
  std::string Held;
};

// One summary in the making: its receipts, summed when the summary is written, so that those another
// summary of the period already holds are left out.
struct cLIANIKIDATA {
  std::vector<cRECEIPTPART> Receipts;
  std::set<std::string> Keys;  // of the receipts, to take each once
  bool Saved = false;  // every receipt is in a stored summary (written by this cache or found listed) or held
};

using tLIANIKICACHE = std::map<cLIANIKIKEY, cLIANIKIDATA, CompareLianikiKey>;

// The FHMKEY of a summary: "%d.%d.%s.%s.%s" for the methods 1 and 2, "Unexpected <method>" otherwise.
std::string MakeSummaryKey(const cLIANIKIKEY& key, int method);
inline std::string RetailKeyText(const cLIANIKIKEY& key, int method) { return MakeSummaryKey(key, method); }

// The last day of a month "YYYY-MM" as "YYYY-MM-DD"; the period followed by "-28" when it is no month.
std::string LastDayOfPeriod(const std::string& period);

// The largest amount of a summary in cents: the platform's amounts have at most 15 digits, two of them
// decimals. A day whose receipts add up to more is split into further summaries.
inline constexpr long long kSummaryMaxCents = 999999999999999LL;

// The VAT parts of a receipt that carry an amount, each with its category (8 without net, 7 without VAT):
// a slot holds one rate, and a part takes its slot's category in the table the company's VAT class gives
// its receipts (SlotVatParts).
std::vector<sRECEIPTVAT> ReceiptVatParts(const cEDATA& line);

// Why a retail receipt cannot go into a summary the platform takes; empty when it can. Judged as any
// document built from its line (its values and codes), and for what the summary carries of it: a payment
// method and an income classification, a total that is the sum of its amounts, no withheld amount, and a
// gross value within the platform's digits; and each part's VAT one some rounding of its slot's rate gives
// (VatPlausibilityFault), however the summary's lines then carry it.
std::string RetailReceiptFault(const cEDATA& line);
