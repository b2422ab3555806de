/*
 * Decides whether a document, held as a map of element paths to texts, meets the platform's rules,
 * and words what is wrong in English and Greek. Two sets of tables, built on first use, carry the
 * rules: lists of codes, read by the value checks, and the elements of each part, read by the
 * walks along a path. DocumentFaults sorts a record's paths into header, lines, payments, taxes
 * and summary, walks the rest through the element tables, and then compares sums in whole cents.
 * Faults gather in one collector, so a bad value does not end the judging. Other functions here
 * choose VAT categories for amounts and answer questions about single types, days, times and
 * marks.
 */
#include "records/platform_rules.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "foundation/string_helpers.h"
#include "platform/case_fold.h"
#include "records/code_lists.h"
#include "records/intake_context.h"
#include "records/written_amount.h"

namespace {

// ---- Codes ----

using tCODEGETTER = void (*)(std::vector<cIKEYDESC>&);

using tCODES = std::set<std::string, std::less<>>;

// Lets the getter fill its rows and keeps their keys alone. A key listed twice counts once, as the
// result is a set.
tCODES CodesOf(tCODEGETTER get) {
  std::vector<cIKEYDESC> rows;
  get(rows);
  tCODES codes;
  for (cIKEYDESC& row : rows) codes.insert(std::move(row.key));
  return codes;
}

// Both ends belong to the range: Range(0, 1) gives "0" and "1". The codes are texts without
// leading zeros, so "01" is not found in such a list.
tCODES Range(int first, int last) {
  tCODES codes;
  for (int n = first; n <= last; ++n) codes.insert(std::to_string(n));
  return codes;
}

// Every list once, before any thread reads it; the lists are constant.
const std::map<ePLATFORMCODE, tCODES>& Lists() {
  // The language runs this initializer once, even when several threads arrive together. The map is
  // not changed afterwards, which IsPlatformCode needs because it keeps pointers to the sets
  // inside it.
  static const std::map<ePLATFORMCODE, tCODES> lists = [] {
    std::map<ePLATFORMCODE, tCODES> made;
    made[ePLATFORMCODE::InvoiceType] = CodesOf(GetInvoiceTypes);
    made[ePLATFORMCODE::Country] = CodesOf(GetCountries);
    std::vector<cIKEYDESC> currencies;
    GetCurrencies(currencies);
    // The entry is made by the first insert, so an empty list of currencies would leave no entry
    // at all; the CodesOf lines make theirs even when empty.
    for (const cIKEYDESC& c : currencies) made[ePLATFORMCODE::Currency].insert(c.key);
    made[ePLATFORMCODE::PaymentMethod] = CodesOf(GetPaymentTypes);
    made[ePLATFORMCODE::VatCategory] = CodesOf(GetVatCategories);
    made[ePLATFORMCODE::VatExemption] = CodesOf(GetVatExemptionCategories);
    made[ePLATFORMCODE::IncomeClassificationType] = CodesOf(GetIncomeClassificationTypes);
    made[ePLATFORMCODE::IncomeClassificationCategory] = CodesOf(GetIncomeClassificationCategories);
    made[ePLATFORMCODE::ExpenseClassificationType] = CodesOf(GetExpenseClassificationTypes);
    made[ePLATFORMCODE::ExpenseClassificationCategory] = CodesOf(GetExpenseClassificationCategories);
    made[ePLATFORMCODE::MeasurementUnit] = CodesOf(GetMeasurementUnits);
    made[ePLATFORMCODE::FuelCode] = CodesOf(GetFuelCodes);
    made[ePLATFORMCODE::InvoiceDetailType] = CodesOf(GetInvoiceDetailTypes);
    // The schema's ranges: the pick lists hold only the codes that have a description.
    made[ePLATFORMCODE::MovePurpose] = Range(1, 20);
    made[ePLATFORMCODE::SpecialInvoiceCategory] = Range(1, 13);
    made[ePLATFORMCODE::InvoiceVariationType] = CodesOf(GetInvoiceVariationTypes);
    made[ePLATFORMCODE::WithheldCategory] = CodesOf(GetWithheldPercentCategories);
    made[ePLATFORMCODE::StampDutyCategory] = CodesOf(GetStampDutyCategories);
    made[ePLATFORMCODE::FeesCategory] = CodesOf(GetFeesCategories);
    made[ePLATFORMCODE::OtherTaxesCategory] = CodesOf(GetOtherTaxesCategories);
    made[ePLATFORMCODE::TaxType] = CodesOf(GetTaxTypes);
    made[ePLATFORMCODE::RecType] = Range(1, 7);
    made[ePLATFORMCODE::ReverseDeliveryNotePurpose] = Range(1, 5);
    made[ePLATFORMCODE::EntityType] = Range(1, 6);
    made[ePLATFORMCODE::TransmissionFailure] = Range(1, 4);
    made[ePLATFORMCODE::InvoiceDeliveryStatus] = Range(1, 7);
    made[ePLATFORMCODE::TransactionMode] = Range(1, 2);
    made[ePLATFORMCODE::ClassificationPostMode] = Range(0, 1);
    return made;
  }();
  return lists;
}

// An empty text is not digits, so a caller that passes this test has at least one. Signs, blanks
// and points fail.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads without any check: the caller must first have made sure that the positions exist and hold
// digits. DigitsAt("2024-03-05", 5, 2) is 3.
int DigitsAt(std::string_view text, std::size_t at, std::size_t count) {
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

// ---- Values ----

// The greatest xs:int.
constexpr long long kIntMax = 2147483647;

// Digits without a sign whose value lies from low to high ("007" is 7, as the schema reads it).
bool WholeWithin(std::string_view text, long long low, long long high) {
  if (!AllDigits(text)) return false;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // The leading zeros are gone by now, so the length tells the size. Eighteen digits fit a long
  // long, which keeps the sum below from overflowing, and a longer number is above the limits used
  // here in any case.
  if (text.size() > 18) return false;
  long long n = 0;
  for (const char c : text) n = n * 10 + (c - '0');
  return n >= low && n <= high;
}

// A decimal above 0 of any number of decimals [schema: quantities].
bool IsQuantity(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Either side of the point may be empty, but not both: ".5" and "5." pass, "." does not. The
  // whole part is limited to 15 characters with its leading zeros counted.
  if ((whole.empty() && fraction.empty()) || (!whole.empty() && !AllDigits(whole)) ||
      (point != std::string_view::npos && !fraction.empty() && !AllDigits(fraction)) || whole.size() > 15)
    return false;
  // The value is above 0 when any digit on either side is not 0, so "0.001" passes and "0.000"
  // does not, without converting to a number.
  return whole.find_first_not_of('0') != std::string_view::npos ||
         fraction.find_first_not_of('0') != std::string_view::npos;
}

// Why a rate to EUR is not one the platform takes [errors 211, schema]: a decimal above 0 and at most 50000, of
// at most five decimals counted by its value ("1.0850000" is 1.085).
enum class eRATEFAULT { None, NotRate, Decimals, Zero, Above };
eRATEFAULT RateFault(std::string_view text) {
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || (!whole.empty() && !AllDigits(whole)) ||
      (point != std::string_view::npos && !fraction.empty() && !AllDigits(fraction)))
    return eRATEFAULT::NotRate;
  // ".5" is read as "0.5", so that the comparisons below have a whole part to look at.
  if (whole.empty()) whole = "0";
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // Judged before the zero and the limit, so "0.000001" is reported for its decimals and not as a
  // rate of 0.
  if (fraction.size() > 5) return eRATEFAULT::Decimals;
  if (whole == "0" && fraction.empty()) return eRATEFAULT::Zero;
  // Texts of digits with equal length compare as their numbers do. "50000" and "50000.00" pass,
  // the zeros having been stripped above; "50000.5" and "50001" are above the limit.
  if (whole.size() > 5 || (whole.size() == 5 && (whole > "50000" || (whole == "50000" && !fraction.empty()))))
    return eRATEFAULT::Above;
  return eRATEFAULT::None;
}

// What is wrong with a value, in both languages.
struct sREASON {
  // Each text continues a sentence that begins with the element's name and value. The two are
  // filled together, so an empty English text stands for no fault in either language.
  std::string english, greek;
  bool empty() const { return english.empty(); }
};

// The list matters for the Code kind alone. The value is judged as passed in, blanks included; a
// caller that wants them ignored collapses it first, as ElementReason does.
sREASON ValueReason(ePLATFORMVALUE kind, ePLATFORMCODE list, std::string_view value) {
  if (kind == ePLATFORMVALUE::Text || kind == ePLATFORMVALUE::Parts) return {};
  // Comes before the kinds so that an absent value is called empty, and not a wrong date or a code
  // outside its list.
  if (value.empty()) return {"is empty", "είναι κενό"};
  switch (kind) {
    case ePLATFORMVALUE::Code:
      if (IsPlatformCode(list, value)) return {};
      return {"is not in the platform's list", "δεν είναι στη λίστα της πλατφόρμας"};
    case ePLATFORMVALUE::Boolean:
      if (IsPlatformBoolean(value)) return {};
      return {"is not true or false", "δεν είναι true ή false"};
    case ePLATFORMVALUE::Date:
      if (IsPlatformDate(value)) return {};
      return {"is not a date (YYYY-MM-DD)", "δεν είναι ημερομηνία (ΕΕΕΕ-ΜΜ-ΗΗ)"};
    case ePLATFORMVALUE::Time:
      if (IsPlatformTime(value)) return {};
      return {"is not a time of day (hh:mm:ss)", "δεν είναι ώρα της ημέρας (ωω:λλ:δδ)"};
    case ePLATFORMVALUE::Mark:
      if (IsPlatformMark(value)) return {};
      return {"is not a mark", "δεν είναι MARK της πλατφόρμας"};
    case ePLATFORMVALUE::Rate:
      switch (RateFault(value)) {
        case eRATEFAULT::None: return {};
        case eRATEFAULT::NotRate: return {"is not a rate", "δεν είναι ισοτιμία"};
        case eRATEFAULT::Decimals: return {"has more than 5 decimals", "έχει περισσότερα από 5 δεκαδικά"};
        case eRATEFAULT::Zero: return {"is not a rate above 0", "δεν είναι ισοτιμία πάνω από 0"};
        case eRATEFAULT::Above:
          return {"is above 50000, the highest rate the platform takes",
                  "είναι πάνω από 50000, τη μεγαλύτερη ισοτιμία που δέχεται η πλατφόρμα"};
      }
      return {};
    case ePLATFORMVALUE::Amount:
      if (PlatformAmountCents(value)) return {};
      return {"is not an amount of at most " + std::to_string(kStoredWholeDigits) + " whole digits and 2 decimals",
              "δεν είναι ποσό με έως " + std::to_string(kStoredWholeDigits) + " ακέραια ψηφία και 2 δεκαδικά"};
    case ePLATFORMVALUE::Quantity:
      if (IsQuantity(value)) return {};
      return {"is not a quantity above 0", "δεν είναι ποσότητα πάνω από 0"};
    case ePLATFORMVALUE::Count:
      if (WholeWithin(value, 0, kIntMax)) return {};
      return {"is not a whole number of at most " + std::to_string(kIntMax),
              "δεν είναι ακέραιος αριθμός έως " + std::to_string(kIntMax)};
    // Differs from Count in its lower end: 0 is a valid count or branch, but not a valid line
    // number.
    case ePLATFORMVALUE::Ordinal:
      if (WholeWithin(value, 1, kIntMax)) return {};
      return {"is not a whole number from 1 to " + std::to_string(kIntMax),
              "δεν είναι ακέραιος αριθμός από 1 έως " + std::to_string(kIntMax)};
    // WholeWithin takes no sign, so of the range of a signed byte the part from 0 to 127 is
    // accepted.
    case ePLATFORMVALUE::Byte:
      if (WholeWithin(value, 0, 127)) return {};
      return {"is not a whole number of at most 127", "δεν είναι ακέραιος αριθμός έως 127"};
    case ePLATFORMVALUE::Text:
    case ePLATFORMVALUE::Parts: break;
  }
  return {};
}

// The codes the schema lists as texts, whose blanks are part of them; every other code is a number.
bool IsTextCode(ePLATFORMCODE list) {
  switch (list) {
    case ePLATFORMCODE::InvoiceType:
    case ePLATFORMCODE::Country:
    case ePLATFORMCODE::Currency:
    case ePLATFORMCODE::IncomeClassificationType:
    case ePLATFORMCODE::IncomeClassificationCategory:
    case ePLATFORMCODE::ExpenseClassificationType:
    case ePLATFORMCODE::ExpenseClassificationCategory: return true;
    // A list not named above is taken for numbers, so ElementReason drops the blanks around its
    // codes before looking them up.
    default: return false;
  }
}

// Counts the bytes that begin a character: in UTF-8 the further bytes of one have the top bits 10.
// "Οδός" takes 8 bytes and counts 4, so the length limits treat Greek and Latin texts alike.
std::size_t Utf8Chars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// The schema's whitespace rule for every type but a string: the blanks around a value are no part of it.
std::string_view Collapsed(std::string_view text) {
  // The result is a view into the same text and lives no longer than it. A text of blanks alone
  // becomes empty, and ValueReason then reports it as such; blanks inside a value stay.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

sREASON ElementReason(const sPLATFORMELEMENT& e, std::string_view value) {
  if (e.kind == ePLATFORMVALUE::Parts) return {};
  if (e.kind == ePLATFORMVALUE::Text) {
    // A length of 0 in the element tables means that the schema sets no limit that is checked
    // here.
    if (e.length == 0) return {};
    const std::size_t chars = Utf8Chars(value);
    // An exact length also refuses an empty text: SessionNumber needs 6 characters and "" has 0.
    // With a greatest length, an empty text passes.
    if (e.exact ? chars == e.length : chars <= e.length) return {};
    const std::string n = std::to_string(e.length);
    if (e.exact) return {"is not of " + n + " characters", "δεν έχει " + n + " χαρακτήρες"};
    return {"is longer than " + n + " characters", "έχει περισσότερους από " + n + " χαρακτήρες"};
  }
  // " EUR" is looked up with its blank and refused, while " 7" for a VAT category is looked up as
  // "7".
  const bool asWritten = e.kind == ePLATFORMVALUE::Code && IsTextCode(e.list);
  return ValueReason(e.kind, e.list, asWritten ? value : Collapsed(value));
}

// ---- Elements ----

using V = ePLATFORMVALUE;
using C = ePLATFORMCODE;
using P = ePLATFORMPART;

// Every part's elements in the schema's order, by part; built on first use: the stand-ins read them while
// their own tables are made.
const std::vector<std::vector<sPLATFORMELEMENT>>& PartTables() {
  static const std::vector<std::vector<sPLATFORMELEMENT>> parts = [] {
    // The vector has one place for each number up to Unstated, so that enumerator must stay the
    // highest. Its own place stays empty, because the walks stop at such a part.
    std::vector<std::vector<sPLATFORMELEMENT>> made(static_cast<std::size_t>(P::Unstated) + 1);
    const auto part = [&](P p) -> std::vector<sPLATFORMELEMENT>& { return made[static_cast<std::size_t>(p)]; };
    // The marks for required here are not what JudgeRequired acts on, as it sees only the parts
    // below the invoice. DocumentFaults itself asks for the lines, the type, the date and the
    // totals.
    part(P::Invoice) = {
        {.name = "uid", .kind = V::Text},
        {.name = "mark", .kind = V::Mark},
        {.name = "cancelledByMark", .kind = V::Mark},
        {.name = "authenticationCode", .kind = V::Text},
        {.name = "transmissionFailure", .kind = V::Code, .list = C::TransmissionFailure},
        {.name = "issuer", .kind = V::Parts, .part = P::Party},
        {.name = "counterpart", .kind = V::Parts, .part = P::Party},
        {.name = "invoiceHeader", .kind = V::Parts, .required = true, .part = P::Header},
        {.name = "paymentMethods", .kind = V::Parts, .part = P::PaymentMethods},
        {.name = "invoiceDetails", .kind = V::Parts, .repeats = true, .required = true, .part = P::Line},
        {.name = "taxesTotals", .kind = V::Parts, .part = P::TaxesTotals},
        {.name = "invoiceSummary", .kind = V::Parts, .required = true, .part = P::Summary},
        {.name = "qrCodeUrl", .kind = V::Text},
        // The delivery's further elements; otherTransportDetails is not among the schema's.
        {.name = "invoiceDeliveryStatus", .kind = V::Code, .list = C::InvoiceDeliveryStatus},
        {.name = "downloadingInvoiceUrl", .kind = V::Text},
        {.name = "packingsDeclarations", .kind = V::Parts, .part = P::Unstated},
        {.name = "deliveryLifecycle", .kind = V::Parts, .part = P::Unstated},
    };
    // One table serves the issuer, the counterpart and the entityData of a correlated entity, so a
    // change here changes the judging of all three.
    part(P::Party) = {
        {.name = "vatNumber", .kind = V::Text, .required = true, .length = 30},
        {.name = "country", .kind = V::Code, .list = C::Country, .required = true},
        {.name = "branch", .kind = V::Count, .required = true},
        {.name = "name", .kind = V::Text, .length = 200},
        {.name = "address", .kind = V::Parts, .part = P::Address},
        {.name = "documentIdNo", .kind = V::Text, .length = 100},
        {.name = "supplyAccountNo", .kind = V::Text, .length = 100},
        {.name = "countryDocumentId", .kind = V::Code, .list = C::Country},
    };
    // JudgeRequired passes over addresses, so a lacking postalCode or city gives no fault,
    // although both are marked as required.
    part(P::Address) = {
        {.name = "street", .kind = V::Text, .length = 150},
        {.name = "number", .kind = V::Text},
        {.name = "postalCode", .kind = V::Text, .required = true},
        {.name = "city", .kind = V::Text, .required = true, .length = 150},
    };
    // Three of these elements may occur again, which in a record is written with a number, as in
    // "correlatedInvoices.2": correlatedInvoices, otherCorrelatedEntities and
    // multipleConnectedMarks.
    part(P::Header) = {
        {.name = "series", .kind = V::Text, .required = true, .length = 50},
        {.name = "aa", .kind = V::Text, .required = true, .length = 50},
        {.name = "issueDate", .kind = V::Date, .required = true},
        {.name = "invoiceType", .kind = V::Code, .list = C::InvoiceType, .required = true},
        {.name = "vatPaymentSuspension", .kind = V::Boolean},
        {.name = "currency", .kind = V::Code, .list = C::Currency},
        {.name = "exchangeRate", .kind = V::Rate},
        {.name = "correlatedInvoices", .kind = V::Mark, .repeats = true},
        {.name = "selfPricing", .kind = V::Boolean},
        {.name = "dispatchDate", .kind = V::Date},
        {.name = "dispatchTime", .kind = V::Time},
        {.name = "vehicleNumber", .kind = V::Text, .length = 150},
        {.name = "movePurpose", .kind = V::Code, .list = C::MovePurpose},
        {.name = "fuelInvoice", .kind = V::Boolean},
        {.name = "specialInvoiceCategory", .kind = V::Code, .list = C::SpecialInvoiceCategory},
        {.name = "invoiceVariationType", .kind = V::Code, .list = C::InvoiceVariationType},
        {.name = "otherCorrelatedEntities", .kind = V::Parts, .repeats = true, .part = P::CorrelatedEntity},
        {.name = "otherDeliveryNoteHeader", .kind = V::Parts, .part = P::DeliveryNoteHeader},
        {.name = "isDeliveryNote", .kind = V::Boolean},
        {.name = "otherMovePurposeTitle", .kind = V::Text, .length = 150},
        {.name = "thirdPartyCollection", .kind = V::Boolean},
        {.name = "multipleConnectedMarks", .kind = V::Mark, .repeats = true},
        {.name = "tableAA", .kind = V::Text, .length = 50},
        {.name = "totalCancelDeliveryOrders", .kind = V::Boolean},
        {.name = "reverseDeliveryNote", .kind = V::Boolean},
        {.name = "reverseDeliveryNotePurpose", .kind = V::Code, .list = C::ReverseDeliveryNotePurpose},
        {.name = "toWeigh", .kind = V::Boolean},
    };
    part(P::CorrelatedEntity) = {
        {.name = "type", .kind = V::Code, .list = C::EntityType, .required = true},
        {.name = "entityData", .kind = V::Parts, .required = true, .part = P::Party},
    };
    part(P::DeliveryNoteHeader) = {
        {.name = "loadingAddress", .kind = V::Parts, .required = true, .part = P::Address},
        {.name = "deliveryAddress", .kind = V::Parts, .required = true, .part = P::Address},
        {.name = "startShippingBranch", .kind = V::Count},
        {.name = "completeShippingBranch", .kind = V::Count},
    };
    part(P::PaymentMethods) = {
        {.name = "paymentMethodDetails", .kind = V::Parts, .repeats = true, .required = true, .part = P::Payment},
    };
    // DocumentFaults judges type and amount itself for each payment; the remaining elements are
    // judged by the walk, with the kinds given here.
    part(P::Payment) = {
        {.name = "type", .kind = V::Code, .list = C::PaymentMethod, .required = true},
        {.name = "amount", .kind = V::Amount, .required = true},
        {.name = "paymentMethodInfo", .kind = V::Text},
        {.name = "tipAmount", .kind = V::Amount},
        {.name = "transactionId", .kind = V::Text},
        {.name = "tid", .kind = V::Text, .length = 200},
        {.name = "ProvidersSignature", .kind = V::Parts, .part = P::ProvidersSignature},
        {.name = "ECRToken", .kind = V::Parts, .part = P::EcrToken},
    };
    part(P::ProvidersSignature) = {
        {.name = "SigningAuthor", .kind = V::Text, .required = true, .length = 20},
        {.name = "Signature", .kind = V::Text, .required = true},
    };
    part(P::EcrToken) = {
        {.name = "SigningAuthor", .kind = V::Text, .required = true, .length = 20},
        {.name = "SessionNumber", .kind = V::Text, .required = true, .length = 6, .exact = true},
    };
    // DocumentFaults judges the plain values of a line against this table directly. What lies
    // below dienergia goes through JudgePath, and the classifications have a judging of their own.
    part(P::Line) = {
        {.name = "lineNumber", .kind = V::Ordinal, .required = true},
        {.name = "recType", .kind = V::Code, .list = C::RecType},
        {.name = "TaricNo", .kind = V::Text, .length = 10, .exact = true},
        {.name = "itemCode", .kind = V::Text, .length = 50},
        {.name = "itemDescr", .kind = V::Text, .length = 300},
        {.name = "fuelCode", .kind = V::Code, .list = C::FuelCode},
        {.name = "quantity", .kind = V::Quantity},
        {.name = "measurementUnit", .kind = V::Code, .list = C::MeasurementUnit},
        {.name = "invoiceDetailType", .kind = V::Code, .list = C::InvoiceDetailType},
        {.name = "netValue", .kind = V::Amount, .required = true},
        {.name = "vatCategory", .kind = V::Code, .list = C::VatCategory, .required = true},
        {.name = "vatAmount", .kind = V::Amount, .required = true},
        {.name = "vatExemptionCategory", .kind = V::Code, .list = C::VatExemption},
        {.name = "dienergia", .kind = V::Parts, .part = P::Dienergia},
        {.name = "discountOption", .kind = V::Boolean},
        {.name = "withheldAmount", .kind = V::Amount},
        {.name = "withheldPercentCategory", .kind = V::Code, .list = C::WithheldCategory},
        {.name = "stampDutyAmount", .kind = V::Amount},
        {.name = "stampDutyPercentCategory", .kind = V::Code, .list = C::StampDutyCategory},
        {.name = "feesAmount", .kind = V::Amount},
        {.name = "feesPercentCategory", .kind = V::Code, .list = C::FeesCategory},
        {.name = "otherTaxesPercentCategory", .kind = V::Code, .list = C::OtherTaxesCategory},
        {.name = "otherTaxesAmount", .kind = V::Amount},
        {.name = "deductionsAmount", .kind = V::Amount},
        {.name = "lineComments", .kind = V::Text, .length = 150},
        {.name = "incomeClassification", .kind = V::Parts, .repeats = true, .part = P::IncomeClassification},
        {.name = "expensesClassification", .kind = V::Parts, .repeats = true, .part = P::ExpenseClassification},
        {.name = "quantity15", .kind = V::Quantity},
        {.name = "otherMeasurementUnitQuantity", .kind = V::Count},
        {.name = "otherMeasurementUnitTitle", .kind = V::Text, .length = 150},
        {.name = "notVAT195", .kind = V::Boolean},
        {.name = "movePurposeLine", .kind = V::Code, .list = C::MovePurpose},
        {.name = "otherMovePurposeLineTitle", .kind = V::Text, .length = 150},
    };
    part(P::Dienergia) = {
        {.name = "applicationId", .kind = V::Text, .required = true},
        {.name = "applicationDate", .kind = V::Date, .required = true},
        {.name = "doy", .kind = V::Text, .length = 150},
        {.name = "shipId", .kind = V::Text, .required = true},
    };
    part(P::IncomeClassification) = {
        {.name = "classificationType", .kind = V::Code, .list = C::IncomeClassificationType},
        {.name = "classificationCategory", .kind = V::Code, .list = C::IncomeClassificationCategory, .required = true},
        {.name = "amount", .kind = V::Amount, .required = true},
        {.name = "id", .kind = V::Byte},
    };
    // The category is not marked as required, unlike in the income form, because an expense whose
    // type begins with "VAT_" goes without one. JudgeClassifications asks for it in the other
    // cases.
    part(P::ExpenseClassification) = {
        {.name = "classificationType", .kind = V::Code, .list = C::ExpenseClassificationType},
        {.name = "classificationCategory", .kind = V::Code, .list = C::ExpenseClassificationCategory},
        {.name = "amount", .kind = V::Amount, .required = true},
        {.name = "vatAmount", .kind = V::Amount},
        {.name = "vatCategory", .kind = V::Code, .list = C::VatCategory},
        {.name = "vatExemptionCategory", .kind = V::Code, .list = C::VatExemption},
        {.name = "id", .kind = V::Byte},
    };
    part(P::TaxesTotals) = {
        {.name = "taxes", .kind = V::Parts, .repeats = true, .required = true, .part = P::Tax},
    };
    // taxCategory is held to the range 0 to 127 and not to one of the code lists.
    part(P::Tax) = {
        {.name = "taxType", .kind = V::Code, .list = C::TaxType, .required = true},
        {.name = "taxCategory", .kind = V::Byte},
        {.name = "underlyingValue", .kind = V::Amount},
        {.name = "taxAmount", .kind = V::Amount, .required = true},
        {.name = "id", .kind = V::Byte},
    };
    // DocumentFaults looks up the eight totals by these same names, so a name changed here must be
    // changed there as well.
    part(P::Summary) = {
        {.name = "totalNetValue", .kind = V::Amount, .required = true},
        {.name = "totalVatAmount", .kind = V::Amount, .required = true},
        {.name = "totalWithheldAmount", .kind = V::Amount, .required = true},
        {.name = "totalFeesAmount", .kind = V::Amount, .required = true},
        {.name = "totalStampDutyAmount", .kind = V::Amount, .required = true},
        {.name = "totalOtherTaxesAmount", .kind = V::Amount, .required = true},
        {.name = "totalDeductionsAmount", .kind = V::Amount, .required = true},
        {.name = "totalGrossValue", .kind = V::Amount, .required = true},
        {.name = "incomeClassification", .kind = V::Parts, .repeats = true, .part = P::IncomeClassification},
        {.name = "expensesClassification", .kind = V::Parts, .repeats = true, .part = P::ExpenseClassification},
    };
    // A classification document classifies the invoice's lines, or says by its transactionMode that it
    // refuses or disputes the invoice, never both.
    part(P::IncomeClassificationDocument) = {
        {.name = "invoiceMark", .kind = V::Mark, .required = true},
        {.name = "classificationMark", .kind = V::Mark},
        {.name = "entityVatNumber", .kind = V::Text},
        {.name = "transactionMode", .kind = V::Code, .list = C::TransactionMode, .required = true, .choice = 1},
        {.name = "invoicesIncomeClassificationDetails", .kind = V::Parts, .repeats = true, .required = true,
         .part = P::IncomeClassificationLine, .choice = 1},
    };
    part(P::IncomeClassificationLine) = {
        {.name = "lineNumber", .kind = V::Ordinal, .required = true},
        {.name = "incomeClassificationDetailData", .kind = V::Parts, .repeats = true, .required = true,
         .part = P::IncomeClassification},
    };
    part(P::ExpenseClassificationDocument) = {
        {.name = "invoiceMark", .kind = V::Mark, .required = true},
        {.name = "classificationMark", .kind = V::Mark},
        {.name = "entityVatNumber", .kind = V::Text},
        {.name = "transactionMode", .kind = V::Code, .list = C::TransactionMode, .required = true, .choice = 1},
        {.name = "invoicesExpensesClassificationDetails", .kind = V::Parts, .repeats = true, .required = true,
         .part = P::ExpenseClassificationLine, .choice = 1},
        {.name = "classificationPostMode", .kind = V::Code, .list = C::ClassificationPostMode},
    };
    part(P::ExpenseClassificationLine) = {
        {.name = "lineNumber", .kind = V::Ordinal, .required = true},
        {.name = "expensesClassificationDetailData", .kind = V::Parts, .repeats = true, .required = true,
         .part = P::ExpenseClassification},
    };
    return made;
  }();
  return parts;
}

const std::vector<sPLATFORMELEMENT>& HeaderElements() { return PartTables()[static_cast<std::size_t>(P::Header)]; }
const std::vector<sPLATFORMELEMENT>& LineElements() { return PartTables()[static_cast<std::size_t>(P::Line)]; }

// An order of names that settles most comparisons by their lengths.
bool Before(std::string_view a, std::string_view b) { return a.size() != b.size() ? a.size() < b.size() : a < b; }

// Every part's elements by name, made once: a document's every path looks its elements up.
using tNAMEINDEX = std::vector<std::pair<std::string_view, const sPLATFORMELEMENT*>>;  // sorted by name
// The indexes follow the order of PartTables, so a part's number finds its index too. The entries
// point at the elements in those tables, which stay in place because the tables are static and not
// changed after they are made.
const std::vector<tNAMEINDEX>& NameIndexes() {
  static const std::vector<tNAMEINDEX> indexes = [] {
    std::vector<tNAMEINDEX> made;
    for (const std::vector<sPLATFORMELEMENT>& elements : PartTables()) {
      tNAMEINDEX& index = made.emplace_back();
      for (const sPLATFORMELEMENT& e : elements) index.emplace_back(e.name, &e);
      // A name twice in a part: the first of the schema's order, as a walk through the part finds it.
      std::stable_sort(index.begin(), index.end(), [](const auto& a, const auto& b) { return Before(a.first, b.first); });
    }
    return made;
  }();
  return indexes;
}

// The search must use the same order as the sort, which is by length first and then by text. An
// old spelling leads to one further call: "shipID" becomes "shipId", which has no older form, so a
// part without that element ends with a null pointer.
const sPLATFORMELEMENT* Find(ePLATFORMPART part, std::string_view name) {
  const tNAMEINDEX& index = NameIndexes()[static_cast<std::size_t>(part)];
  const auto it = std::lower_bound(index.begin(), index.end(), name,
                                   [](const auto& entry, std::string_view n) { return Before(entry.first, n); });
  if (it != index.end() && it->first == name) return it->second;
  // A record the system stored under an element's old spelling is that element.
  if (const std::string_view now = PlatformSpellingOf(name); !now.empty()) return Find(part, now);
  return nullptr;
}

}  // namespace

// Reads an amount digit by digit into whole cents, without floating point. "12.5" gives whole 12,
// fraction 5 and one decimal, so 1200 + 5 x 10 = 1250. A sign, a blank or a comma refuses the
// text.
std::optional<long long> PlatformAmountCents(std::string_view text) {
  long long whole = 0;
  int digits = 0, decimals = 0, fraction = 0;
  bool point = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c < '0' || c > '9' || (!point && digits >= kStoredWholeDigits)) {
      // A second point also ends here, since '.' sorts before '0'. The limit counts leading zeros
      // as digits, and it bounds how far the whole part can grow.
      return std::nullopt;
    } else if (!point) {
      whole = whole * 10 + (c - '0');
      ++digits;
    } else if (++decimals > 2) {
      // Zeros beyond the second decimal change nothing and are passed over, so "12.500" is 1250
      // cents, while "12.501" has no value in cents and is refused.
      if (c != '0') return std::nullopt;
    } else {
      fraction = fraction * 10 + (c - '0');
    }
  }
  // A digit before the point is needed: ".50" is refused, while "5." is 500 cents.
  if (digits == 0) return std::nullopt;
  return whole * 100 + fraction * (decimals == 1 ? 10 : 1);
}

