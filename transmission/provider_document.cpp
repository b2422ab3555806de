// The provider document: the record's stored platform XML turned into the provider's JSON through fixed
// field tables, with the identifier, delayed-process code, payment rule and the extras of provider_extras.h.
#include <cmath>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "data/json_writer.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/param_file.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "records/code_lists.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/profiles.h"
#include "records/record_model.h"
#include "transmission/provider_client.h"
#include "transmission/provider_extras.h"

namespace {

enum : int { kText = 0, kInteger = 1, kNumber = 2, kCodeOrNothing = 3 };

const sJSONFIELD kIssuerFields[] = {
    {kInteger, "branch", nullptr, nullptr},
    {kText, "country", nullptr, nullptr},
    {kText, "vatNumber", nullptr, nullptr},
};
const sJSONFIELD kPartyAddressFields[] = {
    {kText, "street", nullptr, nullptr},
    {kText, "number", "streetNumber", nullptr},
    {kText, "postalCode", nullptr, nullptr},
    {kText, "city", nullptr, nullptr},
};
const sJSONFIELD kCounterpartFields[] = {
    {kInteger, "branch", nullptr, nullptr},
    {kText, "country", nullptr, nullptr},
    {kText, "vatNumber", nullptr, nullptr},
    {kText, "name", nullptr, nullptr},
};
const sJSONFIELD kHeaderFields[] = {
    {kText, "aa", nullptr, nullptr},
    {kText, "series", nullptr, nullptr},
    {kText, "issueDate", nullptr, nullptr},
    {kText, "invoiceType", nullptr, nullptr},
    {kText, "currency", nullptr, nullptr},
    {kInteger, "movePurpose", nullptr, nullptr},
    {kText, "otherMovePurposeTitle", nullptr, nullptr},
    {kText, "invoiceTypeUbl", nullptr, "0:invoiceType"},
};
const sJSONFIELD kDeliveryAddressFields[] = {
    {kText, "street", nullptr, nullptr},
    {kText, "number", nullptr, nullptr},
    {kText, "postalCode", nullptr, nullptr},
    {kText, "city", nullptr, nullptr},
};
const sJSONFIELD kLineFields[] = {
    {kInteger, "lineNumber", nullptr, nullptr},
    {kInteger, "recType", nullptr, nullptr},
    {kNumber, "quantity", nullptr, nullptr},
    {kText, "itemDescr", "entityName", nullptr},
    {kNumber, "netValue", nullptr, nullptr},
    {kInteger, "vatCategory", nullptr, nullptr},
    {kInteger, "vatExemptionCategory", "vatExemption", nullptr},
    {kNumber, "vatAmount", nullptr, nullptr},
    // The platform has no unit 0: a line without a unit goes without one.
    {kCodeOrNothing, "measurementUnit", nullptr, nullptr},
    {kText, "lineComments", nullptr, nullptr},
    {kText, "vatCategoryUbl", nullptr, "2:vatCategory"},
    {kText, "measurementUnitUbl", nullptr, "1:measurementUnit"},
};
const sJSONFIELD kClassificationFields[] = {
    {kText, "N1:classificationCategory", "classificationCategory", nullptr},
    {kText, "N1:classificationType", "classificationType", nullptr},
};
const sJSONFIELD kSummaryFields[] = {
    {kNumber, "totalGrossValue", "totalValue", nullptr},
};

template <std::size_t N>
void AddFields(pugi::xml_node source, cJNODE& target, const sJSONFIELD (&rows)[N]) {
  cPAROCHOS::AddFieldsFromXml(source, target, rows, static_cast<int>(N));
}

const char* kOp = "cPAROCHOS::FillJson8";

// The type and amount of a detail whose amount the card total is taken from; none when nothing is left.
void AddReducedPayment(cJNODE& array, int type, double amount, double cardTotal) {
  const double rest = amount - cardTotal;
  if (rest == 0) return;
  cJNODE& object = array.addObject();
  object.addInt("type", type);
  object.addDouble("amount", rest, 2);
}

void AddCardPayment(cJNODE& array, pugi::xml_node detail, int type, double amount) {
  cJNODE& object = array.addObject();
  object.addInt("type", type);
  object.addDouble("amount", amount, 2);
  object.addString("transactionId", detail.child("platformTransId").text().as_string());
  object.addString("signature", detail.child("paySign").text().as_string());
  object.addString("terminalId", detail.child("terminalId").text().as_string());
  object.addString("nspCode", detail.child("nspId").text().as_string());
}

// Cash-like details carry what is left after the card payments, which are sent with their own data. A
// document whose details already add up to its gross value was split so when it was built, and each
// detail keeps its amount.
void AddPayments(pugi::xml_node methods, cJNODE& invoice) {
  cJNODE& array = invoice.addNode("paymentMethods", 6);
  int plain = 0;
  double cardTotal = 0, sum = 0;
  for (pugi::xml_node d = methods.child("paymentMethodDetails"); d; d = d.next_sibling("paymentMethodDetails")) {
    sum += XmlChildFloat(d, "amount");
    if (!d.child("platformTransId")) ++plain;
    else if (XmlChildInt(d, "type") == 7) cardTotal += XmlChildFloat(d, "amount");
  }
  const pugi::xml_node summary = methods.parent().child("invoiceSummary");
  if (summary.child("totalGrossValue") && std::fabs(sum - XmlChildFloat(summary, "totalGrossValue")) < 0.005)
    cardTotal = 0;
  for (pugi::xml_node d = methods.child("paymentMethodDetails"); d; d = d.next_sibling("paymentMethodDetails")) {
    const int type = XmlChildInt(d, "type");
    const double amount = XmlChildFloat(d, "amount");
    const bool card = !!d.child("platformTransId");
    if (plain == 1) {
      if (card) AddCardPayment(array, d, type, amount);
      else AddReducedPayment(array, type, amount, cardTotal);
    } else if (type == 7 && card) {
      AddCardPayment(array, d, type, amount);
    } else if (type == 7 || type == 1) {
      AddReducedPayment(array, type, amount, cardTotal);
    } else {
      cJNODE& object = array.addObject();
      object.addInt("type", type);
      object.addDouble("amount", amount, 2);
    }
  }
}

void AddPaymentTerms(pugi::xml_node invoice, cJNODE& header) {
  const std::string type =
      invoice.child("paymentMethods").child("paymentMethodDetails").child("type").text().as_string();
  if (type.empty()) return;
  const std::string key = std::to_string(LeadingInt(type));
  std::vector<cIKEYDESC> rows;
  GetPaymentTypes(rows);
  for (const cIKEYDESC& row : rows) {
    if (row.key == key) {
      header.addString("paymentTerms", row.desc);
      return;
    }
  }
}

}  // namespace

