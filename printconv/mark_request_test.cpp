/*
 * Runs ForOstrelValue and its helpers against scripted peer processes, and once against the real
 * processor program. The fixture points the process-wide Env() at a temporary folder and fills a
 * job and a valid set of field values; a test then picks the hosts, changes a value or two and
 * calls Run. Results are read back from the job, the log, the delay folder and the requests the
 * peer noted. Because Env() outlives a test, TearDown must undo what SetUp and the tests put
 * there.
 */
#include "printconv/mark_request.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <pugixml.hpp>

#include "foundation/environ.h"
#include "platform/child_process.h"
#include "printconv/print_job.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace {

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  // The kernel picks the number and getsockname reads it back. The socket is closed before the
  // return, so RealProcessorProgram can give the same port to a program that listens on it.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // Value initialisation leaves sin_port 0, which asks bind for a free port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(sock);
  return ntohs(a.sin_port);
}

// One request as the peer logged it: 100 is the connection check, 101 a submission, 102 a poll.
struct sREQUEST {
  int type;
  std::string body;
};

// A processor stand-in with scripted answers that notes every request it gets.
class Brindle {
 public:
  // The counter gives each peer its own log file, so tests that run several in one folder can tell
  // their requests apart. A script entry reads "request=status:text". A single entry must serve
  // repeated requests: SendingPolicyTable scripts one 101 answer and expects five marks.
  Brindle(const std::string& folder, std::vector<std::string> answers) : log_(folder + "/requests" + std::to_string(++count_)) {
    answers.insert(answers.begin(), {"--log", log_});
    peer_ = std::make_unique<PeerProcess>("brindle_peer", answers);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(peer_->Port()); }
  // The log holds records of "type length", a newline, the body and a newline. For "101
  // 5\nhello\n" stoi stops at the blank and gives 101, the number after the blank gives 5, and the
  // body is the 5 bytes after the newline.
  std::vector<sREQUEST> Requests() const {
    std::vector<sREQUEST> out;
    const std::string text = ReadWholeFile(log_);
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t eol = text.find('\n', pos);
      const int type = std::stoi(text.substr(pos));
      const std::size_t length = std::stoul(text.substr(text.find(' ', pos) + 1));
      out.push_back({type, text.substr(eol + 1, length)});
      // Steps over the body by its length and then over the closing newline. Searching for the
      // next newline instead would split an XML body that has line breaks of its own.
      pos = eol + 1 + length + 1;
    }
    return out;
  }

 private:
  static inline int count_ = 0;
  std::string log_;
  std::unique_ptr<PeerProcess> peer_;
};