// The comparison is exact, letter case and blanks included. The sets order with std::less<>, so
// the lookup takes the view without making a string of it.
bool IsPlatformCode(ePLATFORMCODE list, std::string_view code) {
  // The lists by their number, looked up once: every code of every document is judged.
  static const std::vector<const tCODES*> byList = [] {
    std::vector<const tCODES*> made;
    for (const auto& [l, codes] : Lists()) {
      // A number between two lists that has none of its own keeps a null pointer, which is told
      // apart from an empty list below.
      if (made.size() <= static_cast<std::size_t>(l)) made.resize(static_cast<std::size_t>(l) + 1, nullptr);
      made[static_cast<std::size_t>(l)] = &codes;
    }
    return made;
  }();
  const tCODES* found = static_cast<std::size_t>(list) < byList.size() ? byList[static_cast<std::size_t>(list)] : nullptr;
  // A list without an entry is an error of the calling code and not of a document, so it throws
  // instead of answering false.
  if (found == nullptr) throw std::out_of_range("no such list of codes");
  const tCODES& codes = *found;
  return codes.find(code) != codes.end();
}

bool IsCreditType(std::string_view type) {
  return type == "5.1" || type == "5.2" || type == "11.4" || type == "13.31" || type == "14.31";
}

bool IsRetailType(std::string_view type) { return type == "11.1" || type == "11.2" || type == "11.4"; }

