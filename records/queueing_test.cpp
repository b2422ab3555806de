/*
 * Tests channel mapping, claiming and XML building, with the database tests run on both back ends.
 * A test sets up companies, records and properties, calls the code and reads the columns back,
 * including those that must stay null. Expected XML comes from the same BuildRecordXml that the
 * tested code calls, so these comparisons check which properties were used and what was stored,
 * not the form of the XML. The delay flag is a global, so the tests that depend on it being on set
 * it themselves.
 */
#include "records/claims.h"
#include "records/queueing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "data/settings.h"
#include "records/xml_builder.h"
#include "tests/support/children.h"
#include "tests/support/records_db.h"

namespace {

class Queueing : public RecordsDbBackEndsTest {
 protected:
  // A failed ASSERT in a helper leaves the helper alone; the test that called it runs on.
  void AddProps(int rid, const PropertyMap& props) { ASSERT_EQ(InsertProperties(db.get(), rid, props), 1); }

  // EXPECT is used because googletest's ASSERT macros return without a value and do not compile in
  // a function that returns a map.
  PropertyMap Props(int rid) {
    PropertyMap p;
    EXPECT_TRUE(ReadProperties(*db, rid, p));
    return p;
  }

  // The issue date is the one part that varies, since the delay rule depends on it.
  static PropertyMap Invoice(const std::string& issueDate) {
    return {{"issuer/vatNumber", "094019245"},
            {"invoiceHeader/issueDate", issueDate},
            {"invoiceHeader/invoiceType", "1.1"},
            {"invoiceDetails.1/netValue", "10.00"},
            {"invoiceDetails.1/vatAmount", "2.40"}};
  }

  // Builds the expected text straight from a map, without the database, so what a test leaves out
  // of the map is expected to be missing from the stored XML too.
  static std::string Xml(int recType, const PropertyMap& props) {
    std::ostringstream out;
    EXPECT_TRUE(BuildRecordXml(recType, props, out));
    return out.str();
  }
};

}  // namespace

TEST(QueueingChannels, MapDevByOrigin) {
  // rows: channel 0..5; columns: origin none(0), 1 (direct), 2 (provider), 3 (other)
  const int expected[6][4] = {
      {0, 0, 4, 0}, {1, 1, 5, 1}, {2, 2, 4, 2}, {3, 3, 5, 3}, {4, 0, 4, 4}, {5, 1, 5, 5},
  };
  const int origins[4] = {0, 1, 2, 3};
  for (int channel = 0; channel < 6; ++channel) {
    for (int o = 0; o < 4; ++o) {
      int dev = channel;
      MapDevByOrigin(dev, origins[o]);
      EXPECT_EQ(dev, expected[channel][o]) << "channel " << channel << " origin " << origins[o];
    }
  }
}

TEST_P(Queueing, ClaimByChannelAndOrigin) {
  // Company channel (none: no company row; -1: OSTRELDEV NULL) x record origin (0: TAXORIG NULL).
  struct Case {
    std::optional<int> channel;
    int origin;
    int claim;
  };
  // Must equal the StationId that the code under test reads from its environment.
  const int station = 7;
  const Case cases[] = {
      {0, 0, station},  {0, 1, station},  {0, 2, 201},      {0, 3, station},
      {1, 0, station},  {1, 1, station},  {1, 2, 201},      {1, 3, station},
      {2, 0, station},  {2, 1, station},  {2, 2, 201},      {2, 3, station},
      {3, 0, station},  {3, 1, station},  {3, 2, 201},      {3, 3, station},
      {4, 0, 201},      {4, 1, station},  {4, 2, 201},      {4, 3, 201},
      {5, 0, 201},      {5, 1, station},  {5, 2, 201},      {5, 3, 201},
      {-1, 0, station}, {-1, 2, 201},     {std::nullopt, 0, station}, {std::nullopt, 1, station},
      {std::nullopt, 2, 201},
  };
  int agent = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE("channel " + (c.channel ? std::to_string(*c.channel) : std::string("none")) + " origin " +
                 std::to_string(c.origin));
    // A new company number for each case keeps a case without a company row from finding the row
    // of an earlier one.
    ++agent;
    // A channel of -1 adds the company row but leaves its channel null, which differs from adding
    // no row.
    if (c.channel) AddCompany(agent, *c.channel >= 0 ? c.channel : std::nullopt);
    // A cancellation is claimed without building XML, so the case needs no properties.
    const int rid = AddRecord(agent, kRecCancellation);
    if (c.origin) Set(rid, "TAXORIG", c.origin);
    Set(rid, "XMLTOSEND", std::string("400001234"));
    EXPECT_EQ(SetReadyToSend(*db, rid, kRecCancellation), c.claim);
    EXPECT_EQ(Get(rid, "ISREADY"), std::to_string(c.claim));
    EXPECT_EQ(Get(rid, "XMLTOSEND"), "400001234");  // a cancellation only gets its claim
  }
}

