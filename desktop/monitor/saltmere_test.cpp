// The tax-centre device list: loading and searching, and edits under a search filter that save exactly the
// devices edited, through the list and through the window.
#include "desktop/monitor/saltmere_form.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "desktop/monitor/monitor_test_support.h"

namespace {

class SaltmereTest : public MonitorWindowTest {
 protected:
  void SetUp() override {
    MonitorWindowTest::SetUp();
    db->exec("CREATE TABLE taxi_eafdss (AGENTID INTEGER, MS11 NVARCHAR(20), TXLOCATION NVARCHAR(250), "
             "TAXISBRANCHID INTEGER, MYSTREET NVARCHAR(100), MYNUMBER NVARCHAR(20), MYZIP NVARCHAR(20), "
             "MYCITY NVARCHAR(100), MYMODEL INTEGER)");
  }
  void Device(int agent, const std::string& serial, const std::string& city, const std::string& model = "0") {
    db->prepare("INSERT INTO taxi_eafdss (AGENTID, MS11, TXLOCATION, TAXISBRANCHID, MYSTREET, MYNUMBER, MYZIP, MYCITY, "
                "MYMODEL) VALUES (:A, :S, 'Store ' || :S, 0, 'Odos', '1', '10431', :C, :M)");
    db->bind(":A", agent);
    db->bind(":S", serial);
    db->bind(":C", city);
    db->bind(":M", model);
    db->stepDo();
  }
  std::string Column(const std::string& serial, const std::string& column) {
    return Scalar("SELECT " + column + " FROM taxi_eafdss WHERE MS11='" + serial + "'");
  }
  // A trigger past the dialect that refuses updates of one serial.
  void RefuseUpdate(const std::string& serial) {
    cDBCONNECTION plain;
    plain.text = conn.text;
    cSQLITE3("test", plain, true)
        .exec("CREATE TRIGGER refuse BEFORE UPDATE ON taxi_eafdss WHEN NEW.MS11 = '" + serial +
              "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  QString Cell(TSaltmereFhmForm& f, int row, int column) { return f.StringGrid1->item(row, column)->text(); }
  void Edit(TSaltmereFhmForm& f, int row, int column, const char* text) {
    f.StringGrid1->item(row, column)->setText(QString::fromUtf8(text));
  }
};

TEST(SaltmereValues, ModelsAndBranchNumbers) {
  EXPECT_EQ(cDEVICELIST::ModelName("0"), "Ostrel");
  EXPECT_EQ(cDEVICELIST::ModelName("1"), "Provider");
  EXPECT_EQ(cDEVICELIST::ModelName("5"), "Ostrel");
  EXPECT_EQ(cDEVICELIST::ModelName(""), "Ostrel");
  EXPECT_EQ(cDEVICELIST::ModelName("x"), "Ostrel");
  EXPECT_EQ(cDEVICELIST::ModelIndex("Provider"), 1);
  EXPECT_EQ(cDEVICELIST::ModelIndex("provider"), 0);
  struct Case {
    const char* text;
    int number;
  } cases[] = {{"12", 12}, {"12a", 12}, {"a12", 0}, {"", 0}, {" 7", 7}, {"-3", -3}, {"99999999999", 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(cDEVICELIST::BranchNumber(c.text), c.number) << c.text;
}

TEST_F(SaltmereTest, LoadsSearchesAndSavesOnlyTheEditedDevices) {
  Device(4, "BBB00000002", "ATHENS");
  Device(4, "AAA00000001", "Patra  ", "1");
  Device(2, "CCC00000003", "Volos", "");
  cDEVICELIST list;
  std::string error;
  ASSERT_TRUE(list.Load(*db, error)) << error;
  ASSERT_EQ(list.ShownCount(), 3u);
  EXPECT_EQ(list.Shown(0)[0], "AAA00000001");
  EXPECT_EQ(list.Shown(0)[1], "Provider");
  EXPECT_EQ(list.Shown(0)[7], "Patra");
  EXPECT_EQ(list.Shown(2)[1], "Ostrel");

  // Small letters find the city in capitals; the edit lands on that device whatever row it shows in.
  list.ApplyFilter("athens");
  ASSERT_EQ(list.ShownCount(), 1u);
  list.SetCell(0, 7, "Athina");
  list.ApplyFilter("");
  EXPECT_EQ(list.Shown(1)[7], "Athina");  // the edit stays visible after the search changed
  list.SetCell(2, 3, "12b");
  list.ApplyFilter("nothing like it");
  EXPECT_EQ(list.ShownCount(), 0u);
  list.SetCell(0, 7, "lost");  // no device behind the empty row: nothing happens
  EXPECT_EQ(list.ChangedSerials().size(), 2u);

  ASSERT_TRUE(list.Save(*db, error)) << error;
  EXPECT_EQ(Column("BBB00000002", "MYCITY"), "Athina");
  EXPECT_EQ(Column("CCC00000003", "TAXISBRANCHID"), "12");
  EXPECT_EQ(Column("CCC00000003", "MYMODEL"), "0");  // an empty model is written as 0
  EXPECT_EQ(Column("AAA00000001", "MYMODEL"), "1");
  EXPECT_EQ(Column("AAA00000001", "MYCITY"), "Patra  ");  // not edited: not written
  EXPECT_EQ(Count("SELECT COUNT(*) FROM taxi_eafdss"), 3);
  EXPECT_FALSE(list.Changed());
  // A second save writes nothing again: what another station changed meanwhile stays.
  db->exec("UPDATE taxi_eafdss SET MYCITY='Larisa' WHERE MS11='BBB00000002'");
  ASSERT_TRUE(list.Save(*db, error));
  EXPECT_EQ(Column("BBB00000002", "MYCITY"), "Larisa");
}

TEST_F(SaltmereTest, NewDevicesGoToTheCompanyWithMostDevices) {
  cDEVICELIST list;
  std::string error;
  ASSERT_TRUE(list.Load(*db, error));
  EXPECT_EQ(list.Add(*db, "ABC1234567"), "Η ονομασία του ΦΗΜ πρέπει να είναι ακριβώς 3 γράμματα και 8 αριθμοί!");
  EXPECT_EQ(list.Add(*db, "ABC123456789"), "Η ονομασία του ΦΗΜ πρέπει να είναι ακριβώς 3 γράμματα και 8 αριθμοί!");
  EXPECT_EQ(list.Add(*db, "   "), "-");
  EXPECT_EQ(list.Add(*db, " 12345678901 "), "");  // any 11 characters
  list.ToggleModel(0);
  ASSERT_TRUE(list.Save(*db, error)) << error;
  EXPECT_EQ(Column("12345678901", "AGENTID"), "1");  // an empty table: company 1

  Device(4, "AAA00000001", "x");
  Device(4, "AAA00000002", "x");
  Device(2, "AAA00000003", "x");
  EXPECT_EQ(list.Add(*db, "AAA00000003"), "Ήδη υπάρχει ο AAA00000003");
  EXPECT_EQ(list.Add(*db, "12345678901"), "Ήδη υπάρχει ο 12345678901");
  EXPECT_EQ(list.Add(*db, "ZZZ00000009"), "");
  list.ToggleModel(list.ShownCount() - 1);
  list.ToggleModel(list.ShownCount() - 1);
  ASSERT_TRUE(list.Save(*db, error)) << error;
  EXPECT_EQ(Column("ZZZ00000009", "AGENTID"), "4");
  EXPECT_EQ(Column("ZZZ00000009", "MYMODEL"), "1");

  // A table that cannot be read: the message comes back and the serial counts as new.
  db->exec("DROP TABLE taxi_eafdss");
  std::string countError;
  EXPECT_EQ(list.Add(*db, "YYY00000008", &countError), "");
  EXPECT_NE(countError.find("taxi_eafdss"), std::string::npos) << countError;
  EXPECT_FALSE(list.Save(*db, error));
}

TEST_F(SaltmereTest, WindowEditsUnderASearchSaveOnlyWhatWasEdited) {
  Device(4, "AAA00000001", "Patra");
  Device(4, "BBB00000002", "ATHENS");
  Device(4, "CCC00000003", "Volos");
  TSaltmereFhmForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_EQ(form.StringGrid1->rowCount(), 3);
  EXPECT_FALSE(form.ToolButtonOk->isEnabled());

  // Edit the second device while the search shows it alone in the first row.
  QTest::keyClicks(form.EditSearch, "athens");
  ASSERT_EQ(form.StringGrid1->rowCount(), 1);
  Edit(form, 0, 4, "Ermou");
  EXPECT_TRUE(form.ToolButtonOk->isEnabled());
  // Model cell selected three times: the opposite of its start.
  form.StringGrid1->setCurrentCell(0, 1);
  form.StringGrid1->setCurrentCell(0, 2);
  form.StringGrid1->setCurrentCell(0, 1);
  form.StringGrid1->setCurrentCell(0, 2);
  form.StringGrid1->setCurrentCell(0, 1);
  EXPECT_EQ(Cell(form, 0, 1), "Provider");
  // A search that matches nothing leaves one empty row, which writes nothing.
  form.EditSearch->setText("nothing like it");
  ASSERT_EQ(form.StringGrid1->rowCount(), 1);
  EXPECT_EQ(Cell(form, 0, 0), "");
  Edit(form, 0, 7, "ghost");
  // Back to all devices: the first row is another device now, and the edit shows on its own device.
  form.EditSearch->clear();
  ASSERT_EQ(form.StringGrid1->rowCount(), 3);
  EXPECT_EQ(Cell(form, 1, 4), "Ermou");
  Edit(form, 2, 3, "7");
  SaveWindowPicture(form, "ostrel_saltmere_devices");
  QTest::mouseClick(form.ToolButtonOk, Qt::LeftButton);
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_FALSE(form.ToolButtonOk->isEnabled());
  EXPECT_EQ(Column("BBB00000002", "MYSTREET"), "Ermou");
  EXPECT_EQ(Column("BBB00000002", "MYMODEL"), "1");
  EXPECT_EQ(Column("CCC00000003", "TAXISBRANCHID"), "7");
  EXPECT_EQ(Column("AAA00000001", "MYSTREET"), "Odos");
  EXPECT_EQ(Column("AAA00000001", "MYMODEL"), "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM taxi_eafdss WHERE MS11 = '' OR MS11 IS NULL OR MYCITY='ghost'"), 0);

  // A failed save keeps what was written before it, says why and stays unsaved.
  RefuseUpdate("BBB00000002");
  Edit(form, 0, 7, "Patras");
  Edit(form, 1, 7, "Athina");
  Edit(form, 2, 7, "Volos2");
  QTest::mouseClick(form.ToolButtonOk, Qt::LeftButton);
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].rfind("Σφάλμα: ", 0), 0u);
  EXPECT_TRUE(form.ToolButtonOk->isEnabled());
  EXPECT_EQ(Column("AAA00000001", "MYCITY"), "Patras");
  EXPECT_EQ(Column("BBB00000002", "MYCITY"), "ATHENS");
  EXPECT_EQ(form.List.ChangedSerials(), (std::set<std::string, NoCaseCompare>{"BBB00000002", "CCC00000003"}));

  // Adding: refused lengths, then a new device that gets "Ostrel" when its model cell is reached.
  prompts.boxes.clear();
  prompts.input = "ABC1234567";
  QTest::mouseClick(form.ToolButtonAdd, Qt::LeftButton);
  prompts.input = "CCC00000003";
  QTest::mouseClick(form.ToolButtonAdd, Qt::LeftButton);
  EXPECT_EQ(prompts.boxes, (std::vector<std::string>{
                               "Η ονομασία του ΦΗΜ πρέπει να είναι ακριβώς 3 γράμματα και 8 αριθμοί!",
                               "Ήδη υπάρχει ο CCC00000003"}));
  prompts.input = "DDD00000004";
  QTest::mouseClick(form.ToolButtonAdd, Qt::LeftButton);
  ASSERT_EQ(form.StringGrid1->rowCount(), 4);
  EXPECT_EQ(Cell(form, 3, 0), "DDD00000004");
  EXPECT_EQ(Cell(form, 3, 1), "Ostrel");
  // A refresh forgets every unsaved change.
  QTest::mouseClick(form.ToolButtonRe, Qt::LeftButton);
  EXPECT_EQ(form.StringGrid1->rowCount(), 3);
  EXPECT_FALSE(form.List.Changed());
  EXPECT_FALSE(form.ToolButtonOk->isEnabled());
}

}  // namespace
