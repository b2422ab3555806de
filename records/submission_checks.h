#pragma once
// What a client writes into a submitted document besides its e-line (request 101): the lines, payments and
// header values the record copies. Judged before anything is stored, so that a document the platform would
// refuse, or one whose parts do not add up to its e-line, is refused with its reason instead.
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "records/edata.h"

// Why the client's parts of the document cannot be stored with the line record's amounts; empty when
// they can. line holds the e-line's positions (normalized) and the document rule; provider tells that the
// document goes through the provider, whose document has no place for some of the platform's values.
std::string SubmissionFault(pugi::xml_node document, const cEDATA& line, bool provider);

// Why the values the record copies from the e-line itself (date, currency, the parties' countries and
// branches, the counterpart's VAT number) are not the platform's; empty when they are. For every source of
// e-lines.
std::string ElineValuesFault(const cEDATA& line);

// Why the e-line's currency (field 22) cannot go with a document built from the line alone, which has no
// exchange rate to EUR; empty for EUR. For retail receipts too, which are summed in EUR.
std::string LineCurrencyFault(const cEDATA& line);

// Why a rate to EUR is not one the platform takes: a decimal above 0 and at most 50000, of at most five
// decimals counted by its value ("1.0850000" is 1.085); empty when it is one.
std::string ExchangeRateTextFault(std::string_view text);

// An element of a client's invoiceHeader that the record takes as the client wrote it, once SubmissionFault
// has judged it: a text as written, any other value trimmed. The header's other elements are the record's
// own (series, number, type, currency, date, rate, the delivery note's data), built where the record is made.
struct sCOPIEDHEADER {
  std::string name;
  bool text = false;
};
const std::vector<sCOPIEDHEADER>& CopiedHeaderElements();
