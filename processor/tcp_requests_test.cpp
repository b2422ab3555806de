#include "processor/tcp_requests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "data/settings.h"
#include "foundation/codepage.h"
#include "foundation/http_token.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "platform/utf8.h"
#include "processor/post_ostrel_thread.h"
#include "processor/send_all.h"
#include "processor/tcp_server.h"
#include "records/etxt_intake.h"
#include "records/import_thread.h"
#include "records/record_model.h"
#include "tests/support/intake_db.h"
#include "tests/support/children.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"
#include "transmission/spooler_codec.h"
#include "transmission/spooler_request.h"

using namespace std::chrono;

namespace {

constexpr const char* kAfm = "099999999";
constexpr const char* kSerial = "QBX10000000";

int AnswerBox(void*, const std::string&, const std::string&, unsigned) { return 1; }

std::string ELine(int daily, const std::string& counterpart = "") {
  return std::string(kAfm) + ";" + counterpart + ";" + kSerial + ";;20240507101530;" + std::to_string(daily) +
         ";1000;1;173;;17;0.00;0.00;10.00;0.00;0.00;0.00;0.00;2.40;0.00;12.40;EUR;SIG\r\n";
}

std::string Submission(const std::string& key, int daily, const std::string& extra = "") {
  return "<invoice><tax_eline><![CDATA[" + ELine(daily) + "]]></tax_eline><tax_key101>" + key + "</tax_key101>" +
         extra + "</invoice>";
}

// A body in UTF-16 or UTF-32 (units of 2 or 4 bytes, either byte order), with its byte-order mark or
// without, as the XML reader tells either. The private-use letters U+E000, U+E001, ... of the text stand for
// raw[0], raw[1], ...: units written as they are, such as half of a surrogate pair alone.
struct sWIDE {
  const char* name;
  int unit;
  bool bigEndian;
  bool mark;
};
constexpr char kRaw0[] = "\xEE\x80\x80";  // U+E000
std::string Widened(const std::string& utf8Text, const sWIDE& wide, const std::vector<std::uint32_t>& raw = {}) {
  std::u32string points;
  if (wide.mark) points += U'\xFEFF';
  for (std::size_t at = 0; at < utf8Text.size();) points += utf8::Decode(utf8Text, at);
  std::string bytes;
  const auto put = [&](std::uint32_t value) {
    for (int i = 0; i < wide.unit; ++i) {
      const int shift = 8 * (wide.bigEndian ? wide.unit - 1 - i : i);
      bytes += static_cast<char>((value >> shift) & 0xFF);
    }
  };
  for (const char32_t point : points) {
    if (point >= 0xE000 && point < 0xE000 + raw.size()) {
      put(raw[point - 0xE000]);
    } else if (wide.unit == 2 && point > 0xFFFF) {
      put(0xD800 + ((point - 0x10000) >> 10));
      put(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      put(point);
    }
  }
  return bytes;
}

// A processor's server on a seeded records database; the post thread is a stand-in that marks the
// record after a set time.
class Tc101Test : public ::testing::Test {
 protected:
  explicit Tc101Test(eDBBACKEND backend = eDBBACKEND::File) : t(backend) {}
  void SetUp() override {
    if (!t.Available()) GTEST_SKIP() << t.Why();
    SetMsgBoxHook(AnswerBox);
    savedSources = MyGlobal.ImportSources;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
    MyGlobal.ImportSources[0].LianLastImportDate = "991231";
    SetIntakeTodaySource([] { return sys_days(year(2024) / 5 / 10); });
    t.AddAgent(3, kAfm, 1, 0, 0, 0, kSerial);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PROC173", "1"}, {"MYDOCID173", "11.1"}, {"MYPAYTYPE173", "3"},
             {"MYCLASSCTG173", "category1_2"}, {"MYCLASSTYPE173", "E3_561_003"}})
      t.AddProfileRow(1, name, value);
    sTCPOPTIONS options;
    options.drainMs = 100;
    server = std::make_unique<cTCPSERVER>(DispatchRequest, options);
    ASSERT_TRUE(server->InitTCP(0));
    host = "127.0.0.1:" + std::to_string(server->BoundPort());
  }
  void TearDown() override {
    server.reset();
    TPostOstrelThread::SetModelRunner(nullptr);
    // A stand-in still running must finish before the database goes.
    EXPECT_TRUE(WaitUntil([this] { return postsRunning == 0; }, milliseconds(postDelayMs) + std::chrono::seconds(60)));
    MyGlobal.TcpOnlineProc = true;
    MyGlobal.EmulationRet = 0;
    SetIntakeTodaySource(nullptr);
    MyGlobal.ImportSources = savedSources;
    SetMsgBoxHook(nullptr);
  }
  void FakeSender(int delayMs) {
    postDelayMs = delayMs;
    TPostOstrelThread::SetModelRunner([this, delayMs](TPostOstrelThread& thread) {
      ++postsRunning;
      models.push_back(thread.model);
      std::this_thread::sleep_for(milliseconds(delayMs));
      t.Exec("UPDATE ostrel SET RETVAL='0', MARK='40000" + std::to_string(thread.rid) +
             "', QRURL='https://q', RETUID='U', AUTHCODE='A' WHERE RID=" + std::to_string(thread.rid));
      --postsRunning;
    });
  }
  struct sANSWER {
    int status;
    std::string text;
  };
  // clientWait: the time-out (s) the client waits for the answer, which its header tells the server.
  sANSWER Ask(int type, const std::string& body, int clientWait = 30) {
    std::string answer(8192, '\0');
    int length = 8192;
    const int status = SpoolerRequest(0, 0, "dummy", host, body.data(), static_cast<int>(body.size()),
                                      answer.data(), &length, clientWait, type);
    answer.resize(status >= 0 ? static_cast<std::size_t>(length) : 0);
    return {status, answer};
  }

