#include "records/etxt_intake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/agent.h"
#include "data/settings.h"
#include "foundation/codepage.h"
#include "foundation/system_helpers.h"
#include "records/intake_context.h"
#include "records/record_model.h"
#include "records/xml_builder.h"
#include "tests/peers/document_rules.h"
#include "tests/support/intake_db.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr const char* kEtxtAfm = "099999999";
constexpr const char* kEtxtSerial = "QBX10000000";

int AnswerBox(void*, const std::string&, const std::string&, unsigned) { return 1; }

sys_days Day(int y, unsigned m, unsigned d) { return sys_days(year(y) / month(m) / day(d)); }

// An e-line with the fields the intake reads; fields 24 on are not written.
struct ELine {
  std::string afm = kEtxtAfm;
  std::string counterpart;
  std::string serial = kEtxtSerial;
  std::string when = "20240507101530";
  int daily = 17;
  int z = 1;
  int type = 173;
  std::string series;
  std::string number = "17";
  std::string net = "10.00";
  std::string vat = "2.40";
  std::string total = "12.40";

  std::string Text() const {
    return afm + ";" + counterpart + ";" + serial + ";;" + when + ";" + std::to_string(daily) + ";1000;" +
           std::to_string(z) + ";" + std::to_string(type) + ";" + series + ";" + number + ";0.00;0.00;" + net +
           ";0.00;0.00;0.00;0.00;" + vat + ";0.00;" + total + ";EUR;SIG\r\n";
  }
};

class EtxtIntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMsgBoxHook(AnswerBox);
    savedSources = MyGlobal.ImportSources;
    MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
    MyGlobal.ImportSources[0].LianLastImportDate = "991231";
    SetIntakeTodaySource([] { return Day(2024, 5, 10); });
    t.AddAgent(3, kEtxtAfm, 1, 0, 0, 0, kEtxtSerial);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PROC173", "1"}, {"MYDOCID173", "11.1"}, {"MYPAYTYPE173", "3"},
             {"MYCLASSCTG173", "category1_2"}, {"MYCLASSTYPE173", "E3_561_003"},
             {"PROC173-B", "2"}, {"MYDOCID173-B", "11.1"}, {"MYPAYTYPE173-B", "3"},
             {"MYCLASSCTG173-B", "category1_2"}, {"MYCLASSTYPE173-B", "E3_561_003"},
             {"PROC161", "1"}, {"MYDOCID161", "1.1"}, {"MYPAYTYPE161", "5"},
             {"PROC161-Α", "1"}, {"MYDOCID161-Α", "1.1"}, {"MYPAYTYPE161-Α", "3"},
             {"PROC158", "1"}, {"MYDOCID158", "9.3"},
             {"PROC165", "1"},  // a rule without the platform's document type
         })
      t.AddProfileRow(1, name, value);
  }
  void TearDown() override {
    SetIntakeTodaySource(nullptr);
    MyGlobal.ImportSources = savedSources;
    SetMsgBoxHook(nullptr);
  }

  // A prepared context of import source 0 with the given origin.
  cSENDFILEOSTREL& Context(int taxOrig = 0) {
    ctx = std::make_unique<cSENDFILEOSTREL>(&t.Db(), 0, taxOrig == 0 ? 1 : 4);
    ctx->TAXORIG = taxOrig;
    int devices = 0;
    EXPECT_TRUE(ctx->prepare(devices));
    return *ctx;
  }

  // Runs the document form on a document holding the e-line and the extra children.
  bool Send(cSENDFILEOSTREL& c, const std::string& eline, const std::string& extra = "",
            const cBUNDLEINFO* bundle = nullptr) {
    pugi::xml_document doc;
    const std::string xml = "<invoice><tax_eline><![CDATA[" + eline + "]]></tax_eline>" + extra + "</invoice>";
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    int found = 0;
    return c.sendEtxt(doc.document_element(), found, newCount, bundle);
  }

  int Records() { return t.Count("SELECT COUNT(*) FROM ostrel"); }
  std::string Prop(int rid, const std::string& name) {
    return t.Scalar("SELECT PVALUE FROM myprop WHERE RID=" + std::to_string(rid) + " AND PNAME='" + name + "'");
  }

  IntakeDb t;
  std::unique_ptr<cSENDFILEOSTREL> ctx;
  std::vector<MYIMPORTSRC> savedSources;
  int newCount = 0;
};

std::string FixtureFolder() { return std::string(QB_TESTDATA_DIR) + "/ejournal"; }

// A copy of the committed e-journal tree under the test's root.
std::string CopyFixtures(const IntakeDb& t) {
  const std::string root = t.Root() / "imp";
  fs::copy(FixtureFolder(), root, fs::copy_options::recursive);
  return root;
}

