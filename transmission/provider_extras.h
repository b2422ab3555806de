#pragma once
// The parts of the provider document that the platform's invoice has no place for: the record's B2G
// values, the company's print parameters, the message recipients and the print lines. FillJson8 reads
// them once (sPROVEXTRAS) and writes their members at the document's fixed places.
#include <string>

#include <pugixml.hpp>

#include "transmission/provider_client.h"

struct cJNODE;

struct sPROVEXTRAS {
  tB2GMAP b2g;
  int transmissionType = 0;  // of the print parameters; 0 when x_printlayout is absent
  std::string printProfileId;
  std::string templateId;

  bool Has(const char* name) const { return b2g.find(name) != b2g.end(); }
};

// `identifier` and `transmissionType` of the document.
void AddDocumentExtras(cJNODE& document, bool isParochos, const sPROVEXTRAS& extras);
// `printProfileId` of `source`.
void AddSourceExtras(cJNODE& source, const sPROVEXTRAS& extras);
// `cpvCode` of a line.
void AddLineExtras(cJNODE& line, const sPROVEXTRAS& extras);
// `publishType`, `publishDetails`, `Messages`, `printHeader` and `printlayout` of `invoice`.
void AddInvoiceExtras(pugi::xml_node invoice, cJNODE& target, const sPROVEXTRAS& extras);