  IntakeDb t;
  std::vector<MYIMPORTSRC> savedSources;
  std::unique_ptr<cTCPSERVER> server;
  std::string host;
  std::vector<int> models;
  int postDelayMs = 0;
  std::atomic<int> postsRunning{0};
};

}  // namespace

TEST_F(Tc101Test, PostFinishingWithinTheWaitAnswersTheMark) {
  FakeSender(500);
  const auto start = steady_clock::now();
  const auto a = Ask(101, Submission("K-1", 17));
  EXPECT_LT(steady_clock::now() - start, milliseconds(2500));
  const std::string rid = t.Scalar("SELECT RID FROM ostrel WHERE KEY101='K-1'");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.text, "MARK:40000" + rid + "\r\nURL:https://q\r\nRETUID:U\r\nAUTHCODE:A");
  EXPECT_EQ(models, std::vector<int>{1});  // company channel 0: the sender command
  EXPECT_EQ(t.Scalar("SELECT ISREADY FROM ostrel WHERE RID=" + rid), "101");
  EXPECT_NE(t.Scalar("SELECT XMLTOSEND FROM ostrel WHERE RID=" + rid), "");

  // The same key again: the stored mark, in the order of a request 101, and nothing new stored.
  const auto again = Ask(101, Submission("K-1", 18));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.text, "MARK:40000" + rid + "\r\nURL:https://q\r\nAUTHCODE:A\r\nRETUID:U");
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 1);
}

TEST_F(Tc101Test, SlowPostAnswersNotSentAndALaterStateRequestGetsTheMark) {
  FakeSender(3000);
  const auto start = steady_clock::now();
  const auto a = Ask(101, Submission("K-2", 17));
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.text, "");
  EXPECT_GE(took, milliseconds(1900));
  EXPECT_LT(took, milliseconds(2900));
  EXPECT_EQ(Ask(102, "K-2").status, 1);
  // The fake sender answers after 3 s; a loaded machine may take longer to store the answer.
  auto later = Ask(102, "K-2");
  for (const auto until = steady_clock::now() + std::chrono::seconds(30);
       later.status == 1 && steady_clock::now() < until; later = Ask(102, "K-2"))
    std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(later.status, 0);
  EXPECT_EQ(later.text.substr(0, 10), "MARK:40000");
}

// The sender command answers into RETDATA; the mark is read out of it for the answer, and a client's
// repeated 101 never sends the record again. A send that gave no answer goes back to the send-all run.
TEST_F(Tc101Test, StoredAnswerIsTheMarkAndARepeatedSubmissionIsNotSentAgain) {
  struct Case {
    const char* name;
    const char* retval;
    const char* retdata;
    int status;
    const char* isready;
  } cases[] = {
      {"registered", "0",
       "<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>400000000000077</invoiceMark><qrUrl>"
       "https://q77</qrUrl></response></ResponseDoc>",
       0, "null"},
      {"no answer from the platform", "101", "An error occurred while sending the request.", 1, "null"},
  };
  int daily = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models.clear();
    TPostOstrelThread::SetModelRunner([this, c](TPostOstrelThread& thread) {
      models.push_back(thread.model);
      t.Exec(std::string("UPDATE ostrel SET RETVAL=") + c.retval + ", RETDATA='" + c.retdata +
             "', LASTSENT=GETDATE() WHERE RID=" + std::to_string(thread.rid));
    });
    const std::string key = std::string("K-A") + std::to_string(daily);
    const auto a = Ask(101, Submission(key, daily++));
    const std::string rid = t.Scalar("SELECT RID FROM ostrel WHERE KEY101='" + key + "'");
    EXPECT_EQ(a.status, c.status) << a.text;
    EXPECT_EQ(t.Scalar("SELECT COALESCE(ISREADY, 'null') FROM ostrel WHERE RID=" + rid), c.isready);
    if (c.status == 0) {
      EXPECT_EQ(a.text, "MARK:400000000000077\r\nURL:https://q77\r\nRETUID:\r\nAUTHCODE:");
      EXPECT_EQ(Ask(102, key).status, 0);
      // The client did not trust the answer and submits again: the stored mark, and no second send.
      EXPECT_EQ(Ask(101, Submission(key, daily++)).status, 0);
      EXPECT_EQ(models, std::vector<int>{1});
    } else {
      // Released with its failure cleared, so that the send-all run takes it.
      EXPECT_EQ(t.Scalar("SELECT COALESCE(RETDATA, 'null') FROM ostrel WHERE RID=" + rid), "null");
    }
  }
}

