/*
 * Builds an invoice as a flat map from slash-separated paths to text values. The header, parties,
 * payment and totals are constants apart from the invoice number, which comes from n; a loop then
 * adds seven entries per line. Equal arguments give equal content, so benchmarks that share it
 * work on the same document.
 */
#pragma once
// The property set of a sales invoice (1.1) with the given number of lines, as the record insertion
// stores it: the document the XML and provider-document benchmarks both build.
#include <string>

#include "records/record_model.h"

namespace bench {

inline PropertyMap InvoiceProps(int n, int lines) {
  const std::string num = std::to_string(n);
  PropertyMap p = {
      {"issuer/vatNumber", "094019245"},
      {"issuer/country", "GR"},
      {"issuer/branch", "0"},
      {"counterpart/vatNumber", "800000001"},
      {"counterpart/country", "GR"},
      {"counterpart/name", "Εμπορική Θεσσαλονίκης Α.Ε."},
      {"counterpart/address/street", "Εγνατίας"},
      {"counterpart/address/postalCode", "54624"},
      {"counterpart/address/city", "Θεσσαλονίκη"},
      {"invoiceHeader/series", "Α"},
      {"invoiceHeader/aa", num},
      {"invoiceHeader/issueDate", "2024-03-05"},
      {"invoiceHeader/invoiceType", "1.1"},
      {"invoiceHeader/currency", "EUR"},
      {"paymentMethods/paymentMethodDetails.1/type", "3"},
      {"paymentMethods/paymentMethodDetails.1/amount", "2480.00"},
      {"invoiceSummary/totalNetValue", "2000.00"},
      {"invoiceSummary/totalVatAmount", "480.00"},
      {"invoiceSummary/totalGrossValue", "2480.00"},
  };
  // Lines are numbered from 1, so the second line's net value is under
  // "invoiceDetails.2/netValue"; zero lines leave just the constant part. The totals above do not
  // follow the count: they add up for 20 lines (20 x 100.00 = 2000.00 net, 20 x 24.00 = 480.00
  // VAT).
  for (int line = 1; line <= lines; ++line) {
    const std::string d = "invoiceDetails." + std::to_string(line) + "/";
    p[d + "lineNumber"] = std::to_string(line);
    p[d + "netValue"] = "100.00";
    p[d + "vatCategory"] = "1";
    p[d + "vatAmount"] = "24.00";
    p[d + "incomeClassification.1/N1:classificationType"] = "E3_561_001";
    p[d + "incomeClassification.1/N1:classificationCategory"] = "category1_1";
    p[d + "incomeClassification.1/N1:amount"] = "100.00";
  }
  return p;
}

}  // namespace bench
