// The provider document built from stored records: golden JSON files, the failure table, the payment rule
// and the B2G and print-parameter readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/json_reader.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/file_ex.h"
#include "records/fiscal_vocab.h"
#include "records/record_model.h"
#include "records/xml_builder.h"
#include "tests/support/records_db.h"
#include "transmission/provider_client.h"

namespace {

// The two halves of a golden case lie side by side here: name + ".record" is the input and name +
// ".json" the expected document. The trailing slash lets the tests append the name directly.
const std::string kGoldenDir = std::string(QB_TESTDATA_DIR) + "/records/provider/";

// A stored record as a fixture file: sections [props] (the record's properties, built into XMLTOSEND by
// the platform XML builder), [b2g] (myb2g rows), [profile] (the company profile's rows), [row] (ostrel
// columns) and [client] (url=). Values stand as written after the first "=".
struct Fixture {
  // Properties are keyed by path, so a path can stand once. The other sections are lists that keep
  // the order of the file and any repeated name, and Store inserts them row by row.
  PropertyMap props;
  std::vector<std::pair<std::string, std::string>> b2g, profile, row, client;
};

// Reads line by line, with the last heading deciding where a "name=value" line goes. A file that
// cannot be opened is a failed expectation, not an abort, and the caller then gets an empty
// fixture.
Fixture ReadFixture(const std::string& path) {
  Fixture f;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  std::vector<std::pair<std::string, std::string>>* section = nullptr;
  bool props = false;
  while (std::getline(in, line)) {
    // The emptiness test has to come first, since line[0] is read right after it. A "#" marks a
    // comment in the first column alone; further on it belongs to the text.
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      props = line == "[props]";
      // An unknown heading leaves the pointer null and props false, so its lines are dropped up to
      // the next known heading. [props] also leaves it null, because its lines go to the map
      // instead.
      section = line == "[b2g]" ? &f.b2g : line == "[profile]" ? &f.profile : line == "[row]" ? &f.row
              : line == "[client]" ? &f.client : nullptr;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // emplace does not overwrite, so when a path is repeated in [props] its first value stands.
    if (props) f.props.emplace(line.substr(0, eq), line.substr(eq + 1));
    else if (section) section->emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return f;
}

std::string Member(const std::string& json, const std::string& name, char open, char close) {
  const std::size_t at = json.find("\"" + name + "\":");
  if (at == std::string::npos) return "<none>";
  // The 3 covers the two quotes and the colon: for paymentMethods, 14 letters + 3 = 17 characters
  // to step over. No space is expected after the colon.
  std::size_t i = at + name.size() + 3;
  const std::size_t from = i;
  int depth = 0;
  for (; i < json.size(); ++i) {
    // Nested pairs raise and lower the depth, and the scan stops at the bracket that brings it
    // back to 0. For "[]" the depth goes 1, then 0 at the second character, and both characters
    // are returned.
    if (json[i] == open) ++depth;
    else if (json[i] == close && --depth == 0) break;
  }
  return json.substr(from, i + 1 - from);
}

// Sets up company 1 with print profile 7 and gives the tests a chain to work with: Minimal or
// ReadFixture makes the properties, Store writes them as a record, and Build turns that record
// into JSON through a new client. The profile number in SetUp must stay the one Store writes its
// rows under.
class ProviderDocumentTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the lines
    // below would still run against a database that may not be there.
    if (IsSkipped()) return;
    AddCompany(1, 4);
    // Ties the company to profile 7, under which Store files the [profile] rows. With another
    // number here those rows would not be the company's.
    db->exec("UPDATE myagent SET PROFILEID=7 WHERE AGENTID=1");
    // The map is shared by the whole process, so it is emptied before it is filled and again in
    // TearDown; otherwise entries from one test would be seen by the next.
    PeppolMap.clear();
    PeppolMap[{0, "1.1"}] = "380";
    PeppolMap[{1, "1"}] = "H87";
    PeppolMap[{2, "1"}] = "S";
    PeppolMap[{2, "2"}] = "AA";
  }
  void TearDown() override {
    PeppolMap.clear();
    RecordsDbTest::TearDown();
  }

  // A queued record holding the fixture, with its B2G rows and its company's profile.
  int Store(const Fixture& f) {
    // The properties pass through the same builder the platform uses, so the stored XML has its
    // real element order and escaping rather than a hand-written form.
    std::ostringstream xml;
    EXPECT_TRUE(BuildRecordXml(1, f.props, xml));
    const int rid = AddRecord(1, 1);
    Set(rid, "XMLTOSEND", xml.str());
    Set(rid, "ISREADY", 201);
    // The [row] columns are written after XMLTOSEND and ISREADY, so a fixture can replace either
    // of them.
    for (const auto& [column, value] : f.row) Set(rid, column, value);
    for (const auto& [name, value] : f.b2g) {
      db->prepare("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES (:RID, :N, :V)");
      db->bind(":RID", rid);
      db->bind(":N", name);
      db->bind(":V", value);
      db->stepDo();
    }
    // Profile 7 is shared by the records of a test. The golden test stores its fixtures one after
    // another in the same database, and without this delete the rows of one case would still be
    // there for the next. The B2G rows need no such step, being filed under the new record's own
    // id.
    db->exec("DELETE FROM myprofile WHERE PROFILEID=7");
    for (const auto& [name, value] : f.profile) {
      db->prepare("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (7, :N, :V)");
      db->bind(":N", name);
      db->bind(":V", value);
      db->stepDo();
    }
    db->finalize();
    return rid;
  }