// The port is held for IPv6 as well as IPv4: another account cannot take its IPv6 side and answer the
// clients that come that way (::1, the host's IPv6 address, a name tried by its IPv6 address first), and
// such a client is the processor's.
TEST_F(Tc101Test, BothSidesOfThePortAreTheProcessors) {
  FakeSender(0);
  const int port = server->BoundPort();
  EXPECT_EQ(TakeIpv6Side(port), EADDRINUSE);
  const std::string body = Submission("K-V6", 31);
  const spooler::RequestHeader h = spooler::EncodeRequestHeader(101, static_cast<int>(body.size()), "t", 5, 0, 0);
  const std::string raw = Loopback6Exchange(port, std::string(h.begin(), h.end()) + body);
  const std::string rid = t.Scalar("SELECT RID FROM ostrel WHERE KEY101='K-V6'");
  ASSERT_NE(rid, "") << raw;
  EXPECT_EQ(raw, spooler::EncodeAnswer(0, "MARK:40000" + rid + "\r\nURL:https://q\r\nRETUID:U\r\nAUTHCODE:A"));
  EXPECT_EQ(Ask(101, Submission("K-V4", 32)).status, 0);  // IPv4 clients as before
}

TEST_F(Tc101Test, RefusedSubmissions) {
  FakeSender(0);
  EXPECT_EQ(Ask(101, "not xml <").status, 100126);
  const auto noKey = Ask(101, "<invoice><tax_eline>x</tax_eline></invoice>");
  EXPECT_EQ(noKey.status, 100146);
  EXPECT_EQ(noKey.text, "Empty key101 on request");
  // A key with a control character (here a tab inside it) is no key of a document: refused, nothing stored.
  const auto controlKey = Ask(101, Submission("K&#9;3", 20));
  EXPECT_EQ(controlKey.status, 100146);
  EXPECT_EQ(controlKey.text, "Key101 holds a control character");
  EXPECT_EQ(t.Scalar("SELECT COUNT(*) FROM ostrel WHERE KEY101 LIKE 'K_3'"), "0");
  // A document that is cut short, or whose client lines do not add up to its e-line: the client hears why,
  // and nothing is stored.
  std::string cut = Submission("K-3", 20);
  cut.replace(cut.find(";12.40;EUR;SIG"), 14, ";12");
  const auto cutShort = Ask(101, cut);
  EXPECT_EQ(cutShort.status, 100126);
  EXPECT_EQ(cutShort.text.rfind("Document refused: the document is cut short: its text ends in field 21", 0), 0u)
      << cutShort.text;
  const auto wrongLines = Ask(101, Submission("K-3", 20,
                                              "<invoiceDetails><netValue>50.00</netValue><vatCategory>1</vatCategory>"
                                              "<vatAmount>12.00</vatAmount></invoiceDetails>"));
  EXPECT_EQ(wrongLines.status, 100126);
  EXPECT_EQ(wrongLines.text, "Document refused: the lines do not add up to the e-line: net 50.00 and VAT 12.00 for "
                             "10.00 and 2.40");
  EXPECT_EQ(t.Scalar("SELECT COUNT(*) FROM ostrel WHERE KEY101='K-3'"), "0");
  MyGlobal.TcpOnlineProc = false;
  EXPECT_EQ(Ask(101, Submission("K-4", 21)).status, 100145);
  EXPECT_EQ(t.Scalar("SELECT COALESCE(ISREADY, 'null') FROM ostrel WHERE KEY101='K-4'"), "null");
  EXPECT_EQ(Ask(102, "K-4").status, 100132);
  MyGlobal.TcpOnlineProc = true;

  // Test sending with a canned result: no post thread runs.
  MyGlobal.EmulationRet = 2;
  const auto canned = Ask(101, Submission("K-5", 22, "<tax_agentid>3</tax_agentid>"));
  EXPECT_EQ(canned.status, 3);
  EXPECT_EQ(canned.text.substr(0, 4), "URL:");
  EXPECT_TRUE(models.empty());
}

