/*
 * Turns constant arrays of "code description" rows into three shapes: parsed pairs, plain text
 * lines, and HTML datalists appended to a page string. The fixed-list accessors only pick an array
 * and hand it to FillPairs or FillLines, so clearing and walking are done in one place. Currencies
 * take their own path, because CurrencyRows() returns a vector of strings and not a null-ended
 * array: they are split separately, written without tab replacement, and turned into a pointer
 * array by the cOSTRELXML constructor. No call here depends on an earlier one.
 */
#include "records/code_lists.h"

#include <algorithm>

#include "foundation/param_file.h"
#include "records/fiscal_vocab.h"

namespace {

#include "records/code_lists_tables.inc"

// The walk dereferences the list at once, so unlike in CountTableRows the list must not be null. A
// list holding just the null entry leaves out empty.
void FillPairs(tCODELIST list, std::vector<cIKEYDESC>& out) {
  out.clear();
  for (tCODELIST row = list; *row; ++row) {
    cIKEYDESC pair;
    pair.Parse(*row);
    out.push_back(std::move(pair));
  }
}

// Copies rows without parsing, so tabs and runs of blanks survive here that FillPairs would
// replace or trim. The same precondition holds: list must not be null.
void FillLines(tCODELIST list, std::vector<std::string>& out) {
  out.clear();
  for (tCODELIST row = list; *row; ++row) out.emplace_back(*row);
}

// Appends to page, so successive calls build it up. The id is written as it stands, without
// escaping, and so must be plain text like the literals passed by WriteCodeDatalists.
void WriteDatalist(std::string& page, const char* id, const std::vector<std::string>& rows, bool tabsToBlanks) {
  page += "<datalist id=\"";
  page += id;
  page += "\">";
  // Each row is copied because the tab replacement edits it; the caller's vector stays unchanged.
  for (std::string row : rows) {
    if (tabsToBlanks) std::replace(row.begin(), row.end(), '\t', ' ');
    page += "<option value=\"";
    page += XmlEscape(row);
    page += "\"></option>";
  }
  page += "</datalist>";
}

void WriteDatalist(std::string& page, const char* id, tCODELIST list) {
  std::vector<std::string> rows;
  FillLines(list, rows);
  WriteDatalist(page, id, rows, true);
}

}  // namespace

void cIKEYDESC::Parse(std::string_view row) {
  std::string text(row);
  // Replacing tabs first lets one search for a blank find either separator: "9\tΕίδος" splits into
  // "9" and "Είδος".
  std::replace(text.begin(), text.end(), '\t', ' ');
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    key = std::move(text);
    // The pair may hold values from an earlier use, so the old description has to go when the row
    // has none.
    desc.clear();
    return;
  }
  // A row that starts with a blank gets an empty key: " lead" gives "" and "lead".
  key = text.substr(0, blank);
  const size_t first = text.find_first_not_of(' ', blank);
  // For "k   a  b   " first is 4 and the last non-blank is at 7, so 7 + 1 - 4 = 4 characters are
  // kept, "a  b", with its inner blanks. When nothing but blanks follows the key, as in "E3_106 ",
  // first is npos and the description is empty.
  desc = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

size_t CountTableRows(tCODELIST list) {
  size_t n = 0;
  if (list)
    while (list[n]) ++n;
  return n;
}

