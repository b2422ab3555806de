// The companies tab without a screen: rows to companies with their checks, the save in one transaction,
// the spooler settings file, loading for a user and deleting.
#include "desktop/prefs/pref_agents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <pugixml.hpp>

#include "desktop/desktop_test_support.h"
#include "foundation/system_helpers.h"
#include "tests/support/records_db.h"

namespace {

// Builds a row that passes the checks when given a nine-character VAT number. Cells not set here,
// such as the keys and passwords, stay empty. With the default devices, two rows that share a VAT
// number count as the same company.
tAGENTROW Row(const std::string& id, const std::string& cafm, const std::string& devices = "ALL") {
  tAGENTROW r;
  r[kAgId] = id;
  r[kAgCafm] = cafm;
  r[kAgName] = "Company " + cafm;
  r[kAgUsers] = "anna";
  r[kAgDevices] = devices;
  r[kAgProfile] = "1";
  r[kAgVatClass] = "O/K";
  r[kAgChannel] = "Δοκιμαστικός";
  return r;
}

class PrefAgentsTest : public RecordsDbTest {
 protected:
  int Agents() { return Count("SELECT COUNT(*) FROM myagent"); }
};

// The save on either back end of the records database.
class PrefAgentsBackEndsTest : public PrefAgentsTest, public ::testing::WithParamInterface<eDBBACKEND> {
 protected:
  // Sends the parameter to the fixture, so a TEST_P body runs against each back end, while the
  // TEST_F cases use the fixture's default.
  eDBBACKEND BackEnd() const override { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(BothBackEnds, PrefAgentsBackEndsTest, kBothBackEnds, BackEndName);

TEST_P(PrefAgentsBackEndsTest, EmptyIdBecomesOneAndRepeatsAreRefused) {
  std::vector<tAGENTROW> rows = {Row("", "094019245")};
  ASSERT_TRUE(SaveAgents(rows));
  EXPECT_EQ(rows[0][kAgId], "1");
  EXPECT_EQ(Scalar("SELECT CAFM FROM myagent WHERE AGENTID=1"), "094019245");

  // The VAT numbers differ, so the clash comes from the ids alone: "0" is turned into 1 before the
  // comparison.
  rows = {Row("1", "111111111"), Row("0", "222222222")};
  EXPECT_FALSE(SaveAgents(rows));
  // The boxes are not cleared between the two saves, so a single box also shows that the first
  // save gave no warning.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Ο ίδιος κωδικός σε περισσότερες εταιρίες: 1");
  EXPECT_EQ(Scalar("SELECT CAFM FROM myagent WHERE AGENTID=1"), "094019245");
}

// Both rows have the same VAT number but the ids 5 and 6, which leaves the device sets to decide.
// Order does not matter because the devices are held in a set; spelling and number of devices do.
TEST_F(PrefAgentsTest, DuplicateRule) {
  struct sCASE {
    const char* devicesA;
    const char* devicesB;
    bool duplicate;
  };
  const sCASE cases[] = {
      {"A1;B2", "B2;A1", true},
      {"A1;B2", "A1;B3", false},
      {"A1;B2", "a1;B2", false},  // a serial spelled in another case is another device
      {"A1", "A1;B2", false},
      {"ALL", "ALL", true},
  };
  for (const sCASE& c : cases) {
    SCOPED_TRACE(std::string(c.devicesA) + " / " + c.devicesB);
    std::vector<tAGENTROW> rows = {Row("5", "094019245", c.devicesA), Row("6", "094019245", c.devicesB)};
    std::vector<cMYAGENT> agents;
    std::vector<std::string> passwords;
    boxes.clear();
    EXPECT_EQ(CollectAgents(rows, agents, passwords), !c.duplicate);
    if (c.duplicate) {
      // The later row is named, since a company is compared with those collected before it.
      EXPECT_EQ(boxes.at(0), "Ο ίδιος κωδικός σε περισσότερες εταιρίες: 6");
    }
  }
}

// Eight and ten characters lie on either side of the required nine. The first row is valid in both
// rounds, so a table that stays empty proves that the rows are checked before the first one is
// written.
TEST_F(PrefAgentsTest, BadVatNumberStopsBeforeAnythingIsWritten) {
  for (const char* cafm : {"12345678", "1234567890"}) {
    boxes.clear();
    std::vector<tAGENTROW> rows = {Row("1", "094019245"), Row("2", cafm)};
    EXPECT_FALSE(SaveAgents(rows));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::string("Ακατάλληλο ΑΦΜ: ") + cafm);
    EXPECT_EQ(Agents(), 0);
  }
  // A row without a VAT number is passed over without a word.
  boxes.clear();
  // The two blanks are trimmed to an empty VAT number, which skips the row before the length check
  // could refuse it.
  std::vector<tAGENTROW> rows = {Row("1", "094019245"), Row("2", "  ")};
  EXPECT_TRUE(SaveAgents(rows));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Agents(), 1);
}

TEST_P(PrefAgentsBackEndsTest, CellsAreStoredAsTheGridMeansThem) {
  // The blanks around id and VAT number must go, and the four devices must shrink to two: B1 is
  // repeated, and "A1 X" differs from "a1 x" only in case, so the first spelling is kept.
  tAGENTROW r = Row(" 3 ", " 094019245 ", "  B1;a1 x;B1;A1 X ");
  // Only the number in front is stored, as 4; the empty cell on the next line is stored as 0.
  r[kAgProfile] = "4 Λιανική";
  r[kAgProfExp] = "";
  r[kAgVatClass] = "K/K";
  r[kAgChannel] = "Πάροχος/ δοκιμαστικός";
  r[kAgSaltmere] = "NAI";
  r[kAgProvPassword] = " pw-secret ";
  r[kAgAccountPassword] = "acct";
  std::vector<tAGENTROW> rows = {r};
  ASSERT_TRUE(SaveAgents(rows));
  EXPECT_EQ(Scalar("SELECT EAFDSS FROM myagent WHERE AGENTID=3"), "a1 x;B1");
  EXPECT_EQ(Scalar("SELECT PROFILEID FROM myagent WHERE AGENTID=3"), "4");
  EXPECT_EQ(Scalar("SELECT PROFEXPID FROM myagent WHERE AGENTID=3"), "0");
  EXPECT_EQ(Scalar("SELECT VATCLASS FROM myagent WHERE AGENTID=3"), "3");
  EXPECT_EQ(Scalar("SELECT OSTRELDEV FROM myagent WHERE AGENTID=3"), "5");
  EXPECT_EQ(Scalar("SELECT USESALTMERE FROM myagent WHERE AGENTID=3"), "1");
  EXPECT_EQ(Scalar("SELECT MYPASSWD FROM myagent WHERE AGENTID=3"), "pw-secret");
  EXPECT_EQ(Scalar("SELECT AGENTPWD FROM myagent WHERE AGENTID=3"), "acct");

  // Saving again updates the row in place; companies the grid does not name stay.
  SeedCompany(*db, 9, "999999999", "Other", "bob");
  // Company 9 was seeded outside the rows. A total of 2 afterwards shows both that company 3 was
  // not inserted a second time and that company 9 was not removed.
  rows[0][kAgName] = "Renamed";
  ASSERT_TRUE(SaveAgents(rows));
  EXPECT_EQ(Scalar("SELECT CNAME FROM myagent WHERE AGENTID=3"), "Renamed");
  EXPECT_EQ(Agents(), 2);
}

TEST_F(PrefAgentsTest, OneTransaction) {
  // The second company is refused by the database: the first must not stay written either.
  cDBCONNECTION plain;
  plain.text = root->Path() + "/records.db3";
  // A separate connection to the same database file plants the trigger. It fires on the insert of
  // company 2, when company 1 has already been inserted in the open transaction.
  cSQLITE3("test", plain, true)
      .exec("CREATE TRIGGER refuse_agent BEFORE INSERT ON myagent WHEN NEW.AGENTID = 2 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::vector<tAGENTROW> rows = {Row("1", "094019245"), Row("2", "111111111")};
  EXPECT_FALSE(SaveAgents(rows));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("refused"), std::string::npos) << boxes[0];
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so company 1
  // is gone only because the whole transaction was rolled back.
  EXPECT_EQ(Agents(), 0);
}

TEST_F(PrefAgentsTest, SpoolerFileGetsUsersAndKeysAndStaysPrivate) {
  tAGENTROW a = Row("1", "094019245");
  // The blanks are there to be trimmed: the file must hold "user1".
  a[kAgUserId] = " user1 ";
  a[kAgSubKey] = "key1-secret";
  tAGENTROW b = Row("12", "");  // no VAT number: not written
  b[kAgUserId] = "ghost";
  std::vector<tAGENTROW> rows = {a, b};
  ASSERT_TRUE(SaveAgents(rows));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(env->SettingsFile.c_str()));
  pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.child("OstrelUser").child_value("_1"), "user1");
  EXPECT_STREQ(root.child("OstrelSubKey").child_value("_1"), "key1-secret");
  EXPECT_FALSE(root.child("OstrelUser").child("_12"));
  struct stat st {};
  ASSERT_EQ(stat(env->SettingsFile.c_str(), &st), 0);
  // 07 covers the three permission bits of others; the bits of owner and group are not tested.
  EXPECT_EQ(st.st_mode & 07, 0u);

  // A second save replaces the children and keeps a backup that is just as private.
  rows = {Row("2", "111111111")};
  ASSERT_TRUE(SaveAgents(rows));
  ASSERT_TRUE(doc.load_file(env->SettingsFile.c_str()));
  root = doc.document_element();
  // Company 1 is missing from the new rows, so its element must have gone with the rebuild of the
  // list.
  EXPECT_FALSE(root.child("OstrelUser").child("_1"));
  EXPECT_TRUE(root.child("OstrelUser").child("_2"));
}