// The same server on either back end of the records database.
class Tc101BackEndsTest : public Tc101Test, public ::testing::WithParamInterface<eDBBACKEND> {
 protected:
  Tc101BackEndsTest() : Tc101Test(GetParam()) {}
};

// A key is stored as its text and looked up in the wire's code page (Windows-1253): a key whose text the
// parser would cut (at a NUL, at a comment, at a control character trimmed away), or with a letter that
// page lacks, would be stored under one key and found under another (or another document's mark told for
// it). Such keys are refused and nothing is stored; a Greek key goes through and is found by 101 and 102.
TEST_P(Tc101BackEndsTest, KeysTheWireCannotCarryAreRefused) {
  FakeSender(0);
  const struct {
    const char* key;
    const char* text;
  } refused[] = {
      {"K&#0;A", "Key101 holds a NUL character"},
      {"K&#x000;B", "Key101 holds a NUL character"},
      {"K&#x85;", "Key101 holds a letter that Windows-1253 cannot hold"},
      {"K\xC4\x80", "Key101 holds a letter that Windows-1253 cannot hold"},  // U+0100
      {"K\xE4\xB8\xAD", "Key101 holds a letter that Windows-1253 cannot hold"},  // a CJK letter
      // Only blanks are trimmed: a control character at an end would be cut away, leaving "K".
      {"K&#x1;", "Key101 holds a control character"},
      {"&#x1f;K", "Key101 holds a control character"},
      // The reader gives the first text of a split key: each would read as "K".
      {"K<!-- -->A", "Key101 is split by markup"},
      {"K<![CDATA[A]]>", "Key101 is split by markup"},
      {"K<?x?>A", "Key101 is split by markup"},
      {"K<b/>", "Key101 is split by markup"},
  };
  // A document of the key each of them would be cut to: none of them may be told its mark.
  ASSERT_EQ(Ask(101, Submission("K", 39)).status, 0);
  int daily = 40;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.key);
    const auto a = Ask(101, Submission(c.key, daily++));
    EXPECT_EQ(a.status, 100146);
    EXPECT_EQ(a.text, c.text);
  }
  // A NUL anywhere else is no XML character either: the document is refused, not stored cut short.
  EXPECT_EQ(Ask(101, Submission("K-N", daily++, "<tax_provider>0&#0;1</tax_provider>")).status, 100126);
  // The same in a body of two- or four-byte units, which the reader decodes itself: there "&" and "#" are
  // no neighbouring bytes, yet the reference is one all the same.
  const sWIDE wides[] = {{"UTF-16LE", 2, false, true},
                         {"UTF-16BE", 2, true, false},
                         {"UTF-32LE", 4, false, true},
                         {"UTF-32BE", 4, true, false}};
  for (const sWIDE& wide : wides) {
    SCOPED_TRACE(wide.name);
    for (const char* key : {"K&#0;A", "K&#x0;B"}) {
      const auto a = Ask(101, Widened(Submission(key, daily++), wide));
      EXPECT_EQ(a.status, 100146);
      EXPECT_EQ(a.text, "Key101 holds a NUL character");
    }
    EXPECT_EQ(Ask(101, Widened(Submission("K-N", daily++, "<tax_provider>0&#0;1</tax_provider>"), wide)).status,
              100126);
  }
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 1);

  const std::string greek = "ΑΠΟΔ-Ωω-7";
  const auto stored = Ask(101, Submission(greek, daily++));
  const std::string rid = t.Scalar("SELECT RID FROM ostrel WHERE KEY101='" + greek + "'");
  ASSERT_NE(rid, "") << stored.status << " " << stored.text;
  EXPECT_EQ(stored.status, 0);
  const std::string wireKey = Utf8ToCodePage(greek, kCpWindowsGreek);
  EXPECT_EQ(Ask(102, wireKey).text, "MARK:40000" + rid + "\r\nURL:https://q\r\nRETUID:U\r\nAUTHCODE:A");
  const auto again = Ask(101, Submission(greek, daily++));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.text, "MARK:40000" + rid + "\r\nURL:https://q\r\nAUTHCODE:A\r\nRETUID:U");
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 2);
  // A body of the wider encodings is a document as any other: its Greek key is stored and found.
  for (const sWIDE& wide : wides) {
    SCOPED_TRACE(wide.name);
    const std::string wideKey = std::string("ΣΕΙΡΑ-") + wide.name;
    EXPECT_EQ(Ask(101, Widened(Submission(wideKey, daily++), wide)).status, 0);
    EXPECT_EQ(Ask(102, Utf8ToCodePage(wideKey, kCpWindowsGreek)).status, 0);
  }
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 6);

  // A unit that is no character, which the reader drops (UTF-16) or garbles (UTF-32): "KA" with half of a
  // surrogate pair in it would be stored and looked up as "KA", whose document is stored already, and told
  // its mark. Refused as a key that does not decode whole; elsewhere in the body, as a body that is no XML.
  ASSERT_EQ(Ask(101, Submission("KA", daily++)).status, 0);
  const std::string told = Ask(102, "KA").text;
  const std::string half16 = "Key101 does not decode whole: it holds a UTF-16 unit that is no character (half of a "
                             "surrogate pair alone)";
  const std::string bad32 = "Key101 does not decode whole: it holds a UTF-32 unit that is no character (a surrogate "
                            "or a value above U+10FFFF)";
  const struct {
    const char* name;
    const sWIDE& wide;
    std::uint32_t raw;
    std::string key;
    const std::string& text;
  } broken[] = {
      {"a leading half inside", wides[0], 0xD800, std::string("K") + kRaw0 + "A", half16},
      {"a trailing half inside", wides[0], 0xDC00, std::string("K") + kRaw0 + "A", half16},
      {"a leading half at the end", wides[0], 0xDBFF, std::string("KA") + kRaw0, half16},
      {"a trailing half before a whole pair", wides[1], 0xDC00, std::string("K") + kRaw0 + "\xF0\x9F\x98\x80" "A", half16},
      {"a surrogate", wides[2], 0xD800, std::string("K") + kRaw0 + "A", bad32},
      {"past U+10FFFF", wides[3], 0x110000, std::string("K") + kRaw0 + "A", bad32},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(std::string(c.wide.name) + ": " + c.name);
    const auto a = Ask(101, Widened(Submission(c.key, daily++), c.wide, {c.raw}));
    EXPECT_EQ(a.status, 100146);
    EXPECT_EQ(a.text, c.text);
    const auto elsewhere =
        Ask(101, Widened(Submission("K-E" + std::to_string(daily), daily + 1, std::string("<tax_provider>1") + kRaw0 +
                                                                                  "2</tax_provider>"),
                         c.wide, {c.raw}));
    daily += 2;
    EXPECT_EQ(elsewhere.status, 100126);
  }
  EXPECT_EQ(Ask(102, "KA").text, told);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 7);
}