void cPAROCHOS::AddFieldsFromXml(pugi::xml_node source, cJNODE& target, const sJSONFIELD* rows, int count) {
  for (int i = 0; i < count; ++i) {
    const sJSONFIELD& row = rows[i];
    std::string text = source ? source.child(row.xml).text().as_string() : "";
    if (text.empty() && row.ubl) text = GetPeppolValue(source, row.ubl);
    const std::string name = row.json ? row.json : row.xml;
    switch (row.kind) {
      case kInteger: target.addInt(name, LeadingInt(text)); break;
      case kCodeOrNothing:
        if (!Trim(text).empty()) target.addInt(name, LeadingInt(text));
        break;
      // "," is the decimal point wherever the system reads amounts.
      case kNumber: target.addDouble(name, StrToFloatDot(text), name == "quantity" ? 3 : 2); break;
      default: target.addString(name, text); break;
    }
  }
}

int cPAROCHOS::GetIssuerBranch(pugi::xml_node invoice) {
  const pugi::xml_node issuer = invoice.child("issuer");
  return issuer ? XmlChildInt(issuer, "branch") : 0;
}

bool MakeExternalSystemId(pugi::xml_node root, const std::string& invoiceType, std::string& identifier) {
  const pugi::xml_node invoice = root.child("invoice");
  const pugi::xml_node branch = invoice.child("issuer").child("branch");
  const pugi::xml_node header = invoice.child("invoiceHeader");
  const pugi::xml_node series = header.child("series");
  const pugi::xml_node number = header.child("aa");
  const pugi::xml_node date = header.child("issueDate");
  if (!invoice || !branch || !series || !number || !date) return false;
  identifier = std::string(branch.text().as_string()) + "." + invoiceType + "." + series.text().as_string() + "." +
               number.text().as_string() + "." + date.text().as_string();
  return true;
}

