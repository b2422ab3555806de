#pragma once
// Around one captured job in the companion spooler's processes: the printer profiles the host keeps
// (cEPAR::ResolvePrinterProfile, in print_job.h), XML jobs through a layout file that stays
// cached until its file changes, and values met without a mapping, recorded once each.
#include <string>

class cEPAR;

// Kinds of unmapped values: 0 printer names; 1 to 3 are the e-send stage's codes.
inline constexpr int kUnknownPrinter = 0;

// True when the environment's cache holds a current layout map for the layout file.
bool UpdateXmlSpec(const cEPAR& job, const std::string& specPath);
// An XML job (or its record file) to layout text. False when no layout text was made: a source that
// cannot be read, XML that does not parse, data that is neither XML nor layout records, a layout file
// that cannot be loaded, a text that cannot be written or one that would be more than kMaxTextGrowth times
// the job's data (plus kTextAllowance); the reason goes to the job's log, and to why.
bool ConvertXML(const cEPAR& job, const std::string& source, const std::string& target, const std::string& specPath,
                std::string* why = nullptr);
// Records the value in the catalog's abunknown table unless it is there already; failures are logged.
void SaveUnknown(int kind, const std::string& value);
