#pragma once
// The money part of a document's property set: payment methods, detail lines and the invoice
// summary, computed from a line record, its document rule and the optional XML document.
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "records/edata.h"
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

// The VAT table (1 or 2) whose categories hold most of the net amounts.
int ChooseVatTableFor(const cEDATA& line, int vatClassArg);
// One detail line "invoiceDetails.<lineNumber>/..." of a VAT slot.
void AddSlotLineTo(PropertyMap& props, int lineNumber, int vatClassArg, int table, double net, double vat,
                   double withheld, const cMYPROFDOC& doc);

// Payment methods (not for delivery types), detail lines and the invoice summary, added to props.
void AddPaymentMethods(PropertyMap& props, const cEDATA& line, pugi::xml_node document,
                       const std::vector<cPAYINFO>& cards, const sDOCAMOUNTS& amounts);
void AddDetailLines(PropertyMap& props, const cEDATA& line, pugi::xml_node document, const sDOCAMOUNTS& amounts);
void AddInvoiceSummary(PropertyMap& props, const cEDATA& line, const sDOCAMOUNTS& amounts);
// All three in order.
void AddMoneyProperties(PropertyMap& props, const cEDATA& line, pugi::xml_node document,
                        const std::vector<cPAYINFO>& cards);