// Leaves 11.1 and 11.2, because 11.4 is both a retail and a credit type.
bool IsRetailSaleType(std::string_view type) { return IsRetailType(type) && !IsCreditType(type); }

// Works out the Greek calendar day without a time zone database, from the European summer time
// rule. 22:30 UTC on 1 July is 01:30 on 2 July in Greece, so the result is 2 July.
std::chrono::sys_days DayInGreece(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // The year is taken in UTC. Near New Year it may differ from the Greek one, which does no harm:
  // both sides of New Year are winter time, far from the two changes.
  const year y = year_month_day{floor<days>(at)}.year();
  const auto lastSunday = [y](month m) {
    const sys_days end{y / m / last};
    // Subtracting weekdays gives 0 to 6 days, so a month that ends on a Sunday keeps its last day,
    // and one that ends on a Tuesday goes back two.
    return end - (weekday{end} - Sunday);
  };
  // Both changes happen at 01:00 UTC. The start belongs to summer time and the end does not, so
  // the hour repeated in autumn counts as winter time from that instant.
  const bool summer = at >= lastSunday(March) + 1h && at < lastSunday(October) + 1h;
  return floor<days>(at + (summer ? 3h : 2h));
}

bool IsPlatformMark(std::string_view text) {
  if (!AllDigits(text)) return false;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  constexpr std::string_view kLongMax = "9223372036854775807";
  // Texts of digits with equal length compare as numbers do, so the greatest signed 64-bit value
  // can be checked without a conversion that might overflow.
  return text.size() < kLongMax.size() || (text.size() == kLongMax.size() && text <= kLongMax);
}

