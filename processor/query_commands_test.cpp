/*
 * Runs TFormX::RunQuery on a seeded records database and compares the answer, character for
 * character in most cases, for the commands 100001 to 100007. A test adds companies and records
 * through the fixture, sets columns or properties to bring a record into the wanted state, then
 * asks through Run or Answer. The suite is instantiated for both database back ends, so one
 * expected text has to hold on either. MyGlobal.ImportSources is shared by the whole process, so
 * the fixture saves it before a test and puts it back afterwards.
 */
#include "processor/query_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/codepage.h"
#include "processor/form_x.h"
#include "processor/query_answer.h"
#include "tests/support/records_db.h"

namespace {

// Return value and answer text in one value, so a single EXPECT_EQ can check both.
struct sRUN {
  int result;
  std::string answer;
  bool operator==(const sRUN&) const = default;
};
// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of sRUN;
// without it a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& out, const sRUN& r) { return out << r.result << " \"" << r.answer << "\""; }

class QueryCommandsTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    savedSources = MyGlobal.ImportSources;
    // Language 0 gives the English "You need first select a record!"; TreeOfARecord switches to 1
    // for the Greek wording.
    if (env) env->Language = 0;
  }
  void TearDown() override {
    MyGlobal.ImportSources = savedSources;
    RecordsDbBackEndsTest::TearDown();
  }

  // The text in before is put into the answer first, so a test can tell a query that leaves the
  // answer alone from one that empties it.
  static sRUN Run(const tQUERYPARAMS& params, const std::string& before = "") {
    cQUERYANSWER answer;
    answer.Set(before);
    const int result = TFormX::RunQuery(params, answer);
    return {result, answer.Text()};
  }
  static std::string Answer(const tQUERYPARAMS& params) { return Run(params).answer; }

  // A record of the company in the given month (day 3), with the given type and side.
  int Record(int agentId, const std::string& month, int recType = 1, int ownOther = 1) {
    const int rid = AddRecord(agentId, recType, ownOther);
    // The month queries go by this date: "2024-05" is stored as "2024-05-03".
    Set(rid, "SUBMISSION", month + "-03");
    return rid;
  }
  // Fills in a user id and a subscription key as well, so that the exact list expected from
  // command 100001 also proves that neither is given out. The name is bound, not pasted into the
  // SQL, so quotes and control characters reach the column unchanged.
  void Company(int agentId, const std::string& name) {
    AddCompany(agentId, 0);
    cSQLITE3 w("Company", conn, true);
    w.prepare("UPDATE myagent SET CNAME=:N, USERS='u1', EAFDSS='QBX10000000', PROFILEID=2, VATCLASS=1, "
              "MYUSERID='platform-user', MYSUBKEY='subscription-key' WHERE AGENTID=:A");
    w.bind(":N", name);
    w.bind(":A", agentId);
    w.stepDo();
  }

  std::vector<MYIMPORTSRC> savedSources;
};

}  // namespace

TEST_P(QueryCommandsTest, DispatchWithoutOrWithUnknownCommand) {
  // Without "cmd" the result is 0; with a "cmd" that names no command it is 1. The answer stays
  // untouched in both cases, and "100001x" shows that a number with trailing text is not taken for
  // 100001.
  EXPECT_EQ(Run({}, "kept").result, 0);
  EXPECT_EQ(Run({}, "kept").answer, "kept");
  for (const char* cmd : {"99", "abc", "100001x", ""}) {
    const sRUN r = Run({{"cmd", cmd}}, "kept");
    EXPECT_EQ(r.result, 1) << cmd;
    EXPECT_EQ(r.answer, "kept") << cmd;
  }
}

TEST_P(QueryCommandsTest, CompaniesWithEscapedTextsAndNoCredentials) {
  // With no companies the answer is empty text, not an empty "data" list as command 100003 gives.
  EXPECT_EQ(Run({{"cmd", "100001"}}), (sRUN{1, ""}));
  Company(1, "Α.Ε. \"Δοκιμή\" \\ back");
  // The \x01 escape ends at "<" because that is no hex digit; a digit or a letter from a to f in
  // its place would become part of the escape.
  Company(2, std::string("line\r\nend\ttab\x01<i>&"));
  EXPECT_EQ(Answer({{"cmd", "100001"}}),
            "{\"data\":["
            "[\"1\",\"09999991\",\"Α.Ε. \\\"Δοκιμή\\\" \\\\ back\",\"u1\",\"QBX10000000\",\"2\",\"1\",\"0\",\"\",\"\"],"
            "[\"2\",\"09999992\",\"line\\r\\nend\\ttab\\u0001\\u003ci\\u003e\\u0026\",\"u1\",\"QBX10000000\",\"2\","
            "\"1\",\"0\",\"\",\"\"]]}");
}

