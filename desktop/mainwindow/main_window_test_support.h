#pragma once
// The station that tests of the main window start it on: a temporary root whose machine settings name a
// new records database (station 7, the service on), the environment of an ostrel in the root's bin folder,
// the prompts answerer, administrator rights, two companies and a connection to seed more; Start shows the
// window as the program does and waits for its company selection.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>

#include "data/schema.h"
#include "data/settings.h"
#include "desktop/desktop_test_support.h"
#include "desktop/mainwindow/form1.h"
#include "desktop/mainwindow/form1_test_support.h"
#include "desktop/setup/main_db.h"
#include "desktop/setup/version_check.h"
#include "foundation/environ.h"
#include "foundation/local_time.h"
#include "platform/admin.h"
#include "qtcommon/ui_prompts.h"
#include "tests/support/temp_root.h"

class MainWindowStationTest : public ::testing::Test, protected sWINDOWTESTPROCESS {
 protected:
  void SetUp() override {
    Begin();
    dbPath = *root / "records.db3";
    WriteMachineSettings(dbPath);
    std::string error;
    ASSERT_TRUE(CreateOstrelDbTables(cDBCONNECTION(dbPath), error)) << error;
    seed = std::make_unique<cSQLITE3>("seed", cDBCONNECTION(dbPath), true);
    SeedCompany(*seed, 1, "099999991", "Αλφα Εμπορική Α.Ε.", "");
    SeedCompany(*seed, 2, "099999992", "Beta Services", "");
    WriteLastVersionCheck(LocalDateTimeNow());  // no version check runs from the tests' first show
  }
  void TearDown() override {
    form.reset();
    seed.reset();
    End();
  }

  // Starts the window as the program does and waits for the first show's company selection.
  void Start() { StartOstrelWindow(form); }

  cSCRIPTEDPROMPTS prompts;
  std::unique_ptr<cSQLITE3> seed;
  std::unique_ptr<TForm1> form;
  std::string dbPath;
};