// A job in a temporary spool folder, the environment's mark settings and a quick mark wait.
class MarkRequest : public ::testing::Test {
 protected:
  // Sets up a job that passes every early check, so a test has to break only the one thing it is
  // about.
  void SetUp() override {
    std::filesystem::create_directories(root / "PsTemp");
    Env().PsTempDir = root / "PsTemp";
    Env().ClientSaveDir = root / "userdata";
    cCONVTABLES& t = Env().Conv;
    // One second keeps the cases that use up the whole wait short.
    t.MarkWaitSeconds = 1;
    t.KeyText = "KEY text";
    // The blanks around the address are deliberate: AnswerCodes expects job.ProviderUrl without
    // them.
    t.ProviderUrl = "  https://provider.example/api  ";
    job.BaseName = "J1";
    job.PriPath = root / "PsTemp/J1_i.pri";
    WriteWholeFile(job.PriPath, "PrinterName=P\r\n");
    // Policy 4 lets the default type 161 and the retail type 173 through but stops types without a
    // value, such as 158 and 188.
    job.Prd.OstrelPost = 4;
    job.Prd.OstrelAgentId = 7;
  }
  // The two folders go back to the values saved when the fixture was built; the mark settings go
  // back to fixed values. A setting that a new test changes in Env() needs a line here too, or it
  // leaks into later tests.
  void TearDown() override {
    Env().PsTempDir = oldSpool_;
    Env().ClientSaveDir = oldUserData_;
    cCONVTABLES& t = Env().Conv;
    t.MarkHosts = "127.0.0.1:20104";
    t.MarkRetailHosts.clear();
    t.MarkWaitSeconds = 30;
    t.KeyText.clear();
    t.ProviderUrl.clear();
    t.ESendProfiles.clear();
    std::lock_guard<std::mutex> lock(t.DocumentKeysLock);
    t.DocumentKeys.clear();
  }
  // Fills both host lists, so wholesale types such as 161 and retail types such as 173 reach the
  // same peer.
  void UseHosts(const std::string& hosts) {
    Env().Conv.MarkHosts = hosts;
    Env().Conv.MarkRetailHosts = hosts;
  }
  // Clears marked first, so a true left by an earlier call in the same test cannot pass for a new
  // mark.
  int Run(const std::vector<std::string>& values) {
    marked = false;
    return ForOstrelValue(job, values, root / "J1.xml", marked);
  }
  // The file name comes from field 3, the device serial, and field 7 padded to eight digits: 42
  // becomes 00000042. The tests take an empty text to mean that nothing was kept.
  std::string Delayed() const { return ReadWholeFile(root / "userdata/mydelay/ABC12345-00000042.xml"); }

  // Declared before log, which is built from its path; members are initialised in this order.
  TempRoot root;
  LogInto log{root.Path()};
  // Read while the fixture is constructed, which is before SetUp replaces the folders.
  std::string oldSpool_ = Env().PsTempDir;
  std::string oldUserData_ = Env().ClientSaveDir;
  cEPAR job;
  bool marked = false;
  // A complete wholesale sale. Tests reach into it by position: index 1 is the serial (field 3)
  // and index 4 the document type (field 9), so a new entry belongs at the end.
  std::vector<std::string> sale = {"1=094014201", "3=ABC12345", "5=202612011030", "7=42",  "9=161",
                                   "10=Α[7]",     "11=17",      "21=24.80",       "45=ΠΕΛΑΤΗΣ Α.Ε.", "49=10431",
                                   "51=EXT-1",    "52=(card)"};
};

// Works on a copy, so sale itself stays as it is. The match is tied to the start of the entry;
// otherwise "49=10431" would be taken for field 9 as well.
std::vector<std::string> WithType(std::vector<std::string> values, const std::string& type) {
  for (std::string& v : values)
    if (v.rfind("9=", 0) == 0) v = "9=" + type;
  return values;
}

}  // namespace

// Each row sends the same sale under another policy and type. The result is 1 throughout, since a
// document that the policy holds back counts as done; only Mark, marked and the log tell the
// outcomes apart.
TEST_F(MarkRequest, SendingPolicyTable) {
  Brindle brindle(root.Path(), {"101=0:MARK:400001"});
  UseHosts(brindle.Host());
  struct Case {
    int post;
    const char* type;
    const char* mark;    // the job's Mark afterwards
    const char* logged;  // "" when the document goes on
  };
  // The rows pair a type that passes with one that does not: 158 is held back under policies 1 and
  // 4 but sent under 2 and 5, and 173 is held back under 1 and 3 but sent under 4. Policy 7 is
  // unknown and must leave Mark alone.
  const Case cases[] = {
      {1, "161", "400001", ""},
      {1, "173", "UNMARK", "Αποστέλλονται μόνο αξιακά (χονδρική), doctype=173"},
      {1, "158", "UNMARK", "Αποστέλλονται μόνο αξιακά (χονδρική), doctype=158"},
      {2, "158", "400001", ""},
      {2, "188", "UNMARK", "Αποστέλλονται μόνο αξιακά (χονδρική), doctype=188"},
      {3, "178", "400001", ""},
      {3, "173", "UNMARK", "Η Λιανική δεν αποστέλλεται, doctype=173"},
      {4, "173", "400001", ""},
      {4, "158", "UNMARK", "Χωρίς αξία, doctype=158"},
      {5, "158", "400001", ""},
      {5, "188", "UNMARK", "Χωρίς αξία, χωρίς ένδειξη διακίνησης, doctype=188"},
      {7, "161", "before", "ForOstrelValue: Unexpected OstrelPost=7"},
  };
  for (const Case& c : cases) {
    job.Prd.OstrelPost = c.post;
    // A recognisable old value shows whether the call wrote Mark: the row for policy 7 expects it
    // to survive.
    job.Mark = "before";
    EXPECT_EQ(Run(WithType(sale, c.type)), 1) << c.post << " " << c.type;
    EXPECT_EQ(job.Mark, c.mark) << c.post << " " << c.type;
    // "UNMARK" is written into Mark too, but it does not count as a mark.
    EXPECT_EQ(marked, std::string(c.mark) == "400001") << c.post << " " << c.type;
    if (*c.logged) {
      EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.logged;
    }
  }
  // Only the documents that went on reached the processor.
  EXPECT_EQ(brindle.Requests().size(), 5u);
}

