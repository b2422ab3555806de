#pragma once
// The line record: one imported document (an e-journal line or a CSV line) on its way to the record
// insertion or the retail summary cache.
#include <set>
#include <string>

#include "data/settings.h"
#include "foundation/str_split.h"
#include "records/profiles.h"

// The tax branch of a fiscal device and its address.
struct cBRANCHDATA {
  int BranchId = 0;  // TAXISBRANCHID
  std::string Street;
  std::string Number;
  std::string Zip;
  std::string City;
};

// The number of e-line fields a line record holds.
inline constexpr int kEdataFields = 100;

class cEDATA {
 public:
  explicit cEDATA(int sourceIndex = 0);

  bool IsLianiki = false;       // goes into a retail summary
  bool IsDeliveryNote = false;  // also a delivery note: the issuer's name and addresses are written
  int AGENTID = 0;
  int OWNOTHER = 1;  // 1 issued by the company, 2 received
  int VATCLASS = 0;
  int CpartBranch = 0;
  int SrcIndex = 0;
  std::string FHMKEY;
  std::string DocIdentity;  // filled by the CSV intake
  // Of a CSV line without a content key, for retail summaries: the receipt by its file and what it says
  // (its document and amounts); of a numbered one, ReceiptDocumentKey begins it: the same document with
  // other amounts begins the same way. TextReceiptKey: the receipt by its file and bytes, as earlier
  // versions knew it.
  std::string ReceiptKey;
  std::string ReceiptDocumentKey;
  std::string TextReceiptKey;
  std::string DocDate;      // YYYY-MM-DD
  std::string CpartCountry;
  std::set<int> EftExclude;
  cANSISTRSPLIT fields;  // field i is position i + 1 of the import-field list
  cMYPROFDOC doc;
  cBRANCHDATA branch;

  // Position n, counted from 1 as the import-field list counts (1 to kEdataFields). Reading outside
  // gives an empty text; writing outside is ignored.
  const std::string& pos(int n) const;
  void setPos(int n, std::string value);
  // Splits an e-line into the fields, padded to kEdataFields.
  void SetLine(std::string_view line, std::string_view delimiters);

  // VAT numbers of positions 1 and 2 without "EL" and, when the source resets them, at 9 digits;
  // the amounts of positions 12 to 21 as absolute values with two decimals.
  void Normalize();
  void NormaliseLine() { Normalize(); }
};

// The settings of import source index, or the defaults for an index without a source.
const MYIMPORTSRC& GetImportSource(int index);

// "%.2lf" (a point, two decimals).
std::string Money(double value);