TEST_F(EtxtIntakeTest, FileInWindows1253IsStoredOnceWithItsGreekSeries) {
  const std::string root = CopyFixtures(t);
  const std::string path = root + "/QBX10000000/0001/QBX1000000024050700010017_e.txt";
  cSENDFILEOSTREL& c = Context();
  int found = 0;
  ASSERT_TRUE(c.sendEtxt(root, path, found, newCount, true));
  EXPECT_EQ(newCount, 1);
  EXPECT_EQ(found, 0);
  const int rid = c.RID;
  ASSERT_GT(rid, 0);
  EXPECT_EQ(t.Scalar("SELECT FHMKEY || '|' || SUBMISSION || '|' || AGENTID FROM ostrel WHERE RID=" +
                     std::to_string(rid)),
            "QBX1000000000010017_e.txt|2024-05-07|3");
  // The series "Α[3]" selected the rule of series Α (payment type 3, not the plain rule's 5).
  EXPECT_EQ(Prop(rid, "invoiceHeader/series"), "Α");
  EXPECT_EQ(Prop(rid, "paymentMethods/paymentMethodDetails.1/type"), "3");
  EXPECT_EQ(Prop(rid, "counterpart/vatNumber"), "123456783");

  // Offered again: found by its file key, nothing new.
  ASSERT_TRUE(c.sendEtxt(root, path, found, newCount, true));
  EXPECT_EQ(newCount, 1);
  EXPECT_EQ(c.RID, rid);
  EXPECT_EQ(Records(), 1);
  EXPECT_NE(t.LogText().find("Found RID=" + std::to_string(rid)), std::string::npos);
}

TEST_F(EtxtIntakeTest, MissingFileIsNotHandled) {
  cSENDFILEOSTREL& c = Context();
  int found = 0;
  const std::string path = t.Root() / "nowhere_e.txt";
  EXPECT_FALSE(c.sendEtxt("", path, found, newCount, false));
  EXPECT_NE(t.LogText().find("Δεν βρέθηκε το αρχείο " + path), std::string::npos);
}

TEST_F(EtxtIntakeTest, SameDeviceZAndCounterOnALaterDateIsADuplicate) {
  cSENDFILEOSTREL& c = Context();
  ELine e;
  ASSERT_TRUE(Send(c, e.Text()));
  e.when = "20240612090000";
  e.total = "99.00";
  ASSERT_TRUE(Send(c, e.Text()));
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(newCount, 1);
}

TEST_F(EtxtIntakeTest, CompanyIsChosenByVatNumberAndSerial) {
  t.AddAgent(1, "123456783", 1, 0, 0, 0, "QBR00000001");
  t.AddAgent(4, kEtxtAfm, 1, 0, 0, 0, std::string(kEtxtSerial) + ";QBR00000002");  // also lists the serial
  t.AddAgent(5, kEtxtAfm, 1, 0, 0, 0, "ALL");
  t.AddAgent(6, "EL" + std::string(kEtxtAfm), 1, 0, 0, 0, "qbr00000009");
  struct Case {
    const char* name;
    std::string afm;
    std::string serial;
    int agent;  // 0: none
  } cases[] = {
      {"two companies list the serial: the lower id", kEtxtAfm, kEtxtSerial, 3},
      {"serial in other letter case", kEtxtAfm, "qbx10000000", 3},
      {"serial trimmed", kEtxtAfm, " QBR00000002 ", 4},
      {"only ALL lists it", kEtxtAfm, "QBR00000003", 5},
      {"EL prefix matched before normalisation", "EL" + std::string(kEtxtAfm), "QBR00000009", 6},
      {"EL prefix does not match a bare CAFM", "EL" + std::string(kEtxtAfm), kEtxtSerial, 0},
      {"other VAT number", "123456783", kEtxtSerial, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cSENDFILEOSTREL& c = Context();
    ELine e;
    e.afm = k.afm;
    e.serial = k.serial;
    e.daily = static_cast<int>(&k - cases) + 1;
    const bool ok = Send(c, e.Text());
    EXPECT_EQ(ok, k.agent != 0);
    if (k.agent != 0) {
      EXPECT_EQ(c.agent.AgentId, k.agent);
    }
  }
  EXPECT_NE(t.LogText().find("Ο ΦΗΜ QBX10000000 και ο ΑΦΜ 123456783 δεν έχουν δηλωθεί στο Ostrel"),
            std::string::npos);
}

TEST_F(EtxtIntakeTest, ForcedCompanyWinsAndAnUnknownOneFails) {
  t.AddAgent(7, "123456783", 1);
  cSENDFILEOSTREL& c = Context(1);
  c.forceAgentId = 7;
  ASSERT_TRUE(Send(c, ELine().Text()));
  EXPECT_EQ(t.Scalar("SELECT AGENTID FROM ostrel"), "7");
  c.forceAgentId = 99;
  EXPECT_FALSE(Send(c, ELine().Text()));
}

TEST_F(EtxtIntakeTest, SeriesSelectsTheRule) {
  // PROC173 stores one record; PROC173-B sends the receipt to the retail summary (daily here).
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  struct Case {
    const char* series;
    bool retail;
  } cases[] = {{"b", true}, {"B[12]", true}, {"B#7", true}, {" B ", true}, {"C", false}, {"", false}};
  int daily = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.series);
    cSENDFILEOSTREL& c = Context();
    ELine e;
    e.series = k.series;
    e.daily = ++daily;
    e.when = "20240501120000";
    const int before = Records();
    ASSERT_TRUE(Send(c, e.Text()));
    EXPECT_EQ(Records() - before, k.retail ? 0 : 1);
    EXPECT_EQ(c.lianikiCache.size(), k.retail ? 1u : 0u);
  }
}

