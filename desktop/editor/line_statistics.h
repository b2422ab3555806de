#pragma once
// The statistics page: a document's lines summed by VAT category, from the prepared or sent XML, and the
// document's external identifier, which the save writes back.
#include <string>
#include <vector>

struct sLINESTATISTICS {
  std::vector<std::string> columns{"Γραμμή"};
  std::vector<std::vector<std::string>> rows;  // caption, then the sub-items
  std::string externalId;
};

sLINESTATISTICS LineStatistics(const std::string& xml);