bool IsPlatformBoolean(std::string_view text) {
  return text == "true" || text == "false" || text == "1" || text == "0";
}

namespace {

// A zone of xs:date and xs:time: none, Z, or at most 14 hours either way.
bool IsZone(std::string_view rest) {
  if (rest.empty() || rest == "Z") return true;
  // The form is a sign, two digits, a colon and two digits. "+14:00" is 840 minutes and passes,
  // "+14:01" does not. The length is tested first, as the positions after it are read without
  // checks.
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && AllDigits(rest.substr(1, 2)) &&
         AllDigits(rest.substr(4, 2)) && DigitsAt(rest, 4, 2) < 60 &&
         DigitsAt(rest, 1, 2) * 60 + DigitsAt(rest, 4, 2) <= 14 * 60;
}

}  // namespace

bool IsPlatformDay(std::string_view text) {
  // The shape must hold before the numbers are read, because DigitsAt checks neither positions nor
  // digits.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !AllDigits(text.substr(0, 4)) ||
      !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2)))
    return false;
  // The schema's calendar has no year 0.
  const std::chrono::year_month_day day{std::chrono::year(DigitsAt(text, 0, 4)),
                                        std::chrono::month(static_cast<unsigned>(DigitsAt(text, 5, 2))),
                                        std::chrono::day(static_cast<unsigned>(DigitsAt(text, 8, 2)))};
  // ok() knows the lengths of the months and the leap years: 2024-02-29 passes, 2023-02-29 and a
  // month 13 do not.
  return day.ok() && DigitsAt(text, 0, 4) > 0;
}

// A zone may follow the day, as in "2024-03-05+02:00", which IsPlatformDay refuses. The dispatch
// date is judged by this wider form, the issue date by the day alone.
bool IsPlatformDate(std::string_view text) {
  return text.size() >= 10 && IsPlatformDay(text.substr(0, 10)) && IsZone(text.substr(10));
}

bool IsPlatformTime(std::string_view text) {
  if (text.size() < 8 || text[2] != ':' || text[5] != ':' || !AllDigits(text.substr(0, 2)) ||
      !AllDigits(text.substr(3, 2)) || !AllDigits(text.substr(6, 2)))
    return false;
  const int hours = DigitsAt(text, 0, 2), minutes = DigitsAt(text, 3, 2), seconds = DigitsAt(text, 6, 2);
  // Hour 24 gets through here and is limited to exactly 24:00:00 below. A leap second, ":60", is
  // refused.
  if (hours > 24 || minutes > 59 || seconds > 59) return false;
  std::string_view rest = text.substr(8);
  bool fraction = false;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    // When digits fill all the rest, the search finds nothing and returns npos; the minimum turns
    // that into the length of the rest.
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    // A point needs a digit after it: "12:00:00." is refused.
    if (digits == 0) return false;
    // Remembers whether the fraction is above 0, so that "24:00:00.0" passes and "24:00:00.5" does
    // not.
    fraction = rest.substr(0, digits).find_first_not_of('0') != std::string_view::npos;
    rest.remove_prefix(digits);
  }
  // 24:00:00 is the day's end; no moment comes after it.
  if (hours == 24 && (minutes != 0 || seconds != 0 || fraction)) return false;
  return IsZone(rest);
}

const std::vector<sVATRATE>& PlatformVatRates() {
  // A row holds category, percent, table and slot: category 1 is 24% in slot 3 of table 1. The
  // last two rows have table 0 and slot 0, so the choice by slot passes them over, while
  // PlatformVatPercent still finds them.
  static const std::vector<sVATRATE> rates = {
      {1, 24, 1, 3}, {2, 13, 1, 2}, {3, 6, 1, 1}, {4, 17, 2, 3}, {5, 9, 2, 2}, {6, 4, 2, 1}, {9, 3, 0, 0}, {10, 4, 0, 0},
  };
  return rates;
}

// 0 is the answer for a category without a row too, such as 7 or 8, so it does not tell whether
// the category exists.
int PlatformVatPercent(int category) {
  for (const sVATRATE& r : PlatformVatRates())
    if (r.category == category) return r.percent;
  return 0;
}

// The result is a set of bits: 1 for the first table, 2 for the second, 3 for both. A class
// outside 0 to 4 gives both, which leaves the choice to the amounts.
int VatClassTables(int vatClass) {
  // The second letter of the class's label: K table 1, M table 2, O both.
  static constexpr int kTables[5] = {1, 2, 3, 1, 2};
  return vatClass < 0 || vatClass > 4 ? 3 : kTables[vatClass];
}

namespace {

// Hundredths of a cent a VAT is off its rate of its net.
__int128 RateOff(long long netCents, long long vatCents, int percent) {
  // Positive when the VAT is too high. A net of 1000 cents at 24% with a VAT of 241 gives 24100 -
  // 24000 = 100, which is one cent. The products are taken in 128 bits because they may exceed 64.
  return static_cast<__int128>(vatCents) * 100 - static_cast<__int128>(netCents) * percent;
}

// Whether the VAT is its unit price's VAT, rounded to the cent, times the quantity, to the cent. The net
// may itself be the quantity times the unit price rounded: either unit VAT the price's half a cent allows.
bool PerUnitVat(long long netCents, long long vatCents, int percent, std::string_view quantity) {
  sWRITTENAMOUNT q;
  // Without a quantity above 0 there is no unit to work with. Holding the decimals to 6 keeps the
  // scale, and so the products below, small.
  if (quantity.empty() || !ReadWrittenAmount(quantity, q) || q.units <= 0 || q.decimals > 6) return false;
  const __int128 scale = AmountAt(sWRITTENAMOUNT{1, 0}, q.decimals);  // 10^decimals
  // Trying the net half a cent lower and half a cent higher covers the rounding of quantity times
  // price. Doubling the net keeps the half in whole numbers.
  for (const int half : {-1, 1}) {
    // The unit's VAT in cents, rounded half up: (2 x net + half) x percent x scale / (200 x units).
    const __int128 twice = (static_cast<__int128>(netCents) * 2 + half) * percent * scale;
    // Adding half of the divisor before dividing rounds half up. For 100 units with a net of 1000
    // cents at 24%, either try gives 2 cents a unit and so 200 for the line, where the rate on the
    // whole net would give 240.
    const __int128 unit = (twice + 100 * q.units) / (200 * q.units);
    const __int128 off = static_cast<__int128>(vatCents) * scale - unit * q.units;
    // Both sides are multiplied by the scale, so this allows one cent either way for rounding the
    // product with a quantity that has decimals.
    if (off <= scale && off >= -scale) return true;
  }
  return false;
}

// The category of a slot's rate in a table; for a slot no rate of the table is (the high rate no longer
// applied), the one the amounts are nearest to.
int SlotCategory(int table, int slot, long long netCents, long long vatCents) {
  // 0 means that no row has been looked at yet, as categories begin at 1. With equal distances the
  // earlier row stays, because a later one must be strictly nearer.
  int nearest = 0;
  __int128 best = 0;
  for (const sVATRATE& r : PlatformVatRates()) {
    if (r.table != table) continue;
    // A slot that the table has decides at once, whatever the amounts are. Otherwise the nearest
    // rate wins: in table 1, a net of 10000 with a VAT of 2300 is 10000 off at 24% and 100000 off
    // at 13%, so category 1 is chosen.
    if (r.slot == slot) return r.category;
    const __int128 off = RateOff(netCents, vatCents, r.percent);
    const __int128 away = off < 0 ? -off : off;
    if (nearest == 0 || away < best) nearest = r.category, best = away;
  }
  return nearest;
}

}  // namespace

// An empty result means that the VAT can be explained, either by the rate on the net within the
// rounding allowed or by a VAT rounded per unit. The quantity may be empty, which leaves the first
// way alone.
std::string VatPlausibilityFault(long long netCents, long long vatCents, int category, std::string_view quantity) {
  const int rate = PlatformVatPercent(category);
  // Half a cent for each amount rounded (in hundredths of a cent), a cent at least.
  const long long amounts = rate == 0 ? 2 : std::clamp<long long>(netCents, 2, kMostRoundedAmounts);
  const __int128 off = RateOff(netCents, vatCents, rate);
  if (off <= amounts * 50 && off >= -amounts * 50) return std::string();
  // Tried only after the plain check has failed, and only for a rate and a net above 0.
  if (rate > 0 && netCents > 0 && PerUnitVat(netCents, vatCents, rate, quantity)) return std::string();
  return "VAT " + UnitsText(vatCents, 2) + " is not a VAT of category " + std::to_string(category) + " (" +
         std::to_string(rate) + "%) on " + UnitsText(netCents, 2);
}