TEST_F(EtxtIntakeTest, OutcomesThatStoreNothing) {
  struct Case {
    const char* name;
    std::function<void(ELine&)> edit;
    bool ignoreZero;
    bool result;
    const char* log;
  } cases[] = {
      {"zero total ignored", [](ELine& e) { e.total = "0.00"; }, true, true, "Zero value for FHMKEY QBX1000000000010017_e.txt"},
      {"empty total ignored", [](ELine& e) { e.total = ""; }, true, true, "Zero value for FHMKEY"},
      {"unknown type code", [](ELine& e) { e.type = 998; }, false, false,
       "Άγνωστος τύπος παραστατικού (998) για το κλειδί QBX1000000000010017_e.txt"},
      {"type code 0", [](ELine& e) { e.type = 0; }, false, true, "Άγνωστος τύπος παραστατικού (0)"},
      {"no rule for the type", [](ELine& e) { e.type = 174; }, false, true,
       "Δεν υπάρχουν οδηγίες για το παραστατικό (174), αρχείο QBX1000000000010017_e.txt"},
      {"document without value", [](ELine& e) { e.type = 158; }, false, true, nullptr},
      {"rule without the platform's document type", [](ELine& e) { e.type = 165; }, false, false,
       "cSENDFILEOSTREL::sendEtxt: Empty OSTREL document type, aborting..."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MyGlobal.ImportSources[0].IgnoreZeroValue = k.ignoreZero;
    cSENDFILEOSTREL& c = Context();
    ELine e;
    k.edit(e);
    EXPECT_EQ(Send(c, e.Text()), k.result);
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop"), 0);
    if (k.log) {
      EXPECT_NE(t.LogText().find(k.log), std::string::npos);
    }
  }
}

TEST_F(EtxtIntakeTest, LineWithoutSeparators) {
  MyGlobal.ImportSources[0].IgnoreZeroValue = true;
  EXPECT_TRUE(Send(Context(), "no separators at all"));
  MyGlobal.ImportSources[0].IgnoreZeroValue = false;
  EXPECT_FALSE(Send(Context(), "no separators at all"));
  EXPECT_EQ(Records(), 0);
}

TEST_F(EtxtIntakeTest, SubmissionsIgnoreTheZeroSettingAndFindTheirKey) {
  MyGlobal.ImportSources[0].IgnoreZeroValue = true;
  ELine e;
  e.net = e.vat = e.total = "0.00";
  // The platform takes no document without a line: a submission of nothing is answered so, not passed over.
  cSENDFILEOSTREL& bare = Context(2);
  EXPECT_FALSE(Send(bare, e.Text(), "<tax_key101>K-0</tax_key101>"));
  EXPECT_EQ(bare.refusal, "the document has no line");
  EXPECT_EQ(Records(), 0);
  const std::string zeroLine = "<invoiceDetails><netValue>0.00</netValue><vatCategory>1</vatCategory>"
                               "<vatAmount>0.00</vatAmount></invoiceDetails>";
  cSENDFILEOSTREL& c = Context(2);
  ASSERT_TRUE(Send(c, e.Text(), "<tax_key101> K-1 </tax_key101>" + zeroLine));
  const int rid = c.RID;
  EXPECT_EQ(t.Scalar("SELECT KEY101 || '|' || TAXORIG FROM ostrel"), "K-1|2");
  t.Exec("UPDATE ostrel SET MARK='400001', QRURL='http://q', RETUID='U', AUTHCODE='A', PSTATUS=' ok ', "
         "PERRCODE=' 7 ' WHERE RID=" + std::to_string(rid));

  cSENDFILEOSTREL& again = Context(2);
  e.daily = 99;  // another file key: the client's key decides
  ASSERT_TRUE(Send(again, e.Text(), "<tax_key101>K-1</tax_key101>"));
  EXPECT_EQ(again.RID, rid);
  EXPECT_EQ(again.MARK, "400001");
  EXPECT_EQ(again.QRURL, "http://q");
  EXPECT_EQ(again.RETUID, "U");
  EXPECT_EQ(again.AUTHCODE, "A");
  EXPECT_EQ(again.PSTATUS, "ok");
  EXPECT_EQ(again.PERRCODE, "7");
  EXPECT_EQ(Records(), 1);
  EXPECT_NE(t.LogText().find("Found RID=" + std::to_string(rid) + " for key101 K-1"), std::string::npos);

  // Without a key no duplicate test runs, and no earlier key is stored with the document.
  ASSERT_TRUE(Send(again, e.Text(), zeroLine));
  ASSERT_TRUE(Send(again, e.Text(), "<tax_key101>  </tax_key101>" + zeroLine));
  EXPECT_EQ(Records(), 3);
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel WHERE KEY101='K-1'"), 1);
}

TEST_F(EtxtIntakeTest, DocumentFormFailures) {
  cSENDFILEOSTREL none(nullptr, 0, 1);
  EXPECT_FALSE(Send(none, ELine().Text()));
  cSENDFILEOSTREL& c = Context();
  pugi::xml_document doc;
  doc.append_child("invoice");
  int found = 0;
  EXPECT_FALSE(c.sendEtxt(doc.document_element(), found, newCount, nullptr));
  t.Exec("UPDATE myagent SET PROFILEID=42");
  EXPECT_FALSE(Send(Context(), ELine().Text()));
  // A broken duplicate query: not handled.
  t.Exec("ALTER TABLE ostrel RENAME COLUMN FHMKEY TO FHMKEY_OLD");
  t.Exec("UPDATE myagent SET PROFILEID=1");
  EXPECT_FALSE(Send(Context(), ELine().Text()));
  const std::string log = t.LogText();
  EXPECT_NE(log.find("cSENDFILEOSTREL::sendEtxt:  Database not initialized"), std::string::npos);
  EXPECT_NE(log.find("cSENDFILEOSTREL::sendEtxt: Could not find tax_eline in XML"), std::string::npos);
  EXPECT_NE(log.find("Δεν βρέθηκε το προφίλ 42"), std::string::npos);
  EXPECT_NE(log.find("ostrel query for FHMKEY QBX1000000000010017_e.txt error: "), std::string::npos);
}

TEST_F(EtxtIntakeTest, FailedStoreLeavesNothingAndIsNotHandled) {
  t.ExecPlain("CREATE TRIGGER no_props BEFORE INSERT ON myprop BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_FALSE(Send(Context(), ELine().Text()));
  EXPECT_EQ(Records(), 0);
  EXPECT_EQ(newCount, 0);
  EXPECT_NE(t.LogText().find("cSENDFILEOSTREL::sendEtxt: updateDB() failed"), std::string::npos);
  // Once the database takes it, the same document is stored.
  t.ExecPlain("DROP TRIGGER no_props");
  EXPECT_TRUE(Send(Context(), ELine().Text()));
  EXPECT_EQ(Records(), 1);
}

TEST_F(EtxtIntakeTest, RecreatingARecordReplacesItsPropertiesWithoutADuplicateTest) {
  cSENDFILEOSTREL& c = Context();
  ELine e;
  ASSERT_TRUE(Send(c, e.Text()));
  const int rid = c.RID;
  cSENDFILEOSTREL& again = Context();
  again.replaceRid = rid;
  e.number = "170";
  ASSERT_TRUE(Send(again, e.Text()));
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(again.RID, rid);
  EXPECT_EQ(Prop(rid, "invoiceHeader/aa"), "170");
}

TEST_F(EtxtIntakeTest, DeliveryNoteOnlyWhenTheSubmissionSaysSo) {
  ELine e;
  e.type = 158;  // goods movement, no value
  cSENDFILEOSTREL& c = Context(1);
  ASSERT_TRUE(Send(c, e.Text(), "<tax_preproc_da>0</tax_preproc_da>"));
  EXPECT_EQ(Records(), 0);
  ASSERT_TRUE(Send(c, e.Text(), "<tax_preproc_da> 1 </tax_preproc_da>"));
  EXPECT_EQ(Records(), 1);
  // From a file the flag is never read.
  e.daily = 2;
  ASSERT_TRUE(Send(Context(), e.Text(), "<tax_preproc_da>1</tax_preproc_da>"));
  EXPECT_EQ(Records(), 1);
}

// A delivery document takes its issuer's name and address from the company's settings and its loading
// address from the import profile: a text longer than the platform takes is refused, with the setting named,
// on every path (a submitted delivery note, a device file, a CSV line), and nothing is stored.
TEST_F(EtxtIntakeTest, DeliveryTextsFromTheSettingsAreMeasuredOnEveryPath) {
  t.AddProfileRow(1, "PROC231", "1");
  t.AddProfileRow(1, "MYDOCID231", "9.3");
  const auto letters = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "Ω";
    return text;
  };
  struct Case {
    const char* name;
    std::string table, column, value;
    const char* fault;  // null: stored
  };
  const std::vector<Case> cases = {
      {"company name of 200 letters", "myagent", "CNAME", letters(200), nullptr},
      {"loading street of 150 letters", "myprofile", "LOADINGADDRSTREET", letters(150), nullptr},
      {"company name of 201 letters", "myagent", "CNAME", letters(201),
       "delivery document: the company's name in its settings has 201 characters; the platform takes up to 200"},
      {"company street of 151 letters", "myagent", "CADDRSTREET", letters(151),
       "delivery document: the company's street in its settings has 151 characters; the platform takes up to 150"},
      {"company city of 151 letters", "myagent", "CADDRCITY", letters(151),
       "delivery document: the company's city in its settings has 151 characters"},
      {"loading street of 151 letters", "myprofile", "LOADINGADDRSTREET", letters(151),
       "delivery document: the loading street of the import profile has 151 characters"},
      {"loading city of 151 letters", "myprofile", "LOADINGADDRCITY", letters(151),
       "delivery document: the loading city of the import profile has 151 characters"},
  };
  int daily = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    t.Exec("DELETE FROM myprofile WHERE PNAME LIKE 'LOADINGADDR%'");
    t.Exec("UPDATE myagent SET CNAME='Εταιρεία', CADDRSTREET='Οδός', CADDRCITY='Αθήνα'");
    if (k.table == "myagent")
      t.Exec("UPDATE myagent SET " + k.column + "='" + k.value + "'");
    else
      t.AddProfileRow(1, k.column, k.value);
    const auto outcome = [&](const std::string& path, bool taken) {
      SCOPED_TRACE(path);
      EXPECT_EQ(taken, k.fault == nullptr);
      if (k.fault != nullptr) {
        EXPECT_NE(t.LogText().find(std::string(" not taken: ") + k.fault), std::string::npos) << t.LogText();
      }
    };
    const int before = Records();
    // A submitted delivery note.
    ELine e;
    e.type = 158;
    e.daily = ++daily;
    cSENDFILEOSTREL& submitted = Context(1);
    const bool sent = Send(submitted, e.Text(), "<tax_preproc_da>1</tax_preproc_da>");
    EXPECT_EQ(sent, k.fault == nullptr);
    if (k.fault != nullptr) {
      EXPECT_EQ(submitted.refusal.find(k.fault), 0u) << submitted.refusal;
    }
    // A device's receipt that is a delivery note too.
    e.type = 231;
    e.daily = ++daily;
    outcome("device file", Send(Context(), e.Text()));
    // A CSV line of a delivery note.
    cEDATA line;
    line.setPos(1, kEtxtAfm);
    line.setPos(5, "2024-05-07");
    line.setPos(10, "Δ");
    line.setPos(11, std::to_string(++daily));
    // The goods' value, which gives the delivery its line: the platform takes no document without one.
    line.setPos(14, "10.00");
    line.setPos(19, "2.40");
    line.setPos(24, "9.3");
    int added = 0;
    outcome("CSV line", Context().takeCsvLine(line, 0, false, added, "/in/moves.csv") == eCSVLINE::Taken);
    EXPECT_EQ(Records() - before, k.fault == nullptr ? 3 : 0);
  }
}