// With nothing listening on the host, a result of 1 here proves that the outcome was reached
// without a processor.
TEST_F(MarkRequest, DocumentTypeAndCopies) {
  UseHosts("127.0.0.1:" + std::to_string(ClosedPort()));
  std::vector<std::string> noType = sale;
  // Removes "9=161", which leaves the type to the profile. The values name no profile either, so
  // number 0 is looked up.
  noType.erase(noType.begin() + 4);
  EXPECT_EQ(Run(noType), 0);
  EXPECT_NE(log.Text().find("ForOstrelValue: Profile no.0 not found!"), std::string::npos);
  EXPECT_EQ(Run(WithType(sale, "0")), 0);
  EXPECT_NE(log.Text().find("ForOstrelValue: Doctype not set"), std::string::npos);
  EXPECT_EQ(Run(WithType(sale, "9999")), 0);
  EXPECT_NE(log.Text().find("ForOstrelValue: Unknown doctype 9999"), std::string::npos);
  // An empty type takes the profile's: 188 has no value, so policy 4 leaves it unmarked without asking.
  cESPARAM profile;
  // Stored under number 0, the one the first call failed to find.
  profile.EsParastat = 188;
  Env().Conv.ESendProfiles[0] = profile;
  EXPECT_EQ(Run(noType), 1);
  EXPECT_EQ(job.Mark, "UNMARK");

  // A copy is done without a processor; its mark comes from the key table when the key is known.
  WriteWholeFile(root / "PsTemp/J1.pri", "PrinterName=P\r\nProtoEkey=161.\xc1.17\r\n");
  // Removes the "UNMARK" of the previous call. The job's ".pri" now names the original document;
  // its byte C1 is the Greek capital alpha in Windows-1253, so the key is looked up as UTF-8
  // "161.Α.17".
  job.Mark = "";
  // Type 502 is a copy. A key missing from the table is logged, yet the request still counts as
  // done, only without a mark.
  EXPECT_EQ(Run(WithType(sale, "502")), 1);
  EXPECT_FALSE(marked);
  EXPECT_NE(log.Text().find("EDocument key not found in memory: 161.Α.17"), std::string::npos);
  {
    // The block releases the lock before the next Run. A std::mutex is not recursive, so a lookup
    // taking it in this thread while it is held could not go on.
    std::lock_guard<std::mutex> lock(Env().Conv.DocumentKeysLock);
    Env().Conv.DocumentKeys["161.Α.17"] = {"400099", "https://qr/1"};
  }
  EXPECT_EQ(Run(WithType(sale, "502")), 1);
  EXPECT_TRUE(marked);
  EXPECT_EQ(job.Mark, "400099");
  EXPECT_EQ(job.MyUrl, "https://qr/1");
}

