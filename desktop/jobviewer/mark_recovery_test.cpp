/*
 * Runs the three repairs against a copy of the captured job, with a separate peer process on the
 * local machine playing the processor. Each test scripts the peer's answers by request type, calls
 * one repair and then checks the returned text, the files on disk and, in some tests, the requests
 * the peer logged. The address and the wait time live in the shared environment, so the fixture
 * saves them before a test and puts them back after it.
 */
#include "desktop/jobviewer/mark_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecoveryBase = "ABC1234567826121200420017";
// The digit before the first colon is the result code, and the labelled lines after it are the
// reply text.
constexpr const char* kAnswer = "0:MARK:400001234567890\nURL:https://q.example/x\nRETUID:UID9\nAUTHCODE:AC7\n";

// The captured job copied into a temporary folder and a processor stand-in as the viewer's address.
class JobRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    // Env() is shared by the whole process, so a changed address or wait would carry over into
    // later tests.
    oldHosts_ = Env().HostPorts;
    oldWait_ = Env().ViewerWait;
    for (const auto& entry : fs::directory_iterator(std::string(QB_TESTDATA_DIR) + "/printjobs/captured"))
      fs::copy_file(entry.path(), root_ / entry.path().filename().string());
    pri_ = root_ / (std::string(kRecoveryBase) + "_i.pri");
    xml_ = root_ / (std::string(kRecoveryBase) + "_m.xml");
  }
  void TearDown() override {
    Env().HostPorts = oldHosts_;
    Env().ViewerWait = oldWait_;
  }
  // Each entry is "type=answer". Calling this again replaces the running peer and points the
  // environment at the new port, which lets one test go through several scripts.
  void Processor(const std::vector<std::string>& answers) {
    std::vector<std::string> args = {"--log", root_ / "requests"};
    args.insert(args.end(), answers.begin(), answers.end());
    peer_ = std::make_unique<PeerProcess>("brindle_peer", args);
    ASSERT_GT(peer_->Port(), 0);
    Env().HostPorts = "127.0.0.1:" + std::to_string(peer_->Port());
  }
  // The file is in the Greek code page and the expected texts are UTF-8, so it is converted before
  // comparing.
  std::string Pri() const { return CodePageToUtf8(ReadWholeFile(pri_), kCpWindowsGreek); }
  std::string Requests() const { return ReadWholeFile(root_ / "requests"); }

  TempRoot root_;
  std::string oldHosts_;
  int oldWait_ = 0;
  std::string pri_, xml_;
  std::unique_ptr<PeerProcess> peer_;
};