TEST_F(EtxtIntakeTest, TaxCentreCompaniesNeedTheDeviceBranch) {
  t.Exec("UPDATE myagent SET USESALTMERE=1");
  cSENDFILEOSTREL& c = Context();
  EXPECT_FALSE(Send(c, ELine().Text()));
  EXPECT_NE(t.LogText().find("cSENDFILEOSTREL::sendEtxt: Not found in list of known FHM: QBX10000000"),
            std::string::npos);
  EXPECT_EQ(t.Scalar("SELECT MS11 FROM taxi_unmatch"), kEtxtSerial);

  // A submission loads the branch of its serial itself.
  t.Exec("INSERT INTO taxi_eafdss VALUES ('QBX10000000', 4, 'Ερμού', '12', '10563', 'Αθήνα')");
  cSENDFILEOSTREL& s = Context(1);
  ASSERT_TRUE(Send(s, ELine().Text()));
  EXPECT_EQ(Prop(s.RID, "issuer/branch"), "4");
}

// Without a date the document is today's; a date cut short stores nothing (today's date would be wrong).
TEST_F(EtxtIntakeTest, NoDateMeansTodayAndACutDateStoresNothing) {
  ELine e;
  e.when = "2024057";
  cSENDFILEOSTREL& c = Context();
  EXPECT_FALSE(Send(c, e.Text()));
  EXPECT_EQ(Records(), 0);
  EXPECT_NE(t.LogText().find("Η ημερομηνία παραστατικού (2024057) είναι κομμένη (λιγότερα από 8 ψηφία) για το "
                             "κλειδί QBX1000000000010017_e.txt"),
            std::string::npos)
      << t.LogText();
  e.when = "";
  ASSERT_TRUE(Send(c, e.Text()));
  EXPECT_EQ(t.Scalar("SELECT SUBMISSION FROM ostrel"), "2024-05-10");
  EXPECT_NE(t.LogText().find("Δεν υπάρχει (σωστή) ημερομηνία παραστατικού () για το κλειδί "
                             "QBX1000000000010017_e.txt. Θα χρησιμοποιηθεί η τρέχουσα."),
            std::string::npos);
}

