#pragma once
// What the tax platform checks in a document before it registers it, as far as the stand-ins judge it.
// The sender command and test-service stand-ins read the platform XML, the provider stand-in the
// provider's JSON; both are read into one plain document and every invoice in it is judged by the same
// rules, which are the rule book's (records/platform_rules.h) and no table of their own:
//   - the XML's elements are those of the platform's namespaces, whatever prefixes the document gives
//     them: the root an InvoicesDoc of the invoice namespace, classifications the elements of the income
//     and expense classification namespaces; its bytes are UTF-8;
//   - every part of the XML holds only the book's elements of that part (and the system's own, which the
//     sender command drops), in the platform's order or, as the system stores a document, in the order of
//     their names; each as often as the schema lets and as the schema asks (a document has its header,
//     lines and summary; of a choice, one); no text beside them and no attribute;
//   - every value is judged as written by its element's kind in the book: texts by their length, blanks
//     counted; codes of texts (types, countries, currencies, classifications) as written, so "GR " is no
//     country; numbers, codes of numbers, amounts (at most 13 whole digits and two decimals), marks (the
//     schema's long), whole numbers (the schema's int and byte ranges), dates (a zone or not) and times
//     (24:00:00 too) as the schema reads them; an empty element holds no value but a text;
//   - the provider's JSON is judged the same way for each member that is an element of the book's part,
//     and for the elements the part requires that the provider's document carries;
//   - beyond the schema: a Greek VAT number has its check digit; an invoice of the 1.x types has a
//     counterpart, a currency other than EUR its exchange rate; a line of VAT category 7 its exemption
//     category; a line's VAT is within the book's plausibility bound of its category; an expense
//     classification has its category but for one of VAT alone; a line's classifications of one kind add
//     up to its net (XML); the summary adds up to the lines (net, VAT, gross to the cent); the payments add
//     up to the gross value; and the issue date is not after today in Greece.
// Used only by the stand-ins and their tests.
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

// The elements of one part of an invoice that are there, by name, with their texts as written.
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
  // What the XML breaks of the schema: its form and its values.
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
inline constexpr int kCodeInvoice = 105;
inline constexpr int kCodeDate = 203;
inline constexpr int kCodeInvoiceType = 201;
inline constexpr int kCodeHeader = 202;
inline constexpr int kCodeNoPayment = 211;
inline constexpr int kCodePaymentType = 212;
inline constexpr int kCodePaymentAmount = 213;
inline constexpr int kCodePayment = 214;
inline constexpr int kCodeVatCategory = 221;
inline constexpr int kCodeVatExemption = 222;
inline constexpr int kCodeLine = 223;
inline constexpr int kCodeMeasurementUnit = 224;
inline constexpr int kCodeClassification = 231;
inline constexpr int kCodeTotals = 241;
inline constexpr int kCodeSummary = 242;
inline constexpr int kCodeTaxes = 243;
inline constexpr int kCodeCancelMark = 251;
inline constexpr int kCodeParty = 261;
inline constexpr int kCodeVatNumber = 262;

}  // namespace doc_rules
