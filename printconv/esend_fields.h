#pragma once
// The e-send field map: the fiscal values of one print job, by field number (1..52), as they travel
// between the conversion's stages; and the services the stages share on it: opening up the compound
// fields 4, 9 and 10, the platform quadruples of field 43, the header block and the document date.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

using cESENDMAP = std::map<int32_t, std::string>;

enum ESendField : int32_t {
  kEsIssuerAfm = 1,
  kEsRecipientAfm = 2,
  kEsDeviceSerial = 3,
  kEsCardNumber = 4,
  kEsDateTime = 5,
  kEsDocType = 9,
  kEsSeries = 10,
  kEsDocNumber = 11,
  kEsNetA = 12,   // 12..16 net amounts A..E
  kEsVatA = 17,   // 17..20 VAT amounts A..D
  kEsTotal = 21,
  kEsCurrency = 22,
  kEsExemptArticle = 26,
  kEsWithheld = 27,
  kEsDocDate = 28,
  kEsFuelType = 29,
  kEsFuelLitres = 30,
  kEsRelDocType = 31,
  kEsRelDocNumber = 32,
  kEsRelSeries = 33,
  kEsRelFiscalMemory = 34,
  kEsRelSignCounter = 35,
  kEsStationLicence = 36,
  kEsProductValues = 37,
  kEsProductRates = 38,
  kEsOwnProduction = 39,
  kEsRecipientBranch = 40,
  kEsQuadruples = 43,
  kEsPaymentInfo = 52,
};
inline constexpr int32_t kESendFieldCount = 52;
// Numbers from here on are check-only fields of the detection profiles; they never reach a result file.
inline constexpr int32_t kESendCheckOnlyFrom = 90;

// The meaning of a field number 1..52; empty for any other number.
std::string_view ESendFieldName(int32_t number);
// True for the numbers that a result file carries (1..52).
inline bool IsResultField(int32_t number) { return number >= 1 && number <= kESendFieldCount; }

// Rewrites fields 4, 9 and 10 and adds the sub-fields packed behind their markers.
void SplitESendSubfields(cESENDMAP& fields);

// A candidate VAT rate of the quadruples: the table it came from (0 A, 1 B) and the amounts put on it.
struct cVATCALC {
  uint8_t table = 0;
  double sum = 0.0;
};
using cVATRATES = std::map<double, cVATCALC>;

// The candidate nearest to the ratio (a tie goes to the higher rate; above every candidate the highest);
// adds |amount| to its sum and returns its rate. 0, adding nothing, without candidates or for ratio 0.
double AddToNearestRate(cVATRATES& rates, double ratio, double amount);

// Field 43: "(rate,net,category,exemption)" per VAT category with an amount, joined by ",". Reads the
// environment's VAT-rate tables, VAT models and classifications. Fields read that are missing are added.
std::string MakeClassificationQuadruples(cESENDMAP& fields);

// Writes each non-empty line (UTF-8, written in Windows-1253) followed by CR LF; false when a write failed.
bool WriteCompanyMap(std::ostream& out, const std::vector<std::string>& lines);

// A document date "Y.M.D", "D.M.Y" (or with "/" or "-") as YYYYMMDD, day and month padded with '0';
// any other text comes back unchanged.
std::string NormalizeDocDate(std::string_view text);
