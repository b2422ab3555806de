#pragma once
// What the tax platform checks in a document before it registers it, as far as the stand-ins judge it.
// The sender command and test-service stand-ins read the platform XML, the provider stand-in the
// provider's JSON; both are read into one plain document and every invoice in it is judged by the same
// rules:
//   - the XML's elements are those of the platform's namespaces, whatever prefixes the document gives
//     them: the root an InvoicesDoc of the invoice namespace, classifications the elements of the income
//     and expense classification namespaces;
//   - the issuer, and the counterpart when there is one, have a VAT number (a Greek one with its check
//     digit), a country of the list and a branch;
//   - the header has a series, a number, a real issue date, an invoice type of the list and, when given,
//     a currency of the list;
//   - a document of a type that carries payments has at least one payment method, each with a type of
//     the list and an amount;
//   - every line has a line number, net value, VAT amount and a VAT category of the list, a line without
//     VAT (category 7) an exemption category of the list, and a measurement unit, when given, of the list;
//   - every classification has a category (and in the XML an amount), and its type and category are in
//     the platform's lists;
//   - the XML's summary has all eight totals; the summary adds up to the lines (net, VAT, gross to the
//     cent);
//   - the XML's bytes are UTF-8; each part holds only the platform's elements (and the system's own, which
//     the sender command drops), in the platform's order or, as the system stores a document, in the order
//     of their names, which the sender command puts in the platform's; a delivery note header has both
//     addresses, an address its postal code and city;
//   - series and number are up to 50 characters, names up to 200, streets, cities and move purpose titles up
//     to 150, a foreign VAT number up to 30, a TaricNo of exactly 10; an invoice of the 1.x types has a
//     counterpart and a currency other than EUR its exchange rate, above 0 and up to 50000 with at most five
//     decimals by value; a header's further values (self-billing, a credit note's invoice, the dispatch)
//     are of their kinds, whichever document carries them; a quantity is above 0, a line's VAT is
//     its category's rate of its net within a cent (a rule of this system's, stricter than the platform's
//     published ones), the payments add up to the gross value, a line's
//     classifications of one kind add up to its net (XML), and the issue date is not after today in Greece.
// An empty or unreadable text is refused as well. Used only by the stand-ins and their tests.
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace doc_rules {

// One rule the document breaks: a code of the platform's kind and a message for the operator.
struct sBREACH {
  int code = 0;
  std::string message;
};

// The elements of one part of an invoice that are there, by name, with their trimmed texts.
using tFIELDS = std::map<std::string, std::string>;

struct sCLASSIFICATION {
  bool expense = false;
  tFIELDS fields;  // classificationType, classificationCategory, amount
};

struct sPART {
  bool present = false;
  tFIELDS fields;
  std::vector<sCLASSIFICATION> classifications;
};

struct sINVOICE {
  sPART issuer, counterpart, header, summary;
  std::vector<sPART> lines, payments;
  // A delivery note's loading and delivery addresses, each with its label.
  std::vector<std::pair<std::string, sPART>> addresses;
  // The XML carries every total; the provider's JSON only the gross.
  bool summaryParts = false;
  // What the XML's form breaks: elements the platform does not know, out of its order, or missing.
  std::vector<sBREACH> form;
};

struct sDOCUMENT {
  std::vector<sINVOICE> invoices;
};

// Reads an InvoicesDoc. False with the breach set when the text is empty, no XML, not of the platform's
// invoice namespace or holds no invoice.
bool ReadPlatformXml(const std::string& text, sDOCUMENT& doc, sBREACH& breach);
// Reads the provider's document JSON ("source" / "invoice"). False with the breach set as above.
bool ReadProviderJson(const std::string& text, sDOCUMENT& doc, sBREACH& breach);

// Every rule the document breaks, invoice by invoice in the order of the rules above; empty when the
// platform takes it.
std::vector<sBREACH> JudgeDocument(const sDOCUMENT& doc);

// Both in one: the breaches of a platform XML text, or of a provider JSON text.
std::vector<sBREACH> JudgePlatformXml(const std::string& text);
std::vector<sBREACH> JudgeProviderJson(const std::string& text);

// The stand-ins judge unless QB_PEER_RULES is "off" (tests of the plumbing that send skeleton documents).
bool RulesOn();

// The sender command's judgement of one record it sends: a document (type 1 or 7) by its platform XML, an
// income or expense classification (type 2 or 3) by its classification XML, a cancellation (type 6) by the
// mark it names; other types are not judged. Empty with the rules off.
std::vector<sBREACH> JudgeSentRecord(int recType, const std::string& xmlToSend);

// The provider's judgement of a posted document; empty with the rules off.
std::vector<sBREACH> JudgePostedJson(const std::string& json);

// The provider's answer to a refused document: status 2, no signing, the breaches as its error message.
std::string ProviderRefusalAnswer(const std::string& externalSystemId, const std::vector<sBREACH>& breaches);

// The platform's answer to a refused document: a ResponseDoc whose response carries the error status
// ("XMLSyntaxError" for an unreadable text, else "ValidationError") and the error list, and no mark.
std::string PlatformErrorAnswer(const std::vector<sBREACH>& breaches);

// The breaches as one line, "code: message; ..."; the provider's refusal carries it.
std::string BreachText(const std::vector<sBREACH>& breaches);

// The date in Greece at a moment, YYYY-MM-DD, as the platform dates what it receives (UTC+2, UTC+3 from 01:00 UTC
// on the last Sunday of March to 01:00 UTC on the last Sunday of October), whatever the judging process's zone.
std::string PlatformDate(std::chrono::system_clock::time_point at);

// The platform's namespaces.
inline constexpr const char* kInvoiceNs = "http://www.ostrel.gr/Ostrel/invoice/v1.0";
inline constexpr const char* kIncomeNs = "https://www.ostrel.gr/Ostrel/incomeClassificaton/v1.0";
inline constexpr const char* kExpensesNs = "https://www.ostrel.gr/Ostrel/expensesClassificaton/v1.0";

// Codes of the breaches.
inline constexpr int kCodeSyntax = 101;
inline constexpr int kCodeNoInvoice = 102;
inline constexpr int kCodeNamespace = 103;
inline constexpr int kCodeElement = 104;
inline constexpr int kCodeDate = 203;
inline constexpr int kCodeInvoiceType = 201;
inline constexpr int kCodeHeader = 202;
inline constexpr int kCodeNoPayment = 211;
inline constexpr int kCodePaymentType = 212;
inline constexpr int kCodePaymentAmount = 213;
inline constexpr int kCodeVatCategory = 221;
inline constexpr int kCodeVatExemption = 222;
inline constexpr int kCodeLine = 223;
inline constexpr int kCodeMeasurementUnit = 224;
inline constexpr int kCodeClassification = 231;
inline constexpr int kCodeTotals = 241;
inline constexpr int kCodeSummary = 242;
inline constexpr int kCodeCancelMark = 251;
inline constexpr int kCodeParty = 261;
inline constexpr int kCodeVatNumber = 262;

}  // namespace doc_rules
