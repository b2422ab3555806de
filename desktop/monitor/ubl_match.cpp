/*
 * Carries the UBL matches between the table myublmatch and the pages an editor shows.
 * DefaultUblPages builds the rows, ReadUblTable turns the table into a map with keys such as
 * "0:1.1", and ApplyUblStored lays that map over the pages. SaveUblTable goes the other way and
 * writes the pages back as a whole, so it must be given all four pages and not just the changed
 * rows. Group numbers 0 to 3 are both the page index and the PGROUP column.
 */
#include "desktop/monitor/ubl_match.h"

#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "foundation/string_helpers.h"
#include "records/code_lists.h"
#include "records/fiscal_vocab.h"
#include "records/platform_rules.h"
#include "records/record_model.h"

namespace {

// The UBL document type of a platform invoice type: 380 invoices, 381 credit notes, else none.
std::string DefaultDocumentType(const std::string& code) {
  // A code that is neither here nor a credit note gets an empty value, which the save leaves out
  // of the table.
  static const char* const k380[] = {"1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "2.1",  "2.2",  "2.3",
                                     "2.4", "6.1", "8.1", "9.3", "14.1", "14.2", "14.3", "14.4", "16.1"};
  for (const char* c : k380) {
    if (code == c) return "380";
  }
  // A credit note of an invoice; retail documents, the credit 11.4 among them, have no UBL form.
  if (IsCreditType(code) && !IsRetailType(code)) return "381";
  return std::string();
}

std::string Trimmed(const std::string& text) { return std::string(Trim(text)); }

void WriteRow(cSQLITE3& db, int group, const std::string& value, const std::string& ubl) {
  // One prepared statement serves all rows; SQLite takes new bindings only after the reset of a
  // statement that has been stepped.
  DbCheck(db, db.reset());
  DbCheck(db, db.bind(":PGROUP", group));
  DbCheck(db, db.bind(":MYVALUE", value));
  DbCheck(db, db.bind(":UBLVALUE", ubl));
  DbCheck(db, db.stepDo());
}

}  // namespace

tUBLPAGES DefaultUblPages() {
  tUBLPAGES pages;
  std::vector<cIKEYDESC> codes;
  GetInvoiceTypes(codes);
  for (const cIKEYDESC& c : codes) pages[0].push_back({c.key + " " + c.desc, DefaultDocumentType(c.key)});
  GetMeasurementUnits(codes);
  for (const cIKEYDESC& c : codes) pages[1].push_back({c.key + " " + c.desc, "H87"});
  GetVatCategories(codes);
  for (const cIKEYDESC& c : codes) pages[2].push_back({c.key + " " + c.desc, "S"});
  return pages;
}

// "1.1 text" gives "1.1"; without a blank, find returns npos and the whole key is returned.
std::string UblCode(const std::string& key) { return key.substr(0, key.find(' ')); }

bool ReadUblTable(cSQLITE3& db, tUBLSTORED& out, std::string& error) {
  out.clear();
  try {
    DbCheck(db, db.prepare("SELECT * FROM myublmatch"));
    while (DbNextRow(db)) {
      // Rows whose keys differ only in case or outer blanks share one entry, and the last one read
      // wins.
      out[db.getColumnText("PGROUP") + ":" + Trimmed(db.getColumnText("MYVALUE"))] = Trimmed(db.getColumnText("UBLVALUE"));
    }
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    error = e.what();
    return false;
  }
  return true;
}

bool ApplyUblStored(const tUBLSTORED& stored, tUBLPAGES& pages) {
  bool needsUpdate = false;
  for (int group = 0; group < 3; ++group) {
    for (sUBLROW& row : pages[static_cast<std::size_t>(group)]) {
      const auto it = stored.find(std::to_string(group) + ":" + UblCode(row.key));
      if (it != stored.end()) row.value = it->second;
      else if (!row.value.empty()) needsUpdate = true;
    }
  }
  // k is the next e-mail row to fill; rows beyond the last stored address are left as they are.
  std::size_t k = 0;
  for (const auto& [key, value] : stored) {
    const auto colon = key.find(':');
    if (colon == std::string::npos || key.substr(0, colon) != "3") continue;
    std::vector<sUBLROW>& emails = pages[3];
    if (emails.size() <= k) emails.resize(k + 1);
    emails[k++] = {key.substr(colon + 1), value};
  }
  return needsUpdate;
}

sUBLSAVE SaveUblTable(cSQLITE3& db, const tUBLPAGES& pages) {
  sUBLSAVE result;
  try {
    DbCheck(db, db.startTrans());
    // Emptying the table first also drops the rows that were removed from the pages.
    DbCheck(db, db.exec("DELETE FROM myublmatch"));
    DbCheck(db, db.prepare("INSERT INTO myublmatch (PGROUP, MYVALUE, UBLVALUE) VALUES(:PGROUP, :MYVALUE, :UBLVALUE)"));
    for (int group = 0; group < 3; ++group) {
      for (const sUBLROW& row : pages[static_cast<std::size_t>(group)]) {
        const std::string value = Trimmed(row.value);
        if (!value.empty()) WriteRow(db, group, UblCode(row.key), value);
      }
    }
    for (const sUBLROW& row : pages[3]) {
      const std::string afm = Trimmed(row.key), email = Trimmed(row.value);
      if (afm.empty() && email.empty()) continue;  // the editor's blank row
      if (!IsValidAfm(afm)) result.warnings.push_back("Λάθος ΑΦΜ: " + afm);
      if (!afm.empty()) WriteRow(db, 3, afm, email);
    }
    db.finalize();
    DbCheck(db, db.completeTrans());
    result.saved = true;
  } catch (const std::exception& e) {
    result.error = std::string("Σφάλμα βάσης δεδομένων: ") + e.what();
    db.finalize();
    // The failure may have come from startTrans itself, and then there is nothing to roll back.
    if (db.inTransaction()) db.abortTrans();
  }
  // The map follows what is committed, never a transaction that is being rolled back.
  ReadPeppolData(&db);
  return result;
}
