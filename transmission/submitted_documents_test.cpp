// Documents submitted by a client (request 101), taken in as the processor takes them in: each is either
// refused before anything is stored, with the reason the client hears, or built so that its platform XML
// and the provider's JSON made from it pass the rules the stand-ins judge by.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "data/settings.h"
#include "records/intake_context.h"
#include "records/written_amount.h"
#include "tests/peers/document_rules.h"
#include "tests/support/intake_clock.h"
#include "tests/support/records_db.h"
#include "tests/tools/manifest_companies.h"
#include "transmission/provider_client.h"

namespace {

// Each pair is a VAT number and a device number. SetUp writes both into the manifest, and
// sELINE::Text writes them as fields 1 and 3 of the e-line, so a document finds its company only
// while the two places use the same pair. The arrays live as long as the program, which matters
// because sELINE keeps a pointer to them and no copy.
constexpr const char* kDirect[] = {"135250041", "QBR10007919"};
// The second manifest company. A row that goes by the provider needs two things that agree: this
// pair in its e-line and a tax_provider element in its extra XML, because the test sets TAXORIG
// from that element and not from the company.
constexpr const char* kProvider[] = {"127349747", "QBX10000000"};
// The VAT number is that of kDirect, but SetUp puts no such device in the manifest. An e-line with
// this pair therefore fails on the device alone, which gives a document that is not stored and has
// no reason for the client.
constexpr const char* kUnknownDevice[] = {"135250041", "QBR99999999"};

// An e-line as a till writes it: the five nets, four VAT amounts and the total as given.
struct sELINE {
  // Points at the first element of one of the pairs above: company[0] is the VAT number,
  // company[1] the device. Changing a document's company is changing this pointer.
  const char* const* company = kDirect;
  // The number picks the profile rule by its suffix: type 158 is built by PROC158 and MYDOCID158.
  // SetUp adds the rules for 158, 166, 167, 169, 176, 178, 179, 183 and 190; the rules for 173 and
  // 161 are not among those it adds, so they have to come from DemoDocumentsProfile, SetUp adding
  // only a withholding category to 161.
  int type = 173;
  std::string series;
  // Left empty, it is written as the running number of the document, so documents of one type and
  // series do not repeat a number. A row sets it only when the number itself is under test.
  std::string number;
  // These become fields 12 to 16, so nets[2] is field 14, the one the refusals of an amount name.
  // With the VAT of 2.40 the defaults add up to the total, 10.00 + 2.40 = 12.40; a row that
  // changes one of them has to change the others too, unless it wants the refusal of a sum that
  // does not add up.
  std::vector<std::string> nets = {"0.00", "0.00", "10.00", "0.00", "0.00"};
  // Fields 17 to 20. There is one VAT amount fewer than there are nets: the first four nets have a
  // VAT amount in the same position, the fifth has none.
  std::vector<std::string> vats = {"0.00", "0.00", "2.40", "0.00"};
  std::string total = "12.40";
  std::string currency = "EUR";
  std::string counterpart;
  // Year, month, day, hour, minute and second without separators: 2026-12-01 10:15:30. A date
  // after the intake's day is refused, so this default must not lie after the day the tests are
  // run as of.
  std::string when = "20261201101530";
  // Keyed by the field's position in the e-line, counted from 1, so the keys are the field numbers
  // the refusals quote: 29 the withheld amount, 31 to 37 the counterpart, 38 and on the issuer. A
  // key below 24 is not written, since Text starts this part at 24.
  std::map<int, std::string> further;  // positions from 24 on: withheld amount, the parties' values