TEST_P(QueryCommandsTest, MonthsOfACompanyNewestFirst) {
  AddCompany(1, 0);
  Record(1, "2024-05");
  Record(1, "2024-05");
  Record(1, "2023-12");
  Record(1, "2024-06", 1, 2);  // received: not listed
  // Belongs to company 2, so it must not show up in the list of company 1.
  Record(2, "2024-07");
  EXPECT_EQ(Answer({{"cmd", "100002"}, {"agentid", "1"}}), "OK:[[\"2024-05\",\"2\"],[\"2023-12\",\"1\"]]");
  // A company without records gets empty text rather than "OK:[]".
  EXPECT_EQ(Answer({{"cmd", "100002"}, {"agentid", "9"}}), "");
  EXPECT_EQ(Run({{"cmd", "100002"}}), (sRUN{0, ""}));
}

TEST_P(QueryCommandsTest, RecordsOfAMonth) {
  AddCompany(1, 0);
  const int doc = Record(1, "2024-05");
  Prop(doc, "invoiceHeader/series", "Α \"1\"");
  Prop(doc, "invoiceHeader/aa", "17");
  Prop(doc, "invoiceHeader/issueDate", "2024-05-03");
  Prop(doc, "invoiceHeader/invoiceType", "1.1");
  Prop(doc, "invoiceSummary/totalGrossValue", "24.80");
  Prop(doc, "counterpart/vatNumber", "EL<1>\n");
  const int cancel = Record(1, "2024-05", 6);
  Set(cancel, "MARK", std::string("400000777"));
  Set(cancel, "ISREADY", 7);
  // Answered but not yet read back: the refresh reads its mark before the list is made.
  const int answered = Record(1, "2024-05", 1);
  Set(answered, "RETVAL", 0);
  // The mark 400001923456781 expected in this record's row comes out of this stored answer; its
  // MARK column is not set here.
  Set(answered, "RETDATA", ReadWholeFile(std::string(QB_TESTDATA_DIR) + "/records/answers/success.xml"));
  // Type 99 has no label, so the list shows the number followed by "#".
  const int odd = Record(1, "2024-05", 99);
  // This record is of another month and the next one is a received document; neither may appear in
  // the lists below.
  Record(1, "2024-04");
  Record(1, "2024-05", 1, 2);
  auto id = [](int rid) { return std::to_string(rid); };
  const std::string all =
      "{\"data\":["
      "[\"" + id(doc) + "\",\"Παρ\",\"\",\"1.1\",\"2024-05-03\",\"Α \\\"1\\\"\",\"17\",\"24.80\",\"EL\\u003c1\\u003e\\n\"],"
      "[\"" + id(cancel) + "\",\"Ακύ\",\"400000777\",\"\",\"\",\"\",\"\",\"\",\"\"],"
      "[\"" + id(answered) + "\",\"Παρ\",\"400001923456781\",\"\",\"\",\"\",\"\",\"\",\"\"],"
      "[\"" + id(odd) + "\",\"99#\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]]}";
  EXPECT_EQ(Answer({{"cmd", "100003"}, {"agentid", "1"}, {"rdate", "2024-05"}}), all);
  EXPECT_TRUE(IsNull(cancel, "ISREADY"));  // the claim of a marked record is released
  // The month is read as a number, so "2024-5" gives the same list as "2024-05".
  EXPECT_EQ(Answer({{"cmd", "100003"}, {"agentid", "1"}, {"rdate", "2024-5"}}), all);
  // "pending" leaves out records that have a mark: the cancellation had one from the start, and
  // the answered record got its own during the first query.
  EXPECT_EQ(Answer({{"cmd", "100003"}, {"agentid", "1"}, {"rdate", "2024-05"}, {"pending", "1"}}),
            "{\"data\":["
            "[\"" + id(doc) + "\",\"Παρ\",\"\",\"1.1\",\"2024-05-03\",\"Α \\\"1\\\"\",\"17\",\"24.80\",\"EL\\u003c1\\u003e\\n\"],"
            "[\"" + id(odd) + "\",\"99#\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]]}");
  // A year alone reads month 0; nothing given reads year and month 0.
  EXPECT_EQ(Answer({{"cmd", "100003"}, {"agentid", "1"}, {"rdate", "2024"}}), "{\"data\":[]}");
  EXPECT_EQ(Run({{"cmd", "100003"}}), (sRUN{1, "{\"data\":[]}"}));
}

