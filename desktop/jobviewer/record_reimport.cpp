/*
 * Rebuilds one stored record by running its e-journal file through the normal intake again, aimed
 * at the existing row. The record's company, origin and mark are read first and decide whether the
 * work may go on; then the file is located and taken in, and the result is turned into XML. One
 * connection object serves all these steps, and each early exit returns with replaced still false.
 */
#include "desktop/jobviewer/record_reimport.h"

#include <exception>
#include <filesystem>
#include <sstream>

#include "data/settings.h"
#include "data/sqlite3_wrapper.h"
#include "desktop/jobviewer/ejournal_file.h"
#include "foundation/string_helpers.h"
#include "records/intake_context.h"
#include "records/queueing.h"
#include "qtcommon/ui_prompts.h"

sREIMPORT ReimportRecord(int rid, const std::string& fhmKey) {
  sREIMPORT r;
  if (MyGlobal.ImportSources.empty()) {
    r.message = "Δεν έχουν ορισθεί πηγές!";
    return r;
  }
  try {
    cSQLITE3 db("TMyRecordForm::BitBtnReeClick", GetRecordDbConnection(), true);
    cSENDFILEOSTREL intake(&db, 0, 1);
    int devices = 0;
    if (!intake.prepare(devices)) return r;
    db.prepare("SELECT AGENTID, TAXORIG, MARK FROM ostrel WHERE RID=:RID");
    db.bind(":RID", rid);
    if (!db.stepQuery()) {
      r.message = "Δεν βρέθηκε η εταιρία της εγγραφής RID=" + std::to_string(rid);
      return r;
    }
    const int agentId = std::atoi(db.getColumnTextAt(0).c_str());
    const int taxOrig = std::atoi(db.getColumnTextAt(1).c_str());
    const std::string mark = db.getColumnTextAt(2);
    // The lookup is finished here, before the intake runs its own statements on the same object.
    db.finalize();
    if (!Trim(mark).empty()) {
      r.message = "Έχει ήδη ΜΑΡΚ, δεν γίνεται επεξεργασία!";
      return r;
    }
    if (taxOrig == 0) {
      r.message = "Γίνεται επεξεργασία μόνο άμεσου αιτήματος!";
      return r;
    }
    // These settings tie the intake to the existing record and its company, so the row is rebuilt
    // and no second one is added.
    intake.replaceRid = rid;
    intake.buildXml = true;
    intake.forceAgentId = agentId;
    intake.TAXORIG = taxOrig;
    const sEJOURNALFIND file = FindEjournalFile(fhmKey, &MyGlobal.ImportSources.front(), SpoolerSaveDir());
    if (!file.found) {
      // A search that fails without a text is signalled by sound alone.
      if (file.message.empty()) Prompts().Beep();
      r.message = file.message;
      return r;
    }
    int found = 0, newCount = 0;
    if (!intake.sendEtxt(std::filesystem::path(file.path).parent_path().string(), file.path, found, newCount, false))
      return r;
    // The tree shows the record as rebuilt, so a later save writes these properties back, not an empty
    // document over them.
    std::ostringstream xml;
    if (!MakeRecordXml(db, rid, 1, std::nullopt, xml)) return r;
    r.replaced = true;
    r.xml = xml.str();
  } catch (const std::exception& e) {
    r.message = e.what();
  }
  return r;
}