// Another writer holds the records database (on SQLite the whole file, on a server the record and the key)
// for longer than the client waits. A repeated 101 whose record is stored is answered with its state ("not
// sent yet"), never as not stored or not saved, and a new document is answered "not stored" with the reason,
// so that its client may simply send it again; both while the client still listens. Once the database is free
// both go through, each stored once.
TEST_P(Tc101BackEndsTest, ADatabaseBusyPastTheClientsTimeNeverAnswersAStoredDocumentAsNotStored) {
  // The post gives no mark: its record goes back to the send-all run, unanswered.
  TPostOstrelThread::SetModelRunner([this](TPostOstrelThread& thread) { models.push_back(thread.model); });
  ASSERT_EQ(Ask(101, Submission("K-stored", 50)).status, 1);
  const std::string rid = t.Scalar("SELECT RID FROM ostrel WHERE KEY101='K-stored'");
  ASSERT_TRUE(WaitUntil([&] { return t.Scalar("SELECT COALESCE(CAST(ISREADY AS VARCHAR(8)), 'null') FROM ostrel WHERE RID=" + rid) == "null"; },
                        seconds(30)));
  cSQLITE3 holder("holder", t.Connection(), true);
  ASSERT_TRUE(holder.startTrans());
  ASSERT_TRUE(holder.exec("UPDATE ostrel SET CREDAYTIME=CREDAYTIME WHERE RID=" + rid));
  ASSERT_TRUE(holder.lockKey(RecordKeyLock(3, "key101:K-new")));
  constexpr int kClientWait = 8;
  for (const auto& [key, daily] : {std::pair<std::string, int>{"K-stored", 51}, {"K-new", 52}}) {
    SCOPED_TRACE(key);
    const auto start = steady_clock::now();
    const auto a = Ask(101, Submission(key, daily), kClientWait);
    EXPECT_LT(steady_clock::now() - start, seconds(kClientWait));
    if (key == "K-stored") {
      EXPECT_EQ(a.status, 1) << a.text;
      EXPECT_EQ(a.text, "Not sent (yet)");
    } else {
      EXPECT_EQ(a.status, 100140) << a.text;
      EXPECT_EQ(a.text, kBusyNotStoredText);
    }
  }
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE KEY101='K-new'"), 0);
  EXPECT_EQ(models.size(), 1u);  // nothing posted while the record could not be claimed
  ASSERT_TRUE(holder.abortTrans());
  EXPECT_EQ(Ask(101, Submission("K-stored", 53)).status, 1);
  EXPECT_EQ(Ask(101, Submission("K-new", 54)).status, 1);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE KEY101 IN ('K-stored', 'K-new')"), 2);
  EXPECT_EQ(models.size(), 3u);
}