// Follows one sale all the way: the key, the XML sent and saved, and the answer, whose lines for
// mark, address, uid and authentication code each land in a job field of their own.
TEST_F(MarkRequest, RequestXmlKeyAndAnswer) {
  Brindle brindle(root.Path(), {"101=0:MARK:400001\r\nURL:https://qr/x\r\nRETUID:U1\r\nAUTHCODE:A1"});
  UseHosts(brindle.Host());
  ASSERT_EQ(Run(sale), 1);
  EXPECT_TRUE(marked);
  EXPECT_EQ(job.Mark, "400001");
  EXPECT_EQ(job.MyUrl, "https://qr/x");
  EXPECT_EQ(job.MyUid, "U1");
  EXPECT_EQ(job.MyAuthCode, "A1");
  // Built from field 1, "KEY" out of the key text, the year of field 5 (202612011030 gives 2026),
  // the type, the series without its "[7]" and the number in field 11.
  EXPECT_EQ(job.Key101, "094014201-KEY-2026-161-Α-17");
  // The ".pri" file is in Windows-1253, so the alpha that takes two bytes in job.Key101 is the
  // single byte C1 there.
  EXPECT_NE(ReadWholeFile(job.PriPath).find("Key101=094014201-KEY-2026-161-\xc1-17\r\n"), std::string::npos);
  const auto requests = brindle.Requests();
  ASSERT_EQ(requests.size(), 1u);  // one host: no connection check
  EXPECT_EQ(requests[0].type, 101);
  EXPECT_EQ(requests[0].body, ReadWholeFile(root / "J1.xml"));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(requests[0].body.c_str()));
  const pugi::xml_node invoice = doc.child("invoice");
  // Field n stands at place n of the semicolon list and absent fields stay empty: after 17 at
  // place 11, ten semicolons lead to 24.80 at place 21. Fields from 45 on are not in the list but
  // get elements of their own, checked below.
  EXPECT_EQ(std::string(invoice.child_value("tax_eline")), "094014201;;ABC12345;;202612011030;;42;;161;Α[7];17;;;;;;;;;;24.80;;");
  EXPECT_EQ(std::string(invoice.child_value("tax_agentid")), "7");
  EXPECT_EQ(std::string(invoice.child_value("tax_key101")), job.Key101);
  EXPECT_EQ(std::string(invoice.child_value("tax_provider")), "0");
  EXPECT_EQ(std::string(invoice.child_value("tax_externalId")), "EXT-1");
  EXPECT_EQ(std::string(invoice.child_value("tax_paymentStr")), "(card)");
  EXPECT_EQ(std::string(invoice.child("issuer").child_value("name")), "ΠΕΛΑΤΗΣ Α.Ε.");
  EXPECT_EQ(std::string(invoice.child("issuer").child("address").child_value("postalCode")), "10431");
  EXPECT_FALSE(invoice.child("issuer").child("country"));
  // This element appears only when the request grew out of a prepared XML, as the test of prepared
  // XML shows.
  EXPECT_FALSE(invoice.child("tax_preproc_da"));
  EXPECT_EQ(job.ProviderUrl, "");  // no provider
}