  // Writes fields 1 to 23 and then the further ones. For the default e-line and daily 101 that is
  // 135250041;;QBR10007919;;20261201101530;101;1101;50;173;;101 followed by the five nets, the
  // four VAT amounts, 12.40;EUR;SIG101. The running number goes into four places, so two calls
  // with different numbers never give the same line.
  std::string Text(int daily) const {
    std::string t = std::string(company[0]) + ";" + counterpart + ";" + company[1] + ";;" + when + ";" +
                    std::to_string(daily) + ";" + std::to_string(1000 + daily) + ";50;" + std::to_string(type) + ";" +
                    series + ";" + (number.empty() ? std::to_string(daily) : number);
    // Position is what gives a value its meaning, so the vectors must keep five and four entries.
    // One entry more or less would move the total out of field 21 and the currency out of field
    // 22, and the refusals would name other fields than the rows expect.
    for (const std::string& n : nets) t += ";" + n;
    for (const std::string& v : vats) t += ";" + v;
    t += ";" + total + ";" + currency + ";SIG" + std::to_string(daily);
    // The line ends at the highest position that was set, or at the signature in field 23 when
    // there is none, and then the loop below does not run. The map is ordered by key, so its last
    // entry is the highest.
    const int last = further.empty() ? 23 : further.rbegin()->first;
    // A position that was not set is still written, as an empty field, to keep the later ones in
    // their places. With 31 and 34 set, fields 24 to 30, 32 and 33 go out empty and the line ends
    // after field 34.
    for (int p = 24; p <= last; ++p) t += ";" + (further.count(p) ? further.at(p) : std::string());
    return t + "\r\n";
  }
};

// The default amounts with a series and a counterpart. Type 161 is also the one SetUp gives a
// withholding category, so the same withheld amount that passes on an invoice is refused on the
// default receipt of type 173.
sELINE Invoice() {
  sELINE e;
  e.type = 161;
  e.series = "A";
  // This number passes the Greek check digit. Its first eight digits times 256, 128, 64, 32, 16,
  // 8, 4 and 2 add up to 3520, which is 320 times 11; the remainder 0 is the last digit. The rows
  // that must fail the check end the same number in 1.
  e.counterpart = "893151200";
  return e;
}

// Starts from the invoice to keep its series and counterpart and then clears the money. Nets, VAT
// and total have to be cleared together: a 2.40 left in the VAT would no longer add up to a total
// of 0.00. Type 158 is the rule SetUp maps to document type 9.3.
sELINE Delivery() {
  sELINE e = Invoice();
  e.type = 158;
  e.nets = {"0.00", "0.00", "0.00", "0.00", "0.00"};
  e.vats = {"0.00", "0.00", "0.00", "0.00"};
  e.total = "0.00";
  return e;
}

// Takes the e-line by value, so a shared one such as kPerUnit stays as it was and the row gets a
// changed copy. The change is a plain function pointer, so a lambda passed here can capture
// nothing; values that vary from row to row are written inside the lambda, or the e-line is built
// by a lambda of Submissions that takes them as arguments.
sELINE With(sELINE e, void (*change)(sELINE&)) {
  change(e);
  return e;
}

// One document and what must come of it. With a refusal set, the document must not be stored and
// the members after it are not looked at. With none, the platform XML is judged, then the
// provider's JSON unless the row goes directly only. The rows fill the members by position, so
// their order here is part of the table and a new member belongs at the end.
struct sSUBMISSION {
  const char* what;
  sELINE eline;
  // Placed inside the invoice element after the e-line and the key, as raw XML. It has to be well
  // formed together with them, because a document that does not parse ends the whole test and not
  // just its row. A tax_provider element in it also chooses the channel.
  std::string extra;    // the client's elements beside the e-line
  // Matched as a substring, so a row can give just the part that matters. A short part such as
  // "currency \"XYZ\"" leaves the rest of the sentence free to change.
  const char* refused;  // a part of the reason the client hears; null: stored and sent
  // Needed where rounding the e-line's total differs from what the record holds. An e-line of
  // 10.004 + 2.404 = 12.408 is kept as 10.00 + 2.40, so the gross is 12.40, where 12.408 to the
  // cent would be 12.41.
  const char* gross = nullptr;  // the gross value sent, when not the e-line's total to the cent
  // Of a client's header element: what the built XML holds of it, and the provider's JSON.
  const char* inXml = nullptr;
  // Looked for only when the JSON is made. In a row that withholds or is sent directly only, the
  // loop moves on before that, and a text given here would not be checked.
  const char* inJson = nullptr;
  // Looked for in the XML alone. It serves for values that must be left out, such as
  // paymentMethods when the rule names no method, and for a code that must have lost its blanks.
  const char* notInXml = nullptr;  // what the built XML must not hold
  // Keeps the test from asking for a JSON that cannot hold the document. It is set where a
  // document has two correlated invoices or a payment has further elements such as a tip; rows of
  // the same kind sent by the provider expect the refusal that says so.
  bool directOnly = false;         // the provider's document cannot carry it: sent directly
};

// The VAT is rounded on one unit and then multiplied: 24% of 1.03 is 0.2472, to the cent 0.25, and
// seven times that is 1.75. The rate on the whole net would give 1.73. The total follows the VAT
// as written, 7.21 + 1.75 = 8.96, so the e-line adds up and the line's VAT is the thing judged.
const sELINE kPerUnit = With(sELINE{}, [](sELINE& e) {
  e.nets = {"0.00", "0.00", "7.21", "0.00", "0.00"};
  e.vats = {"0.00", "0.00", "1.75", "0.00"};
  e.total = "8.96";
});

// Left open on purpose: a row appends the elements it tests and then closes invoiceDetails itself.
// Its amounts are those of the default e-line, since the client's lines must add up to the e-line;
// a second line beside it can only carry zeros.
const std::string kLine = "<invoiceDetails><netValue>10.00</netValue><vatCategory>1</vatCategory>"
                          "<vatAmount>2.40</vatAmount>";
// The tax_preproc_da element stands in front of the line, so a row that uses this text also marks
// its document as a delivery document. The line has a quantity and a unit but no amounts, to go
// with the zeros of Delivery().
const std::string kDeliveryLine =
    "<tax_preproc_da>1</tax_preproc_da><invoiceDetails><itemDescr>ΧΑΡΤΙ</itemDescr><quantity>5</quantity>"
    "<measurementUnit>1</measurementUnit></invoiceDetails>";
// Holds no tax_preproc_da of its own. After kDeliveryLine it gives a delivery note its address;
// alone on an invoice it must be refused, because the delivery note header is taken only for a
// delivery document.
const std::string kAddress =
    "<invoiceHeader><movePurpose>1</movePurpose><otherDeliveryNoteHeader><deliveryAddress><street>Οδός</street>"
    "<number>2</number><postalCode>10431</postalCode><city>ΑΘΗΝΑ</city></deliveryAddress>"
    "</otherDeliveryNoteHeader></invoiceHeader>";

// Repeats a whole text, where std::string(n, c) repeats a single byte. A Greek letter takes two
// bytes in UTF-8, so Repeat("Ω", 300) is 600 bytes and 300 characters. The row that passes with it
// shows that the limits count characters; a count in bytes would refuse it.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Stops inside the address, after the street and its number. A row either closes address and
// counterpart at once, which leaves the postal code and city missing, or adds both before closing.
// It names no country; the e-line does that in field 31.
const std::string kForeign =
    "<counterpart><name>KUNDE GMBH</name><address><street>Hauptstr</street><number>1</number>";

// Builds the table anew at each call. The lambdas in front of it make the e-lines that several
// rows share with one value changed.
std::vector<sSUBMISSION> Submissions() {
  // Takes the company as an argument so that the same foreign counterpart can be tried on both
  // channels. Country DE in field 31 is what makes the counterpart foreign; without it a VAT
  // number with letters would have to pass as a Greek one.
  const auto foreign = [](const char* const* company) {
    sELINE e = Invoice();
    e.company = company;
    e.counterpart = "DE123456789";
    e.further = {{31, "DE"}, {32, "0"}};
    return e;
  };
  // The amount goes into field 29 and the total stays 12.40, so the payments have to come to 12.40
  // - 2.00 = 10.40. It captures nothing, which lets it be handed to With as a function pointer.
  const auto withholding = [](sELINE& e) { e.further[29] = "2.00"; };
  const auto large = [](const char* const* company, const char* amount) {
    sELINE e;
    e.company = company;
    // The amount sits in the fifth net, the one that has no VAT field, so the total is the amount
    // alone and no VAT has to be worked out for it.
    e.nets = {"0.00", "0.00", "0.00", "0.00", amount};
    // Clears the default 2.40. Left in place, it would make the sum 2.40 more than the total, and
    // the document would be refused for that before its size mattered.
    e.vats = {"0.00", "0.00", "0.00", "0.00"};
    e.total = amount;
    return e;
  };
  const auto amount = [](const char* text) {
    sELINE e;
    // Only field 14 changes; the VAT of 2.40 and the total of 12.40 stay. None of these e-lines
    // adds up any more, yet the rows expect the reason about the amount, so the amounts must be
    // judged before the sum. The text is copied into the vector at once, which is why a row may
    // pass the c_str() of a temporary string.
    e.nets[2] = text;
    return e;
  };
  // After the refusal, the optional members follow in the order gross, inXml, inJson, notInXml,
  // directOnly, and a nullptr passes over one that is not needed. Many cases come in pairs, one
  // sent directly and one by the provider, since the two channels can differ in what they carry. A
  // row that expects a refusal should break one rule only, or an earlier check may answer with
  // another reason.
  return {
      {"receipt paid 10.00 of 12.40 by card", sELINE{}, "<tax_paymentStr>(TX2,7,SIG2,1000,T1,N1)</tax_paymentStr>",
       nullptr},
      {"provider receipt paid 10.00 of 12.40 by card", With(sELINE{}, [](sELINE& e) { e.company = kProvider; }),
       "<tax_provider>1</tax_provider><tax_paymentStr>(TX3,7,SIG3,1000,T1,N1)</tax_paymentStr>", nullptr},
      {"receipt paid whole by card", sELINE{}, "<tax_paymentStr>(TX1,7,SIG1,1240,T1,N1)</tax_paymentStr>", nullptr},
      {"invoice with a free line", Invoice(),
       kLine + "<itemDescr>Καφές</itemDescr></invoiceDetails><invoiceDetails><netValue>0.00</netValue>"
               "<vatCategory>1</vatCategory><vatAmount>0.00</vatAmount><itemDescr>ΔΩΡΟ</itemDescr></invoiceDetails>",
       nullptr},
      {"provider invoice with a free line", With(Invoice(), [](sELINE& e) { e.company = kProvider; }),
       "<tax_provider>1</tax_provider>" + kLine +
           "</invoiceDetails><invoiceDetails><netValue>0.00</netValue><vatCategory>1</vatCategory>"
           "<vatAmount>0.00</vatAmount></invoiceDetails>",
       nullptr},
      {"client line with quantity 2 and unit 1", Invoice(),
       kLine + "<quantity>2</quantity><measurementUnit>1</measurementUnit><itemDescr>Καφές</itemDescr></invoiceDetails>",
       nullptr},
      {"delivery note with a delivery address", Delivery(), kDeliveryLine + kAddress, nullptr},
      {"delivery note without a delivery address", Delivery(),
       kDeliveryLine + "<invoiceHeader><movePurpose>1</movePurpose></invoiceHeader>", nullptr},
      {"invoice that is also a delivery note, without an address", Invoice(),
       "<tax_preproc_da>1</tax_preproc_da><invoiceHeader><movePurpose>1</movePurpose></invoiceHeader>", nullptr},
      // Thirteen whole digits and their cents go on either channel.
      {"e-line amounts of thirteen whole digits and cents", large(kDirect, "9999999999998.77"), "", nullptr},
      {"provider e-line amounts of thirteen whole digits and cents", large(kProvider, "9999999999998.77"),
       "<tax_provider>1</tax_provider>", nullptr},
      // Every element the platform's line has, as a till that sells fuel, by the box or at a discount writes it.
      {"fuel line in litres", Invoice(),
       kLine + "<fuelCode>10</fuelCode><quantity>6.5</quantity><measurementUnit>3</measurementUnit></invoiceDetails>",
       nullptr},
      {"provider fuel line", With(Invoice(), [](sELINE& e) { e.company = kProvider; }),
       "<tax_provider>1</tax_provider>" + kLine + "<fuelCode>20</fuelCode><quantity>12.125</quantity>"
                                                  "<measurementUnit>3</measurementUnit></invoiceDetails>",
       nullptr},
      {"discounted line", Invoice(), kLine + "<discountOption>true</discountOption></invoiceDetails>", nullptr},
      {"line in boxes (unit 7)", Invoice(),
       kLine + "<quantity>3</quantity><measurementUnit>7</measurementUnit><otherMeasurementUnitQuantity>12"
               "</otherMeasurementUnitQuantity><otherMeasurementUnitTitle>ΚΙΒΩΤΙΟ</otherMeasurementUnitTitle>"
               "</invoiceDetails>",
       nullptr},
      {"line with every value element the platform's line has", Invoice(),
       kLine + "<TaricNo>2710124111</TaricNo><itemCode>" + std::string(50, 'C') + "</itemCode><itemDescr>" +
           std::string(300, 'D') + "</itemDescr><fuelCode>999</fuelCode><quantity>1.5</quantity>"
           "<measurementUnit>2</measurementUnit><discountOption>false</discountOption><feesAmount>0.00</feesAmount>"
           "<lineComments>" + std::string(150, 'L') + "</lineComments><quantity15>1.48</quantity15>"
           "<notVAT195>false</notVAT195></invoiceDetails>",
       nullptr},
      {"long Greek texts at their limits", Invoice(),
       kLine + "<itemDescr>" + Repeat("Ω", 300) + "</itemDescr><lineComments>" + Repeat("Σ", 150) +
           "</lineComments></invoiceDetails>",
       nullptr},
      // The buyer withholds 2.00 of 12.40: the document is paid 10.40.
      {"withholding, paid by the profile's payment", With(Invoice(), withholding), "", nullptr},
      {"withholding, the client's lines", With(Invoice(), withholding), kLine + "</invoiceDetails>", nullptr},
      {"withholding, the client pays the gross", With(Invoice(), withholding),
       "<paymentMethods><paymentMethodDetails><type>3</type><amount>10.40</amount></paymentMethodDetails>"
       "</paymentMethods>",
       nullptr},
      {"withholding, the card pays the gross", With(Invoice(), withholding),
       "<tax_paymentStr>(TX9,7,SIG9,1040,T1,N1)</tax_paymentStr>", nullptr},
      {"provider withholding", With(Invoice(), [](sELINE& e) {
         // With applies a single change, so a row that needs both another company and a withheld
         // amount sets the two in one lambda instead of reusing the shared one.
         e.company = kProvider;
         // The same 2.00 that an invoice sent directly may withhold. It is refused at intake here,
         // because the provider's document has no place for it, and not later when the JSON is
         // made.
         e.further[29] = "2.00";
       }),
       "<tax_provider>1</tax_provider>", "which the provider's document cannot carry"},
      {"withholding, the client pays the total", With(Invoice(), withholding),
       "<paymentMethods><paymentMethodDetails><type>3</type><amount>12.40</amount></paymentMethodDetails>"
       "</paymentMethods>",
       "the payments do not add up to the total: 12.40 for 10.40"},
      // Without a category no line can carry a share, and a summary that withheld alone would not be the sum
      // of its lines.
      {"withholding without the profile's withholding category", With(sELINE{}, withholding), "",
       "the document withholds 2.00, but no withholding category is given"},
      {"withholding without a category, the client's lines", With(sELINE{}, withholding),
       "<invoiceDetails><netValue>10.00</netValue><vatCategory>1</vatCategory><vatAmount>2.40</vatAmount>"
       "</invoiceDetails>",
       "the document withholds 2.00, but no withholding category is given"},
      {"withholding without a category, lines with their own", With(sELINE{}, withholding),
       "<invoiceDetails><netValue>10.00</netValue><vatCategory>1</vatCategory><vatAmount>2.40</vatAmount>"
       "<withheldAmount>2.00</withheldAmount><withheldPercentCategory>3</withheldPercentCategory></invoiceDetails>",
       nullptr},
      {"withheld amount above the total", With(Invoice(), [](sELINE& e) { e.further[29] = "20.00"; }), "",
       "the withheld amount 20.00 exceeds the total 12.40"},
      {"lines that withhold other than the e-line", With(Invoice(), withholding),
       kLine + "<withheldAmount>1.00</withheldAmount><withheldPercentCategory>3</withheldPercentCategory>"
               "</invoiceDetails>",
       "the lines withhold 1.00 where the e-line withholds 2.00"},
      // Values the record takes from the e-line itself, judged before storing.
      {"e-line counterpart country ZZ", With(Invoice(), [](sELINE& e) { e.further[31] = "ZZ"; }), "",
       "counterpart country \"ZZ\" (field 31) is not in the platform's list"},
      {"e-line issuer country ZZ", With(sELINE{}, [](sELINE& e) { e.further[38] = "ZZ"; }), "",
       "issuer country \"ZZ\" (field 38)"},
      {"e-line counterpart branch A", With(Invoice(), [](sELINE& e) { e.further[32] = "A"; }), "",
       "counterpart branch \"A\" (field 32) is not a branch number"},
      {"e-line issuer branch B", With(sELINE{}, [](sELINE& e) { e.further[39] = "B"; }), "",
       "issuer branch \"B\" (field 39)"},
      {"e-line currency XYZ", With(sELINE{}, [](sELINE& e) { e.currency = "XYZ"; }), "",
       "currency \"XYZ\" (field 22) is not in the platform's list"},
      // Codes written with blanks around them are those codes: stored and sent without the blanks.
      {"e-line counterpart country with a blank after it", With(Invoice(), [](sELINE& e) { e.further[31] = "GR "; }), "",
       nullptr, nullptr, "<country>GR</country>", nullptr, "GR </country>"},
      {"e-line issuer country with a blank before it", With(sELINE{}, [](sELINE& e) { e.further[38] = " GR"; }), "",
       nullptr, nullptr, "<country>GR</country>", nullptr, "> GR</country>"},
      {"e-line currency with blanks around it", With(sELINE{}, [](sELINE& e) { e.currency = " EUR "; }), "", nullptr,
       nullptr, "<currency>EUR</currency>", nullptr, " EUR"},
      {"a rule whose codes were typed with blanks", With(Invoice(), [](sELINE& e) { e.type = 190; }), "", nullptr,
       nullptr, "<invoiceType>1.1</invoiceType>", nullptr, "E3_561_001 "},
      {"e-line date in 2099", With(sELINE{}, [](sELINE& e) { e.when = "20991231101530"; }), "",
       "the document's date 2099-12-31 is after today"},
      {"client issue date in 2099", sELINE{}, "<invoiceHeader><issueDate>2099-01-01</issueDate></invoiceHeader>",
       "issue date 2099-01-01 is after today"},
      // A Greek counterpart's VAT number must pass its check digit; a foreign one is the counterpart's own.
      {"counterpart VAT number failing its check digit", With(Invoice(), [](sELINE& e) { e.counterpart = "893151201"; }),
       "", "counterpart VAT number \"893151201\" is not a valid Greek VAT number"},
      {"provider counterpart VAT number failing its check digit", With(Invoice(), [](sELINE& e) {
         e.company = kProvider;
         // One above the number in Invoice(). The first eight digits are unchanged and still call
         // for a last digit of 0, so 1 fails. No country is given, and the number is judged as a
         // Greek one.
         e.counterpart = "893151201";
       }),
       "<tax_provider>1</tax_provider>", "counterpart VAT number \"893151201\" is not a valid Greek VAT number"},
      {"counterpart VAT number failing its check digit in e-line field 31's Greece", With(Invoice(), [](sELINE& e) {
         // Its first eight digits, weighted 256 down to 2, add up to 1004, which leaves 3 when
         // divided by 11; the last digit is 9, so the number fails. Field 31 says GR outright
         // here, where the rows before leave the country out, and both ways must lead to the
         // check.
         e.counterpart = "123456789";
         e.further[31] = "GR";
       }),
       "", "counterpart VAT number \"123456789\" is not a valid Greek VAT number"},
      {"foreign counterpart with its own VAT number", With(Invoice(), [](sELINE& e) { e.counterpart = "DE123456789"; }),
       "<counterpart><name>Müller GmbH</name><country>DE</country><address><street>Straße</street><number>1</number>"
       "<postalCode>10115</postalCode><city>BERLIN</city></address></counterpart>",
       nullptr},
      {"provider e-line currency XYZ", With(sELINE{}, [](sELINE& e) {
         e.company = kProvider;
         // The currency is judged at intake on this channel too, so the provider is never handed a
         // code outside the list.
         e.currency = "XYZ";
       }),
       "<tax_provider>1</tax_provider>", "currency \"XYZ\""},
      // Texts the platform takes up to a length, and elements written twice.
      {"item description of 301 characters", Invoice(),
       kLine + "<itemDescr>" + Repeat("Ω", 301) + "</itemDescr></invoiceDetails>",
       "line 1: itemDescr has 301 characters; the platform takes up to 300"},
      {"item code of 51 characters", Invoice(), kLine + "<itemCode>" + std::string(51, 'C') + "</itemCode></invoiceDetails>",
       "line 1: itemCode has 51 characters; the platform takes up to 50"},
      {"line comments of 151 characters", Invoice(),
       kLine + "<lineComments>" + std::string(151, 'L') + "</lineComments></invoiceDetails>",
       "line 1: lineComments has 151 characters; the platform takes up to 150"},
      {"netValue written twice", Invoice(), kLine + "<netValue>99.99</netValue></invoiceDetails>",
       "line 1: the element netValue is written twice"},
      {"fuel code outside the list", Invoice(), kLine + "<fuelCode>99</fuelCode></invoiceDetails>",
       "line 1: fuelCode \"99\" is not in the platform's list"},
      {"discount option that is no truth value", Invoice(), kLine + "<discountOption>yes</discountOption></invoiceDetails>",
       "line 1: discountOption \"yes\" is not true or false"},
      {"fees the e-line does not have", Invoice(), kLine + "<feesAmount>1.00</feesAmount></invoiceDetails>",
       "line 1: feesAmount 1.00 is not taken"},
      // More whole digits than a record keeps to the cent: stored, the cents would change.
      {"amount of sixteen whole digits", amount("9999999999999999"), "",
       "has an amount of more than 13 whole digits in field 14"},
      {"amount of fourteen whole digits and cents", amount("99999999999998.77"), "",
       "has an amount of more than 13 whole digits in field 14"},
      {"amount nan", amount("nan"), "", "has no amount in field 14"},
      {"amount inf", amount("inf"), "", "has no amount in field 14"},
      {"amount of 400 digits", amount(std::string(400, '9').c_str()), "", "has no amount in field 14"},
      {"amount 0x10", amount("0x10"), "", "has no amount in field 14"},
      {"amount 1e308", amount("1e308"), "", "has no amount in field 14"},
      {"amount -99999999999999999999.99", amount("-99999999999999999999.99"), "",
       "has an amount of more than 13 whole digits in field 14"},
      {"total 12.50 for net and VAT 12.40", With(sELINE{}, [](sELINE& e) { e.total = "12.50"; }), "",
       "does not add up: net and VAT amounts 12.40, total 12.50"},
      {"client lines 50.00 + 12.00 for an e-line of 10.00 + 2.40", Invoice(),
       "<invoiceDetails><netValue>50.00</netValue><vatCategory>1</vatCategory><vatAmount>12.00</vatAmount>"
       "</invoiceDetails>",
       "the lines do not add up to the e-line"},
      {"client payments 5.00 + 5.00 for 12.40", sELINE{},
       "<paymentMethods><paymentMethodDetails><type>3</type><amount>5.00</amount></paymentMethodDetails>"
       "<paymentMethodDetails><type>7</type><amount>5.00</amount></paymentMethodDetails></paymentMethods>",
       "the payments do not add up to the total: 10.00 for 12.40"},
      {"card payments above the total", sELINE{}, "<tax_paymentStr>(TX1,7,SIG1,1300,T1,N1)</tax_paymentStr>",
       "the card payments 13.00 exceed the total 12.40"},
      {"series of 60 characters", With(Invoice(), [](sELINE& e) { e.series = std::string(60, 'S'); }), "",
       "the series has 60 characters"},
      {"number of 60 digits", With(sELINE{}, [](sELINE& e) { e.number = std::string(60, '9'); }), "",
       "the number has 60 characters"},
      {"client quantity -1", Invoice(), kLine + "<quantity>-1</quantity></invoiceDetails>",
       "line 1: quantity \"-1\" is not a quantity above 0"},
      {"client unit 0", Invoice(), kLine + "<quantity>1</quantity><measurementUnit>0</measurementUnit></invoiceDetails>",
       "line 1: measurement unit \"0\" is not in the platform's list"},
      {"unknown element in a line", Invoice(), kLine + "<foo>bar</foo></invoiceDetails>",
       "line 1: the element foo is not taken in a line"},
      {"VAT 0.50 on 10.00 at 24 %", With(Invoice(), [](sELINE& e) {
         // 24% of 10.00 is 2.40, so 0.50 is wrong for the line's category. The total is lowered to
         // 10.50 with it: the e-line must add up, and agree with the client's line, for the
         // refusal to come from the VAT rate and not from a sum.
         e.vats[2] = "0.50";
         e.total = "10.50";
       }),
       "<invoiceDetails><netValue>10.00</netValue><vatCategory>1</vatCategory><vatAmount>0.50</vatAmount>"
       "</invoiceDetails>",
       "line 1: VAT 0.50 is not a VAT of category 1 (24%) on 10.00"},
      // A line's quantity lets through the VAT its unit price's VAT times the quantity gives, not any VAT within
      // half a cent a unit of its rate.
      {"VAT 10 % on a 24 % line of 1,000,000 units of 0.01", With(Invoice(), [](sELINE& e) {
         e.nets[2] = "10000.00";
         // The rate on the net gives 2400.00, and the VAT by unit gives 24% of 0.01 = 0.0024, to
         // the cent 0.00, so nothing. 1000.00 is neither. An allowance of half a cent for each of
         // the 1,000,000 units would be 5000.00 wide and would let it through.
         e.vats[2] = "1000.00";
         e.total = "11000.00";
       }),
       "<invoiceDetails><netValue>10000.00</netValue><vatCategory>1</vatCategory><vatAmount>1000.00</vatAmount>"
       "<quantity>1000000</quantity></invoiceDetails>",
       "line 1: VAT 1000.00 is not a VAT of category 1 (24%) on 10000.00"},
      {"VAT per unit of 1,000,000 units of 0.01", With(Invoice(), [](sELINE& e) {
         e.nets[2] = "10000.00";
         // The other side of the same rule. One unit of 0.01 has a VAT of 0.0024, which is 0.00 to
         // the cent, and 1,000,000 times 0.00 is still 0.00. A line of category 1 with no VAT is
         // therefore taken here, because its quantity explains it.
         e.vats[2] = "0.00";
         e.total = "10000.00";
       }),
       "<invoiceDetails><netValue>10000.00</netValue><vatCategory>1</vatCategory><vatAmount>0.00</vatAmount>"
       "<quantity>1000000</quantity></invoiceDetails>",
       nullptr},
      {"VAT on an exempt line of 1,000,000 units", With(Invoice(), [](sELINE& e) {
         e.nets[2] = "10000.00";
         // At 0% both ways of working out the VAT give 0.00, whatever the quantity is. 4000.00
         // would also lie within half a cent for each of the 1,000,000 units, so this row guards
         // the exempt category against such an allowance.
         e.vats[2] = "4000.00";
         e.total = "14000.00";
       }),
       "<invoiceDetails><netValue>10000.00</netValue><vatCategory>7</vatCategory><vatAmount>4000.00</vatAmount>"
       "<vatExemptionCategory>1</vatExemptionCategory><quantity>1000000</quantity></invoiceDetails>",
       "line 1: VAT 4000.00 is not a VAT of category 7 (0%) on 10000.00"},
      {"client issue date that is no date", sELINE{}, "<invoiceHeader><issueDate>02/05/2024</issueDate></invoiceHeader>",
       "issue date \"02/05/2024\" is not a date"},
      // An address in part is built with "00000" and the default text for its postal code and city.
      {"foreign counterpart with a whole address", foreign(kDirect),
       kForeign + "<postalCode>10115</postalCode><city>BERLIN</city></address></counterpart>", nullptr},
      {"foreign counterpart with a street alone", foreign(kDirect), kForeign + "</address></counterpart>", nullptr},
      {"provider foreign counterpart with a street alone", foreign(kProvider),
       "<tax_provider>1</tax_provider>" + kForeign + "</address></counterpart>", nullptr},
      {"e-line counterpart street alone", With(Invoice(), [](sELINE& e) { e.further = {{31, "GR"}, {34, "Οδός"}}; }),
       "", nullptr},
      {"e-line counterpart street and city", With(Invoice(), [](sELINE& e) {
         // Some address fields are set and others not: 35 and 36 are missing between the street
         // and the city, and Text writes them empty. The document must still be built so that the
         // platform's rules accept its address.
         e.further = {{31, "GR"}, {33, "ΓΑΜΜΑ"}, {34, "Οδός 2"}, {37, "Πάτρα"}};
       }),
       "", nullptr},
      {"e-line issuer postal code alone", With(sELINE{}, [](sELINE& e) { e.further = {{38, "GR"}, {43, "10563"}}; }),
       "", nullptr},
      // The texts outside the lines, measured as the platform measures them, whichever way they come in.
      {"foreign counterpart name of 200 characters", foreign(kDirect),
       "<counterpart><name>" + Repeat("Ν", 200) + "</name><country>DE</country></counterpart>", nullptr},
      {"foreign counterpart name of 201 characters", foreign(kDirect),
       "<counterpart><name>" + Repeat("Ν", 201) + "</name><country>DE</country></counterpart>",
       "counterpart/name has 201 characters; the platform takes up to 200"},
      {"provider foreign counterpart name of 201 characters", foreign(kProvider),
       "<tax_provider>1</tax_provider><counterpart><name>" + Repeat("N", 201) + "</name></counterpart>",
       "counterpart/name has 201 characters; the platform takes up to 200"},
      {"foreign counterpart city of 151 characters", foreign(kDirect),
       kForeign + "<postalCode>10115</postalCode><city>" + Repeat("B", 151) + "</city></address></counterpart>",
       "counterpart/address/city has 151 characters; the platform takes up to 150"},
      {"foreign counterpart VAT number of 31 characters", With(Invoice(), [](sELINE& e) {
         // Two letters and 29 digits make 31 characters, one more than the platform takes. Country
         // DE in the next line keeps the number from being judged by the Greek check digit, which
         // would refuse it for another reason.
         e.counterpart = "DE" + std::string(29, '1');
         e.further[31] = "DE";
       }),
       "", "counterpart VAT number (field 2) has 31 characters; the platform takes up to 30"},
      {"e-line counterpart name of 201 characters", With(Invoice(), [](sELINE& e) { e.further[33] = Repeat("Ν", 201); }),
       "", "counterpart name (field 33) has 201 characters; the platform takes up to 200"},
      {"provider e-line counterpart name of 201 characters", With(Invoice(), [](sELINE& e) {
         e.company = kProvider;
         // A field of the e-line is measured like the client's XML: 201 Greek letters are 201
         // characters, though 402 bytes. The limit has to be applied at intake for the provider's
         // company as well.
         e.further[33] = Repeat("Ν", 201);
       }),
       "<tax_provider>1</tax_provider>", "counterpart name (field 33) has 201 characters"},
      {"e-line counterpart street of 151 characters",
       With(Invoice(), [](sELINE& e) { e.further = {{34, Repeat("Σ", 151)}, {36, "10563"}, {37, "ΑΘΗΝΑ"}}; }), "",
       "counterpart street (field 34) has 151 characters; the platform takes up to 150"},
      {"e-line counterpart city of 151 characters",
       With(Invoice(), [](sELINE& e) { e.further = {{34, "Οδός"}, {36, "10563"}, {37, Repeat("Π", 151)}}; }), "",
       "counterpart city (field 37) has 151 characters; the platform takes up to 150"},
      {"e-line issuer name of 201 characters", With(sELINE{}, [](sELINE& e) { e.further[40] = Repeat("Ε", 201); }),
       "", "issuer name (field 40) has 201 characters; the platform takes up to 200"},
      {"delivery note with a move purpose title of 151 characters", Delivery(),
       kDeliveryLine + "<invoiceHeader><movePurpose>19</movePurpose><otherMovePurposeTitle>" + Repeat("Τ", 151) +
           "</otherMovePurposeTitle></invoiceHeader>",
       "otherMovePurposeTitle has 151 characters; the platform takes up to 150"},
      {"delivery note with a delivery street of 151 characters", Delivery(),
       kDeliveryLine + "<invoiceHeader><movePurpose>1</movePurpose><otherDeliveryNoteHeader><deliveryAddress><street>" +
           Repeat("Σ", 151) + "</street><number>2</number><postalCode>10431</postalCode><city>ΑΘΗΝΑ</city>"
           "</deliveryAddress></otherDeliveryNoteHeader></invoiceHeader>",
       "otherDeliveryNoteHeader/deliveryAddress/street has 151 characters; the platform takes up to 150"},
      {"TaricNo of 5 characters", Invoice(), kLine + "<TaricNo>12345</TaricNo></invoiceDetails>",
       "line 1: TaricNo has 5 characters; the platform takes exactly 10"},
      {"provider TaricNo of 5 characters", With(Invoice(), [](sELINE& e) { e.company = kProvider; }),
       "<tax_provider>1</tax_provider>" + kLine + "<TaricNo>12345</TaricNo></invoiceDetails>",
       "line 1: TaricNo has 5 characters; the platform takes exactly 10"},
      {"provider line with TaricNo, item code, fuel code and unit 7", With(Invoice(), [](sELINE& e) {
         // Elements that rows sent directly try in smaller groups are put on one line here. No
         // single text is looked for; the JSON made from them is judged as a whole.
         e.company = kProvider;
       }),
       "<tax_provider>1</tax_provider>" + kLine +
           "<TaricNo>0901210000</TaricNo><itemCode>K-001</itemCode><fuelCode>10</fuelCode><quantity>6.5</quantity>"
           "<measurementUnit>7</measurementUnit><otherMeasurementUnitQuantity>12</otherMeasurementUnitQuantity>"
           "<otherMeasurementUnitTitle>ΚΙΒΩΤΙΟ</otherMeasurementUnitTitle><discountOption>true</discountOption>"
           "</invoiceDetails>",
       nullptr},
      // Sound forms: amounts with zeros after their cents, the line's own move purpose, an e-line whose amounts
      // add up only to the tenth of a cent.
      {"client line amounts written 10.000 and 2.400", Invoice(),
       "<invoiceDetails><netValue>10.000</netValue><vatCategory>1</vatCategory><vatAmount>2.400</vatAmount>"
       "</invoiceDetails>",
       nullptr},
      {"client payment written 12.400", sELINE{},
       "<paymentMethods><paymentMethodDetails><type>3</type><amount>12.400</amount></paymentMethodDetails>"
       "</paymentMethods>",
       nullptr},
      {"client line netValue with a third decimal 10.004", Invoice(),
       "<invoiceDetails><netValue>10.004</netValue><vatCategory>1</vatCategory><vatAmount>2.40</vatAmount>"
       "</invoiceDetails>",
       "line 1: netValue \"10.004\" is not an amount"},
      {"line with its own move purpose", Invoice(),
       kLine + "<movePurposeLine>19</movePurposeLine><otherMovePurposeLineTitle>ΔΕΙΓΜΑ</otherMovePurposeLineTitle>"
               "</invoiceDetails>",
       nullptr},
      {"provider line with its own move purpose", With(Invoice(), [](sELINE& e) { e.company = kProvider; }),
       "<tax_provider>1</tax_provider>" + kLine + "<movePurposeLine>1</movePurposeLine></invoiceDetails>", nullptr},
      {"line move purpose outside the schema's range", Invoice(),
       kLine + "<movePurposeLine>21</movePurposeLine></invoiceDetails>",
       "line 1: movePurposeLine \"21\" is not in the platform's list"},
      {"e-line of three decimals that add up exactly", With(sELINE{}, [](sELINE& e) {
         // At three decimals the sum is exact, 10.004 + 2.404 = 12.408, so the e-line is taken.
         // The record keeps each amount to the cent, 10.00 and 2.40, and its gross is their sum,
         // 12.40. That is why the row gives its own gross instead of leaving it to the rounded
         // total of 12.41.
         e.nets[2] = "10.004";
         e.vats[2] = "2.404";
         e.total = "12.408";
       }),
       "", nullptr, "12.40"},
      {"e-line of three decimals that do not add up", With(sELINE{}, [](sELINE& e) {
         e.nets[2] = "10.004";
         e.vats[2] = "2.404";
         // One cent away from 12.408, the sum of the net and the VAT. Amounts with a third decimal
         // must not become a way round the check of the sum, so this one is refused where the row
         // before it is taken.
         e.total = "12.418";
       }),
       "", "does not add up"},
      // The platform's rules beside its schema: an invoice names its counterpart, another currency its rate.
      {"invoice 1.1 without a counterpart", With(Invoice(), [](sELINE& e) { e.counterpart.clear(); }), "",
       "an invoice of type 1.1 needs its counterpart"},
      {"e-line currency USD without an exchange rate", With(sELINE{}, [](sELINE& e) { e.currency = "USD"; }), "",
       "currency USD (field 22) needs its exchange rate"},
      {"e-line currency USD with the client's exchange rate", With(sELINE{}, [](sELINE& e) { e.currency = "USD"; }),
       "<invoiceHeader><exchangeRate>1.08</exchangeRate></invoiceHeader>", nullptr},
      {"provider e-line currency USD with the client's exchange rate", With(sELINE{}, [](sELINE& e) {
         e.company = kProvider;
         // A currency other than EUR needs a rate, and the e-line has no rate in these rows; the
         // client's header gives it as exchangeRate. The rate must reach the JSON as well as the
         // XML, so the row is tried on this channel too.
         e.currency = "USD";
       }),
       "<tax_provider>1</tax_provider><invoiceHeader><exchangeRate>1.08</exchangeRate></invoiceHeader>", nullptr},
      {"exchange rate that is no rate", With(sELINE{}, [](sELINE& e) { e.currency = "USD"; }),
       "<invoiceHeader><exchangeRate>1,08</exchangeRate></invoiceHeader>", "exchange rate \"1,08\" is not a rate"},
      // The platform's rate: above 0, up to 50000, five decimals counted by value.
      {"exchange rate 60000", With(sELINE{}, [](sELINE& e) { e.currency = "USD"; }),
       "<invoiceHeader><exchangeRate>60000</exchangeRate></invoiceHeader>", "exchange rate \"60000\" is above 50000"},
      {"exchange rate 50000.00001", With(sELINE{}, [](sELINE& e) { e.currency = "USD"; }),
       "<invoiceHeader><exchangeRate>50000.00001</exchangeRate></invoiceHeader>", "is above 50000"},
      {"exchange rate 50000", With(sELINE{}, [](sELINE& e) { e.currency = "USD"; }),
       "<invoiceHeader><exchangeRate>50000</exchangeRate></invoiceHeader>", nullptr},
      {"exchange rate 1.0850000, trailing zeros", With(sELINE{}, [](sELINE& e) { e.currency = "USD"; }),
       "<invoiceHeader><exchangeRate>1.0850000</exchangeRate></invoiceHeader>", nullptr, nullptr,
       "<exchangeRate>1.0850000</exchangeRate>", "\"exchangeRate\":1.085"},
      {"exchange rate .5, without its whole part", With(sELINE{}, [](sELINE& e) { e.currency = "USD"; }),
       "<invoiceHeader><exchangeRate>.5</exchangeRate></invoiceHeader>", nullptr},
      {"exchange rate of six decimals", With(sELINE{}, [](sELINE& e) { e.currency = "USD"; }),
       "<invoiceHeader><exchangeRate>1.085001</exchangeRate></invoiceHeader>", "has more than 5 decimals"},
      // Codes the platform's schema has or has not.
      {"receipt in ZMW", With(sELINE{}, [](sELINE& e) { e.currency = "ZMW"; }),
       "<invoiceHeader><exchangeRate>25.5</exchangeRate></invoiceHeader>",
       "currency \"ZMW\" (field 22) is not in the platform's list"},
      {"provider receipt in ZMW", With(sELINE{}, [](sELINE& e) {
         e.company = kProvider;
         e.currency = "ZMW";
       }),
       "<tax_provider>1</tax_provider><invoiceHeader><exchangeRate>25.5</exchangeRate></invoiceHeader>",
       "currency \"ZMW\" (field 22) is not in the platform's list"},
      {"receipt in ZWL", With(sELINE{}, [](sELINE& e) { e.currency = "ZWL"; }),
       "<invoiceHeader><exchangeRate>400</exchangeRate></invoiceHeader>", nullptr},
      {"invoice to CW by e-line field 31", With(Invoice(), [](sELINE& e) {
         e.counterpart = "CW1234567";
         // Here the country comes from the e-line, and the reason names field 31. In the row after
         // this one the client's counterpart element gives the country, and the reason has no
         // field number: the same list is applied to both sources.
         e.further[31] = "CW";
       }),
       "", "counterpart country \"CW\" (field 31) is not in the platform's list"},
      {"invoice to SS by the client's counterpart", With(Invoice(), [](sELINE& e) { e.counterpart = "SS123"; }),
       "<counterpart><name>JUBA LTD</name><country>SS</country></counterpart>",
       "counterpart country \"SS\" is not in the platform's list"},
      {"document of type 8.7 by the profile's rule", With(Invoice(), [](sELINE& e) { e.type = 166; }), "",
       "the document type \"8.7\" is not in the platform's list"},
      {"invoice classified E3_598_001 by the profile's rule", With(Invoice(), [](sELINE& e) { e.type = 167; }), "",
       nullptr, nullptr, "<N1:classificationType>E3_598_001</N1:classificationType>",
       "\"classificationType\":\"E3_598_001\""},
      {"provider invoice classified E3_598_001", With(Invoice(), [](sELINE& e) {
         e.company = kProvider;
         // Type 167 takes its classification from the rule SetUp adds, E3_598_001 with
         // category1_1. The row looks only into the JSON, the one sent directly before it having
         // looked into the XML too.
         e.type = 167;
       }),
       "<tax_provider>1</tax_provider>", nullptr, nullptr, nullptr, "\"classificationType\":\"E3_598_001\""},
      // Every element of the client's header is taken into the record, or the document is refused naming it.
      {"credit note naming the invoice it credits", With(Invoice(), [](sELINE& e) { e.type = 169; }),
       "<invoiceHeader><correlatedInvoices>400000000000001</correlatedInvoices></invoiceHeader>", nullptr, nullptr,
       "<correlatedInvoices>400000000000001</correlatedInvoices>", "\"correlatedInvoices\":400000000000001"},
      // The schema's forms and codes, each taken as it takes them; a mark is its long.
      {"credit note naming two invoices", With(Invoice(), [](sELINE& e) { e.type = 169; }),
       "<invoiceHeader><correlatedInvoices>400000000000001</correlatedInvoices>"
       "<correlatedInvoices>400000000000002</correlatedInvoices></invoiceHeader>",
       nullptr, nullptr, "<correlatedInvoices>400000000000002</correlatedInvoices>", nullptr, nullptr, true},
      {"provider credit note naming two invoices", With(Invoice(), [](sELINE& e) {
         // Type 169 is the credit note's rule, document type 5.1. The provider's document carries
         // a single correlatedInvoices, so two marks are refused here rather than one of them
         // being lost; the row before sends the same two directly and expects the second one in
         // the XML.
         e.type = 169;
         e.company = kProvider;
       }),
       "<tax_provider>1</tax_provider><invoiceHeader><correlatedInvoices>400000000000001</correlatedInvoices>"
       "<correlatedInvoices>400000000000002</correlatedInvoices></invoiceHeader>",
       "the header names more than one correlatedInvoices, where the provider's document carries one"},
      {"credit note naming the greatest mark", With(Invoice(), [](sELINE& e) { e.type = 169; }),
       "<invoiceHeader><correlatedInvoices>9223372036854775807</correlatedInvoices></invoiceHeader>", nullptr, nullptr,
       "<correlatedInvoices>9223372036854775807</correlatedInvoices>", "\"correlatedInvoices\":9223372036854775807"},
      {"credit note naming a mark above the schema's long", With(Invoice(), [](sELINE& e) { e.type = 169; }),
       "<invoiceHeader><correlatedInvoices>9223372036854775808</correlatedInvoices></invoiceHeader>",
       "correlatedInvoices \"9223372036854775808\" is not a mark"},
      {"provider invoice naming connected marks above the schema's long", With(Invoice(), [](sELINE& e) {
         // The mark in this row, 9300000000000000000, has as many digits as the greatest one,
         // 9223372036854775807, but a higher value. Counting the digits would not find it; the
         // number has to be compared with the range of the long.
         e.company = kProvider;
       }),
       "<tax_provider>1</tax_provider><invoiceHeader><multipleConnectedMarks>9300000000000000000"
       "</multipleConnectedMarks></invoiceHeader>",
       "multipleConnectedMarks \"9300000000000000000\" is not a mark"},
      {"delivery note moved for purpose 20", Delivery(),
       kDeliveryLine + "<invoiceHeader><movePurpose>20</movePurpose></invoiceHeader>", nullptr, nullptr,
       "<movePurpose>20</movePurpose>"},
      {"invoice of special category 13", Invoice(),
       "<invoiceHeader><specialInvoiceCategory>13</specialInvoiceCategory></invoiceHeader>", nullptr, nullptr,
       "<specialInvoiceCategory>13</specialInvoiceCategory>"},
      {"invoice of special category 14", Invoice(),
       "<invoiceHeader><specialInvoiceCategory>14</specialInvoiceCategory></invoiceHeader>",
       "specialInvoiceCategory \"14\" is not in the platform's list"},
      {"provider reverse delivery note, not to weigh", With(Delivery(), [](sELINE& e) { e.company = kProvider; }),
       "<tax_provider>1</tax_provider>" + kDeliveryLine +
           "<invoiceHeader><movePurpose>1</movePurpose><reverseDeliveryNote>true</reverseDeliveryNote>"
           "<reverseDeliveryNotePurpose>1</reverseDeliveryNotePurpose><toWeigh>false</toWeigh></invoiceHeader>",
       nullptr, nullptr, "<reverseDeliveryNote>true</reverseDeliveryNote>", "\"toWeigh\":false"},
      {"dispatch time with a fraction of a second", Invoice(),
       "<invoiceHeader><dispatchTime>10:15:30.5</dispatchTime></invoiceHeader>", nullptr, nullptr,
       "<dispatchTime>10:15:30.5</dispatchTime>"},
      // A line's VAT rounded per unit: 7 x (1.03 + 0.25) is 7.21 + 1.75, 24% of 7.21 being 1.7304.
      {"receipt line of 7 items, VAT per unit", kPerUnit,
       "<invoiceDetails><netValue>7.21</netValue><vatCategory>1</vatCategory><vatAmount>1.75</vatAmount>"
       "<quantity>7</quantity><measurementUnit>1</measurementUnit></invoiceDetails>",
       nullptr, "8.96"},
      {"provider invoice line of 7 items, VAT per unit", With(kPerUnit, [](sELINE& e) {
         // Starting from kPerUnit instead of Invoice() keeps the amounts rounded by unit, so the
         // four values that make an invoice by the provider are set by hand.
         e.company = kProvider;
         e.type = 161;
         e.series = "A";
         e.counterpart = "893151200";
       }),
       "<tax_provider>1</tax_provider><invoiceDetails><netValue>7.21</netValue><vatCategory>1</vatCategory>"
       "<vatAmount>1.75</vatAmount><quantity>7</quantity><measurementUnit>1</measurementUnit></invoiceDetails>",
       nullptr, "8.96"},
      // A rule that names no payment method: no payments, never one of no method; a classification by its
      // category alone has no type; one by its type alone cannot be built.
      {"receipt whose rule names no payment method", With(sELINE{}, [](sELINE& e) { e.type = 176; }), "", nullptr,
       nullptr, "<N1:classificationCategory>category1_3</N1:classificationCategory>", nullptr, "paymentMethods"},
      {"provider receipt whose rule names no payment method", With(sELINE{}, [](sELINE& e) {
         // SetUp gives type 176 no MYPAYTYPE. The XML must then hold no paymentMethods element at
         // all, since an empty one, or a payment without a method, would break the platform's
         // rules.
         e.type = 176;
         e.company = kProvider;
       }),
       "<tax_provider>1</tax_provider>", nullptr, nullptr, nullptr, nullptr, "paymentMethods"},
      {"self-delivery whose rule names no payment method", With(Invoice(), [](sELINE& e) { e.type = 178; }), "",
       nullptr, nullptr, "<invoiceType>6.1</invoiceType>", nullptr, "paymentMethods"},
      {"receipt whose rule classifies by its category alone", With(sELINE{}, [](sELINE& e) { e.type = 183; }), "",
       nullptr, nullptr, "<N1:classificationCategory>category1_3</N1:classificationCategory>", nullptr,
       "classificationType"},
      {"receipt whose rule classifies by its type alone", With(sELINE{}, [](sELINE& e) { e.type = 179; }), "",
       "line 1: income classification 1 has no category"},
      {"invoice with its dispatch date, time and vehicle", Invoice(),
       "<invoiceHeader><dispatchDate>2026-12-01</dispatchDate><dispatchTime>10:15:00</dispatchTime>"
       "<vehicleNumber>ABC1234</vehicleNumber></invoiceHeader>",
       nullptr, nullptr, "<dispatchDate>2026-12-01</dispatchDate>", "\"vehicleNumber\":\"ABC1234\""},
      {"provider invoice with its dispatch date", With(Invoice(), [](sELINE& e) { e.company = kProvider; }),
       "<tax_provider>1</tax_provider><invoiceHeader><dispatchDate>2026-12-01</dispatchDate></invoiceHeader>",
       nullptr, nullptr, "<dispatchDate>2026-12-01</dispatchDate>", "\"dispatchDate\":\"2026-12-01\""},
      {"provider self-billing invoice", With(Invoice(), [](sELINE& e) { e.company = kProvider; }),
       "<tax_provider>1</tax_provider><invoiceHeader><selfPricing>true</selfPricing></invoiceHeader>", nullptr,
       nullptr, "<selfPricing>true</selfPricing>", "\"selfPricing\":true"},
      {"invoice of a special category, its VAT payment suspended", Invoice(),
       "<invoiceHeader><specialInvoiceCategory>5</specialInvoiceCategory>"
       "<vatPaymentSuspension>true</vatPaymentSuspension></invoiceHeader>",
       nullptr, nullptr, "<specialInvoiceCategory>5</specialInvoiceCategory>", "\"vatPaymentSuspension\":true"},
      {"dispatch date that is no date", Invoice(), "<invoiceHeader><dispatchDate>01/12/2026</dispatchDate></invoiceHeader>",
       "dispatchDate \"01/12/2026\" is not a date"},
      {"dispatch time that is no time", Invoice(), "<invoiceHeader><dispatchTime>25:00:00</dispatchTime></invoiceHeader>",
       "dispatchTime \"25:00:00\" is not a time of day"},
      {"special invoice category outside the list", Invoice(),
       "<invoiceHeader><specialInvoiceCategory>99</specialInvoiceCategory></invoiceHeader>",
       "specialInvoiceCategory \"99\" is not in the platform's list"},
      {"vehicle number of 151 characters", Invoice(),
       "<invoiceHeader><vehicleNumber>" + std::string(151, 'V') + "</vehicleNumber></invoiceHeader>",
       "vehicleNumber has 151 characters; the platform takes up to 150"},
      {"unknown header element", Invoice(), "<invoiceHeader><foo>bar</foo></invoiceHeader>",
       "the element foo is not taken in the header"},
      {"header element written twice", Invoice(),
       "<invoiceHeader><dispatchDate>2026-12-01</dispatchDate><dispatchDate>2026-12-02</dispatchDate></invoiceHeader>",
       "the element dispatchDate is written twice in the header"},
      {"header element the record has no place for", Invoice(),
       "<invoiceHeader><otherCorrelatedEntities><type>1</type></otherCorrelatedEntities></invoiceHeader>",
       "the header element otherCorrelatedEntities is not taken"},
      {"client series other than the e-line's", Invoice(), "<invoiceHeader><series>B</series></invoiceHeader>",
       "invoiceHeader/series \"B\" differs from the e-line's series \"A\" (field 10)"},
      {"client series, type and currency the e-line's", Invoice(),
       "<invoiceHeader><series>A</series><invoiceType>1.1</invoiceType><currency>EUR</currency></invoiceHeader>",
       nullptr},
      {"client invoice type other than the rule's", Invoice(), "<invoiceHeader><invoiceType>2.1</invoiceType></invoiceHeader>",
       "invoiceHeader/invoiceType \"2.1\" differs from the type 1.1"},
      {"self-billing flag that is no truth value", Invoice(),
       "<invoiceHeader><selfPricing>yes</selfPricing></invoiceHeader>", "selfPricing \"yes\" is not true or false"},
      {"delivery note header on an invoice that is no delivery note", Invoice(), kAddress,
       "otherDeliveryNoteHeader is taken only for a delivery document"},
      {"delivery note with its own loading address and branches", Delivery(),
       kDeliveryLine + "<invoiceHeader><movePurpose>1</movePurpose><otherDeliveryNoteHeader><loadingAddress>"
                       "<street>Αποθήκη</street><number>9</number><postalCode>19300</postalCode><city>ΑΣΠΡΟΠΥΡΓΟΣ</city>"
                       "</loadingAddress><deliveryAddress><street>Οδός</street><number>2</number><postalCode>10431"
                       "</postalCode><city>ΑΘΗΝΑ</city></deliveryAddress><completeShippingBranch>3</completeShippingBranch>"
                       "</otherDeliveryNoteHeader></invoiceHeader>",
       nullptr, nullptr, "<city>ΑΣΠΡΟΠΥΡΓΟΣ</city>", "\"completeShippingBranch\":3"},
      // A client's payment keeps the platform's further elements it gives, each judged by its kind, or the
      // document is refused naming the element: nothing of it is dropped.
      {"cash payment with its tip", sELINE{},
       "<paymentMethods><paymentMethodDetails><type>3</type><amount>12.40</amount><tipAmount>1.00</tipAmount>"
       "</paymentMethodDetails></paymentMethods>",
       nullptr, nullptr, "<tipAmount>1.00</tipAmount>", nullptr, nullptr, true},
      {"card payment with its terminal, transaction and ECR's token", sELINE{},
       "<paymentMethods><paymentMethodDetails><type>7</type><amount>12.40</amount><paymentMethodInfo>POS 1"
       "</paymentMethodInfo><transactionId>TX-77</transactionId><tid>T0001</tid><ECRToken><SigningAuthor>ECR0000001"
       "</SigningAuthor><SessionNumber>123456</SessionNumber></ECRToken></paymentMethodDetails></paymentMethods>",
       nullptr, nullptr, "<SessionNumber>123456</SessionNumber>", nullptr, nullptr, true},
      {"cash and card payments, the card's with its provider's signature", sELINE{},
       "<paymentMethods><paymentMethodDetails><type>3</type><amount>2.40</amount></paymentMethodDetails>"
       "<paymentMethodDetails><type>7</type><amount>10.00</amount><ProvidersSignature><SigningAuthor>P1</SigningAuthor>"
       "<Signature>SIG</Signature></ProvidersSignature></paymentMethodDetails></paymentMethods>",
       nullptr, nullptr, "<Signature>SIG</Signature>", nullptr, nullptr, true},
      {"tip of three decimals", sELINE{},
       "<paymentMethods><paymentMethodDetails><type>3</type><amount>12.40</amount><tipAmount>1.234</tipAmount>"
       "</paymentMethodDetails></paymentMethods>",
       "payment 1: tipAmount \"1.234\" is not an amount"},
      {"terminal id of 201 characters", sELINE{},
       "<paymentMethods><paymentMethodDetails><type>7</type><amount>12.40</amount><tid>" + std::string(201, 'T') +
           "</tid></paymentMethodDetails></paymentMethods>",
       "payment 1: tid"},
      {"ECR's token without its session", sELINE{},
       "<paymentMethods><paymentMethodDetails><type>7</type><amount>12.40</amount><ECRToken><SigningAuthor>E1"
       "</SigningAuthor></ECRToken></paymentMethodDetails></paymentMethods>",
       "payment 1: ECRToken has no SessionNumber"},
      {"payment element the platform does not have", sELINE{},
       "<paymentMethods><paymentMethodDetails><type>3</type><amount>12.40</amount><discount>1.00</discount>"
       "</paymentMethodDetails></paymentMethods>",
       "payment 1: the element discount is not taken in a payment"},
      {"provider payment with a tip", With(sELINE{}, [](sELINE& e) { e.company = kProvider; }),
       "<tax_provider>1</tax_provider><paymentMethods><paymentMethodDetails><type>3</type><amount>12.40</amount>"
       "<tipAmount>1.00</tipAmount></paymentMethodDetails></paymentMethods>",
       "payment 1: the provider's document cannot carry its tipAmount"},
      {"card payment with a tip the e-line's card payments replace", sELINE{},
       "<tax_paymentStr>(TX1,7,SIG1,1240,T1,N1)</tax_paymentStr><paymentMethods><paymentMethodDetails><type>7</type>"
       "<amount>12.40</amount><tipAmount>1.00</tipAmount></paymentMethodDetails></paymentMethods>",
       "the payment of type 7 with its tipAmount is not taken"},
      // The schema's ranges and the day's end.
      {"reverse delivery note of purpose 6", Delivery(),
       kDeliveryLine + "<invoiceHeader><movePurpose>1</movePurpose><reverseDeliveryNote>true</reverseDeliveryNote>"
                       "<reverseDeliveryNotePurpose>6</reverseDeliveryNotePurpose></invoiceHeader>",
       "reverseDeliveryNotePurpose \"6\" is not in the platform's list"},
      {"dispatch at the day's end", Invoice(),
       "<invoiceHeader><dispatchDate>2026-12-01</dispatchDate><dispatchTime>24:00:00</dispatchTime></invoiceHeader>",
       nullptr, nullptr, "<dispatchTime>24:00:00</dispatchTime>", "\"dispatchTime\":\"24:00:00\""},
  };
}

// Runs against a fresh set of two companies with the rules the table needs, one served directly
// and one by the provider. The intake reads its settings from the global MyGlobal, so the fixture
// changes that object and has to put it back.
class SubmittedDocumentsTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    // A skip in the base class only leaves the base's SetUp; control comes back here. Without this
    // line the setup would go on with a database that was not made ready.
    if (IsSkipped()) return;
    // Has to come before the next line changes the settings, or TearDown would put the changed
    // ones back and later tests would run with them.
    saved = MyGlobal;
    // Leaves exactly one import source with default values, whatever the settings held before, so
    // the result does not depend on the machine's configuration or on an earlier test.
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC{});
    // One line for each company, its VAT number, name and device number parted by semicolons, in
    // the order direct, provider. The numbers come from the same constants the e-lines use.
    // kUnknownDevice is left out, which is what makes its device unknown.
    std::istringstream manifest(std::string(kDirect[0]) + ";ΠΑΝΤΟΠΩΛΕΙΟ;" + kDirect[1] + "\n" + kProvider[0] +
                                ";ΚΑΦΕΚΟΠΤΕΙΟ;" + kProvider[1] + "\n");
    // A copy of the demo rules, extended below and then stored for the companies of the manifest.
    // A rule is a group of entries that share a number at the end of their names, and that number
    // is the e-line's type.
    tPROFILERULES profile = DemoDocumentsProfile();
    // Type 161 gets its withholding category here, and 173 gets none. This difference carries the
    // rows that withhold: with a category the invoice is taken, without one the receipt is refused
    // unless the client's own lines name their category.
    profile.insert(profile.end(), {{"PROC158", "1"}, {"MYDOCID158", "9.3"}, {"MYWITHHELDCTG161", "3"}});
    // Rules saved from older lists (a type the platform does not have, a classification it has), and a
    // credit note's.
    profile.insert(profile.end(), {{"PROC166", "1"}, {"MYDOCID166", "8.7"}, {"MYPAYTYPE166", "5"},
                                   {"PROC167", "1"}, {"MYDOCID167", "1.1"}, {"MYCLASSCTG167", "category1_1"},
                                   {"MYCLASSTYPE167", "E3_598_001"}, {"MYPAYTYPE167", "5"},
                                   {"PROC169", "1"}, {"MYDOCID169", "5.1"}, {"MYCLASSCTG169", "category1_1"},
                                   {"MYCLASSTYPE169", "E3_561_001"}, {"MYPAYTYPE169", "5"}});
    // Rules that name no payment method, or a classification in part.
    // A rule whose codes were typed with blanks around them.
    profile.insert(profile.end(), {{"PROC190", "1"}, {"MYDOCID190", "1.1 "}, {"MYCLASSTYPE190", "E3_561_001 "},
                                   {"MYCLASSCTG190", " category1_1"}, {"MYPAYTYPE190", "3 "}});
    // Each of these lacks something on purpose. 176 and 178 have no payment type, and 178 has no
    // classification either; 183 has a category but no classification type; 179 has a
    // classification type but no category, and is the only one of the four whose documents are
    // refused. Completing one of them would empty the row that relies on the gap.
    profile.insert(profile.end(), {{"PROC176", "1"}, {"MYDOCID176", "11.2"}, {"MYCLASSCTG176", "category1_3"},
                                   {"MYCLASSTYPE176", "E3_561_003"},
                                   {"PROC178", "1"}, {"MYDOCID178", "6.1"},
                                   {"PROC183", "1"}, {"MYDOCID183", "11.2"}, {"MYCLASSCTG183", "category1_3"},
                                   {"MYPAYTYPE183", "3"},
                                   {"PROC179", "1"}, {"MYDOCID179", "11.2"}, {"MYCLASSTYPE179", "E3_561_003"},
                                   {"MYPAYTYPE179", "3"}});
    std::string error;
    // The count of 2 stands for the two manifest lines. A fatal failure here keeps the test bodies
    // from running against companies that were not stored, where refusals would come for the wrong
    // reason.
    ASSERT_EQ(StoreManifestCompanies(*db, manifest, profile, error), 2) << error;
    // The same 4 is the last constructor argument of the intakes in the tests below. The row is
    // found by its id alone, so a change to the companies in the manifest needs a look at this
    // line.
    db->exec("UPDATE myagent SET OSTRELDEV=4 WHERE AGENTID=2");
  }
  void TearDown() override {
    // Put back before the base class cleans up. GoogleTest calls TearDown after a failed assertion
    // too, so the settings are restored also when a test stops halfway.
    MyGlobal = saved;
    RecordsDbBackEndsTest::TearDown();
  }

  // An intake of a client's documents for the directly served company, building their XML.
  void PrepareDirect(cSENDFILEOSTREL& intake) {
    intake.TAXORIG = 1;
    intake.buildXml = true;
    int devices = 0;
    ASSERT_TRUE(intake.prepare(devices));
  }

  // A full copy of the global settings, not just of the import sources, so a setting the intake
  // changes while a test runs is put back as well.
  cMYGLOBAL saved;
};

}  // namespace

