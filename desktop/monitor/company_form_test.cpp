// The issuer-address window over a seeded company: load, a trimmed save with the restart offer, a company
// deleted meanwhile, and closing without saving.
#include "desktop/monitor/company_form.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "desktop/monitor/company_address.h"
#include "desktop/monitor/monitor_test_support.h"
#include "desktop/monitor/monitor_widgets.h"

namespace {

// Seeds company 3 with two blanks after the street, so that loading has something to trim.
class CompanyFormTest : public MonitorWindowTest {
 protected:
  void SetUp() override {
    MonitorWindowTest::SetUp();
    SeedCompany(*db, 3, "099999993", "Γάμμα Ο.Ε.", "");
    db->exec("UPDATE myagent SET CADDRSTREET='Ermou  ', CADDRNUMBER='12', CADDRZIP='10563', CADDRCITY='Athina' "
             "WHERE AGENTID=3");
  }
};

// Follows one form through load, edit, save and a second showing, checking the database itself
// after each close.
TEST_F(CompanyFormTest, LoadsSavesTrimmedAndOffersTheRestart) {
  TFormCompany form;
  int restarts = 0;
  form.RestartService = [&] { ++restarts; };
  form.SetCompany(3, "099999993", "Γάμμα Ο.Ε.");
  EXPECT_EQ(form.windowTitle().toStdString(), "Στοιχεία εταιρίας, ΑΦΜ 099999993");
  EXPECT_EQ(form.LabelCompany->text().toStdString(), "ΑΦΜ: 099999993\nΕπωνυμία: Γάμμα Ο.Ε.");
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.tbCADDRSTREET->text(), "Ermou");
  EXPECT_EQ(form.tbCADDRCITY->text(), "Athina");
  // Filling the fields has fired textChanged, so this also checks that LoadAddress disables OK
  // last.
  EXPECT_FALSE(form.ToolButtonOk->isEnabled());
  SaveWindowPicture(form, "ostrel_issuer_address");

  form.tbCADDRSTREET->setText(QString::fromUtf8("  Σταδίου  "));
  EXPECT_TRUE(form.ToolButtonOk->isEnabled());
  // The scripted answer to the restart question, which the click on OK brings up.
  prompts.answers = {IDYES};
  QTest::mouseClick(form.ToolButtonOk, Qt::LeftButton);
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{kRestartQuestion}));
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Scalar("SELECT CADDRSTREET FROM myagent WHERE AGENTID=3"), "Σταδίου");

  // Typing and closing saves nothing and asks nothing.
  prompts.boxes.clear();
  // Showing the form again reloads it, so the city is back to Athina before the x is typed; a save
  // on closing would leave Athinax in the column.
  form.show();
  QTest::keyClicks(form.tbCADDRCITY, "x");
  QTest::mouseClick(form.ToolButtonCan, Qt::LeftButton);
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_EQ(Scalar("SELECT CADDRCITY FROM myagent WHERE AGENTID=3"), "Athina");
}

TEST_F(CompanyFormTest, AMissingCompanyIsSaidOnLoadAndOnSave) {
  TFormCompany form;
  int restarts = 0;
  form.RestartService = [&] { ++restarts; };
  // No company 9 is seeded, so the load that comes with show already reports the missing row.
  form.SetCompany(9, "0", "none");
  form.show();
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Δεν βρέθηκε η εγγραφή!"}));
  EXPECT_EQ(form.tbCADDRSTREET->text(), "");

  // Deleted while the window is open: the save reports it instead of offering a restart.
  form.SetCompany(3, "099999993", "Γάμμα Ο.Ε.");
  // SetCompany does not load anything, so the refresh button brings in company 3 while its row
  // still exists.
  QTest::mouseClick(form.ToolButtonRe, Qt::LeftButton);
  db->exec("DELETE FROM myagent WHERE AGENTID=3");
  prompts.boxes.clear();
  // Typing is needed to enable OK, which the reload has just disabled; a click on a disabled
  // button would do nothing.
  QTest::keyClicks(form.tbCADDRZIP, "1");
  QTest::mouseClick(form.ToolButtonOk, Qt::LeftButton);
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{"Δεν βρέθηκε η εγγραφή!"}));
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(form.isVisible());

  // The same deleted row without the form: both functions must answer NoCompany, not Failed.
  sISSUERADDRESS a;
  std::string error;
  cMYSQLITE3 conn;
  EXPECT_EQ(LoadIssuerAddress(conn, 3, a, error), eADDRESSRESULT::NoCompany);
  EXPECT_EQ(SaveIssuerAddress(conn, 3, a, error), eADDRESSRESULT::NoCompany);
}

}  // namespace