// A post whose sender gave no mark gives its claim back to the send-all run; another writer holds the record
// (on SQLite the whole file) longer than the release waits. The release is said, tried again, and goes through
// once the database is free: the processor renews what it holds, so no run would ever take it back.
TEST_P(Tc101BackEndsTest, APostsReleaseThatMeetsABusyDatabaseGoesThroughOnceItIsFree) {
  std::unique_ptr<cSQLITE3> holder;
  std::atomic<bool> held{false};
  TPostOstrelThread::SetModelRunner([&](TPostOstrelThread& thread) {
    holder = std::make_unique<cSQLITE3>("holder", t.Connection(), true);
    holder->startTrans();
    holder->exec("UPDATE ostrel SET CREDAYTIME=CREDAYTIME WHERE RID=" + std::to_string(thread.rid));
    held = true;
  });
  EXPECT_EQ(Ask(101, Submission("K-release", 60)).status, 1);  // the post is still giving its claim back
  const std::string rid = t.Scalar("SELECT RID FROM ostrel WHERE KEY101='K-release'");
  const std::string claim = "SELECT COALESCE(CAST(ISREADY AS VARCHAR(8)), 'null') FROM ostrel WHERE RID=" + rid;
  ASSERT_TRUE(WaitUntil([&] { return t.LogText().find("RID=" + rid + ": claim not released") != std::string::npos; },
                        seconds(90)))
      << t.LogText();
  ASSERT_TRUE(held);
  EXPECT_EQ(t.Scalar(claim), "101");
  holder->abortTrans();
  EXPECT_TRUE(WaitUntil([&] { return t.Scalar(claim) == "null"; }, seconds(60))) << t.LogText();
  EXPECT_NE(t.LogText().find("RID=" + rid + ": the online send gave no mark; released to the send-all run"),
            std::string::npos)
      << t.LogText();
  holder.reset();
}

// A point of sale repeats its 101 for a document a sender command took (handed over, tried without an answer
// yet, or set aside as tried without an answer, also before a restarted station's first run took the dead one's
// claim back): the answer is status 1, no failure a clerk would answer by issuing the document anew under another
// key, with a text that says it was sent, never "Not sent (yet)". A document only claimed is not sent yet. The
// same for a request 102; nothing is posted again.
TEST_P(Tc101BackEndsTest, ARepeated101OfADocumentACommandTookIsAnsweredWithItsOwnState) {
  TPostOstrelThread::SetModelRunner([this](TPostOstrelThread& thread) { models.push_back(thread.model); });
  const struct {
    const char* name;
    const char* set;  // the record's state, in an UPDATE's SET list
    const char* text;
  } cases[] = {
      {"set aside as tried without an answer",
       "RETVAL=102, RETDATA='tried, no answer', LASTSENT=GETDATE(), CLAIMLASTSENT=NULL", kSetAsideText},
      {"tried under a claim whose holder is gone, before the restart takes it back",
       "ISREADY=101, CLAIMBY=3, CLAIMPID=1, CLAIMSTART='00000000-0000-4000-8000-000000000001/1', "
       "CLAIMLASTSENT='1900-01-01 00:00:00', LASTSENT=GETDATE()",
       kTriedText},
      {"handed to a sender command's lease, not tried yet",
       "ISREADY=-7, CLAIMBY=3, CLAIMPID=1, CLAIMLASTSENT='1900-01-01 00:00:00', LASTSENT=NULL", kBeingSentText},
      {"claimed for the provider, not sent yet", "ISREADY=201, CLAIMBY=3, CLAIMPID=1, CLAIMLASTSENT=NULL",
       "Not sent (yet)"},
  };
  int daily = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "K-took" + std::to_string(daily);
    ASSERT_EQ(Ask(101, Submission(key, daily++)).status, 1);
    const std::string rid = t.Scalar("SELECT RID FROM ostrel WHERE KEY101='" + key + "'");
    ASSERT_TRUE(WaitUntil([&] { return t.Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NULL AND RID=" + rid) == 1; },
                          seconds(30)));
    t.Exec(std::string("UPDATE ostrel SET ") + c.set + " WHERE RID=" + rid);
    const std::size_t posts = models.size();
    const auto again = Ask(101, Submission(key, daily++));
    EXPECT_EQ(again.status, 1) << again.text;
    EXPECT_EQ(again.text, c.text);
    const auto state = Ask(102, key);
    EXPECT_EQ(state.status, 1) << state.text;
    EXPECT_EQ(state.text, c.text);
    EXPECT_EQ(models.size(), posts);
  }
}