TEST_P(SubmittedDocumentsTest, EachIsRefusedWithItsReasonOrBuiltAsThePlatformTakesIt) {
  // One client object makes the JSON of all the stored rows. It reads each document from the
  // database by its RID, so what is judged is the stored record and not the intake's memory.
  cPAROCHOS provider(db.get());
  int daily = 100;
  // The rows share one database, and stored documents stay in it while the later rows run. That is
  // why each row has its own key, number and signature, and why the counts below ask for the row's
  // key.
  for (const sSUBMISSION& s : Submissions()) {
    SCOPED_TRACE(s.what);
    // Raised before the e-line is written, so the key and the e-line of a row carry the same
    // number: the first row has key K101, number 101 and signature SIG101.
    const std::string key = "K" + std::to_string(++daily);
    const std::string xml = "<invoice><tax_eline><![CDATA[" + s.eline.Text(daily) + "]]></tax_eline><tax_key101>" +
                            key + "</tax_key101>" + s.extra + "</invoice>";
    pugi::xml_document document;
    // A failure here, or in another ASSERT of this loop, ends the test for this back end and the
    // remaining rows are not tried. The EXPECT checks only note the failure and go on, with the
    // row's name from the trace.
    ASSERT_TRUE(document.load_string(xml.c_str()));
    // A new intake for each row, so nothing left from the row before can decide this one. What one
    // intake does with several documents in a row is the matter of the next test.
    cSENDFILEOSTREL intake(db.get(), 0, 4);
    // The presence of the element decides, not its text. It is 2 for the provider's channel and 1
    // for the direct one, and it is set before prepare.
    intake.TAXORIG = document.child("invoice").child("tax_provider") ? 2 : 1;
    // Set for the provider's channel too, so that the platform XML exists and can be judged in
    // both cases.
    intake.buildXml = true;
    int devices = 0, found = 0, newCount = 0;
    ASSERT_TRUE(intake.prepare(devices));
    const bool stored = intake.sendEtxt(document.document_element(), found, newCount, nullptr);
    if (s.refused != nullptr) {
      EXPECT_FALSE(stored);
      EXPECT_NE(intake.refusal.find(s.refused), std::string::npos) << intake.refusal;
      // A refusal must leave nothing behind. This asks by the row's own key, because documents
      // stored by earlier rows are still in the table.
      EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE KEY101='" + key + "'"), 0);
      // Looks for property rows whose document does not exist, which is what remains if the
      // properties were written before the refusal. It covers the whole table, so leftovers of an
      // earlier stored row would show here as well.
      EXPECT_EQ(Count("SELECT COUNT(*) FROM myprop WHERE RID NOT IN (SELECT RID FROM ostrel)"), 0);
      continue;
    }
    ASSERT_TRUE(stored) << intake.refusal;
    EXPECT_EQ(intake.refusal, "");
    const std::string text = Get(intake.RID, "XMLTOSEND");
    // The judge's list of breaches is turned into text and compared with an empty one, so a
    // failure prints the broken rules with the XML. A document that was stored without a refusal
    // but breaks a rule fails here.
    EXPECT_EQ(doc_rules::BreachText(doc_rules::JudgePlatformXml(text)), "") << text;
    if (s.inXml != nullptr) {
      EXPECT_NE(text.find(s.inXml), std::string::npos) << text;
    }
    if (s.notInXml != nullptr) {
      EXPECT_EQ(text.find(s.notInXml), std::string::npos) << text;
    }
    // A document that withholds goes directly: the provider's document has no place for the withheld amount.
    if (s.eline.further.count(29) || s.directOnly) continue;
    std::string id, json;
    // Made for rows sent directly as well, not only for the provider's company, so one stored
    // record has to serve both formats. Where it cannot be made, the client's own reason is
    // printed.
    ASSERT_TRUE(provider.FillJson8(intake.RID, id, json)) << provider.unsendableDocument;
    EXPECT_EQ(doc_rules::BreachText(doc_rules::JudgeProviderJson(json)), "") << json;
    if (s.inJson != nullptr) {
      EXPECT_NE(json.find(s.inJson), std::string::npos) << json;
    }
    // The gross goes out to the cent as the record holds it.
    pugi::xml_document built;
    ASSERT_TRUE(built.load_string(text.c_str()));
    // In pugixml a missing child gives an empty node, and its child value is an empty string. If
    // invoiceSummary is not there, the comparison below fails with an empty gross instead of the
    // test breaking off.
    const std::string gross = built.document_element().child("invoice").child("invoiceSummary").child_value(
        "totalGrossValue");
    // Compared as text, so the two decimals count: 12.4 would not equal 12.40. Unless the row
    // gives its own value, the e-line's total to the cent is expected.
    EXPECT_EQ(gross, s.gross ? std::string(s.gross) : RoundedMoney(s.eline.total))
        << "the e-line's total, kept to the cent";
    // The closing brace is part of the search. It ends the number, so 12.40 cannot be found at the
    // start of a longer one such as 12.405, and it asks for totalValue to be the last member of
    // its object.
    EXPECT_NE(json.find("\"totalValue\":" + gross + "}"), std::string::npos) << json << "\n" << text;
  }
}