void GetCountries(std::vector<cIKEYDESC>& out) { FillPairs(kCountryRows, out); }
void GetInvoiceTypes(std::vector<cIKEYDESC>& out) { FillPairs(kInvoiceTypeRows, out); }
void GetMovePurposes(std::vector<cIKEYDESC>& out) { FillPairs(kMovePurposeRows, out); }
void GetSpecialInvoiceCategories(std::vector<cIKEYDESC>& out) { FillPairs(kSpecialInvoiceCategoryRows, out); }
void GetInvoiceVariationTypes(std::vector<cIKEYDESC>& out) { FillPairs(kInvoiceVariationTypeRows, out); }
void GetPaymentTypes(std::vector<cIKEYDESC>& out) { FillPairs(kPaymentMethodRows, out); }
void GetIncomeClassificationTypes(std::vector<cIKEYDESC>& out) { FillPairs(kIncomeClassificationTypeRows, out); }
void GetExpenseClassificationTypes(std::vector<cIKEYDESC>& out) { FillPairs(kExpenseClassificationTypeRows, out); }
void GetIncomeClassificationCategories(std::vector<cIKEYDESC>& out) {
  FillPairs(kIncomeClassificationCategoryRows, out);
}
void GetExpenseClassificationCategories(std::vector<cIKEYDESC>& out) {
  FillPairs(kExpenseClassificationCategoryRows, out);
}
void GetFuelCodes(std::vector<cIKEYDESC>& out) { FillPairs(kFuelCodeRows, out); }
void GetMeasurementUnits(std::vector<cIKEYDESC>& out) { FillPairs(kMeasurementUnitRows, out); }
void GetInvoiceDetailTypes(std::vector<cIKEYDESC>& out) { FillPairs(kInvoiceDetailTypeRows, out); }
void GetVatCategories(std::vector<cIKEYDESC>& out) { FillPairs(kVatCategoryRows, out); }
void GetVatExemptionCategories(std::vector<cIKEYDESC>& out) { FillPairs(kVatExemptionCategoryRows, out); }
void GetWithheldPercentCategories(std::vector<cIKEYDESC>& out) { FillPairs(kWithholdingCategoryRows, out); }
// Reads the same table as GetWithheldPercentCategories, so both give equal results.
void GetWithheldPercentCategoriesEx(std::vector<cIKEYDESC>& out) { FillPairs(kWithholdingCategoryRows, out); }
void GetStampDutyCategories(std::vector<cIKEYDESC>& out) { FillPairs(kStampDutyCategoryRows, out); }
void GetFeesCategories(std::vector<cIKEYDESC>& out) { FillPairs(kFeesCategoryRows, out); }
void GetOtherTaxesCategories(std::vector<cIKEYDESC>& out) { FillPairs(kOtherTaxesCategoryRows, out); }
void GetTaxTypes(std::vector<cIKEYDESC>& out) { FillPairs(kTaxTypeRows, out); }
void GetTransmissionFailureTypes(std::vector<cIKEYDESC>& out) { FillPairs(kTransmissionFailureRows, out); }
void GetImportFieldNames(std::vector<cIKEYDESC>& out) { FillPairs(kImportFieldRows, out); }

// A caller that reuses a vector must clear it first, or the currencies are added a second time.
void GetCurrencies(std::vector<cIKEYDESC>& out) {
  for (const std::string& row : CurrencyRows()) {
    const size_t blank = row.find(' ');
    // Splits at the first blank and keeps all that follows it. A row without a blank is skipped
    // here, though WriteCodeDatalists would still write it.
    if (blank != std::string::npos) out.emplace_back(row.substr(0, blank), row.substr(blank + 1));
  }
}

// The List accessors read the same tables as their Get counterparts, so index i means the same row
// in both results.
void ListCountries(std::vector<std::string>& out) { FillLines(kCountryRows, out); }
void ListInvoiceTypes(std::vector<std::string>& out) { FillLines(kInvoiceTypeRows, out); }
void ListPaymentTypes(std::vector<std::string>& out) { FillLines(kPaymentMethodRows, out); }
void ListIncomeClassificationTypes(std::vector<std::string>& out) { FillLines(kIncomeClassificationTypeRows, out); }
void ListExpenseClassificationTypes(std::vector<std::string>& out) {
  FillLines(kExpenseClassificationTypeRows, out);
}
void ListIncomeClassificationCategories(std::vector<std::string>& out) {
  FillLines(kIncomeClassificationCategoryRows, out);
}
void ListExpenseClassificationCategories(std::vector<std::string>& out) {
  FillLines(kExpenseClassificationCategoryRows, out);
}
void ListMeasurementUnits(std::vector<std::string>& out) { FillLines(kMeasurementUnitRows, out); }
void ListVatExemptionCategories(std::vector<std::string>& out) { FillLines(kVatExemptionCategoryRows, out); }
void ListWithheldPercentCategories(std::vector<std::string>& out) { FillLines(kWithholdingCategoryRows, out); }

