#pragma once
// The configuration tables of the print-job conversion library. The environment holds one set, created
// empty; a host process that converts jobs fills it before it converts (nothing in this system does).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/case_fold.h"
#include "foundation/companion_settings.h"

// Key of a classification: document type and series, both compared exactly.
struct cOSTRELKEY {
  int32_t DocType = 0;
  std::string Series;
  bool operator<(const cOSTRELKEY& other) const {
    return DocType != other.DocType ? DocType < other.DocType : Series < other.Series;
  }
};

struct cOSTRELINFO {
  uint8_t Flag = 0;
  int32_t Category = 0;        // income classification category
  int32_t ExemptCategory = 0;  // VAT exemption category
  std::string ClassType;       // income classification type
  std::string Text;
};

// Where a layout specification puts one value: part 0..4, 1-based line and column, and a width (0 as
// it is, above 0 right-aligned, below 0 left-aligned, longer texts cut).
struct cXMLPOS {
  int32_t Part = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t Width = 0;
  bool operator==(const cXMLPOS&) const = default;
};
// Record key to position, in plain byte order of the keys.
using cXMLSPECMAP = std::map<std::string, cXMLPOS>;

// A loaded layout specification and the modification time of its file then (ns since 1970).
struct cXMLSPECFILE {
  int64_t LastWrite = 0;
  cXMLSPECMAP Map;
};

struct cCONVTABLES {
  std::map<int32_t, std::vector<std::string>> HeaderLines;  // HeaderNo -> header block lines (UTF-8)
  double VatRatesA[4] = {0, 0, 0, 0};                          // percentages; 0 marks an empty slot
  double VatRatesB[4] = {0, 0, 0, 0};
  std::map<std::string, int> VatModels;                      // issuer VAT number -> model 1..5
  std::map<cOSTRELKEY, cOSTRELINFO> Classifications;
  std::map<std::string, cPRDATA, NoCaseCompare> PrinterProfiles;  // printer name -> profile
  // Layout specifications by path, reloaded when their file changes; not locked: one job at a time.
  std::map<std::string, cXMLSPECFILE> XmlSpecs;
  uint8_t QuietSpecLoad = 0;    // the specification loader logs open failures while 0
  int CatalogOnServer = 0;      // unknown values go to the server database of CatalogConnection, else
  std::string CatalogConnection;  // to the spooler's catalog file
};