// Status 0 ends the request, 1 leads to polling with 102, and 2, 3 and other codes are errors. A
// final 0 without a mark keeps nothing for later, while running out of time or an error does keep
// the XML. With status 2 through the provider a mark in the text is still taken, and the XML is
// kept all the same.
TEST_F(MarkRequest, AnswerCodes) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    bool provider;
    int result;
    const char* mark;
    const char* message;  // MarkMsg afterwards
    bool delayed;
  };
  const cCONVTABLES& t = Env().Conv;
  const Case cases[] = {
      {"answer without a mark", {"101=0:nothing here"}, false, 0, "", "", false},
      {"not sent yet, then marked", {"101=1:", "102=1:", "102=0:MARK:400002"}, false, 1, "400002", "", false},
      {"not sent within the mark wait", {"101=1:", "102=1:"}, false, 0, "", "", true},
      {"sending error", {"101=2:failed"}, false, 0, "", t.NoMarkText.c_str(), true},
      {"provider error through the provider", {"101=3:bad url"}, true, 0, "", t.SendFailText2.c_str(), true},
      {"provider error while polling", {"101=1:", "102=3:bad url"}, true, 0, "", t.SendFailText2.c_str(), true},
      {"sending error with the provider's mark", {"101=2:MARK:400003"}, true, 1, "400003", "", true},
      {"sending error through the provider", {"101=2:x"}, true, 0, "", t.SendFailText1.c_str(), true},
      {"other code while polling", {"101=1:", "102=100133:key not found"}, false, 0, "", t.NoMarkText.c_str(), true},
  };
  for (const Case& c : cases) {
    // A new peer for each case, so no scripted answer of the case before is left over.
    Brindle brindle(root.Path(), c.answers);
    UseHosts(brindle.Host());
    job.Prd.MyUseProviXondr = c.provider;
    job.Mark = job.MarkMsg = "";
    // Removes the delay file of the case before, which has the same name and would pass for a new
    // one.
    std::filesystem::remove_all(root / "userdata");
    EXPECT_EQ(Run(sale), c.result) << c.name;
    EXPECT_EQ(marked, c.result == 1) << c.name;
    EXPECT_EQ(job.Mark, c.mark) << c.name;
    EXPECT_EQ(job.MarkMsg, c.message) << c.name;
    EXPECT_EQ(!Delayed().empty(), c.delayed) << c.name;
    EXPECT_EQ(job.ProviderUrl, c.provider ? "https://provider.example/api" : "") << c.name;
    // Emptied by hand because a case without the provider expects to find it empty afterwards.
    job.ProviderUrl.clear();
    // A poll carries just the document key; the XML travels only with request 101.
    for (const sREQUEST& r : brindle.Requests()) {
      if (r.type == 102) {
        EXPECT_EQ(r.body, job.Key101) << c.name;
      }
    }
  }
  EXPECT_NE(log.Text().find("ret(0), rets=nothing here"), std::string::npos);
  EXPECT_NE(log.Text().find("Get MARK error 100133 key not found"), std::string::npos);
}

TEST_F(MarkRequest, UnreachableProcessors) {
  // A single host that cannot be reached: a connection error, answered like a sending error.
  UseHosts("127.0.0.1:" + std::to_string(ClosedPort()));
  // With the provider in use a failed sending gives SendFailText1, which tells it from the general
  // NoMarkText.
  job.Prd.MyUseProviXondr = true;
  EXPECT_EQ(Run(sale), 0);
  EXPECT_EQ(job.MarkMsg, Env().Conv.SendFailText1);
  EXPECT_NE(log.Text().find("Get MARK error 2001"), std::string::npos);
  EXPECT_NE(Delayed().find("<tax_key101>"), std::string::npos);

  // A host that takes the request but never answers is asked again for the mark wait.
  {
    // The script answers only the connection check, so a submission gets no reply.
    Brindle silent(root.Path(), {"100=0:OK"});
    UseHosts(silent.Host());
    std::filesystem::remove_all(root / "userdata");
    job.MarkMsg.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(sale), 0);
    // Slightly less than the one-second mark wait, to leave room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // More than two requests show that the submission was repeated and not just waited for.
    EXPECT_GT(silent.Requests().size(), 2u);
    EXPECT_EQ(job.MarkMsg, Env().Conv.SendFailText1);
    EXPECT_NE(log.Text().find("Failed to get MARK from " + silent.Host() + ", error -"), std::string::npos);
    EXPECT_FALSE(Delayed().empty());
  }
  job.Prd.MyUseProviXondr = false;

  // Several hosts: only one that answers the connection check is used, wherever the turn starts.
  Brindle second(root.Path(), {"100=0: OK ", "101=0:MARK:400004"});
  // The two check answers mark the boundary: " OK " with blanks around it is accepted, while "NOT
  // OK" is refused although it contains the word.
  Brindle wrong(root.Path(), {"100=0:NOT OK"});
  UseHosts("127.0.0.1:" + std::to_string(ClosedPort()) + ";" + second.Host() + ";" + wrong.Host());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Run(sale), 1);
    EXPECT_EQ(job.Mark, "400004");
  }
  const auto requests = second.Requests();
  // Counts submissions only, because the same log also holds the connection checks. One per run is
  // expected.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const sREQUEST& r) { return r.type == 101; }), 3);

  // None answers.
  std::filesystem::remove_all(root / "userdata");
  UseHosts("127.0.0.1:" + std::to_string(ClosedPort()) + ";" + wrong.Host());
  EXPECT_EQ(Run(sale), 0);
  EXPECT_NE(log.Text().find("No good Brindle found!"), std::string::npos);
  EXPECT_NE(log.Text().find("CheckTcpConnection: answer=NOT OK"), std::string::npos);
  EXPECT_NE(log.Text().find("CheckTcpConnection: ret=2001"), std::string::npos);
  EXPECT_FALSE(Delayed().empty());
}