// A date field that does not begin with a real day stores nothing and keeps the document for the next run.
TEST_F(EtxtIntakeTest, DateThatIsNoDayStoresNothing) {
  for (const char* when : {"2024-05-07 10:15", "20240231101530", "2024AB07", "----12xx"}) {
    SCOPED_TRACE(when);
    ELine e;
    e.when = when;
    e.type = 173;
    e.series = "B";  // a retail receipt, which would be summed under a month made of the same text
    MyGlobal.ImportSources[0].LianSendMethod = 2;
    cSENDFILEOSTREL& c = Context();
    EXPECT_FALSE(Send(c, e.Text()));
    EXPECT_TRUE(c.lianikiCache.empty());
    e.series = "";
    EXPECT_FALSE(Send(c, e.Text()));
    EXPECT_EQ(Records(), 0);
    EXPECT_NE(t.LogText().find(std::string("Μη έγκυρη ημερομηνία παραστατικού (") + when + ") για το κλειδί "),
              std::string::npos)
        << t.LogText();
  }
}

// Retail receipts (rule 173-B) under each summary method, today 2024-05-10 unless a case says otherwise.
TEST_F(EtxtIntakeTest, RetailThresholds) {
  struct Case {
    const char* name;
    int method;
    const char* when;
    sys_days today;
    bool result;
    int records;
    std::size_t cached;
    std::size_t passedOver;  // handled without a record: after the source's last retail date
  } cases[] = {
      {"daily, more than three days old", 1, "20240506", Day(2024, 5, 10), true, 0, 1, 0},
      {"daily, three days old waits", 1, "20240507", Day(2024, 5, 10), false, 0, 0, 0},
      {"monthly, month still open", 2, "20240420", Day(2024, 5, 7), false, 0, 0, 0},
      {"monthly, a week after the month", 2, "20240420", Day(2024, 5, 8), true, 0, 1, 0},
      {"one by one", 0, "20240509", Day(2024, 5, 10), true, 1, 0, 0},
      {"after the last import date", 1, "20240101", Day(2024, 5, 10), true, 0, 0, 1},
      {"unknown method", 7, "20240101", Day(2024, 5, 10), false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    t.Exec("DELETE FROM ostrel");
    MyGlobal.ImportSources[0].LianSendMethod = k.method;
    SetIntakeTodaySource([&] { return k.today; });
    cSENDFILEOSTREL& c = Context();
    if (std::string(k.name) == "after the last import date") c.lianLastDate = "2023-12-31";
    ELine e;
    e.series = "B";
    e.when = std::string(k.when) + "101010";
    EXPECT_EQ(Send(c, e.Text()), k.result);
    EXPECT_EQ(Records(), k.records);
    EXPECT_EQ(c.lianikiCache.size(), k.cached);
    // A document passed over by the date is counted and named in the log with both dates.
    ASSERT_EQ(c.afterLianLastDate.size(), k.passedOver);
    if (k.passedOver == 0) continue;
    EXPECT_EQ(c.afterLianLastDate[0], "QBX1000000000010017_e.txt");
    EXPECT_NE(t.LogText().find("Το παραστατικό λιανικής QBX1000000000010017_e.txt της 01/01/2024 δεν εισάγεται: είναι "
                               "μετά την «Τελευταία ημ/νία Λιανικής» της πηγής #1 (31/12/2023)"),
              std::string::npos)
        << t.LogText();
  }
}

// A device's receipt that its summary could not carry is not summed: the platform would refuse the whole
// day's summary for it. It is not taken, and the log says why; a sound one of the day is gathered, and so
// is one whose VAT its items' rounding left two cents off the rate (its summary's lines carry it).
TEST_F(EtxtIntakeTest, AReceiptItsSummaryCannotCarryIsNotSummed) {
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  struct Case {
    const char* name;
    std::function<void(ELine&)> edit;
    const char* why;  // empty: gathered
  };
  const std::vector<Case> cases = {
      {"sound", nullptr, ""},
      {"an amount without VAT, and no exemption from the rule", [](ELine& e) { e.vat = "0.00"; e.total = "10.00"; },
       "an amount without VAT needs its VAT exemption category, which neither the line (field 28) nor its import "
       "profile's rule gives for type 11.1"},
      {"a VAT two cents off its rate", [](ELine& e) { e.vat = "2.42"; e.total = "12.42"; }, ""},
      {"a total that is not its amounts' sum", [](ELine& e) { e.total = "12.50"; },
       "its total 12.50 (field 21) is not the sum of its amounts 12.40"},
  };
  int daily = 40;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cSENDFILEOSTREL& c = Context();
    ELine e;
    e.series = "B";
    e.daily = ++daily;
    e.when = "20240506101010";
    if (k.edit) k.edit(e);
    EXPECT_EQ(Send(c, e.Text()), std::string(k.why).empty());
    EXPECT_EQ(c.lianikiCache.size(), std::string(k.why).empty() ? 1u : 0u);
    if (*k.why) {
      EXPECT_NE(t.LogText().find(std::string(" not taken: ") + k.why), std::string::npos) << t.LogText();
    }
  }
}

