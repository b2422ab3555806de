#pragma once
// The tax platform's code lists (invoice types, VAT categories, classifications, countries,
// currencies ...) and the system's yes/no and import-field lists. Each list is a constant array
// of rows "code description" ended by a null entry; the accessors turn rows into pick-list pairs
// or text lines, and WriteCodeDatalists writes them as HTML datalists for the editor's pages.
// The platform's lists hold exactly the codes its schema takes (tools/gen_code_lists.py says where
// that differs from newer lists), so that a code of them is one the platform registers.
// Everything here is constant or built once, so any thread may read it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A code-table row as a pair {key; description}.
struct cIKEYDESC {
  std::string key;
  std::string desc;

  cIKEYDESC() = default;
  cIKEYDESC(std::string key, std::string desc) : key(std::move(key)), desc(std::move(desc)) {}

  // Sets the pair from a row: tabs become blanks; the key is the text before the first blank,
  // the description the rest trimmed of blanks; without a blank the key is the whole row.
  void Parse(std::string_view row);

  bool operator==(const cIKEYDESC&) const = default;
};

// A code list: rows ended by a null entry.
using tCODELIST = const char* const*;

// The number of rows before the null entry (0 for a null list).
size_t CountTableRows(tCODELIST list);

// Vector accessors: clear the vector, then append one parsed pair per row in list order.
void GetCountries(std::vector<cIKEYDESC>& out);
void GetInvoiceTypes(std::vector<cIKEYDESC>& out);
void GetMovePurposes(std::vector<cIKEYDESC>& out);
void GetSpecialInvoiceCategories(std::vector<cIKEYDESC>& out);
void GetInvoiceVariationTypes(std::vector<cIKEYDESC>& out);
void GetPaymentTypes(std::vector<cIKEYDESC>& out);
void GetIncomeClassificationTypes(std::vector<cIKEYDESC>& out);
void GetExpenseClassificationTypes(std::vector<cIKEYDESC>& out);
void GetIncomeClassificationCategories(std::vector<cIKEYDESC>& out);
void GetExpenseClassificationCategories(std::vector<cIKEYDESC>& out);
void GetFuelCodes(std::vector<cIKEYDESC>& out);
void GetMeasurementUnits(std::vector<cIKEYDESC>& out);
void GetInvoiceDetailTypes(std::vector<cIKEYDESC>& out);
void GetVatCategories(std::vector<cIKEYDESC>& out);
void GetVatExemptionCategories(std::vector<cIKEYDESC>& out);
void GetWithheldPercentCategories(std::vector<cIKEYDESC>& out);
void GetWithheldPercentCategoriesEx(std::vector<cIKEYDESC>& out);
void GetStampDutyCategories(std::vector<cIKEYDESC>& out);
void GetFeesCategories(std::vector<cIKEYDESC>& out);
void GetOtherTaxesCategories(std::vector<cIKEYDESC>& out);
void GetTaxTypes(std::vector<cIKEYDESC>& out);
void GetTransmissionFailureTypes(std::vector<cIKEYDESC>& out);
void GetImportFieldNames(std::vector<cIKEYDESC>& out);

// Appends {code, name} per currency without clearing the vector; the name is not trimmed.
void GetCurrencies(std::vector<cIKEYDESC>& out);

// String-list accessors: clear the list, then append every row text unchanged.
void ListCountries(std::vector<std::string>& out);
void ListInvoiceTypes(std::vector<std::string>& out);
void ListPaymentTypes(std::vector<std::string>& out);
void ListIncomeClassificationTypes(std::vector<std::string>& out);
void ListExpenseClassificationTypes(std::vector<std::string>& out);
void ListIncomeClassificationCategories(std::vector<std::string>& out);
void ListExpenseClassificationCategories(std::vector<std::string>& out);
void ListMeasurementUnits(std::vector<std::string>& out);
void ListVatExemptionCategories(std::vector<std::string>& out);
void ListWithheldPercentCategories(std::vector<std::string>& out);


// Appends one HTML datalist per list (s_boolean, s_country ... s_taxType), without blanks or
// line ends between tags; each option's value is the row text, tabs as blanks, XML-escaped.
void WriteCodeDatalists(std::string& page);

// The process-wide holder of the code lists that the record tree shows beside coded values; one
// slot per XML element name. All slots but currency refer to the fixed lists; the currency slot
// is an array over the currency rows, built by the constructor.
class cOSTRELXML {
 public:
  cOSTRELXML();
  ~cOSTRELXML();
  cOSTRELXML(const cOSTRELXML&) = delete;
  cOSTRELXML& operator=(const cOSTRELXML&) = delete;

  tCODELIST country;
  tCODELIST invoiceType;
  tCODELIST specialInvoiceCategory;
  tCODELIST invoiceVariationType;
  tCODELIST currency;
  tCODELIST movePurpose;
  tCODELIST paymentType;
  tCODELIST measurementUnit;
  tCODELIST invoiceDetailType;
  tCODELIST vatCategory;
  tCODELIST vatExemptionCategory;
  tCODELIST withheldPercentCategory;
  tCODELIST stampDutyPercentCategory;
  tCODELIST feesPercentCategory;
  tCODELIST otherTaxesPercentCategory;
  tCODELIST taxType;
  tCODELIST incomeClassificationType;
  tCODELIST incomeClassificationCategory;
  tCODELIST expenseClassificationType;
  tCODELIST expenseClassificationCategory;

 private:
  std::vector<const char*> currencyRows_;
};
