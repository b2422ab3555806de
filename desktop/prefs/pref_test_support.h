#pragma once
// The preferences tests' fixture: a records database in a temporary root, and the process's settings
// object put back as it was after each test.
#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "tests/support/records_db.h"

class PrefTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    ClearRecordDbConnection();  // what an earlier window left pinned
    RecordsDbTest::SetUp();
    savedSettings_ = MyGlobal;
  }
  void TearDown() override {
    MyGlobal = savedSettings_;
    ClearRecordDbConnection();
    RecordsDbTest::TearDown();
  }

 private:
  cMYGLOBAL savedSettings_;
};
