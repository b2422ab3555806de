// Every document of the demo and of the e-journal and CSV test data, taken in as the processor takes it in and
// built as it is sent: its platform XML, and the provider's JSON made from that XML, pass the rules the
// stand-ins judge by. The one demo receipt whose total does not match its amounts never gets that far: the
// intake keeps its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "data/settings.h"
#include "records/import_thread.h"
#include "records/queueing.h"
#include "tests/peers/document_rules.h"
#include "tests/support/records_db.h"
#include "tests/tools/manifest_companies.h"
#include "transmission/provider_client.h"

namespace fs = std::filesystem;

namespace {

// The demo's deliberate mistake: a receipt whose total is 0.09 above its amounts.
constexpr const char* kWrongTotal = "QBX1001583800020005_e.txt";

class ProjectDocumentsTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    if (IsSkipped()) return;
    saved = MyGlobal;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC{});
  }
  void TearDown() override {
    MyGlobal = saved;
    RecordsDbTest::TearDown();
  }

  // Takes in every document of a copy of the data folder or file, as the processor's import step does:
  // e-journal folders (mode 1) or CSV files (mode 2).
  void Import(const std::string& source, const std::string& name, int mode = 1) {
    const std::string copy = *root / name;
    fs::create_directories(copy);
    fs::copy(source, mode == 1 ? copy : copy + "/" + fs::path(source).filename().string(),
             fs::copy_options::recursive);
    TEafdssImpThread thread;
    thread.ImportModel = mode;
    thread.DataPath = copy;
    thread.MoveFiles = false;
    thread.StartDate = "000101";
    ASSERT_TRUE(thread.Resume());
    ASSERT_TRUE(thread.WaitFor(120000)) << "the import thread did not end";
  }

  cMYGLOBAL saved;
};

}  // namespace

TEST_F(ProjectDocumentsTest, EverySentDocumentPassesThePlatformRules) {
  // The demo's companies as the demo makes them: the first sends directly, the second through the
  // provider (its documents carry the provider's extras); the test data's company sends directly.
  const std::string demo = std::string(QB_TESTDATA_DIR) + "/demo/data";
  std::ifstream manifest(demo + "/manifest.txt");
  std::string error;
  ASSERT_EQ(StoreManifestCompanies(*db, manifest, DemoDocumentsProfile(), error), 2) << error;
  db->exec("UPDATE myagent SET OSTRELDEV=4 WHERE AGENTID=2");
  db->exec("INSERT INTO myagent (AGENTID, CNAME, CAFM, EAFDSS, VATCLASS, OSTRELDEV, PROFILEID, PROFEXPID, "
           "USESALTMERE) VALUES (3, 'Δοκιμές', '099999999', 'QBX10000000', 0, 0, 1, 0, 0)");
  Import(demo, "demo");
  Import(std::string(QB_TESTDATA_DIR) + "/ejournal", "ejournal");
  db->exec("INSERT INTO myascii (PROFILEID, PNAME, PVALUE) VALUES (0, 'MyCsvAlias', 'Πωλήσεις')");
  Import(std::string(QB_TESTDATA_DIR) + "/csv/invoices_utf8_header.csv", "csv", 2);
  for (int agent = 1; agent <= 3; ++agent) {
    EXPECT_EQ(MakeAllXmlToSend(*db, agent), 1);
    EXPECT_GT(Count("SELECT COUNT(*) FROM ostrel WHERE RECTYPE=1 AND AGENTID=" + std::to_string(agent)), 0)
        << "company " << agent << " took nothing in";
  }
  EXPECT_GT(Count("SELECT COUNT(*) FROM ostrel WHERE AGENTID=3 AND FHMKEY NOT LIKE '%_e.txt'"), 0)
      << "no CSV line was taken in";

  // Documents that are sent: the device's cancelling documents are not (their sale is cancelled instead).
  std::map<std::string, std::string> refused;
  struct sDOCUMENT {
    int rid, agent;
    std::string key;
  };
  std::vector<sDOCUMENT> documents;
  db->prepare("SELECT RID, AGENTID, FHMKEY, XMLTOSEND FROM ostrel WHERE RECTYPE=1 AND XFLAG IS NULL ORDER BY RID");
  while (db->stepQuery()) {
    const std::string key = db->getColumnTextAt(2);
    documents.push_back({std::stoi(db->getColumnTextAt(0)), std::stoi(db->getColumnTextAt(1)), key});
    if (const auto breaches = doc_rules::JudgePlatformXml(db->getColumnTextAt(3)); !breaches.empty())
      refused[key + " XML"] = doc_rules::BreachText(breaches);
  }
  db->finalize();
  cPAROCHOS provider(db.get());
  // Each document of a company has an identifier of its own: the provider refuses the second of two alike.
  std::map<std::pair<int, std::string>, std::string> byIdentifier;
  for (const sDOCUMENT& document : documents) {
    std::string id, json;
    ASSERT_TRUE(provider.FillJson8(document.rid, id, json)) << document.key;
    if (const auto breaches = doc_rules::JudgeProviderJson(json); !breaches.empty())
      refused[document.key + " JSON"] = doc_rules::BreachText(breaches);
    const auto [first, added] = byIdentifier.emplace(std::make_pair(document.agent, id), document.key);
    if (!added) refused[document.key + " identifier"] = id + ", as " + first->second;
  }

  EXPECT_EQ(refused, (std::map<std::string, std::string>{}));
  EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ostrel WHERE FHMKEY LIKE '%") + kWrongTotal + "'"), 0)
      << "the receipt whose total does not match its amounts was stored";
}
