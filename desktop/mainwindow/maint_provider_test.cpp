// Provider records from the main window against the provider stand-in, on both back ends: the channel's
// address, the re-post of stored JSON in id order, and the PDF upload with its refusals before the file is
// asked for.
#include "desktop/mainwindow/maint_provider.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/mainwindow/maint_test_support.h"
#include "transmission/provider_test_peer.h"

using namespace provider_test;

namespace {

class MaintProviderTest : public ProviderTest, public ::testing::WithParamInterface<eDBBACKEND> {
 protected:
  eDBBACKEND BackEnd() const override { return GetParam(); }
  void SetUp() override {
    ::setenv("QB_PEER_RULES", "off", 1);  // the stored JSON texts are skeletons: the reposting is tried
    // The variable is set before the base SetUp and removed after the base TearDown, so it covers
    // everything the base fixture does.
    ProviderTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before the rest goes on.
    if (IsSkipped()) return;
    MyGlobal.ParochosUrl = Base() + "/acct";
    MyGlobal.ParochosDevUrl = Base() + "/acct";
    Credentials(1);
  }
  void TearDown() override {
    // MyGlobal outlives the test, so the addresses are emptied to keep them from reaching the next
    // one.
    MyGlobal.ParochosUrl.clear();
    MyGlobal.ParochosDevUrl.clear();
    ProviderTest::TearDown();
    ::unsetenv("QB_PEER_RULES");
  }
  void Credentials(int agentId) {
    cSQLITE3 w("cred", conn, true);
    w.prepare("UPDATE myagent SET MYPROVID=:E, MYPROVSUBK=:K, MYPASSWD=:P WHERE AGENTID=:A");
    w.bind(":E", kEmail);
    w.bind(":K", kKey);
    w.bind(":P", kPassword);
    w.bind(":A", agentId);
    w.stepDo();
  }
  // There is no WHERE, so the channel changes for all companies at once.
  void Channel(int channel) { Scalar("UPDATE myagent SET OSTRELDEV=" + std::to_string(channel)); }
  // An unmarked provider record with the JSON of its first post.
  int Stored(const std::string& id) {
    // The Greek word in the JSON lets a test notice if the text is converted on its way out.
    const int rid = AddRecord(1, 1);
    Set(rid, "TAXORIG", 2);
    Set(rid, "JSONTOSEND", "{\"externalSystemId\":\"" + id + "\",\"invoice\":{\"x\":\"Δοκιμή\"}}");
    return rid;
  }
};

TEST_P(MaintProviderTest, ChannelToAddressTable) {
  // The two addresses differ here, unlike in SetUp, so that a mix-up of the production and test
  // channels shows.
  MyGlobal.ParochosUrl = "https://prod.test/api";
  MyGlobal.ParochosDevUrl = "https://dev.test/api";
  const struct {
    int channel;
    const char* url;  // nullptr: refused
  } cases[] = {{0, "https://prod.test/api"}, {1, "https://dev.test/api"}, {2, "https://prod.test/api"},
               {3, "https://dev.test/api"},  {4, "https://prod.test/api"}, {5, "https://dev.test/api"},
               {6, nullptr},                 {7, nullptr},                 {-1, nullptr}};
  for (const auto& c : cases) {
    const std::optional<std::string> url = ProviderUrlForChannel(c.channel);
    // A missing address becomes "none" and fails the comparison, where reading an empty optional
    // directly would not be allowed.
    if (c.url) EXPECT_EQ(url.value_or("none"), c.url) << c.channel;
    else EXPECT_FALSE(url) << c.channel;
  }
}

TEST_P(MaintProviderTest, RepostsStoredJsonOfUnmarkedProviderRecordsInIdOrder) {
  // Each of the three records between first and second breaks one condition only: it has a mark,
  // is not a provider record, or has an empty JSON.
  const int first = Stored("doc-a");
  const int marked = Stored("doc-m");
  Set(marked, "MARK", "400000000000001");
  const int direct = Stored("doc-d");
  Set(direct, "TAXORIG", 0);
  const int noJson = Stored("doc-n");
  Set(noJson, "JSONTOSEND", std::string());
  const int second = Stored("doc-b");

  const int sends = CountOf(Counts(), "send");
  // The ids go in with the highest first, so the order of posting cannot come from the order of
  // the list.
  EXPECT_EQ(DoDirectPostProvider(*db, {second, noJson, direct, marked, first}), 2);
  EXPECT_EQ(CountOf(Counts(), "send") - sends, 2);
  // The JSON goes out as stored, the higher id last.
  const std::string last = Control("/control/last?path=send", "", false);
  // The body starts after the first blank line of the recorded request; the 2 skips the two line
  // breaks themselves. Finding doc-b as the last request shows that the higher id went second.
  EXPECT_EQ(last.substr(last.find("\n\n") + 2), "{\"externalSystemId\":\"doc-b\",\"invoice\":{\"x\":\"Δοκιμή\"}}");
  EXPECT_FALSE(Get(first, "MARK").empty());
  EXPECT_FALSE(Get(second, "MARK").empty());
  EXPECT_TRUE(IsNull(direct, "MARK"));
  EXPECT_TRUE(IsNull(noJson, "MARK"));
  EXPECT_EQ(Log().find(kSecretMark), std::string::npos);

  // Nothing qualifies: the box says why of each record. One sent without an answer waits for its settling,
  // whatever its channel: it may be at the platform.
  const int aside = Stored("doc-s");
  // Apart from these two values the record would qualify: it has provider JSON and no mark. Only
  // the set-aside condition keeps it from being posted.
  Set(aside, "RETVAL", 102);
  Set(aside, "RETDATA", std::string("tried, no answer"));
  boxes.clear();
  const int before = CountOf(Counts(), "send");
  EXPECT_EQ(DoDirectPostProvider(*db, {first, direct, noJson, aside}), 0);
  EXPECT_EQ(CountOf(Counts(), "send"), before);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Δεν υπάρχουν κατάλληλες εγγραφές!\nΕγγραφή " + std::to_string(first) + ": έχει ήδη ΜΑΡΚ " +
                          Get(first, "MARK") + ".\nΕγγραφή " + std::to_string(direct) +
                          ": δεν στέλνεται μέσω παρόχου· στέλνεται με «Αποστολή».\nΕγγραφή " + std::to_string(noJson) +
                          ": δεν έχει σταλεί ακόμη στον πάροχο· στέλνεται με «Αποστολή».\nΕγγραφή " +
                          std::to_string(aside) +
                          ": στάλθηκε χωρίς να ληφθεί απάντηση και μπορεί να είναι ήδη στην πλατφόρμα· δεν στέλνεται "
                          "ξανά πριν τακτοποιηθεί. Αναζητήστε την στην πλατφόρμα και γράψτε το ΜΑΡΚ της με «Καταχώριση "
                          "ΜΑΡΚ πλατφόρμας», ή, αν δεν είναι εκεί, βάλτε την ξανά σε αποστολή (R).");
  EXPECT_TRUE(IsNull(aside, "MARK"));
}

