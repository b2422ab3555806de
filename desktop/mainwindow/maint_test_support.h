#pragma once
// What the maintenance actions' tests share: a records database on each back end with companies 1 and 2,
// Yes to every question, and looks at the boxes shown and at a record's rows.
#include <string>

#include "foundation/system_helpers.h"
#include "tests/support/records_db.h"

// Whether a box shown during the test contains the part.
inline bool Shown(const std::string& part) {
  for (const std::string& b : RecordsDbTest::boxes)
    if (b.find(part) != std::string::npos) return true;
  return false;
}

class MaintDbTest : public RecordsDbBackEndsTest {
 protected:
  void SetUp() override {
    RecordsDbBackEndsTest::SetUp();
    if (IsSkipped()) return;
    AddCompany(1, 0);
    AddCompany(2, 0);
    boxAnswer = IDYES;
  }
  // The rows of a two-column query as "a=b;" in order.
  std::string RowsText(const std::string& sql) {
    cSQLITE3 r("rows", conn, true);
    r.prepare(sql);
    std::string text;
    while (r.stepQuery()) text += r.getColumnTextAt(0) + "=" + r.getColumnTextAt(1) + ";";
    return text;
  }
};