TEST_P(Queueing, SetReadyToSendStoresTheXmlAndClaims) {
  AddCompany(1, 0);
  const int rid = AddRecord(1, kRecDocument);
  // The date is long past, yet the expected XML has no delay mark, so this test relies on
  // UseDelayFlag being off.
  const PropertyMap props = Invoice("2024-03-05");
  AddProps(rid, props);
  EXPECT_EQ(SetReadyToSend(*db, rid, kRecDocument), 7);
  EXPECT_EQ(Get(rid, "ISREADY"), "7");
  EXPECT_EQ(Get(rid, "XMLTOSEND"), Xml(kRecDocument, props));

  const int income = AddRecord(1, kRecIncomeClassification);
  AddProps(income, {{"invoiceMark", "400001"}});
  // Moving the record to a company on channel 4 changes the expected claim from the station's 7 to
  // the provider's 201, while the XML still follows the record type.
  AddCompany(2, 4);
  Set(income, "AGENTID", 2);
  EXPECT_EQ(SetReadyToSend(*db, income, kRecIncomeClassification), 201);
  EXPECT_EQ(Get(income, "XMLTOSEND"), Xml(kRecIncomeClassification, {{"invoiceMark", "400001"}}));
}

TEST_P(Queueing, SetReadyToSendRefusals) {
  AddCompany(1, 0);
  const int deep = AddRecord(1, kRecDocument);
  // Six levels are more than the XML builder takes. The build fails before the UPDATE, which is
  // why both columns must still be null.
  AddProps(deep, {{"a/b/c/d/e/f", "1"}, {"issuer/vatNumber", "1"}});
  EXPECT_EQ(SetReadyToSend(*db, deep, kRecDocument), -1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Branch value error (too many fields): a/b/c/d/e/f");
  EXPECT_TRUE(IsNull(deep, "ISREADY"));
  EXPECT_TRUE(IsNull(deep, "XMLTOSEND"));

  // A payment has no case in the switch of SetReadyToSend, so it ends in the default branch with a
  // message and no claim.
  const int payment = AddRecord(1, kRecPayment);
  EXPECT_EQ(SetReadyToSend(*db, payment, kRecPayment), -1);
  EXPECT_EQ(boxes.back(), "SetReadyToSend: Unexpected rectype=12");
  EXPECT_TRUE(IsNull(payment, "ISREADY"));

  // Without a row ReadOstrelDev gives -1, and SetReadyToSend returns before it looks at the claim.
  EXPECT_EQ(SetReadyToSend(*db, 9999, kRecCancellation), -1);  // no such record
  EXPECT_EQ(ReadOstrelDev(*db, 9999), -1);
}

TEST_P(Queueing, DelayPropertyForLateDirectDocuments) {
  MyGlobal.UseDelayFlag = true;
  AddCompany(1, 0);
  // Channel 5 is a provider channel, so a late document of this company must stay unmarked.
  AddCompany(2, 5);
  const std::string yesterday = LocalDateText(-1);
  const std::string today = LocalDateText(0);
  const std::string countFlag = "SELECT COUNT(*) FROM myprop WHERE PNAME='transmissionFailure' AND RID=";

  const int late = AddRecord(1, kRecDocument);
  AddProps(late, Invoice(yesterday));
  std::ostringstream xml;
  ASSERT_TRUE(MakeRecordXml(*db, late, kRecDocument, std::nullopt, xml));
  EXPECT_NE(xml.str().find("<transmissionFailure>3</transmissionFailure>"), std::string::npos);
  EXPECT_EQ(Props(late).at("transmissionFailure"), "3");
  std::ostringstream again;
  // The second build reads the stored 3 and writes nothing: the XML is the same and the count
  // below stays 1.
  ASSERT_TRUE(MakeRecordXml(*db, late, kRecDocument, std::nullopt, again));
  EXPECT_EQ(again.str(), xml.str());
  EXPECT_EQ(Count(countFlag + std::to_string(late)), 1);

  const int otherCode = AddRecord(1, kRecDocument);
  PropertyMap p = Invoice(yesterday);
  // A flag with another code takes the UPDATE path, where the record above took the INSERT.
  p["transmissionFailure"] = "1";
  AddProps(otherCode, p);
  PropertyMap read = Props(otherCode);
  AddDelayProperty(*db, otherCode, read, std::nullopt);
  EXPECT_EQ(read.at("transmissionFailure"), "3");
  EXPECT_EQ(Props(otherCode).at("transmissionFailure"), "3");

  struct Quiet {
    int agent;
    std::string date;
    bool flag;
  };
  // Each case breaks one condition for the mark: issued today, sent through the provider, or the
  // flag switched off.
  for (const Quiet& q : {Quiet{1, today, true}, Quiet{2, yesterday, true}, Quiet{1, yesterday, false}}) {
    SCOPED_TRACE(std::to_string(q.agent) + " " + q.date);
    MyGlobal.UseDelayFlag = q.flag;
    const int rid = AddRecord(q.agent, kRecDocument);
    AddProps(rid, Invoice(q.date));
    std::ostringstream out;
    ASSERT_TRUE(MakeRecordXml(*db, rid, kRecDocument, std::nullopt, out));
    EXPECT_EQ(out.str().find("transmissionFailure"), std::string::npos);
    EXPECT_EQ(Count(countFlag + std::to_string(rid)), 0);
  }

  MyGlobal.UseDelayFlag = true;
  const int undated = AddRecord(1, kRecDocument);
  PropertyMap noDate = {{"issuer/vatNumber", "1"}};
  // The channel is passed in, so the record's company is not read; the missing issue date alone
  // keeps the mark away.
  AddDelayProperty(*db, undated, noDate, 0);
  EXPECT_EQ(noDate.count("transmissionFailure"), 0u);
}

TEST_P(Queueing, MakeAllXmlToSendSelectsAndGoesOnPastAFailure) {
  AddCompany(1, 0);
  AddCompany(2, 0);
  const PropertyMap props = Invoice("2024-03-05");
  auto add = [&](int agent, int recType) {
    const int rid = AddRecord(agent, recType);
    AddProps(rid, props);
    return rid;
  };
  const int first = add(1, kRecDocument);
  // Placed between two good records, so that the later one shows whether the run goes on past the
  // failure.
  const int broken = AddRecord(1, kRecDocument);
  AddProps(broken, {{"a/b/c/d/e/f", "1"}});
  const int like = add(1, kRecDocumentLike);
  const int old = add(1, kRecDocument);
  // One day beyond the 90 days that the query looks back.
  Set(old, "CREDAYTIME", LocalDateText(-91) + " 10:00:00");
  const int marked = add(1, kRecDocument);
  Set(marked, "MARK", std::string("400001"));
  const int built = add(1, kRecDocument);
  Set(built, "XMLTOSEND", std::string("<kept/>"));
  const int income = add(1, kRecIncomeClassification);
  const int otherCompany = add(2, kRecDocument);

  // The answer is 0 although the other selected records were built, so it does not mean that
  // nothing was stored.
  EXPECT_EQ(MakeAllXmlToSend(*db, 1), 0);  // one record failed
  const std::string xml = Xml(kRecDocument, props);
  EXPECT_EQ(Get(first, "XMLTOSEND"), xml);
  EXPECT_EQ(Get(like, "XMLTOSEND"), xml);  // after the broken record: still built
  EXPECT_TRUE(IsNull(broken, "XMLTOSEND"));
  EXPECT_TRUE(IsNull(old, "XMLTOSEND"));
  EXPECT_TRUE(IsNull(marked, "XMLTOSEND"));
  EXPECT_EQ(Get(built, "XMLTOSEND"), "<kept/>");
  EXPECT_TRUE(IsNull(income, "XMLTOSEND"));
  EXPECT_TRUE(IsNull(otherCompany, "XMLTOSEND"));
  // Building ahead of time stores XML but makes no claim.
  EXPECT_TRUE(IsNull(first, "ISREADY"));

  // The other company's record was left for this run, which has no failing record and so answers
  // 1.
  EXPECT_EQ(MakeAllXmlToSend(*db, 2), 1);
  EXPECT_EQ(Get(otherCompany, "XMLTOSEND"), xml);
}

// A chunk of records ends once its work has taken the chunk's time: the records' other writers never wait
// for a whole chunk built slowly. With no time at all each record is a transaction of its own.
TEST_P(Queueing, MakeXmlOfEndsAChunkWhenItsTimeIsSpent) {
  AddCompany(1, 0);
  const PropertyMap props = Invoice("2024-03-05");
  std::vector<int> rids;
  for (int k = 0; k < 3; ++k) {
    rids.push_back(AddRecord(1, kRecDocument));
    AddProps(rids.back(), props);
  }
  const std::string xml = Xml(kRecDocument, props);
  struct sCASE {
    std::chrono::milliseconds chunkTime;
    unsigned long long transactions;
  };
  // With 0 ms a chunk ends after its first record, so 3 records take 3 transactions; with an hour
  // they share 1.
  for (const sCASE& c : {sCASE{std::chrono::milliseconds(0), 3}, sCASE{std::chrono::hours(1), 1}}) {
    SCOPED_TRACE(std::to_string(c.chunkTime.count()) + " ms");
    // The XML is cleared so that the second case cannot pass on text stored by the first.
    for (int rid : rids) Set(rid, "XMLTOSEND", std::nullopt);
    // Read after the clearing above, so that those writes do not add to the difference.
    const unsigned long long before = db->transactionNumber();
    EXPECT_EQ(MakeXmlOf(*db, rids, c.chunkTime), 1);
    EXPECT_EQ(db->transactionNumber() - before, c.transactions);
    for (int rid : rids) EXPECT_EQ(Get(rid, "XMLTOSEND"), xml) << rid;
  }
}

// The chunk's records share one transaction: a record whose XML cannot be stored is undone alone
// (its delay mark too), and one whose delay mark cannot be written still gets its XML with the mark.
TEST_P(Queueing, MakeAllXmlToSendUndoesOnlyTheFailedRecordOfItsChunk) {
  MyGlobal.UseDelayFlag = true;
  AddCompany(1, 0);
  // Issued yesterday on a direct channel, so each of the four records is due a delay mark.
  const PropertyMap props = Invoice(LocalDateText(-1));
  int rid[4] = {};
  for (int& r : rid) {
    r = AddRecord(1, kRecDocument);
    AddProps(r, props);
  }
  // Record 1 will be refused its XML and record 2 its mark. Records 0 and 3 stand before and after
  // them and must come through whole.
  const int noXml = rid[1], noMark = rid[2];
  const bool server = BackEnd() == eDBBACKEND::Server;
  cDBCONNECTION plain;
  plain.text = conn.text;
  std::unique_ptr<cSQLITE3> raw;
  const std::string xmlId = std::to_string(noXml), markId = std::to_string(noMark);
  // The triggers make one write fail on purpose. In PostgreSQL the exception blocks the
  // transaction until a rollback to a savepoint, while SQLite's ABORT undoes the statement and
  // leaves the transaction open; the outcome must be the same on both.
  if (server) {
    ASSERT_EQ(RunServerSql(conn, "CREATE FUNCTION no_xml() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                                 "RAISE EXCEPTION 'refused'; END$$; CREATE TRIGGER no_xml BEFORE UPDATE ON ostrel "
                                 "FOR EACH ROW WHEN (NEW.rid = " + xmlId + ") EXECUTE FUNCTION no_xml(); "
                                 "CREATE TRIGGER no_mark BEFORE INSERT ON myprop FOR EACH ROW WHEN (NEW.rid = " +
                                 markId + ") EXECUTE FUNCTION no_xml()"),
              "");
  } else {
    raw = std::make_unique<cSQLITE3>("trigger", plain, true);
    ASSERT_TRUE(raw->exec("CREATE TRIGGER no_xml BEFORE UPDATE ON ostrel WHEN NEW.RID=" + xmlId +
                          " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    ASSERT_TRUE(raw->exec("CREATE TRIGGER no_mark BEFORE INSERT ON myprop WHEN NEW.RID=" + markId +
                          " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }

  // The 0 comes from the record whose XML was refused; a refused mark alone does not count as a
  // failed record.
  EXPECT_EQ(MakeAllXmlToSend(*db, 1), 0);
  PropertyMap marked = props;
  marked["transmissionFailure"] = "3";
  const std::string xml = Xml(kRecDocument, marked);
  const std::string countFlag = "SELECT COUNT(*) FROM myprop WHERE PNAME='transmissionFailure' AND RID=";
  for (int r : {rid[0], rid[3]}) {
    EXPECT_EQ(Get(r, "XMLTOSEND"), xml) << r;
    EXPECT_EQ(Count(countFlag + std::to_string(r)), 1) << r;
  }
  EXPECT_TRUE(IsNull(noXml, "XMLTOSEND"));
  EXPECT_EQ(Count(countFlag + xmlId), 0);  // undone with the record
  EXPECT_EQ(Get(noMark, "XMLTOSEND"), xml);
  EXPECT_EQ(Count(countFlag + markId), 0);
  // The global outlives this test and would add marks in later ones that expect none.
  MyGlobal.UseDelayFlag = false;
}

// Without this the TEST_P cases would have no back end to run on. The plain TEST above does not
// depend on it.
INSTANTIATE_TEST_SUITE_P(BackEnds, Queueing, kBothBackEnds, BackEndName);