TEST_P(QueryCommandsTest, AMonthLargerThanOnePageComesWhole) {
  AddCompany(1, 0);
  // With a page of 2000 this makes 4001 records: two full pages and a third with a single row, so
  // a row lost or repeated at a page edge changes the count.
  const int count = 2 * kMonthRecsPage + 1;
  {
    cSQLITE3 w("Seed", conn, true);
    // One transaction around all the inserts; committing 4001 of them one by one would be slow.
    ASSERT_TRUE(w.startTrans());
    for (int i = 0; i < count; ++i) {
      w.prepare("INSERT INTO ostrel (AGENTID, RECTYPE, OWNOTHER, FHMKEY, SUBMISSION) "
                "VALUES(1, 1, 1, :K, '2024-02-10')");
      w.bind(":K", "bulk" + std::to_string(i));
      w.stepDo();
    }
    ASSERT_TRUE(w.completeTrans());
  }
  // With a small memory bound the month is answered from the temporary file, whole.
  cQUERYANSWER spilled(4096);
  EXPECT_EQ(TFormX::RunQuery({{"cmd", "100003"}, {"agentid", "1"}, {"rdate", "2024-02"}}, spilled), 1);
  // Makes sure the 4096 bound was really passed; otherwise the comparison below would say nothing
  // about the temporary file.
  EXPECT_TRUE(spilled.Spilled());
  const std::string answer = spilled.Text();
  EXPECT_EQ(answer, Answer({{"cmd", "100003"}, {"agentid", "1"}, {"rdate", "2024-02"}}));
  int rows = 0;
  // Matches the closing quote of the id followed by the type label, which occurs once per row
  // because each seeded record has type 1.
  for (std::size_t at = answer.find("\",\"Παρ\""); at != std::string::npos; at = answer.find("\",\"Παρ\"", at + 1)) ++rows;
  EXPECT_EQ(rows, count);
  // The start and the end together show that the pages were joined into one list inside a single
  // wrapper.
  EXPECT_EQ(answer.rfind("{\"data\":[[", 0), 0u);
  EXPECT_EQ(answer.substr(answer.size() - 4), "\"]]}");
}

TEST_P(QueryCommandsTest, StatisticsOfAYear) {
  AddCompany(1, 0);
  const int sentOwn = Record(1, "2024-03");
  Set(sentOwn, "MARK", std::string("4001"));
  Record(1, "2024-03");
  Record(1, "2024-03");
  const int emptyMark = Record(1, "2024-03");
  // An empty mark counts as not sent. March thus has 4 own records, 1 sent and 3 not, which gives
  // "1","3","4"; the last three numbers are the same counts for received documents.
  Set(emptyMark, "MARK", std::string(""));
  const int sentReceived = Record(1, "2024-11", 1, 2);
  Set(sentReceived, "MARK", std::string("4002"));
  Record(1, "2024-11", 1, 2);
  Record(1, "2023-11");
  EXPECT_EQ(Answer({{"cmd", "100004"}, {"agentid", "1"}, {"ryear", "2024"}}),
            "{\"data\":[[\"03-2024\",\"1\",\"3\",\"4\",\"0\",\"0\",\"0\"],"
            "[\"11-2024\",\"0\",\"0\",\"0\",\"1\",\"1\",\"2\"]]}");
  EXPECT_EQ(Answer({{"cmd", "100004"}, {"agentid", "1"}, {"ryear", "2022"}}), "");
}