TEST_P(MaintProviderTest, RepostRefusesBadChannelAddressOrCredentials) {
  const int rid = Stored("doc-c");
  const int sends = CountOf(Counts(), "send");
  // The credentials are still good here, which matters because they are checked before the
  // channel.
  Channel(7);
  EXPECT_EQ(DoDirectPostProvider(*db, {rid}), 0);
  EXPECT_TRUE(Shown("TForm1::DoDirectPostProvider: Άγνωστη τιμή OSTRELDEV=7"));
  Channel(5);
  // Channel 5 is known, so the refusal now comes from the empty address and not from the number.
  MyGlobal.ParochosDevUrl.clear();
  EXPECT_EQ(DoDirectPostProvider(*db, {rid}), 0);
  EXPECT_TRUE(Shown("TForm1::DoDirectPostProvider: Δεν έχει οριστεί το URL του παρόχου"));
  // The address is still empty at this point, yet the warning is about the credentials, which
  // shows that they are judged first. Blanks only count as no password.
  Scalar("UPDATE myagent SET MYPASSWD='  '");
  EXPECT_EQ(DoDirectPostProvider(*db, {rid}), 0);
  EXPECT_TRUE(Shown("Λείπουν τα διαπιστευτήρια του παρόχου!"));
  EXPECT_EQ(CountOf(Counts(), "send"), sends);
  EXPECT_TRUE(IsNull(rid, "MARK"));
}