  // FillJson8 of a record; "<false>" when it fails.
  std::string Build(int rid, const std::string& url = "https://provider.example.test/api",
                    std::string* identifier = nullptr) {
    // A new client for each call means nothing kept from an earlier document can affect this one.
    cPAROCHOS client(db.get());
    client.SetUrl(url);
    std::string id, json;
    // On failure the caller's identifier is left as it was. "<false>" is no valid JSON, so it
    // cannot be confused with a document.
    if (!client.FillJson8(rid, id, json)) return "<false>";
    if (identifier) *identifier = id;
    return json;
  }

  std::string LogText() {
    // Joins the contents of the regular files found below the data directory, in no fixed order,
    // so callers should search for text that lies within one message. What earlier builds in the
    // same test logged is still in it.
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env->DataDir, ec))
      if (entry.is_regular_file(ec)) text += ReadWholeFile(entry.path().string());
    return text;
  }

  // A record from a minimal invoice with the given extra properties.
  int Minimal(const PropertyMap& extra, const std::vector<std::string>& drop = {}) {
    // First the drops, then the extras: a path named in both ends up present, and an extra
    // replaces the default value. Each default is also the only property under its parent or one
    // of the header's, so dropping issuer/branch leaves the XML without an issuer node, which the
    // failure table relies on.
    Fixture f;
    f.props = {{"issuer/branch", "0"},           {"invoiceHeader/series", "A"},
               {"invoiceHeader/aa", "1"},        {"invoiceHeader/issueDate", "2024-01-01"},
               {"invoiceHeader/invoiceType", "1.1"}, {"invoiceSummary/totalGrossValue", "1.00"}};
    for (const std::string& path : drop) f.props.erase(path);
    for (const auto& [path, value] : extra) f.props[path] = value;
    return Store(f);
  }
};

}  // namespace