TEST_P(QueryCommandsTest, TreeOfARecord) {
  AddCompany(1, 0);
  EXPECT_EQ(Answer({{"cmd", "100005"}}), "Missing variable 'rowid'!");
  EXPECT_EQ(Answer({{"cmd", "100005"}, {"rowid", "999"}}), "You need first select a record!");
  env->Language = 1;
  // A rowid that is no number ends in the same message as one that matches no record.
  EXPECT_EQ(Answer({{"cmd", "100005"}, {"rowid", "x"}}), "Πρέπει πρώτα να επιλέξετε μια εγγραφή!");
  env->Language = 0;

  const int doc = Record(1, "2024-05");
  Prop(doc, "invoiceHeader/series", "Α\t\"Β\"");
  Prop(doc, "invoiceDetails.1/vatCategory", "1");
  Prop(doc, "invoiceDetails.2/vatCategory", "2");
  const std::string tree = Answer({{"cmd", "100005"}, {"rowid", std::to_string(doc)}});
  // Each item is depth, kind and text; here kind 0 is a heading, 2 a field name and 3 its value.
  // Only the start is compared, and it shows that a field without a value is still listed, with
  // empty text.
  EXPECT_EQ(tree.rfind("OK:[[0,0,\"Παραστατικό Πλατφόρμας\"],[1,2,\"Αδυναμία Διαβίβασης Δεδομένων "
                       "(transmissionFailure)\"],[2,3,\"\"],[1,0,\"Στοιχεία Εκδότη (issuer)\"],",
                       0),
            0u)
      << tree.substr(0, 300);
  EXPECT_NE(tree.find("[2,2,\"Σειρά παραστατικού (series)\"],[3,3,\"Α\\t\\\"Β\\\"\"]"), std::string::npos);
  // The code is followed by its meaning, and each of the two detail lines keeps its own: 1 becomes
  // 24%, 2 becomes 13%.
  EXPECT_NE(tree.find("[2,2,\"Κατηγορία ΦΠΑ (vatCategory)\"],[3,3,\"1 ΦΠΑ συντελεστής 24%\"]"), std::string::npos);
  EXPECT_NE(tree.find("[2,2,\"Κατηγορία ΦΠΑ (vatCategory)\"],[3,3,\"2 ΦΠΑ συντελεστής 13%\"]"), std::string::npos);
  EXPECT_EQ(tree.substr(tree.size() - 2), "]]");

  const int cancel = Record(1, "2024-05", 6);
  // For a cancellation the tree is just the mark held in XMLTOSEND.
  Set(cancel, "XMLTOSEND", std::string("400000777"));
  EXPECT_EQ(Answer({{"cmd", "100005"}, {"rowid", std::to_string(cancel)}}),
            "OK:[[0,2,\"For MARK\"],[1,3,\"400000777\"]]");
  EXPECT_EQ(Answer({{"cmd", "100005"}, {"rowid", std::to_string(Record(1, "2024-05", 7))}}), "");
}