// The order of the calls is the order of the lists in the page, which the tests check id by id.
// The transmission failure and import field lists are not written.
void WriteCodeDatalists(std::string& page) {
  WriteDatalist(page, "s_boolean", kYesNoRows);
  WriteDatalist(page, "s_country", kCountryRows);
  WriteDatalist(page, "s_invoiceType", kInvoiceTypeRows);
  // Currency rows keep their tabs; none has one.
  WriteDatalist(page, "s_currency", CurrencyRows(), false);
  WriteDatalist(page, "s_movePurpose", kMovePurposeRows);
  WriteDatalist(page, "s_specialInvoiceCategory", kSpecialInvoiceCategoryRows);
  WriteDatalist(page, "s_invoiceVariationType", kInvoiceVariationTypeRows);
  WriteDatalist(page, "s_paymentType", kPaymentMethodRows);
  WriteDatalist(page, "s_incomeClassificationType", kIncomeClassificationTypeRows);
  WriteDatalist(page, "s_expenseClassificationType", kExpenseClassificationTypeRows);
  WriteDatalist(page, "s_incomeClassificationCategory", kIncomeClassificationCategoryRows);
  WriteDatalist(page, "s_expenseClassificationCategory", kExpenseClassificationCategoryRows);
  WriteDatalist(page, "s_fuelCode", kFuelCodeRows);
  WriteDatalist(page, "s_measurementUnit", kMeasurementUnitRows);
  WriteDatalist(page, "s_invoiceDetailType", kInvoiceDetailTypeRows);
  WriteDatalist(page, "s_vatCategory", kVatCategoryRows);
  WriteDatalist(page, "s_vatExemptionCategory", kVatExemptionCategoryRows);
  WriteDatalist(page, "s_withheldPercentCategory", kWithholdingCategoryRows);
  WriteDatalist(page, "s_stampDutyPercentCategory", kStampDutyCategoryRows);
  WriteDatalist(page, "s_feesPercentCategory", kFeesCategoryRows);
  WriteDatalist(page, "s_otherTaxesPercentCategory", kOtherTaxesCategoryRows);
  WriteDatalist(page, "s_taxType", kTaxTypeRows);
}

// Members are initialised in declaration order, so currencyRows_ is constructed after the slots.
// The currency slot therefore starts as null and is set at the end of the body.
cOSTRELXML::cOSTRELXML()
    : country(kCountryRows),
      invoiceType(kInvoiceTypeRows),
      specialInvoiceCategory(kSpecialInvoiceCategoryRows),
      invoiceVariationType(kInvoiceVariationTypeRows),
      currency(nullptr),
      movePurpose(kMovePurposeRows),
      paymentType(kPaymentMethodRows),
      measurementUnit(kMeasurementUnitRows),
      invoiceDetailType(kInvoiceDetailTypeRows),
      vatCategory(kVatCategoryRows),
      vatExemptionCategory(kVatExemptionCategoryRows),
      withheldPercentCategory(kWithholdingCategoryRows),
      stampDutyPercentCategory(kStampDutyCategoryRows),
      feesPercentCategory(kFeesCategoryRows),
      otherTaxesPercentCategory(kOtherTaxesCategoryRows),
      taxType(kTaxTypeRows),
      incomeClassificationType(kIncomeClassificationTypeRows),
      incomeClassificationCategory(kIncomeClassificationCategoryRows),
      expenseClassificationType(kExpenseClassificationTypeRows),
      expenseClassificationCategory(kExpenseClassificationCategoryRows) {
  // The currency rows are built once for the process and never change, so pointing into them
  // is safe for the holder's whole life.
  const std::vector<std::string>& rows = CurrencyRows();
  // One extra place is for the null entry: 166 currencies need 167 pointers.
  currencyRows_.reserve(rows.size() + 1);
  for (const std::string& row : rows) currencyRows_.push_back(row.c_str());
  currencyRows_.push_back(nullptr);
  // Taken after the last push_back, since a growing vector may move its storage. The pointer
  // refers to this object's own vector, which is why the class must not be copied member by
  // member.
  currency = currencyRows_.data();
}

cOSTRELXML::~cOSTRELXML() = default;
