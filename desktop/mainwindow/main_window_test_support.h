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

  // A month of records as the processor leaves them: long marks, sent and queued, documents of every kind;
  // the list's query starts on that month.
  void SeedMonth() {
    const char* const types[] = {"1.1", "2.1", "11.1", "5.1", "1.2", "17.5"};
    for (int i = 0; i < 24; ++i) {
      sSEEDRECORD r;
      r.recType = i % 8 == 7 ? 6 : 1;
      r.submission = "2024-03-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1);
      r.taxOrig = i % 3;
      if (i < 15) r.mark = std::to_string(400001234567890 + i);
      if (i >= 20) r.isReady = "7";
      const int rid = SeedRecord(*seed, r, i);
      SeedProperty(*seed, rid, "invoiceHeader/series", i % 2 ? "A" : "ΒΔ");
      SeedProperty(*seed, rid, "invoiceHeader/aa", std::to_string(100000 + i));
      SeedProperty(*seed, rid, "invoiceHeader/invoiceType", types[i % 6]);
      SeedProperty(*seed, rid, "issuer/branch", "0");
      SeedProperty(*seed, rid, "counterpart/vatNumber", i % 4 ? "0900000" + std::to_string(10 + i) : "");
      SeedProperty(*seed, rid, "invoiceSummary/totalGrossValue", std::to_string(12000 + i * 7) + ".40");
      SeedProperty(*seed, rid, "invoiceDetails.1/lineNumber", "1");
    }
    WriteQueryDate(DateToStored(2024, 3, 1));
  }

  cSCRIPTEDPROMPTS prompts;
  std::unique_ptr<cSQLITE3> seed;
  std::unique_ptr<TForm1> form;
  std::string dbPath;
};
