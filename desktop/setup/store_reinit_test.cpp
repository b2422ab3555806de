// Store re-initialisation: the store number and the connection string's quoting, the database steps twice
// in a row on the throw-away server (starting from a login that exists alone), and the values written
// where the programs read them.
#include "desktop/setup/store_reinit.h"

#include <gtest/gtest.h>

#include "data/pg_driver.h"
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/prefs/pref_tools.h"
#include "desktop/setup/main_db.h"
#include "desktop/setup/setup_common.h"
#include "desktop/setup/setup_test_support.h"
#include "platform/admin.h"
#include "platform/registry.h"
#include "tests/support/pg_cluster.h"

namespace {

TEST(StoreNumber, DigitsOnlyAndAtLeastTheFirstStore) {
  // "9999999999" has ten digits and falls to the length limit before it is converted. "0150"
  // counts as 150, above the minimum of 100, and keeps its zero.
  struct sCASE {
    const char* typed;
    const char* number;  // "" refused
  } const cases[] = {{"99", ""},        {"100", "100"},  {" 120 ", "120"}, {"12a", ""},       {"1e3", ""},
                     {"", ""},          {"   ", ""},     {"-150", ""},     {"150;drop", ""},  {"1 50", ""},
                     {"9999999999", ""}, {"0150", "0150"}, {"\t101\r\n", "101"}};
  for (const sCASE& c : cases) {
    // Starts with a text that no case expects, so an accepted number must have been written by the
    // call.
    std::string number = "unchanged";
    EXPECT_EQ(ParseStoreNumber(c.typed, number), *c.number != '\0') << c.typed;
    if (*c.number) {
      EXPECT_EQ(number, c.number);
    }
  }
  EXPECT_EQ(StoreHostName("120"), std::string(kStoreHostPrefix) + "120");
}

TEST(StoreNumber, TheConnectionStringQuotesWhatItMust) {
  sSTOREINIT init;
  init.host = "rowstore120";
  init.userPassword = "p w'x\\y";
  const std::string text = StoreConnectionString(init);
  // The space makes the quotes necessary, and inside them the quote and the backslash each get a
  // backslash: p w'x\y becomes 'p w\'x\\y'. No port appears because init.port is empty.
  EXPECT_EQ(text, "host=rowstore120 dbname=ostrel user=ostrel password='p w\\'x\\\\y'");
  EXPECT_TRUE(IsServerConnectionString(text));
  // Parsing must undo the quoting exactly, or the programs would log in with a password other than
  // the role's.
  EXPECT_EQ(ParseConnectionString(text).password, init.userPassword);
  EXPECT_EQ(RedactedConnectionString(text).find("p w"), std::string::npos);
}

class StoreReinit : public AdminSetupTest {};

TEST_F(StoreReinit, EveryStepTwiceInARowOnTheServer) {
  // A server of its own: the login and database names are fixed, and the test's window copy runs beside it.
  PgCluster cluster(PgCluster::sOPTIONS{});
  // Without a server the test is skipped, not failed, after the reason has been handed to
  // ReportMissing.
  if (!cluster.Running()) {
    PgCluster::ReportMissing(cluster.Error());
    GTEST_SKIP() << "no database server: " << cluster.Error();
  }
  const std::string admin = cluster.ConnectionString("postgres");
  // The database goes first, since PostgreSQL does not drop a role that still owns one.
  ASSERT_EQ(PgCluster::RunSql(admin, "DROP DATABASE IF EXISTS ostrel"), "");
  ASSERT_EQ(PgCluster::RunSql(admin, "DROP ROLE IF EXISTS ostrel"), "");
  // What an earlier run that stopped at an existing login left: the login alone.
  ASSERT_EQ(PgCluster::RunSql(admin, "CREATE ROLE ostrel LOGIN"), "");
  const sCONNPARTS parts = ParseConnectionString(admin);
  sSTOREINIT init;
  init.host = parts.host;
  init.port = parts.port;
  init.adminUser = parts.user;
  // Both kinds of quote are in the password, so the role statement works only if Literal escapes
  // it properly.
  init.userPassword = "it's \"new\"";
  // The first run finds the login and alters it, then creates the database. The second finds both
  // and must get through with the ALTER and GRANT statements alone.
  for (int run = 1; run <= 2; ++run) {
    std::string error;
    ASSERT_TRUE(PrepareStoreDatabase(init, error)) << "run " << run << ": " << error;
  }
  const char* const checks[] = {
      "SELECT 1 FROM pg_roles WHERE rolname='ostrel' AND rolcanlogin AND rolpassword IS NOT NULL",
      "SELECT 1 FROM pg_database WHERE datname='ostrel' AND pg_get_userbyid(datdba)='ostrel'",
  };
  for (const char* check : checks) {
    // RunSql gives the error text, empty on success, and no rows. The DO block therefore turns a
    // missing row into an exception, which makes the text non-empty.
    EXPECT_EQ(PgCluster::RunSql(admin, std::string("DO $$ BEGIN IF NOT EXISTS (") + check +
                                           ") THEN RAISE EXCEPTION 'missing'; END IF; END $$"),
              "")
        << check;
  }
  // The role can make the system's tables in its database.
  const std::string asRole = "host=" + parts.host + " port=" + parts.port + " user=ostrel dbname=ostrel";
  EXPECT_EQ(PgCluster::RunSql(asRole, "CREATE TABLE myagent_probe (AGENTID INT)"), "");
  EXPECT_EQ(PgCluster::RunSql(asRole, "DROP TABLE myagent_probe"), "");

  std::string error;
  sSTOREINIT nobody = init;
  // No server is expected on port 1, so the very first login fails and its message must reach
  // error.
  nobody.port = "1";
  EXPECT_FALSE(PrepareStoreDatabase(nobody, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(StoreReinit, TheValuesGoWhereTheProgramsReadThem) {
  sSTOREINIT init;
  init.host = "rowstore120";
  init.userPassword = "secret pw";
  std::string error;
  ASSERT_TRUE(WriteStoreSettings(StoreConnectionString(init), error)) << error;
  // Emptied first, so that entry 0 below can only come from the settings just written. SetupTest
  // puts MyGlobal back afterwards.
  MyGlobal.ImportSources.clear();
  LoadRegistrySettings(true);
  EXPECT_EQ(MyGlobal.OstrelConnectionString, StoreConnectionString(init));
  ASSERT_FALSE(MyGlobal.ImportSources.empty());
  EXPECT_EQ(MyGlobal.ImportSources[0].EafdssImportPath, kStoreImportPath);
  EXPECT_TRUE(MyGlobal.ImportSources[0].ImportMoveFiles);
  EXPECT_EQ(MyGlobal.ListenPort, kStoreListenPort);
}

TEST_F(StoreReinit, TheCommandRefusesBeforeItTouchesAnything) {
  env->IsAdmin = false;
  StoreReinitCommand({});
  EXPECT_EQ(prompts.boxes, std::vector<std::string>{setup::kNeedAdministrator});
  env->IsAdmin = true;
  prompts.boxes.clear();
  // The operator answers no to the confirmation, so no number is asked for and no warning follows.
  prompts.answers = {IDNO};
  StoreReinitCommand({});
  EXPECT_EQ(prompts.boxes.size(), 1u) << "the question alone";
  prompts.boxes.clear();
  prompts.answers = {IDYES};
  // 99 is one below kStoreNumberMin. The two boxes counted are the confirmation and the warning,
  // and the command ends before it asks for credentials.
  prompts.input = "99";
  int closes = 0;
  StoreReinitCommand([&] { ++closes; });
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1], "Ο αριθμός καταστήματος δεν μοιάζει σωστός!");
  EXPECT_EQ(closes, 0);
  platform::RegistryKey key;
  // Passes when the settings key is missing as well as when it exists without the connection
  // string; either way nothing was written.
  EXPECT_FALSE(key.Open(platform::RegHive::LocalMachine, kSettingsKey, platform::RegAccess::Read) &&
               key.ValueExists("OstrelConnectionString"));
}

}  // namespace

namespace {

// The wrapper made again after the preferences keeps the long command time-out of start-up.
TEST_F(StoreReinit, TheMainDatabaseIsMadeWithTheLongCommandTimeout) {
  // The second pass stands for the wrapper made again, which must start with the same time-out as
  // the first.
  for (int made = 0; made < 2; ++made) {
    const std::unique_ptr<cMYSQLITE3> db = NewMainDb();
    ASSERT_NE(db, nullptr);
    // The time-out is read through the return value, expected to be the one in force before the
    // call and not the 30 passed in. The changed wrapper is dropped at the end of each pass.
    EXPECT_EQ(db->setCommandTimeout(30), kMainDbCommandTimeout);
  }
}

}  // namespace