// Two unreachable hosts make every run end at the delay file, whose name is built from field 3 of
// the print data.
TEST_F(MarkRequest, DelayFileNameFromPrintData) {
  UseHosts("127.0.0.1:" + std::to_string(ClosedPort()) + ";127.0.0.1:" + std::to_string(ClosedPort()));
  std::vector<std::string> hostile = sale;
  hostile[1] = "3=../../escaped";
  EXPECT_EQ(Run(hostile), 0);
  // Where the name would lead if it were used: from userdata/mydelay the two ".." steps end in the
  // root.
  EXPECT_FALSE(std::filesystem::exists(root / "escaped-00000042.xml"));
  // The name is refused before the folder is made.
  EXPECT_FALSE(std::filesystem::exists(root / "userdata/mydelay"));
  EXPECT_NE(log.Text().find("SaveToMyDelay() error: no usable name from the device serial \"../../escaped\""),
            std::string::npos);

  EXPECT_FALSE(SaveToMyDelay("a/b", "<x/>"));
  EXPECT_FALSE(SaveToMyDelay("", "<x/>"));
  EXPECT_TRUE(SaveToMyDelay("Dev_1-00000042", "<x/>"));
  EXPECT_EQ(ReadWholeFile(root / "userdata/mydelay/Dev_1-00000042.xml"), "<x/>");
  EXPECT_TRUE(SaveToMyDelay("Dev_1-00000042", "<y/>"));  // replaced
  EXPECT_EQ(ReadWholeFile(root / "userdata/mydelay/Dev_1-00000042.xml"), "<y/>");
}