// Gives a category to each part in place and returns the first fault found, or an empty text. A
// fault does not stop the loop, so the parts after it get their category too.
std::string SlotVatCategories(std::vector<sSLOTVAT>& parts, int vatClass) {
  const int tables = VatClassTables(vatClass);
  std::string fault;
  for (sSLOTVAT& part : parts) {
    // Without a net or a VAT, or in slot 5, there is no rate to look for: a net of 0 gets category
    // 8, anything else 7.
    if (part.net == 0 || part.vat == 0 || part.slot == 5) {
      part.category = part.net == 0 ? 8 : 7;
      continue;
    }
    // Of the slot's rates in the tables, one some rounding of which gives the VAT, the nearer where both do.
    int chosen = 0;
    __int128 best = 0;
    bool explained = false;
    for (const int table : {1, 2}) {
      if ((tables & table) == 0) continue;
      const int category = SlotCategory(table, part.slot, part.net, part.vat);
      const __int128 off = RateOff(part.net, part.vat, PlatformVatPercent(category));
      const __int128 away = off < 0 ? -off : off;
      const bool gives = VatPlausibilityFault(part.net, part.vat, category, std::string_view()).empty();
      // The first table sets a start. After that, a category that explains the VAT beats one that
      // does not, and between two alike the nearer wins. In slot 3 with both tables, 10000 and
      // 1700 are 70000 off for category 1 and 0 for category 4, so 4 is chosen.
      if (chosen == 0 || (gives && !explained) || (gives == explained && away < best)) {
        chosen = category;
        best = away;
        explained = gives;
      }
    }
    // Set even when nothing explains the VAT, so the part has a category for the fault text and
    // for the caller.
    part.category = chosen;
    if (explained) continue;
    // A source that writes one rate's amounts in another's slot: the rate they are to the cent, while no
    // other part is in its slot.
    for (const sVATRATE& r : PlatformVatRates()) {
      if ((tables & r.table) == 0 || r.slot == 0 || r.slot == part.slot) continue;
      const __int128 off = RateOff(part.net, part.vat, r.percent);
      // The rate counts as taken when another part stands in its slot or already has its category.
      // Parts later in the vector are compared by the category they came in with, as the loop has
      // not reached them.
      const bool slotFree = std::none_of(parts.begin(), parts.end(), [&](const sSLOTVAT& other) {
        return &other != &part && (other.slot == r.slot || other.category == r.category);
      });
      // One cent either way is allowed here, narrower than the check above may be, because the
      // slot given by the source is being set aside.
      if (off <= 100 && off >= -100 && slotFree) {
        part.category = r.category;
        explained = true;
        break;
      }
    }
    if (!explained && fault.empty()) fault = VatPlausibilityFault(part.net, part.vat, part.category, std::string_view());
  }
  return fault;
}

// The point is part of the prefix, so "1.1" matches and "11.1" or "14.1" do not.
bool TypeNeedsCounterpart(std::string_view invoiceType) { return invoiceType.rfind("1.", 0) == 0; }

// An empty currency counts as no foreign one, so it asks for no rate, and neither does EUR or a
// delivery document.
bool CurrencyNeedsExchangeRate(std::string_view currency, std::string_view invoiceType) {
  return !currency.empty() && currency != "EUR" && !IsDeliveryDocType(std::string(invoiceType));
}

bool IsPlatformBranch(std::string_view text) {
  // The list passed is not read for a Count; it only fills the parameter. Blanks are not dropped
  // here, so " 1" is refused.
  return ValueReason(ePLATFORMVALUE::Count, ePLATFORMCODE::InvoiceType, text).empty();
}

sTYPEPAYMENTS PaymentsOfType(std::string_view invoiceType) {
  sTYPEPAYMENTS payments;
  payments.carries = !IsDeliveryDocType(std::string(invoiceType));
  // No type must carry a payment, so DocumentFaults reports no lack of one; the types differ in
  // whether they may carry any.
  payments.required = false;
  return payments;
}

bool IsPlatformNumberCode(ePLATFORMCODE list) { return !IsTextCode(list); }

// An empty result means that the name is no old spelling. Find relies on that to stop after one
// further search.
std::string_view PlatformSpellingOf(std::string_view oldName) {
  // The editor wrote a ship's identity as "shipID".
  return oldName == "shipID" ? std::string_view("shipId") : std::string_view();
}

const std::vector<sPLATFORMELEMENT>& PlatformHeaderElements() { return HeaderElements(); }

const sPLATFORMELEMENT* PlatformHeaderElement(std::string_view name) { return Find(P::Header, name); }

const std::vector<sPLATFORMELEMENT>& PlatformLineElements() { return LineElements(); }

const sPLATFORMELEMENT* PlatformLineElement(std::string_view name) { return Find(P::Line, name); }

// Tells whether the last element of a path holds a code. It decides by the path's text and not by
// a walk, so paths it does not list, such as those of taxesTotals, answer false even where their
// element is a code.
bool IsPlatformCodePath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view leaf = path.substr(slash + 1);
  // Cuts the repetition number and then a namespace prefix: "N1:classificationType.2" becomes
  // "classificationType".
  leaf = leaf.substr(0, leaf.find('.'));
  if (const std::size_t colon = leaf.find(':'); colon != std::string_view::npos) leaf.remove_prefix(colon + 1);
  const std::string_view head = path.substr(0, slash);
  if (leaf == "classificationType" || leaf == "classificationCategory") return true;
  if (head == "issuer" || head == "counterpart") return leaf == "country";
  if (head.rfind("paymentMethods/paymentMethodDetails", 0) == 0) return leaf == "type";
  const auto code = [](const sPLATFORMELEMENT* e) { return e != nullptr && e->kind == ePLATFORMVALUE::Code; };
  if (head == "invoiceHeader") return code(PlatformHeaderElement(leaf));
  // A further slash in the head means a part below the line, whose elements are not the line's
  // own. Its classifications have been answered above.
  if (head.rfind("invoiceDetails", 0) == 0 && head.find('/') == std::string_view::npos)
    return code(PlatformLineElement(leaf));
  return false;
}

// Changes the values in place and leaves the paths alone, so the order of the map holds. Run
// before DocumentFaults, it removes the blanks which that would report as a fault around a code.
void TrimPlatformCodes(PropertyMap& props) {
  for (auto& [path, value] : props)
    if (Trim(value).size() != value.size() && IsPlatformCodePath(path)) value = std::string(Trim(value));
}

// Judges by kind alone: it knows no lengths and drops no blanks. PlatformElementFault does both,
// from the element's own entry.
std::string PlatformValueFault(ePLATFORMVALUE kind, ePLATFORMCODE list, std::string_view value) {
  return ValueReason(kind, list, value).english;
}

const std::vector<sPLATFORMELEMENT>& PlatformPartElements(ePLATFORMPART part) {
  return PartTables()[static_cast<std::size_t>(part)];
}

const sPLATFORMELEMENT* PlatformPartElement(ePLATFORMPART part, std::string_view name) {
  // A namespace prefix is dropped before the search, so "N1:amount" finds "amount".
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return Find(part, name);
}

// Follows the path one element at a time from the invoice down.
// "invoiceDetails.2/dienergia/shipId" goes from the line to its dienergia and returns the entry of
// shipId. A null pointer means that some step is unknown to the tables.
const sPLATFORMELEMENT* PlatformElementAt(std::string_view path) {
  ePLATFORMPART part = ePLATFORMPART::Invoice;
  for (std::size_t from = 0;;) {
    const std::size_t slash = path.find('/', from);
    std::string_view name = path.substr(from, slash == std::string_view::npos ? slash : slash - from);
    // "invoiceDetails.2" is the second invoiceDetails.
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && AllDigits(name.substr(dot + 1)))
      name = name.substr(0, dot);
    const sPLATFORMELEMENT* e = PlatformPartElement(part, name);
    if (e == nullptr || slash == std::string_view::npos) return e;
    // An element that holds a value has nothing below it, and of a part marked Unstated the tables
    // do not list the contents.
    if (e->kind != ePLATFORMVALUE::Parts || e->part == ePLATFORMPART::Unstated) return nullptr;
    part = e->part;
    from = slash + 1;
  }
}

std::string PlatformElementFault(const sPLATFORMELEMENT& element, std::string_view value) {
  return ElementReason(element, value).english;
}

