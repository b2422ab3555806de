/*
 * Checks reading a myagent row through real queries on a temporary database, and the label, device
 * and date helpers on their own. The fixture stores one company whose values are chosen for their
 * edge cases, and ReadFirst runs a query and reads its first row. Two queries differ in whether
 * they supply ISSUEBRANCH, which separates an absent column from an empty one.
 */
#include "data/agent.h"

#include <gtest/gtest.h>

#include "data/schema.h"
#include "data/sqlite3_wrapper.h"
#include "tests/support/temp_root.h"

namespace {

class AgentRead : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = cDBCONNECTION(root / "records.db3");
    std::string error;
    ASSERT_TRUE(CreateOstrelDbTables(conn, error)) << error;
    cSQLITE3 db("t", conn, true);
    // The row mixes in a name with a trailing blank, a number between blanks, device names
    // differing only in case, empty device parts and a word where a number is expected.
    ASSERT_TRUE(db.exec(
        "INSERT INTO myagent (AGENTID, CAFM, CNAME, USERS, EAFDSS, MYUSERID, MYSUBKEY, MYPROVID, MYPROVSUBK, MYPASSWD, "
        "VATCLASS, OSTRELDEV, PROXYURL, PROFILEID, PROFEXPID, CADDRSTREET, CADDRNUMBER, CADDRZIP, CADDRCITY, "
        "USESALTMERE) VALUES (7, '094019245', 'Εταιρεία ', 'maria;nikos', 'ABC123;abc123;;XYZ9;', 'u', 's', "
        "'p@x.gr', 'psk', 'pw', '3', ' 4 ', 'http://x', 2, 3, 'Οδός', '12', '10431', 'Αθήνα', 'yes')"));
    // The profile row has id 9 while the company has PROFILEID 2, so the join on the profile finds
    // no match.
    ASSERT_TRUE(db.exec("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES (9, 'ISSUEBRANCH', '5')"));
  }

  cMYAGENT ReadFirst(const std::string& sql) {
    cSQLITE3 db("t", conn, true);
    // EXPECT is used here because gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(db.prepare(sql));
    EXPECT_TRUE(db.stepQuery());
    cMYAGENT a;
    a.Read(db);
    return a;
  }

  TempRoot root;
  cDBCONNECTION conn;
};

TEST_F(AgentRead, IntakeQueryReadsEveryColumn) {
  const cMYAGENT a = ReadFirst("SELECT * FROM myagent ORDER BY AGENTID");
  EXPECT_EQ(a.AgentId, 7);
  EXPECT_EQ(a.Cafm, "094019245");
  EXPECT_EQ(a.Cname, "Εταιρεία ");  // texts are not trimmed
  EXPECT_EQ(a.Users, "maria;nikos");
  EXPECT_EQ(a.VatClass, 3);
  EXPECT_EQ(a.OstrelDev, 4);  // blanks around a number are trimmed
  EXPECT_EQ(a.ProfileId, 2);
  EXPECT_EQ(a.ProfExpId, 3);
  EXPECT_EQ(a.IssueBranch, -1);  // the query has no such column
  EXPECT_FALSE(a.UseSaltmere);   // not a number
  EXPECT_EQ(a.MyProvId, "p@x.gr");
  EXPECT_EQ(a.MyPasswd, "pw");
  EXPECT_EQ(a.CaddrCity, "Αθήνα");
  // The five parts of the stored list include two empty ones and two spellings of one name, which
  // leaves two devices.
  EXPECT_EQ(a.Devices.size(), 2u);
  EXPECT_EQ(a.Devices.count("abc123"), 1u);
  EXPECT_EQ(a.Devices.count("XYZ9"), 1u);
}

TEST_F(AgentRead, SelfTestJoinWithoutProfileRowGivesBranchZero) {
  const cMYAGENT a = ReadFirst(
      "SELECT T1.*, T2.PVALUE AS ISSUEBRANCH FROM myagent T1  LEFT JOIN myprofile T2 ON (T2.PROFILEID=T1.PROFILEID AND "
      "T2.PNAME='ISSUEBRANCH')  ORDER BY T1.AGENTID");
  // The left join supplies the column with NULL in it, so the default of -1 is replaced by 0.
  EXPECT_EQ(a.IssueBranch, 0);
  EXPECT_EQ(a.AgentId, 7);
}

TEST(AgentLabels, LookupsBothWays) {
  std::vector<std::string> devs, vats;
  ListOstrelDevNames(devs);
  ListVatClassNames(vats);
  EXPECT_EQ(devs, (std::vector<std::string>{"Επίσημος", "Δοκιμαστικός", "Επίσημος (LP)", "Δοκιμαστικός (LP)", "Πάροχος/ επίσημος", "Πάροχος/ δοκιμαστικός"}));
  EXPECT_EQ(vats, (std::vector<std::string>{"O/K", "O/M", "O/O", "K/K", "M/M"}));
  // The valid numbers are 0 to 5, so 7 falls back to the first label, as does -1 once it is
  // converted to unsigned.
  EXPECT_EQ(GetOstrelDevName(7), "Επίσημος");
  EXPECT_EQ(GetOstrelDevName(static_cast<unsigned>(-1)), "Επίσημος");
  EXPECT_EQ(GetOstrelDevName(5), "Πάροχος/ δοκιμαστικός");
  EXPECT_EQ(GetVatClassName(4), "M/M");
  EXPECT_EQ(GetVatClassIndex("K/K"), 3);
  // Labels are compared exactly, so the lower-case form is unknown and gives 0, although "K/K" is
  // 3.
  EXPECT_EQ(GetVatClassIndex("k/k"), 0);
  EXPECT_EQ(GetOstrelDevIndex("Δοκιμαστικός (LP)"), 3);
  EXPECT_EQ(GetOstrelDevIndex("nothing"), 0);
}

TEST(AgentDevices, SetDevicesReplacesTheSet) {
  cMYAGENT a;
  a.SetDevices("A1;B2");
  // The second list has a single non-empty part; A1 and B2 must be gone, and c3 must be found as
  // C3.
  a.SetDevices(";;c3;");
  EXPECT_EQ(a.Devices.size(), 1u);
  EXPECT_EQ(a.Devices.count("C3"), 1u);
}

TEST(AgentDates, DecodeDateSafe) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so this is noon on 31 December 2025; tm_isdst of
  // -1 lets mktime work out daylight saving. Both conversions use local time, so the result
  // doesn't depend on the zone.
  tm.tm_year = 125, tm.tm_mon = 11, tm.tm_mday = 31, tm.tm_hour = 12, tm.tm_isdst = -1;
  const sDATEPARTS d = DecodeDateSafe(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.year, 2025);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
}

}  // namespace