// One intake taking documents one after the other answers each with its own reason: a refusal left from
// the document before never answers for the next, whether that one is refused for another reason, stored,
// or fails without a reason of its own.
TEST_P(SubmittedDocumentsTest, EachDocumentInARowIsAnsweredWithItsOwnReason) {
  // Shared by the rows on purpose: refusal is a member that lives from one document to the next,
  // and a value that is not cleared could be seen only this way.
  cSENDFILEOSTREL intake(db.get(), 0, 4);
  ASSERT_NO_FATAL_FAILURE(PrepareDirect(intake));
  int found = 0, newCount = 0;
  // The order matters. The second row follows a refusal with another reason, the third a refusal
  // with a stored document, and the last one fails without a reason right after a refusal, where
  // an old reason would be easiest to take for its own.
  const struct {
    sELINE eline;
    const char* refusal;  // "": stored, or failed without a reason the client should hear
    bool stored;
  } row[] = {
      {With(sELINE{}, [](sELINE& e) { e.currency = "XYZ"; }), "currency \"XYZ\" (field 22)", false},
      {With(Invoice(), [](sELINE& e) { e.further[31] = "ZZ"; }), "counterpart country \"ZZ\" (field 31)", false},
      {sELINE{}, "", true},
      {With(sELINE{}, [](sELINE& e) { e.total = "12.50"; }), "does not add up", false},
      // A device no company lists: not stored, and no reason of the client's.
      {With(sELINE{}, [](sELINE& e) { e.company = kUnknownDevice; }), "", false},
  };
  int daily = 500;
  for (const auto& r : row) {
    SCOPED_TRACE(r.refusal);
    // Starts from 500, so the keys run from R501 and the e-line numbers from 501, different for
    // each document of this test.
    ++daily;
    const std::string xml = "<invoice><tax_eline><![CDATA[" + r.eline.Text(daily) + "]]></tax_eline><tax_key101>R" +
                            std::to_string(daily) + "</tax_key101></invoice>";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str()));
    EXPECT_EQ(intake.sendEtxt(document.document_element(), found, newCount, nullptr), r.stored);
    // An empty text needs its own check, since find("") succeeds in any string and would let a
    // leftover reason pass. The else belongs to this if although EXPECT_EQ expands to statements
    // of its own; GoogleTest's macros are written to allow that.
    if (*r.refusal == '\0') EXPECT_EQ(intake.refusal, "");
    else EXPECT_NE(intake.refusal.find(r.refusal), std::string::npos) << intake.refusal;
  }
}

