/*
 * Checks re-reading a record against a temporary database and device folder. The fixture stores a
 * record from an e-journal file through the same intake the code under test uses; the tests then
 * change the file or the row and look at the outcome. The import sources and the message box hook
 * are global, so they are reset after each test.
 */
#include "desktop/jobviewer/record_reimport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "data/settings.h"
#include "foundation/system_helpers.h"
#include "records/intake_context.h"
#include "tests/support/intake_db.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSerial = "QBX10000000";
// The serial followed by 00010017. The file's name in SetUp also has 240507 between the two, the
// day of the e-line's 20240507101530, so the key is not simply the file name.
constexpr const char* kReimportKey = "QBX1000000000010017_e.txt";

// Gives 23 fields, with the document type 173 as the ninth, the net value as the fourteenth and
// the signature last. The amounts must agree: 10.00 and 2.40 make 12.40.
std::string ELine(const std::string& net, const std::string& total, const std::string& vat = "2.40") {
  return std::string("099999999;;") + kSerial + ";;20240507101530;17;1000;1;173;;17;0.00;0.00;" + net +
         ";0.00;0.00;0.00;0.00;" + vat + ";0.00;" + total + ";EUR;SIG\r\n";
}

// Answers each message box with yes, so no test waits for a user.
int Yes(void*, const std::string&, const std::string&, unsigned) { return IDYES; }

// A company with a device, its e-journal file in the device folder and the record stored from it.
class Reimport : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMsgBoxHook(Yes);
    saved_ = MyGlobal.ImportSources;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
    MyGlobal.ImportSources[0].LianLastImportDate = "991231";
    MyGlobal.ImportSources[0].EafdssImportPath = t.Root() / "devices";
    t.AddAgent(3, "099999999", 1, 0, 0, 0, kSerial);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PROC173", "1"}, {"MYDOCID173", "11.1"}, {"MYPAYTYPE173", "3"}, {"MYCLASSCTG173", "category1_2"},
             {"MYCLASSTYPE173", "E3_561_003"}})
      t.AddProfileRow(1, name, value);
    SetRecordDbConnection(t.Connection());
    folder_ = t.Root() / "devices/QBX10000000/0001";
    fs::create_directories(folder_);
    file_ = folder_ + "/QBX1000000024050700010017_e.txt";
    WriteWholeFile(file_, ELine("10.00", "12.40"));
    cSENDFILEOSTREL intake(&t.Db(), 0, 1);
    int devices = 0, found = 0, added = 0;
    ASSERT_TRUE(intake.prepare(devices));
    ASSERT_TRUE(intake.sendEtxt(folder_, file_, found, added, false));
    rid_ = intake.RID;
    // ReimportRecord finds the file by this key, so the setup stops here if the intake stored
    // another one.
    ASSERT_EQ(t.Scalar("SELECT FHMKEY FROM ostrel WHERE RID=" + std::to_string(rid_)), kReimportKey);
  }
  void TearDown() override {
    ClearRecordDbConnection();
    MyGlobal.ImportSources = saved_;
    SetMsgBoxHook(nullptr);
  }
  std::string Net() {
    return t.Scalar("SELECT PVALUE FROM myprop WHERE RID=" + std::to_string(rid_) +
                    " AND PNAME LIKE 'invoiceSummary/totalNetValue'");
  }

  IntakeDb t;
  std::vector<MYIMPORTSRC> saved_;
  std::string folder_, file_;
  int rid_ = 0;
};

TEST_F(Reimport, RebuildsThePropertiesAndHandsBackTheRebuiltRecord) {
  // The fixture's record counts as imported, which would be refused, so it is turned into a direct
  // request first.
  t.Exec("UPDATE ostrel SET TAXORIG=1 WHERE RID=" + std::to_string(rid_));
  WriteWholeFile(file_, ELine("20.00", "24.80", "4.80"));
  const sREIMPORT r = ReimportRecord(rid_, kReimportKey);
  EXPECT_EQ(r.message, "");
  ASSERT_TRUE(r.replaced);
  // Still one row: the record was rebuilt in place and not added again.
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 1);
  EXPECT_EQ(Net(), "20.00");
  // What the editor reloads is the rebuilt record, not an empty invoice.
  EXPECT_NE(r.xml.find("20.00"), std::string::npos);
  EXPECT_NE(r.xml.find("<invoiceHeader>"), std::string::npos);
}

TEST_F(Reimport, Refusals) {
  const std::string net = Net();
  // The order matters: the first case needs the origin as stored, and the second one's SQL changes
  // it for good.
  struct Case {
    const char* what;
    std::string sql;
    int rid;
    std::string want;
  } cases[] = {
      {"an imported record", "", rid_, "Γίνεται επεξεργασία μόνο άμεσου αιτήματος!"},
      {"a record with a MARK", "UPDATE ostrel SET TAXORIG=1, MARK='4000' WHERE RID=" + std::to_string(rid_), rid_,
       "Έχει ήδη ΜΑΡΚ, δεν γίνεται επεξεργασία!"},
      {"no record", "", rid_ + 100, "Δεν βρέθηκε η εταιρία της εγγραφής RID=" + std::to_string(rid_ + 100)},
  };
  for (const Case& c : cases) {
    if (!c.sql.empty()) t.Exec(c.sql);
    EXPECT_EQ(ReimportRecord(c.rid, kReimportKey).message, c.want) << c.what;
  }
  // Done last, as without sources the call is refused before it looks at the record.
  MyGlobal.ImportSources.clear();
  EXPECT_EQ(ReimportRecord(rid_, kReimportKey).message, "Δεν έχουν ορισθεί πηγές!");
  EXPECT_EQ(Net(), net);
}

}  // namespace