// The root element of the request tells where it came from: "doc" is the job's ".xma", "sale" the
// outside command, and "invoice" a request begun from nothing.
TEST_F(MarkRequest, PreparedXmlFromTheJobOrAnOutsideSource) {
  Brindle brindle(root.Path(), {"101=0:MARK:400005"});
  UseHosts(brindle.Host());
  // A retail document takes the job's prepared XML and keeps what it holds.
  WriteWholeFile(root / "PsTemp/J1_i.xma", "<?xml version=\"1.0\"?><doc><lines><l>1</l></lines><tax_agentid>0</tax_agentid></doc>");
  ASSERT_EQ(Run(WithType(sale, "173")), 1);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(brindle.Requests().back().body.c_str()));
  EXPECT_EQ(std::string(doc.child("doc").child("lines").child_value("l")), "1");
  EXPECT_EQ(std::string(doc.child("doc").child_value("tax_preproc_da")), "1");
  // The prepared file says 0; the job's own agent number replaces it, while the lines around it
  // are kept.
  EXPECT_EQ(std::string(doc.child("doc").child_value("tax_agentid")), "7");
  EXPECT_NE(log.Text().find("Read XMA ret: "), std::string::npos);

  // A broken one is logged and the request starts anew.
  WriteWholeFile(root / "PsTemp/J1_i.xma", "<doc>");
  // An unreadable prepared file does not stop the document: it is still sent and marked.
  ASSERT_EQ(Run(WithType(sale, "173")), 1);
  ASSERT_TRUE(doc.load_string(brindle.Requests().back().body.c_str()));
  EXPECT_TRUE(doc.child("invoice"));
  EXPECT_NE(log.Text().find("ForOstrelValue: Failed to load XML: <doc>"), std::string::npos);

  // An outside command delivers it, with the cashier.
  WriteWholeFile(root / "producer.sh", "printf '<sale><tamias>Μαρία</tamias></sale>'\n");
  // The value is run as a command and its output is the XML. The broken ".xma" is still in the
  // folder, so this also shows that the outside source goes first.
  job.Prd.BrindleUnc = "sh " + (root / "producer.sh");
  ASSERT_EQ(Run(WithType(sale, "173")), 1);
  EXPECT_EQ(job.Tamias, "Μαρία");
  EXPECT_NE(ReadWholeFile(job.PriPath).find("Tamias="), std::string::npos);
  ASSERT_TRUE(doc.load_string(brindle.Requests().back().body.c_str()));
  EXPECT_EQ(std::string(doc.child("sale").child_value("tax_preproc_da")), "1");

  // "NULL" names no source; a wholesale document without the provider never looks for one.
  job.Prd.BrindleUnc = "null whatever";
  // "NULL" is recognised in lower case and with text after it.
  ASSERT_EQ(Run(WithType(sale, "173")), 1);
  ASSERT_TRUE(doc.load_string(brindle.Requests().back().body.c_str()));
  EXPECT_TRUE(doc.child("invoice"));
}

// The processor program itself, on a port of its own in the test's root: the connection check and a
// submission go through the same request codec. A fresh installation takes no online submissions, so the
// answer is an error status and the request is kept for later.
TEST_F(MarkRequest, RealProcessorProgram) {
  const std::string program = QB_BINARY_DIR "/processor/brindle";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "no processor program in this build";
  const int port = ClosedPort();
  std::filesystem::create_directories(root / "etc/Corvantis/Quenbrook");
  char portValue[16];
  // A dword in a registry file is written as eight hex digits: port 20104 would be 00004e88.
  std::snprintf(portValue, sizeof portValue, "%08x", port);
  WriteWholeFile(root / "etc/Corvantis/Quenbrook/machine.reg",
                 "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n\"SyncOsTime\"=dword:00000000\r\n"
                 "\"ListenPort\"=dword:" + std::string(portValue) + "\r\n\r\n");
  platform::SpawnRequest request;
  request.argv = {program};
  request.capture = false;
  platform::ChildProcess brindle;  // killed and reaped when the test ends
  ASSERT_TRUE(brindle.Start(request, nullptr));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The program needs time to start listening, so the check is repeated every 100 ms for up to 30
  // seconds. The assertion after the loop turns a timeout into a failure that shows the log.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!CheckTcpConnection(host) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(CheckTcpConnection(host)) << log.Text();

  UseHosts(host);
  EXPECT_EQ(Run(sale), 0);
  EXPECT_FALSE(marked);
  // 1001 is none of the statuses 0 to 3, so it is handled as a general error: NoMarkText for the
  // user and the XML kept, with its key already in it.
  EXPECT_NE(log.Text().find("Get MARK error 1001"), std::string::npos) << log.Text();
  EXPECT_EQ(job.MarkMsg, Env().Conv.NoMarkText);
  EXPECT_NE(Delayed().find("<tax_key101>094014201-KEY-2026-161-Α-17</tax_key101>"), std::string::npos);
}
