#include "records/answers.h"

#include <gtest/gtest.h>

#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/system_helpers.h"
#include "records/record_model.h"
#include "tests/support/records_db.h"

namespace {

std::string Fixture(const std::string& name) {
  return ReadWholeFile(std::string(QB_TESTDATA_DIR) + "/records/answers/" + name);
}

class Answers : public RecordsDbBackEndsTest {
 protected:
  // A sent record, claimed by this station, with the platform's answer.
  int Sent(int recType, const std::string& answer) {
    const int rid = AddRecord(1, recType);
    Set(rid, "ISREADY", 7);
    Set(rid, "RETVAL", 0);
    Set(rid, "RETDATA", answer);
    return rid;
  }

  int Request(int agent, int recType) {
    const int rid = AddRecord(agent, recType);
    Set(rid, "SUBMISSION", std::string("2024-04-01"));
    return rid;
  }

  int RequestDocs(int rid, int recType, const std::string& fixture) {
    return GetMarkAndUpdate(*db, rid, recType, nullptr, nullptr, Fixture(fixture));
  }

  PropertyMap Props(int rid) {
    PropertyMap p;
    EXPECT_TRUE(ReadProperties(*db, rid, p));
    return p;
  }

  std::string StoredRids(const std::string& where) {
    std::string out;
    cSQLITE3 w("t", conn, true);
    w.prepare("SELECT RID FROM ostrel WHERE " + where + " ORDER BY RID");
    while (w.stepQuery()) out += w.getColumnTextAt(0) + ",";
    return out;
  }
};

}  // namespace

TEST_P(Answers, SuccessStoresMarkAndQrUrlAndReleasesTheClaim) {
  const int rid = Sent(kRecDocument, Fixture("success.xml"));
  std::string url, mark;
  EXPECT_EQ(GetMarkAndUpdate(*db, rid, kRecDocument, &url, &mark, Get(rid, "RETDATA")), 1);
  EXPECT_EQ(mark, "400001923456781");
  EXPECT_EQ(url, "https://www.ostrel.gr/qr?mark=400001923456781&uid=6F1C0B5E");
  EXPECT_EQ(Get(rid, "MARK"), mark);
  EXPECT_EQ(Get(rid, "QRURL"), url);
  EXPECT_TRUE(IsNull(rid, "ISREADY"));
}

// A send run can meet the same answer twice: the document is counted as sent once.
TEST_P(Answers, TheSameAnswerReadTwiceIsCountedOnce) {
  const int rid = Sent(kRecDocument, Fixture("success.xml"));
  sSENDTALLY tally;
  cCOUNTSENDS counting(tally);
  EXPECT_EQ(GetMarkAndUpdate(*db, rid, kRecDocument, nullptr, nullptr, Get(rid, "RETDATA")), 1);
  EXPECT_EQ(GetMarkAndUpdate(*db, rid, kRecDocument, nullptr, nullptr, Get(rid, "RETDATA")), 1);
  EXPECT_EQ(Get(rid, "MARK"), "400001923456781");
  EXPECT_EQ(tally.Counts().sent, 1);
}

// Two connections reading the same stored answer at once (a send run and a report, or two processes):
// the mark is stored once and the document is said and counted as sent once.
TEST_P(Answers, TheSameAnswerReadAtOnceOnTwoConnectionsIsCountedOnce) {
  constexpr int kRounds = 40;
  std::vector<int> rids;
  for (int i = 0; i < kRounds; ++i) rids.push_back(Sent(kRecDocument, Fixture("success.xml")));
  const std::string answer = Get(rids.front(), "RETDATA");
  sSENDTALLY tally;
  std::barrier both(2);
  auto reader = [&] {
    cCOUNTSENDS counting(tally);
    cSQLITE3 own("t", conn, true);
    for (int rid : rids) {
      both.arrive_and_wait();
      EXPECT_EQ(GetMarkAndUpdate(own, rid, kRecDocument, nullptr, nullptr, answer), 1);
    }
  };
  std::thread first(reader), second(reader);
  first.join();
  second.join();
  EXPECT_EQ(tally.Counts().sent, kRounds);
  for (int rid : rids) EXPECT_EQ(Get(rid, "MARK"), "400001923456781");
}

TEST_P(Answers, StatusIsReadWithoutRegardToCaseAndQrUrlMayBeMissing) {
  const int rid = Sent(kRecDocument, "");
  EXPECT_EQ(GetMarkAndUpdate(*db, rid, kRecDocument, nullptr, nullptr, Fixture("success_lower_case_no_qr.xml")), 1);
  EXPECT_EQ(Get(rid, "MARK"), "400001923456782");
  EXPECT_FALSE(IsNull(rid, "QRURL"));
  EXPECT_EQ(Get(rid, "QRURL"), "");
}

