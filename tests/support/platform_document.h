#pragma once
// A document the platform takes, as record properties: the start of tests that send documents through
// the stand-ins, which refuse what the platform would refuse.
#include "records/record_model.h"

// A retail receipt the platform takes: a 24 % line, a line without VAT with its exemption category, one
// cash payment of the whole and a summary of every total that adds up.
inline PropertyMap PlatformReadyReceipt() {
  return {
      {"issuer/vatNumber", "094019245"},
      {"issuer/country", "GR"},
      {"issuer/branch", "0"},
      {"invoiceHeader/series", "A"},
      {"invoiceHeader/aa", "17"},
      {"invoiceHeader/issueDate", "2024-05-02"},
      {"invoiceHeader/invoiceType", "11.1"},
      {"invoiceHeader/currency", "EUR"},
      {"invoiceDetails.1/lineNumber", "1"},
      {"invoiceDetails.1/netValue", "10.00"},
      {"invoiceDetails.1/vatCategory", "1"},
      {"invoiceDetails.1/vatAmount", "2.40"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationType", "E3_561_003"},
      {"invoiceDetails.1/incomeClassification.1/N1:classificationCategory", "category1_2"},
      {"invoiceDetails.1/incomeClassification.1/N1:amount", "10.00"},
      {"invoiceDetails.2/lineNumber", "2"},
      {"invoiceDetails.2/netValue", "5.00"},
      {"invoiceDetails.2/vatCategory", "7"},
      {"invoiceDetails.2/vatExemptionCategory", "7"},
      {"invoiceDetails.2/vatAmount", "0.00"},
      {"paymentMethods/paymentMethodDetails.1/type", "3"},
      {"paymentMethods/paymentMethodDetails.1/amount", "17.40"},
      {"invoiceSummary/totalNetValue", "15.00"},
      {"invoiceSummary/totalVatAmount", "2.40"},
      {"invoiceSummary/totalWithheldAmount", "0.00"},
      {"invoiceSummary/totalFeesAmount", "0.00"},
      {"invoiceSummary/totalStampDutyAmount", "0.00"},
      {"invoiceSummary/totalOtherTaxesAmount", "0.00"},
      {"invoiceSummary/totalDeductionsAmount", "0.00"},
      {"invoiceSummary/totalGrossValue", "17.40"},
  };
}