TEST_F(EtxtIntakeTest, ReceiptAlreadyInASavedSummaryIsHandled) {
  MyGlobal.ImportSources[0].LianSendMethod = 1;
  t.Exec("INSERT INTO mylianiki (RID, FHMDETAIL) VALUES (9, 'QBX1000000000010017_e.txt')");
  cSENDFILEOSTREL& c = Context();
  ELine e;
  e.series = "B";
  e.when = "20240507101010";  // would wait, but it is summarised already
  EXPECT_TRUE(Send(c, e.Text()));
  EXPECT_TRUE(c.lianikiCache.empty());
  // The summary table cannot be read: the receipt is offered again rather than counted twice.
  t.ExecPlain("DROP TABLE mylianiki");
  e.when = "20240501101010";
  EXPECT_FALSE(Send(Context(), e.Text()));
}

TEST_F(EtxtIntakeTest, WaitingMonthlyReceiptMovesItsBundleToTheMonthFolder) {
  MyGlobal.ImportSources[0].LianSendMethod = 2;
  SetIntakeTodaySource([] { return Day(2024, 5, 20); });
  const std::string root = CopyFixtures(t);
  const std::string folder = root + "/QBX10000000/0001/";
  const std::string stem = "QBX1000000024050700010018";
  t.Exec("UPDATE myprofile SET PVALUE='2' WHERE PNAME='PROC173'");  // every receipt goes to the summary
  int found = 0;

  // Moving not allowed: the bundle stays.
  EXPECT_FALSE(Context().sendEtxt(root, folder + stem + "_e.txt", found, newCount, false));
  EXPECT_TRUE(fs::exists(folder + stem + "_e.txt"));

  EXPECT_FALSE(Context().sendEtxt(root + "/", folder + stem + "_e.txt", found, newCount, true));
  const std::string month = root + "/2024-05/QBX10000000/0001/";
  EXPECT_TRUE(fs::exists(month + stem + "_e.txt"));
  EXPECT_TRUE(fs::exists(month + stem + "_a.txt"));
  EXPECT_FALSE(fs::exists(folder + stem + "_e.txt"));
  EXPECT_FALSE(fs::exists(folder + stem + "_a.txt"));
  // Other documents of the Z folder stay where they were.
  EXPECT_TRUE(fs::exists(folder + "QBX1000000024050700010017_e.txt"));
  EXPECT_EQ(Records(), 0);
}

