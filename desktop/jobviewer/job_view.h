#pragma once
// What the captured-document viewer shows of one print job: its files, the e-line field by field and
// translated into its sub-fields, the fiscal QR address, the parameter file's keys and the daily log
// lines of the job's request.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The job's files from its parameter-file path: "<S>_i.pri" gives "<S>_a.txt", "_b.txt", "_e.txt" and
// "_m.xml"; an older "<S>.pri" gives "<S>.928" and the "<S>.ese" field file, without B text and XML.
struct sJOBFILES {
  bool known = false;  // the path ends in "_i.pri" or ".pri"
  bool older = false;
  std::string stem, a, b, e, xml;
};
sJOBFILES JobFilesOf(const std::string& priPath);

// True when text ends with end, letters compared without regard to case.
bool EndsWithNoCase(std::string_view text, std::string_view end);

using ValueRows = std::vector<std::pair<std::string, std::string>>;  // title, value

// The organisation table (28 rows) filled from an "_e.txt" e-line.
ValueRows OrganisationFromEline(const std::string& eline);
// The same from the Key=value lines of an older ".ese" file (keys are field numbers).
ValueRows OrganisationFromEse(const std::string& text);
// The organisation table's titles with empty values.
ValueRows OrganisationTitles();

// The translation table (33 rows, then five rows per energy product) and the fiscal QR address.
// signatureRow (1-based) is the organisation row holding the signature: 28 for "_e.txt", 23 for ".ese".
struct sTRANSLATION {
  ValueRows rows;
  std::string qrUrl;
};
sTRANSLATION Translate(const ValueRows& organisation, int signatureRow, const std::string& checkAddress);

// The parameter file's keys sorted by text without regard to case, the first line of each key winning.
ValueRows PriProperties(const std::string& priPath);

// Log rows (request id, date, time, type, message) of the daily log of the date in submitted
// ("YYYY-MM-DD ..."), for the request number; a note row (message only) when the file is missing.
std::vector<std::array<std::string, 5>> LogBookRows(const std::string& dataDir, const std::string& submitted,
                                                    uint32_t requestId);