// Each fixture's document compared byte for byte with its golden file (QB_UPDATE_GOLDEN=1 rewrites them).
TEST_F(ProviderDocumentTest, StoredRecordsGiveTheGoldenDocuments) {
  const char* cases[] = {"retail_no_counterpart",  "delivery_note_item_codes",   "card_and_cash",
                         "two_income_classifications", "rounding_quantities", "b2g_publish_budget",
                         "b2g_budget_only",        "b2g_stored_case",            "print_parameters",
                         "print_parameters_without_layout", "b2g_messages_and_print", "parochos_payment_terms"};
  // The variable's presence is what counts, not its value: QB_UPDATE_GOLDEN=0 or an empty one
  // rewrites the files too.
  const bool update = std::getenv("QB_UPDATE_GOLDEN") != nullptr;
  for (const char* name : cases) {
    SCOPED_TRACE(name);
    const Fixture f = ReadFixture(kGoldenDir + name + ".record");
    // The default applies to fixtures without a [client] url. If a fixture gives several, the last
    // one wins.
    std::string url = "https://provider.example.test/api";
    for (const auto& [key, value] : f.client)
      if (key == "url") url = value;
    const std::string json = Build(Store(f), url);
    const std::string golden = kGoldenDir + name + ".json";
    if (update) {
      // Binary mode keeps the newline a single byte on every platform. The comparison below adds
      // the same "\n", so both sides must change together.
      std::ofstream(golden, std::ios::binary) << json << "\n";
      continue;
    }
    EXPECT_EQ(json + "\n", ReadWholeFile(golden));
  }
  // A golden case must not raise a message, even while the files are being rewritten. front() is
  // evaluated just when the expectation fails, so it is not called on an empty list.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

TEST_F(ProviderDocumentTest, IdentifierIsTheExternalIdOrMadeFromTheHeader) {
  std::string id;
  // The blanks around the external id are trimmed, and it takes precedence over the identifier
  // made from the header.
  Build(Minimal({{"tax/externalId", "  EXT-1 "}}), "https://provider.example.test", &id);
  EXPECT_EQ(id, "EXT-1");
  // An external id of blanks counts as missing. The identifier is then joined with dots from
  // branch, type, series, number and issue date: 0, 11.1, A, 125 and 2024-03-01. The blanks around
  // the type are removed on the way.
  Build(Minimal({{"tax/externalId", "   "}, {"invoiceHeader/series", "A"}, {"invoiceHeader/aa", "125"},
                 {"invoiceHeader/issueDate", "2024-03-01"}, {"invoiceHeader/invoiceType", " 11.1 "}}),
        "https://provider.example.test", &id);
  EXPECT_EQ(id, "0.11.1.A.125.2024-03-01");
  const std::string json = Build(Minimal({{"tax/externalId", "X"}}));
  // Pins the start of the document: the external id comes first, with no spaces between the
  // members. The 27 characters reach just into the name of the next member.
  EXPECT_EQ(json.substr(0, 27), "{\"externalSystemId\":\"X\",\"so");
}

// Only "true" in any case marks a delivery note; a delivery note writes its header and item codes whatever its type.
TEST_F(ProviderDocumentTest, DeliveryNoteFlag) {
  // Minimal gives type 1.1 throughout, so the flag is the one thing that differs between the
  // cases. The value is not trimmed, which is why " true" counts as no.
  struct Case {
    const char* flag;  // nullptr: no element
    const char* member;
    bool header;
  } cases[] = {{"TRUE", "1", true}, {"true", "1", true}, {"True", "1", true}, {"yes", "0", false},
               {"1", "0", false},   {" true", "0", false}, {nullptr, "<none>", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "none");
    // The loading address and a line without an item code are present in every case. Whether the
    // header and the empty itemCode appear in the JSON then depends on the flag and not on the
    // data.
    PropertyMap extra = {{"invoiceHeader/otherDeliveryNoteHeader/loadingAddress/city", "Αθήνα"},
                         {"invoiceDetails.1/lineNumber", "1"}};
    if (c.flag) extra["invoiceHeader/isDeliveryNote"] = c.flag;
    const std::string json = Build(Minimal(extra));
    const std::size_t at = json.find("\"isDeliveryNote\":");
    // The offset 17 is the 14 letters of the name, two quotes and the colon. The flag goes out as
    // a bare digit, so one character is enough.
    EXPECT_EQ(at == std::string::npos ? "<none>" : json.substr(at + 17, 1), c.member) << json;
    EXPECT_EQ(json.find("\"otherDeliveryNoteHeader\":{\"loadingAddress\"") != std::string::npos, c.header) << json;
    EXPECT_EQ(json.find("\"itemCode\":\"\"") != std::string::npos, c.header) << json;
  }
}

// Today's document is not late; yesterday's is, and a resend after the provider's late-document error says so.
TEST_F(ProviderDocumentTest, DelayedProcessCodeOnlyBeforeToday) {
  // Code "2" needs both PSTATUS 2 and one of the late-document errors: 10032 with status 1 gives
  // "1", and so does 10031 with status 2. Leading zeros do not matter, as 00010032 shows. For
  // today and tomorrow the member is absent, whatever the earlier error was.
  struct Case {
    int daysFromToday;
    const char* pstatus;
    const char* perrcode;
    const char* code;
  } cases[] = {
      {0, "2", "00010032", "<none>"}, {1, "0", "", "<none>"},        {-1, "2", "00010032", "\"2\""},
      {-1, "2", "10030", "\"2\""},    {-1, "2", "10040", "\"2\""},   {-1, "1", "10032", "\"1\""},
      {-1, "2", "10031", "\"1\""},    {-1, "", "", "\"1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.daysFromToday) + " " + c.pstatus + " " + c.perrcode);
    // The issue date is counted from the current day, so the table does not go stale.
    const int rid = Minimal({{"invoiceHeader/issueDate", LocalDateText(c.daysFromToday)}});
    // An empty status in the table is stored as NULL, the state of a record that has none yet,
    // while the error code is stored as text even when empty.
    Set(rid, "PSTATUS", *c.pstatus ? std::optional<std::string>(c.pstatus) : std::nullopt);
    Set(rid, "PERRCODE", std::string(c.perrcode));
    const std::string json = Build(rid);
    const std::size_t at = json.find("\"delayedProcessCode\":");
    // The offset is 18 letters + 3 = 21, and the three characters taken are the digit with its
    // quotes.
    EXPECT_EQ(at == std::string::npos ? "<none>" : json.substr(at + 21, 3), c.code) << json;
  }
}

TEST_F(ProviderDocumentTest, PaymentRule) {
  using Detail = std::vector<std::pair<std::string, std::string>>;
  // A detail with a platformTransId goes out as a card, with its transaction members; the others
  // are plain. The type 7 cards make up the card total: type 1 of 10 beside a card of 4 becomes
  // 6.00, and a single plain 4.00 equal to the card's 4 is left out. With two plain details of
  // types 3 and 5 the amounts stay as they are, and a card of type 4 takes nothing off the plain
  // 10.00.
  struct Case {
    const char* name;
    std::vector<Detail> details;
    const char* want;
  } cases[] = {
      {"two plain and a card", {{{"type", "3"}, {"amount", "10"}}, {{"type", "5"}, {"amount", "2"}},
                                {{"type", "7"}, {"amount", "4"}, {"platformTransId", "T"}}},
       "[{\"type\":3,\"amount\":10.00},{\"type\":5,\"amount\":2.00},{\"type\":7,\"amount\":4.00,\"transactionId\":"
       "\"T\",\"signature\":\"\",\"terminalId\":\"\",\"nspCode\":\"\"}]"},
      {"type 1 among several has the card total taken off",
       {{{"type", "1"}, {"amount", "10"}}, {{"type", "5"}, {"amount", "2"}},
        {{"type", "7"}, {"amount", "4"}, {"platformTransId", "T"}, {"terminalId", "TM"}, {"nspId", "N"}}},
       "[{\"type\":1,\"amount\":6.00},{\"type\":5,\"amount\":2.00},{\"type\":7,\"amount\":4.00,\"transactionId\":"
       "\"T\",\"signature\":\"\",\"terminalId\":\"TM\",\"nspCode\":\"N\"}]"},
      {"single plain equal to the card total", {{{"type", "3"}, {"amount", "4.00"}},
                                                 {{"type", "7"}, {"amount", "4"}, {"platformTransId", "T"}}},
       "[{\"type\":7,\"amount\":4.00,\"transactionId\":\"T\",\"signature\":\"\",\"terminalId\":\"\",\"nspCode\":\"\"}]"},
      {"card of another type counts for nothing", {{{"type", "3"}, {"amount", "10"}},
                                                    {{"type", "4"}, {"amount", "4"}, {"platformTransId", "T"}}},
       "[{\"type\":3,\"amount\":10.00},{\"type\":4,\"amount\":4.00,\"transactionId\":\"T\",\"signature\":\"\","
       "\"terminalId\":\"\",\"nspCode\":\"\"}]"},
      {"details without a plain one", {{{"type", "7"}, {"amount", "4"}, {"platformTransId", "T1"}},
                                       {{"type", "7"}, {"amount", "6"}, {"platformTransId", "T2"}}},
       "[{\"type\":7,\"amount\":4.00,\"transactionId\":\"T1\",\"signature\":\"\",\"terminalId\":\"\",\"nspCode\":"
       "\"\"},{\"type\":7,\"amount\":6.00,\"transactionId\":\"T2\",\"signature\":\"\",\"terminalId\":\"\","
       "\"nspCode\":\"\"}]"},
      {"no details", {{{"x_unused", "x"}}}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyMap extra;
    // Details are numbered from 1. x_unused goes directly under paymentMethods, so the node exists
    // without a single detail and gives "[]", which is a different outcome from the missing node
    // checked below.
    for (std::size_t i = 0; i < c.details.size(); ++i)
      for (const auto& [name, value] : c.details[i])
        extra["paymentMethods/" + std::string(name == "x_unused" ? "x_unused" : "paymentMethodDetails." +
                                              std::to_string(i + 1) + "/" + name)] = value;
    EXPECT_EQ(Member(Build(Minimal(extra)), "paymentMethods", '[', ']'), c.want);
  }
  // Without paymentMethods the document goes without the member, and says so in the log.
  EXPECT_EQ(Member(Build(Minimal({})), "paymentMethods", '[', ']'), "<none>");
  EXPECT_NE(LogText().find("paymentMethods node not found in xmltosend"), std::string::npos);
}

// Numbers go out from their decimal text, never through a binary fraction: quantities with all their
// decimals (3 at least) and amounts with 2, rounded half up, to the last digit of the thirteen whole ones the
// platform takes.
TEST_F(ProviderDocumentTest, NumbersGoOutFromTheirDecimalText) {
  // The value 999999999999999.9995 has 19 significant digits, more than a double can hold, so a
  // conversion on the way would change it. "0012.50" shows that leading zeros are dropped, and "2"
  // that the quantity is filled up to three decimals.
  const struct {
    const char* quantity;
    const char* netValue;
    const char* json;  // the line's quantity and net value as posted
  } cases[] = {
      {"2", "12.5", "\"quantity\":2.000,\"entityName\":\"\",\"netValue\":12.50"},
      {"9.9995", "0012.50", "\"quantity\":9.9995,\"entityName\":\"\",\"netValue\":12.50"},
      {"1.2344", "9999999999998.77", "\"quantity\":1.2344,\"entityName\":\"\",\"netValue\":9999999999998.77"},
      {"999999999999999.9995", "0", "\"quantity\":999999999999999.9995,\"entityName\":\"\",\"netValue\":0.00"},
      {"0.0004", "1", "\"quantity\":0.0004,\"entityName\":\"\",\"netValue\":1.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantity);
    const std::string json = Build(Minimal({{"invoiceDetails.1/lineNumber", "1"},
                                            {"invoiceDetails.1/quantity", c.quantity},
                                            {"invoiceDetails.1/netValue", c.netValue},
                                            {"invoiceDetails.1/vatAmount", "0.00"}}));
    // The fragment runs across three neighbouring members, so it fixes their order as well as
    // their digits. entityName is empty because the line has no itemDescr.
    EXPECT_NE(json.find(c.json), std::string::npos) << json;
  }
}

namespace {

// A JSON member's raw text below nested objects ("source", "invoice", ...); empty when one is missing.
std::string JsonPath(const std::string& json, std::initializer_list<const char*> path) {
  // Walks down one key at a time: o is the object being searched and raw is the text of what was
  // last found. Every key before the last must name an object or an array, since other values are
  // not parsed. Strings come back with their quotes, so an empty string member differs from a
  // missing one.
  json::jobject o = json::jobject::ParseString(json);
  std::string raw = json;
  for (const char* key : path) {
    if (!o.HasKey(key)) return std::string();
    raw = o.Get(key);
    if (!raw.empty() && (raw[0] == '{' || raw[0] == '[')) o = json::jobject::ParseString(raw);
  }
  return raw;
}

// A decimal without the zeros after its point that change nothing ("2.50" is "2.5", "3.000" is "3").
std::string Plain(std::string text) {
  // Without this check whole numbers would lose their zeros, and "10" would turn into "1".
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  // The loop above stops at the point at the latest, so the text cannot run empty: "3.000" becomes
  // "3." and then "3".
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

// Every line goes out with what its record holds: each VAT category at its rate, each element of the
// platform's line under its name with its value as written, quantities with all their decimals.
TEST_F(ProviderDocumentTest, EveryLineElementGoesOutAsTheRecordHoldsIt) {
  InitVatTables();
  PropertyMap props;
  // VAT on a net value of 10.00 for categories 1 to 10, in step with the rates further down: 24.00
  // % gives 2.40, 17.00 % gives 1.70. Both arrays are indexed by category - 1.
  const char* vats[] = {"2.40", "1.30", "0.60", "1.70", "0.90", "0.40", "0.00", "0.00", "0.30", "0.40"};
  for (int c = 1; c <= 10; ++c) {
    const std::string l = "invoiceDetails." + std::to_string(c) + "/";
    props[l + "lineNumber"] = std::to_string(c);
    props[l + "netValue"] = "10.00";
    props[l + "vatCategory"] = std::to_string(c);
    props[l + "vatAmount"] = vats[c - 1];
    // Category 7 is given its exemption category here, while category 8, also at 0.00, goes
    // without one.
    if (c == 7) props[l + "vatExemptionCategory"] = "1";
  }
  // The first line holds every single value the platform's line has.
  const std::map<std::string, std::string> elements = {
      {"TaricNo", "\"0901210000\""}, {"itemCode", "\"K-001\""}, {"itemDescr", "\"Καφές\""},
      {"fuelCode", "10"}, {"quantity", "0.0004"}, {"measurementUnit", "7"}, {"invoiceDetailType", "2"},
      {"discountOption", "true"}, {"lineComments", "\"ΣΧΟΛΙΟ\""}, {"quantity15", "1.48"},
      {"otherMeasurementUnitQuantity", "12"}, {"otherMeasurementUnitTitle", "\"ΚΙΒΩΤΙΟ\""},
      {"notVAT195", "false"}, {"movePurposeLine", "19"}, {"otherMovePurposeLineTitle", "\"ΔΕΙΓΜΑ\""}};
  const std::map<std::string, std::string> renamed = {{"itemDescr", "entityName"}};
  // The table holds the expected JSON, and the stored property is derived from it: "\"K-001\""
  // loses its quotes and is stored as K-001, while 10 or true is stored as it stands.
  for (const auto& [name, json] : elements)
    props["invoiceDetails.1/" + name] = json[0] == '"' ? json.substr(1, json.size() - 2) : json;
  props["invoiceDetails.2/quantity"] = "2.5555";
  const std::string json = Build(Minimal(props));
  ASSERT_NE(json, "<false>");
  const json::jobject lines = json::jobject::ParseString(JsonPath(json, {"source", "invoice", "invoiceDetails"}));
  // Stops here if a line is missing or doubled, because the lookups by number below would
  // otherwise work on empty text.
  ASSERT_EQ(lines.entries().size(), 10u) << json;
  // The lines by their numbers (the record keeps line 10 before line 2).
  std::map<std::string, std::string> byNumber;
  // The key is the raw JSON of lineNumber, which is a bare number, so the lookup is by "1" and not
  // by a quoted form.
  for (const json::kvp& entry : lines.entries()) byNumber[JsonPath(entry.value, {"lineNumber"})] = entry.value;
  const char* rates[] = {"24.00", "13.00", "6.00", "17.00", "9.00", "4.00", "0.00", "0.00", "3.00", "4.00"};
  for (int c = 1; c <= 10; ++c) {
    SCOPED_TRACE("category " + std::to_string(c));
    const std::string line = byNumber[std::to_string(c)];
    EXPECT_EQ(JsonPath(line, {"vatCategory"}), std::to_string(c));
    EXPECT_EQ(JsonPath(line, {"vatPercent"}), rates[c - 1]);
    EXPECT_EQ(JsonPath(line, {"vatAmount"}), vats[c - 1]);
  }
  const std::string first = byNumber["1"];
  for (const auto& [name, value] : elements) {
    SCOPED_TRACE(name);
    const auto r = renamed.find(name);
    // The provider's name for itemDescr is entityName; elements that are not in the renamed map
    // keep their own name.
    const std::string member = JsonPath(first, {r == renamed.end() ? name.c_str() : r->second.c_str()});
    // Strings are compared with their quotes, which also proves that they go out as strings.
    // Numbers are stripped of padding zeros first, so an added decimal place does not count as a
    // difference.
    EXPECT_EQ(value[0] == '"' ? member : Plain(member), value) << first;
  }
  EXPECT_EQ(Plain(JsonPath(byNumber["2"], {"quantity"})), "2.5555");
  // A line without these elements goes without them, as before.
  EXPECT_EQ(JsonPath(byNumber["3"], {"fuelCode"}), "");
  EXPECT_EQ(JsonPath(byNumber["3"], {"itemCode"}), "");
}

// Every element of the platform's header that the record holds reaches the provider under its name, with
// its value as written: a self-billing invoice is no ordinary one, a credit note names its invoice.
TEST_F(ProviderDocumentTest, EveryHeaderElementGoesOutAsTheRecordHoldsIt) {
  const std::map<std::string, std::string> elements = {
      {"vatPaymentSuspension", "true"}, {"currency", "\"USD\""}, {"exchangeRate", "1.0850000"},
      {"correlatedInvoices", "400000000000001"}, {"selfPricing", "true"}, {"dispatchDate", "\"2024-03-01\""},
      {"dispatchTime", "\"10:15:00\""}, {"vehicleNumber", "\"ΙΚΥ1234\""}, {"fuelInvoice", "false"},
      {"specialInvoiceCategory", "5"}, {"invoiceVariationType", "2"}, {"thirdPartyCollection", "true"},
      {"multipleConnectedMarks", "400000000000002"}, {"tableAA", "\"T12\""}, {"totalCancelDeliveryOrders", "false"}};
  PropertyMap props = {{"invoiceDetails.1/lineNumber", "1"}, {"invoiceDetails.1/netValue", "1.00"},
                       {"invoiceDetails.1/vatCategory", "8"}, {"invoiceDetails.1/vatAmount", "0.00"}};
  // As with the lines, the quotes mark the texts. The marks in correlatedInvoices and
  // multipleConnectedMarks have none, so they are expected as JSON numbers.
  for (const auto& [name, json] : elements)
    props["invoiceHeader/" + name] = json[0] == '"' ? json.substr(1, json.size() - 2) : json;
  const std::string json = Build(Minimal(props));
  ASSERT_NE(json, "<false>");
  for (const auto& [name, value] : elements) {
    SCOPED_TRACE(name);
    const std::string member = JsonPath(json, {"source", "invoice", "invoiceHeader", name.c_str()});
    // Both sides are stripped here, because the stored exchange rate has padding of its own:
    // 1.0850000 and whatever number of decimals is sent both come down to 1.085.
    EXPECT_EQ(value[0] == '"' ? member : Plain(member), Plain(value)) << json;
  }
  // A header without them goes without them.
  const std::string plain = Build(Minimal({{"invoiceDetails.1/lineNumber", "1"}}));
  // An absent flag must stay absent; writing "false" for it would state something the record does
  // not hold.
  EXPECT_EQ(JsonPath(plain, {"source", "invoice", "invoiceHeader", "selfPricing"}), "") << plain;
}

// What the provider's document has no place for, the record gets refused for with the reason, as the
// platform would refuse what is too long or of the wrong length.
TEST_F(ProviderDocumentTest, TextsAndElementsItCannotSendAreRefusedWithTheReason) {
  const std::string line = "invoiceDetails.1/";
  // A line that is accepted as it stands, so a refusal can come from the one property each case
  // adds.
  const PropertyMap line1 = {{line + "lineNumber", "1"}, {line + "netValue", "1.00"}, {line + "vatCategory", "8"},
                             {line + "vatAmount", "0.00"}};
  // Takes a string rather than a char because a Greek letter is two bytes in UTF-8. The limits
  // count characters: 150 times "Π" is 300 bytes and still passes a limit of 150.
  const auto repeat = [](const char* text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  // Several limits are tried from both sides: 200 letters are sent and 201 refused, and an
  // exchange rate of 50000.00000 is sent and 60000 refused. A fee of 0.00 is sent since nothing is
  // lost by leaving it out, but 1.00 is refused.
  const struct {
    std::string path, value;
    const char* refused;  // a part of the reason; null: sent
  } cases[] = {
      {"counterpart/name", repeat("Ν", 201), "counterpart: name has 201 characters; the platform takes up to 200"},
      {"counterpart/name", repeat("Ν", 200), nullptr},
      {"issuer/name", repeat("Ε", 201), "issuer: name has 201 characters"},
      {"counterpart/address/street", repeat("Σ", 151), "counterpart: address/street has 151 characters"},
      {"counterpart/address/city", repeat("Π", 151), "counterpart: address/city has 151 characters"},
      {"counterpart/address/city", repeat("Π", 150), nullptr},
      {"invoiceHeader/otherMovePurposeTitle", repeat("Τ", 151),
       "invoiceHeader: otherMovePurposeTitle has 151 characters; the platform takes up to 150"},
      {"invoiceHeader/otherDeliveryNoteHeader/deliveryAddress/street", repeat("Σ", 151),
       "invoiceHeader: otherDeliveryNoteHeader/deliveryAddress/street has 151 characters"},
      {"counterpart/vatNumber", "DE" + std::string(29, '1'), "counterpart: vatNumber has 31 characters; the platform takes up to 30"},
      {line + "TaricNo", "12345", "Line 1: TaricNo has 5 characters; the platform takes exactly 10"},
      {line + "TaricNo", "0901210000", nullptr},
      {line + "feesAmount", "1.00", "Line 1: the provider's document cannot carry its feesAmount \"1.00\""},
      {line + "feesAmount", "0.00", nullptr},
      {line + "feesPercentCategory", "1", "Line 1: the provider's document cannot carry its feesPercentCategory"},
      {line + "discountOption", "yes", "Line 1: discountOption \"yes\" is not true or false"},
      {line + "fuelCode", "A", "Line 1: fuelCode \"A\" is not a number"},
      {"invoiceHeader/otherCorrelatedEntities/type", "1",
       "Header: the provider's document cannot carry its otherCorrelatedEntities"},
      {"invoiceHeader/selfPricing", "yes", "Header: selfPricing \"yes\" is not true or false"},
      {"invoiceHeader/exchangeRate", "60000", "Header: exchangeRate \"60000\" is above 50000"},
      {"invoiceHeader/exchangeRate", "50000.00000", nullptr},
      {"invoiceHeader/correlatedInvoices", "A-1", "Header: correlatedInvoices \"A-1\" is not a mark"},
      {"invoiceHeader/vehicleNumber", repeat("V", 151), "invoiceHeader: vehicleNumber has 151 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.value.size()));
    PropertyMap props = line1;
    props[c.path] = c.value;
    // The client is made here instead of through Build, because the reason is read from its
    // unsendableDocument after the call.
    cPAROCHOS client(db.get());
    client.SetUrl("https://provider.example.test/api");
    std::string id, json;
    const bool built = client.FillJson8(Minimal(props), id, json);
    if (c.refused == nullptr) {
      EXPECT_TRUE(built) << client.unsendableDocument;
      continue;
    }
    EXPECT_FALSE(built);
    EXPECT_NE(client.unsendableDocument.find(c.refused), std::string::npos) << client.unsendableDocument;
  }
}

// Every way a record cannot give a document: false, the reason shown or logged, the record unchanged.
TEST_F(ProviderDocumentTest, FailureTable) {
  // An empty xml is a case of its own, so nullptr is what asks for a record built by Minimal. A
  // "*" at the end of box stands for the record's id, which is not known until the record is
  // stored.
  struct Case {
    const char* name;
    const char* xml;  // nullptr: built from the minimal invoice without `drop`
    std::vector<std::string> drop;
    const char* box;  // shown; "" when only logged
    const char* logLine;
    bool withId = false;  // an external id, so the identifier does not fail first
  } cases[] = {
      {"empty XMLTOSEND", "", {}, "cPAROCHOS::FillJson8: Empty XMLTOSEND for rid=*", ""},
      {"not XML", "<InvoicesDoc><invoice>", {}, "cPAROCHOS::FillJson8: Start-end tags mismatch", ""},
      {"no root", "<!-- nothing -->", {}, "cPAROCHOS::FillJson8: No document element found", ""},
      {"no invoice", "<InvoicesDoc xmlns=\"http://www.ostrel.gr/Ostrel/invoice/v1.0\"><other/></InvoicesDoc>", {}, "cPAROCHOS::FillJson8: invoice node not found in xmltosend", ""},
      {"no invoiceHeader", "<InvoicesDoc xmlns=\"http://www.ostrel.gr/Ostrel/invoice/v1.0\"><invoice><issuer/></invoice></InvoicesDoc>", {}, "",
       "invoiceHeader node not found in xmltosend"},
      {"empty type", nullptr, {"invoiceHeader/invoiceType"}, "cPAROCHOS::FillJson8: Empty invoice type", ""},
      {"no identifier", nullptr, {"invoiceHeader/aa"}, "cPAROCHOS::FillJson8: Could not get document Id for rid=*", ""},
      {"no issuer", nullptr, {"issuer/branch"}, "", "issuer node not found in xmltosend", true},
      {"no summary", nullptr, {"invoiceSummary/totalGrossValue"}, "", "invoiceSummary node not found in xmltosend",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages are cleared for each case so that exactly one can be demanded below. The log is not
    // cleared, so each logLine has to differ from those of the other cases.
    boxes.clear();
    int rid;
    if (c.xml) {
      rid = AddRecord(1, 1);
      Set(rid, "XMLTOSEND", std::string(c.xml));
    } else {
      rid = Minimal(c.withId ? PropertyMap{{"tax/externalId", "E-1"}} : PropertyMap{}, c.drop);
    }
    const std::string before = Get(rid, "XMLTOSEND");
    EXPECT_EQ(Build(rid), "<false>");
    std::string box(c.box);
    if (box.empty()) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_NE(LogText().find(c.logLine), std::string::npos);
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      // "rid=*" becomes, for record 12, "rid=12".
      if (box.back() == '*') box = box.substr(0, box.size() - 1) + std::to_string(rid);
      EXPECT_EQ(boxes[0], box);
    }
    // A failed build must leave the record as it was, with the XML unchanged and no result in
    // RETVAL.
    EXPECT_EQ(Get(rid, "XMLTOSEND"), before);
    EXPECT_TRUE(IsNull(rid, "RETVAL"));
  }
}

TEST_F(ProviderDocumentTest, MarkedOrMissingRecordHasDisappeared) {
  const int rid = Minimal({});
  // A record that already has a mark is treated like one that does not exist: no document is
  // built, and the mark stays.
  Set(rid, "MARK", std::string("400000000000001"));
  EXPECT_EQ(Build(rid), "<false>");
  // One record was added, so this id belongs to none.
  EXPECT_EQ(Build(rid + 100), "<false>");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "FillJson8(): record disappeared (rid): " + std::to_string(rid));
  EXPECT_EQ(Get(rid, "MARK"), "400000000000001");
}

TEST_F(ProviderDocumentTest, ReadersKeepFirstNameAndUnsetOutputs) {
  const int rid = AddRecord(1, 1);
  cPAROCHOS client(db.get());
  db->exec("INSERT INTO myb2g (RID, GNAME, GVALUE) VALUES (" + std::to_string(rid) + ", 'CPVCODE', ' v ')");
  tB2GMAP b2g;
  ASSERT_TRUE(client.ReadB2G(rid, b2g));
  // The size is asserted before the lookup, since operator[] would itself add a missing name.
  ASSERT_EQ(b2g.size(), 1u);
  // The name stored as CPVCODE is found as cpvCode, and the value keeps its blanks, unlike the
  // print parameters below.
  EXPECT_EQ(b2g["cpvCode"], " v ");
  tB2GMAP none;
  // A record without B2G rows is a success with an empty map, not a failure.
  EXPECT_TRUE(client.ReadB2G(rid + 1, none));
  EXPECT_TRUE(none.empty());

  // Values trimmed, a transmission type that is no number reads 0, names compared exactly.
  db->exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (3, 'DRTRANSMISSIONTYPE', ' x1 ')");
  db->exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (3, 'DRPRINTPROFILE', '  P  ')");
  db->exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (4, 'DRTRANSMISSIONTYPE', ' 3 ')");
  // Starting values that the stored rows do not contain, so an output that was never written can
  // be told from one that was. Profile 3 has no template row, and templ therefore still reads
  // "keep".
  int type = 9;
  std::string profile = "keep", templ = "keep";
  ASSERT_TRUE(client.ReadPrParams(3, type, profile, templ));
  EXPECT_EQ(type, 0);
  EXPECT_EQ(profile, "P");
  EXPECT_EQ(templ, "keep");
  ASSERT_TRUE(client.ReadPrParams(4, type, profile, templ));
  EXPECT_EQ(type, 3);
}

// A database that cannot be read ends the document with the reader's message.
TEST_F(ProviderDocumentTest, UnreadableExtrasEndTheDocument) {
  // Both records are stored before the tables go, because Store itself writes to myprofile and
  // would fail afterwards.
  const int withLayout = Minimal({{"x_printlayout/printline.1", "x"}});
  const int plain = Minimal({});
  db->exec("DROP TABLE myprofile");
  // myb2g is still readable at this point, so the failure comes from the print-parameter reader,
  // which the print layout in this record brings into play.
  EXPECT_EQ(Build(withLayout), "<false>");
  ASSERT_EQ(boxes.size(), 1u);
  // The 34 characters are the reader's own prefix. The database's message follows it and is left
  // unchecked.
  EXPECT_EQ(boxes[0].substr(0, 34), "cPAROCHOS::ReadPrParams: query 2: ");
  db->exec("DROP TABLE myb2g");
  // The record without a layout now fails in the B2G reader, and boxes still holds the first
  // message, hence two in total.
  EXPECT_EQ(Build(plain), "<false>");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].substr(0, 25), "cPAROCHOS::ReadB2G: B2G: ");
}