TEST_F(EtxtIntakeTest, MoveFileBundleReplacesAndReportsFailures) {
  const std::string root = CopyFixtures(t);
  const std::string folder = root + "/QBX10000000/0001/";
  const std::string stem = "QBX1000000024050700010017";
  const std::string target = root + "/2024-05/QBX10000000/0001/";
  fs::create_directories(target);
  WriteWholeFile(target + stem + "_a.txt", "old");
  cSENDFILEOSTREL& c = Context();
  c.MoveFileBundle(root, folder + stem + "_e.txt", "2024-05");
  EXPECT_NE(ReadWholeFile(target + stem + "_a.txt"), "old");
  EXPECT_TRUE(fs::exists(target + stem + "_e.txt"));

  // Nothing left to move: silent.
  const std::string before = t.LogText();
  c.MoveFileBundle(root, folder + stem + "_e.txt", "2024-05");
  EXPECT_EQ(t.LogText(), before);

  // A root that the file does not lie below: logged, the files stay.
  const std::string third = "QBX1000000024050700010018";
  c.MoveFileBundle(root + "/QBX1", folder + third + "_e.txt", "2024-05");
  EXPECT_TRUE(fs::exists(folder + third + "_e.txt"));
  EXPECT_NE(t.LogText().find("is not below " + root + "/QBX1"), std::string::npos);

  // A target that cannot be made: logged, the files stay.
  const std::string other = "QBX1000000024050700010019";
  WriteWholeFile(root + "/blocked", "a file where the month folder should be");
  c.MoveFileBundle(root, folder + other + "_e.txt", "blocked");
  EXPECT_TRUE(fs::exists(folder + other + "_e.txt"));
  EXPECT_NE(t.LogText().find("cSENDFILEOSTREL::MoveFileBundle: "), std::string::npos);
}