// Names that the system keeps in its own records and that the judging passes over: those beginning
// with "x_", those ending in "Ubl" with something before it, and the few listed. Letter case
// counts.
bool IsSystemsOwnElement(std::string_view name) {
  constexpr std::string_view names[] = {"tax", "Messages", "platformTransId", "paySign", "terminalId", "nspId"};
  return name.rfind("x_", 0) == 0 || (name.size() > 3 && name.substr(name.size() - 3) == "Ubl") ||
         std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// ---- Whole documents ----

namespace {

std::string Quoted(std::string_view text) { return "\"" + LogSafe(text) + "\""; }
std::string GreekQuoted(std::string_view text) { return "«" + LogSafe(text) + "»"; }
std::string Cents(long long cents) { return UnitsText(cents, 2); }
// The Greek texts write the amount with a decimal comma.
std::string GreekCents(long long cents) { return UnitsText(cents, 2, ','); }

// The number N of a path "<prefix>.N/..." and the rest after its slash; 0 when the path is no such one. A
// record holds an element that occurs once without its number ("<prefix>/..."): that is number 1.
int PathNumber(std::string_view path, std::string_view prefix, std::string_view& rest) {
  // "invoiceDetails.3/netValue" gives 3 and "invoiceDetails/netValue" gives 1, both with
  // "netValue" as the rest. A longer name that merely begins with the prefix gives 0. On 0 the
  // rest is left as it was, so callers must look at the number first.
  if (path.size() <= prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0) return 0;
  if (path[prefix.size()] == '/') {
    rest = path.substr(prefix.size() + 1);
    return 1;
  }
  if (path[prefix.size()] != '.') return 0;
  const std::size_t slash = path.find('/', prefix.size() + 1);
  if (slash == std::string_view::npos) return 0;
  int n = 0;
  if (!DigitsValue(path.substr(prefix.size() + 1, slash - prefix.size() - 1), n) || n <= 0) return 0;
  rest = path.substr(slash + 1);
  return n;
}

// The values of a part of a record: leaf path below the part -> value as written, both seen in the record
// itself. Sorted by leaf once filled; of two paths that reach one leaf ("invoiceDetails/x" and
// "invoiceDetails.1/x") the later in the record holds.
struct sPART {
  // The views point into the record passed to DocumentFaults, so a part may not outlive that map,
  // nor may the map change while the part is in use.
  std::vector<std::pair<std::string_view, std::string_view>> values;

  void Add(std::string_view leaf, std::string_view value) {
    if (values.empty()) values.reserve(16);
    values.emplace_back(leaf, value);
  }
  // Must run once after the last Add and before anything is read: Find returns the first match,
  // which is the value that holds only after the duplicates are gone.
  void Finish() {
    // The record's order is nearly this one (it ignores case): an insertion sort, which keeps equal leaves
    // in the record's order, has little to move.
    for (std::size_t i = 1; i < values.size(); ++i)
      for (std::size_t j = i; j > 0 && values[j].first < values[j - 1].first; --j) std::swap(values[j], values[j - 1]);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Equal leaves now stand side by side in the record's order. Skipping one whose neighbour
      // has the same leaf keeps the last of them.
      if (i + 1 < values.size() && values[i + 1].first == values[i].first) continue;
      values[kept++] = values[i];
    }
    values.resize(kept);
  }
  const std::string_view* Find(std::string_view leaf) const {
    for (const auto& [name, value] : values)
      if (name == leaf) return &value;
    return nullptr;
  }
  bool Has(std::string_view leaf) const { return Find(leaf) != nullptr; }
  // Empty both for an absent leaf and for an empty value; Has tells the two apart where it
  // matters.
  std::string_view Get(std::string_view leaf) const {
    const std::string_view* v = Find(leaf);
    return v == nullptr ? std::string_view() : *v;
  }
  bool empty() const { return values.empty(); }
  auto begin() const { return values.begin(); }
  auto end() const { return values.end(); }
};

// An amount of the record as the schema reads it, blanks around it left out.
std::optional<long long> AmountOf(std::string_view text) { return PlatformAmountCents(Collapsed(text)); }

// Keeps the faults in the order they are found. DocumentFault returns the first, so moving a check
// changes which fault is shown on its own.
struct sCOLLECTOR {
  std::vector<sDOCUMENTFAULT> faults;
  void Add(std::string english, std::string greek) { faults.push_back({std::move(english), std::move(greek)}); }
  // A value of an element that its element refuses, named in each language by `names` (a pair of texts):
  // the names are made only for a fault.
  template <class NAMES>
  bool Judged(const sPLATFORMELEMENT& e, std::string_view value, const NAMES& names) {
    const sREASON r = ElementReason(e, value);
    if (r.empty()) return true;
    const auto [en, el] = names();
    // An empty value is left out of the text, which then reads "... is empty" without a pair of
    // bare quotes.
    const bool empty = value.empty();
    Add(en + (empty ? std::string() : " " + Quoted(value)) + " " + r.english,
        el + (empty ? std::string() : " " + GreekQuoted(value)) + " " + r.greek);
    return false;
  }
  template <class NAMES>
  bool Judged(ePLATFORMPART part, const char* name, std::string_view value, const NAMES& names) {
    // The result is used without a test for null, so the name must be one that the part's table
    // has. The callers here pass fixed names.
    return Judged(*PlatformPartElement(part, name), value, names);
  }
};

// Names of a value in each language for sCOLLECTOR::Judged.
using tNAMES = std::pair<std::string, std::string>;

// The name of a path's part without its repetition number, and that number (1 when it has none).
std::string_view BaseName(std::string_view part, int* number = nullptr) {
  const std::size_t dot = part.rfind('.');
  int n = 1;
  // A tail that is not a number belongs to the name, which then stays whole.
  // "correlatedInvoices.2" gives "correlatedInvoices" and 2.
  if (dot != std::string_view::npos && DigitsValue(part.substr(dot + 1), n)) part = part.substr(0, dot);
  if (number != nullptr) *number = n;
  return part;
}

// The parts of a record below a part of the book, reached by the walk of JudgePath: each must have what
// the schema requires of it.
using tINSTANCES = std::map<std::string, ePLATFORMPART, std::less<>>;  // path of the part with its "/" -> its part

// One path of a record from its character `from` on, below `part`: every element on it the platform's, a
// further occurrence only of one that repeats, its value of its element's kind. A path through one of the
// system's own elements is passed over.
void JudgePath(ePLATFORMPART part, std::string_view path, std::size_t from, std::string_view value,
               tINSTANCES& instances, sCOLLECTOR& out) {
  // Each turn judges one element and goes a level down, so the loop ends at the last element or at
  // the first fault. One path therefore adds one fault at most.
  for (;;) {
    const std::size_t slash = path.find('/', from);
    const std::string_view segment = path.substr(from, slash == std::string_view::npos ? slash : slash - from);
    int number = 1;
    const std::string_view name = BaseName(segment, &number);
    // Tested before the lookup, since these names are not in the tables and would be reported as
    // foreign.
    if (IsSystemsOwnElement(name)) return;
    // The path up to here, named only in a fault.
    const auto here = [&] { return LogSafe(path.substr(0, from + segment.size()), 80); };
    const sPLATFORMELEMENT* e = PlatformPartElement(part, name);
    if (e == nullptr) {
      out.Add("the element " + here() + " is not the platform's", "το στοιχείο " + here() + " δεν είναι της πλατφόρμας");
      return;
    }
    if (number > 1 && !e->repeats) {
      out.Add("the element " + here() + " is written more than once",
              "το στοιχείο " + here() + " γράφεται περισσότερες φορές");
      return;
    }
    if (slash == std::string_view::npos) {
      // At the end of a path, a value goes to its element's own rule. An element made of parts may
      // stand there only when it is empty, as it then claims no value.
      if (e->kind != ePLATFORMVALUE::Parts) {
        out.Judged(*e, value, [&] { return tNAMES(here(), here()); });
      } else if (!value.empty()) {
        out.Add("the element " + here() + " holds a value, not its elements",
                "το στοιχείο " + here() + " έχει τιμή αντί για στοιχεία");
      }
      return;
    }
    if (e->kind != ePLATFORMVALUE::Parts) {
      out.Add("the element " + here() + " holds elements, not a value",
              "το στοιχείο " + here() + " έχει στοιχεία αντί για τιμή");
      return;
    }
    // The contents of such a part are not listed, so whatever lies below it is accepted without
    // judging.
    if (e->part == ePLATFORMPART::Unstated) return;
    part = e->part;
    from = slash + 1;
    // The key keeps its slash, as in "counterpart/address/", so that Holds can put an element's
    // name straight after it. A part that no path reaches gets no entry, and nothing is asked of
    // it.
    const std::string_view above = path.substr(0, from);
    if (instances.find(above) == instances.end()) instances.emplace(std::string(above), part);
  }
}

// Whether the record holds an element `name` (or a part of it) directly below the part at `path`.
bool Holds(const PropertyMap& props, const std::string& path, std::string_view name) {
  const std::string prefix = path + std::string(name);
  // Keys that begin with the prefix follow one another in the map. A longer name, such as "nameX"
  // for "name", is stepped over, and the first key without the prefix ends the search.
  for (auto it = props.lower_bound(prefix); it != props.end(); ++it) {
    // The record's paths are told apart without regard to case, as the map orders them.
    if (it->first.size() < prefix.size() || !EqualsNoCase(std::string_view(it->first).substr(0, prefix.size()), prefix))
      return false;
    if (it->first.size() == prefix.size() || it->first[prefix.size()] == '/' || it->first[prefix.size()] == '.')
      return true;
  }
  return false;
}

// What a part reached by the walk must hold; the header, lines, payments and summary are judged on their
// own. The builder gives an address its postal code and city.
void JudgeRequired(const PropertyMap& props, const tINSTANCES& instances, sCOLLECTOR& out) {
  // Needs the instances of the whole record, so it runs after all paths have been walked.
  // "counterpart/" without a vatNumber gives "counterpart has no vatNumber", its closing slash cut
  // off.
  for (const auto& [path, part] : instances) {
    if (part == ePLATFORMPART::Address || part == ePLATFORMPART::Header || part == ePLATFORMPART::Line ||
        part == ePLATFORMPART::PaymentMethods || part == ePLATFORMPART::Payment || part == ePLATFORMPART::Summary)
      continue;
    for (const sPLATFORMELEMENT& e : PlatformPartElements(part))
      if (e.required && !Holds(props, path, e.name))
        out.Add(LogSafe(path.substr(0, path.size() - 1), 80) + " has no " + e.name,
                LogSafe(path.substr(0, path.size() - 1), 80) + ": λείπει το " + e.name);
  }
}

// The views point into the record. The flags tell an element that is absent from one that is
// empty, except for the type, where both count as not given.
struct sCLASS {
  bool typeGiven = false, categoryGiven = false, amountGiven = false;
  std::string_view type, category, amount;
};
using tCLASSES = std::vector<std::pair<int, sCLASS>>;  // by number

// The classifications of one kind below a part ("incomeClassification.M/N1:..." or the expense form); their
// further elements judged by their kinds.
tCLASSES Classifications(const sPART& part, bool income, sCOLLECTOR& out, const std::string& en,
                         const std::string& el) {
  const std::string_view kind = income ? "incomeClassification" : "expensesClassification";
  const ePLATFORMPART table = income ? ePLATFORMPART::IncomeClassification : ePLATFORMPART::ExpenseClassification;
  tCLASSES found;
  for (const auto& [name, value] : part) {
    std::string_view leaf;
    // "incomeClassification.2/N1:amount" gives number 2 and the leaf "N1:amount"; names of another
    // kind give 0 and are passed over.
    const int m = PathNumber(name, kind, leaf);
    if (m == 0) continue;
    // Without a colon the search returns npos, and adding 1 to that gives 0, so the leaf stays
    // whole.
    leaf = leaf.substr(leaf.find(':') + 1);
    auto at = std::find_if(found.begin(), found.end(), [m = m](const auto& f) { return f.first == m; });
    if (at == found.end()) at = found.insert(found.end(), {m, sCLASS{}});
    sCLASS& c = at->second;
    // An empty type is none: the builder leaves its element out.
    if (leaf == "classificationType") {
      c.typeGiven = !value.empty(), c.type = value;
    } else if (leaf == "classificationCategory") {
      c.categoryGiven = true, c.category = value;
    } else if (leaf == "amount") {
      c.amountGiven = true, c.amount = value;
    } else if (const sPLATFORMELEMENT* e =
                   leaf.find('/') == std::string_view::npos ? PlatformPartElement(table, leaf) : nullptr) {
      out.Judged(*e, value, [&, m = m] {
        return tNAMES(en + kind.data() + " " + std::to_string(m) + ": " + std::string(leaf),
                      el + "ο χαρακτηρισμός " + std::to_string(m) + ": " + std::string(leaf));
      });
    } else {
      out.Add(en + "the element " + LogSafe(leaf, 40) + " is not the platform's in a classification",
              el + "το στοιχείο " + LogSafe(leaf, 40) + " δεν είναι της πλατφόρμας σε χαρακτηρισμό");
    }
  }
  // The leaves arrive sorted as texts, where "10" comes before "2". This puts the classifications
  // in the order of their numbers.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return found;
}

// The classifications of a part, income then expense, judged; their sum of one kind against the net, when
// given. Returns them for the summary's check.
std::pair<tCLASSES, tCLASSES> JudgeClassifications(const sPART& part, const std::string& en, const std::string& el,
                                                   std::optional<long long> net, sCOLLECTOR& out) {
  // Without a net the sum is not checked, though the classifications themselves still are. The
  // caller passes none for the summary, for a delivery document, and for a line whose net does not
  // read.
  std::pair<tCLASSES, tCLASSES> both;
  for (const bool income : {true, false}) {
    tCLASSES& found = income ? both.first : both.second;
    found = Classifications(part, income, out, en, el);
    const ePLATFORMPART table = income ? ePLATFORMPART::IncomeClassification : ePLATFORMPART::ExpenseClassification;
    long long sum = 0;
    // The sum is compared only when each amount could be read and at least one of them shares the
    // net. With a net of 100.00, amounts of 60.00 and 40.00 pass, while 60.00 and 30.00 are
    // reported as 90.00.
    bool summed = true, shared = false;
    for (const auto& [m, c] : found) {
      const auto what = [&, m = m](const char* enWhat, const char* elWhat) {
        return tNAMES(en + (income ? "income" : "expense") + " classification " + std::to_string(m) + enWhat,
                      el + "ο χαρακτηρισμός " + std::string(income ? "εσόδων " : "εξόδων ") + std::to_string(m) +
                          elWhat);
      };
      // [schema] Its category, but for an expense of VAT alone, which its type classifies.
      const bool vatOnly = !income && c.type.rfind("VAT_", 0) == 0;
      if (!c.categoryGiven && !vatOnly) {
        auto [wEn, wEl] = what(" has no category", " δεν έχει κατηγορία");
        out.Add(std::move(wEn), std::move(wEl));
      }
      if (c.categoryGiven)
        out.Judged(table, "classificationCategory", c.category, [&] { return what(": category", ": η κατηγορία"); });
      // An empty type is an element the schema refuses: a classification without a type has none.
      if (c.typeGiven) out.Judged(table, "classificationType", c.type, [&] { return what(": type", ": ο τύπος"); });
      // An amount not given reads as empty and fails here as well. Once accepted, it is sure to
      // have a value in cents, so AmountOf may be used below without a test.
      if (!out.Judged(table, "amount", c.amount, [&] { return what(": amount", ": το ποσό"); })) {
        summed = false;
        continue;
      }
      // A VAT-only expense classifies the same net again.
      if (!vatOnly) sum += *AmountOf(c.amount), shared = true;
    }
    // [system] A line's classifications of one kind share its net between them.
    if (net && summed && shared && sum != *net)
      out.Add(en + (income ? "income" : "expense") + " classifications " + Cents(sum) + " differ from the net " +
                  Cents(*net),
              el + "οι χαρακτηρισμοί " + std::string(income ? "εσόδων " : "εξόδων ") + GreekCents(sum) +
                  " διαφέρουν από την καθαρή αξία " + GreekCents(*net));
  }
  return both;
}

// One type and category of classification ("E3_561_001", "category1_1") with its sums in the summary and
// in the lines.
struct sCLASSSUM {
  // One row per pair of type and category. The own column is filled from the summary and the lined
  // column from the lines; a pair found on one side alone keeps 0 on the other and so shows as a
  // difference.
  std::string_view type, category;
  long long own = 0, lined = 0;
};

// Whether "type|category" of a comes before that of b, as texts.
bool PairBefore(const sCLASSSUM& a, const sCLASSSUM& b) {
  // Gives the character at a place of the joined text without building it: first the type, then
  // the bar, then the category.
  const auto at = [](const sCLASSSUM& s, std::size_t i) {
    return i < s.type.size() ? s.type[i] : i == s.type.size() ? '|' : s.category[i - s.type.size() - 1];
  };
  const std::size_t na = a.type.size() + 1 + a.category.size(), nb = b.type.size() + 1 + b.category.size();
  for (std::size_t i = 0; i < na && i < nb; ++i)
    if (at(a, i) != at(b, i)) return static_cast<unsigned char>(at(a, i)) < static_cast<unsigned char>(at(b, i));
  return na < nb;
}

// Adds classifications to sums by type and category, in the summary's (own) or the lines' column; false
// when an amount of them does not read (judged on its own where its part is).
bool AddClassSums(const tCLASSES& classes, bool own, std::vector<sCLASSSUM>& sums) {
  // On false the sums may already hold part of the amounts, so the caller must drop them, which
  // JudgeSummaryClassifications does in both places.
  for (const auto& [m, c] : classes) {
    const auto cents = AmountOf(c.amount);
    if (!cents) return false;
    auto it = std::find_if(sums.begin(), sums.end(), [&c = c](const sCLASSSUM& s) {
      return s.type == c.type && s.category == c.category;
    });
    // The pair was not met before: it starts with 0 in both columns, so the order in which summary
    // and lines are added does not matter.
    if (it == sums.end()) it = sums.insert(sums.end(), sCLASSSUM{c.type, c.category});
    (own ? it->own : it->lined) += *cents;
  }
  return true;
}

// [system] The summary's classifications of a kind are its lines' by type and category: where both hold
// some, each type and category sums alike on both sides. A summary that keeps a category the lines left
// would put the document's amounts under the wrong category in the books and the platform's alike.
// `lines` holds each line's classifications (income, expense), `summary` the summary's.
void JudgeSummaryClassifications(const std::vector<std::pair<tCLASSES, tCLASSES>>& lines,
                                 const std::pair<tCLASSES, tCLASSES>& summary, sCOLLECTOR& out) {
  for (const bool income : {true, false}) {
    std::vector<sCLASSSUM> sums;
    const tCLASSES& own = income ? summary.first : summary.second;
    // A summary without classifications of this kind is not compared, and neither is one with an
    // amount that does not read, as that has had its own fault.
    if (own.empty() || !AddClassSums(own, true, sums)) continue;
    bool lined = false;
    for (const auto& line : lines) {
      const tCLASSES& classes = income ? line.first : line.second;
      // An unreadable amount in a line ends the whole comparison, that of the expenses included,
      // because sums lacking an amount would report differences that are not there.
      if (!AddClassSums(classes, false, sums)) return;
      lined = lined || !classes.empty();
    }
    if (!lined) continue;
    std::sort(sums.begin(), sums.end(), PairBefore);
    for (const sCLASSSUM& s : sums) {
      // Suppose the summary has 100.00 under category1_1 and the lines have 60.00 there and 40.00
      // under category1_2. Two faults follow: 100.00 against 60.00, and 0.00 against 40.00.
      if (s.own == s.lined) continue;
      const std::string shown = s.type.empty()       ? std::string(s.category)
                                : s.category.empty() ? std::string(s.type)
                                                     : std::string(s.type) + " / " + std::string(s.category);
      out.Add("the summary's " + std::string(income ? "income" : "expense") + " classifications " + LogSafe(shown, 80) +
                  " " + Cents(s.own) + " are not the lines' " + Cents(s.lined),
              "η σύνοψη: οι χαρακτηρισμοί " + std::string(income ? "εσόδων " : "εξόδων ") + LogSafe(shown, 80) + " " +
                  GreekCents(s.own) + " δεν είναι των γραμμών " + GreekCents(s.lined));
    }
  }
}

// "2024-03-05" becomes "05/03/2024". A text of another length is returned unchanged.
std::string GreekDay(const std::string& day) {
  return day.size() == 10 ? day.substr(8, 2) + "/" + day.substr(5, 2) + "/" + day.substr(0, 4) : day;
}

bool IsClassificationPath(std::string_view rest) {
  // A cheap test by prefix that settles most leaves. The name is then compared whole, without its
  // number, so a longer name that begins the same is not taken for a classification.
  if (rest.rfind("incomeClassification", 0) != 0 && rest.rfind("expensesClassification", 0) != 0) return false;
  const std::string_view name = BaseName(rest.substr(0, rest.find('/')));
  return name == "incomeClassification" || name == "expensesClassification";
}

}  // namespace