// The answer a sender command stored after its processor was killed becomes the record's mark when a point of
// sale asks for the document (a 102, or its 101 repeated) before any send run reads it: its "Sent:" line is
// counted with the single-record posts, so that the counts the log says add up to the "Sent:" lines.
TEST_P(Tc101BackEndsTest, AMarkARequestReadsFromAStoredAnswerIsCounted) {
  TPostOstrelThread::SetModelRunner([this](TPostOstrelThread& thread) { models.push_back(thread.model); });
  int daily = 80;
  for (const int type : {102, 101}) {
    SCOPED_TRACE(type);
    const std::string key = "K-counted" + std::to_string(type);
    ASSERT_EQ(Ask(101, Submission(key, daily++)).status, 1);
    const std::string rid = t.Scalar("SELECT RID FROM ostrel WHERE KEY101='" + key + "'");
    ASSERT_TRUE(WaitUntil([&] { return t.Count("SELECT COUNT(*) FROM ostrel WHERE ISREADY IS NULL AND RID=" + rid) == 1; },
                          seconds(30)));
    t.Exec("UPDATE ostrel SET RETVAL=0, RETDATA='<ResponseDoc><response><statusCode>Success</statusCode><invoiceMark>"
           "40000000000" + rid + "</invoiceMark></response></ResponseDoc>' WHERE RID=" + rid);
    const int before = TSendAllThread::SingleRecordTally().sent;
    const auto a = type == 102 ? Ask(102, key) : Ask(101, Submission(key, daily++));
    EXPECT_EQ(a.status, 0) << a.text;
    EXPECT_EQ(a.text.substr(0, 16 + rid.size()), "MARK:40000000000" + rid);
    EXPECT_EQ(TSendAllThread::SingleRecordTally().sent, before + 1);
    EXPECT_NE(t.LogText().find("Sent: RID=" + rid + ","), std::string::npos) << t.LogText();
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Tc101BackEndsTest, kBothBackEnds, BackEndName);

// An import that meets a FIFO among the device files refuses it without waiting for a writer and goes on,
// so that a request 101 that came while the import held its group is answered once the group commits,
// and the rest of the folder is stored. An import that waited on the FIFO kept its transaction open: the
// request waited out its time and was refused.
TEST_F(Tc101Test, ARequestIsAnsweredWhileAnImportPassesAFifoAmongTheDeviceFiles) {
  FakeSender(0);
  const std::string data = t.Root() / "data";
  const std::string z1 = data + "/" + kSerial + "/0001/";
  std::filesystem::create_directories(z1);
  const auto name = [&](int daily) {
    char stem[64];
    std::snprintf(stem, sizeof stem, "%s240507%04d%04d_e.txt", kSerial, 1, daily);
    return z1 + stem;
  };
  for (int daily : {1, 2, 4, 5}) WriteWholeFile(name(daily), ELine(daily));
  const std::string fifo = name(3);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  TEafdssImpThread import;
  import.ImportModel = 1;
  import.DataPath = data;
  import.MoveFiles = true;
  import.ProgressMillis = 0;
  import.GroupMillis = 600000;  // one group: the documents before the FIFO are held uncommitted
  std::thread client;
  std::atomic<bool> answered{false};
  sANSWER answer{-1, ""};
  import.OnProgress = [&](const std::string& text) {
    if (text.rfind("Εξετάσθηκαν: 2 (", 0) != 0 || client.joinable()) return;
    client = std::thread([&] {
      answer = Ask(101, Submission("K-F", 17));
      answered = true;
    });
    // The import goes on once the request is in the processor's hands, waiting for the import's group.
    for (const auto until = steady_clock::now() + seconds(30);
         t.LogText().find("Using TC/101") == std::string::npos && steady_clock::now() < until;)
      std::this_thread::sleep_for(milliseconds(20));
  };
  // An import that waits on the FIFO goes on only once it is opened for writing: that is done after the
  // request had its answer, so that such an import fails the test instead of hanging it.
  std::thread writer([&] {
    for (const auto until = steady_clock::now() + seconds(60); !answered && steady_clock::now() < until;)
      std::this_thread::sleep_for(milliseconds(20));
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  ASSERT_TRUE(import.Resume());
  const bool ended = import.WaitFor(90000);
  writer.join();
  if (client.joinable()) client.join();
  ASSERT_TRUE(ended) << "the import did not end";

  EXPECT_EQ(answer.status, 0) << answer.text;
  EXPECT_EQ(t.Scalar("SELECT COUNT(*) FROM ostrel WHERE KEY101='K-F'"), "1");
  EXPECT_EQ(t.Scalar("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND COALESCE(KEY101, '')=''"), "4");
  for (int daily : {1, 2, 4, 5})
    EXPECT_TRUE(std::filesystem::exists(data + "/Done/" + kSerial + "/0001/" + std::filesystem::path(name(daily)).filename().string()))
        << daily;
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(t.LogText().find("Load file " + fifo + " error: not a plain file (a FIFO, a device or a socket)"),
            std::string::npos)
      << t.LogText();
}

// A FIFO at the name of a device's A file (anyone who may write the device folders can put one there): the
// query for that document's fiscal text is refused at once, naming the file, and holds no connection
// thread. A reader that waited on the FIFO's open kept one thread per query for good, and eight of them
// locked every client of this machine out.
TEST_F(Tc101Test, AFifoAtAnAFilesNameIsRefusedAtOnceAndLocksNoClientOut) {
  FakeSender(0);
  ASSERT_EQ(Ask(101, Submission("K-A1", 51)).status, 0);
  const std::string key(Trim(t.Scalar("SELECT FHMKEY FROM ostrel WHERE KEY101='K-A1'")));
  ASSERT_EQ(key.size(), 25u) << key;
  const std::string devices = t.Root() / "devices";
  const std::string zFolder = devices + "/" + key.substr(0, 11) + "/" + key.substr(11, 4);
  std::filesystem::create_directories(zFolder);
  const std::string fifo = zFolder + "/" + key.substr(0, 11) + "240507" + key.substr(11, 8) + "_a.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  MyGlobal.ImportSources[0].EafdssImportModel = 1;
  MyGlobal.ImportSources[0].EafdssImportPath = devices;
  // Readers still waiting on the FIFO (the fault this test is for) are let go at the end, whatever happened.
  struct sRELEASE {
    std::string fifo;
    ~sRELEASE() {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  } release{fifo};

  const std::string rid = t.Scalar("SELECT RID FROM ostrel WHERE KEY101='K-A1'");
  const std::string url = "http://" + host + "/ostrel?qry=" + UrlEscape("{\"cmd\":\"100006\",\"rowid\":\"" + rid + "\"}");
  const std::vector<std::string> token = {std::string(kHttpTokenHeader) + ": " + HttpTokenOrMake()};
  std::vector<sHTTPREPLY> replies(10);
  std::vector<std::thread> queries;
  for (sHTTPREPLY& reply : replies) queries.emplace_back([&] { reply = CurlGet(url, token); });
  const sANSWER during = Ask(101, Submission("K-A2", 52));
  for (std::thread& query : queries) query.join();
  const sANSWER after = Ask(101, Submission("K-A3", 53));

  for (const sHTTPREPLY& reply : replies) {
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "Could not read A.TXT, error: " + fifo + ": not a plain file (a FIFO, a device or a socket)");
  }
  EXPECT_EQ(during.status, 0) << during.text;
  EXPECT_EQ(after.status, 0) << after.text;
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE KEY101 IN ('K-A2', 'K-A3')"), 2);
}

TEST(Tc101Prerequisites, InvoiceTypeAndGreekCounterpart) {
  auto doc = [](const std::string& type, const std::string& counterpart) {
    return "<InvoicesDoc><invoice><invoiceHeader><invoiceType>" + type + "</invoiceType></invoiceHeader>" +
           counterpart + "</invoice></InvoicesDoc>";
  };
  struct Case {
    std::string xml;
    bool ok;
  } cases[] = {
      {doc("1.1", ""), true},  // no counterpart: not Greek
      {doc(" ", ""), false},
      {doc("1.1", "<counterpart><country>gr</country><vatNumber>12345678</vatNumber></counterpart>"), false},
      {doc("1.1", "<counterpart><country>GR</country><vatNumber>123456783</vatNumber></counterpart>"), true},
      {doc("1.1", "<counterpart><country>GR</country><vatNumber>123456789</vatNumber></counterpart>"), false},
      {doc("1.1", "<counterpart><country>DE</country><vatNumber>1</vatNumber></counterpart>"), true},
      {"<broken", false},
  };
  MyConnection connection(101, 1);
  for (const Case& c : cases) EXPECT_EQ(connection.PrerequisitesOk(c.xml), c.ok) << c.xml;
}

// A field of a submission over 64 KiB is refused before the intake reads it: the review's 16 MB VAT field
// was copied, parsed and logged whole. At the limit the field still passes this check.
TEST_F(Tc101Test, AnOverLongFieldIsRefusedBeforeTheIntake) {
  FakeSender(0);
  const std::size_t kLimit = 64u << 10;
  const auto atLimit = Ask(101, Submission("K-6", 23, "<tax_note>" + std::string(kLimit, 'n') + "</tax_note>"));
  EXPECT_NE(atLimit.status, 100126);
  EXPECT_EQ(Ask(101, Submission("K-7", 24, "<tax_note>" + std::string(kLimit + 1, 'n') + "</tax_note>")).status,
            100126);
  const std::string longVat = "<invoice><tax_eline><![CDATA[" + std::string(kLimit, '9') + ELine(25) +
                              "]]></tax_eline><tax_key101>K-8</tax_key101></invoice>";
  EXPECT_EQ(Ask(101, longVat).status, 100126);
  EXPECT_EQ(t.Scalar("SELECT COUNT(*) FROM ostrel WHERE KEY101 IN ('K-7', 'K-8')"), "0");
}