TEST(EtxtDates, DateOfTextAndFirstDayOfNextMonth) {
  struct Case {
    const char* text;
    sys_days date;
    sys_days nextMonth;
  } cases[] = {
      {"2024-05-07", Day(2024, 5, 7), Day(2024, 6, 1)},
      {"2024-12-31", Day(2024, 12, 31), Day(2025, 1, 1)},
      {"2024-02-29", Day(2024, 2, 29), Day(2024, 3, 1)},
      {"2023-02-29", sys_days(), Day(2023, 3, 1)},
      {"2024-05", sys_days(), Day(2024, 6, 1)},
      {"2024-5-7x", Day(2024, 5, 7), Day(2024, 6, 1)},
      {"", sys_days(), sys_days()},
      {"abcd-ef-gh", sys_days(), sys_days()},
      {"2024-13-01", sys_days(), Day(2025, 1, 1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(cSENDFILEOSTREL::dateOfText(k.text), k.date);
    EXPECT_EQ(FirstDayOfNextMonth(k.text), k.nextMonth);
  }
  EXPECT_EQ(DayText(Day(2024, 5, 7)), "2024-05-07");
  EXPECT_EQ(MakeEtxtKey("QBX10000000", 12, 345), "QBX1000000000120345_e.txt");
}

}  // namespace

namespace {

// A device's document under a rule that names only part of its codes: no payments where the rule names no
// method, no classification type where it names only the category, and, where it names a type without its
// category, the file kept with its reason. What is stored is what the stand-ins take.
TEST_F(EtxtIntakeTest, ADeviceRulesCodesAreJudgedBeforeStoring) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"PROC176", "1"}, {"MYDOCID176", "11.2"}, {"MYCLASSCTG176", "category1_3"}, {"MYCLASSTYPE176", "E3_561_003"},
           {"PROC178", "1"}, {"MYDOCID178", "6.1"},
           {"PROC183", "1"}, {"MYDOCID183", "11.2"}, {"MYCLASSCTG183", "category1_3"}, {"MYPAYTYPE183", "3"},
           {"PROC179", "1"}, {"MYDOCID179", "11.2"}, {"MYCLASSTYPE179", "E3_561_003"}, {"MYPAYTYPE179", "3"}})
    t.AddProfileRow(1, name, value);
  const struct {
    const char* what;
    int type;
    const char* refused;         // a part of the reason the file is kept for; null: stored
    const char* absent;          // a property the stored record must not have
  } rows[] = {
      {"a rule without a payment method", 176, nullptr, "paymentMethods/paymentMethodDetails.1/type"},
      {"self-delivery, no payment method", 178, nullptr, "paymentMethods/paymentMethodDetails.1/type"},
      {"a rule of a category without its type", 183, nullptr, "invoiceDetails.1/incomeClassification.1/N1:classificationType"},
      {"a rule of a type without its category", 179, "the income classification E3_561_003 has no category", nullptr},
  };
  int daily = 40;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ELine e;
    e.type = r.type;
    e.daily = ++daily;
    e.counterpart = r.type == 178 ? "893151200" : "";
    cSENDFILEOSTREL& c = Context();
    const int before = Records();
    const bool handled = Send(c, e.Text());
    if (r.refused != nullptr) {
      EXPECT_FALSE(handled);
      EXPECT_EQ(Records(), before);
      EXPECT_NE(t.LogText().find(r.refused), std::string::npos) << t.LogText();
      continue;
    }
    ASSERT_TRUE(handled) << t.LogText();
    ASSERT_EQ(Records(), before + 1);
    EXPECT_EQ(Prop(c.RID, r.absent), "");
    EXPECT_EQ(t.Count("SELECT COUNT(*) FROM myprop WHERE RID=" + std::to_string(c.RID) + " AND PNAME='" + r.absent + "'"),
              0);
    PropertyMap props;
    cSQLITE3 own("test", t.Connection(), true);
    ASSERT_TRUE(ReadProperties(own, c.RID, props));
    std::ostringstream xml;
    ASSERT_TRUE(BuildRecordXml(1, props, xml));
    EXPECT_EQ(doc_rules::BreachText(doc_rules::JudgePlatformXml(xml.str())), "") << xml.str();
  }
}

}  // namespace
