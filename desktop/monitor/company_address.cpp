/*
 * Reads and updates the address columns of one myagent row, chosen by AGENTID. Both functions turn
 * a std::exception into Failed plus its text, and finalize the statement on each way out, so the
 * caller's connection is not left with a statement open.
 */
#include "desktop/monitor/company_address.h"

#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "foundation/string_helpers.h"
#include "records/record_model.h"

namespace {
// Cuts blanks and control characters from the end. The cast matters for Greek text: where char is
// signed, the bytes of a UTF-8 letter are negative and would count as blanks.
std::string TrimRight(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}
}  // namespace

eADDRESSRESULT LoadIssuerAddress(cSQLITE3& db, int agentId, sISSUERADDRESS& address, std::string& error) {
  // Emptied first, so NoCompany and Failed do not leave an earlier company's address with the
  // caller.
  address = {};
  try {
    DbCheck(db, db.prepare("SELECT CADDRSTREET, CADDRNUMBER, CADDRZIP, CADDRCITY  FROM myagent WHERE AGENTID=:AGENTID"));
    DbCheck(db, db.bind(":AGENTID", agentId));
    if (!DbNextRow(db)) {
      db.finalize();
      return eADDRESSRESULT::NoCompany;
    }
    address = {TrimRight(db.getColumnText("CADDRSTREET")), TrimRight(db.getColumnText("CADDRNUMBER")),
               TrimRight(db.getColumnText("CADDRZIP")), TrimRight(db.getColumnText("CADDRCITY"))};
    db.finalize();
  } catch (const std::exception& e) {
    db.finalize();
    error = e.what();
    return eADDRESSRESULT::Failed;
  }
  return eADDRESSRESULT::Done;
}

eADDRESSRESULT SaveIssuerAddress(cSQLITE3& db, int agentId, const sISSUERADDRESS& a, std::string& error) {
  try {
    DbCheck(db, db.prepare("UPDATE myagent SET CADDRSTREET=:CADDRSTREET, CADDRNUMBER=:CADDRNUMBER,  CADDRZIP=:CADDRZIP, "
                           "CADDRCITY=:CADDRCITY WHERE AGENTID=:AGENTID"));
    DbCheck(db, db.bind(":CADDRSTREET", std::string(Trim(a.street))));
    DbCheck(db, db.bind(":CADDRNUMBER", std::string(Trim(a.number))));
    DbCheck(db, db.bind(":CADDRZIP", std::string(Trim(a.zip))));
    DbCheck(db, db.bind(":CADDRCITY", std::string(Trim(a.city))));
    DbCheck(db, db.bind(":AGENTID", agentId));
    DbCheck(db, db.stepDo());
    // An UPDATE that matches no row is not an SQL error; only this count tells a deleted company
    // from a real save.
    const long long changed = db.rowsChanged();
    db.finalize();
    return changed > 0 ? eADDRESSRESULT::Done : eADDRESSRESULT::NoCompany;
  } catch (const std::exception& e) {
    db.finalize();
    error = e.what();
    return eADDRESSRESULT::Failed;
  }
}
