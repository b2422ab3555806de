#pragma once
// What a client writes into a submitted document besides its e-line (request 101): the lines, payments and
// header values the record copies. Judged before anything is stored, so that a document the platform would
// refuse, or one whose parts do not add up to its e-line, is refused with its reason instead.
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "records/edata.h"
#include "records/platform_rules.h"
#include "records/record_model.h"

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

// Why a line's VAT (in cents) is not its category's rate of its net to the cent; empty when it is. The
// retail summary's own rule for the lines it builds of many receipts (a rule of the system's, not the
// platform's: every other line is judged by VatPlausibilityFault).
std::string LineVatRateFault(long long netCents, long long vatCents, int category);

// An amount position of the line in cents, as written (its sign left aside); 0 when empty or no amount.
long long PositionCents(const cEDATA& line, int position);

// Whether the line has an amount without VAT (a net slot whose VAT is zero, or the net without VAT of
// position 16): the document's line for it needs a VAT exemption category.
bool HasNetWithoutVat(const cEDATA& line);

// Why the platform codes a document built from the line would carry (payment method, income and expense
// classification, VAT exemption: the line's fields 25 to 28, 45 and 46, or its import profile's rule) are
// not the platform's; empty when they are. A code given is one of the platform's lists, a line without VAT
// needs its exemption category and a classification its category; no type needs a payment method
// (PaymentsOfType). A received document (owner 2) is stored, never sent: its codes are not judged.
std::string LineCodesFault(const cEDATA& line);

// Why a received (purchase) document cannot be stored; empty when it can. Only what storing it needs: a
// document type of the platform's list (or the placeholder of a rule without one). The issuer's rules
// for sending (codes, exemptions, payments, texts) are not its.
std::string ReceivedLineFault(const cEDATA& line);
// Why a rate to EUR is not one the platform takes: a decimal above 0 and at most 50000, of at most five
// decimals counted by its value ("1.0850000" is 1.085); empty when it is one.
std::string ExchangeRateTextFault(std::string_view text);

// An element of a client's invoiceHeader that the record takes as the client wrote it, once SubmissionFault
// has judged it: a text as written, any other value trimmed. The header's other elements are the record's
// own (series, number, type, currency, date, rate, the delivery note's data), built where the record is made.
struct sCOPIEDHEADER {
  std::string name;
  bool text = false;
  bool repeats = false;  // each occurrence is kept, the second on as "<name>.2", "<name>.3" ...
};
const std::vector<sCOPIEDHEADER>& CopiedHeaderElements();

// What is wrong with one value of a document, as intake judges a received document's values.
enum class eVALUEFAULT {
  Missing,           // empty, while the platform needs it (with "because": the value that needs it)
  NotInList,         // not a code of the platform's list
  VatNumber,         // a Greek VAT number whose check digit does not hold
  WithoutVatNumber,  // a value of the counterpart, which has no VAT number
  TooLong,           // longer than the platform takes (limit: its characters)
  WrongLength,       // not of the exact length the platform takes (limit)
  NotDate,           // not a date YYYY-MM-DD
  AfterToday,        // a date after today
  NotTime,           // not a time of day hh:mm:ss
  NotBoolean,        // not true or false
  NotWhole,          // not a whole number (a branch, a count)
  NotMark,           // not a mark
  NotRate,           // not a rate to EUR the platform takes
  NotQuantity,       // not a quantity above 0
};
struct sVALUEFAULT {
  std::string path;  // as the record holds it ("counterpart/vatNumber", "invoiceDetails.2/vatCategory")
  eVALUEFAULT fault = eVALUEFAULT::Missing;
  std::size_t limit = 0;
  std::string because;  // Missing: the path of the value that needs it; empty when the platform always does
};
// Every value of a document (record type 1, its properties as a record holds them; empty values count as
// absent) that the intake would refuse in a received document, in path order: the parties (VAT number, a
// Greek counterpart's with its check digit, country, branch, a counterpart without its VAT number, the
// counterpart an invoice of the 1.x types needs), the header's values (type, date, currency and its rate,
// the codes, dates, times and marks), the codes and values of the lines, classifications, payments and
// taxes, and every text's length. Amounts and how they add up are not judged here. Empty when the document
// would be taken.
std::vector<sVALUEFAULT> DocumentValueFaults(const PropertyMap& props);