TEST_P(QueryCommandsTest, TextOfTheDeviceFile) {
  AddCompany(1, 0);
  const std::string folder = *root / "import";
  const std::string zFolder = folder + "/QBX10000000/0012";
  std::filesystem::create_directories(zFolder + "/QBX10000000240503xx00120034_a.txt");  // a folder: passed over
  // Written in code page 1253 while the expected answer is UTF-8, so the query has to convert the
  // text.
  WriteWholeFile(zFolder + "/QBX1000000024050300120034_a.txt", Utf8ToCodePage("ΑΠΟΔΕΙΞΗ\r\nΣΥΝΟΛΟ 5,00\r\n", 1253));
  const int device = Record(1, "2024-05");
  // Spaces around the key and the case of its extension do not matter. The key splits into device
  // QBX10000000, folder 0012 and number 0034, giving the pattern QBX10000000*00120034_a.txt, where
  // the star takes up 240503 of the file written above.
  Set(device, "FHMKEY", std::string(" QBX1000000000120034_e.TXT "));
  const std::string rid = std::to_string(device);
  const tQUERYPARAMS ask{{"cmd", "100006"}, {"rowid", rid}};

  MyGlobal.ImportSources.clear();
  EXPECT_EQ(Answer(ask), "Import model not set!");
  MYIMPORTSRC source;
  source.EafdssImportModel = 1;
  source.EafdssImportPath = folder;
  MyGlobal.ImportSources = {source};
  EXPECT_EQ(Answer(ask), "ΑΠΟΔΕΙΞΗ\r\nΣΥΝΟΛΟ 5,00\r\n");
  // Moved files are looked for under "Done", where this test has put nothing; the message shows
  // the full pattern searched.
  MyGlobal.ImportSources[0].ImportMoveFiles = true;
  EXPECT_EQ(Answer(ask), "Nothing found for " + folder + "/Done/QBX10000000/0012/QBX10000000*00120034_a.txt");
  // Model 0 searches ClientSaveDir instead of the import path. ImportMoveFiles is still true here,
  // yet the file is found, so "Done" is not added for this model.
  MyGlobal.ImportSources[0].EafdssImportModel = 0;
  env->ClientSaveDir = folder;
  EXPECT_EQ(Answer(ask), "ΑΠΟΔΕΙΞΗ\r\nΣΥΝΟΛΟ 5,00\r\n");
  MyGlobal.ImportSources[0].EafdssImportModel = 2;
  EXPECT_EQ(Answer(ask), "Unexpected import model 2");
  MyGlobal.ImportSources[0].EafdssImportModel = 1;
  MyGlobal.ImportSources[0].ImportMoveFiles = false;

  // A match whose name is not that of a device file.
  WriteWholeFile(zFolder + "/QBX10000000x00120035_a.txt", "short name");
  // Number 0035 instead of 0034, so the pattern matches the new file alone.
  Set(device, "FHMKEY", std::string("QBX1000000000120035_e.txt"));
  EXPECT_EQ(Answer(ask), "Could not find A.TXT");

  // Keys that are not device keys, or whose parts would lead out of the device folder.
  for (const char* key : {"0123456789ABCDEF0123456789ABCDEF01234567", "QBX100000000012003_e.txt",
                          "../../../x00120034_e.txt", "QBX10000000001200a4_e.txt", "QBX1000000000120034_a.txt"}) {
    // In turn: 40 hex digits, one digit too few, a path leading upwards, a letter among the
    // digits, and "_a" where "_e" is required.
    Set(device, "FHMKEY", std::string(key));
    EXPECT_EQ(Answer(ask), "FHMKEY not good!") << key;
  }
  EXPECT_EQ(Answer({{"cmd", "100006"}}), "Missing variable 'rowid'!");
  EXPECT_EQ(Answer({{"cmd", "100006"}, {"rowid", "0"}}), "You need first select a record!");
}

TEST_P(QueryCommandsTest, TreeOfAnAnswer) {
  AddCompany(1, 0);
  const int rid = Record(1, "2024-05");
  const tQUERYPARAMS ask{{"cmd", "100007"}, {"rowid", std::to_string(rid)}};
  // RETVAL decides first: unset means not submitted, a value other than 0 is shown as an error
  // number, and only 0 leads to RETDATA being read as XML.
  EXPECT_EQ(Answer(ask), "Δεν έχει υποβληθεί, ή δεν υπάρχουν πληροφορίες απάντησης!");
  Set(rid, "RETVAL", 5);
  EXPECT_EQ(Answer(ask), "Λάθος 5");
  Set(rid, "RETVAL", 0);
  Set(rid, "RETDATA", std::string("<ResponseDoc><response><index>1</index><statusCode>ValidationError</statusCode>"
                                  "<errors><error><message>Bad \"value\"\n</message><code>101</code></error></errors>"
                                  "</response></ResponseDoc>"));
  // Items are depth and text, with the root at depth 0; an element that holds text becomes "name =
  // value" on one item.
  EXPECT_EQ(Answer(ask),
            "OK:[[0,\"ResponseDoc\"],[1,\"response\"],[2,\"index = 1\"],[2,\"statusCode = ValidationError\"],"
            "[2,\"errors\"],[3,\"error\"],[4,\"message = Bad \\\"value\\\"\\n\"],[4,\"code = 101\"]]");
  // XML that cannot be parsed gives an empty answer, not a part of the tree.
  Set(rid, "RETDATA", std::string("<ResponseDoc><broken>"));
  EXPECT_EQ(Answer(ask), "");
  // An unknown record gives empty text here, where 100005 and 100006 answer with a message.
  EXPECT_EQ(Answer({{"cmd", "100007"}, {"rowid", "99999"}}), "");
  EXPECT_EQ(Answer({{"cmd", "100007"}}), "Missing variable 'rowid'!");
}

// Runs each TEST_P above once for every value in kBothBackEnds, with BackEndName supplying the
// suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(BackEnds, QueryCommandsTest, kBothBackEnds, BackEndName);