// A "Success" answer whose mark is not digits or whose address is not https gives no mark: it is kept
// whole as an error, the claim ends, and no later refresh reads it again.
TEST_P(Answers, UnusableMarksAndAddressesAreKeptAsErrors) {
  const auto answer = [](const std::string& mark, const std::string& url) {
    return "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>" + mark +
           "</invoiceMark><qrUrl>" + url + "</qrUrl></response></ResponseDoc>";
  };
  struct Case {
    const char* name;
    std::string answer;
    bool marked;
  } cases[] = {
      {"digits and https", answer("400000000000999", "https://qr.test/q?m=1"), true},
      {"a second line in the mark", answer("400000000000999\r\nURL:https://evil.test", "https://qr.test/q"), false},
      {"letters in the mark", answer("4000000000009x9", "https://qr.test/q"), false},
      {"a file address", answer("400000000000999", "file:///etc/passwd"), false},
      {"plain http", answer("400000000000999", "http://qr.test/q"), false},
      {"a blank in the address", answer("400000000000999", "https://qr.test/a b"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int rid = Sent(kRecDocument, c.answer);
    EXPECT_EQ(GetMarkAndUpdate(*db, rid, kRecDocument, nullptr, nullptr, c.answer), c.marked ? 1 : 0);
    EXPECT_EQ(IsNull(rid, "MARK"), !c.marked);
    EXPECT_TRUE(IsNull(rid, "ISREADY"));
    EXPECT_EQ(Get(rid, "RETDATA"), c.answer);
    if (!c.marked) {
      EXPECT_EQ(Get(rid, "RETVAL"), "101");
    }
  }
  const std::string before = StoredRids("MARK IS NULL AND RETVAL=101");
  RefreshMarkData(*db);
  EXPECT_EQ(StoredRids("MARK IS NULL AND RETVAL=101"), before);
}

TEST_P(Answers, CancellationTakesItsOwnMark) {
  const int rid = Sent(kRecCancellation, "");
  std::string mark;
  EXPECT_EQ(GetMarkAndUpdate(*db, rid, kRecCancellation, nullptr, &mark, Fixture("cancellation.xml")), 1);
  EXPECT_EQ(mark, "400001923460000");
  EXPECT_EQ(Get(rid, "MARK"), "400001923460000");
}

TEST_P(Answers, AnswersWithoutAMarkChangeNothing) {
  struct Case {
    const char* fixture;
    int recType;
    bool service;
    bool refused = false;  // the platform refused the document: claim ended, answer kept with RETVAL 1
  };
  const Case cases[] = {
      {"error_validation.xml", kRecDocument, true, true},
      {"error_validation.xml", kRecDocument, false, true},  // no question either: the answer says why
      {"error_technical.xml", kRecDocument, true},
      {"error_syntax.xml", kRecCancellation, true, true},
      {"success_without_mark.xml", kRecDocument, true},
      {"success_without_mark.xml", kRecDocument, false},  // still claimed: no question
      {"no_response.xml", kRecDocument, true},
      {"truncated.xml", kRecDocument, true},
      {"provider_answer.json", kRecDocument, false},
      {"success.xml", kRecIncomeClassification, true},  // types other than 1, 4, 5, 6 are not read
      {"success.xml", kRecPayment, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " type " + std::to_string(c.recType));
    env->IsService = c.service;
    const int rid = Sent(c.recType, Fixture(c.fixture));
    std::string mark = "unset";
    EXPECT_EQ(GetMarkAndUpdate(*db, rid, c.recType, nullptr, &mark, Get(rid, "RETDATA")), 0);
    EXPECT_TRUE(IsNull(rid, "MARK"));
    EXPECT_EQ(Get(rid, "ISREADY"), c.refused ? "" : "7");
    EXPECT_EQ(Get(rid, "RETVAL"), c.refused ? "1" : "0");
    EXPECT_EQ(Get(rid, "RETDATA"), Fixture(c.fixture));
  }
  const int rid = Sent(kRecDocument, "{");
  EXPECT_EQ(GetMarkAndUpdate(*db, rid, kRecDocument, nullptr, nullptr, "{"), 0);
  EXPECT_TRUE(IsNull(rid, "MARK"));
}

TEST_P(Answers, MissingMarkWarnsOrOffersToSendAgain) {
  AddCompany(1, 0);
  const std::string answer = Fixture("success_without_mark.xml");
  const std::string noMark = ": δεν έχει καταγραφεί το MARK!";

  // Unattended: a warning, nothing else.
  const int unattended = Sent(kRecDocument, answer);
  Set(unattended, "ISREADY", std::nullopt);
  EXPECT_EQ(GetMarkAndUpdate(*db, unattended, kRecDocument, nullptr, nullptr, answer), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Εγγραφή " + std::to_string(unattended) + noMark);
  EXPECT_TRUE(IsNull(unattended, "ISREADY"));

  // An operator is asked unless the record is still claimed; Yes queues it again.
  env->IsService = false;
  boxes.clear();
  const int claimed = Sent(kRecDocument, answer);
  EXPECT_EQ(GetMarkAndUpdate(*db, claimed, kRecDocument, nullptr, nullptr, answer), 0);
  EXPECT_TRUE(boxes.empty());

  const int declined = Sent(kRecDocument, answer);
  Set(declined, "ISREADY", std::nullopt);
  EXPECT_EQ(GetMarkAndUpdate(*db, declined, kRecDocument, nullptr, nullptr, answer), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Εγγραφή " + std::to_string(declined) + noMark + "\r\nΝα γίνει επανάληψη αποστολής;");
  EXPECT_TRUE(IsNull(declined, "ISREADY"));

  boxAnswer = IDYES;
  const int resent = Sent(kRecDocument, answer);
  Set(resent, "ISREADY", std::nullopt);
  ASSERT_EQ(InsertProperties(db.get(), resent, {{"issuer/vatNumber", "094019245"}}), 1);
  EXPECT_EQ(GetMarkAndUpdate(*db, resent, kRecDocument, nullptr, nullptr, answer), 0);
  EXPECT_EQ(Get(resent, "ISREADY"), "7");
  EXPECT_NE(Get(resent, "XMLTOSEND").find("<vatNumber>094019245</vatNumber>"), std::string::npos);
}

TEST_P(Answers, RequestAnswerStoresEveryInvoiceWithAllItsLines) {
  AddCompany(3, 0);
  const int request = Request(3, kRecRequestReceived);
  EXPECT_EQ(RequestDocs(request, kRecRequestReceived, "request_three_invoices.xml"), 1);
  EXPECT_EQ(Get(request, "MARK"), "ANALYZED");

  const std::string where = "AGENTID=3 AND RECTYPE=1 AND OWNOTHER=2 AND FHMKEY='Ostrel' AND RETVAL=0";
  ASSERT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE " + where), 3);
  const int lines[] = {2, 3, 4};
  for (int i = 0; i < 3; ++i) {
    const std::string mark = "40000100000000" + std::to_string(i + 1);
    SCOPED_TRACE(mark);
    const int rid = std::stoi(Scalar("SELECT RID FROM ostrel WHERE MARK='" + mark + "' AND " + where));
    EXPECT_EQ(Get(rid, "SUBMISSION").substr(0, 10), "2024-03-0" + std::to_string(i + 1));
    EXPECT_FALSE(IsNull(rid, "CREDAYTIME"));
    const PropertyMap p = Props(rid);
    EXPECT_EQ(p.at("mark"), mark);
    EXPECT_EQ(p.at("invoiceHeader/series"), "Β");
    EXPECT_EQ(p.at("paymentMethods/paymentMethodDetails.1/type"), "3");
    EXPECT_EQ(p.at("paymentMethods/paymentMethodDetails.2/type"), "7");
    for (int line = 1; line <= lines[i]; ++line) {
      const std::string d = "invoiceDetails." + std::to_string(line) + "/";
      EXPECT_EQ(p.at(d + "lineNumber"), std::to_string(line));
      EXPECT_EQ(p.at(d + "incomeClassification/N1:amount"), "100.00");
    }
    EXPECT_EQ(p.count("invoiceDetails." + std::to_string(lines[i] + 1) + "/lineNumber"), 0u);
  }

  // The same answer read again finds every document stored already.
  const int again = Request(3, kRecRequestReceived);
  EXPECT_EQ(RequestDocs(again, kRecRequestReceived, "request_three_invoices.xml"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE " + where), 3);
}

TEST_P(Answers, DuplicatesAreCountedPerCompanyAndDirection) {
  AddCompany(1, 0);
  AddCompany(2, 0);
  // Company 1 issued the first invoice and has it marked; company 2 received it.
  const int issued = AddRecord(1, kRecDocument, kOwnDocument);
  Set(issued, "MARK", std::string("400001000000001"));

  const int received = Request(2, kRecRequestReceived);
  EXPECT_EQ(RequestDocs(received, kRecRequestReceived, "request_three_invoices.xml"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE AGENTID=2 AND OWNOTHER=2 AND RECTYPE=1"), 3);

  // Company 1 asks for what it sent: its own copy of the first invoice is the duplicate.
  const int sent = Request(1, kRecRequestSent);
  EXPECT_EQ(RequestDocs(sent, kRecRequestSent, "request_three_invoices.xml"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE AGENTID=1 AND OWNOTHER=1 AND RECTYPE=1"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE MARK='400001000000001'"), 2);
}

TEST_P(Answers, InvoicesWithoutMarks) {
  AddCompany(1, 0);
  const int request = Request(1, kRecRequestReceived);
  EXPECT_EQ(RequestDocs(request, kRecRequestReceived, "request_without_marks.xml"), 1);
  ASSERT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE MARK='0'"), 1);
  const int rid = std::stoi(Scalar("SELECT RID FROM ostrel WHERE MARK='0'"));
  EXPECT_EQ(Props(rid).at("invoiceHeader/aa"), "1");
  EXPECT_EQ(Get(rid, "SUBMISSION").substr(0, 10), "2024-04-01");  // the request's date
}

TEST_P(Answers, RequestAnswersThatStoreNothing) {
  AddCompany(1, 0);
  struct Case {
    const char* fixture;
    int result;
  };
  const Case cases[] = {
      {"request_foreign_child.xml", 0},
      {"request_no_invoices_doc.xml", 0},
      {"request_empty.xml", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const int request = Request(1, kRecRequestReceived);
    EXPECT_EQ(RequestDocs(request, kRecRequestReceived, c.fixture), c.result);
    EXPECT_EQ(Get(request, "MARK"), c.result ? "ANALYZED" : "");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY='Ostrel'"), 0);
  }

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(Fixture("request_three_invoices.xml").c_str()));
  EXPECT_EQ(UpdateRequestDocs(*db, 9999, kRecRequestReceived, doc.first_child()), 0);  // no such request
  const int request = Request(1, kRecRequestReceived);
  EXPECT_EQ(UpdateRequestDocs(*db, request, kRecDocument, doc.first_child()), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY='Ostrel'"), 0);
}

TEST_P(Answers, DatabaseFailureLeavesEverythingAsItWas) {
  AddCompany(1, 0);
  const int request = Request(1, kRecRequestReceived);
  // Every property row of the second invoice fails (a trigger, made on the database as it is).
  cDBCONNECTION plain;
  plain.text = conn.text;
  const bool server = BackEnd() == eDBBACKEND::Server;
  std::unique_ptr<cSQLITE3> raw;
  if (server) {
    ASSERT_EQ(RunServerSql(conn, "CREATE FUNCTION no_second() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF "
                                 "NEW.pvalue = '400001000000002' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; "
                                 "END$$; CREATE TRIGGER no_second BEFORE INSERT ON myprop FOR EACH ROW EXECUTE "
                                 "FUNCTION no_second()"),
              "");
  } else {
    raw = std::make_unique<cSQLITE3>("trigger", plain, true);
    ASSERT_TRUE(raw->exec("CREATE TRIGGER no_second BEFORE INSERT ON myprop WHEN NEW.PVALUE='400001000000002' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  EXPECT_EQ(RequestDocs(request, kRecRequestReceived, "request_three_invoices.xml"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY='Ostrel'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM myprop"), 0);
  EXPECT_TRUE(IsNull(request, "MARK"));

  if (server) ASSERT_EQ(RunServerSql(conn, "DROP TRIGGER no_second ON myprop"), "");
  else ASSERT_TRUE(raw->exec("DROP TRIGGER no_second"));
  EXPECT_EQ(RequestDocs(request, kRecRequestReceived, "request_three_invoices.xml"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY='Ostrel'"), 3);
}

TEST_P(Answers, RefreshReadsEveryPendingAnswer) {
  AddCompany(1, 0);
  const int doc = Sent(kRecDocument, Fixture("success.xml"));
  const int cancel = Sent(kRecCancellation, Fixture("cancellation.xml"));
  const int request = Sent(kRecRequestReceived, Fixture("request_three_invoices.xml"));
  const int failed = Sent(kRecDocument, Fixture("success_lower_case_no_qr.xml"));
  Set(failed, "RETVAL", 1);
  const int income = Sent(kRecIncomeClassification, Fixture("success.xml"));
  const int json = Sent(kRecDocument, Fixture("provider_answer.json"));
  const int marked = Sent(kRecDocument, Fixture("success_lower_case_no_qr.xml"));
  Set(marked, "MARK", std::string("kept"));
  const int empty = Sent(kRecDocument, "");

  RefreshMarkData(*db);
  EXPECT_EQ(Get(doc, "MARK"), "400001923456781");
  EXPECT_EQ(Get(cancel, "MARK"), "400001923460000");
  EXPECT_EQ(Get(request, "MARK"), "ANALYZED");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE FHMKEY='Ostrel'"), 3);
  EXPECT_TRUE(IsNull(failed, "MARK"));
  EXPECT_TRUE(IsNull(income, "MARK"));
  EXPECT_TRUE(IsNull(json, "MARK"));
  EXPECT_EQ(Get(marked, "MARK"), "kept");
  EXPECT_TRUE(IsNull(empty, "MARK"));
}

// A close stops the reading between records: what is left keeps its answer, and the next reading marks it.
TEST_P(Answers, RefreshStoppedMidwayLeavesTheRestForTheNextOne) {
  AddCompany(1, 0);
  const std::vector<int> rids = {Sent(kRecDocument, Fixture("success.xml")), Sent(kRecDocument, Fixture("success.xml")),
                                 Sent(kRecDocument, Fixture("success.xml"))};
  int asked = 0;
  RefreshMarkData(*db, [&] { return ++asked > 1; });
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE MARK='400001923456781'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM ostrel WHERE MARK IS NULL AND RETVAL=0 AND LEN(RETDATA) > 0"), 2);
  RefreshMarkData(*db);
  for (int rid : rids) EXPECT_EQ(Get(rid, "MARK"), "400001923456781") << rid;
}

TEST_P(Answers, TimeoutScopeRestoresThePreviousValue) {
  db->setCommandTimeout(30);
  {
    cAUTOTIMEOUT t(db.get(), 1200);
    EXPECT_EQ(db->setCommandTimeout(1200), 1200);
  }
  EXPECT_EQ(db->setCommandTimeout(30), 30);
  cAUTOTIMEOUT none(nullptr, 5);  // without a connection it does nothing
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Answers, kBothBackEnds, BackEndName);

// What a later start asks of a record to tell whether a change whose line a kill prevented was stored: each
// column as the change stores it, NULL read as "", the text as stored (Greek too), on both back ends.
TEST_P(Answers, RecordShowsWhatItsChangeStored) {
  const int marked = AddRecord(1, kRecDocument);
  Set(marked, "MARK", std::string("400001923456781"));
  Set(marked, "RETVAL", 0);
  const int refused = AddRecord(1, kRecDocument);
  Set(refused, "RETVAL", 1);
  Set(refused, "PERRCODE", std::string("E-102"));
  Set(refused, "RETDATA", std::string("Λάθος ΑΦΜ"));
  const int untouched = AddRecord(1, kRecDocument);
  const struct {
    int rid;
    sSTOREDAS storedAs;
    bool shows;
  } cases[] = {
      {marked, {{"MARK", "400001923456781"}}, true},
      {marked, {{"MARK", "400001923456782"}}, false},
      {untouched, {{"MARK", "400001923456781"}}, false},
      {refused, {{"RETVAL", "1"}, {"MARK", ""}}, true},
      {marked, {{"RETVAL", "1"}, {"MARK", ""}}, false},
      {untouched, {{"RETVAL", "1"}, {"MARK", ""}}, false},  // RETVAL NULL
      {refused, {{"RETVAL", "1"}, {"PERRCODE", "E-102"}}, true},
      {refused, {{"RETVAL", "1"}, {"PERRCODE", "E-103"}}, false},
      {refused, {{"RETDATA", "Λάθος ΑΦΜ"}}, true},
      {untouched, {{"RETDATA", "Λάθος ΑΦΜ"}}, false},
      {untouched + 100, {{"MARK", ""}}, false},  // no such record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rid) + " " + c.storedAs.front().first + "=" + c.storedAs.front().second);
    EXPECT_EQ(RecordShows(*db, c.rid, c.storedAs), c.shows);
  }
  // A name that is no column of the list is refused before any statement is built.
  EXPECT_THROW(RecordShows(*db, marked, {{"MARK=MARK OR 1", ""}}), std::invalid_argument);
}
