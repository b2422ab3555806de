#pragma once
// The money part of a document's property set: payment methods, detail lines and the invoice
// summary, computed from a line record, its document rule and the optional XML document.
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "records/edata.h"
#include "records/platform_rules.h"
#include "records/record_model.h"

// One payment detail.
struct cPAYINFO {
  std::string platformTransId;
  int type = 0;
  std::string paySign;
  std::string amount;  // two decimals
  std::string terminalId;
  std::string nspId;
  // The platform's further elements a client's payment gives (tipAmount, tid, ECRToken/SessionNumber, ...),
  // each by its path below the payment, as written.
  std::vector<std::pair<std::string, std::string>> further;

  cPAYINFO() = default;
  // One part of tax_paymentStr: "transId,type,paySign,cents,terminalId,nspId)". With five pieces or
  // fewer the detail stays empty.
  explicit cPAYINFO(const std::string& text);
};

// The document's amounts from the line's positions.
struct sDOCAMOUNTS {
  double net = 0.0;       // N: positions 12 to 16
  double vat = 0.0;       // V: positions 17 to 20
  double withheld = 0.0;  // W: position 29
  double total = 0.0;     // T: position 21, else N + V
  int vatClassArg = -1;   // C: the company's VAT class, -1 when the document has no VAT
};
sDOCAMOUNTS DocAmounts(const cEDATA& line);
// The gross value the payments pay: T - W, to the cent.
double GrossValue(const sDOCAMOUNTS& amounts);

// The card payments of tax_paymentStr that are not excluded, each as type 7, in text order.
std::vector<cPAYINFO> CollectCardPayments(pugi::xml_node document, const cEDATA& line);

// The VAT slots of a line that carry an amount (positions 12-16 and 17-20, in cents), each with its category
// (SlotVatCategories: the slot's rate in the table the company's VAT class and the amounts give), and why a
// part's VAT is no VAT of its slot's rate, naming its fields; empty when none.
std::vector<sSLOTVAT> SlotVatParts(const cEDATA& line, int vatClass, std::string& fault);
// One detail line "invoiceDetails.<lineNumber>/..." of a VAT slot of the given category.
void AddSlotLineTo(PropertyMap& props, int lineNumber, int vatClassArg, int category, double net, double vat,
                   double withheld, const cMYPROFDOC& doc);

// Payment methods (not for delivery types), detail lines and the invoice summary, added to props.
void AddPaymentMethods(PropertyMap& props, const cEDATA& line, pugi::xml_node document,
                       const std::vector<cPAYINFO>& cards, const sDOCAMOUNTS& amounts);
void AddDetailLines(PropertyMap& props, const cEDATA& line, pugi::xml_node document, const sDOCAMOUNTS& amounts);
void AddInvoiceSummary(PropertyMap& props, const cEDATA& line, const sDOCAMOUNTS& amounts);
// All three in order.
void AddMoneyProperties(PropertyMap& props, const cEDATA& line, pugi::xml_node document,
                        const std::vector<cPAYINFO>& cards);