bool cPAROCHOS::FillJson8(int rid, std::string& identifier, std::string& json) {
  std::string xml;
  int pstatus = 0, perrcode = 0, profileId = 0;
  if (!db) {
    Show(kOp, "query 1: no database connection");
    return false;
  }
  try {
    DbCheck(*db, db->prepare("SELECT T1.XMLTOSEND, T1.PSTATUS, T1.PERRCODE, T2.PROFILEID FROM ostrel T1  LEFT JOIN "
                             "MYAGENT T2 ON (T2.AGENTID=T1.AGENTID)  WHERE T1.RID=:RID AND T1.MARK IS NULL"));
    DbCheck(*db, db->bind(":RID", rid));
    if (!DbNextRow(*db)) {
      db->finalize();
      ShowMsgBox("FillJson8(): record disappeared (rid): " + std::to_string(rid), MB_ICONEXCLAMATION | MB_TOPMOST);
      return false;
    }
    xml = db->getColumnTextAt(0);
    pstatus = IntFromText(db->getColumnTextAt(1));
    perrcode = IntFromText(db->getColumnTextAt(2));
    profileId = IntFromText(db->getColumnTextAt(3));
    db->finalize();
  } catch (const std::exception& e) {
    db->finalize();
    Show(kOp, std::string("query 1: ") + e.what());
    return false;
  }
  if (xml.empty()) {
    Show(kOp, "Empty XMLTOSEND for rid=" + std::to_string(rid));
    return false;
  }

  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    unreadableDocument = parsed.description();
    Show(kOp, unreadableDocument);
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  if (!root) {
    unreadableDocument = "Could not find root";
    Show(kOp, unreadableDocument);
    return false;
  }
  const pugi::xml_node inv = root.child("invoice");
  if (!inv) {
    unreadableDocument = "invoice node not found in xmltosend";
    Show(kOp, unreadableDocument);
    return false;
  }
  std::string externalId;
  if (const pugi::xml_node tax = inv.child("tax")) externalId = Trim(tax.child("externalId").text().as_string());
  const pugi::xml_node header = inv.child("invoiceHeader");
  if (!header) {
    WriteLog("invoiceHeader node not found in xmltosend");
    return false;
  }
  const std::string invoiceType(Trim(header.child("invoiceType").text().as_string()));
  if (invoiceType.empty()) {
    Show(kOp, "Empty invoice type");
    return false;
  }
  identifier = externalId;
  if (identifier.empty() && !MakeExternalSystemId(root, invoiceType, identifier)) {
    Show(kOp, "Could not get document Id for rid=" + std::to_string(rid));
    return false;
  }
  if (!ScopeIdentifier(rid, std::string(Trim(inv.child("issuer").child("vatNumber").text().as_string())), identifier))
    return false;

  sPROVEXTRAS extras;
  if (inv.child("x_printlayout") &&
      !ReadPrParams(profileId, extras.transmissionType, extras.printProfileId, extras.templateId))
    return false;
  if (!ReadB2G(rid, extras.b2g)) return false;

  cJNODE document(std::string(), 5);
  document.addString("externalSystemId", identifier);
  AddDocumentExtras(document, isParochos, extras);
  cJNODE& source = document.addNode("source", 5);
  AddSourceExtras(source, extras);
  cJNODE& invoice = source.addNode("invoice", 5);

  const pugi::xml_node issuer = inv.child("issuer");
  if (!issuer) {
    WriteLog("issuer node not found in xmltosend");
    return false;
  }
  {
    cJNODE& node = invoice.addNode("issuer", 5);
    AddFields(issuer, node, kIssuerFields);
    if (const pugi::xml_node address = issuer.child("address")) AddFields(address, node, kPartyAddressFields);
  }
  {
    const pugi::xml_node counterpart = inv.child("counterpart");
    cJNODE& node = invoice.addNode("counterpart", 5);
    AddFields(counterpart, node, kCounterpartFields);
    if (const pugi::xml_node address = counterpart.child("address")) AddFields(address, node, kPartyAddressFields);
  }
  if (const pugi::xml_node issueDate = header.child("issueDate")) {
    // Dates compare as "yyyy-mm-dd" texts: only a document issued before today is late.
    if (LocalDateText(0) > std::string(issueDate.text().as_string())) {
      const bool resent = pstatus == 2 && (perrcode == 10030 || perrcode == 10032 || perrcode == 10040);
      invoice.addString("delayedProcessCode", resent ? "2" : "1");
    }
  }
  const pugi::xml_node deliveryHeader = header.child("otherDeliveryNoteHeader");
  if (!isParochos) {
    if (const pugi::xml_node address = deliveryHeader.child("deliveryAddress"))
      AddFields(address, invoice.addNode("deliveryAddress", 5), kPartyAddressFields);
  }

  bool deliveryNote = false;
  {
    cJNODE& node = invoice.addNode("invoiceHeader", 5);
    AddFields(header, node, kHeaderFields);
    if (const pugi::xml_node flag = header.child("isDeliveryNote")) {
      deliveryNote = CompareNoCase(flag.text().as_string(), "true") == 0;
      node.addInt("isDeliveryNote", deliveryNote ? 1 : 0);
    }
    if ((IsDeliveryDocType(invoiceType) || deliveryNote) && deliveryHeader) {
      cJNODE& other = node.addNode("otherDeliveryNoteHeader", 5);
      if (const pugi::xml_node a = deliveryHeader.child("loadingAddress"))
        AddFields(a, other.addNode("loadingAddress", 5), kDeliveryAddressFields);
      if (const pugi::xml_node a = deliveryHeader.child("deliveryAddress"))
        AddFields(a, other.addNode("deliveryAddress", 5), kDeliveryAddressFields);
      other.addInt("startShippingBranch", GetIssuerBranch(inv));
      other.addInt("completeShippingBranch", 0);
    }
    if (isParochos) AddPaymentTerms(inv, node);
  }

  const bool itemCodes = invoiceType == "9.3" || deliveryNote || !extras.b2g.empty();
  {
    cJNODE& lines = invoice.addNode("invoiceDetails", 6);
    for (pugi::xml_node line = inv.child("invoiceDetails"); line; line = line.next_sibling("invoiceDetails")) {
      cJNODE& node = lines.addObject();
      AddFields(line, node, kLineFields);
      node.addDouble("vatPercent", GetVatRate(LeadingInt(line.child("vatCategory").text().as_string())), 2);
      for (pugi::xml_node c = line.child("incomeClassification"); c; c = c.next_sibling("incomeClassification"))
        AddFields(c, node, kClassificationFields);
      AddLineExtras(node, extras);
      if (itemCodes) node.addString("itemCode", line.child("itemCode").text().as_string());
    }
  }

  if (const pugi::xml_node methods = inv.child("paymentMethods")) AddPayments(methods, invoice);
  else WriteLog("paymentMethods node not found in xmltosend");

  const pugi::xml_node summary = inv.child("invoiceSummary");
  if (!summary) {
    WriteLog("invoiceSummary node not found in xmltosend");
    return false;
  }
  AddFields(summary, invoice.addNode("invoiceSummary", 5), kSummaryFields);
  AddInvoiceExtras(inv, invoice, extras);

  json.clear();
  cJDOM::writeNode(document, json);
  return true;
}