TEST_F(JobRepair, RecoveryWritesTheResultsAndDropsMarkMsg) {
  Processor({std::string("102=") + kAnswer});
  EXPECT_EQ(RecoverMark(pri_), "Η ανάκτηση ολοκληρώθηκε!\r\nΠρέπει να επαναλάβετε το ερώτημα πληροφοριών.");
  const std::string text = Pri();
  // The last two lines are not results: they show that lines the repair does not know survive the
  // rewrite.
  for (const char* line : {"Mark=400001234567890\r\n", "MyUrl=https://q.example/x\r\n", "MyUid=UID9\r\n",
                           "MyAuthCode=AC7\r\n", "PrinterName=epson τιμολόγια\r\n", "Custom=kept by the spooler\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("MarkMsg"), std::string::npos);
  // The log holds the request type, the body's length in bytes and the body, which for request 102
  // is the key alone.
  EXPECT_EQ(Requests(), "102 " + std::to_string(std::string("094014201-KEY-2026-161-Α-17").size()) +
                            "\n094014201-KEY-2026-161-Α-17\n");
  // The Mark written by the first run is what stops the second.
  EXPECT_EQ(RecoverMark(pri_), "Υπάρχει ήδη ΜΑΡΚ!");
}

TEST_F(JobRepair, RecoveryRefusals) {
  Processor({"102=1"});
  const std::string before = Pri();
  EXPECT_EQ(RecoverMark(pri_), "Σφάλμα απάντησης 1") << "not sent yet";
  EXPECT_EQ(Pri(), before);
  EXPECT_EQ(RecoverMark(""), "Κενό αρχείο .PRI, δεν γίνεται να συνεχιστεί!");
  // The blank Mark passes the first check, so the refusal that follows comes from the missing
  // Key101.
  WriteWholeFile(pri_, "Mark=   \r\n");
  EXPECT_EQ(RecoverMark(pri_), "Κενό κλειδί 101, δεν γίνεται να συνεχιστεί!") << "a blank MARK is no MARK";
}

TEST_F(JobRepair, ResendWaitsThroughStatusOneAndAnAnswerWithoutUrlRemovesIt) {
  WriteWholeFile(pri_, ReadWholeFile(pri_) + "MyUrl=old\r\n");
  // The resend gets 1, the first poll gets 1 again and the second poll brings the results, here
  // without a URL line.
  Processor({"101=1", "102=1", "102=0:MARK:4000099\nRETUID:U2\n"});
  EXPECT_EQ(ResendJob(pri_, std::nullopt), "Η ανάκτηση ολοκληρώθηκε!\r\nΠρέπει να επαναλάβετε το ερώτημα πληροφοριών.");
  const std::string text = Pri();
  EXPECT_NE(text.find("Mark=4000099\r\n"), std::string::npos);
  EXPECT_EQ(text.find("MyUrl="), std::string::npos);
  const std::string requests = Requests();
  EXPECT_EQ(requests.rfind("101 ", 0), 0u) << "the XML goes first";
  EXPECT_NE(requests.find("<tax_eline>"), std::string::npos);
  EXPECT_NE(requests.find("\n102 "), std::string::npos);
}

TEST_F(JobRepair, ResendTimesOut) {
  // One second in place of the default 30 keeps the test short.
  Env().ViewerWait = 1;
  Processor({"101=1", "102=1"});
  EXPECT_EQ(ResendJob(pri_, std::nullopt), "Λήξη χρόνου αναμονής!");
}

TEST_F(JobRepair, NewSeriesChangesKeyAndXmlTogether) {
  // Request 101 brings the results at once, so no polling takes place.
  Processor({std::string("101=") + kAnswer});
  EXPECT_EQ(ResendJob(pri_, "Β"), "Η ανάκτηση ολοκληρώθηκε!\r\nΠρέπει να επαναλάβετε το ερώτημα πληροφοριών.");
  EXPECT_NE(Pri().find("Key101=094014201-KEY-2026-161-Β-17\r\n"), std::string::npos);
  EXPECT_NE(Pri().find("Mark=400001234567890\r\n"), std::string::npos);
  const std::string xml = ReadWholeFile(xml_);
  EXPECT_NE(xml.find("<tax_key101>094014201-KEY-2026-161-Β-17</tax_key101>"), std::string::npos);
  EXPECT_NE(xml.find(";0042;173#Α1$Π;Β;17;"), std::string::npos) << "tenth field";
}

TEST_F(JobRepair, NewSeriesFailuresLeaveBothFilesAsTheyWere) {
  const std::string pri = ReadWholeFile(pri_), xml = ReadWholeFile(xml_);
  // The first two cases fail after both files were rewritten and so test the rollback; the other
  // three are refused before anything is written.
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    std::string priText, xmlText;
    std::string want;
  } cases[] = {
      {"the processor refuses", {"101=7"}, pri, xml, "Σφάλμα απάντησης 7"},
      {"no processor answer", {}, pri, xml, "Σφάλμα απάντησης -8"},
      {"a key of five parts", {"101=0"}, "Key101=A-B-C-D-E\r\n", xml, "Λάθος κλειδί 101: A-B-C-D-E"},
      {"an e-line of nine fields", {"101=0"}, pri, "<tax><tax_eline>1;2;3;4;5;6;7;8;9</tax_eline></tax>",
       "Λείπουν πεδία από το 'tax_eline'!"},
      {"broken XML", {"101=0"}, pri, "<tax><tax_eline>", ""},
  };
  for (const Case& c : cases) {
    // Both files are written afresh for each case, so none depends on what the one before it left
    // behind.
    WriteWholeFile(pri_, c.priText);
    WriteWholeFile(xml_, c.xmlText);
    Processor(c.answers);
    const std::string got = ResendJob(pri_, "Β");
    // The text for broken XML is the parser's own wording, so that case only asks for some
    // message.
    if (!c.want.empty()) EXPECT_EQ(got, c.want) << c.what;
    else EXPECT_FALSE(got.empty()) << c.what;
    EXPECT_EQ(ReadWholeFile(pri_), c.priText) << c.what;
    EXPECT_EQ(ReadWholeFile(xml_), c.xmlText) << c.what;
  }
}

TEST_F(JobRepair, ClearMarkMsgKeepsOtherLines) {
  const std::string before = Pri();
  EXPECT_EQ(ClearMarkMsg(pri_), "Η εκκαθάριση ολοκληρώθηκε!\r\nΠρέπει να επαναλάβετε το ερώτημα πληροφοριών.");
  std::string expected = before;
  const std::size_t at = expected.find("MarkMsg=");
  // Takes out the whole line with its two-byte break, so the comparison also proves that nothing
  // else moved.
  expected.erase(at, expected.find("\r\n", at) + 2 - at);
  EXPECT_EQ(Pri(), expected);
}

}  // namespace
