#pragma once
// The configuration tables of the print-job conversion library. The environment holds one set, created
// empty; a host process that converts jobs fills it before it converts (nothing in this system does).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

struct cCONVTABLES {
  std::map<int32_t, std::vector<std::string>> HeaderLines;  // HeaderNo -> header block lines (UTF-8)
  double VatRatesA[4] = {0, 0, 0, 0};                          // percentages; 0 marks an empty slot
  double VatRatesB[4] = {0, 0, 0, 0};
  std::map<std::string, int> VatModels;                      // issuer VAT number -> model 1..5
  std::map<cOSTRELKEY, cOSTRELINFO> Classifications;
};