// The platform's "today" is the day in Greece: at 23:30 UTC, where a station kept in UTC is still on the day
// before, a till's document dated the next day is taken; one dated the day after that is not.
TEST_P(SubmittedDocumentsTest, ADocumentOfTodayInGreeceIsTakenWhateverTheStationsDay) {
  using namespace std::chrono;
  // Greece is two hours ahead of UTC in December, so this moment is 2026-12-02 01:30 there. The
  // rows dated 2 December lie one day after the UTC date and are taken, those of 3 December are
  // after today by either clock.
  IntakeClock clock(sys_days{year{2026} / 12 / 1} + 23h + 30min);
  cSENDFILEOSTREL intake(db.get(), 0, 4);
  ASSERT_NO_FATAL_FAILURE(PrepareDirect(intake));
  int found = 0, newCount = 0;
  // Each date is tried in both places it can come from, the e-line and the client's issueDate. The
  // rows with an issueDate keep the default e-line of 1 December, so the header's date alone
  // decides them.
  const struct {
    sELINE eline;
    const char* extra;
    const char* refusal;  // null: stored
  } rows[] = {
      {With(sELINE{}, [](sELINE& e) { e.when = "20261202003000"; }), "", nullptr},
      {sELINE{}, "<invoiceHeader><issueDate>2026-12-02</issueDate></invoiceHeader>", nullptr},
      {With(sELINE{}, [](sELINE& e) { e.when = "20261203003000"; }), "", "the document's date 2026-12-03 is after today"},
      {sELINE{}, "<invoiceHeader><issueDate>2026-12-03</issueDate></invoiceHeader>", "issue date 2026-12-03 is after today"},
  };
  int daily = 700;
  for (const auto& r : rows) {
    // The trace also raises the number. Taking the line out would give the four documents the same
    // key and the same e-line number.
    SCOPED_TRACE(++daily);
    const std::string xml = "<invoice><tax_eline><![CDATA[" + r.eline.Text(daily) + "]]></tax_eline><tax_key101>T" +
                            std::to_string(daily) + "</tax_key101>" + r.extra + "</invoice>";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str()));
    const bool stored = intake.sendEtxt(document.document_element(), found, newCount, nullptr);
    // Checked without stopping the test, so the rows after a wrong answer are still tried. The
    // refusal is printed, which tells a document refused for its date from one refused for
    // something else.
    EXPECT_EQ(stored, r.refusal == nullptr) << intake.refusal;
    if (r.refusal != nullptr) {
      EXPECT_NE(intake.refusal.find(r.refusal), std::string::npos) << intake.refusal;
    }
  }
}

// Runs the three tests once for each back end in kBothBackEnds, each run with its own SetUp, so
// what is refused and what is built must be the same on the databases the records can live in.
INSTANTIATE_TEST_SUITE_P(BackEnds, SubmittedDocumentsTest, kBothBackEnds);
