#pragma once
// The platform's rules, stated once: what the tax platform takes in an invoice document, each rule with its
// source. Three users read it and keep no copy of their own:
//   - the intakes (submission_checks.h): a client's document is refused only for what the platform refuses;
//     a received (purchase) document only for what storing it needs;
//   - the check of every document the system builds or corrects, before it is stored (DocumentFaults);
//   - the stand-ins of the platform and the provider in tests/peers/.
// Sources, as each rule names them:
//   [schema]  the platform's XML schema of the invoice document: its elements, their order and occurrences,
//             their types (xs:long, xs:time, the amounts' digits) and its code lists and ranges;
//   [errors]  the platform's published list of the errors it refuses a document for: sums of the lines
//             against the totals (207-210), the gross value against the totals (203), a line of VAT
//             category 7 without its exemption (217), a field mandatory (204) or forbidden (205) "for this
//             invoice type", an exchange rate above 0 (211);
//   [system]  a rule of this system's own; it holds the documents the system builds, never a client's alone.
// Everything here is constant or built once: any thread may call it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_model.h"

// ---- Codes ----

// The platform's code lists and ranges. [schema] The lists are those of records/code_lists.h (the schema's
// enumerations); movePurpose and specialInvoiceCategory, whose pick lists hold the rows with a description,
// are the schema's ranges (1-20 and 1-13), and so are the codes that have no pick list (recType 1-7,
// reverseDeliveryNotePurpose 1-5, an other correlated entity's type 1-6, transmissionFailure 1-4,
// invoiceDeliveryStatus 1-7, a classification document's transactionMode 1-2 and classificationPostMode 0-1).
enum class ePLATFORMCODE {
  InvoiceType,
  Country,
  Currency,
  PaymentMethod,
  VatCategory,
  VatExemption,
  IncomeClassificationType,
  IncomeClassificationCategory,
  ExpenseClassificationType,
  ExpenseClassificationCategory,
  MeasurementUnit,
  FuelCode,
  InvoiceDetailType,
  MovePurpose,
  SpecialInvoiceCategory,
  InvoiceVariationType,
  WithheldCategory,
  StampDutyCategory,
  FeesCategory,
  OtherTaxesCategory,
  TaxType,  // taxesTotals' taxType
  RecType,
  ReverseDeliveryNotePurpose,
  EntityType,  // otherCorrelatedEntities' type
  TransmissionFailure,
  InvoiceDeliveryStatus,
  TransactionMode,
  ClassificationPostMode,
};
// Whether the code (as written, no blanks around it) is one of the list.
bool IsPlatformCode(ePLATFORMCODE list, std::string_view code);

// ---- Values ----

// A mark of the platform (correlatedInvoices, multipleConnectedMarks, a mark to cancel). [schema] xs:long: its
// digits, without a sign, up to 9223372036854775807.
bool IsPlatformMark(std::string_view text);
// [schema] xs:boolean: true, false, 1 or 0.
bool IsPlatformBoolean(std::string_view text);
// [schema] xs:date: YYYY-MM-DD, a day of the calendar from year 1, with a zone (Z, +hh:mm, -hh:mm) or not.
bool IsPlatformDate(std::string_view text);
// [system] A date as the system keeps and compares it (an issue date): YYYY-MM-DD alone, a day of the calendar.
bool IsPlatformDay(std::string_view text);
// [schema] xs:time: hh:mm:ss, with fractions of a second and a zone (Z, +hh:mm, -hh:mm) or not; 24:00:00 is
// the end of the day.
bool IsPlatformTime(std::string_view text);

// An amount as the platform writes it [schema]: digits, at most two decimals after a point other than zeros
// ("12.400" is 12.40), no sign, at most 13 whole digits (15 in all); in cents. None for anything else.
std::optional<long long> PlatformAmountCents(std::string_view text);

// ---- VAT ----

// The rate of a VAT category in percent: 24, 13, 6, 17, 9, 4, 3 and 4 for categories 1-6, 9 and 10 [schema,
// the list's descriptions]; 0 for the categories without VAT (7, 8) and any other.
int PlatformVatPercent(int category);

// Why a line's VAT (cents) is no plausible VAT of its category on its net (cents); empty when it is.
// [system] Neither the schema nor the published errors tie a line's VAT to its rate: this bound only catches
// a line put under the wrong category, and every way of rounding passes it. A line is plausible when its VAT
// is within the rounding of its parts of the rate of its net (half a cent for each unit of its quantity, a
// cent at least, so that a VAT worked out per unit and multiplied passes), or when its rate lies
// between the midpoints the system's own guess of a category from its amounts uses (fiscal_vocab.h: table 1
// 24/13/6, table 2 17/9/4), so that a line that sums many rounded parts passes. quantity
// is the line's quantity as written, empty when it has none. A category without VAT (7, 8) is held to the
// rounding alone.
std::string VatPlausibilityFault(long long netCents, long long vatCents, int category, std::string_view quantity);

// ---- Payments ----

// Whether a document of the type carries payment methods, and whether it must. The schema makes
// paymentMethods optional (minOccurs 0) for every type; the published errors name no type for which it is
// mandatory (204 is stated by field and type elsewhere, and no such statement for paymentMethods is known
// here). So no type must carry one: a document whose source names no payment method is built without
// paymentMethods, never with a payment of no method. A delivery document (9.1-9.3, 10.1, 10.2) carries no
// value, and the system builds no payments for it [system, after the record insertion's own build].
struct sTYPEPAYMENTS {
  bool carries = false;   // the builder writes the payment methods its source names
  bool required = false;  // a document of the type without one is refused
};
sTYPEPAYMENTS PaymentsOfType(std::string_view invoiceType);

