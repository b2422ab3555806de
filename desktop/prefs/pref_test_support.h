#pragma once
// The preferences tests' fixture: a records database in a temporary root, and the process's settings
// object put back as it was after each test.
#include "data/settings.h"
#include "tests/support/records_db.h"

class PrefTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    savedSettings_ = MyGlobal;
  }
  void TearDown() override {
    MyGlobal = savedSettings_;
    RecordsDbTest::TearDown();
  }

 private:
  cMYGLOBAL savedSettings_;
};