TEST_P(MaintProviderTest, UploadRefusesBeforeTheFileIsAskedFor) {
  const std::string pdf = *root / "inv.pdf";
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4\n%%EOF\n";
  // Counts how often the file was asked for; the refusals below must leave it at 0.
  int asked = 0;
  const auto choose = [&](std::string& path) {
    ++asked;
    path = pdf;
    return true;
  };
  const int unmarked = Stored("doc-u");
  Set(unmarked, "RETDATA", "{\"externalSystemId\":\"doc-u\"}");
  // TAXORIG is not set to 2 here, so the record passes the mark check and fails on the next one.
  const int direct = AddRecord(1, 1);
  Set(direct, "MARK", "400000000000002");
  const int badAnswer = Stored("doc-x");
  Set(badAnswer, "MARK", "400000000000003");
  Set(badAnswer, "RETDATA", "not json");
  const struct {
    int rid;
    // Each row gets one check further than the one before: not found, no mark, not a provider
    // record, unreadable answer.
    const char* warning;
  } refusals[] = {{424242, "Η εγγραφή 424242 δεν βρέθηκε!"},
                  {unmarked, "Η εγγραφή δεν έχει ΜΑΡΚ!"},
                  {direct, "Επιτρέπονται μόνο εγγραφές παρόχου!"},
                  {badAnswer, "Could not read JSON!"}};
  for (const auto& r : refusals) {
    boxes.clear();
    EXPECT_FALSE(UploadPdf(*db, r.rid, choose));
    EXPECT_TRUE(Shown(r.warning)) << r.warning << ": " << (boxes.empty() ? "" : boxes.back());
  }
  EXPECT_EQ(asked, 0);

  const int accepted = Stored("doc-p");
  Set(accepted, "MARK", "400000000000004");
  Set(accepted, "RETDATA", "{\"status\":1,\"externalSystemId\":\"doc-p\"}");
  // The channel is judged once the file is chosen; a cancelled dialog ends quietly.
  Channel(7);
  boxes.clear();
  // With channel 7 still set, a cancelled dialog must bring no warning, so the channel cannot have
  // been judged before the file.
  EXPECT_FALSE(UploadPdf(*db, accepted, [](std::string&) { return false; }));
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(UploadPdf(*db, accepted, choose));
  EXPECT_TRUE(Shown("TForm1::ActionUploadPdfExecute: Άγνωστη τιμή OSTRELDEV=7"));
  // Only choose counts its calls; the cancelling callback above does not, so one call is right.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(IsNull(accepted, "RETUPLOAD"));

  Channel(4);
  boxes.clear();
  EXPECT_TRUE(UploadPdf(*db, accepted, choose)) << (boxes.empty() ? "" : boxes.back());
  EXPECT_NE(Get(accepted, "RETUPLOAD").find("\"externalSystemId\":\"doc-p\""), std::string::npos);
  const std::string request = Control("/control/last?path=upload", "", false);
  // The request carries the bare file name, without the folder the file was read from.
  EXPECT_NE(request.find("\"fileName\":\"inv.pdf\""), std::string::npos) << request;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MaintProviderTest, kBothBackEnds, BackEndName);

}  // namespace