// ---- Elements of the invoice ----

// How the value of an element is judged [schema].
enum class ePLATFORMVALUE {
  Text,      // xs:string, of the length records/platform_texts.h gives; the only kind an empty element holds
  Code,      // a code of `list`
  Boolean,
  Date,
  Time,
  Mark,
  Rate,      // the exchange rate: above 0, at most 50000, at most five decimals by value
  Amount,    // at most 13 whole digits and two decimals, no sign
  Quantity,  // a decimal above 0, of any decimals
  Count,     // xs:int without a sign: 0 to 2147483647
  Parts,     // an element of elements, of its `part`
  Ordinal,   // xs:int from 1: a line's number
  Byte,      // xs:byte without a sign: 0 to 127
};

// The parts of the platform's documents [schema]: the invoice and the parts below it, and the income and
// expense classification documents of a registered invoice with theirs.
enum class ePLATFORMPART {
  Invoice,
  Party,               // issuer, counterpart, an other correlated entity's entityData
  Address,             // a party's address, a delivery note's loading and delivery addresses
  Header,              // invoiceHeader
  CorrelatedEntity,    // otherCorrelatedEntities
  DeliveryNoteHeader,  // otherDeliveryNoteHeader
  PaymentMethods,
  Payment,             // paymentMethodDetails
  ProvidersSignature,
  EcrToken,
  Line,                // invoiceDetails
  Dienergia,
  IncomeClassification,
  ExpenseClassification,
  TaxesTotals,
  Tax,                 // taxesTotals' taxes
  Summary,             // invoiceSummary
  IncomeClassificationDocument,   // incomeInvoiceClassification
  IncomeClassificationLine,       // invoicesIncomeClassificationDetails
  ExpenseClassificationDocument,  // expensesInvoiceClassification
  ExpenseClassificationLine,      // invoicesExpensesClassificationDetails
  Unstated,  // the schema's, but what it holds is not stated here: taken as it stands
};

// One element of a part, as the schema states it. A part's elements are in the schema's order.
struct sPLATFORMELEMENT {
  const char* name;
  ePLATFORMVALUE kind;
  ePLATFORMCODE list = ePLATFORMCODE::InvoiceType;  // for kind Code
  bool repeats = false;                             // the schema lets it occur more than once
  bool required = false;                            // it occurs at least once
  std::size_t length = 0;                           // a text's most characters; 0: any
  bool exact = false;                               // a text of exactly `length` characters
  ePLATFORMPART part = ePLATFORMPART::Unstated;     // for kind Parts
  int choice = 0;  // elements of one choice (the same number above 0): one of them, never two
};
// The elements of a part, in the schema's order; the element of that name (without a prefix), or null when
// the part has none.
const std::vector<sPLATFORMELEMENT>& PlatformPartElements(ePLATFORMPART part);
const sPLATFORMELEMENT* PlatformPartElement(ePLATFORMPART part, std::string_view name);
const std::vector<sPLATFORMELEMENT>& PlatformHeaderElements();
const std::vector<sPLATFORMELEMENT>& PlatformLineElements();
const sPLATFORMELEMENT* PlatformHeaderElement(std::string_view name);
const sPLATFORMELEMENT* PlatformLineElement(std::string_view name);
// The element at a path below the invoice, its parts by name without repetition numbers or prefixes
// ("invoiceHeader/series", "invoiceDetails.2/incomeClassification.1/N1:amount"); null when the invoice has
// none there.
const sPLATFORMELEMENT* PlatformElementAt(std::string_view path);

// Why a value, as written, is not one the schema takes for the element, for a reason after its name; empty
// when it takes it. Texts are measured and string codes compared as written, blanks included; numbers,
// codes of numbers, dates, times, marks and truth values are read without the blanks around them, as the
// schema reads them. An empty value is taken only as a text.
std::string PlatformElementFault(const sPLATFORMELEMENT& element, std::string_view value);

// Why a value of the kind is not one the platform takes, for a reason after its name ("is not a mark");
// empty when it takes it. An empty value is taken only as a text [schema].
std::string PlatformValueFault(ePLATFORMVALUE kind, ePLATFORMCODE list, std::string_view value);

// Whether an element is the system's own, which travels in the stored document and never reaches the
// platform (print and mail data, the provider's codes and messages, the card terminal's data).
bool IsSystemsOwnElement(std::string_view name);

// ---- Whole documents ----

// One reason the platform would refuse a document, in English for the log and in Greek for a person.
struct sDOCUMENTFAULT {
  std::string english;
  std::string greek;
};

// Every reason the platform would refuse an invoice document of these properties (as a record holds them:
// "invoiceDetails.N/...", "paymentMethods/paymentMethodDetails.N/...", "invoiceSummary/..."): its type and
// dates, each line's amounts, VAT category, VAT, exemption and classifications, the header's values, the
// payments and the totals, and elements written empty. Empty when it would take it. The check of a
// document the system builds (a device's or a CSV line's, a client's 101, a retail summary) before it is
// stored, and of a correction a person makes to a record.
std::vector<sDOCUMENTFAULT> DocumentFaults(const PropertyMap& props);
// The first of them in English; empty when there is none.
std::string DocumentFault(const PropertyMap& props);
