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
#include <chrono>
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

// ---- Document types ----

// The credit notes: documents that take back what another one gave, 5.1, 5.2 and 11.4 of sales, 13.31 and
// 14.31 of purchases [schema, the list's descriptions]. Their amounts are credits whatever sign a source
// writes them with, and totals subtract them.
bool IsCreditType(std::string_view type);
// The retail types: the receipts 11.1 and 11.2 and the retail credit note 11.4, which a source's retail
// receipts are summed into [system, after the CSV line intake].
bool IsRetailType(std::string_view type);
// A retail sale's receipt (a retail type that is no credit): the record carries no counterpart for it.
bool IsRetailSaleType(std::string_view type);

// ---- Dates ----

// The day in Greece (Europe/Athens) at a moment: the platform's "today", by which a document dated after
// today is refused, whatever the station's own zone. UTC+2, and UTC+3 from 01:00 UTC of the last Sunday of
// March to 01:00 UTC of the last Sunday of October.
std::chrono::sys_days DayInGreece(std::chrono::system_clock::time_point at);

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

// The platform's VAT categories that carry a rate, once: the rate in percent [schema, the list's
// descriptions], and for the rates a fiscal device's VAT slots carry, the device's table (1 the normal
// rates, 2 the reduced rates of the islands) and the slot (1 the super-reduced rate, 2 the reduced, 3 the
// normal one) [system, the devices' tables]. Categories 7 and 8 carry no VAT.
struct sVATRATE {
  int category;
  int percent;
  int table;  // 0: no device table holds it
  int slot;   // 0: no slot
};
const std::vector<sVATRATE>& PlatformVatRates();
// The rate of a category in percent; 0 for the categories without VAT (7, 8) and any other.
int PlatformVatPercent(int category);

// [system] The device tables (bits: 1 table 1, 2 table 2) a company's VAT class (0-4, labelled "O/K", "O/M",
// "O/O", "K/K", "M/M") selects, for its receipts and its invoices alike: its label's second letter, K table 1,
// M table 2, O both. A class outside 0-4 selects both.
int VatClassTables(int vatClass);

// A source that does not say how many amounts it rounded into one part of a document (its items, or the
// units of a VAT worked out per unit) is taken to have rounded at most this many.
constexpr int kMostRoundedAmounts = 100;

// Why a line's VAT (cents) is no VAT its category's rate gives its net (cents) by some rounding; empty
// when it is. [system] Neither the schema nor the published errors tie a line's VAT to its rate; the
// system holds what its sources give to the rate they state. Rounding leaves half a cent for each amount
// the source rounded, and a cent at least (the net and the VAT): a source that does not say how many took
// at most kMostRoundedAmounts, never more than its net has cents. A line that gives its quantity is taken
// too when its VAT is its unit price's VAT, rounded to the cent, times the quantity (a VAT worked out per
// unit), to the cent. A category without VAT (7, 8) takes a cent at most.
std::string VatPlausibilityFault(long long netCents, long long vatCents, int category, std::string_view quantity);

// One VAT slot of a document as a device or a CSV line writes it (slots 1-5: the super-reduced, reduced,
// normal and high rates and no VAT), its amounts in cents.
struct sSLOTVAT {
  int slot = 0;
  long long net = 0, vat = 0;
  int category = 0;  // set by SlotVatCategories
};
// [system] The categories of a document's slots: a slot is the source's statement of its rate, so a part
// keeps its slot's category, in the table the company's VAT class selects (VatClassTables; of both, the one
// whose rate some rounding of which gives the part's VAT, the nearer where both do); a part without VAT is
// category 7, one without net 8, and a part of slot 4 (a rate no longer applied) takes the category its
// amounts are nearest to. A part whose slot's rate does not give its VAT but another rate of the tables does,
// to the cent, takes that rate while no other part of the document is in its slot: sources that write a
// single rate's amounts in the first slot. Empty when some rounding of its category's rate gives every part
// its VAT (VatPlausibilityFault); else why the first one's is not.
std::string SlotVatCategories(std::vector<sSLOTVAT>& parts, int vatClass);

// Whether an invoice of the type needs its counterpart: the platform registers no invoice of the 1.x types
// without one [errors 204].
bool TypeNeedsCounterpart(std::string_view invoiceType);
// Whether a document in the currency needs its exchange rate to EUR: every currency but EUR, for any type
// but a delivery's, which names no currency [errors 204, 211].
bool CurrencyNeedsExchangeRate(std::string_view currency, std::string_view invoiceType);
// Whether a branch (the issuer's, the counterpart's, a delivery's) is one the platform takes [schema xs:int]:
// a whole number from 0 to 2147483647.
bool IsPlatformBranch(std::string_view text);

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
// Whether the schema writes the list's codes as numbers (xs:int), not as texts.
bool IsPlatformNumberCode(ePLATFORMCODE list);
// The schema's name of an element that records stored earlier under another spelling ("shipID": "shipId");
// empty for any other name. The rule book reads the old spelling as its element, the builder writes it as
// the schema's.
std::string_view PlatformSpellingOf(std::string_view oldName);

// Why a value, as written, is not one the schema takes for the element, for a reason after its name; empty
// when it takes it. Texts are measured and string codes compared as written, blanks included; numbers,
// codes of numbers, dates, times, marks and truth values are read without the blanks around them, as the
// schema reads them. An empty value is taken only as a text.
std::string PlatformElementFault(const sPLATFORMELEMENT& element, std::string_view value);

// Why a value of the kind is not one the platform takes, for a reason after its name ("is not a mark");
// empty when it takes it. An empty value is taken only as a text [schema].
std::string PlatformValueFault(ePLATFORMVALUE kind, ePLATFORMCODE list, std::string_view value);

// Whether the property at the path (as a record holds it: "counterpart/country", "invoiceHeader/currency",
// "invoiceDetails.2/vatCategory", ".../N1:classificationType", "paymentMethods/paymentMethodDetails.1/type")
// holds a code of the platform's lists. [schema] Those lists are enumerations of strings, whose blanks
// count: "GR " is no country. Blanks around a code a source wrote are no part of it, and go before the
// document is stored (TrimPlatformCodes); a document that still holds one is refused (DocumentFaults).
bool IsPlatformCodePath(std::string_view path);
void TrimPlatformCodes(PropertyMap& props);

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
// payments and the totals, the summary's classifications against the lines' by type and category, and
// elements written empty. Empty when it would take it. The check of a
// document the system builds (a device's or a CSV line's, a client's 101, a retail summary) before it is
// stored, and of a correction a person makes to a record.
std::vector<sDOCUMENTFAULT> DocumentFaults(const PropertyMap& props);
// The first of them in English; empty when there is none.
std::string DocumentFault(const PropertyMap& props);