// Works in two passes. The first sorts the paths into parts and judges those no later step looks
// at; the second judges the parts in turn and adds up their amounts. A sum is compared only when
// its figures could be read, so one bad amount does not bring a row of further faults with it in
// the totals.
std::vector<sDOCUMENTFAULT> DocumentFaults(const PropertyMap& props) {
  sCOLLECTOR out;
  // Every part of the document by where it stands; what no part below judges, each path by the book's walk.
  sPART header, summary;
  std::map<int, sPART> lines, payments, taxes;
  tINSTANCES instances;
  // A path below a part of the book from its character `from` on.
  const auto walk = [&](ePLATFORMPART part, std::string_view path, std::size_t from, std::string_view value) {
    JudgePath(part, path, from, value, instances, out);
  };
  for (const auto& [pathText, valueText] : props) {
    const std::string_view path = pathText, value = valueText;
    std::string_view rest;
    if (const int n = PathNumber(path, "invoiceDetails", rest); n > 0) {
      lines[n].Add(rest, value);
      // Values directly in the line are judged in the loop over the lines, so only deeper paths
      // such as "invoiceDetails.2/dienergia/doy" are walked, starting where the rest begins.
      if (rest.find('/') != std::string_view::npos && !IsClassificationPath(rest))
        walk(ePLATFORMPART::Line, path, path.size() - rest.size(), value);
    } else if (const int m = PathNumber(path, "paymentMethods/paymentMethodDetails", rest); m > 0) {
      payments[m].Add(rest, value);
      // Type and amount are judged for each payment below, where their absence is noticed too.
      // Walking them here as well would report the same fault twice.
      if (rest != "type" && rest != "amount") walk(ePLATFORMPART::Payment, path, path.size() - rest.size(), value);
    } else if (path.rfind("invoiceSummary/", 0) == 0) {
      // 15 is the length of "invoiceSummary/", and the 14 used below is that of "invoiceHeader/".
      rest = path.substr(15);
      summary.Add(rest, value);
      const sPLATFORMELEMENT* e = PlatformPartElement(ePLATFORMPART::Summary, rest);
      // The known totals are judged by name further down and the classifications together, which
      // leaves unknown names and misplaced parts to the walk.
      if (!IsClassificationPath(rest) && (e == nullptr || e->kind == ePLATFORMVALUE::Parts))
        walk(ePLATFORMPART::Summary, path, 15, value);
    } else if (path.rfind("invoiceHeader/", 0) == 0 && path.find('/', 14) == std::string_view::npos) {
      header.Add(path.substr(14), value);
    } else {
      // A tax goes both ways: its part is kept for the sum of the withholdings, and the walk
      // judges its elements.
      if (const int t = PathNumber(path, "taxesTotals/taxes", rest); t > 0) taxes[t].Add(rest, value);
      walk(ePLATFORMPART::Invoice, path, 0, value);
    }
  }
  // From here on the parts are read, so their duplicates must be settled first.
  header.Finish();
  summary.Finish();
  for (auto* parts : {&lines, &payments, &taxes})
    for (auto& [n, part] : *parts) part.Finish();

  // [schema] A code is judged as written: the lists' blanks count.
  for (const auto& [path, text] : props)
    if (Trim(text).size() != text.size() && !Trim(text).empty() && IsPlatformCodePath(path))
      out.Add(LogSafe(path, 80) + " " + Quoted(text) + " has blanks around its code",
              LogSafe(path, 80) + " " + GreekQuoted(text) + ": ο κωδικός έχει κενά γύρω του");

  const std::string type(header.Get("invoiceType"));
  // A document without a type gives an empty text here, which no list has, so its absence is
  // reported by the same fault.
  if (!IsPlatformCode(ePLATFORMCODE::InvoiceType, type))
    out.Add("invoice type " + Quoted(type) + " is not in the platform's list",
            "ο τύπος παραστατικού " + GreekQuoted(type) + " δεν είναι στη λίστα της πλατφόρμας");
  // [system] The issue date is kept, compared and filed by as the day alone.
  const std::string date(Collapsed(header.Get("issueDate")));
  // An absent date reads as empty and fails here. The comparison with today is one of texts, which
  // works because YYYY-MM-DD sorts as the days do, and it is reached only by a valid day.
  if (!IsPlatformDay(date))
    out.Add("issue date " + Quoted(date) + " is not a date (YYYY-MM-DD)",
            "η ημερομηνία έκδοσης " + GreekQuoted(date) + " δεν είναι ημερομηνία (ΕΕΕΕ-ΜΜ-ΗΗ)");
  else if (date > TodayText())
    out.Add("issue date " + date + " is after today", "η ημερομηνία έκδοσης " + GreekDay(date) + " είναι μετά τη σημερινή");

  // The header's values, each of the platform's header [schema].
  for (const auto& [leaf, value] : header) {
    if (leaf == "invoiceType" || leaf == "issueDate") continue;
    const std::string_view name = leaf.substr(0, leaf.find('.'));
    const sPLATFORMELEMENT* element = PlatformHeaderElement(name);
    if (element == nullptr) {
      if (!IsSystemsOwnElement(name))
        out.Add("the header element " + LogSafe(leaf, 40) + " is not the platform's",
                "το στοιχείο " + LogSafe(leaf, 40) + " δεν είναι της κεφαλίδας της πλατφόρμας");
      continue;
    }
    // A name that differs from its leaf carried a number: "correlatedInvoices.2" is allowed,
    // "series.2" is not.
    if (name != leaf && !element->repeats) {
      out.Add("the header element " + std::string(name) + " is written more than once",
              "το στοιχείο " + std::string(name) + " της κεφαλίδας γράφεται περισσότερες φορές");
      continue;
    }
    out.Judged(*element, value, [&] {
      return tNAMES("the header's " + std::string(name), "το στοιχείο " + std::string(name) + " της κεφαλίδας");
    });
  }
  // The walks of the first pass have filled the instances by now. Parts that DocumentFaults judges
  // by itself are left out there.
  JudgeRequired(props, instances, out);

  // [schema] A document has its lines.
  if (lines.empty()) out.Add("the document has no line", "το παραστατικό δεν έχει γραμμές");
  const bool delivery = IsDeliveryDocType(type);
  long long net = 0, vat = 0, withheld = 0;
  std::vector<std::pair<tCLASSES, tCLASSES>> lineClasses;
  lineClasses.reserve(lines.size());
  for (const auto& [n, line] : lines) {
    const std::string en = "line " + std::to_string(n) + ": ", el = "γραμμή " + std::to_string(n) + ": ";
    for (const auto& [leaf, value] : line) {
      if (leaf.find('/') != std::string_view::npos) continue;  // the classifications and parts, above and below
      int number = 1;
      const std::string_view name = BaseName(leaf, &number);
      const sPLATFORMELEMENT* element = PlatformLineElement(name);
      if (element == nullptr) {
        if (!IsSystemsOwnElement(name))
          out.Add(en + "the element " + LogSafe(leaf, 40) + " is not the platform's in a line",
                  el + "το στοιχείο " + LogSafe(leaf, 40) + " δεν είναι της πλατφόρμας σε γραμμή");
        continue;
      }
      // Number 1 is the same as no number, so a fault begins with the second occurrence of an
      // element that does not repeat.
      if (number > 1 && !element->repeats) {
        out.Add(en + "the element " + std::string(name) + " is written more than once",
                el + "το στοιχείο " + std::string(name) + " γράφεται περισσότερες φορές");
        continue;
      }
      out.Judged(*element, value, [&] { return tNAMES(en + std::string(leaf), el + std::string(leaf)); });
    }
    // Has no value when the amount is absent or does not read. The first is reported below and the
    // second has been reported above, and in both cases the line adds nothing to the sum.
    const auto lineNet = AmountOf(line.Get("netValue"));
    const auto lineVat = AmountOf(line.Get("vatAmount"));
    if (!line.Has("lineNumber")) out.Add(en + "it has no lineNumber", el + "δεν έχει αριθμό γραμμής (lineNumber)");
    if (!line.Has("netValue")) out.Add(en + "it has no netValue", el + "δεν έχει καθαρή αξία (netValue)");
    if (!line.Has("vatAmount")) out.Add(en + "it has no vatAmount", el + "δεν έχει ποσό ΦΠΑ (vatAmount)");
    const std::string category(Collapsed(line.Get("vatCategory")));
    if (!line.Has("vatCategory")) out.Add(en + "it has no VAT category", el + "δεν έχει κατηγορία ΦΠΑ");
    // Guards the conversion to a number below: std::stoi throws on a text without digits, so it
    // may run only on a code from the list.
    const bool categoryOk = IsPlatformCode(ePLATFORMCODE::VatCategory, category);
    if (!delivery && lineNet && lineVat && categoryOk)
      if (const std::string fault =
              VatPlausibilityFault(*lineNet, *lineVat, std::stoi(category), Collapsed(line.Get("quantity")));
          !fault.empty())
        out.Add(en + fault, el + "ο ΦΠΑ " + GreekCents(*lineVat) + " δεν είναι ΦΠΑ της κατηγορίας " + category + " (" +
                                std::to_string(PlatformVatPercent(std::stoi(category))) + "%) επί " +
                                GreekCents(*lineNet));
    // [errors 217] A line of category 7 names its exemption.
    if (category == "7" && !line.Has("vatExemptionCategory"))
      out.Add(en + "a line without VAT needs its VAT exemption category",
              el + "γραμμή χωρίς ΦΠΑ χρειάζεται κατηγορία εξαίρεσης ΦΠΑ");
    // A delivery document declares no values, so its classifications are judged without comparing
    // their sum with the net.
    lineClasses.push_back(JudgeClassifications(line, en, el, delivery || !lineNet ? std::nullopt : lineNet, out));
    if (lineNet) net += *lineNet;
    if (lineVat) vat += *lineVat;
    if (const auto w = AmountOf(line.Get("withheldAmount"))) withheld += *w;
  }
  // [schema] A withholding of the document's own (taxesTotals, tax type 1) counts in its total as the lines' do.
  for (const auto& [t, tax] : taxes)
    if (Collapsed(tax.Get("taxType")) == "1")
      if (const auto w = AmountOf(tax.Get("taxAmount"))) withheld += *w;

  // [schema] Every total; [errors 207-210, 203] the lines' sums and the gross value.
  long long totals[8] = {};
  bool totalsRead = true;
  // The order is relied on below, where the totals are taken by index: 0 net, 1 VAT, 2 withheld, 3
  // to 5 added charges, 6 deductions, 7 gross.
  const char* names[8] = {"totalNetValue",         "totalVatAmount",        "totalWithheldAmount",
                          "totalFeesAmount",       "totalStampDutyAmount", "totalOtherTaxesAmount",
                          "totalDeductionsAmount", "totalGrossValue"};
  for (int i = 0; i < 8; ++i) {
    const std::string_view* total = summary.Find(names[i]);
    if (total == nullptr) {
      out.Add(std::string("the summary has no ") + names[i], std::string("η σύνοψη δεν έχει ") + names[i]);
      totalsRead = false;
    } else if (!out.Judged(ePLATFORMPART::Summary, names[i], *total, [&] {
                 return tNAMES(std::string("the summary's ") + names[i], std::string("η σύνοψη: ") + names[i]);
               })) {
      totalsRead = false;
    } else {
      totals[i] = *AmountOf(*total);
    }
  }
  // All eight totals must have been read, since one left at 0 would make the comparisons below
  // report differences that are only its absence.
  if (totalsRead) {
    if (totals[0] != net || totals[1] != vat)
      out.Add("the summary's totals (net " + Cents(totals[0]) + ", VAT " + Cents(totals[1]) + ") are not the lines' (net " +
                  Cents(net) + ", VAT " + Cents(vat) + ")",
              "τα σύνολα της σύνοψης (καθαρή αξία " + GreekCents(totals[0]) + ", ΦΠΑ " + GreekCents(totals[1]) +
                  ") δεν είναι των γραμμών (καθαρή αξία " + GreekCents(net) + ", ΦΠΑ " + GreekCents(vat) + ")");
    if (!delivery && totals[2] != withheld)
      out.Add("the summary withholds " + Cents(totals[2]) + ", its lines " + Cents(withheld),
              "η σύνοψη παρακρατεί " + GreekCents(totals[2]) + ", οι γραμμές της " + GreekCents(withheld));
    // Withholdings and deductions lower what is to be paid; fees, stamp duty and other taxes raise
    // it. A net of 100.00 with a VAT of 24.00 and 20.00 withheld gives 104.00.
    const long long gross = totals[0] + totals[1] - totals[2] + totals[3] + totals[4] + totals[5] - totals[6];
    if (totals[7] != gross)
      out.Add("the gross value " + Cents(totals[7]) + " is not the totals' " + Cents(gross),
              "η συνολική αξία " + GreekCents(totals[7]) + " δεν είναι το άθροισμα των συνόλων " + GreekCents(gross));
  }
  // No net is passed, so the sum is not held to the summary's own net; its types and categories
  // are compared with the lines' instead.
  const auto summaryClasses = JudgeClassifications(summary, "the summary's ", "η σύνοψη: ", std::nullopt, out);
  // A delivery declares no values: its classifications' amounts are not held to its lines'.
  if (!delivery) JudgeSummaryClassifications(lineClasses, summaryClasses, out);

  // [schema] Each payment has its method and its amount; no type must carry one (PaymentsOfType). [system] The
  // payments a document carries pay its gross value.
  if (payments.empty() && PaymentsOfType(type).required)
    out.Add("the document has no payment method", "το παραστατικό δεν έχει τρόπο πληρωμής");
  long long paid = 0;
  bool paymentsRead = true;
  for (const auto& [m, payment] : payments) {
    const auto what = [m = m](const char* enWhat, const char* elWhat) {
      return tNAMES("payment " + std::to_string(m) + ": " + enWhat, "πληρωμή " + std::to_string(m) + ": " + elWhat);
    };
    // The judging stands before the && so that it runs for each payment. With the flag first, one
    // bad payment would hide the faults in the types of those after it.
    paymentsRead = out.Judged(ePLATFORMPART::Payment, "type", payment.Get("type"),
                              [&] { return what("type", "ο τύπος"); }) &&
                   paymentsRead;
    if (out.Judged(ePLATFORMPART::Payment, "amount", payment.Get("amount"), [&] { return what("amount", "το ποσό"); }))
      paid += *AmountOf(payment.Get("amount"));
    else
      paymentsRead = false;
  }
  // Holds for any type that has payments. It is passed over when a type, an amount or a total did
  // not read, as that has been reported already.
  if (!payments.empty() && paymentsRead && totalsRead && paid != totals[7])
    out.Add("the payments " + Cents(paid) + " do not add up to the gross value " + Cents(totals[7]),
            "οι πληρωμές " + GreekCents(paid) + " δεν αθροίζουν στη συνολική αξία " + GreekCents(totals[7]));
  return out.faults;
}

// Runs the whole judging and returns the first fault in English, or an empty text for none. The
// order of the checks in DocumentFaults therefore decides what is returned.
std::string DocumentFault(const PropertyMap& props) {
  const std::vector<sDOCUMENTFAULT> faults = DocumentFaults(props);
  return faults.empty() ? std::string() : faults.front().english;
}