TEST_P(PrefAgentsBackEndsTest, LoadingShowsOnlyTheUsersCompanies) {
  SeedCompany(*db, 1, "094019245", "First", "Anna;bob");
  SeedCompany(*db, 2, "111111111", "Second", "bob");
  // The 2 in USESALTMERE checks that any value from 1 up shows as "NAI". PROFEXPID is not set here
  // and is expected to show as a bare "0", as no profile name belongs to it.
  db->exec("UPDATE myagent SET PROFILEID=2, VATCLASS=4, OSTRELDEV=9, USESALTMERE=2 WHERE AGENTID=1");
  db->exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (2, 'PROFINAME', 'Χονδρική')");
  const tPROFILENAMES names = ReadProfileNames(*db);
  std::vector<tAGENTROW> rows;
  // "ANNA" must match the entry "Anna" in company 1's list and must not see company 2, which names
  // only bob.
  ReadAgentRows(*db, false, "ANNA", names, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][kAgId], "1");
  EXPECT_EQ(rows[0][kAgProfile], "2 Χονδρική");
  EXPECT_EQ(rows[0][kAgProfExp], "0");
  EXPECT_EQ(rows[0][kAgVatClass], "M/M");
  EXPECT_EQ(rows[0][kAgChannel], "Επίσημος");
  EXPECT_EQ(rows[0][kAgSaltmere], "NAI");
  // Needed because ReadAgentRows appends to what is already there.
  rows.clear();
  ReadAgentRows(*db, true, "ANNA", names, rows);
  EXPECT_EQ(rows.size(), 2u);

  rows.push_back(tAGENTROW());
  rows.push_back(tAGENTROW());
  // The highest loaded id is 2, so the two blank rows become 3 and 4.
  FillNewAgentRows(rows, "carol");
  EXPECT_EQ(rows[2][kAgId], "3");
  EXPECT_EQ(rows[3][kAgId], "4");
  EXPECT_EQ(rows[3][kAgName], "Νέα εταιρία");
  EXPECT_EQ(rows[3][kAgUsers], "carol");
  EXPECT_EQ(rows[3][kAgDevices], "ALL");
  EXPECT_EQ(rows[3][kAgChannel], "Δοκιμαστικός");
  EXPECT_EQ(rows[3][kAgVatClass], "O/K");
}

TEST_F(PrefAgentsTest, DeleteOnlyWithoutRecords) {
  SeedCompany(*db, 1, "094019245", "First", "anna");
  SeedCompany(*db, 2, "111111111", "Second", "anna");
  AddRecord(1, 1);
  // Company 1 has a record and is refused before any question is asked, which is why the last box
  // is the warning.
  EXPECT_FALSE(DeleteAgent(1));
  EXPECT_EQ(boxes.back(), "Η εταιρία #1 έχει εγγραφές και δεν μπορεί να διαγραφεί!");
  // boxAnswer stands for the user's reply to the question: with IDNO the company stays, with IDYES
  // the same call deletes it.
  boxAnswer = IDNO;
  EXPECT_FALSE(DeleteAgent(2));
  EXPECT_EQ(boxes.back(), "Διαγραφή της εταιρίας #2?");
  boxAnswer = IDYES;
  EXPECT_TRUE(DeleteAgent(2));
  EXPECT_EQ(Agents(), 1);
}

}  // namespace
