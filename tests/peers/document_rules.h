#pragma once
// What the tax platform checks in a document before it registers it, as far as the stand-ins judge it.
// The sender command stand-in reads the platform XML (XMLTOSEND), the provider stand-in the provider's
// JSON; both are read into one plain document and judged by the same rules:
//   - the invoice type is present and in the platform's list;
//   - a document of a type that carries payments has at least one payment method, each with a type of
//     the list and an amount;
//   - every line has a VAT category of the list, and a line without VAT (category 7) an exemption
//     category of the list;
//   - every classification type and category given is in the platform's lists;
//   - the summary adds up to the lines (net, VAT, gross to the cent).
// An empty or unreadable text is refused as well. Used only by the stand-ins and their tests.
#include <string>
#include <vector>

namespace doc_rules {

// One rule the document breaks: a code of the platform's kind and a message for the operator.
struct sBREACH {
  int code = 0;
  std::string message;
};

struct sCLASSIFICATION {
  bool expense = false;
  std::string type, category;
};

struct sLINE {
  int number = 0;
  std::string vatCategory, vatExemption;
  std::string netValue, vatAmount;  // as written; empty when absent
  std::vector<sCLASSIFICATION> classifications;
};

struct sPAYMENT {
  std::string type, amount;  // as written; empty when absent
};

struct sDOCUMENT {
  std::string invoiceType;
  std::vector<sLINE> lines;
  std::vector<sPAYMENT> payments;
  bool hasSummary = false;
  // The XML carries net and VAT totals and what makes the gross; the provider's JSON only the gross.
  bool summaryParts = false;
  std::string totalNet, totalVat, totalGross;
  std::string withheld, fees, stampDuty, otherTaxes, deductions;
};

// Reads an InvoicesDoc. False with the breach set when the text is empty, no XML or holds no invoice.
bool ReadPlatformXml(const std::string& text, sDOCUMENT& doc, sBREACH& breach);
// Reads the provider's document JSON ("source" / "invoice"). False with the breach set as above.
bool ReadProviderJson(const std::string& text, sDOCUMENT& doc, sBREACH& breach);

// Every rule the document breaks, in the order of the rules above; empty when the platform takes it.
std::vector<sBREACH> JudgeDocument(const sDOCUMENT& doc);

// Both in one: the breaches of a platform XML text, or of a provider JSON text.
std::vector<sBREACH> JudgePlatformXml(const std::string& text);
std::vector<sBREACH> JudgeProviderJson(const std::string& text);

// The stand-ins judge unless QB_PEER_RULES is "off" (tests of the plumbing that send skeleton documents).
bool RulesOn();

// The sender command's judgement of one record it sends: a document (type 1 or 7) by its platform XML, a
// cancellation (type 6) by the mark it names; other types are not judged. Empty with the rules off.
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

// Codes of the breaches.
inline constexpr int kCodeSyntax = 101;
inline constexpr int kCodeNoInvoice = 102;
inline constexpr int kCodeInvoiceType = 201;
inline constexpr int kCodeNoPayment = 211;
inline constexpr int kCodePaymentType = 212;
inline constexpr int kCodePaymentAmount = 213;
inline constexpr int kCodeVatCategory = 221;
inline constexpr int kCodeVatExemption = 222;
inline constexpr int kCodeClassification = 231;
inline constexpr int kCodeTotals = 241;
inline constexpr int kCodeCancelMark = 251;

}  // namespace doc_rules
